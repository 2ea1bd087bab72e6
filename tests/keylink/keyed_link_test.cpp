// The keyed link end to end: TCZvTerm against the reference terminal,
// in-process, for every pairing of what the client holds and what the
// terminal holds; a man in the middle who changes, replays, reorders and
// drops bytes after the handshake; rotation; throttling; and what must never
// be seen (a key in a log, an option in the clear).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <asio.hpp>

#include "keyed/key.h"
#include "keylink/key_file.h"
#include "sdk/zvterm_sdk.h"
#include "terminal/keyed_terminal.h"
#include "terminal/terminal.h"
#include "text/utf.h"

namespace zv {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

keyed::Key TestKey(std::uint8_t seed) {
  std::array<std::uint8_t, keyed::kKeySize> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed * 31 + i);
  return *keyed::Key::FromBytes(bytes);
}

const keyed::Key kRight = TestKey(1);
const keyed::Key kWrong = TestKey(2);

std::shared_ptr<const keylink::KeyRing> Ring(const keyed::Key& key, bool site = false) {
  return std::make_shared<const keylink::KeyRing>(keylink::KeyRing::ForTarget("127.0.0.0/8", keyed::KeyText(key), site));
}

enum class TerminalKind { Unkeyed, Keyed, Migrating, KeyedAsUnkeyed, SiteDerived };
enum class ClientKey { None, Right, Wrong, SiteKey };

struct LiveTerminal {
  explicit LiveTerminal(term::Config config) {
    config.listen = {term::Endpoint{"127.0.0.1", 0}};
    terminal = std::make_unique<term::Terminal>(std::move(config));
    terminal->Start();
    port = terminal->ListeningEndpoints().at(0).port;
  }
  std::unique_ptr<term::Terminal> terminal;
  std::uint16_t port = 0;
};

term::Config TerminalOf(TerminalKind kind) {
  term::Config config;
  switch (kind) {
    case TerminalKind::Unkeyed: break;
    case TerminalKind::Migrating: config.allow_unkeyed = true; [[fallthrough]];
    case TerminalKind::Keyed: config.keys = Ring(kRight); break;
    case TerminalKind::KeyedAsUnkeyed:
      config.keys = Ring(kRight);
      config.faults.keyed_as_unkeyed = true;
      break;
    case TerminalKind::SiteDerived: config.keys = Ring(kRight, true); break;
  }
  return config;
}

std::shared_ptr<const keylink::KeyRing> ClientRing(ClientKey key) {
  switch (key) {
    case ClientKey::None: return nullptr;
    case ClientKey::Right: return Ring(kRight);
    case ClientKey::Wrong: return Ring(kWrong);
    case ClientKey::SiteKey: return Ring(kRight, true);
  }
  return nullptr;
}

bool Open(TCZvTerm& sdk, const LiveTerminal& live) { return sdk.OpenLink(u"127.0.0.1", live.port) != kFalse; }

struct Pairing {
  const char* name;
  ClientKey client;
  TerminalKind terminal;
  SdkErrorKind expected;  // None: the link opens
  bool keyed;             // when it opens
};

class LinkOutcome : public testing::TestWithParam<Pairing> {};

// Every pairing of the standard's table (docs/protocol.md 14.3): the link
// opens only where both hold the same key, or where neither insists; no
// pairing that holds a key ever ends unkeyed; each failure says which of the
// three it is, at once, with nothing written.
TEST_P(LinkOutcome, OpensOrSaysWhy) {
  const Pairing& pairing = GetParam();
  LiveTerminal live(TerminalOf(pairing.terminal));
  TCZvTerm sdk;
  sdk.UseKeys(ClientRing(pairing.client));
  const auto start = Clock::now();
  const bool opened = Open(sdk, live);
  const auto took = Clock::now() - start;
  EXPECT_EQ(sdk.LastError().kind, pairing.expected) << SdkErrorText(sdk.LastError());
  EXPECT_LT(took, milliseconds(1000));
  if (pairing.expected != SdkErrorKind::None) {
    EXPECT_FALSE(opened);
    EXPECT_FALSE(sdk.Keyed());
    EXPECT_EQ(live.terminal->GetStats().per_operation.count("WriteOption"), 0u);
    return;
  }
  ASSERT_TRUE(opened);
  EXPECT_EQ(sdk.Keyed(), pairing.keyed);
  EXPECT_EQ(sdk.TerminalAllowsUnkeyed(), pairing.keyed && pairing.terminal == TerminalKind::Migrating);
  // The link carries requests both ways.
  ASSERT_TRUE(sdk.WriteOption(1, u"WIFI", u"1"));
  WideString value;
  ASSERT_TRUE(sdk.ReadOption(1, u"WIFI", value));
  EXPECT_EQ(value, u"1");
  sdk.CloseLink();
  EXPECT_EQ(live.terminal->Option("WIFI"), "1");
}

