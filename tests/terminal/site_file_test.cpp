/*
 * Tests ParseSite, which turns a site file's text into groups of endpoints. Each group starts from
 * the defaults passed in and is then overridden by the flags on its own line. ParseSite throws
 * SiteError naming the file, the line and what is wrong. A line is an address, an address range or
 * an address with a port, followed by flags. A '#' that starts a word begins a comment, one inside
 * a word does not. Endpoints served by an earlier line, or passed in as already taken, are
 * refused.
 */
#include "terminal/site_file.h"

#include <gtest/gtest.h>

namespace zv::term {
namespace {

TEST(SiteFile, LinesGiveTheirTerminalsTheirOwnFlagsOverTheDefaults) {
  TerminalSettings defaults;
  defaults.restart_ms = 50;
  defaults.faults.read_only = {"ZVWIFI"};
  const std::string text =
      "# hall B\n"
      "\n"
      "127.0.40.1-127.0.40.3            # sound\r\n"
      "127.0.40.4  --read-only WIFI\n"
      "   127.0.40.5:4371 --delay-ms 300 --restart-ms 10\n"
      "127.0.40.6 --stall\n"
      "127.0.40.8 --serial HB#8 --device-text \"Hall B, door 8\" --machine 8\n";
  // The two comment-only and blank lines give nothing, so the five lines that remain make five
  // groups, and the range on the first line expands to three endpoints, .1 through .3.
  const auto groups = ParseSite(text, "site.txt", defaults);
  ASSERT_EQ(groups.size(), 5u);

  ASSERT_EQ(groups[0].listen.size(), 3u);
  EXPECT_EQ(groups[0].listen[2].address, "127.0.40.3");
  EXPECT_EQ(groups[0].settings.restart_ms, 50) << "a default kept";
  EXPECT_EQ(groups[0].settings.faults.read_only, std::vector<std::string>{"ZVWIFI"});
  EXPECT_EQ(groups[1].settings.faults.read_only, std::vector<std::string>{"WIFI"}) << "replaced, not added to";
  // An explicit port overrides the default port (4370 in the error messages below); lines with no
  // port keep that default.
  EXPECT_EQ(groups[2].listen.at(0).port, 4371);
  EXPECT_EQ(groups[2].settings.faults.delay_ms, 300);
  EXPECT_EQ(groups[2].settings.restart_ms, 10);
  EXPECT_FALSE(groups[2].settings.faults.stall);
  EXPECT_TRUE(groups[3].settings.faults.stall);
  EXPECT_EQ(groups[4].settings.identity.serial, "HB#8") << "'#' inside a word is no comment";
  EXPECT_EQ(groups[4].settings.identity.device_text, "Hall B, door 8");
  EXPECT_EQ(groups[4].settings.machine, 8u);
  // A field the line never sets stays at the default identity value, even when other identity
  // fields on the same line are replaced.
  EXPECT_EQ(groups[4].settings.identity.vendor, "Zelvora");
}

TEST(SiteFile, ABadLineIsNamedWithWhatIsWrong) {
  struct Case {
    std::string text;
    std::vector<Endpoint> taken;
    std::string message;
  };
  const Case cases[] = {
      {"127.0.40.1\n127.0.40.x --stall\n", {}, "site.txt line 2: \"127.0.40.x\" is not a dotted IPv4 address"},
      {"127.0.40.1 --delay-ms abc\n", {}, "site.txt line 1: --delay-ms: abc is not a whole number"},
      {"127.0.40.1 --restart-ms 700000\n", {}, "line 1: --restart-ms: 700000 is above the greatest value, 600000"},
      {"127.0.40.1 --refuse Frobnicate\n", {}, "line 1: --refuse: --refuse Frobnicate: unknown operation"},
      {"127.0.40.1 --state S\n", {}, "line 1: --state is not a flag of one terminal"},
      {"127.0.40.1 --help\n", {}, "line 1: --help is not a flag of one terminal"},
      {"127.0.40.1 --stall now\n", {}, "line 1: The following argument was not expected: now"},
      {"--stall 127.0.40.1\n", {}, "line 1: begins with \"--stall\" where an address belongs"},
      {"127.0.40.1 --serial \"HB 8\n", {}, "line 1: a double quote is not closed"},
      {"127.0.40.1-127.0.40.5\n# x\n127.0.40.3\n", {}, "line 3: 127.0.40.3:4370 is served already, on line 1"},
      {"127.0.40.1\n", {{"127.0.40.1", 4370}}, "line 1: 127.0.40.1:4370 is served already, by --listen"},
      {"127.0.0.0-127.0.255.255\n127.1.0.0\n", {}, "line 2: more than 65536 terminals"},
      {"# only comments\n\n", {}, "site.txt: no terminal in it"},
      // Read as every input file is: a byte-order mark skipped, a lone CR a
      // line end, and what a message repeats of the file cleaned and cut.
      {"\xEF\xBB\xBF" "127.0.40.1\r127.0.40.x\r", {}, "site.txt line 2: \"127.0.40.x\" is not"},
      {"127.0.40.1 --delay-ms \x1B[2J\x07\n", {}, "site.txt line 1: --delay-ms: ^[2J^ is not a whole number"},
      {"\n" + std::string(10'000'000, 'w') + "\n", {}, "site.txt line 2: \"wwww"},
  };
  for (const Case& c : cases) {
    try {
      // taken stands for endpoints already served outside the file; when one matches a line, the
      // message says "by --listen" instead of naming a line.
      ParseSite(c.text, "site.txt", TerminalSettings{}, c.taken);
      ADD_FAILURE() << "no error for " << c.text.substr(0, 80);
    } catch (const SiteError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.message), std::string::npos) << message.substr(0, 400);
      // Also covers the ten-million-character word: the quoted part must be cut, not copied in
      // full.
      EXPECT_LT(message.size(), 1000u) << "a long word is cut, not repeated whole";
    }
  }
}

TEST(SiteFile, TheSamePortTwiceIsNoClashWhenTheSystemPicks) {
  // Port 0 lets the system pick a port at bind time, so the same address with :0 twice cannot
  // clash; only equal fixed ports can.
  EXPECT_EQ(ParseSite("127.0.40.1:0\n127.0.40.1:0\n", "s", {}).size(), 2u);
  EXPECT_EQ(ParseSite("127.0.40.1:4370\n127.0.40.1:4371\n", "s", {}).size(), 2u);
}

}  // namespace
}  // namespace zv::term
