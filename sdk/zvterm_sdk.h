// The terminal SDK component: IZvTerm is the interface the tool calls,
// TCZvTerm its implementation over our own terminal link (docs/protocol.md).
// Every call is synchronous. Texts are UTF-16 on every platform; a result is
// a 16-bit boolean, nonzero meaning success. A refusal by the terminal or a
// lost link is a false result; only a failure of the component itself (a
// reply that breaks the protocol, say) raises EOleException.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "keylink/key_file.h"
#include "keylink/keyed_frames.h"

namespace zv {

namespace proto {
struct Request;
enum class InfoItem : std::uint8_t;
enum class Status : std::uint16_t;  // protocol/wire.h
}  // namespace proto

using WideString = std::u16string;
using WordBool = std::int16_t;

inline constexpr WordBool kTrue = -1;
inline constexpr WordBool kFalse = 0;

// Why an operation returned false or raised. The boolean results stay what
// the window relies on; this says what the component knew at the time, so
// that a caller never has to guess it back from probe reads or elapsed time.
enum class SdkErrorKind : std::uint8_t {
  None,               // the operation succeeded
  Refused,            // the terminal answered with a refusal; SdkError::status says which
  NoLink,             // no link open: never opened, closed, or dropped by an earlier failure
  InvalidArgument,    // nothing sent: not an IPv4 literal, a port outside 1-65535,
                      // a negative machine number or a text too long for a frame
  ConnectionRefused,  // nothing listens at that address and port
  ConnectFailed,      // the connect failed otherwise (no route to the address, say)
  ConnectTimeout,     // no connection or no handshake answer within the connect limit
  NotATerminal,       // what answered is not a terminal: the handshake failed
  OtherVersion,       // a terminal that speaks another protocol version
  ReplyTimeout,       // no reply within the call limit; the link is dropped
  LinkLost,           // the terminal reset or closed the link
  InvalidReply,       // a reply that breaks the protocol; the link is dropped
  // The keyed link (docs/protocol.md 14.9): no link is made, and none
  // unkeyed in its place.
  WrongKey,           // the terminal holds another key than the one held for it here
  NeedsKey,           // no key is held for the terminal, and it accepts keyed links only
  TerminalHasNoKey,   // a key is held for the terminal, but it has none (or answered as if)
};

struct SdkError {
  SdkErrorKind kind = SdkErrorKind::None;
  proto::Status status{};  // for Refused: the terminal's status (protocol/wire.h)

  explicit operator bool() const { return kind != SdkErrorKind::None; }
  friend bool operator==(const SdkError&, const SdkError&) = default;
};

// A short stable name of the kind, for reports and logs: "none", "refused",
// "no link", "connection refused", ...
const char* SdkErrorKindName(SdkErrorKind kind);
// The reason in words for people, in UTF-8: "refused by the terminal
// (unknown option)", "speaks another protocol version", ...
std::string SdkErrorText(const SdkError& error);

class IZvTerm {
 public:
  virtual ~IZvTerm() = default;

  virtual WordBool OpenLink(const WideString& address, std::int32_t port) = 0;
  virtual void CloseLink() = 0;
  // flag: 0 takes the terminal out of operation, any other value (the tool
  // passes -1) puts it back.
  virtual WordBool SetTerminalEnabled(std::int32_t machine, std::int32_t flag) = 0;
  virtual WordBool WriteOption(std::int32_t machine, const WideString& key,
                               const WideString& value) = 0;
  // value is emptied first; a refused read leaves it empty.
  virtual WordBool ReadOption(std::int32_t machine, const WideString& key, WideString& value) = 0;
  virtual WordBool RestartTerminal(std::int32_t machine) = 0;
  virtual WordBool ReadFirmwareVersion(std::int32_t machine, WideString& text) = 0;
  virtual WordBool ReadProductName(std::int32_t machine, WideString& text) = 0;
  virtual WordBool ReadDeviceText(std::int32_t machine, WideString& text) = 0;
  virtual WordBool ReadVendorName(WideString& text) = 0;
  virtual WordBool ReadSerialNumber(std::int32_t machine, WideString& text) = 0;
  // The component's own version; answered locally, link or no link.
  virtual WordBool ReadLibraryVersion(WideString& text) = 0;
  // Why the most recent operation on this object returned false or raised;
  // none after one that succeeded (CloseLink and ReadLibraryVersion always
  // do). A stand-in that cannot tell says none.
  virtual SdkError LastError() const { return {}; }
};

// Status codes the component raises with (the usual COM values).
inline constexpr std::int32_t kStatusFail = static_cast<std::int32_t>(0x80004005);
inline constexpr std::int32_t kStatusUnexpected = static_cast<std::int32_t>(0x8000FFFF);
inline constexpr std::int32_t kStatusInvalidArg = static_cast<std::int32_t>(0x80070057);
inline constexpr std::int32_t kStatusNotImpl = static_cast<std::int32_t>(0x80004001);

// A failure status of a call. what() is the message in UTF-8.
class EOleException : public std::runtime_error {
 public:
  EOleException(std::int32_t status, const WideString& description);
  std::int32_t ErrorCode() const { return status_; }
  const WideString& Message() const { return message_; }

