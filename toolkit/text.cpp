#include "text.h"

#include <windows.h>

#include "text/utf.h"

namespace zv::tk {
namespace {

// The thread's code page rather than the system's: the two differ when the
// thread's locale has been changed, and everything shown must agree.
constexpr UINT kAnsi = CP_THREAD_ACP;

std::wstring MultiByteToWide(UINT codePage, std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string WideToCodePage(DWORD flags, std::wstring_view text) {
  const int size = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(kAnsi, flags, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string ansi(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(kAnsi, flags, text.data(), size, ansi.data(), length, nullptr, nullptr);
  return ansi;
}

}  // namespace

std::wstring AnsiToWide(std::string_view text) { return MultiByteToWide(kAnsi, text); }

// The project's one UTF-8 decoder, not the system's: a bad sequence becomes
// U+FFFD exactly where the SDK and the tools put it.
std::wstring Utf8ToWide(std::string_view text) {
  const std::u16string wide = zv::text::Utf8ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

std::string WideToAnsi(std::wstring_view text) {
  if (text.empty()) return {};
  std::string ansi = WideToCodePage(WC_NO_BEST_FIT_CHARS, text);
  // A few code pages (UTF-8 as the system's, UTF-7, some ISO 2022) take no
  // flags; they represent every character or have no best fit to avoid.
  if (ansi.empty() && GetLastError() == ERROR_INVALID_FLAGS) ansi = WideToCodePage(0, text);
  return ansi;
}

std::string WideToAnsi(std::u16string_view text) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t on Windows");
  return WideToAnsi(
      std::wstring_view(reinterpret_cast<const wchar_t*>(text.data()), text.size()));
}

std::string Utf8ToAnsi(std::string_view text) { return WideToAnsi(Utf8ToWide(text)); }

std::vector<std::wstring> SplitLines(std::wstring_view text) {
  std::vector<std::wstring> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t line_break = text.find(L"\r\n", start);
    if (line_break == std::wstring_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, line_break - start));
    start = line_break + 2;
  }
  return lines;
}

}  // namespace zv::tk
