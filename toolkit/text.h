// The tool's own texts are single-byte, in the ANSI code page of the current
// thread's locale; the Windows API is called with UTF-16. Exception messages
// of this project are UTF-8. These are the only places where one becomes the
// other, so the window shows text through the same code page it converts
// terminal texts to.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zv::tk {

std::wstring AnsiToWide(std::string_view text);
// A character the code page cannot represent becomes its default character,
// never a look-alike ("ā" is not "a").
std::string WideToAnsi(std::wstring_view text);
std::string WideToAnsi(std::u16string_view text);
std::wstring Utf8ToWide(std::string_view text);
std::string Utf8ToAnsi(std::string_view text);

// A memo's text as the lines it shows: pieces between CR LF breaks, where a
// final break ends the last line rather than starting an empty one.
std::vector<std::wstring> SplitLines(std::wstring_view text);

}  // namespace zv::tk
