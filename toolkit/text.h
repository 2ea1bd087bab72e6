// The tool's own texts are single-byte, in the ANSI code page; the Windows
// API is called with UTF-16. Exception messages of this project are UTF-8.
// These are the only places where one becomes the other.
#pragma once

#include <string>
#include <string_view>

namespace zv::tk {

std::wstring AnsiToWide(std::string_view text);
// A character the code page cannot represent becomes its default character.
std::string WideToAnsi(std::wstring_view text);
std::string WideToAnsi(std::u16string_view text);
std::wstring Utf8ToWide(std::string_view text);
std::string Utf8ToAnsi(std::string_view text);

}  // namespace zv::tk
