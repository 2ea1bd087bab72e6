/*
 * Tests Session without sockets. SessionProbe owns a TerminalState and a Session over it, encodes
 * requests into frames with rising ids, and decodes the reply bytes of each Outcome. The tests
 * check the status and text for each request, which inputs close the link or ask for a restart,
 * that cutting the bytes differently changes nothing, that fault counts run per link from the
 * handshake, and the limits on stored texts and on the size of the store. Effects are read back
 * through the probe's TerminalState after the Session has acted on it.
 */
#include "terminal/session.h"

#include <gtest/gtest.h>

#include "terminal/state_file.h"
#include "raw_client.h"

namespace zv::term {
namespace {

using proto::Bytes;
using proto::InfoItem;
using proto::MsgType;
using proto::Status;
using namespace testing;

// A Session over its own TerminalState, fed whole frames.
class SessionProbe {
 public:
  // Members are built in the order they are declared: state comes before session, so it already
  // exists when session is built from it.
  explicit SessionProbe(const Config& config = {}, bool over_capacity = false)
      : state(config), session(state, "probe", over_capacity) {}

  // All bytes go to Receive in one call. An empty result means nothing was answered, which is what
  // a stalled request looks like.
  std::vector<Outcome> Feed(const Bytes& bytes) { return session.Receive(bytes.data(), bytes.size()); }
  std::vector<Outcome> Send(const proto::Request& request) {
    // next_id starts at 1, so the handshake always goes out as request 1.
    return Feed(proto::EncodeRequest(next_id++, request));
  }
  bool Link() {
    const auto out = Send(Hello());
    // Linked means exactly one outcome, with the link still open and an Ok status.
    return out.size() == 1 && !out[0].close && StatusOf(out[0]) == Status::Ok;
  }

  static std::optional<Status> StatusOf(const Outcome& outcome) {
    const auto reply = ReplyOf(outcome);
    if (!reply) return std::nullopt;
    return reply->status;
  }
  static std::optional<proto::Reply> ReplyOf(const Outcome& outcome) {
    // A reply shorter than a header, such as the empty reply of a stalled request, yields nullopt.
    // So does a header that fails to decode, and that nullopt is what the fault tests read as a
    // garbled frame.
    if (outcome.reply.size() < proto::kHeaderSize) return std::nullopt;
    Frame frame;
    if (proto::DecodeHeader(outcome.reply.data(), frame.header) != proto::HeaderError::None)
      return std::nullopt;
    // The payload is everything after the header; it is not checked against payload_length.
    frame.payload.assign(outcome.reply.begin() + proto::kHeaderSize, outcome.reply.end());
    return DecodeReply(frame);
  }

