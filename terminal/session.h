// One link's request handling, free of any transport: bytes in, reply bytes
// out, and whether the link is to be closed or the terminal restarted. It
// trusts nothing it receives: a length is checked against kMaxPayload before
// anything is buffered for it, and whatever a client sends, it either gets a
// reply or its connection closed.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

#include "keyed_terminal.h"
#include "keylink/keyed_frames.h"
#include "protocol/wire.h"
#include "terminal_state.h"

namespace zv::term {

struct Outcome {
  proto::Bytes reply;    // empty: nothing to send
  bool close = false;    // close the link once the reply is sent
  bool restart = false;  // restart the terminal once the reply is sent
  std::chrono::milliseconds delay{0};  // send the reply no sooner (a throttled handshake)
};

class Session {
 public:
  // `over_capacity`: the terminal has more links than it serves; the
  // handshake is answered busy and the link closed.
  // `keyed`: the terminal's keyed side; null for one that has none at all.
  Session(TerminalState& state, std::string peer, bool over_capacity = false, KeyedTerminal* keyed = nullptr);
  // The transport has closed the link, whoever closed it: a disable the
  // link made and nobody undid ends with it.
  void End();

  // Takes bytes as they arrive and returns what each complete frame among
  // them calls for, in order. After an outcome that closes, further bytes
  // are ignored. At most one partial frame is kept between calls.
  std::vector<Outcome> Receive(const std::uint8_t* data, std::size_t size);
  bool Closed() const { return closed_; }

 private:
  // One frame from the front of buffer_: false when it is not complete yet.
  bool TakeFrame(std::size_t& offset, std::vector<Outcome>& outcomes);
  Outcome HandleFrame(const proto::Header& header, const proto::Bytes& payload);
  Outcome Handle(const proto::Request& request, proto::Reply& reply);
  proto::Status HandleHello(const proto::Request& request, bool& close);
  // The keyed link (docs/protocol.md 14).
  Outcome KeyedHello(std::uint32_t request_id, const proto::Request& request, const proto::Bytes& payload);
  Outcome Handshake(std::uint32_t request_id, const proto::Bytes& payload);
  Outcome KeyedRequest(const proto::Header& header, const proto::Bytes& payload);
  // A reply frame, sealed on a keyed link.
  proto::Bytes ReplyFrame(std::uint8_t request_type, std::uint32_t request_id, const proto::Bytes& payload);
  void InjectSealFaults(proto::Bytes& reply, std::string& result);
  // A keyed fault of --fault (faults.h) named for this terminal.
  bool Fault(const char* name) const;
  std::string Source() const;  // the peer's address, without its port
  proto::Status HandleAddressed(const proto::Request& request, proto::Reply& reply);
  Outcome Malformed(const std::string& why);
  void LogRequest(std::uint32_t id, const std::string& operation, const std::string& key,
                  const std::string& result, long long micros) const;

  TerminalState& state_;
  const std::string peer_;
  const bool over_capacity_;
  KeyedTerminal* const keyed_;
  bool awaiting_handshake_ = false;  // a keyed Hello was welcomed
  proto::Bytes prologue_;            // the two Hello frames of a keyed link
  std::optional<keylink::FrameSeal> seal_;  // once the handshake is done
  std::optional<keyed::Key> link_key_;  // the key the handshake proved
  std::array<std::uint8_t, proto::kHeaderSize> header_bytes_{};  // of the frame in hand
  proto::Bytes last_sealed_reply_;   // for --replay-at and replay-answered-again
  proto::Bytes last_sealed_request_;  // replay-answered-again: the frame as received
  proto::Bytes buffer_;
  int request_number_ = 0;  // of this link, the handshake being 1
  bool linked_ = false;
  bool closed_ = false;
  bool stalled_ = false;
};

}  // namespace zv::term
