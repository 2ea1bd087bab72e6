// LastError as one table: each reason produced by the situation that should
// produce it, against the reference terminal (in-process, its fault flags)
// and a scripted peer for what no sound terminal does. Each row also checks
// the boolean result or exception the window relies on is unchanged.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <string>

#include "testing/fakes/fake_peer.h"
#include "text/utf.h"
#include "protocol/wire.h"
#include "sdk/zvterm_sdk.h"
#include "terminal/terminal.h"

namespace zv {
namespace {

using proto::MsgType;
using proto::Status;
using test::FakePeer;
using test::PeerAction;
using test::PeerFrame;

// A loopback address apart from the other SDK tests.
constexpr char kAddress[] = "127.0.3.4";
constexpr char16_t kAddress16[] = u"127.0.3.4";

// Whatever the row talks to: a reference terminal, a scripted peer or a
// port where nothing listens.
struct Peer {
  // The owning pointers keep the terminal or scripted peer listening for as long as the row's Peer
  // lives. ClosedPort fills in neither, only a port.
  std::unique_ptr<term::Terminal> terminal;
  std::unique_ptr<FakePeer> fake;
  std::int32_t port = 0;
};

using MakePeer = std::function<Peer()>;

MakePeer Terminal(term::Config config = {}) {
  // The config is copied in and the lambda is mutable so each call can set listen. Port 0 lets the
  // system choose, and the real port is read back after Start.
  return [config]() mutable {
    Peer peer;
    config.listen = {term::Endpoint{kAddress, 0}};
    peer.terminal = std::make_unique<term::Terminal>(config);
    peer.terminal->Start();
    peer.port = peer.terminal->ListeningEndpoints().at(0).port;
    return peer;
  };
}

// Faults are set on a default config, and the terminal is built from it only when the row runs.
MakePeer WithFaults(std::function<void(term::Faults&)> set) {
  term::Config config;
  set(config.faults);
  return Terminal(config);
}

MakePeer Scripted(FakePeer::Script script, std::string on_connect = {}) {
  return [script, on_connect] {
    Peer peer;
    peer.fake = std::make_unique<FakePeer>(kAddress, script, proto::Bytes(on_connect.begin(), on_connect.end()));
    peer.port = peer.fake->Port();
    return peer;
  };
}

// A port that was just free: nothing listens there, so a connect is refused.
MakePeer ClosedPort() {
  // The acceptor binds port 0 to learn a free port and is destroyed when the lambda returns, so
  // the port then has no listener.
  return [] {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address_v4(kAddress), 0});
    Peer peer;
    peer.port = acceptor.local_endpoint().port();
    return peer;
  };
}

PeerAction StatusReply(const PeerFrame& frame, Status status, std::uint16_t version = proto::kProtocolVersion) {
  proto::Reply reply;
  reply.status = status;
  reply.version = version;
  return test::Answer(frame, reply);
}

// A terminal that answers the Hello and then meets every request with `status`.
MakePeer Answering(Status status) {
  // Every Hello gets a sound terminal's answer and every later request a bare reply with `status`.
  return Scripted([status](const PeerFrame& frame) {
    if (frame.Type() == MsgType::Hello) return test::TerminalAnswer(frame);
    return StatusReply(frame, status);
  });
}

// Raises stands for an EOleException. The test starts from it, so it survives when the call
// throws.
enum class Result { True, False, Raises };

using Call = std::function<WordBool(TCZvTerm&, std::int32_t port)>;

WordBool Open(TCZvTerm& sdk, std::int32_t port) { return sdk.OpenLink(kAddress16, port); }

// Opens the link (which must succeed) and makes `call` on it.
Call Opened(std::function<WordBool(TCZvTerm&)> call) {
  // EXPECT, not ASSERT: ASSERT_* can only be used in functions returning void, and this lambda
  // returns WordBool.
  return [call](TCZvTerm& sdk, std::int32_t port) {
    EXPECT_TRUE(Open(sdk, port)) << "the row needs a link first";
    return call(sdk);
  };
}

WordBool ReadSerial(TCZvTerm& sdk) {
  WideString text;
  return sdk.ReadSerialNumber(1, text);
}

