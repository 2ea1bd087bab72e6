// EOleException and the message rule it is built with.
#include <cstdio>
#include <iterator>
#include <utility>

#include "text/utf.h"
#include "zvterm_sdk.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace zv {
namespace {

// Descriptions and system texts end in ".", ".\r\n" and the like; the rule
// takes off all of it so that the caller's report can add its own full stop.
WideString TrimmedEnd(WideString text) {
  while (!text.empty() && (text.back() == u'.' || text.back() <= u' ')) text.pop_back();
  return text;
}

WideString HexFallback(std::int32_t status) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%.8X", static_cast<unsigned>(status));
  return u"OLE error " + text::Utf8ToUtf16(digits);
}

}  // namespace

#ifdef _WIN32
WideString SystemStatusText(std::int32_t status) {
  wchar_t buffer[512];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, static_cast<DWORD>(status), 0, buffer,
                                static_cast<DWORD>(std::size(buffer)), nullptr);
  // wchar_t is UTF-16 on Windows, so the text carries over unit for unit.
  return WideString(buffer, buffer + length);
}
#else
// Elsewhere there is no system message table; these are the statuses a COM
// component commonly fails with, worded as Windows words them.
WideString SystemStatusText(std::int32_t status) {
  struct Known {
    std::uint32_t status;
    const char16_t* text;
  };
  static constexpr Known kKnown[] = {
      {0x80004001, u"Not implemented\r\n"},
      {0x80004002, u"No such interface supported\r\n"},
      {0x80004003, u"Invalid pointer\r\n"},
      {0x80004004, u"Operation aborted\r\n"},
      {0x80004005, u"Unspecified error\r\n"},
      {0x8000FFFF, u"Catastrophic failure\r\n"},
      {0x80070005, u"Access is denied.\r\n"},
      {0x80070006, u"The handle is invalid.\r\n"},
      {0x8007000E, u"Not enough memory resources are available to complete this operation.\r\n"},
      {0x80070057, u"The parameter is incorrect.\r\n"},
      {0x80040154, u"Class not registered\r\n"},
      {0x800401F3, u"Invalid class string\r\n"},
  };
  for (const Known& known : kKnown)
    if (known.status == static_cast<std::uint32_t>(status)) return known.text;
  return {};
}
#endif

WideString OleErrorMessage(std::int32_t status, const WideString& description) {
  WideString message = TrimmedEnd(description);
  if (message.empty()) message = TrimmedEnd(SystemStatusText(status));
  if (message.empty()) message = HexFallback(status);
  return message;
}

EOleException::EOleException(std::int32_t status, const WideString& description)
    : EOleException(status, OleErrorMessage(status, description), Formed{}) {}

EOleException::EOleException(std::int32_t status, WideString message, Formed)
    : std::runtime_error(text::Utf16ToUtf8(message)), status_(status),
      message_(std::move(message)) {}

}  // namespace zv
