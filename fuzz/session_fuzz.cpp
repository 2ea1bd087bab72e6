// The reference terminal's request handling on hostile bytes, as a client
// would send them: split into reads of uneven sizes, under the fault
// settings the first input byte picks. Every reply must be a well-formed
// frame within the limit, nothing may follow a close, and the options may
// change only through a WriteOption the terminal accepted.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "protocol/wire.h"
#include "terminal/session.h"
#include "terminal/terminal_state.h"

namespace {

using namespace zv;
using fuzz::Require;

// The settings the first two input bytes pick; the loop and the checks only read them.
struct Setup {
  term::Config config;
  bool over_capacity = false;
  std::size_t chunk = 0;  // 0: the whole stream in one read
};

// faults 0xA7: bit 0 sets over_capacity, (0xA7 >> 1) & 3 = 3 is drop_at, (0xA7 >> 3) & 3 = 0 is
// garble_at, (0xA7 >> 5) & 3 = 1 is stall_at, and bit 7 makes WIFI read-only.
Setup SetupFrom(std::uint8_t faults, std::uint8_t chunking) {
  Setup setup;
  setup.config.quiet = true;
  setup.over_capacity = (faults & 0x01) != 0;
  setup.config.faults.drop_at = (faults >> 1) & 0x03;
  setup.config.faults.garble_at = (faults >> 3) & 0x03;
  setup.config.faults.stall_at = (faults >> 5) & 0x03;
  if (faults & 0x80) setup.config.faults.read_only = {"WIFI"};
  // Read sizes run from 1 to 32 bytes, with 0 meaning one read of everything.
  setup.chunk = chunking % 33;
  return setup;
}

void CheckReplyFrame(const proto::Bytes& reply) {
  // The size checks come first so DecodeHeader always has a whole header to read.
  Require(reply.size() >= proto::kHeaderSize, "a reply holds a whole header");
  Require(reply.size() <= proto::kHeaderSize + proto::kMaxPayload, "a reply fits in a frame");
  proto::Header header;
  const proto::HeaderError error = proto::DecodeHeader(reply.data(), header);
  // --garble-at breaks a reply's magic on purpose; everything else is sound.
  if (error == proto::HeaderError::BadMagic) return;
  Require(error == proto::HeaderError::None, "a reply header decodes");
  Require((header.type & proto::kReplyBit) != 0, "a reply carries the reply bit");
  Require(header.payload_length == reply.size() - proto::kHeaderSize, "a reply's length is its payload's");
  // Clearing the reply bit recovers the request type whose reply layout the payload must match.
  const auto type = static_cast<proto::MsgType>(header.type & static_cast<std::uint8_t>(~proto::kReplyBit));
  const proto::Bytes payload(reply.begin() + proto::kHeaderSize, reply.end());
  Require(proto::DecodeReplyPayload(type, payload).has_value(), "a reply payload decodes");
}

// Captures the two WiFi options, the WriteOption count and the enabled flag, so two consecutive
// snapshots show what one read changed.
struct Snapshot {
  std::optional<std::string> wifi, zvwifi;
  std::uint64_t writes = 0;
  bool enabled = true;

  explicit Snapshot(const term::TerminalState& state)
      : wifi(state.ReadOption("WIFI")), zvwifi(state.ReadOption("ZVWIFI")), enabled(state.Enabled()) {
    const term::Stats stats = state.GetStats();
    const auto it = stats.per_operation.find("WriteOption");
    // No WriteOption handled yet counts as zero.
    writes = it == stats.per_operation.end() ? 0 : it->second;
  }
};

void CheckStep(const Snapshot& before, const Snapshot& after, const Setup& setup) {
  const bool changed = before.wifi != after.wifi || before.zvwifi != after.zvwifi;
  if (changed) Require(after.writes > before.writes, "options change only through WriteOption");
  if (setup.over_capacity) Require(!changed && after.enabled == before.enabled, "a turned-away link changes nothing");
  if (!setup.config.faults.read_only.empty()) Require(before.wifi == after.wifi, "a read-only option stays");
  Require(after.wifi.has_value() && after.zvwifi.has_value(), "the WiFi options are never lost");
}

// was_closed is sampled before Receive, so a close within this read does not count against its own
// outcomes.
void CheckOutcomes(const std::vector<term::Outcome>& outcomes, bool was_closed, const term::Session& session) {
  if (was_closed) Require(outcomes.empty(), "nothing is produced after a close");
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const term::Outcome& outcome = outcomes[i];
    if (!outcome.reply.empty()) CheckReplyFrame(outcome.reply);
    if (outcome.restart) Require(outcome.close, "a restart ends the link");
    if (outcome.close) {
      Require(i + 1 == outcomes.size(), "nothing follows a close");
      Require(session.Closed(), "the session knows it closed");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Two bytes are needed for the settings; shorter inputs are skipped.
  if (size < 2) return 0;
  const Setup setup = SetupFrom(data[0], data[1]);
  term::TerminalState state(setup.config);
  term::Session session(state, "fuzz", setup.over_capacity);
  const std::uint8_t* stream = data + 2;
  std::size_t left = size - 2;
  Snapshot before(state);
  // do-while feeds even an empty stream to Receive once, with take 0.
  do {
    // With chunk 5 and 12 bytes left, the reads take 5, 5 and then 2.
    const std::size_t take = setup.chunk == 0 || setup.chunk > left ? left : setup.chunk;
    const bool was_closed = session.Closed();
    const std::vector<term::Outcome> outcomes = session.Receive(stream, take);
    CheckOutcomes(outcomes, was_closed, session);
    Snapshot after(state);
    CheckStep(before, after, setup);
    // Each read is checked against the state left by the previous read, not the initial one.
    before = std::move(after);
    stream += take;
    left -= take;
  } while (left > 0);
  return 0;
}
