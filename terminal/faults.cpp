/*
 * Wraps a Session so that a terminal can be made to break its protocol in named ways.
 * FaultFilter::Receive buffers incoming bytes, applies the header faults and cuts whole frames.
 * Take hands each frame to BreakRequest, which may close, answer or rewrite the request itself.
 * Whatever it leaves goes through Pass to the session, and BreakReply then alters each reply
 * knowing the request it answers. Beside the session's own state the filter keeps a link flag, the
 * last id, a held Goodbye and per-link options, and it reaches the shared TerminalState for stats,
 * settings and writes.
 */
#include "faults.h"

#include <algorithm>
#include <stdexcept>

#include "state_file.h"

namespace zv::term {
namespace {

using proto::Bytes;
using proto::MsgType;
using proto::Status;

constexpr std::uint8_t kReplyBit = proto::kReplyBit;

// Reads four bytes at `at`, most significant first; the caller must know that at + 4 fits. For
// example, 00 00 01 02 gives 258.
std::uint32_t U32At(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// The inverse of U32At; the vector must already hold at + 4 bytes.
void PutU32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Two bytes at `at`, most significant first; 01 02 gives 258.
std::uint16_t U16At(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// A frame of any header and payload, its length field set from the payload.
// (Sized first, then filled: GCC 12 warns falsely on an insert after a
// list of bytes.)
Bytes Frame(std::uint8_t type, std::uint32_t id, const Bytes& payload) {
  Bytes frame(proto::kHeaderSize + payload.size(), 0);
  // copy_n takes the four letters without the string's terminating null. The reserved bytes 6 and
  // 7 stay zero, as the checks in Receive require.
  std::copy_n("ZVLK", 4, frame.begin());
  frame[4] = proto::kProtocolVersion;
  frame[5] = type;
  PutU32(frame, 8, id);
  PutU32(frame, 12, static_cast<std::uint32_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), frame.begin() + proto::kHeaderSize);
  return frame;
}

// A text field: a two-byte count, most significant first, then the bytes, so "ab" gives 00 02 61
// 62.
Bytes Text(const std::string& text) {
  Bytes field(2 + text.size(), 0);
  field[0] = static_cast<std::uint8_t>(text.size() >> 8);
  field[1] = static_cast<std::uint8_t>(text.size());
  std::copy(text.begin(), text.end(), field.begin() + 2);
  return field;
}

// A status and a text: an ok ReadOption reply's payload.
Bytes StatusAndText(std::uint16_t status, const std::string& text) {
  // The status goes in front of the text field, so status 0 and "x" give 00 00 00 01 78.
  Bytes payload = Text(text);
  payload.insert(payload.begin(), {static_cast<std::uint8_t>(status >> 8), static_cast<std::uint8_t>(status)});
  return payload;
}

// Everything after the header, copied; the frame must hold a whole header.
Bytes Payload(const Bytes& frame) { return Bytes(frame.begin() + proto::kHeaderSize, frame.end()); }

// A frame's payload replaced, its length field kept in step.
void SetPayload(Bytes& frame, const Bytes& payload) {
  // Cutting back to the header drops the old payload before the new one is appended.
  frame.resize(proto::kHeaderSize);
  frame.insert(frame.end(), payload.begin(), payload.end());
  PutU32(frame, 12, static_cast<std::uint32_t>(payload.size()));
}

// The texts of a request's payload, as (offset of the count, length); empty
// when the payload does not hold them whole.
std::vector<std::pair<std::size_t, std::size_t>> TextsOf(std::uint8_t type, const Bytes& payload) {
  // A Hello has a two-byte version before its name, a WriteOption has a four-byte machine then key
  // and value, and a ReadOption has a machine then key; other types get count 0 and an empty
  // result. For example, a ReadOption payload 00 00 00 07 00 02 'A' 'B' gives {(4, 2)}, and its
  // text starts at 4 + 2.
  std::vector<std::pair<std::size_t, std::size_t>> texts;
  std::size_t at = 0;
  int count = 0;
  if (type == 0x01) at = 2, count = 1;
  if (type == 0x11) at = 4, count = 2;
  if (type == 0x12) at = 4, count = 1;
  for (int i = 0; i < count; ++i) {
    // A cut count or text discards the pairs already found, so callers never see a partial list.
    if (at + 2 > payload.size()) return {};
    const std::size_t length = U16At(payload, at);
    if (at + 2 + length > payload.size()) return {};
    texts.emplace_back(at, length);
    at += 2 + length;
  }
  return texts;
}

// Valid when the decoding rule of docs/protocol.md 3 leaves it as it is.
bool ValidUtf8(const std::string& text) { return CleanUtf8(text) == text; }

// The constructor drops every name in this table from the filter, so these faults are never acted
// on here. NamedFaults appends them so that CheckFaultName accepts them.
const std::vector<NamedFault>& KeyedFaults() {
  static const std::vector<NamedFault> faults = {
      {"keyed-hello-other-serial", "a keyed terminal's Hello reply names a serial other than ReadInfo 05's"},
      {"keyed-refusal-names-version-1", "a keyed terminal refuses a Hello of version 1 naming version 1"},
      {"answer-failed-readinfo", "a sealed ReadInfo that fails its check is answered 4 in the clear before the close"},
      {"no-throttle", "failed handshakes slow nothing down"},
      {"throttle-blocks-all", "the delay after failed handshakes holds up the whole terminal, every link"},
      {"state-never-restart-pending", "ReadState reports restart pending 00 after a write"},
      {"boot-count-stuck", "ReadState reports boot count 1 whatever the restarts"},
      {"short-sealed-frame-ignored", "on a keyed link a frame too short for its tag is dropped, the link kept"},
      {"sealed-reply-types-answered", "on a keyed link a sealed frame of a reply type is answered 5 unsupported"},
      {"slow-handshake", "every Handshake is answered 2.1 s late"},
      {"handshake-any-length", "a Handshake of another length than 48 is checked as message 1 (and answered 7)"},
      {"second-handshake-ignored", "a sealed Handshake after the handshake is dropped, the link kept"},
      {"setkey-current-accepted", "a SetKey of the current key is answered 0 (nothing changes)"},
      {"commit-unproven", "a CommitKey commits the pending key on any link, not only on one made with it"},
      {"keyed-requests-refused-on-v1", "ReadState, SetKey and CommitKey on a version 1 link are answered 1 refused"},
      {"wrong-key-status-1", "a Handshake under another key is answered 1 refused, not 7 wrong key"},
      {"replay-answered-again", "a sealed frame the same as the one before it is answered with the reply before"},
  };
  return faults;
}

}  // namespace

// Every fault the command line can name. The function-local statics are built once, on the first
// call.
const std::vector<NamedFault>& NamedFaults() {
  static const std::vector<NamedFault> faults = {
      {"speak-first", "a connection silent for 150 ms after its connect gets an unasked frame first"},
      {"reply-twice", "every reply after the handshake is sent twice"},
      {"reorder-pipelined", "when one read brings three requests or more, their replies go out last first"},
      {"little-endian-ids", "request ids after the handshake are echoed least significant byte first"},
      {"device-text-little-endian", "ReadInfo 03's text count is sent least significant byte first"},
      {"empty-text-malformed", "a request holding an empty text closes the connection"},
      {"keys-fold-case", "option keys are compared without case (ASCII)"},
      {"invalid-utf8-name", "the Hello reply names the terminal with an invalid UTF-8 byte"},
      {"invalid-utf8-malformed", "a request text of invalid UTF-8 closes the connection"},
      {"fffd-read-as-question-mark", "a value read back has each U+FFFD as '?'"},
      {"hello-any-version-byte", "before the handshake a Hello's header version byte is not checked"},
      {"reply-type-clear", "replies after the handshake carry their request's type, high bit clear"},
      {"ids-in-order", "a request id not above the one before closes the connection"},
      {"oversize-serial", "ReadInfo 05 is answered with a payload of 65539 bytes"},
      {"oversize-before-hello-waits", "before the handshake a length over 65536 waits for its payload"},
      {"max-payload-65535", "a payload of 65536 bytes closes the connection"},
      {"drop-partial-header", "bytes of a header that arrive apart from the rest of it are dropped"},
      {"write-other-machine-3", "a WriteOption for another machine is answered 3 unknown option"},
      {"status-9-for-other-machine", "a SetEnabled for another machine is answered 9"},
      {"refused-write-kept", "a write refused for its length stores its first 4096 bytes all the same"},
      {"pad-info-replies", "ok ReadInfo replies carry a byte after their text"},
      {"text-on-wrong-machine", "a ReadOption for another machine is answered 2 with an empty text"},
      {"version-1-unsupported", "a Hello of version 1 is answered 5 unsupported"},
      {"close-on-version-0", "a Hello of version 0 is closed on, unanswered"},
      {"open-after-unsupported", "a first Hello of a version above 2 is answered 5 and the connection kept"},
      {"refuse-odd-names", "a Hello whose client name holds a control character is answered 1 refused"},
      {"second-hello-malformed", "a Hello on an open link closes the connection"},
      {"answer-goodbye", "a Goodbye is answered (type 82, status 0) before the close"},
      {"serve-after-goodbye", "requests that follow a Goodbye in the same read are answered first"},
      {"enable-unsupported", "a SetEnabled for this terminal is answered 5 unsupported"},
      {"disabled-refuses-reads", "out of operation, a ReadOption is answered 1 refused"},
      {"forget-writes", "a write is answered 0 and not stored"},
      {"long-write-answered-0", "a write refused for its length is answered 0 (nothing stored)"},
      {"restart-forgets", "a Restart puts WIFI and ZVWIFI back to 0"},
      {"unknown-keys-empty", "a ReadOption of a key it does not hold is answered 0 with an empty text"},
      {"restart-silently", "an ok Restart sends no reply"},
      {"restart-only-own-link", "an ok Restart closes the requesting connection only, and does not restart"},
      {"restart-any-machine", "a Restart for another machine is answered 2, then carried out"},
      {"ignore-machine", "every machine number is taken for this terminal's"},
      {"close-on-unknown-type", "a request of an unknown type from 40 to 7f closes the connection"},
      {"serve-before-hello", "terminal-addressed requests before the handshake are answered"},
      {"malformed-closes-all", "a malformed frame on one connection closes every other at its next frame"},
      {"per-link-options", "a write is seen only by the link that made it"},
      {"bad-header-waits-payload", "a header with a bad magic waits for its payload before the close"},
      {"lowercase-magic", "the magic zvlk is taken for ZVLK"},
      {"ignore-version-byte-on-link", "on an open link the header's version byte is not checked"},
      {"ignore-reserved", "the header's reserved bytes are not checked"},
      {"oversize-on-link-waits", "on an open link a length over 65536 waits for its payload"},
      {"answer-reply-types", "a frame of a reply type is answered 5 unsupported"},
      {"unknown-before-hello-answered", "an unknown type before the handshake is answered 5 unsupported"},
      {"hello-extra-bytes-ok", "a Hello with bytes left over is taken"},
      {"extra-bytes-ok", "a ReadInfo with bytes left over is answered"},
      {"enabled-any-nonzero", "SetEnabled 02 to ff are taken for 01"},
      {"goodbye-payload-ignored", "a Goodbye with a payload is ignored, the link kept"},
      {"echo-hello-version", "the reply to a Hello of version 3 to 255 carries that version in its header"},
      {"hello-version-0", "a Hello answered 0 names version 0"},
      {"open-after-hello-v2", "without a key, a first Hello of version 2 is answered 5 and the connection kept"},
  };
  // The combined list puts these faults first and the keyed ones after.
  static const std::vector<NamedFault> all = [] {
    std::vector<NamedFault> both = faults;
    both.insert(both.end(), KeyedFaults().begin(), KeyedFaults().end());
    return both;
  }();
  return all;
}

// The match is exact and case-sensitive.
bool IsKeyedFault(const std::string& name) {
  const auto& faults = KeyedFaults();
  return std::any_of(faults.begin(), faults.end(), [&](const NamedFault& f) { return name == f.name; });
}

bool HasFault(const std::vector<std::string>& named, const char* name) {
  return std::find(named.begin(), named.end(), name) != named.end();
}

// Accepts a name from either table. Otherwise it throws, with the name in quotes.
void CheckFaultName(const std::string& name) {
  const auto& faults = NamedFaults();
  if (std::any_of(faults.begin(), faults.end(), [&](const NamedFault& f) { return name == f.name; })) return;
  throw std::invalid_argument("\"" + name + "\" is no fault: zvterminal --help lists them");
}

FaultFilter::FaultFilter(Session& session, TerminalState& state, const std::vector<std::string>& named)
    : session_(session), state_(state) {
  for (const std::string& name : named) {
    if (!IsKeyedFault(name)) named_.push_back(name);  // the session's own
  }
  // Only malformed frames counted after this moment close this connection. That includes frames
  // from other connections that share the state.
  if (Has("malformed-closes-all")) malformed_at_open_ = state_.GetStats().malformed;
}

bool FaultFilter::Has(const char* name) const { return HasFault(named_, name); }

// Clearing the buffer and setting closed_ ends the loop in Receive. The outcome carries no reply,
// only the close. Returning true lets BreakRequest write `return Close(...)` for a frame dealt
// with here.
bool FaultFilter::Close(std::vector<Outcome>& outcomes) {
  closed_ = true;
  buffer_.clear();
  outcomes.push_back(Outcome{{}, true, false});
  return true;
}

// Returns true like Close. When close is set, later input is ignored.
bool FaultFilter::Answer(std::uint8_t type, std::uint32_t id, Bytes payload, std::vector<Outcome>& outcomes,
                         bool close) {
  outcomes.push_back(Outcome{Frame(type, id, payload), close, false});
  if (close) closed_ = true;
  return true;
}

std::vector<Outcome> FaultFilter::Receive(const std::uint8_t* data, std::size_t size) {
  // With no faults named the filter is transparent: bytes go straight to the session, and none of
  // the filter's buffer or link state is kept.
  if (named_.empty()) return session_.Receive(data, size);
  std::vector<Outcome> outcomes;
  if (closed_ || session_.Closed()) return outcomes;
  // Only the first read counts, and only if it comes 150 ms or more after opened_. The unasked
  // frame is a Hello reply with id 0, status 0, version 1 and an empty name, following the same
  // layout as the refusal in BreakRequest.
  if (first_read_ && Has("speak-first") &&
      std::chrono::steady_clock::now() - opened_ >= std::chrono::milliseconds(150)) {
    Answer(0x81, 0, {0, 0, 0, 1, 0, 0}, outcomes);
  }
  first_read_ = false;
  // This is checked before buffering, so the bytes of this read are never looked at.
  if (Has("malformed-closes-all") && state_.GetStats().malformed > malformed_at_open_) {
    Close(outcomes);
    return outcomes;
  }
  buffer_.insert(buffer_.end(), data, data + size);
  while (!closed_ && buffer_.size() >= proto::kHeaderSize) {
    Bytes& b = buffer_;
    // This is captured per frame: a Hello earlier in the same read opens the link through
    // BreakReply, and the frames after it see that.
    const bool open = linked_;
    // The buffer is rewritten in place, so the checks below and the session see ZVLK.
    if (Has("lowercase-magic") && b[0] == 'z' && b[1] == 'v' && b[2] == 'l' && b[3] == 'k') {
      std::copy_n("ZVLK", 4, b.begin());
    }
    // The version byte is overwritten, for hello-any-version-byte only when the type byte is 0x01
    // and the link is not open yet.
    if ((Has("ignore-version-byte-on-link") && open) || (Has("hello-any-version-byte") && !open && b[5] == 0x01)) {
      b[4] = proto::kProtocolVersion;
    }
    if (Has("ignore-reserved")) b[6] = b[7] = 0;
    const std::uint32_t length = U32At(b, 12);
    const bool bad_magic = !(b[0] == 'Z' && b[1] == 'V' && b[2] == 'L' && b[3] == 'K');
    const bool oversize = length > proto::kMaxPayload;
    // The header stays at the front of buffer_, so every later read stops here again. The
    // connection goes quiet instead of closing.
    if (oversize && ((Has("oversize-before-hello-waits") && !open) || (Has("oversize-on-link-waits") && open))) {
      break;  // waits for a payload that can never be taken
    }
    const bool bad = bad_magic || b[4] != proto::kProtocolVersion || b[6] != 0 || b[7] != 0 || oversize;
    // The session gets the whole buffer and applies its own handling of a bad header. The one
    // exception is a bad magic with a sane length under bad-header-waits-payload, which waits for
    // the full frame and then goes through Take.
    if (bad && !(Has("bad-header-waits-payload") && bad_magic && !oversize)) {
      Pass(b, outcomes);  // the session closes on it
      buffer_.clear();
      break;
    }
    // An incomplete frame waits for more bytes.
    if (buffer_.size() < proto::kHeaderSize + length) break;
    Bytes frame(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(proto::kHeaderSize + length));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(frame.size()));
    Take(std::move(frame), outcomes);
  }
  // Only what is left after the whole frames is dropped. For example, a lone read of 10 header
  // bytes is lost, while a complete header awaiting its payload is kept.
  if (Has("drop-partial-header") && buffer_.size() < proto::kHeaderSize) buffer_.clear();
  // A held Goodbye reaches the session only after every other frame of this read has been served,
  // and only if nothing closed meanwhile.
  if (!goodbye_.empty() && !closed_) {
    Pass(goodbye_, outcomes);
    goodbye_.clear();
  }
  // Swaps the reply frames only. Each outcome keeps its own close and restart flags, and outcomes
  // with no reply are skipped. Replies A B C D become D C B A; with two replies nothing changes.
  if (Has("reorder-pipelined")) {
    std::vector<Bytes*> replies;
    for (Outcome& outcome : outcomes) {
      if (!outcome.reply.empty()) replies.push_back(&outcome.reply);
    }
    if (replies.size() >= 3) {
      for (std::size_t i = 0, j = replies.size() - 1; i < j; ++i, --j) std::swap(*replies[i], *replies[j]);
    }
  }
  return outcomes;
}

void FaultFilter::Take(Bytes frame, std::vector<Outcome>& outcomes) {
  if (BreakRequest(frame, outcomes)) return;
  Pass(frame, outcomes);
}

// The faults on what comes in: true when the frame is dealt with here.
bool FaultFilter::BreakRequest(Bytes& frame, std::vector<Outcome>& outcomes) {
  // The header puts the type in byte 5 and the id in bytes 8 to 11.
  const std::uint8_t type = frame[5];
  const std::uint32_t id = U32At(frame, 8);
  Bytes payload = Payload(frame);
  // These are the types whose payload starts with the four-byte machine number read further down.
  const bool addressed = type == 0x10 || type == 0x11 || type == 0x12 || type == 0x13 || type == 0x20;
  // This closes on a payload of exactly the limit, so the largest one taken is a byte shorter.
  if (Has("max-payload-65535") && payload.size() == proto::kMaxPayload) return Close(outcomes);
  // This applies only on an open link. It runs before every other check, and each id taken raises
  // the bar for the next one.
  if (Has("ids-in-order") && linked_) {
    if (id <= last_id_) return Close(outcomes);
    last_id_ = id;
  }
  const bool known = proto::IsKnownRequestType(type);
  if (!(type & kReplyBit) && !known) {
    // Only unknown types from 0x40 up close the connection; lower unknown types go on.
    if (Has("close-on-unknown-type") && linked_ && type >= 0x40) return Close(outcomes);
    if (Has("unknown-before-hello-answered") && !linked_) {
      // The answer carries the request's type with the reply bit set and status 5.
      return Answer(static_cast<std::uint8_t>(type | kReplyBit), id, {0, 5}, outcomes);
    }
  }
  // The answer carries the frame's own type, unchanged.
  if ((type & kReplyBit) && Has("answer-reply-types")) return Answer(type, id, {0, 5}, outcomes);
  const auto texts = TextsOf(type, payload);
  for (const auto& [at, length] : texts) {
    const std::string text(payload.begin() + static_cast<std::ptrdiff_t>(at + 2),
                           payload.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
    if (Has("empty-text-malformed") && length == 0) return Close(outcomes);
    // A Hello's name is left out of the UTF-8 check.
    if (Has("invalid-utf8-malformed") && type != 0x01 && !ValidUtf8(text)) return Close(outcomes);
  }
  if (type == 0x01) {
    // The version is -1 when the payload is too short, so none of the version tests below match.
    const int version = payload.size() >= 2 ? U16At(payload, 0) : -1;
    if (Has("second-hello-malformed") && linked_) return Close(outcomes);
    if (Has("close-on-version-0") && version == 0) return Close(outcomes);
    if (Has("hello-extra-bytes-ok") && payload.size() >= 4) {
      // The kept part is the version, the name count and the name. For example, 00 02 00 03 'a'
      // 'b' 'c' 'x' gives whole 7 and drops the 'x'.
      const std::size_t whole = 4 + U16At(payload, 2);
      if (payload.size() > whole) SetPayload(frame, Bytes(payload.begin(), payload.begin() + whole));
    }
    // texts is non-empty only when the name is whole. The refusal has status 1, version 1 and the
    // name "zvterminal", then closes.
    if (Has("refuse-odd-names") && !texts.empty()) {
      const auto begin = payload.begin() + static_cast<std::ptrdiff_t>(texts[0].first + 2);
      if (std::any_of(begin, begin + static_cast<std::ptrdiff_t>(texts[0].second),
                      [](std::uint8_t byte) { return byte < 0x20 || byte == 0x7f; })) {
        return Answer(0x81, id, {0, 1, 0, 1, 0, 10, 'z', 'v', 't', 'e', 'r', 'm', 'i', 'n', 'a', 'l'}, outcomes, true);
      }
    }
    // This rewrites the low byte of the version field, so the session answers a Hello of version
    // 2. The local `version` stays 1.
    if (Has("version-1-unsupported") && version == 1) frame[proto::kHeaderSize + 1] = 2;
    // Only the first Hello is answered here with status 5. Every Hello that gets this far sets
    // hello_seen_, so a later one goes on to the session.
    if (Has("open-after-unsupported") && !hello_seen_ && version > 2) {
      hello_seen_ = true;
      return Answer(0x81, id, {0, 5, 0, 1, 0, 10, 'z', 'v', 't', 'e', 'r', 'm', 'i', 'n', 'a', 'l'}, outcomes);
    }
    if (Has("open-after-hello-v2") && !hello_seen_ && version == 2) {
      hello_seen_ = true;
      return Answer(0x81, id, {0, 5, 0, 1, 0, 10, 'z', 'v', 't', 'e', 'r', 'm', 'i', 'n', 'a', 'l'}, outcomes);
    }
    hello_seen_ = true;
  }
  // A Goodbye arriving before the link opens goes to the session untouched.
  if (type == 0x02 && linked_) {
    if (Has("goodbye-payload-ignored") && !payload.empty()) return true;
    // This does not return, so the reply is sent now. With serve-after-goodbye the Goodbye itself
    // is held; otherwise it also goes on to the session.
    if (Has("answer-goodbye") && payload.empty()) Answer(0x82, id, {0, 0}, outcomes);
    if (Has("serve-after-goodbye") && payload.empty()) {
      goodbye_ = frame;
      return true;
    }
  }
  // Everything below concerns requests that carry a machine number.
  if (!addressed || payload.size() < 4) return false;
  const std::uint32_t machine = U32At(payload, 0);
  // This uses the machine as sent, before ignore-machine rewrites it. A request for another
  // machine therefore skips the answers below, but it reaches the session addressed to any
  // machine.
  const bool mine = machine == proto::kAnyMachine || machine == state_.settings().machine;
  if (Has("serve-before-hello") && !linked_) {
    // A Hello of version 1 with an empty name is fed to the session, and the link is taken as
    // open.
    const Bytes hello = Frame(0x01, 0, {0, 1, 0, 0});
    session_.Receive(hello.data(), hello.size());  // its reply is dropped: nobody asked
    linked_ = true;
  }
  // Only ASCII letters of the key are raised, in place in the frame.
  if (Has("keys-fold-case") && (type == 0x11 || type == 0x12) && !texts.empty()) {
    for (std::size_t i = 0; i < texts[0].second; ++i) {
      auto& byte = frame[proto::kHeaderSize + texts[0].first + 2 + i];
      if (byte >= 'a' && byte <= 'z') byte = static_cast<std::uint8_t>(byte - 'a' + 'A');
    }
  }
  if (Has("extra-bytes-ok") && type == 0x20 && payload.size() > 5) {
    // This keeps the machine and one byte.
    SetPayload(frame, Bytes(payload.begin(), payload.begin() + 5));
  }
  if (Has("enabled-any-nonzero") && type == 0x10 && payload.size() == 5 && payload[4] >= 2) {
    // This applies only to a five-byte SetEnabled, whose flag byte is set to 1.
    frame[proto::kHeaderSize + 4] = 1;
  }
  if (Has("ignore-machine")) PutU32(frame, proto::kHeaderSize, proto::kAnyMachine);
  // The payload is read again because the frame may have been rewritten above.
  payload = Payload(frame);
  const bool decodes = proto::DecodeRequestPayload(static_cast<MsgType>(type), payload).has_value();
  // The answers below need an open link and a request for this terminal that decodes. Everything
  // else goes to the session.
  if (!mine || !decodes || !linked_) return false;
  if (Has("enable-unsupported") && type == 0x10) return Answer(0x90, id, {0, 5}, outcomes);
  if (Has("disabled-refuses-reads") && type == 0x12 && !state_.Enabled()) {
    return Answer(0x92, id, {0, 1}, outcomes);
  }
  if (type == 0x11 && Has("forget-writes")) return Answer(0x91, id, {0, 0}, outcomes);
  // The dereferences below rely on `decodes` above.
  if (type == 0x11 && Has("per-link-options")) {
    // Only a write the store would take: the others are refused as ever.
    const auto request = proto::DecodeRequestPayload(MsgType::WriteOption, payload);
    const std::string value = CleanUtf8(request->value);
    // A write that is too long or holds CR or LF falls through to the session, which refuses it.
    if (value.size() > kMaxStoredText || value.find_first_of("\r\n") != std::string::npos) return false;
    own_options_[CleanUtf8(request->key)] = value;
    return Answer(0x91, id, {0, 0}, outcomes);
  }
  if (type == 0x12 && Has("per-link-options")) {
    const auto request = proto::DecodeRequestPayload(MsgType::ReadOption, payload);
    // A key this link has not written is answered by the session from the shared store.
    const auto found = own_options_.find(CleanUtf8(request->key));
    if (found != own_options_.end()) return Answer(0x92, id, StatusAndText(0, found->second), outcomes);
  }
  return false;
}

// Each reply the session makes is altered by BreakReply if it holds a header and a status. The
// extra copies that BreakReply adds go right after their reply.
void FaultFilter::Pass(const Bytes& frame, std::vector<Outcome>& outcomes) {
  std::vector<Outcome> passed = session_.Receive(frame.data(), frame.size());
  std::vector<Outcome> extra;
  for (Outcome& outcome : passed) {
    if (outcome.reply.size() >= proto::kHeaderSize + 2 && frame.size() >= proto::kHeaderSize) {
      BreakReply(frame, outcome, extra);
    }
    outcomes.push_back(std::move(outcome));
    for (Outcome& more : extra) outcomes.push_back(std::move(more));
    extra.clear();
  }
  if (session_.Closed()) closed_ = true;
}

// The faults on what goes out, given the request it answers.
void FaultFilter::BreakReply(const Bytes& request, Outcome& outcome, std::vector<Outcome>& extra) {
  Bytes& reply = outcome.reply;
  const std::uint8_t type = reply[5];
  const Status status = static_cast<Status>(U16At(reply, proto::kHeaderSize));
  const Bytes asked = Payload(request);
  Bytes payload = Payload(reply);
  if (type == 0x81) {
    // Only an ok Hello reply from the session opens the link. Hellos answered by the filter never
    // open it.
    if (status == Status::Ok) linked_ = true;
    if (Has("invalid-utf8-name") && payload.size() >= 6) {
      // This keeps the first four payload bytes, the status and the version, and replaces the name
      // with "zvterminal" followed by a 0xff byte.
      Bytes named = Text("zvterminal\xff");
      named.insert(named.begin(), payload.begin(), payload.begin() + 4);
      SetPayload(reply, named);
    }
    // Zeroes the version field, which sits after the status.
    if (Has("hello-version-0") && status == Status::Ok) reply[proto::kHeaderSize + 2] = reply[proto::kHeaderSize + 3] = 0;
    // This applies only when the Hello asked for 3 to 255, that is, with a high byte of 0.
    if (Has("echo-hello-version") && asked.size() >= 2 && asked[0] == 0 && asked[1] >= 3) reply[4] = asked[1];
    return;
  }
  const bool ok = status == Status::Ok;
  const std::size_t long_value = kMaxStoredText;
  // The size test is a quick bound: machine, key count and the limit. Only a decoded value longer
  // than the limit after cleaning counts. For a limit of 4096, the cut keeps 4095 bytes.
  if (type == 0x91 && status == Status::Refused && asked.size() > 4 + 2 + long_value) {
    const auto write = proto::DecodeRequestPayload(MsgType::WriteOption, asked);
    if (write && CleanUtf8(write->value).size() > long_value) {
      // Cut at a whole U+FFFD (three bytes) so that what is kept is stored.
      const std::string cleaned = CleanUtf8(write->value);
      if (Has("refused-write-kept")) state_.WriteOption(write->key, cleaned.substr(0, long_value / 3 * 3));
      if (Has("long-write-answered-0")) SetPayload(reply, {0, 0});
    }
  }
  if (type == 0x91 && Has("write-other-machine-3") && status == Status::WrongMachine) SetPayload(reply, {0, 3});
  if (type == 0x90 && Has("status-9-for-other-machine") && status == Status::WrongMachine) SetPayload(reply, {0, 9});
  // Status 2 is followed by an empty text count.
  if (type == 0x92 && Has("text-on-wrong-machine") && status == Status::WrongMachine) SetPayload(reply, {0, 2, 0, 0});
  if (type == 0x92 && Has("unknown-keys-empty") && status == Status::UnknownOption) SetPayload(reply, {0, 0, 0, 0});
  if (type == 0x92 && Has("fffd-read-as-question-mark") && ok) {
    // The value follows the status and the text count.
    const std::string value(payload.begin() + 4, payload.end());
    std::string shown;
    for (std::size_t at = 0; at < value.size(); ++at) {
      // Each three-byte U+FFFD becomes one '?', and any other byte is copied.
      const bool replacement = value.compare(at, 3, "\xef\xbf\xbd") == 0;
      shown += replacement ? '?' : value[at];
      if (replacement) at += 2;
    }
    SetPayload(reply, StatusAndText(0, shown));
  }
  // The request holds the machine and one item byte, and asked[4] is that item.
  if (type == 0xa0 && ok && asked.size() == 5) {
    if (Has("pad-info-replies")) {
      payload.push_back(0);
      SetPayload(reply, payload);
    }
    if (Has("device-text-little-endian") && asked[4] == 3) {
      // Swaps the two bytes of the text count.
      std::swap(reply[proto::kHeaderSize + 2], reply[proto::kHeaderSize + 3]);
    }
    if (Has("oversize-serial") && asked[4] == 5) {
      Bytes big = {0, 0, 0xff, 0xff};
      // The count 0xffff and 65535 letters make 65539 bytes. The status stays 0.
      big.resize(4 + 0xffff, 'Z');
      SetPayload(reply, big);
    }
  }
  if (type == 0x93 && ok) {
    if (Has("restart-forgets")) {
      // These writes go to the shared state, so every link sees them.
      state_.WriteOption("WIFI", "0");
      state_.WriteOption("ZVWIFI", "0");
    }
    // Emptying the reply also skips the link faults below.
    if (Has("restart-silently")) reply.clear();
    // The close stays; only the restart is dropped.
    if (Has("restart-only-own-link")) outcome.restart = false;
  }
  // The wrong-machine reply still goes out, but the terminal restarts and the link closes.
  if (type == 0x93 && status == Status::WrongMachine && Has("restart-any-machine")) {
    outcome.restart = true;
    outcome.close = true;
  }
  // The faults below apply only to replies still present on an open link.
  if (reply.empty() || !linked_) return;
  // An id of 1 goes out as 01 00 00 00.
  if (Has("little-endian-ids")) std::reverse(reply.begin() + 8, reply.begin() + 12);
  if (Has("reply-type-clear")) reply[5] = static_cast<std::uint8_t>(reply[5] & ~kReplyBit);
  // The copy is taken after the id and type changes, so it carries them too. It never closes or
  // restarts.
  if (Has("reply-twice")) extra.push_back(Outcome{reply, false, false});
}

}  // namespace zv::term
