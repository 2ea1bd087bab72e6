#include <gtest/gtest.h>

#include "sdk/zvterm_sdk.h"

namespace zv {
namespace {

struct MessageCase {
  const char* name;
  std::int32_t status;
  WideString description;
  WideString message;
};

constexpr std::int32_t kUnknownStatus = static_cast<std::int32_t>(0x8ABCDEF0);

class OleMessageRule : public testing::TestWithParam<MessageCase> {};

TEST_P(OleMessageRule, GivesTheExpectedMessage) {
  const MessageCase& c = GetParam();
  EXPECT_EQ(OleErrorMessage(c.status, c.description), c.message);
  EOleException error(c.status, c.description);
  EXPECT_EQ(error.Message(), c.message);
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
        MessageCase{"EmptyGivesSystemText", kStatusInvalidArg, u"",
                    u"The parameter is incorrect"},
        MessageCase{"OnlyDotsGivesSystemText", kStatusNotImpl, u" ..\r\n", u"Not implemented"},
        MessageCase{"UnknownStatusGivesHex", kUnknownStatus, u"", u"OLE error 8ABCDEF0"},
        MessageCase{"HexIsEightDigits", 0x2A, u"\x7", u"OLE error 0000002A"}),
    [](const testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

TEST(OleException, WhatIsTheMessageInUtf8) {
  EOleException error(kStatusFail, u"Terminal \u00e9teint.");
  EXPECT_STREQ(error.what(), "Terminal \xc3\xa9teint");
}

// The well-known statuses have a system text on every platform, and the
// rule takes its ".\r\n" off.
TEST(OleException, WellKnownStatusesHaveSystemTexts) {
  const std::pair<std::int32_t, WideString> known[] = {
      {kStatusFail, u"Unspecified error"},
      {kStatusUnexpected, u"Catastrophic failure"},
      {kStatusInvalidArg, u"The parameter is incorrect"},
      {kStatusNotImpl, u"Not implemented"},
  };
  for (const auto& [status, text] : known) {
    EXPECT_FALSE(SystemStatusText(status).empty()) << std::hex << status;
    EXPECT_EQ(OleErrorMessage(status, u""), text) << std::hex << status;
  }
  EXPECT_TRUE(SystemStatusText(kUnknownStatus).empty());
}

}  // namespace
}  // namespace zv
