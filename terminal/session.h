// One link's request handling, free of any transport: bytes in, reply bytes
// out, and whether the link is to be closed or the terminal restarted. It
// trusts nothing it receives: a length is checked against kMaxPayload before
// anything is buffered for it, and whatever a client sends, it either gets a
// reply or its connection closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/wire.h"
#include "terminal_state.h"

namespace zv::term {

struct Outcome {
  proto::Bytes reply;    // empty: nothing to send
  bool close = false;    // close the link once the reply is sent
  bool restart = false;  // restart the terminal once the reply is sent
};

class Session {
 public:
  // `over_capacity`: the terminal has more links than it serves; the
  // handshake is answered busy and the link closed.
  Session(TerminalState& state, std::string peer, bool over_capacity = false);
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
  proto::Status HandleAddressed(const proto::Request& request, proto::Reply& reply);
  Outcome Malformed(const std::string& why);
  void LogRequest(std::uint32_t id, const std::string& operation, const std::string& key,
                  const std::string& result, long long micros) const;

  TerminalState& state_;
  const std::string peer_;
  const bool over_capacity_;
  proto::Bytes buffer_;
  int request_number_ = 0;  // of this link, the handshake being 1
  bool linked_ = false;
  bool closed_ = false;
  bool stalled_ = false;
};

}  // namespace zv::term