INSTANTIATE_TEST_SUITE_P(
    Pairings, LinkOutcome,
    testing::Values(
        Pairing{"NoKey_Unkeyed", ClientKey::None, TerminalKind::Unkeyed, SdkErrorKind::None, false},
        Pairing{"NoKey_Keyed", ClientKey::None, TerminalKind::Keyed, SdkErrorKind::NeedsKey, false},
        Pairing{"NoKey_Migrating", ClientKey::None, TerminalKind::Migrating, SdkErrorKind::None, false},
        Pairing{"Right_Unkeyed", ClientKey::Right, TerminalKind::Unkeyed, SdkErrorKind::TerminalHasNoKey, false},
        Pairing{"Right_Keyed", ClientKey::Right, TerminalKind::Keyed, SdkErrorKind::None, true},
        Pairing{"Right_Migrating", ClientKey::Right, TerminalKind::Migrating, SdkErrorKind::None, true},
        Pairing{"Wrong_Unkeyed", ClientKey::Wrong, TerminalKind::Unkeyed, SdkErrorKind::TerminalHasNoKey, false},
        Pairing{"Wrong_Keyed", ClientKey::Wrong, TerminalKind::Keyed, SdkErrorKind::WrongKey, false},
        Pairing{"Wrong_Migrating", ClientKey::Wrong, TerminalKind::Migrating, SdkErrorKind::WrongKey, false},
        // A terminal that holds a key but answers as one without: no fallback.
        Pairing{"Right_KeyedAsUnkeyed", ClientKey::Right, TerminalKind::KeyedAsUnkeyed,
                SdkErrorKind::TerminalHasNoKey, false},
        // Both derive the terminal's key from the site key and its serial.
        Pairing{"SiteKey_SiteDerived", ClientKey::SiteKey, TerminalKind::SiteDerived, SdkErrorKind::None, true},
        // A site key where the terminal holds the key itself: derived, so wrong.
        Pairing{"SiteKey_Keyed", ClientKey::SiteKey, TerminalKind::Keyed, SdkErrorKind::WrongKey, false}),
    [](const testing::TestParamInfo<Pairing>& info) { return std::string(info.param.name); });


// ---------------------------------------------------------------------------
// Between the SDK and the terminal.

using proto::Bytes;
using asio::ip::tcp;

// Reads one whole frame (any version: the length is at 12-15), or nothing
// once the peer has closed.
std::optional<Bytes> ReadFrame(tcp::socket& socket) {
  Bytes frame(proto::kHeaderSize);
  asio::error_code error;
  asio::read(socket, asio::buffer(frame), error);
  if (error) return std::nullopt;
  const std::uint32_t length = std::uint32_t{frame[12]} << 24 | std::uint32_t{frame[13]} << 16 |
                               std::uint32_t{frame[14]} << 8 | frame[15];
  if (length > 70000) return std::nullopt;
  frame.resize(proto::kHeaderSize + length);
  asio::read(socket, asio::buffer(frame.data() + proto::kHeaderSize, length), error);
  if (error) return std::nullopt;
  return frame;
}

// A man in the middle on loopback: frame by frame in each direction, each
// frame handed to a rule that says what goes on in its place. Everything
// that passed is kept, as a capture would.
class Proxy {
 public:
  // (index of the frame in its direction, the frame) -> what to send instead
  using Rule = std::function<Bytes(std::size_t, const Bytes&)>;

