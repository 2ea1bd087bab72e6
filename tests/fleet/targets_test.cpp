/*
 * Checks how ParseTargets turns words into an ordered list of IPv4 addresses without duplicates.
 * The words can be single dotted addresses, from-to ranges, CIDR blocks and @FILE lists of these.
 * It also checks that each bad entry becomes an error that names it. The Parse helper serves
 * @files from kFiles through its loader. The limits tested are 65536 addresses per range and per
 * run, and blocks no wider than /16.
 */
#include "fleet/targets.h"

#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv::fleet {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::map<std::string, std::string> kFiles = {
    {"site.txt", "# hall A\n127.0.5.1\n\n  127.0.5.3-127.0.5.4   # door\r\n127.0.5.1\n"},
    {"bad.txt", "127.0.5.1\n127.0.5.999\n"},
    {"comments.txt", "# nothing here\n\n"},
    {"blocks.txt", "127.0.6.0/31  # two door readers\n127.0.6.8/30\n"},
};

// The size argument is ignored; an unknown path throws, and ParseTargets is expected to report
// that as "target file <path>: no such file".
TargetList Parse(const std::vector<std::string>& words) {
  return ParseTargets(words, [](const std::string& path, std::size_t) {
    auto file = kFiles.find(path);
    if (file == kFiles.end()) throw text::InputFileError(path + ": no such file", true);
    return text::InputText(path, file->second);
  });
}

// Formats each address back to dotted text so cases compare against plain strings.
std::vector<std::string> Addresses(const TargetList& list) {
  std::vector<std::string> texts;
  for (Ipv4 address : list.addresses) texts.push_back(FormatIpv4(address));
  return texts;
}

struct Good {
  std::vector<std::string> words;
  std::vector<std::string> addresses;
};

TEST(Targets, AddressesRangesAndFilesInOrderWithoutDuplicates) {
  const Good cases[] = {
      {{"127.0.0.1"}, {"127.0.0.1"}},
      {{"127.0.0.254-127.0.1.1"}, {"127.0.0.254", "127.0.0.255", "127.0.1.0", "127.0.1.1"}},
      {{"127.0.0.9-127.0.0.9"}, {"127.0.0.9"}},
      {{"127.0.0.3", "127.0.0.1-127.0.0.4", "127.0.0.3"}, {"127.0.0.3", "127.0.0.1", "127.0.0.2", "127.0.0.4"}},
      {{"@site.txt", "127.0.5.2"}, {"127.0.5.1", "127.0.5.3", "127.0.5.4", "127.0.5.2"}},
      // Blocks: from /30 down the network and broadcast addresses are left out.
      {{"127.0.9.0/29"}, {"127.0.9.1", "127.0.9.2", "127.0.9.3", "127.0.9.4", "127.0.9.5", "127.0.9.6"}},
      {{"127.0.9.0/30"}, {"127.0.9.1", "127.0.9.2"}},
      {{"127.0.9.4/31"}, {"127.0.9.4", "127.0.9.5"}},
      {{"127.0.9.7/32"}, {"127.0.9.7"}},
      {{"127.0.9.255/32", "127.0.9.252/30"}, {"127.0.9.255", "127.0.9.253", "127.0.9.254"}},
      {{"@blocks.txt"}, {"127.0.6.0", "127.0.6.1", "127.0.6.9", "127.0.6.10"}},
  };
  for (const Good& c : cases) {
    const TargetList list = Parse(c.words);
    EXPECT_THAT(list.errors, IsEmpty()) << c.words[0];
    EXPECT_THAT(Addresses(list), ElementsAreArray(c.addresses)) << c.words[0];
  }
}

TEST(Targets, ARangeOfExactlyTheLimitIsAccepted) {
  const TargetList list = Parse({"10.1.0.0-10.1.255.255"});
  EXPECT_THAT(list.errors, IsEmpty());
  EXPECT_EQ(list.addresses.size(), kMaxAddresses);
}

TEST(Targets, TheWidestBlockIsASixteenWithoutItsEnds) {
  const TargetList list = Parse({"10.1.0.0/16"});
  EXPECT_THAT(list.errors, IsEmpty());
  ASSERT_EQ(list.addresses.size(), kMaxAddresses - 2);
  EXPECT_EQ(FormatIpv4(list.addresses.front()), "10.1.0.1");
  EXPECT_EQ(FormatIpv4(list.addresses.back()), "10.1.255.254");
}

struct Bad {
  std::vector<std::string> words;
  std::string error;
};

TEST(Targets, EveryBadEntryIsReportedAndNothingIsKept) {
  const Bad cases[] = {
      {{"127.0.0.256"}, "\"127.0.0.256\" is not a dotted IPv4 address"},
      {{"terminal-7"}, "\"terminal\" is not a dotted IPv4 address"},
      {{"127.1"}, "not a dotted IPv4 address"},
      {{"127.0.0.010"}, "not a dotted IPv4 address"},
      {{""}, "not a dotted IPv4 address"},
      {{"127.0.0.1-"}, "\"\" is not a dotted IPv4 address"},
      {{"127.0.0.9-127.0.0.1"}, "ends before it starts"},
      {{"10.0.0.0-10.1.0.0"}, "covers 65537 addresses, more than the limit of 65536"},
      {{"10.1.0.0-10.1.255.255", "10.2.0.0"}, "more than 65536 terminals in one run"},
      {{"@missing.txt"}, "target file missing.txt: no such file"},
      {{"@bad.txt"}, "bad.txt line 2: \"127.0.5.999\" is not a dotted IPv4 address"},
      {{"@comments.txt"}, "no terminals given"},
      {{"127.0.9.0/15"}, "\"127.0.9.0/15\": /15 is wider than /16, more than the limit of 65536 addresses"},
      {{"127.0.9.0/33"}, "the prefix \"33\" is not a number from 16 to 32"},
      {{"127.0.9.0/"}, "the prefix \"\" is not a number"},
      {{"127.0.9.0/024"}, "the prefix \"024\" is not a number"},
      {{"127.0.9.0/2x"}, "the prefix \"2x\" is not a number"},
      {{"127.0.9.x/24"}, "\"127.0.9.x\" is not a dotted IPv4 address"},
      {{"127.0.9.1/24"}, "\"127.0.9.1/24\" does not start its block; the /24 holding it is 127.0.9.0/24"},
      {{"10.1.0.0/16", "10.2.0.1-10.2.0.3"}, "more than 65536 terminals in one run"},
      {{}, "no terminals given"},
  };
  for (const Bad& c : cases) {
    const TargetList list = Parse(c.words);
    EXPECT_THAT(list.errors, ElementsAre(HasSubstr(c.error))) << (c.words.empty() ? "" : c.words[0]);
  }
}

TEST(Targets, AllBadEntriesAreListedTogether) {
  const TargetList list = Parse({"127.0.0.1", "x", "127.0.0.2", "127.0.0.300"});
  EXPECT_EQ(list.errors.size(), 2u);
}

}  // namespace
}  // namespace zv::fleet
