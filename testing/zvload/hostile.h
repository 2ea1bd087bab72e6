// Clients that no SDK would be: each kind sends what a careless or hostile
// peer on the shop-floor network might, and says whether the terminal dealt
// with it as it must (answered what was well-formed, closed what was not,
// within the time limit). None of them waits without a bound.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

#include "raw_socket.h"
#include "sdk/zvterm_limits.h"

namespace zv::load {

enum class Hostile {
  SlowSender,  // a well-formed handshake and request, one byte at a time
  Garbage,     // random bytes from the first one on
  Oversize,    // after the handshake, a header naming a 4 GiB payload
};

const char* HostileName(Hostile kind);

struct HostileTarget {
  std::string address;
  std::uint16_t port = 0;
  std::chrono::milliseconds byte_gap{20};  // the slow sender's pace
  std::chrono::milliseconds limit{sdk::kReplyLimit};  // how long the terminal has to answer or close
};

// What one attempt met. Behaved and TurnedAway are the terminal doing its
// job (a busy answer is right when it is at capacity); the rest are faults.
enum class HostileOutcome { Behaved, TurnedAway, Unanswered, LeftOpen, NoConnection };
inline constexpr int kHostileOutcomes = 5;
const char* HostileOutcomeName(HostileOutcome outcome);
inline bool DealtWith(HostileOutcome outcome) {
  return outcome == HostileOutcome::Behaved || outcome == HostileOutcome::TurnedAway;
}

HostileOutcome RunHostile(Hostile kind, const HostileTarget& target, std::mt19937& random);

// What a connection beyond the terminal's capacity was told at its handshake.
enum class FloodAnswer { Busy, Served, Refused, Nothing };
const char* FloodAnswerName(FloodAnswer answer);

// Sends a handshake on a connection already open and reads the answer.
FloodAnswer Handshake(const Socket& socket, std::chrono::milliseconds limit);

}  // namespace zv::load