  Proxy(std::uint16_t terminal_port, Rule to_terminal, Rule to_client)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this, terminal_port, to_terminal, to_client] {
      tcp::socket client(io_), terminal(io_);
      acceptor_.accept(client);
      terminal.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), terminal_port));
      std::thread back([&] { Pump(terminal, client, to_client); });
      Pump(client, terminal, to_terminal);
      back.join();
    });
  }
  ~Proxy() { thread_.join(); }
  std::uint16_t port() const { return port_; }
  Bytes Captured() {
    std::lock_guard lock(mutex_);
    return captured_;
  }

 private:
  void Pump(tcp::socket& from, tcp::socket& to, const Rule& rule) {
    for (std::size_t index = 0;; ++index) {
      std::optional<Bytes> frame = ReadFrame(from);
      if (!frame) break;
      const Bytes sent = rule(index, *frame);
      {
        std::lock_guard lock(mutex_);
        captured_.insert(captured_.end(), sent.begin(), sent.end());
      }
      asio::error_code error;
      asio::write(to, asio::buffer(sent), error);
      if (error) break;
    }
    asio::error_code ignored;
    to.shutdown(tcp::socket::shutdown_both, ignored);
    from.shutdown(tcp::socket::shutdown_both, ignored);
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  Bytes captured_;
};

Bytes Unchanged(std::size_t, const Bytes& frame) { return frame; }

// Frames 0 and 1 of each direction are the Hello and the handshake; the
// client's frame 2 is the first sealed request.
constexpr std::size_t kFirstSealed = 2;

struct Tamper {
  const char* name;
  Proxy::Rule rule;  // for the client's frames
};

Proxy::Rule AtFirstSealed(std::function<Bytes(Bytes)> change) {
  auto previous = std::make_shared<Bytes>();
  return [change, previous](std::size_t index, const Bytes& frame) {
    if (index < kFirstSealed) return frame;
    return change(frame);
  };
}

Bytes Flip(Bytes frame, std::size_t at) {
  frame.at(at) ^= 0x01;
  return frame;
}

class TamperedLink : public testing::TestWithParam<Tamper> {};

// Whatever a man in the middle does to a sealed request, the terminal acts
// on none of it: nothing written, the link closed, the terminal in
// operation, and the SDK says the link is gone.
TEST_P(TamperedLink, ChangesNothingAtTheTerminal) {
  term::Config config = TerminalOf(TerminalKind::Keyed);
  LiveTerminal live(std::move(config));
  Proxy proxy(live.port, GetParam().rule, Unchanged);
  TCZvTerm sdk;
  sdk.UseKeys(Ring(kRight));
  ASSERT_TRUE(sdk.OpenLink(u"127.0.0.1", proxy.port()));
  ASSERT_TRUE(sdk.Keyed());
  bool written = false;
  try {
    written = sdk.WriteOption(1, u"WIFI", u"1") != kFalse;
  } catch (const EOleException&) {
  }
  EXPECT_FALSE(written);
  sdk.CloseLink();
  EXPECT_EQ(live.terminal->Option("WIFI"), "0");
  EXPECT_EQ(live.terminal->GetStats().malformed, 1u);
  EXPECT_TRUE(live.terminal->Enabled());
}

INSTANTIATE_TEST_SUITE_P(
    Tampers, TamperedLink,
    testing::Values(
        Tamper{"HeaderRequestId", AtFirstSealed([](Bytes f) { return Flip(f, 11); })},
        Tamper{"HeaderType", AtFirstSealed([](Bytes f) { return Flip(f, 5); })},
        Tamper{"Ciphertext", AtFirstSealed([](Bytes f) { return Flip(f, proto::kHeaderSize + 1); })},
        Tamper{"Tag", AtFirstSealed([](Bytes f) { return Flip(f, f.size() - 1); })},
        Tamper{"TwoBytesSwapped", AtFirstSealed([](Bytes f) {
                 std::swap(f.at(proto::kHeaderSize), f.at(proto::kHeaderSize + 1));
                 return f;
               })},
        Tamper{"CutShort", AtFirstSealed([](Bytes f) {
                 f.resize(f.size() - 1);
                 f[15] = static_cast<std::uint8_t>(f[15] - 1);
                 return f;
               })},
        // The handshake frame played back in place of the request.
        Tamper{"HandshakeReplayed", [keep = std::make_shared<Bytes>()](std::size_t index, const Bytes& frame) {
                 if (index == 1) *keep = frame;
                 return index < kFirstSealed ? frame : *keep;
               }},
        // The request in the clear, as version 1 would send it.
        Tamper{"ClearText", AtFirstSealed([](Bytes) {
                 proto::Request write;
                 write.type = proto::MsgType::WriteOption;
                 write.machine = 1;
                 write.key = "WIFI";
                 write.value = "1";
                 return proto::EncodeRequest(3, write);
               })}),
    [](const testing::TestParamInfo<Tamper>& info) { return std::string(info.param.name); });