struct ReasonCase {
  const char* name;
  MakePeer peer;
  Call call;
  Result result;
  SdkError reason;
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

// Only a Refused reason carries a terminal status; the test compares the status for those rows
// alone.
SdkError Refusal(Status status) { return {SdkErrorKind::Refused, status}; }

std::vector<ReasonCase> Cases() {
  // Each row names what it talks to, the call made, the boolean or exception expected, and the
  // LastError that must follow. The empty reason {} is what a success must leave.
  return {
      {"SoundTerminal", Terminal(), Opened(ReadSerial), Result::True, {}},
      {"SuccessAfterAFailureClearsIt", Terminal(),
       Opened([](TCZvTerm& sdk) {
         WideString text;
         // The failed read sets a reason first; the successful read after it must clear it again.
         EXPECT_FALSE(sdk.ReadOption(1, u"NO SUCH KEY", text));
         return ReadSerial(sdk);
       }),
       Result::True, {}},
      {"ReadOnlyOption", WithFaults([](term::Faults& f) { f.read_only = {"WIFI"}; }),
       Opened([](TCZvTerm& sdk) { return sdk.WriteOption(1, u"WIFI", u"1"); }), Result::False,
       Refusal(Status::Refused)},
      {"UnknownOption", Terminal(),
       Opened([](TCZvTerm& sdk) {
         WideString text;
         return sdk.ReadOption(1, u"NO SUCH KEY", text);
       }),
       Result::False, Refusal(Status::UnknownOption)},
      {"WrongMachine", Terminal(), Opened([](TCZvTerm& sdk) { return sdk.SetTerminalEnabled(7, 0); }),
       Result::False, Refusal(Status::WrongMachine)},
      {"Busy", Answering(Status::Busy), Opened(ReadSerial), Result::False, Refusal(Status::Busy)},
      {"Unsupported", Answering(Status::Unsupported), Opened(ReadSerial), Result::Raises,
       Refusal(Status::Unsupported)},
      {"BadRequest", Answering(Status::BadRequest), Opened(ReadSerial), Result::Raises,
       Refusal(Status::BadRequest)},
      {"HelloRefused", WithFaults([](term::Faults& f) { f.refuse = {"OpenLink"}; }), Open, Result::False,
       Refusal(Status::Refused)},
      {"NoLinkEverOpened", Terminal(), [](TCZvTerm& sdk, std::int32_t) { return ReadSerial(sdk); },
       Result::False, {SdkErrorKind::NoLink}},
      {"NoLinkAfterItDropped", WithFaults([](term::Faults& f) { f.drop_at = 2; }),
       Opened([](TCZvTerm& sdk) {
         // As the DroppedLink row shows, drop_at 2 makes the first read after opening fail with
         // LinkLost. The second call then finds no link at all.
         EXPECT_FALSE(ReadSerial(sdk));
         return ReadSerial(sdk);
       }),
       Result::False, {SdkErrorKind::NoLink}},
      {"NotAnAddress", Terminal(), [](TCZvTerm& sdk, std::int32_t port) { return sdk.OpenLink(u"127.0.3", port); },
       Result::False, {SdkErrorKind::InvalidArgument}},
      {"NegativeMachine", Terminal(), Opened([](TCZvTerm& sdk) { return sdk.SetTerminalEnabled(-1, 0); }),
       Result::False, {SdkErrorKind::InvalidArgument}},
      {"TextTooLong", Terminal(),
       Opened([](TCZvTerm& sdk) { return sdk.WriteOption(1, u"WIFI", WideString(70000, u'x')); }),
       Result::Raises, {SdkErrorKind::InvalidArgument}},
      {"ClosedPort", ClosedPort(), Open, Result::False, {SdkErrorKind::ConnectionRefused}},
      {"StalledHandshake", WithFaults([](term::Faults& f) { f.stall = true; }), Open, Result::False,
       {SdkErrorKind::ConnectTimeout}},
      {"WebServer",
       Scripted([](const PeerFrame&) {
         // An HTTP answer and a close: the peer is reached but is no terminal.
         const std::string page = "HTTP/1.1 400 Bad Request\r\n\r\n";
         return PeerAction{proto::Bytes(page.begin(), page.end()), true};
       }),
       Open, Result::False, {SdkErrorKind::NotATerminal}},
      {"ClosesOnConnect", Scripted([](const PeerFrame&) { return PeerAction{{}, true}; }), Open, Result::False,
       {SdkErrorKind::NotATerminal}},
      {"HelloOkOfAnotherVersion",
       Scripted([](const PeerFrame& f) { return StatusReply(f, Status::Ok, proto::kProtocolVersion + 1); }), Open,
       Result::False, {SdkErrorKind::OtherVersion}},
      // What a terminal of another version answers our Hello (docs/protocol.md 5.1).
      {"HelloUnsupportedByAnotherVersion",
       Scripted([](const PeerFrame& f) { return StatusReply(f, Status::Unsupported, proto::kProtocolVersion + 2); }),
       Open, Result::Raises, {SdkErrorKind::OtherVersion}},
      // Version 2 named: the keyed link, and no key held for this terminal
      // (docs/protocol.md 14.3): a reason, not a failure of the component.
      {"HelloUnsupportedByAKeyedTerminal",
       Scripted([](const PeerFrame& f) { return StatusReply(f, Status::Unsupported, proto::kProtocolVersion + 1); }),
       Open, Result::False, {SdkErrorKind::NeedsKey}},
      {"StalledReply", WithFaults([](term::Faults& f) { f.stall_at = 2; }), Opened(ReadSerial), Result::False,
       {SdkErrorKind::ReplyTimeout}},
      {"DroppedLink", WithFaults([](term::Faults& f) { f.drop_at = 2; }), Opened(ReadSerial), Result::False,
       {SdkErrorKind::LinkLost}},
      {"GarbledReply", WithFaults([](term::Faults& f) { f.garble_at = 2; }), Opened(ReadSerial), Result::Raises,
       {SdkErrorKind::InvalidReply}},
      {"CloseLinkClearsIt", WithFaults([](term::Faults& f) { f.drop_at = 2; }),
       Opened([](TCZvTerm& sdk) {
         // This read fails with LinkLost, and CloseLink must then reset the reason.
         EXPECT_FALSE(ReadSerial(sdk));
         sdk.CloseLink();
         return kTrue;
       }),
       Result::True, {}},
  };
}

class SdkReason : public testing::TestWithParam<ReasonCase> {};

TEST_P(SdkReason, IsWhatTheSituationShouldGive) {
  const ReasonCase& c = GetParam();
  // Each row gets a fresh peer and a fresh component, so no reason is carried over from another
  // row.
  Peer peer = c.peer();
  TCZvTerm sdk;
  Result result = Result::Raises;
  try {
    result = c.call(sdk, peer.port) ? Result::True : Result::False;
  } catch (const EOleException&) {
  }
  EXPECT_EQ(result, c.result);
  const SdkError reason = sdk.LastError();
  EXPECT_EQ(reason.kind, c.reason.kind) << SdkErrorKindName(reason.kind);
  if (c.reason.kind == SdkErrorKind::Refused) {
    EXPECT_EQ(reason.status, c.reason.status) << proto::StatusName(reason.status);
  }
  // Every reason, the empty one included, must have words to show.
  EXPECT_FALSE(SdkErrorText(reason).empty());
}

INSTANTIATE_TEST_SUITE_P(Situations, SdkReason, testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The wording of a version mismatch and of a refusal is fixed, and a refused connection reads
// differently from a peer that is no terminal.
TEST(SdkReasonWords, TellAVersionMismatchFromANetworkFault) {
  EXPECT_EQ(SdkErrorText({SdkErrorKind::OtherVersion}), "speaks another protocol version");
  EXPECT_EQ(SdkErrorText(Refusal(Status::UnknownOption)), "refused by the terminal (unknown option)");
  EXPECT_NE(SdkErrorText({SdkErrorKind::ConnectionRefused}), SdkErrorText({SdkErrorKind::NotATerminal}));
}

}  // namespace
}  // namespace zv
