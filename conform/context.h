// What every case is made of: links to the terminal under test, requests
// through the protocol codec, and checks that throw a Failure saying what
// was expected and what came back.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "suite.h"

namespace zv::conform {

// One connection past its handshake (or not yet, for raw cases).
struct Link {
  std::unique_ptr<Probe> probe = std::make_unique<Probe>();
  std::uint32_t next_id = 1;
};

class Context {
 public:
  explicit Context(const Settings& settings) : settings_(settings) {}

  const Settings& settings() const { return settings_; }
  Ms timeout() const { return settings_.case_timeout; }
  std::uint32_t machine() const { return settings_.machine; }
  // A number that is neither 0 nor the terminal's.
  std::uint32_t other_machine() const { return machine() == 0xFFFFFFFFu ? 1u : machine() + 1; }

  // A TCP connection, no frame sent.
  Link Connect();
  // A connection and a Hello answered 0; a declined link skips the case.
  Link Open(const std::string& client = "zvconform");
  // Sends a well-formed request and returns the reply, checked against the
  // protocol (type, id, payload); anything else is a Failure.
  proto::Reply Call(Link& link, const proto::Request& request);
  proto::Reply CallWithId(Link& link, const proto::Request& request, std::uint32_t id);
  // Sends and reads whatever comes back as one frame, unchecked.
  Received Exchange(Link& link, const proto::Bytes& frame, std::optional<Ms> limit = std::nullopt);
  void Send(Link& link, const proto::Bytes& bytes);
  // Reads one reply frame and checks its header against the request's.
  proto::Reply ReadReply(Link& link, proto::MsgType type, std::uint32_t id, std::optional<Ms> limit = std::nullopt);
  // The connection closes with nothing more sent on it.
  void ExpectClosed(Link& link, const std::string& after);
  // Nothing arrives for `window` and the link still answers a request.
  void ExpectQuiet(Link& link, Ms window, const std::string& after);
  void ExpectServed(Link& link, const std::string& after);

 private:
  const Settings& settings_;
};

// Requests, built the way the codec builds them.
proto::Request HelloOf(std::uint16_t version, const std::string& client);
proto::Request InfoOf(std::uint32_t machine, std::uint8_t item);
proto::Request ReadOf(std::uint32_t machine, const std::string& key);
proto::Request WriteOf(std::uint32_t machine, const std::string& key, const std::string& value);
proto::Request EnableOf(std::uint32_t machine, bool enabled);
proto::Request RestartOf(std::uint32_t machine);
proto::Request GoodbyeOf();

std::string Describe(const Received& received);
std::string Describe(const proto::Reply& reply, proto::MsgType type);
std::string Printable(const std::string& bytes);
// A request the terminal declined with 1 refused, which the protocol allows
// (R-5-5), where the case needs it carried out: the case cannot be checked.
void NeedDone(const proto::Reply& reply, const std::string& what);
// A Hello answered 1 refused or 6 busy: allowed, but the case needs a link.
void NeedLink(const proto::Reply& hello);
void ExpectStatus(const proto::Reply& reply, proto::MsgType type, proto::Status status, const std::string& what);
void ExpectOneOf(const proto::Reply& reply, proto::MsgType type, const std::set<proto::Status>& statuses,
                 const std::string& what);

// Reads an option at the start of a case and writes its value back at the
// end if the case changed it, so a run leaves the terminal as it found it.
class OptionGuard {
 public:
  OptionGuard(Context& context, std::string key);
  ~OptionGuard();
  OptionGuard(const OptionGuard&) = delete;
  OptionGuard& operator=(const OptionGuard&) = delete;
  bool held() const { return found_.has_value(); }
  const std::string& value() const { return *found_; }
  // A value that differs from the one found: the terminal has to change.
  std::string Other() const;
  void Changed() { changed_ = true; }

 private:
  Context& context_;
  std::string key_;
  std::optional<std::string> found_;
  bool changed_ = false;
};

}  // namespace zv::conform