  TerminalState state;
  Session session;
  std::uint32_t next_id = 1;
};

Config WithRefusals(std::vector<std::string> refuse) {
  Config config;
  config.faults.refuse = std::move(refuse);
  return config;
}

// What a linked client hears to one request.
TEST(SessionAnswers, StatusAndTextPerRequest) {
  // Each case below builds its own probe, so a write in one case never shows up in another.
  Config machine7;
  machine7.machine = 7;
  Config read_only;
  read_only.faults.read_only = {"WIFI"};
  struct Case {
    const char* name;
    Config config;
    proto::Request request;
    Status status;
    std::string text;
  };
  const Case cases[] = {
      {"read a stored option", {}, ReadOption("WIFI"), Status::Ok, "0"},
      {"machine 0 is any terminal", {}, ReadOption("ZVWIFI", 0), Status::Ok, "0"},
      {"another machine number", {}, ReadOption("WIFI", 2), Status::WrongMachine, ""},
      {"the configured machine number", machine7, ReadOption("WIFI", 7), Status::Ok, "0"},
      {"1 is not machine 7", machine7, SetEnabled(false, 1), Status::WrongMachine, ""},
      {"unknown option", {}, ReadOption("NOPE"), Status::UnknownOption, ""},
      {"keys are case sensitive", {}, ReadOption("wifi"), Status::UnknownOption, ""},
      {"write a known option", {}, WriteOption("WIFI", "1"), Status::Ok, ""},
      {"write a new key", {}, WriteOption("NEW KEY", "x"), Status::Ok, ""},
      {"read-only key", read_only, WriteOption("WIFI", "1"), Status::Refused, ""},
      {"read-only is for writes only", read_only, ReadOption("WIFI"), Status::Ok, "0"},
      {"line break in a value", {}, WriteOption("WIFI", "1\n"), Status::Refused, ""},
      {"carriage return in a key", {}, WriteOption("W\rIFI", "1"), Status::Refused, ""},
      {"'=' in a key", {}, WriteOption("A=B", "1"), Status::Refused, ""},
      {"empty key", {}, WriteOption("", "1"), Status::Refused, ""},
      {"'=' in a value is fine", {}, WriteOption("WIFI", "a=b"), Status::Ok, ""},
      {"refuse an operation", WithRefusals({"WriteOption"}), WriteOption("ZVWIFI", "1"),
       Status::Refused, ""},
      {"refuse one key", WithRefusals({"WriteOption:ZVWIFI"}), WriteOption("ZVWIFI", "1"),
       Status::Refused, ""},
      {"other keys pass", WithRefusals({"WriteOption:ZVWIFI"}), WriteOption("WIFI", "1"),
       Status::Ok, ""},
      {"a write refusal leaves reads", WithRefusals({"WriteOption"}), ReadOption("WIFI"),
       Status::Ok, "0"},
      {"refuse a read of one key", WithRefusals({"ReadOption:WIFI"}), ReadOption("WIFI"),
       Status::Refused, ""},
      {"refuse SetTerminalEnabled", WithRefusals({"SetTerminalEnabled"}), SetEnabled(false),
       Status::Refused, ""},
      {"refuse one identity read", WithRefusals({"ReadVendorName"}),
       ReadInfo(InfoItem::VendorName, 0), Status::Refused, ""},
      {"other identity reads pass", WithRefusals({"ReadVendorName"}),
       ReadInfo(InfoItem::SerialNumber), Status::Ok, "ZV0000000001"},
      {"wrong machine before refusal", WithRefusals({"ReadOption"}), ReadOption("WIFI", 3),
       Status::WrongMachine, ""},
      {"firmware", {}, ReadInfo(InfoItem::FirmwareVersion), Status::Ok, "ZV-FW 4.2.7"},
      {"product", {}, ReadInfo(InfoItem::ProductName), Status::Ok, "QMB410"},
      {"device text", {}, ReadInfo(InfoItem::DeviceText), Status::Ok, "Mirvex4 attendance terminal"},
      {"vendor", {}, ReadInfo(InfoItem::VendorName, 0), Status::Ok, "Zelvora"},
  };
  // Every case links first, so these are answers from a session that has already had its
  // handshake.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionProbe probe(c.config);
    ASSERT_TRUE(probe.Link());
    const auto out = probe.Send(c.request);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0].close);
    const auto reply = SessionProbe::ReplyOf(out[0]);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->text, c.text);
  }
}

// Only the first write takes effect: ZVWIFI is read-only, and "2\n" is refused, which leaves WIFI
// at "1". The lone 0xFF and the unfinished 0xC3 are each stored as EF BF BD, the UTF-8 form of
// U+FFFD.
TEST(SessionAnswers, WritesTakeEffectOnlyWhenOk) {
  Config config;
  config.faults.read_only = {"ZVWIFI"};
  SessionProbe probe(config);
  ASSERT_TRUE(probe.Link());
  probe.Send(WriteOption("WIFI", "1"));
  probe.Send(WriteOption("ZVWIFI", "1"));
  probe.Send(WriteOption("WIFI", "2\n"));
  probe.Send(WriteOption("KEY\xFF", "v\xC3"));  // invalid UTF-8 is kept as U+FFFD
  EXPECT_EQ(probe.state.ReadOption("WIFI"), "1");
  EXPECT_EQ(probe.state.ReadOption("ZVWIFI"), "0");
  EXPECT_EQ(probe.state.ReadOption("KEY\xEF\xBF\xBD"), "v\xEF\xBF\xBD");
  probe.Send(SetEnabled(false));
  EXPECT_FALSE(probe.state.Enabled());
  probe.Send(SetEnabled(true, 0));
  EXPECT_TRUE(probe.state.Enabled());
}

