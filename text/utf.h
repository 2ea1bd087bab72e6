// UTF-8 on the wire, UTF-16 in the SDK's interface. Both directions replace
// what cannot be decoded (invalid UTF-8, unpaired surrogates) with U+FFFD, so
// a bad text from a peer is shown, never trusted or dropped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zv::text {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One code point at text[i], strictly (overlong forms, surrogates and values
// past U+10FFFF are invalid); i moves past it. An invalid sequence consumes
// its longest valid beginning (at least one byte) and yields U+FFFD, so every
// reader of UTF-8 here replaces a bad text exactly where the SDK does.
char32_t DecodeUtf8At(std::string_view text, std::size_t& i);

// The code point (at most U+10FFFF, no surrogate) appended as UTF-8.
void AppendUtf8(char32_t code_point, std::string& out);

// The code point (at most U+10FFFF, no surrogate) as UTF-16 in units: one
// unit, or a surrogate pair from U+10000 on. Returns how many it wrote.
std::size_t EncodeUtf16(char32_t code_point, char16_t* units);

// The code point at text[i] of UTF-16, a surrogate pair taken together; i
// moves past it. An unpaired surrogate yields U+FFFD.
char32_t DecodeUtf16At(std::u16string_view text, std::size_t& i);

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace zv::text
