#include "shown_text.h"

#include <algorithm>
#include <utility>

#include "utf.h"

namespace zv {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Controls, line breaks, and the format characters that are invisible or
// change the order or direction in which the text around them is drawn.
constexpr Range kHiddenRanges[] = {
    {0x0000, 0x001F},    // C0 controls: NUL, TAB, LF, CR, ESC ...
    {0x007F, 0x009F},    // DEL and C1 controls, NEL (U+0085) among them
    {0x00AD, 0x00AD},    // soft hyphen: invisible unless a line breaks there
    {0x061C, 0x061C},    // Arabic letter mark
    {0x180E, 0x180E},    // Mongolian vowel separator (zero width)
    {0x200B, 0x200F},    // zero-width space, non-joiner, joiner; LRM, RLM
    {0x2028, 0x202E},    // line and paragraph separators; embeddings, overrides
    {0x2060, 0x2064},    // word joiner and invisible operators
    {0x2066, 0x206F},    // isolates and deprecated format controls
    {0xFEFF, 0xFEFF},    // byte-order mark, zero-width no-break space
    {0xFFF9, 0xFFFB},    // interlinear annotation controls
    {0xE0000, 0xE007F},  // tags: invisible copies of ASCII
};

// Collects the shown characters of one text, the first kShownTextLimit of
// them, and counts the rest without keeping them.
class ShownBuilder {
 public:
  ShownBuilder() { shown_.reserve(kShownTextLimit + 16); }

  void Add(char32_t code_point) {
    if (count_++ >= kShownTextLimit) return;
    if (IsHiddenFromView(code_point)) code_point = static_cast<char32_t>(kHiddenMark);
    char16_t units[2];
    shown_.append(units, text::EncodeUtf16(code_point, units));
  }

  std::u16string Finish() && {
    if (count_ > kShownTextLimit) {
      shown_ += u"\u2026 (";
      for (char c : std::to_string(count_ - kShownTextLimit)) shown_ += static_cast<char16_t>(c);
      shown_ += u" more)";
    }
    return std::move(shown_);
  }

 private:
  std::u16string shown_;
  std::size_t count_ = 0;
};

}  // namespace

bool IsHiddenFromView(char32_t code_point) {
  return std::any_of(std::begin(kHiddenRanges), std::end(kHiddenRanges), [&](const Range& r) {
    return code_point >= r.first && code_point <= r.last;
  });
}

std::u16string ShownText(std::u16string_view text) {
  ShownBuilder builder;
  for (std::size_t i = 0; i < text.size();) builder.Add(text::DecodeUtf16At(text, i));
  return std::move(builder).Finish();
}

std::string ShownText(std::string_view utf8) {
  // Decoded one code point at a time; past the limit they are only counted,
  // so a long text costs no more memory than a short one.
  ShownBuilder builder;
  for (std::size_t i = 0; i < utf8.size();) builder.Add(text::DecodeUtf8At(utf8, i));
  return text::Utf16ToUtf8(std::move(builder).Finish());
}

}  // namespace zv
