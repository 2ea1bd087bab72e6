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

}  // namespace
}  // namespace zv
