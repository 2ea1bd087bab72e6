#include <gtest/gtest.h>

#include "sdk/zvterm_sdk.h"

namespace zv {
namespace {

// A message of nullptr stands for "the system's text for the status, less
// its ending": its wording is the system's own (and Wine's differs).
struct MessageCase {
  const char* name;
  std::int32_t status;
  WideString description;
  const char16_t* message;
};
void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.name; }

bool IsSystemTextLessEnding(std::int32_t status, const WideString& message) {
  const WideString system = SystemStatusText(status);
  return !message.empty() && message.back() != u'.' && message.back() > u' ' &&
         system.compare(0, message.size(), message) == 0 &&
         system.find_first_not_of(u". \r\n", message.size()) == WideString::npos;
}

constexpr std::int32_t kUnknownStatus = static_cast<std::int32_t>(0x8ABCDEF0);

class OleMessageRule : public testing::TestWithParam<MessageCase> {};

TEST_P(OleMessageRule, GivesTheExpectedMessage) {
  const MessageCase& c = GetParam();
  const WideString message = OleErrorMessage(c.status, c.description);
  if (c.message)
    EXPECT_EQ(message, c.message);
  else
    EXPECT_TRUE(IsSystemTextLessEnding(c.status, message));
  EOleException error(c.status, c.description);
  EXPECT_EQ(error.Message(), message);
  EXPECT_EQ(error.ErrorCode(), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OleMessageRule,
    testing::Values(
        MessageCase{"PlainDescription", kStatusFail, u"Link lost", u"Link lost"},
        MessageCase{"TrailingFullStops", kStatusFail, u"Link lost...", u"Link lost"},
        MessageCase{"BlanksAndDotsMixed", kStatusFail, u"Link lost. . \r\n", u"Link lost"},
        MessageCase{"ControlCharacters", kStatusFail, u"Link lost\t\x01\x1f", u"Link lost"},
        MessageCase{"InnerDotsAndLeadingBlanksStay", kStatusFail, u"  v1.2 failed.",
                    u"  v1.2 failed"},
        MessageCase{"OtherPunctuationStays", kStatusFail, u"Link lost!", u"Link lost!"},
        MessageCase{"CharactersAboveBlankStay", kStatusFail, u"Verbindung \u00fcberpr\u00fcft\u00a0",
                    u"Verbindung \u00fcberpr\u00fcft\u00a0"},
        MessageCase{"EmptyGivesSystemText", kStatusInvalidArg, u"", nullptr},
        MessageCase{"OnlyDotsGivesSystemText", kStatusNotImpl, u" ..\r\n", nullptr},
        MessageCase{"UnknownStatusGivesHex", kUnknownStatus, u"", u"OLE error 8ABCDEF0"},
        MessageCase{"HexIsEightDigits", 0x00ABCDEF, u"\x7", u"OLE error 00ABCDEF"}),
    [](const testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

TEST(OleException, WhatIsTheMessageInUtf8) {
  EOleException error(kStatusFail, u"Terminal \u00e9teint.");
  EXPECT_STREQ(error.what(), "Terminal \xc3\xa9teint");
}

// Off Windows the well-known statuses have texts of our own table, worded
// as Windows words them. Windows has its own (and Wine lacks some): there a
// text is used with its ending taken off, and a missing one gives the hex.
TEST(OleException, WellKnownStatusesHaveSystemTexts) {
  const std::pair<std::int32_t, WideString> known[] = {
      {kStatusFail, u"Unspecified error"},
      {kStatusUnexpected, u"Catastrophic failure"},
      {kStatusInvalidArg, u"The parameter is incorrect"},
      {kStatusNotImpl, u"Not implemented"},
  };
  for (const auto& [status, text] : known) {
    const WideString message = OleErrorMessage(status, u"");
#ifdef _WIN32
    if (SystemStatusText(status).empty())
      EXPECT_EQ(message.substr(0, 10), u"OLE error ") << std::hex << status;
    else
      EXPECT_TRUE(IsSystemTextLessEnding(status, message)) << std::hex << status;
#else
    EXPECT_EQ(message, text) << std::hex << status;
#endif
  }
  EXPECT_TRUE(SystemStatusText(kUnknownStatus).empty());
}

}  // namespace
}  // namespace zv