 private:
  struct Formed {};  // the message has had the rule applied already
  EOleException(std::int32_t status, WideString message, Formed);
  std::int32_t status_;
  WideString message_;
};

// The message rule: the description less trailing full stops and characters
// up to code 32; when that leaves nothing, the system's text for the status
// treated the same way; when that too is empty, "OLE error %.8X".
WideString OleErrorMessage(std::int32_t status, const WideString& description);
// The system's text for a status: FormatMessage on Windows, a small table of
// the well-known values elsewhere. Empty when there is none.
WideString SystemStatusText(std::int32_t status);

// The component over our own terminal link, one TCP connection at a time.
// Its time limits and why they are what they are: zvterm_limits.h. Like the
// control it stands for, an object is used by one thread at a time.
class TCZvTerm : public IZvTerm {
 public:
  TCZvTerm();
  ~TCZvTerm() override;
  TCZvTerm(const TCZvTerm&) = delete;
  TCZvTerm& operator=(const TCZvTerm&) = delete;

  WordBool OpenLink(const WideString& address, std::int32_t port) override;
  void CloseLink() override;
  WordBool SetTerminalEnabled(std::int32_t machine, std::int32_t flag) override;
  WordBool WriteOption(std::int32_t machine, const WideString& key,
                       const WideString& value) override;
  WordBool ReadOption(std::int32_t machine, const WideString& key, WideString& value) override;
  WordBool RestartTerminal(std::int32_t machine) override;
  WordBool ReadFirmwareVersion(std::int32_t machine, WideString& text) override;
  WordBool ReadProductName(std::int32_t machine, WideString& text) override;
  WordBool ReadDeviceText(std::int32_t machine, WideString& text) override;
  WordBool ReadVendorName(WideString& text) override;
  WordBool ReadSerialNumber(std::int32_t machine, WideString& text) override;
  WordBool ReadLibraryVersion(WideString& text) override;
  SdkError LastError() const override { return last_error_; }

  // The connect (and handshake) limit and the reply limit of this object's
  // calls, in place of zvterm_limits.h's: for a caller that knows its
  // network (zvfleet's --connect-timeout, --reply-timeout). Each at least 1 ms.
  void SetTimeLimits(std::chrono::milliseconds open, std::chrono::milliseconds reply);

  // Keys (docs/protocol.md 14). With keys, OpenLink makes a keyed link to
  // every address they hold a key for, and never an unkeyed one there,
  // whatever the terminal answers; other addresses get unkeyed links. One
  // KeyRing may serve any number of components (zvfleet's thousands).
  // keylink::KeyRing::Load(path) reads a key file (throws
  // keylink::KeyFileError naming the file and line); KeyRing::ForTarget
  // gives one key for one address, range or block. Null: no keys.
  void UseKeys(std::shared_ptr<const keylink::KeyRing> keys) { keys_ = std::move(keys); }
  // Whether the open link is keyed.
  bool Keyed() const;
  // The id of the key the last OpenLink used or tried (after a wrong key
  // too), empty when it used none: a key is never shown, its id is.
  const std::string& KeyId() const { return key_id_; }
  // The keyed terminal of the last OpenLink allows unkeyed links too (a
  // migration): worth reporting.
  bool TerminalAllowsUnkeyed() const { return allows_unkeyed_; }

  // Version 2 requests, on a keyed link only (a false result with
  // Refused/unsupported on an unkeyed one, nothing sent). ReadState: what
  // the terminal reports of itself (14.7). SetKey then, on a new link made
  // with the new key, CommitKey: a key change (14.8).
  WordBool ReadState(std::int32_t machine, keylink::TerminalReport& report);
  WordBool SetKey(std::int32_t machine, const keyed::Key& key);
  WordBool CommitKey(std::int32_t machine);

 private:
  class Link;
  // One request and its reply on the open link; on success the reply's text
  // goes to *text when there is one to fill.
  WordBool Call(const proto::Request& request, WideString* text);
  WordBool ReadInfo(std::int32_t machine, proto::InfoItem item, WideString& text);
  WordBool Fail(SdkError error);
  // Whether an exchange was answered; otherwise the link is dropped and the
  // reason kept (a reply that breaks the protocol raises, as every call's does).
  template <typename Outcome>
  bool Replied(Outcome outcome);
  // OpenLink's part after a keyed Hello's welcome.
  WordBool OpenKeyed(std::unique_ptr<Link> link, const keylink::KeyEntry& entry, const keylink::HelloV2& fields,
                     const proto::Bytes& prologue, std::chrono::steady_clock::time_point deadline);
  // A version 2 request and its status-only or decoded reply.
  WordBool CallKeyed(std::uint8_t type, const proto::Bytes& payload, proto::Bytes* reply_payload);
  std::unique_ptr<Link> link_;
  std::chrono::milliseconds open_limit_, reply_limit_;
  SdkError last_error_;
  std::shared_ptr<const keylink::KeyRing> keys_;
  std::string key_id_;
  bool allows_unkeyed_ = false;
};

// Called on the calling thread about every kWaitHookPeriod while a call made
// on that thread waits on the network (connect, handshake, send, reply,
// goodbye). The window uses it to keep painting and answering the system; a
// hook must not call the component. A hook never extends a call's limit: the
// time it takes counts against the limit like any other.
using WaitHook = std::function<void()>;
// For calls made on this thread (thread_local); an empty hook removes it.
void SetWaitHook(WaitHook hook);
inline constexpr std::chrono::milliseconds kWaitHookPeriod{50};

// The component's version, as ReadLibraryVersion reports it.
inline constexpr char16_t kLibraryVersion[] = u"1.0.0";

}  // namespace zv
