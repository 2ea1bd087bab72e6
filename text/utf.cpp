#include "utf.h"

#include <cstdint>

namespace zv::text {
namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char32_t DecodeUtf8At(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  int extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    return kReplacementCharacter;
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= text.size() || !IsContinuation(static_cast<unsigned char>(text[i])))
      return kReplacementCharacter;
    const char32_t next = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    // Reject as soon as the prefix can only lead to an overlong form, a
    // surrogate or a value past U+10FFFF, so the bad byte is not swallowed.
    if (k == 0) {
      const bool overlong = (extra == 2 && lead == 0xE0 && next < 0x20) ||
                            (extra == 3 && lead == 0xF0 && next < 0x10);
      const bool surrogate = extra == 2 && lead == 0xED && next >= 0x360;
      const bool too_big = extra == 3 && lead == 0xF4 && next >= 0x110;
      if (overlong || surrogate || too_big) return kReplacementCharacter;
    }
    cp = next;
    ++i;
  }
  return cp >= min ? cp : kReplacementCharacter;
}

char32_t DecodeUtf16At(std::u16string_view text, std::size_t& i) {
  const char16_t unit = text[i++];
  if (unit < 0xD800 || unit > 0xDFFF) return unit;
  if (unit <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
    return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i++] - 0xDC00);
  }
  return kReplacementCharacter;
}

std::size_t EncodeUtf16(char32_t code_point, char16_t* units) {
  if (code_point < 0x10000) {
    units[0] = static_cast<char16_t>(code_point);
    return 1;
  }
  const char32_t offset = code_point - 0x10000;
  units[0] = static_cast<char16_t>(0xD800 + (offset >> 10));
  units[1] = static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
  return 2;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) AppendUtf8(DecodeUtf16At(text, i), out);
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  // A code point never takes more UTF-16 units than it took UTF-8 bytes (a
  // replacement consumes at least one byte, a pair four), so the text is
  // sized once and trimmed at the end; ASCII, nearly every text the
  // terminals send, is copied without decoding.
  std::u16string out(text.size(), u'\0');
  std::size_t length = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out[length++] = byte;
      ++i;
      continue;
    }
    length += EncodeUtf16(DecodeUtf8At(text, i), &out[length]);
  }
  out.resize(length);
  return out;
}

}  // namespace zv::text