// A reply changed on its way back is caught by the SDK: the call raises as
// for any reply that breaks the protocol, and the link is dropped.
TEST(KeyedLink, ClientRejectsATamperedReply) {
  LiveTerminal live(TerminalOf(TerminalKind::Keyed));
  Proxy proxy(live.port, Unchanged, AtFirstSealed([](Bytes f) { return Flip(f, proto::kHeaderSize); }));
  TCZvTerm sdk;
  sdk.UseKeys(Ring(kRight));
  ASSERT_TRUE(sdk.OpenLink(u"127.0.0.1", proxy.port()));
  WideString serial;
  EXPECT_THROW(sdk.ReadSerialNumber(1, serial), EOleException);
  EXPECT_EQ(sdk.LastError().kind, SdkErrorKind::InvalidReply);
  EXPECT_FALSE(sdk.Keyed());
}

// What a capture between the two holds after the handshake: no option name
// and no option value in the clear.
TEST(KeyedLink, CaptureHoldsNoOptionInTheClear) {
  LiveTerminal live(TerminalOf(TerminalKind::Keyed));
  Proxy proxy(live.port, Unchanged, Unchanged);
  TCZvTerm sdk;
  sdk.UseKeys(Ring(kRight));
  ASSERT_TRUE(sdk.OpenLink(u"127.0.0.1", proxy.port()));
  ASSERT_TRUE(sdk.SetTerminalEnabled(1, 0));
  ASSERT_TRUE(sdk.WriteOption(1, u"ZVWIFI", u"orchid-lantern-42"));
  WideString value;
  ASSERT_TRUE(sdk.ReadOption(1, u"ZVWIFI", value));
  ASSERT_TRUE(sdk.SetTerminalEnabled(1, -1));
  sdk.CloseLink();
  std::this_thread::sleep_for(milliseconds(50));
  const Bytes captured = proxy.Captured();
  const std::string bytes(captured.begin(), captured.end());
  EXPECT_NE(bytes.find("zvterminal"), std::string::npos) << "the capture is the link's";
  for (const char* clear : {"ZVWIFI", "WIFI", "orchid-lantern-42"}) EXPECT_EQ(bytes.find(clear), std::string::npos) << clear;
}

// ---------------------------------------------------------------------------
// A client of the test's own, to send sealed frames out of their order.

class ScriptedKeyedClient {
 public:
  ScriptedKeyedClient(std::uint16_t port, const keyed::Key& key, const char* source = "127.0.0.1") : socket_(io_) {
    socket_.open(tcp::v4());
    socket_.bind(tcp::endpoint(asio::ip::make_address_v4(source), 0));
    socket_.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    proto::Request hello;
    hello.type = proto::MsgType::Hello;
    hello.version = keylink::kKeyedVersion;
    hello.client = "scripted";
    const Bytes hello_frame = proto::EncodeRequest(1, hello);
    asio::write(socket_, asio::buffer(hello_frame));
    const Bytes reply = ReadFrame(socket_).value();
    keyed::LinkInitiator initiator(key, keylink::Prologue(hello_frame, reply));
    Bytes first, ignored;
    EXPECT_EQ(initiator.WriteFirst({}, first), keyed::LinkError::None);
    asio::write(socket_, asio::buffer(keylink::EncodeKeyedFrame(keylink::kHandshake, 2, first)));
    const Bytes second = ReadFrame(socket_).value();
    EXPECT_EQ(initiator.ReadSecond(Bytes(second.begin() + proto::kHeaderSize + 2, second.end()), ignored),
              keyed::LinkError::None);
    seal_.emplace(*initiator.TakeChannel());
  }
  // The next request, sealed with the next counter: to send in any order.
  Bytes Seal(const proto::Request& request) {
    return seal_->Seal(static_cast<std::uint8_t>(request.type), next_id_++, proto::EncodeRequestPayload(request));
  }
  // A terminal that has closed already makes the write fail: what it did
  // with the frames is what the test looks at.
  void Send(const Bytes& frame) {
    asio::error_code ignored;
    asio::write(socket_, asio::buffer(frame), ignored);
  }
  // Replies up to the terminal's close.
  std::size_t RepliesUntilClosed() {
    std::size_t replies = 0;
    while (ReadFrame(socket_)) ++replies;
    return replies;
  }
  const std::vector<Bytes>& Sent() const { return sent_; }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  std::optional<keylink::FrameSeal> seal_;
  std::uint32_t next_id_ = 3;
  std::vector<Bytes> sent_;
};

