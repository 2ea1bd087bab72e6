// Texts that came from a terminal, made safe to show to a person: in the
// window's report, on a console, in a CSV cell. A terminal must not be able to
// add a line (CR, LF, NEL, separators), hide or reorder part of one (bidi
// controls, zero-width characters), drive a terminal emulator (ESC, C1) or keep
// a display busy with a long text. Each such character becomes one visible
// mark, and at most kShownTextLimit characters are shown.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zv {

// The mark that stands for every character that is not safe to show. It is
// ASCII so every ANSI code page shows it as itself; not '?' (what a code page
// conversion gives for a character it lacks, and what U+FFFD becomes there),
// not '\\' or '~' (drawn as yen or overline by some East Asian code pages),
// not '_', '-', '.' or ' ' (common in serial numbers and versions), and not a
// sign that starts a spreadsheet formula. A caret is what people already read
// as "a control character was here" (^M, ^[).
inline constexpr char kHiddenMark = '^';

// Characters (code points) shown; the rest is replaced by U+2026 and how many
// more there were, e.g. "… (65280 more)".
inline constexpr std::size_t kShownTextLimit = 256;

// For the window: UTF-16 as the SDK returns it. An unpaired surrogate is shown
// as U+FFFD, as the UTF-8 conversions do.
std::u16string ShownText(std::u16string_view text);

// For consoles and CSV: UTF-8 in and out. Invalid UTF-8 is shown as U+FFFD,
// exactly where the SDK's decoder puts it, so a text reads and counts the same
// in the window and in the tools.
std::string ShownText(std::string_view utf8);

// True for the characters that ShownText replaces by kHiddenMark.
bool IsHiddenFromView(char32_t code_point);

}  // namespace zv
