// TCZvTerm against a scripted raw peer: what goes on the wire for each call,
// and what the component makes of replies a real terminal would not send.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testing/fakes/fake_peer.h"
#include "text/utf.h"
#include "sdk/zvterm_sdk.h"

namespace zv {
namespace {

using proto::Bytes;
using proto::MsgType;
using proto::Status;
using test::FakePeer;
using test::PeerAction;
using test::PeerFrame;

// Each test talks over this loopback address. The UTF-16 copy is the form OpenLink takes.
constexpr char kPeerAddress[] = "127.0.3.1";
constexpr char16_t kPeerAddress16[] = u"127.0.3.1";

// Every frame, the Hello included, gets the answer a sound terminal would give, carrying `text`
// wherever the reply has a text.
FakePeer::Script AnswerAll(const std::string& text = "text") {
  return [text](const PeerFrame& frame) { return test::TerminalAnswer(frame, text); };
}

// A terminal that answers the Hello and then meets every request with `then`.
FakePeer::Script HelloThen(std::function<PeerAction(const PeerFrame&)> then) {
  // The Hello gets a sound terminal's answer, so OpenLink succeeds before `then` decides what
  // every later request gets.
  return [then](const PeerFrame& frame) {
    if (frame.Type() == MsgType::Hello) return test::TerminalAnswer(frame);
    return then(frame);
  };
}

// The version is set as well, so this answer also passes as a Hello reply.
// HelloAnswersDecideOpenLink relies on that so that only the status decides.
PeerAction StatusReply(const PeerFrame& frame, Status status) {
  proto::Reply reply;
  reply.status = status;
  reply.version = proto::kProtocolVersion;
  return test::Answer(frame, reply);
}

// EXPECT rather than ASSERT records a decoding failure and still returns a default Request, so the
// caller's field checks go on and report too.
proto::Request Decoded(const PeerFrame& frame) {
  auto request = proto::DecodeRequestPayload(frame.Type(), frame.payload);
  EXPECT_TRUE(request.has_value());
  return request.value_or(proto::Request{});
}

class SdkOnWire : public testing::Test {
 protected:
  // ASSERT_TRUE in a helper returns only from the helper, not from the test, so a failed open is
  // recorded and the test's own checks still run.
  void Open(FakePeer& peer) { ASSERT_TRUE(sdk_.OpenLink(kPeerAddress16, peer.Port())); }
  TCZvTerm sdk_;
};

// Twelve frames: the Hello, ten calls and the Goodbye sent by CloseLink. The test waits for the
// peer to have recorded all of them before reading them.
TEST_F(SdkOnWire, EachOperationIsOneRequestWithItsFields) {
  FakePeer peer(kPeerAddress, AnswerAll("4.2"));
  Open(peer);
  WideString text;
  EXPECT_TRUE(sdk_.SetTerminalEnabled(1, 0));
  EXPECT_TRUE(sdk_.SetTerminalEnabled(1, -1));
  EXPECT_TRUE(sdk_.SetTerminalEnabled(1, 2));
  EXPECT_TRUE(sdk_.WriteOption(1, u"WIFI", u"1"));
  EXPECT_TRUE(sdk_.ReadOption(1, u"WIFI", text));
  EXPECT_EQ(text, u"4.2");
  EXPECT_TRUE(sdk_.ReadFirmwareVersion(7, text));
  EXPECT_TRUE(sdk_.ReadProductName(1, text));
  EXPECT_TRUE(sdk_.ReadDeviceText(1, text));
  EXPECT_TRUE(sdk_.ReadVendorName(text));
  EXPECT_TRUE(sdk_.ReadSerialNumber(1, text));
  EXPECT_EQ(text, u"4.2");
  sdk_.CloseLink();
  ASSERT_TRUE(peer.AwaitFrames(12));

  std::vector<PeerFrame> frames = peer.Frames();
  ASSERT_EQ(frames.size(), 12u);
  for (std::size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(frames[i].header.request_id, i + 1) << "request ids count up on the link";
  EXPECT_EQ(Decoded(frames[0]).version, proto::kProtocolVersion);
  // Frames 1 to 3 are SetTerminalEnabled with 0, -1 and 2. Only 0 becomes false.
  EXPECT_FALSE(Decoded(frames[1]).enabled);
  EXPECT_TRUE(Decoded(frames[2]).enabled);
  EXPECT_TRUE(Decoded(frames[3]).enabled) << "any nonzero flag is on";
  EXPECT_EQ(Decoded(frames[4]).key, "WIFI");
  EXPECT_EQ(Decoded(frames[4]).value, "1");
  EXPECT_EQ(Decoded(frames[5]).key, "WIFI");
  // Frames 6 to 10 are the five reads, in call order. ReadVendorName takes no machine and sends
  // kAnyMachine.
  const std::pair<std::uint32_t, proto::InfoItem> reads[] = {
      {7, proto::InfoItem::FirmwareVersion}, {1, proto::InfoItem::ProductName},
      {1, proto::InfoItem::DeviceText},      {proto::kAnyMachine, proto::InfoItem::VendorName},
      {1, proto::InfoItem::SerialNumber}};
  for (std::size_t i = 0; i < std::size(reads); ++i) {
    EXPECT_EQ(Decoded(frames[6 + i]).machine, reads[i].first);
    EXPECT_EQ(Decoded(frames[6 + i]).item, reads[i].second);
  }
  EXPECT_EQ(frames[11].Type(), MsgType::Goodbye);
  EXPECT_EQ(peer.Connections(), 1);
}

TEST_F(SdkOnWire, TextsAreUtf8OnTheWireAndBadUtf8IsReplaced) {
  // 0xFF can never occur in UTF-8, so that byte must come back as U+FFFD while the valid é before
  // it is kept.
  FakePeer peer(kPeerAddress, AnswerAll("caf\xc3\xa9 \xff"));
  Open(peer);
  EXPECT_TRUE(sdk_.WriteOption(1, u"N\u00c4ME", u"\u20ac \U0001F600"));
  WideString value;
  EXPECT_TRUE(sdk_.ReadOption(1, u"N\u00c4ME", value));
  EXPECT_EQ(value, u"caf\u00e9 \ufffd");
  std::vector<PeerFrame> frames = peer.Frames();
  // Frame 0 is the Hello and frame 1 the WriteOption. U+00C4 becomes C3 84, the euro sign E2 82
  // AC, and the emoji, a surrogate pair in UTF-16, one 4-byte sequence.
  EXPECT_EQ(Decoded(frames[1]).key, "N\xc3\x84ME");
  EXPECT_EQ(Decoded(frames[1]).value, "\xe2\x82\xac \xf0\x9f\x98\x80");
}

TEST_F(SdkOnWire, NoLinkMeansFalseAtOnceAndNothingSent) {
  FakePeer peer(kPeerAddress, AnswerAll());
  WideString text = u"stale";
  // The out text starts as "stale" and must end empty, so a failed read clears it rather than
  // leaving it untouched.
  auto calls_all_fail = [&] {
    EXPECT_FALSE(sdk_.SetTerminalEnabled(1, 0));
    EXPECT_FALSE(sdk_.WriteOption(1, u"WIFI", u"1"));
    EXPECT_FALSE(sdk_.ReadOption(1, u"WIFI", text));
    EXPECT_FALSE(sdk_.RestartTerminal(1));
    EXPECT_FALSE(sdk_.ReadFirmwareVersion(1, text));
    EXPECT_FALSE(sdk_.ReadProductName(1, text));
    EXPECT_FALSE(sdk_.ReadDeviceText(1, text));
    EXPECT_FALSE(sdk_.ReadVendorName(text));
    EXPECT_FALSE(sdk_.ReadSerialNumber(1, text));
    EXPECT_EQ(text, u"");
  };
  calls_all_fail();
  sdk_.CloseLink();  // without a link: nothing to do, nothing raised
  EXPECT_EQ(peer.Connections(), 0);

  // A link that was opened and then closed behaves like none at all: the calls after it add
  // nothing to the peer's frames.
  Open(peer);
  sdk_.CloseLink();
  ASSERT_TRUE(peer.AwaitFrames(2));
  calls_all_fail();
  EXPECT_EQ(peer.Frames().size(), 2u) << "Hello and Goodbye only";

  // The library version is answered locally and needs no link.
  EXPECT_TRUE(sdk_.ReadLibraryVersion(text));
  EXPECT_EQ(text, kLibraryVersion);
}

TEST_F(SdkOnWire, NegativeMachineIsFalseWithoutTraffic) {
  FakePeer peer(kPeerAddress, AnswerAll());
  Open(peer);
  WideString text = u"stale";
  EXPECT_FALSE(sdk_.SetTerminalEnabled(-1, 0));
  EXPECT_FALSE(sdk_.WriteOption(-1, u"WIFI", u"1"));
  EXPECT_FALSE(sdk_.ReadOption(-1, u"WIFI", text));
  // INT_MIN is spelled this way because 2147483648 does not fit in int, so -2147483648 would
  // negate a wider type.
  EXPECT_FALSE(sdk_.RestartTerminal(-2147483647 - 1));
  EXPECT_FALSE(sdk_.ReadSerialNumber(-1, text));
  EXPECT_EQ(text, u"");
  // Only the Hello went out: the negative machines were rejected before anything was sent.
  EXPECT_EQ(peer.Frames().size(), 1u);
  EXPECT_TRUE(sdk_.ReadSerialNumber(1, text)) << "the link is still there";
}

// Both peers share one address but have ports of their own, so the second Open is a different
// link.
TEST_F(SdkOnWire, OpeningAgainSaysGoodbyeToTheOldLinkFirst) {
  FakePeer old_peer(kPeerAddress, AnswerAll());
  FakePeer new_peer(kPeerAddress, AnswerAll());
  Open(old_peer);
  Open(new_peer);
  ASSERT_TRUE(old_peer.AwaitFrames(2));
  EXPECT_EQ(old_peer.Frames()[1].Type(), MsgType::Goodbye);
  EXPECT_EQ(new_peer.Frames()[0].header.request_id, 1u) << "ids start again on a new link";
  WideString text;
  EXPECT_TRUE(sdk_.ReadSerialNumber(1, text));
  // The read went only to the new link: the old peer still has just Hello and Goodbye, and the new
  // one Hello and the read.
  EXPECT_EQ(old_peer.Frames().size(), 2u);
  EXPECT_EQ(new_peer.Frames().size(), 2u);
}

// A refusal keeps the link and leaves the out text empty.
TEST_F(SdkOnWire, RefusalsAreFalseAndKeepTheLink) {
  // Each status gets its own peer and a fresh Open. Three frames means the Hello, the ReadOption
  // and the WriteOption.
  for (Status status : {Status::Refused, Status::WrongMachine, Status::UnknownOption, Status::Busy}) {
    FakePeer peer(kPeerAddress, HelloThen([status](const PeerFrame& f) { return StatusReply(f, status); }));
    Open(peer);
    WideString text = u"stale";
    EXPECT_FALSE(sdk_.ReadOption(1, u"WIFI", text)) << proto::StatusName(status);
    EXPECT_EQ(text, u"");
    EXPECT_FALSE(sdk_.WriteOption(1, u"WIFI", u"1"));
    EXPECT_EQ(peer.Frames().size(), 3u) << "the second call went out on the same link";
  }
}

// BadRequest maps to kStatusInvalidArg and Unsupported to kStatusNotImpl, each with a message of
// its own. The second call raising too, rather than returning false for a missing link, shows the
// link survived.
TEST_F(SdkOnWire, FailureStatusesRaiseAndKeepTheLink) {
  struct Case {
    Status status;
    std::int32_t code;
    const char16_t* message;
  };
  const Case cases[] = {
      {Status::BadRequest, kStatusInvalidArg, u"The terminal rejected the request as malformed"},
      {Status::Unsupported, kStatusNotImpl, u"The terminal does not support this operation"},
  };
  for (const Case& c : cases) {
    // Capturing `c` by reference is enough: the peer and its script are destroyed at the end of
    // the same iteration.
    FakePeer peer(kPeerAddress, HelloThen([&](const PeerFrame& f) { return StatusReply(f, c.status); }));
    Open(peer);
    WideString text = u"stale";
    try {
      sdk_.ReadDeviceText(1, text);
      ADD_FAILURE() << "no exception for " << proto::StatusName(c.status);
    } catch (const EOleException& error) {
      EXPECT_EQ(error.ErrorCode(), c.code);
      EXPECT_EQ(error.Message(), c.message);
    }
    EXPECT_EQ(text, u"");
    EXPECT_THROW(sdk_.SetTerminalEnabled(1, 0), EOleException) << "the link is still there";
  }
}

struct InvalidReply {
  const char* name;
  std::function<Bytes(const PeerFrame&)> reply;
};
void PrintTo(const InvalidReply& c, std::ostream* out) { *out << c.name; }


// A reply's type is the request's type with kReplyBit set. The by-hand rows need it because
// EncodeFrame takes the raw type byte.
std::uint8_t ReplyType(const PeerFrame& frame) {
  return static_cast<std::uint8_t>(frame.header.type | proto::kReplyBit);
}

// The reply echoes the request's type and id, so each row's one deliberate change is the only
// thing wrong with it.
Bytes GoodInfoReply(const PeerFrame& frame) {
  proto::Reply reply;
  reply.text = "4.2";
  return proto::EncodeReply(frame.Type(), frame.header.request_id, reply);
}

class SdkInvalidReply : public SdkOnWire, public testing::WithParamInterface<InvalidReply> {};

// The peer keeps the connection open after the bad reply, so the component must reject it from the
// bytes alone. The one-second bound shows it did not wait for a timeout. Two frames means the
// later ReadSerialNumber sent nothing.
TEST_P(SdkInvalidReply, RaisesAndDropsTheLink) {
  FakePeer peer(kPeerAddress, HelloThen([](const PeerFrame& frame) {
                  // GetParam is static in WithParamInterface, so the captureless lambda can call
                  // it from the peer's script.
                  return PeerAction{GetParam().reply(frame), false};
                }));
  Open(peer);
  WideString text = u"stale";
  auto started = std::chrono::steady_clock::now();
  try {
    sdk_.ReadFirmwareVersion(1, text);
    ADD_FAILURE() << "no exception";
  } catch (const EOleException& error) {
    EXPECT_EQ(error.ErrorCode(), kStatusFail);
    EXPECT_EQ(error.Message(), u"The terminal sent an invalid reply");
    EXPECT_STREQ(error.what(), "The terminal sent an invalid reply");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1))
      << "judged from what arrived, without waiting out the limit";
  EXPECT_EQ(text, u"");
  EXPECT_FALSE(sdk_.ReadSerialNumber(1, text)) << "the link is gone";
  EXPECT_EQ(peer.Frames().size(), 2u);
}

// Offsets into the reply: 0 is the magic, 4 the version, 6 a reserved byte, 12 the top byte of the
// length. WrongReplyType answers a ReadInfo request with a SetEnabled reply.
INSTANTIATE_TEST_SUITE_P(
    Table, SdkInvalidReply,
    testing::Values(
        InvalidReply{"BadMagic", [](const PeerFrame& f) { Bytes b = GoodInfoReply(f); b[0] = 'X'; return b; }},
        InvalidReply{"BadVersion", [](const PeerFrame& f) { Bytes b = GoodInfoReply(f); b[4] = 9; return b; }},
        InvalidReply{"ReservedBytes", [](const PeerFrame& f) { Bytes b = GoodInfoReply(f); b[6] = 1; return b; }},
        // The header alone, naming 16 MiB: refused before anything is read or sized.
        InvalidReply{"OversizeLength",
                     [](const PeerFrame& f) { Bytes b = GoodInfoReply(f); b.resize(proto::kHeaderSize); b[12] = 1; return b; }},
        InvalidReply{"WrongRequestId",
                     [](const PeerFrame& f) {
                       proto::Reply r;
                       // Everything else in this reply is sound; only the id is one past the
                       // request's.
                       return proto::EncodeReply(f.Type(), f.header.request_id + 1, r);
                     }},
        InvalidReply{"WrongReplyType",
                     [](const PeerFrame& f) {
                       proto::Reply r;
                       return proto::EncodeReply(MsgType::SetEnabled, f.header.request_id, r);
                     }},
        InvalidReply{"ExtraField",
                     [](const PeerFrame& f) {
                       // An empty reply's payload plus one extra byte. EncodeFrame sizes the
                       // length field to match it, so only the payload check can catch it.
                       Bytes payload = proto::EncodeReplyPayload(f.Type(), proto::Reply{});
                       payload.push_back(0);
                       return proto::EncodeFrame(ReplyType(f), f.header.request_id, payload);
                     }},
        InvalidReply{"TruncatedField",
                     [](const PeerFrame& f) {
                       // Three zero bytes, framed with a matching length, that do not make up a
                       // whole reply payload.
                       return proto::EncodeFrame(ReplyType(f), f.header.request_id, Bytes{0, 0, 0});
                     }}),
    [](const testing::TestParamInfo<InvalidReply>& info) { return info.param.name; });

// Whatever is listening, if it does not complete our handshake it is not a
// terminal: OpenLink is false, quickly, and raises nothing.
TEST_F(SdkOnWire, PeersThatAreNoTerminalsFailOpenLink) {
  // Answers whatever frame arrives with `text`'s raw bytes, then closes the connection if `close`
  // is set.
  auto send = [](std::string text, bool close) {
    return [text, close](const PeerFrame&) { return PeerAction{Bytes(text.begin(), text.end()), close}; };
  };
  struct Case {
    const char* name;
    FakePeer::Script script;
    std::string on_connect;
  };
  // ShortAnswerThenClose sends 5 bytes, fewer than a header, before closing. BannerOnConnect sends
  // its text on connect and then neither answers nor closes, so the banner alone must be judged.
  Case cases[] = {
      {"WebServer", send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", true), ""},
      {"BannerOnConnect", send("", false), "SSH-2.0-OpenBox\r\n"},
      {"ClosesAtOnce", send("", true), ""},
      {"ShortAnswerThenClose", send("ZVLK\x01", true), ""},
      {"HelloReplyWithWrongId",
       [](const PeerFrame& f) {
         proto::Reply r;
         r.version = proto::kProtocolVersion;
         // The id is 5 past the Hello's, so the reply answers no request that was sent.
         return PeerAction{proto::EncodeReply(MsgType::Hello, f.header.request_id + 5, r), false};
       },
       ""},
      {"HelloReplyOfOtherProtocolVersion",
       [](const PeerFrame& f) {
         proto::Reply r;
         r.version = proto::kProtocolVersion + 1;
         return test::Answer(f, r);
       },
       ""},
  };
  for (Case& c : cases) {
    FakePeer peer(kPeerAddress, c.script, Bytes(c.on_connect.begin(), c.on_connect.end()));
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(sdk_.OpenLink(kPeerAddress16, peer.Port())) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << c.name;
    WideString text;
    // A failed OpenLink leaves no link, so a read is false.
    EXPECT_FALSE(sdk_.ReadSerialNumber(1, text)) << c.name;
  }
}

TEST_F(SdkOnWire, HelloAnswersDecideOpenLink) {
  // Busy and Refused to the Hello make OpenLink false. Unsupported raises instead, and leaves no
  // link either.
  for (Status status : {Status::Busy, Status::Refused}) {
    FakePeer peer(kPeerAddress, [status](const PeerFrame& f) { return StatusReply(f, status); });
    EXPECT_FALSE(sdk_.OpenLink(kPeerAddress16, peer.Port())) << proto::StatusName(status);
  }
  FakePeer unsupported(kPeerAddress, [](const PeerFrame& f) { return StatusReply(f, Status::Unsupported); });
  EXPECT_THROW(sdk_.OpenLink(kPeerAddress16, unsupported.Port()), EOleException);
  WideString text;
  EXPECT_FALSE(sdk_.ReadSerialNumber(1, text));
}

TEST_F(SdkOnWire, CloseLinkToAPeerThatHasGoneIsQuietAndQuick) {
  // The peer answers the Hello and then closes. CloseLink then has a dead connection to say
  // Goodbye on, and must neither raise nor hang, the second time too.
  FakePeer peer(kPeerAddress, [](const PeerFrame& f) {
    PeerAction action = test::TerminalAnswer(f);
    action.close = true;
    return action;
  });
  Open(peer);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the close arrive
  const auto started = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(sdk_.CloseLink());
  EXPECT_NO_THROW(sdk_.CloseLink());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
}

TEST_F(SdkOnWire, ClosedConnectionIsFalseAndEndsTheLink) {
  // Every request after the Hello closes the connection unanswered. The first call is false, and
  // the second sends nothing, as only two frames arrived.
  FakePeer peer(kPeerAddress, HelloThen([](const PeerFrame&) { return PeerAction{{}, true}; }));
  Open(peer);
  EXPECT_FALSE(sdk_.SetTerminalEnabled(1, 0));
  EXPECT_FALSE(sdk_.SetTerminalEnabled(1, -1));
  EXPECT_EQ(peer.Frames().size(), 2u);
}

TEST_F(SdkOnWire, AcknowledgedRestartEndsTheLinkAndConnectWorksAgain) {
  // The peer acknowledges a Restart and then closes, so RestartTerminal is true while the link it
  // used is gone.
  FakePeer peer(kPeerAddress, [](const PeerFrame& f) {
    PeerAction action = test::TerminalAnswer(f);
    action.close = f.Type() == MsgType::Restart;
    return action;
  });
  Open(peer);
  EXPECT_TRUE(sdk_.RestartTerminal(1));
  WideString text;
  EXPECT_FALSE(sdk_.ReadSerialNumber(1, text));
  Open(peer);  // no CloseLink in between, as the tool does it
  EXPECT_TRUE(sdk_.ReadSerialNumber(1, text));
  EXPECT_EQ(peer.Connections(), 2);
}

TEST_F(SdkOnWire, TextTooLongForAFrameRaisesBeforeSending) {
  FakePeer peer(kPeerAddress, AnswerAll());
  Open(peer);
  // 70000 UTF-16 code units of 'x' become 70000 UTF-8 bytes. The call raises kStatusInvalidArg
  // before sending, so only the Hello reaches the peer.
  const WideString huge(70000, u'x');
  try {
    sdk_.WriteOption(1, u"WIFI", huge);
    ADD_FAILURE() << "no exception";
  } catch (const EOleException& error) {
    EXPECT_EQ(error.ErrorCode(), kStatusInvalidArg);
  }
  EXPECT_EQ(peer.Frames().size(), 1u);
  EXPECT_TRUE(sdk_.WriteOption(1, u"WIFI", u"1")) << "the link is untouched";
}

// Texts that other parsers would take for the peer's address, and ports out
// of range: none of them may reach the listener.
TEST_F(SdkOnWire, RejectedAddressesAndPortsSendNothing) {
  FakePeer peer(kPeerAddress, AnswerAll());
  const std::int32_t port = peer.Port();
  const std::pair<std::u16string, std::int32_t> rejected[] = {
      {u" 127.0.3.1", port}, {u"127.0.3.1 ", port},  {u"127.0.3.01", port},
      {u"127.0.0003.1", port}, {u"0177.0.3.1", port}, {u"0x7f.0.3.1", port},
      {u"127.0.769", port},  {u"2130707201", port},  {u"127.0.3.1:" + text::Utf8ToUtf16(std::to_string(port)), port},
      {kPeerAddress16, 0},   {kPeerAddress16, -1},   {kPeerAddress16, 65536 + port},
  };
  for (const auto& [address, p] : rejected)
    EXPECT_FALSE(sdk_.OpenLink(address, p)) << text::Utf16ToUtf8(address) << " port " << p;
  // Not even a connection was made, so every rejection happened before connecting.
  EXPECT_EQ(peer.Connections(), 0);
}

}  // namespace
}  // namespace zv
