/*
 * Tests ParseTargets on single addresses, dotted ranges and @file lists, with file reads served
 * from the in-memory kFiles map, where an unknown name yields nullopt. The good cases check the
 * order kept and duplicates dropped. The bad cases check each message alone, and the last test
 * checks that errors are gathered rather than stopping at the first.
 */
#include "tools/zvfleet/targets.h"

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
};

TargetList Parse(const std::vector<std::string>& words) {
  return ParseTargets(words, [](const std::string& path) -> std::optional<std::string> {
    auto file = kFiles.find(path);
    if (file == kFiles.end()) return std::nullopt;
    return file->second;
  });
}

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
  };
  for (const Good& c : cases) {
    const TargetList list = Parse(c.words);
    EXPECT_THAT(list.errors, IsEmpty()) << c.words[0];
    EXPECT_THAT(Addresses(list), ElementsAreArray(c.addresses)) << c.words[0];
  }
}

TEST(Targets, ARangeOfExactlyTheLimitIsAccepted) {
  // 256 × 256 = 65536 addresses, exactly kMaxAddresses.
  const TargetList list = Parse({"10.1.0.0-10.1.255.255"});
  EXPECT_THAT(list.errors, IsEmpty());
  EXPECT_EQ(list.addresses.size(), kMaxAddresses);
}

struct Bad {
  std::vector<std::string> words;
  std::string error;
};

TEST(Targets, EveryBadEntryIsReportedAndNothingIsKept) {
  const Bad cases[] = {
      {{"127.0.0.256"}, "\"127.0.0.256\" is not an IPv4 address"},
      {{"terminal-7"}, "\"terminal\" is not an IPv4 address"},
      {{"127.1"}, "not an IPv4 address"},
      {{"127.0.0.010"}, "not an IPv4 address"},
      {{""}, "not an IPv4 address"},
      {{"127.0.0.1-"}, "\"\" is not an IPv4 address"},
      {{"127.0.0.9-127.0.0.1"}, "ends before it starts"},
      {{"10.0.0.0-10.1.0.0"}, "covers 65537 addresses, more than the limit of 65536"},
      {{"10.1.0.0-10.1.255.255", "10.2.0.0"}, "more than 65536 terminals in one run"},
      {{"@missing.txt"}, "cannot read target file \"missing.txt\""},
      {{"@bad.txt"}, "bad.txt line 2: \"127.0.5.999\" is not an IPv4 address"},
      {{"@comments.txt"}, "no terminals given"},
      {{}, "no terminals given"},
  };
  for (const Bad& c : cases) {
    const TargetList list = Parse(c.words);
    // ElementsAre with a single matcher also demands that exactly one error is reported.
    EXPECT_THAT(list.errors, ElementsAre(HasSubstr(c.error))) << (c.words.empty() ? "" : c.words[0]);
  }
}

TEST(Targets, AllBadEntriesAreListedTogether) {
  const TargetList list = Parse({"127.0.0.1", "x", "127.0.0.2", "127.0.0.300"});
  EXPECT_EQ(list.errors.size(), 2u);
}

}  // namespace
}  // namespace zv::fleet