proto::Request SetEnabled(bool enabled) {
  proto::Request request;
  request.type = proto::MsgType::SetEnabled;
  request.machine = 1;
  request.enabled = enabled;
  return request;
}

proto::Request WriteWifi() {
  proto::Request request;
  request.type = proto::MsgType::WriteOption;
  request.machine = 1;
  request.key = "WIFI";
  request.value = "1";
  return request;
}

struct Order {
  const char* name;
  std::vector<int> frames;  // indexes into {disable, write, enable}, in the order sent
  std::size_t answered;     // replies before the close
};

class OutOfOrder : public testing::TestWithParam<Order> {};

// Sealed frames reordered, dropped or replayed: the terminal answers those
// that come in their turn and closes at the first that does not; the write
// behind it never happens and the disable ends with the link.
TEST_P(OutOfOrder, EndsTheLinkAtTheFirstFrameOutOfTurn) {
  LiveTerminal live(TerminalOf(TerminalKind::Keyed));
  ScriptedKeyedClient client(live.port, kRight);
  const std::vector<Bytes> sealed = {client.Seal(SetEnabled(false)), client.Seal(WriteWifi()),
                                     client.Seal(SetEnabled(true))};
  for (int index : GetParam().frames) client.Send(sealed[static_cast<std::size_t>(index)]);
  EXPECT_EQ(client.RepliesUntilClosed(), GetParam().answered);
  EXPECT_EQ(live.terminal->Option("WIFI"), "0");
  EXPECT_TRUE(live.terminal->Enabled());
}

INSTANTIATE_TEST_SUITE_P(Orders, OutOfOrder,
                         testing::Values(Order{"Reordered", {1, 0, 2}, 0}, Order{"WriteDropped", {0, 2}, 1},
                                         Order{"DisableReplayed", {0, 0, 1}, 1}),
                         [](const testing::TestParamInfo<Order>& info) { return std::string(info.param.name); });

// A whole link recorded and played back to the terminal changes nothing:
// its handshake gets a fresh answer, so its first sealed frame fails.
TEST(KeyedLink, RecordedLinkPlayedBackChangesNothing) {
  LiveTerminal live(TerminalOf(TerminalKind::Keyed));
  Bytes recorded;
  {
    auto keep = std::make_shared<Bytes>();
    Proxy proxy(live.port,
                [keep](std::size_t, const Bytes& frame) {
                  keep->insert(keep->end(), frame.begin(), frame.end());
                  return frame;
                },
                Unchanged);
    TCZvTerm sdk;
    sdk.UseKeys(Ring(kRight));
    ASSERT_TRUE(sdk.OpenLink(u"127.0.0.1", proxy.port()));
    ASSERT_TRUE(sdk.WriteOption(1, u"WIFI", u"1"));
    sdk.CloseLink();
    std::this_thread::sleep_for(milliseconds(50));
    recorded = *keep;
  }
  TCZvTerm undo;
  undo.UseKeys(Ring(kRight));
  ASSERT_TRUE(undo.OpenLink(u"127.0.0.1", live.port));
  ASSERT_TRUE(undo.WriteOption(1, u"WIFI", u"0"));
  undo.CloseLink();

  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), live.port));
  asio::write(socket, asio::buffer(recorded));
  std::size_t replies = 0;
  while (ReadFrame(socket)) ++replies;
  EXPECT_EQ(replies, 2u) << "the Hello and the handshake are answered, nothing after";
  EXPECT_EQ(live.terminal->Option("WIFI"), "0");
}