// Frames in, replies and the link's fate out.
TEST(SessionFrames, WhatClosesTheLink) {
  const Bytes hello = proto::EncodeRequest(1, Hello());
  // Puts the handshake in front of the given bytes, so the frame under test reaches a session that
  // is already linked.
  auto then = [&hello](Bytes more) {
    Bytes all = hello;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  Bytes bad_magic = proto::EncodeRequest(2, ReadOption("WIFI"));
  bad_magic[0] = 'X';
  Bytes oversize = proto::EncodeFrame(0x12, 2, {});
  oversize[13] = 0x01;
  oversize[14] = 0x00;
  oversize[15] = 0x01;  // 64 KiB + 1, and no payload follows: closed at once
  Bytes extra_byte = proto::EncodeFrame(0x10, 2, {0, 0, 0, 1, 0, 0});
  Bytes bad_enum = proto::EncodeFrame(0x20, 2, {0, 0, 0, 1, 9});
  Bytes text_past_end = proto::EncodeFrame(0x12, 2, {0, 0, 0, 1, 0, 9, 'W'});
  Bytes bad_version_byte = proto::EncodeRequest(2, ReadOption("WIFI"));
  bad_version_byte[4] = 2;
  Bytes reserved = proto::EncodeRequest(2, ReadOption("WIFI"));
  reserved[7] = 1;
  // The expected replies for this input are only the handshake's Ok, so neither the Goodbye nor
  // the later ReadOption in the same bytes gives a reply.
  Bytes closed_then_more = proto::EncodeRequest(2, Goodbye());
  const Bytes late = proto::EncodeRequest(3, ReadOption("WIFI"));
  closed_then_more.insert(closed_then_more.end(), late.begin(), late.end());

  struct Case {
    const char* name;
    Config config;
    bool over_capacity;
    Bytes input;
    std::vector<Status> replies;
    bool closed;
    bool restart;
  };
  // closed is checked both against Session::Closed() and against the close flag of the last
  // outcome; restart passes when any outcome asks for one.
  const Case cases[] = {
      {"handshake", {}, false, hello, {Status::Ok}, false, false},
      {"request before the handshake", {}, false, proto::EncodeRequest(1, ReadOption("WIFI")), {}, true, false},
      {"unknown type before the handshake", {}, false, proto::EncodeFrame(0x30, 1, {}), {}, true, false},
      {"unknown type after it", {}, false, then(proto::EncodeFrame(0x30, 2, {1, 2, 3})),
       {Status::Ok, Status::Unsupported}, false, false},
      {"a reply type as a request", {}, false, then(proto::EncodeFrame(0x92, 2, {0, 0})), {Status::Ok}, true, false},
      {"bad magic", {}, false, then(bad_magic), {Status::Ok}, true, false},
      {"bad version byte", {}, false, then(bad_version_byte), {Status::Ok}, true, false},
      {"reserved byte set", {}, false, then(reserved), {Status::Ok}, true, false},
      {"oversize length", {}, false, then(oversize), {Status::Ok}, true, false},
      {"extra byte", {}, false, then(extra_byte), {Status::Ok}, true, false},
      {"bad enum byte", {}, false, then(bad_enum), {Status::Ok}, true, false},
      {"text length past the end", {}, false, then(text_past_end), {Status::Ok}, true, false},
      {"bad Hello payload", {}, false, proto::EncodeFrame(0x01, 1, {0, 1, 0, 4, 'a'}), {}, true, false},
      {"other protocol version", {}, false, proto::EncodeRequest(1, Hello(2)), {Status::Unsupported}, true, false},
      {"refused handshake", WithRefusals({"OpenLink"}), false, hello, {Status::Refused}, true, false},
      {"over capacity", {}, true, hello, {Status::Busy}, true, false},
      {"goodbye, and nothing after it", {}, false, then(closed_then_more), {Status::Ok}, true, false},
      {"restart", {}, false, then(proto::EncodeRequest(2, Restart())), {Status::Ok, Status::Ok}, true, true},
      {"refused restart", WithRefusals({"RestartTerminal"}), false,
       then(proto::EncodeRequest(2, Restart())), {Status::Ok, Status::Refused}, false, false},
      {"restart of another machine", {}, false, then(proto::EncodeRequest(2, Restart(9))),
       {Status::Ok, Status::WrongMachine}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionProbe probe(c.config, c.over_capacity);
    const auto out = probe.Feed(c.input);
    std::vector<Status> replies;
    bool restart = false;
    for (const auto& outcome : out) {
      // value() throws when a reply that is not empty fails to decode, which fails the case.
      if (!outcome.reply.empty()) replies.push_back(SessionProbe::StatusOf(outcome).value());
      restart = restart || outcome.restart;
    }
    EXPECT_EQ(replies, c.replies);
    EXPECT_EQ(probe.session.Closed(), c.closed);
    // The close has to come on the last outcome; an earlier one would leave later outcomes after
    // the link was over.
    EXPECT_EQ(!out.empty() && out.back().close, c.closed);
    EXPECT_EQ(restart, c.restart);
  }
}

TEST(SessionFrames, RepliesEchoTheRequestIdAndType) {
  SessionProbe probe;
  // Replies carry the request id back unchanged, whatever its value, and the type of the request
  // with the reply bit set.
  const auto out = probe.Feed(proto::EncodeRequest(0xCAFEF00D, Hello()));
  ASSERT_EQ(out.size(), 1u);
  proto::Header header;
  ASSERT_EQ(proto::DecodeHeader(out[0].reply.data(), header), proto::HeaderError::None);
  EXPECT_EQ(header.request_id, 0xCAFEF00Du);
  EXPECT_EQ(header.type, 0x81);
  EXPECT_EQ(SessionProbe::ReplyOf(out[0])->version, proto::kProtocolVersion);
}

// However the bytes are cut, the same replies come out.
TEST(SessionFrames, ByteByByteEqualsAllAtOnce) {
  // Five frames with ids 1 to 5, from the handshake up to the Goodbye that closes the link.
  Bytes conversation;
  std::uint32_t id = 1;
  for (const auto& request : {Hello(), WriteOption("WIFI", "1"), ReadOption("WIFI"),
                              ReadInfo(InfoItem::ProductName), Goodbye()}) {
    const Bytes frame = proto::EncodeRequest(id++, request);
    conversation.insert(conversation.end(), frame.begin(), frame.end());
  }
  SessionProbe whole;
  Bytes whole_replies;
  for (const auto& outcome : whole.Feed(conversation))
    whole_replies.insert(whole_replies.end(), outcome.reply.begin(), outcome.reply.end());

  SessionProbe split;
  Bytes split_replies;
  // Each byte goes in alone. The joined replies must match the whole-buffer run byte for byte, so
  // a frame split at any point has to be reassembled.
  for (std::uint8_t byte : conversation)
    for (const auto& outcome : split.Feed(Bytes{byte}))
      split_replies.insert(split_replies.end(), outcome.reply.begin(), outcome.reply.end());

  EXPECT_EQ(split_replies, whole_replies);
  EXPECT_TRUE(split.session.Closed());
  const Stats stats = split.state.GetStats();
  // The byte counters cover traffic in each direction. Requests count all five frames, and
  // per_operation files Hello under OpenLink and Goodbye under CloseLink rather than under their
  // message names.
  EXPECT_EQ(stats.bytes_in, conversation.size());
  EXPECT_EQ(stats.bytes_out, whole_replies.size());
  EXPECT_EQ(stats.requests, 5u);
  EXPECT_EQ(stats.per_operation.at("OpenLink"), 1u);
  EXPECT_EQ(stats.per_operation.at("ReadProductName"), 1u);
  EXPECT_EQ(stats.per_operation.at("CloseLink"), 1u);
}

// Request n of a link, counted from 1 with the handshake: 'a' answered,
// 'g' answered with a malformed frame, '-' not answered, 'x' link closed.
TEST(SessionFaults, CountedPerLinkFromTheHandshake) {
  struct Case {
    const char* name;
    Faults faults;
    std::string expected;
  };
  // Each _at field is the number of a request on the link counted from 1, and 0 turns that fault
  // off (the "no faults" case gives "aaaa"). stall set to true stalls every request.
  auto faults = [](int stall_at, int drop_at, int garble_at, bool stall = false) {
    Faults f;
    f.stall_at = stall_at;
    f.drop_at = drop_at;
    f.garble_at = garble_at;
    f.stall = stall;
    return f;
  };
  const Case cases[] = {
      {"no faults", faults(0, 0, 0), "aaaa"},
      {"stall", faults(0, 0, 0, true), "----"},
      {"stall at 1", faults(1, 0, 0), "----"},
      {"stall at 2", faults(2, 0, 0), "a---"},
      {"stall at 4", faults(4, 0, 0), "aaa-"},
      {"drop at 1", faults(0, 1, 0), "x"},
      {"drop at 3", faults(0, 3, 0), "aax"},
      {"garble at 1", faults(0, 0, 1), "gaaa"},
      {"garble at 2", faults(0, 0, 2), "agaa"},
      {"drop before a later stall", faults(3, 2, 0), "ax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.faults = c.faults;
    SessionProbe probe(config);
    std::string seen;
    const proto::Request requests[] = {Hello(), ReadOption("WIFI"), SetEnabled(true),
                                       ReadInfo(InfoItem::FirmwareVersion)};
    for (const auto& request : requests) {
      // Once the link is closed the loop stops, so a drop ends the string: a drop at 3 gives
      // "aax", and a drop at 2 hides a later stall at 3.
      if (probe.session.Closed()) break;
      const auto out = probe.Send(request);
      if (out.empty()) {
        seen += '-';
      } else if (out[0].close) {
        seen += 'x';
      } else {
        // 'g' means a reply came but did not decode, so StatusOf gives nullopt.
        seen += SessionProbe::StatusOf(out[0]) ? 'a' : 'g';
      }
    }
    EXPECT_EQ(seen, c.expected);
  }
}

TEST(SessionFaults, DroppedAndStalledRequestsAreNotCarriedOut) {
  for (const bool drop : {true, false}) {
    Config config;
    (drop ? config.faults.drop_at : config.faults.stall_at) = 2;
    SessionProbe probe(config);
    ASSERT_TRUE(probe.Link());
    probe.Send(WriteOption("WIFI", "1"));
    // WIFI keeps its default "0" in both runs, so neither fault applies the write.
    EXPECT_EQ(probe.state.ReadOption("WIFI"), "0") << (drop ? "drop" : "stall");
  }
}

TEST(SessionState, RefusalsAreCheckedWhenTheTerminalIsMade) {
  // Unknown names, a key on an identity read, wrong case and an empty name all throw when the
  // TerminalState is built. A trailing colon with no key and a bare operation name are accepted.
  for (const char* bad : {"Frobnicate", "ReadVendorName:KEY", "openlink", ""}) {
    EXPECT_THROW(TerminalState(WithRefusals({bad})), std::invalid_argument) << bad;
  }
  EXPECT_NO_THROW(TerminalState(WithRefusals({"ReadOption:", "RestartTerminal"})));
}

// A stored text must come back in one reply: bytes of invalid UTF-8 grow
// threefold as they are stored, and a read-back that could not be framed
// would end the terminal.
TEST(SessionState, TextsTooLongToReadBackAreRefused) {
  SessionProbe probe;
  ASSERT_TRUE(probe.Link());
  // kMaxStoredText bytes is the longest value accepted; one byte more is refused.
  const std::string longest(kMaxStoredText, 'v');
  struct Case {
    const char* name;
    std::string key, value;
    Status status;
  };
  const Case cases[] = {
      {"value at the limit", "WIFI", longest, Status::Ok},
      {"value over the limit", "WIFI", longest + "v", Status::Refused},
      {"invalid UTF-8 growing past the limit", "WIFI", std::string(30000, '\xFF'), Status::Refused},
      {"key over the limit", std::string(kMaxStoredText + 1, 'K'), "1", Status::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SessionProbe::StatusOf(probe.Send(WriteOption(c.key, c.value)).at(0)), c.status);
    // After every case WIFI still reads back as longest, so a refused write leaves the stored
    // value unchanged.
    const auto out = probe.Send(ReadOption("WIFI"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0].close);
    EXPECT_EQ(SessionProbe::ReplyOf(out[0])->text, longest);
  }
}

TEST(SessionState, TheStoreDoesNotGrowWithoutBound) {
  SessionProbe probe;
  ASSERT_TRUE(probe.Link());
  int stored = 0;
  // 1000 distinct new keys: the store must accept more than 100 of them but not all. After that
  // cap is reached, an existing key such as WIFI can still be rewritten.
  for (int i = 0; i < 1000; ++i) {
    std::string key = "K";
    key.append(std::to_string(i));
    const auto out = probe.Send(WriteOption(key, "v"));
    if (SessionProbe::StatusOf(out.at(0)) == Status::Ok) ++stored;
  }
  EXPECT_GT(stored, 100);
  EXPECT_LT(stored, 1000);
  EXPECT_EQ(SessionProbe::StatusOf(probe.Send(WriteOption("WIFI", "1")).at(0)), Status::Ok);
}

}  // namespace
}  // namespace zv::term
