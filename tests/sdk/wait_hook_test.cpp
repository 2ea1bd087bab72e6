// The thread's wait hook: it runs about every kWaitHookPeriod while a call
// waits on a peer that says nothing, and the call still ends at its limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "testing/fakes/fake_peer.h"
#include "sdk/zvterm_limits.h"
#include "sdk/zvterm_sdk.h"

namespace zv {
namespace {

using Clock = std::chrono::steady_clock;
using proto::MsgType;
using test::FakePeer;
using test::PeerAction;
using test::PeerFrame;

constexpr char kPeerAddress[] = "127.0.3.2";
constexpr char16_t kPeerAddress16[] = u"127.0.3.2";

// Removes the hook whatever the test's outcome, so no other test sees it.
struct HookGuard {
  ~HookGuard() { SetWaitHook({}); }
};

enum class Stall { Connect, Handshake, Reply };

struct StalledCase {
  const char* name;
  Stall stall;
  std::chrono::milliseconds limit;
  SdkErrorKind reason;
};

void PrintTo(const StalledCase& c, std::ostream* os) { *os << c.name; }

// A listener whose queue is full: it never takes a connection, and the
// system answers no further SYN, so a connect waits (Linux; Windows would
// refuse it instead).
class FullListener {
 public:
  FullListener() : acceptor_(io_), filler_(io_) {
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4(kPeerAddress), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen(0);
    filler_.connect(acceptor_.local_endpoint());
  }
  std::int32_t Port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::ip::tcp::socket filler_;
};

class WaitHookTest : public testing::TestWithParam<StalledCase> {};

TEST_P(WaitHookTest, RunsEveryPeriodAndTheCallKeepsItsLimit) {
  const StalledCase& c = GetParam();
  FakePeer peer(kPeerAddress, [&c](const PeerFrame& frame) {
    if (c.stall == Stall::Reply && frame.Type() == MsgType::Hello) return test::TerminalAnswer(frame);
    return PeerAction{};  // silence
  });
  std::unique_ptr<FullListener> full;
  std::int32_t port = peer.Port();
  if (c.stall == Stall::Connect) {
    full = std::make_unique<FullListener>();
    port = full->Port();
  }
  TCZvTerm sdk;
  if (c.stall == Stall::Reply) {
    ASSERT_TRUE(sdk.OpenLink(kPeerAddress16, port));
  }

  std::vector<Clock::time_point> calls;
  HookGuard guard;
  SetWaitHook([&calls] { calls.push_back(Clock::now()); });
  const Clock::time_point start = Clock::now();
  WideString text;
  const bool ok = c.stall == Stall::Reply ? sdk.ReadOption(1, u"WIFI", text) != 0
                                          : sdk.OpenLink(kPeerAddress16, port) != 0;
  const Clock::time_point end = Clock::now();
  SetWaitHook({});

  EXPECT_FALSE(ok);
  EXPECT_EQ(sdk.LastError().kind, c.reason) << SdkErrorKindName(sdk.LastError().kind);
  EXPECT_GE(end - start, c.limit - std::chrono::milliseconds(20));
  EXPECT_LE(end - start, c.limit + std::chrono::milliseconds(300)) << "the hook extended the limit";
  const auto expected = c.limit / kWaitHookPeriod;
  EXPECT_GE(static_cast<long long>(calls.size()), expected * 7 / 10);
  EXPECT_LE(static_cast<long long>(calls.size()), expected + 2);
  // The window is deemed hung after seconds without answering; what matters
  // is that no gap between two calls comes near that.
  Clock::time_point previous = start;
  Clock::duration longest{};
  for (Clock::time_point at : calls) {
    longest = std::max(longest, at - previous);
    previous = at;
  }
  longest = std::max(longest, end - previous);
  EXPECT_LE(longest, kWaitHookPeriod * 4);
}

INSTANTIATE_TEST_SUITE_P(Stalled, WaitHookTest,
                         testing::Values(
#ifndef _WIN32
                             StalledCase{"Connect", Stall::Connect, sdk::kOpenLimit, SdkErrorKind::ConnectTimeout},
#endif
                             StalledCase{"Handshake", Stall::Handshake, sdk::kOpenLimit, SdkErrorKind::ConnectTimeout},
                             StalledCase{"Reply", Stall::Reply, sdk::kReplyLimit, SdkErrorKind::ReplyTimeout}),
                         [](const auto& info) { return std::string(info.param.name); });

// A peer that answers the Hello a byte at a time, each byte well within a
// hook period: the reply as a whole takes several periods, and so must run
// the hook several times, though no single wait for a byte lasts a period.
TEST(WaitHook, RunsWhileAReplyTricklesIn) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address_v4(kPeerAddress), 0});
  const std::chrono::milliseconds gap = kWaitHookPeriod / 2;
  std::thread peer([&] {
    asio::ip::tcp::socket socket = acceptor.accept();
    std::array<std::uint8_t, proto::kHeaderSize> header{};
    asio::read(socket, asio::buffer(header));
    proto::Header decoded;
    ASSERT_EQ(proto::DecodeHeader(header.data(), decoded), proto::HeaderError::None);
    proto::Bytes payload(decoded.payload_length);
    asio::read(socket, asio::buffer(payload));
    proto::Reply reply;
    reply.version = proto::kProtocolVersion;
    reply.text = "slow terminal";
    for (std::uint8_t byte : proto::EncodeReply(MsgType::Hello, decoded.request_id, reply)) {
      std::this_thread::sleep_for(gap);
      asio::write(socket, asio::buffer(&byte, 1));
    }
    std::array<std::uint8_t, 64> rest{};
    asio::error_code ignored;
    socket.read_some(asio::buffer(rest), ignored);  // until the SDK's goodbye or close
  });
  int calls = 0;
  HookGuard guard;
  SetWaitHook([&calls] { ++calls; });
  TCZvTerm sdk;
  const auto start = Clock::now();
  EXPECT_TRUE(sdk.OpenLink(kPeerAddress16, acceptor.local_endpoint().port()));
  const auto took = Clock::now() - start;
  sdk.CloseLink();
  SetWaitHook({});
  peer.join();
  EXPECT_GE(calls, static_cast<int>(took / kWaitHookPeriod) * 7 / 10) << "over " << (took / gap) << " gaps";
  EXPECT_GE(calls, 5);
}

TEST(WaitHook, BelongsToTheThreadThatSetIt) {
  FakePeer peer(kPeerAddress, [](const PeerFrame&) { return PeerAction{}; });
  int calls = 0;
  HookGuard guard;
  SetWaitHook([&calls] { ++calls; });
  std::thread other([&peer] {
    TCZvTerm sdk;
    EXPECT_FALSE(sdk.OpenLink(kPeerAddress16, peer.Port()));  // a stalled handshake
  });
  other.join();
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace zv