// ---------------------------------------------------------------------------
// Keys, rotation and failed handshakes.

// No log line, console text or reason holds a key's text: only key ids.
TEST(KeyedLink, NoKeyTextInWhatIsShown) {
  testing::internal::CaptureStderr();
  std::string reasons;
  {
    term::Config config = TerminalOf(TerminalKind::Keyed);
    config.quiet = false;
    LiveTerminal live(std::move(config));
    for (const keyed::Key* key : {&kRight, &kWrong}) {
      TCZvTerm sdk;
      sdk.UseKeys(Ring(*key));
      sdk.OpenLink(u"127.0.0.1", live.port);
      reasons += SdkErrorText(sdk.LastError()) + sdk.KeyId();
      if (sdk.Keyed()) sdk.WriteOption(1, u"WIFI", u"1");
      sdk.CloseLink();
    }
  }
  const std::string logged = testing::internal::GetCapturedStderr() + reasons;
  EXPECT_NE(logged.find(keyed::KeyId(kRight)), std::string::npos) << logged;
  for (const keyed::Key* key : {&kRight, &kWrong}) {
    const std::string text = keyed::KeyText(*key);
    EXPECT_EQ(logged.find(text.substr(5, 16)), std::string::npos) << logged;
    const std::string raw(key->bytes().begin(), key->bytes().end());
    EXPECT_EQ(logged.find(raw.substr(0, 8)), std::string::npos);
  }
}

