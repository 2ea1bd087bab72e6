// UTF-8 on the wire, UTF-16 in the SDK's interface. Both directions replace
// what cannot be decoded (invalid UTF-8, unpaired surrogates) with U+FFFD, so
// a bad text from a peer is shown, never trusted or dropped.
#pragma once

#include <string>
#include <string_view>

namespace zv::proto {

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace zv::proto
