// The keyed link on hostile bytes. The first input byte picks what is
// attacked:
//   even: the handshake. The rest of the input is a first message for a
//     terminal, and also a reply for a client that sent a genuine first
//     message. Neither may ever be accepted: forging one needs the key.
//   odd: sealed frames after a genuine handshake. The rest of the input is
//     a script of what a man in the middle does with the client's frames
//     (deliver, deliver with a bit flipped, replay, drop, inject bytes of
//     his own); the terminal must hand on exactly the genuine frames in
//     order up to the first thing that is not, and nothing after it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "keyed/link.h"

namespace {

using namespace zv::keyed;
using zv::fuzz::Require;

const Bytes kPrologue = {'h', 'e', 'l', 'l', 'o'};

Key FixedKey() {
  Bytes bytes(kKeySize, 0x5a);
  return *Key::FromBytes(bytes);
}

EphemeralKey Ephemeral(std::uint8_t fill) { return EphemeralKey(Bytes(noise::kKeySize, fill)); }

void AttackHandshake(ByteView input) {
  Bytes payload;
  LinkResponder terminal({FixedKey()}, kPrologue, Ephemeral(2));
  Require(terminal.ReadFirst(input, payload) != LinkError::None, "a forged first message is refused");
  Require(payload.empty(), "nothing of a refused first message is handed on");
  Require(!terminal.TakeChannel(), "no channel after a refused first message");

  LinkInitiator client(FixedKey(), kPrologue, Ephemeral(1));
  Bytes first;
  Require(client.WriteFirst({}, first) == LinkError::None, "a client writes its first message");
  Require(client.ReadSecond(input, payload) != LinkError::None, "a forged reply is refused");
  Require(payload.empty(), "nothing of a refused reply is handed on");
  Require(!client.TakeChannel(), "no channel after a refused reply");
}

void AttackFrames(ByteView script) {
  LinkInitiator client(FixedKey(), kPrologue, Ephemeral(1));
  LinkResponder terminal({FixedKey()}, kPrologue, Ephemeral(2));
  Bytes first, second, payload;
  Require(client.WriteFirst({}, first) == LinkError::None && terminal.ReadFirst(first, payload) == LinkError::None &&
              terminal.WriteSecond({}, second) == LinkError::None && client.ReadSecond(second, payload) == LinkError::None,
          "a genuine handshake succeeds");
  SealedChannel sender = *client.TakeChannel();
  SealedChannel receiver = *terminal.TakeChannel();

  std::uint64_t sent = 0, delivered_in_order = 0;
  bool broken = false;  // the terminal has seen something not genuine, or out of order
  Bytes last_frame, last_header;
  for (std::size_t at = 0; at + 1 < script.size(); at += 2) {
    const std::uint8_t action = script[at] % 5, argument = script[at + 1];
    const Bytes header = {static_cast<std::uint8_t>(sent), argument};
    const Bytes body(argument % 40, static_cast<std::uint8_t>(sent));
    Bytes frame, opened;
    SealError result = SealError::None;
    bool genuine_next = false;
    switch (action) {
      case 0:  // deliver the next frame as sent
      case 1:  // the same with one bit flipped (in the header when argument is odd)
        Require(sender.Seal(header, body, frame) == SealError::None, "the client seals");
        ++sent;
        genuine_next = action == 0 && sent == delivered_in_order + 1;
        if (action == 1) {
          Bytes bad_header = header;
          Bytes& target = (argument & 1) ? bad_header : frame;
          target[argument % target.size()] ^= static_cast<std::uint8_t>(1u << (argument % 8));
          result = receiver.Open(bad_header, frame, opened);
        } else {
          result = receiver.Open(header, frame, opened);
        }
        last_frame = frame;
        last_header = header;
        break;
      case 2:  // replay the last frame
        if (last_frame.empty()) continue;
        result = receiver.Open(last_header, last_frame, opened);
        break;
      case 3:  // drop: the client seals a frame that never arrives
        Require(sender.Seal(header, body, frame) == SealError::None, "the client seals");
        ++sent;
        continue;
      case 4: {  // inject bytes of the attacker's own
        const std::size_t length = argument % 64;
        const std::size_t end = at + 2 + length < script.size() ? at + 2 + length : script.size();
        result = receiver.Open(header, script.subspan(at + 2, end - (at + 2)), opened);
        at = end - 2;
        break;
      }
    }
    if (!broken && genuine_next) {
      Require(result == SealError::None, "a genuine frame in order opens");
      Require(opened == body, "and gives back what was sealed");
      ++delivered_in_order;
      continue;
    }
    Require(result != SealError::None, "anything else is refused");
    Require(opened.empty(), "nothing of a refused frame is handed on");
    Require(!broken || result == SealError::Dead, "after the first refusal, everything is refused as dead");
    Require(receiver.IsDead(), "a refusal ends the channel");
    broken = true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteView rest(data + 1, size - 1);
  if (data[0] % 2 == 0)
    AttackHandshake(rest);
  else
    AttackFrames(rest);
  return 0;
}