struct Scratch {
  Scratch() {
    path = std::filesystem::temp_directory_path() /
           ("wire2-keyed-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(path);
  }
  ~Scratch() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

bool OpensWith(const LiveTerminal& live, const keyed::Key& key, SdkErrorKind* why = nullptr) {
  TCZvTerm sdk;
  sdk.UseKeys(Ring(key));
  const bool opened = Open(sdk, live);
  if (why) *why = sdk.LastError().kind;
  return opened;
}

// SetKey, prove, CommitKey: reachable with the old or the new key at every
// step, by both after SetKey, by the new only after the commit, and the
// keys kept through a restart of the process.
TEST(KeyedLink, RotationLeavesTheTerminalReachableAtEveryStep) {
  Scratch scratch;
  const keyed::Key next = TestKey(9);
  auto config = [&] {
    term::Config c = TerminalOf(TerminalKind::Keyed);
    c.state_file = scratch.path / "state";
    return c;
  };
  {
    LiveTerminal live(config());
    TCZvTerm old_link;
    old_link.UseKeys(Ring(kRight));
    ASSERT_TRUE(Open(old_link, live));
    ASSERT_TRUE(old_link.SetKey(1, next));
    EXPECT_TRUE(OpensWith(live, kRight));
    EXPECT_TRUE(OpensWith(live, next));
    // Only a link made with the new key commits it.
    EXPECT_FALSE(old_link.CommitKey(1));
    keylink::TerminalReport report;
    ASSERT_TRUE(old_link.ReadState(1, report));
    EXPECT_EQ(report.key_id, keyed::KeyId(kRight));
    EXPECT_EQ(report.pending_key_id, keyed::KeyId(next));
  }
  LiveTerminal again(config());  // interrupted here: both still open it
  EXPECT_TRUE(OpensWith(again, kRight));
  TCZvTerm new_link;
  new_link.UseKeys(Ring(next));
  ASSERT_TRUE(Open(new_link, again));
  ASSERT_TRUE(new_link.CommitKey(1));
  new_link.CloseLink();
  SdkErrorKind why{};
  EXPECT_FALSE(OpensWith(again, kRight, &why));
  EXPECT_EQ(why, SdkErrorKind::WrongKey);
  EXPECT_TRUE(OpensWith(again, next));
#ifndef _WIN32
  // The kept keys are their owner's alone.
  const auto mode = std::filesystem::status(term::KeyedStateFile(scratch.path / "state")).permissions();
  EXPECT_EQ(mode & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
#endif
}

// A key replaced while pending cannot be committed by a link that proved
// the one it replaced: only a proven key becomes the only one.
TEST(KeyedLink, CommitNeedsTheLinkToHaveProvenThePendingKey) {
  Scratch scratch;
  term::Config config = TerminalOf(TerminalKind::Keyed);
  config.state_file = scratch.path / "state";
  LiveTerminal live(std::move(config));
  const keyed::Key first = TestKey(7), second = TestKey(8);
  TCZvTerm old_link, proved_first, proved_second;
  old_link.UseKeys(Ring(kRight));
  proved_first.UseKeys(Ring(first));
  proved_second.UseKeys(Ring(second));
  ASSERT_TRUE(Open(old_link, live));
  ASSERT_TRUE(old_link.SetKey(1, first));
  ASSERT_TRUE(Open(proved_first, live));
  ASSERT_TRUE(old_link.SetKey(1, second));
  EXPECT_FALSE(proved_first.CommitKey(1));
  ASSERT_TRUE(Open(proved_second, live));
  EXPECT_TRUE(proved_second.CommitKey(1));
  EXPECT_FALSE(OpensWith(live, first));
  EXPECT_TRUE(OpensWith(live, second));
}

// ReadState makes "a disable lasts as long as its link" and a restart
// visible over the network.
TEST(KeyedLink, ReadStateShowsDisablesWritesAndBoots) {
  term::Config config = TerminalOf(TerminalKind::Keyed);
  config.restart_ms = 0;
  LiveTerminal live(std::move(config));
  TCZvTerm observer, worker;
  observer.UseKeys(Ring(kRight));
  worker.UseKeys(Ring(kRight));
  ASSERT_TRUE(Open(observer, live));
  ASSERT_TRUE(Open(worker, live));
  ASSERT_TRUE(worker.SetTerminalEnabled(1, 0));
  ASSERT_TRUE(worker.WriteOption(1, u"WIFI", u"1"));
  keylink::TerminalReport report;
  ASSERT_TRUE(observer.ReadState(1, report));
  EXPECT_FALSE(report.enabled);
  EXPECT_EQ(report.disables_held, 1);
  EXPECT_TRUE(report.restart_pending);
  EXPECT_EQ(report.boot_count, 1u);
  worker.CloseLink();  // without an enable: its disable ends with it
  std::this_thread::sleep_for(milliseconds(50));
  ASSERT_TRUE(observer.ReadState(1, report));
  EXPECT_TRUE(report.enabled);
  EXPECT_EQ(report.disables_held, 0);
  ASSERT_TRUE(observer.RestartTerminal(1));
  const auto deadline = Clock::now() + milliseconds(3000);
  while (!Open(observer, live) && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(20));
  ASSERT_TRUE(observer.ReadState(1, report));
  EXPECT_EQ(report.boot_count, 2u);
  EXPECT_FALSE(report.restart_pending);
}

// After a few failures from one address its handshakes wait, whatever
// their key (the wait tells nothing); a client from another address is
// answered at once meanwhile.
TEST(KeyedLink, FailedHandshakesSlowOnlyTheirSource) {
  LiveTerminal live(TerminalOf(TerminalKind::Keyed));
  // Three failures pass at once; the next three wait 100, 200 and 400 ms;
  // the one measured waits 800 ms, far more than any link takes even under
  // Wine.
  for (int i = 0; i < term::HandshakeThrottle::kFreeFailures + 3; ++i) OpensWith(live, kWrong);
  auto start = Clock::now();
  SdkErrorKind why{};
  EXPECT_FALSE(OpensWith(live, kWrong, &why));
  EXPECT_EQ(why, SdkErrorKind::WrongKey);
  EXPECT_GE(Clock::now() - start, milliseconds(700));

  start = Clock::now();
  ScriptedKeyedClient other(live.port, kRight, "127.0.0.2");
  EXPECT_LT(Clock::now() - start, milliseconds(500)) << "another address waits for nobody";

  start = Clock::now();
  EXPECT_TRUE(OpensWith(live, kRight));
  EXPECT_GE(Clock::now() - start, milliseconds(700)) << "the right key from the slowed address waits too";
  start = Clock::now();
  EXPECT_TRUE(OpensWith(live, kRight));
  EXPECT_LT(Clock::now() - start, milliseconds(500)) << "and a success forgives the address";
}


}  // namespace
}  // namespace zv
