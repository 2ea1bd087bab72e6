// 14 Version 2: the keyed link. A keyed run (--keys FILE with a key for the
// terminal) checks these in place of the unkeyed cases; a run without a key
// checks the rules of a terminal that holds none. zvconform is the client,
// so it fixes its own ephemeral key where a case wants known bytes, and it
// plays the man in the middle of its own links: a bit flipped in each part
// of a sealed frame, frames replayed, reordered and dropped, clear text
// after the handshake. Each of those sends a write, and then reads the
// option on a new link: a frame that fails its check must change nothing.
#include <algorithm>
#include <functional>
#include <thread>

#include "case_kit.h"
#include "keyed_kit.h"

namespace zv::conform {

using proto::Bytes;
using proto::MsgType;
using proto::Reply;
using proto::Status;

namespace {

using namespace std::chrono_literals;

// Section headings for the cases below; the report prints a heading before the first case of each
// section, so cases that share one of these strings are grouped together.
const std::string s142 = "14.2 Keys", s143 = "14.3 Negotiation and no downgrade", s144 = "14.4 The handshake",
                  s145 = "14.5 Sealed frames", s146 = "14.6 Failed handshakes", s147 = "14.7 ReadState",
                  s148 = "14.8 Changing a key", s1410 = "14.10 Malformed frames on a keyed link";

// The reason given for Hidden cases whose rule concerns how the terminal reads its key file, which
// no exchange on the network can show.
constexpr char kKeyFileReading[] = "a key file's reading: not observable on the network (protocol.md's index)";

// The source addresses of the cases whose handshakes fail on purpose, one
// each, so that the terminal's slowing down of one (14.6) touches no other.
enum Source : int { kWrongKeySource = 5, kBindingSource, kFreshSource, kSlowedSource, kOtherSource, kRotationSource };

// Failed handshakes from a throttled source: enough for the reference
// terminal's delay (three free, then 100 ms doubling) to show plainly.
constexpr int kFailures = 6;
// Used by R-14.6-2, where the slowed source's delay must still be running while another source is
// served; two more failures than kFailures give a longer delay under the doubling described above.
constexpr int kManyFailures = 8;

// A status-only reply (SetKey, CommitKey) as the case needs it.
void ExpectCode(std::uint16_t got, std::uint16_t want, const std::string& what) {
  // Failure takes what was expected, then what came: for example, want 0 and got 1 gives "SetKey
  // of a new key answered 0" against "status 1".
  if (got != want) throw Failure{what + " answered " + std::to_string(want), "status " + std::to_string(got)};
}

// A new key set pending; a terminal that cannot store one lastingly may refuse.
void SetNewKey(Context& c, KeyedLink& k, const keyed::Key& key) {
  // Status 1 turns the case into a Skip rather than a Failure; any other status except 0 fails
  // through ExpectCode.
  const std::uint16_t status = SetKey(c, k, key);
  if (status == 1) throw Skip{"the terminal refused SetKey (1), as one without lasting storage does"};
  ExpectCode(status, 0, "SetKey of a new key");
}

// A bit of a frame's byte changed, as a man in the middle would.
void Flip(Bytes& bytes, std::size_t at, std::uint8_t bit = 0x01) {
  // An index past the end changes nothing. The XOR flips only the given bit: with the default
  // 0x01, a type byte 0x11 becomes 0x10 and back again.
  if (at < bytes.size()) bytes[at] ^= bit;
}
// An empty frame is left as it is; otherwise the last byte is flipped, which in a sealed frame
// lies in the tag.
void FlipLast(Bytes& bytes, std::uint8_t bit = 0x01) {
  if (!bytes.empty()) Flip(bytes, bytes.size() - 1, bit);
}


// The basic cases everything else stands on: a Hello of version 2, then the handshake.
const std::vector<std::string> kNeedsHello = {"R-14.3-2"};
// Cases that need a full keyed link stand on both the version 2 Hello and the handshake.
const std::vector<std::string> kNeedsLink = {"R-14.3-2", "R-14.4-1"};
// In a run without a key, the unkeyed cases a case's version 1 link stands on.
std::vector<std::string> AndUnkeyed(std::vector<std::string> keyed, const std::vector<std::string>& unkeyed) {
  // Keyed prerequisites come first, then the unkeyed ones; duplicates are kept as given.
  keyed.insert(keyed.end(), unkeyed.begin(), unkeyed.end());
  return keyed;
}
// Cases that read several sealed replies on one link stand on R-14.5-1 too.
const std::vector<std::string> kNeedsSealed = {"R-14.3-2", "R-14.4-1", "R-14.5-1"};

// For example, 1234 ms becomes "1234 ms".
std::string MsText(Ms took) { return std::to_string(took.count()) + " ms"; }

// The keyed link's handshake reply when the key is not the terminal's:
// status 7 alone, then the connection closed.
void ExpectWrongKey(Context& c, KeyedLink& k, const std::string& what) {
  // Read with the handshake's own reader, since a status 7 answer comes before any sealed traffic
  // exists.
  const Received reply = ReadHandshakeReply(c, k);
  const Bytes payload = reply.Payload();
  // The reply must be the Handshake type with the reply bit set, and its payload must be exactly
  // the two bytes 00 07; a longer payload that starts with them also fails.
  if (reply.what != Got::Frame || reply.header.type != (keylink::kHandshake | proto::kReplyBit) ||
      payload != Bytes{0x00, keylink::kWrongKey}) {
    // A reply that is a frame is shown as raw hex so that the whole header can be seen; anything
    // else, such as a close or a timeout, is described instead.
    throw Failure{what + " answered by a Handshake reply of status 7 alone (00 07)",
                  reply.what == Got::Frame ? Hex(reply.raw) : Describe(reply)};
  }
  // After the status the terminal must also drop the connection; a reply on a link that stays open
  // is not enough.
  c.ExpectClosed(k.link, "a Handshake reply of status 7");
}

// A handshake from `source` that succeeds: the terminal forgets that
// source's failures, so a case leaves no delay behind it.
void ClearFailures(Context& c, const std::string& source) {
  // A full handshake with the default key from that source; if it fails, the Failure it throws
  // ends the case.
  KeyedOptions from;
  from.source = source;
  OpenKeyed(c, from);
}

// `count` handshakes with a wrong key from `source`, all sent before any
// reply is read, so the terminal's delays, if any, run side by side.
void FailHandshakes(Context& c, const std::string& source, int count) {
  // Every Hello is sent before any message 1, so every link is at the handshake stage at once.
  KeyedOptions wrong;
  wrong.source = source;
  std::vector<KeyedLink> links;
  for (int i = 0; i < count; ++i) links.push_back(HelloV2(c, wrong));
  // All the links reach the same terminal, so the first link's serial is enough to derive its key;
  // OtherKey then gives one it does not hold. count must be at least 1 because of front().
  wrong.key = OtherKey(TerminalKey(c, links.front().hello.fields.serial));
  // Every message 1 is sent before any reply is read, so the waits overlap: the total time is near
  // the longest single delay, not the sum of them all.
  for (KeyedLink& k : links) SendMessage1(c, k, wrong);
  for (KeyedLink& k : links) ExpectWrongKey(c, k, "a handshake with a wrong key");
}

// WIFI as found, and a value that differs from it; skips a terminal without the option.
struct Wifi {
  // found is the value as first read; other is a value known to differ from it, for writes whose
  // effect must show.
  std::string found, other;
};
Wifi WifiNow(Context& c) {
  // A missing option means no write could be observed, so the case is skipped rather than failed.
  const std::optional<std::string> found = ReadWifi(c);
  if (!found) throw Skip{"the terminal holds no WIFI option"};
  // found "0" gives other "1"; any other found value, for example "1" or "2", gives other "0".
  return {*found, *found == "0" ? "1" : "0"};
}

// After a frame that must have been acted on in no way: WIFI still as found
// (and put back if it was not).
void ExpectWifiUnchanged(Context& c, const Wifi& wifi, const std::string& after) {
  // Read on a fresh link, since the link that carried the spoiled frame is expected to be closed.
  const std::optional<std::string> now = ReadWifi(c);
  if (now && *now == wifi.found) return;
  // When WIFI differs or is gone, found is written back before the Failure is thrown, so later
  // cases begin from the same value.
  KeyedLink k = OpenKeyed(c);
  SealedCall(c, k, WriteOf(c.machine(), kKey, wifi.found));
  throw Failure{"WIFI unchanged after " + after + " (the frame acted on in no way)",
                now ? "WIFI " + Printable(*now) + ", written by the frame" : std::string("WIFI gone")};
}

// 14.10's frames that close a link where it stands, each a row: how to get
// there, what to send. Rows of R-14.10-1 stop after the Hello of version 2;
// rows of R-14.10-2 send a second Handshake.
struct ClosingRow {
  // The requirement id the row belongs to; RunClosingRows selects rows by this string.
  const char* rule;
  const char* what;
  // Builds the frame from the link as it stands, so it can use the link's request id or its
  // message 1.
  std::function<Bytes(Context&, KeyedLink&)> frame;
  // True when the link must complete the handshake before the frame is sent; false when it stops
  // right after the version 2 Hello.
  bool after_handshake;
};

// Built once, on first use, and shared by R-14.4-6, R-14.10-1 and R-14.10-2.
const std::vector<ClosingRow>& ClosingRows() {
  // Type 0x20 is the one R-14.5-1 expects for ReadInfo replies. The two Handshake rows are one
  // byte short of and one byte over 48, and their filler byte does not matter because the length
  // alone must close the link.
  static const std::vector<ClosingRow> rows = {
      {"R-14.10-1", "a ReadInfo in place of the Handshake",
       [](Context& c, KeyedLink& k) { return proto::EncodeRequest(Id(k.link), InfoOf(c.machine(), 1)); }, false},
      {"R-14.10-1", "a ReadInfo with header version 02 in place of the Handshake",
       [](Context& c, KeyedLink& k) {
         const Bytes payload = proto::EncodeRequestPayload(InfoOf(c.machine(), 1));
         // A plain ReadInfo payload put in a keyed header, so only the header version differs from
         // the first row.
         return keylink::EncodeKeyedFrame(0x20, Id(k.link), payload);
       },
       false},
      {"R-14.10-1", "a Handshake of 47 bytes",
       [](Context&, KeyedLink& k) { return keylink::EncodeKeyedFrame(keylink::kHandshake, Id(k.link), Bytes(47, 9)); },
       false},
      {"R-14.10-1", "a Handshake of 49 bytes",
       [](Context&, KeyedLink& k) { return keylink::EncodeKeyedFrame(keylink::kHandshake, Id(k.link), Bytes(49, 9)); },
       false},
      {"R-14.10-2", "a second Handshake, in the clear, after the handshake",
       [](Context&, KeyedLink& k) {
         // The client's own message 1 sent again without sealing, once the link is already keyed.
         return keylink::EncodeKeyedFrame(keylink::kHandshake, Id(k.link), k.message1);
       },
       true},
      {"R-14.10-2", "a second Handshake, sealed, after the handshake",
       [](Context&, KeyedLink& k) { return SealedRaw(k, keylink::kHandshake, k.message1); }, true},
  };
  // Returned by reference; the static vector lives for the rest of the run.
  return rows;
}

// An empty rule runs every row; otherwise only the rows whose rule matches exactly.
void RunClosingRows(Context& c, const std::string& rule) {
  for (const ClosingRow& row : ClosingRows()) {
    if (!rule.empty() && row.rule != rule) continue;
    // Each row gets a new link, because each one is expected to close the link it is sent on.
    KeyedLink k = row.after_handshake ? OpenKeyed(c) : HelloV2(c);
    c.Send(k.link, row.frame(c, k));
    // row.what names the frame in the failure if the link is not closed.
    c.ExpectClosed(k.link, row.what);
  }
}

// A Handshake on a version 1 link: possible against a terminal without a
// key, or one that allows unkeyed links.
bool HandshakeOnVersion1Link(Context& c) {
  // With a key, version 1 links exist only when the Hello reply reports keying that allows unkeyed
  // links. Without one, the check returns false and does nothing; the callers ignore that result.
  if (c.settings().key) {
    KeyedLink probe = HelloV2(c);
    if (probe.hello.fields.keying != keylink::Keying::AllowsUnkeyed) return false;
  }
  // Header version 1 and the keyed version are both tried, so a terminal that looks only at the
  // header version cannot pass.
  for (const std::uint8_t version : {std::uint8_t{1}, keylink::kKeyedVersion}) {
    Link link = c.Open();
    // A full-size Handshake payload, so the link must close because a Handshake came on a version
    // 1 link and not because of its length.
    const Bytes message(keylink::kHandshakeMessageSize, 0x42);
    // The declared length, 48, matches the payload, and the last argument sets the header version
    // under test.
    c.Send(link, RawFrame(keylink::kHandshake, Id(link), message, 48, {'Z', 'V', 'L', 'K'}, version));
    c.ExpectClosed(link, "a Handshake (header version " + std::to_string(version) + ") on a version 1 link");
  }
  return true;
}

// One way to spoil a sealed write before it is sent.
struct Spoil {
  // Named in the failure text after "a bit changed in".
  const char* what;
  // Changes the frame in place after it is sealed and before it is sent.
  std::function<void(Bytes&)> change;
};

// The rotation cases: the key the terminal held when the case began, put
// back whatever happens, through the same three steps.
class KeyRestorer {
 public:
  // The original key is the first one tried, so Restore first tries the key the terminal most
  // likely still holds.
  KeyRestorer(Context& c, keyed::Key original) : c_(c), original_(std::move(original)) { tried_.push_back(original_); }
  // Called even when the case throws, so that the key is put back. Exceptions are swallowed
  // because one that escapes a destructor during unwinding would end the program.
  ~KeyRestorer() {
    try {
      Restore();
    } catch (...) {
      // The case's verdict says what went wrong; a terminal left with
      // another key fails every later keyed case, naming the key id.
    }
  }
  // Every key the case may make current or pending must be registered before its SetKey; Restore
  // can open links only with registered keys.
  void Tried(const keyed::Key& key) { tried_.push_back(key); }
  // Back to the original key alone, by the protocol's own steps: a key
  // pending is committed (on a link of its own), then the original set,
  // proven and committed, unless it is current already.
  void Restore() {
    // Compared with the ids ReadState reports, to decide which steps are still needed.
    const std::string original_id = keyed::KeyId(original_);
    std::optional<KeyedLink> link;
    keylink::TerminalReport state;
    // The keys are tried in the order they were registered; the first one whose handshake and
    // ReadState succeed gives both the link and the state.
    for (const keyed::Key& key : tried_) {
      try {
        link = OpenWith(key);
        state = ReadState(c_, *link);
        break;
      } catch (const Failure&) {
        // A wrong key fails the handshake, so the next registered key is tried.
        link.reset();  // not this key: the next
      }
    }
    if (!link) throw Failure{"a link with one of the keys the case used", "none opened"};
    // Already back: this is also what a second call finds, for example the destructor after an
    // explicit Restore.
    if (state.key_id == original_id && state.pending_key_id.empty()) return;
    if (!state.pending_key_id.empty()) {
      // CommitKey is accepted only on a link made with the pending key, so a new link is opened
      // with it.
      link = OpenWith(KeyOf(state.pending_key_id));
      ExpectCode(CommitKey(c_, *link), 0, "CommitKey, putting the key back");
      // When the pending key was the original, committing it is the whole restore.
      if (state.pending_key_id == original_id) return;
    }
    // Sent on the link made with whichever key is now current; the original becomes pending.
    // Example, after R-14.8-2's commit: the original fails, next opens, current is next, nothing
    // is pending, so SetKey original follows.
    ExpectCode(SetKey(c_, *link, original_), 0, "SetKey, putting the key back");
    // Opening a link with the pending original proves the terminal holds it, and the commit on
    // that link makes it current again.
    KeyedLink proof = OpenWith(original_);
    ExpectCode(CommitKey(c_, proof), 0, "CommitKey, putting the key back");
  }

 private:
  KeyedLink OpenWith(const keyed::Key& key) {
    KeyedOptions with;
    with.key = key;
    // A source of its own, so the wrong-key tries made here add failures, and any delay, only to
    // that source.
    with.source = OwnSource(c_, kRotationSource);
    return OpenKeyed(c_, with);
  }
  // Maps a reported pending id back to the key bytes; an id the case never registered cannot be
  // committed from here.
  const keyed::Key& KeyOf(const std::string& id) const {
    for (const keyed::Key& key : tried_) {
      if (keyed::KeyId(key) == id) return key;
    }
    throw Failure{"a pending key the case set", "key id " + id + ", which it did not set"};
  }

  // Held by reference, so the restorer must not outlive the Context it was given.
  Context& c_;
  keyed::Key original_;
  std::vector<keyed::Key> tried_;
};

// Two preconditions in order: a key must be configured, then key changes must be allowed
// explicitly on the command line.
void NeedKeyChange(Context& c) {
  NeedKey(c);
  if (!c.settings().allow_key_change) {
    // NotAsked rather than Skip: the user has to opt in, and nothing about the terminal is known
    // from this.
    throw NotAsked{"changes the terminal's key (and puts it back): run with --allow-key-change"};
  }
}

// A key of nullopt leaves OpenKeyed to its default, which these cases use for the current key.
// expected is what ReadState must report as the key this link was made with.
keylink::TerminalReport StateOn(Context& c, const std::optional<keyed::Key>& key, keylink::LinkKey expected) {
  KeyedOptions with;
  with.key = key;
  with.source = OwnSource(c, kRotationSource);
  KeyedLink k = OpenKeyed(c, with);
  const keylink::TerminalReport state = ReadState(c, k);
  if (state.link_key != expected) {
    // The message shows 01 for Current and 02 for Pending, and the got side shows the reported
    // value as a number.
    throw Failure{std::string("ReadState's link key ") + (expected == keylink::LinkKey::Current ? "01" : "02") +
                      " on a link made with the " + (expected == keylink::LinkKey::Current ? "current" : "pending") +
                      " key",
                  std::to_string(static_cast<int>(state.link_key))};
  }
  // Returned so that callers can check the key ids as well.
  return state;
}

// A pending key of nullopt means an empty pending id is expected, and "none" in the message.
void ExpectKeyIds(const keylink::TerminalReport& state, const keyed::Key& current,
                  const std::optional<keyed::Key>& pending, const std::string& when) {
  const std::string want_pending = pending ? keyed::KeyId(*pending) : std::string();
  // Both ids must match together; for example, a correct current id with a leftover pending id
  // still fails.
  if (state.key_id != keyed::KeyId(current) || state.pending_key_id != want_pending) {
    throw Failure{"key id " + keyed::KeyId(current) + ", pending " + (pending ? want_pending : "none") + " " + when,
                  "key id " + Printable(state.key_id) + ", pending " + Printable(state.pending_key_id)};
  }
}

// A version 2 request on a version 1 link: 5 unsupported in a reply of its type.
void ExpectUnsupportedOnVersion1(Context& c, Link& link, std::uint8_t type, const Bytes& payload, const char* name) {
  // The reply must echo this id, so a reply to some other request cannot pass.
  const std::uint32_t id = Id(link);
  // RawFrame's defaults give a version 1 frame here, unlike the explicit version argument used in
  // HandshakeOnVersion1Link.
  const Received received = c.Exchange(link, RawFrame(type, id, payload));
  if (received.what != Got::Frame || received.header.type != (type | proto::kReplyBit) ||
      received.header.request_id != id || received.Payload() != Bytes{0x00, 0x05}) {
    throw Failure{std::string(name) + " on a version 1 link answered 5 unsupported (00 05)", Describe(received)};
  }
}

}  // namespace

// Hidden entries are listed with the reason they cannot be checked over the network. Each Needs
// names the case ids that must pass before this one is meaningful.
std::vector<Case> KeyedCases() {
  return {
      Hidden("R-14.2-2", Level::Must, s142, "checks a key text's prefix, length and checksum before use",
             kKeyFileReading),
      Hidden("R-14.2-3", Level::Must, s142, "shows, logs and reports no key, only its id", kInside),
      Hidden("R-14.2-4", Level::Should, s142, "wipes a key's bytes once done with it", kInside),

      Must("R-14.2-5", s142, "the serial of the Hello reply is ReadInfo's, and the key is derived from it",
           [](Context& c) {
             KeyedLink k = OpenKeyed(c);  // with a site key, a derived key that must match
             // Sealed, so the serial read back is the one the keyed link itself carries, not one
             // from an unkeyed exchange.
             const Reply info = SealedCall(c, k, InfoOf(c.machine(), 5));
             // The text must equal the Hello reply's serial byte for byte; a non-zero status fails
             // as well.
             if (info.status != Status::Ok || info.text != k.hello.fields.serial) {
               throw Failure{"ReadInfo 05 answered 0 with the Hello reply's serial " +
                                 Printable(k.hello.fields.serial),
                             Describe(info, MsgType::ReadInfo)};
             }
           })
          .Needs(kNeedsLink)
          .FailsUnder(Fault("keyed-hello-other-serial")),

      Hidden("R-14.2-7", Level::Must, s142, "refuses a key file with a bad line, naming file and line",
             kKeyFileReading),
      Hidden("R-14.2-8", Level::Must, s142, "refuses a key file others may read",
             kKeyFileReading),

      Must("R-14.3-2", s143, "a Hello of version 2 or more: 0, version 2, serial, keying; then the Handshake",
           [](Context& c) {
             // Without a key there is no version 2 Hello to accept; R-14.3-3 covers that case.
             NeedKey(c);
             // 2 is the keyed version, 3 is a later one, and 0xffff is the largest 16-bit value;
             // each must be answered as a version 2 link.
             const std::vector<std::uint16_t> versions = {2, 3, 0xffff};
             std::vector<KeyedLink> links;
             for (const std::uint16_t version : versions) {
               KeyedOptions asked;
               asked.version = version;
               links.push_back(HelloV2(c, asked));
               // Byte 4 of the frame is the header version, which must still be 01 in the Hello
               // reply even though the link becomes keyed.
               if (links.back().hello_reply_frame[4] != 1) {
                 throw Failure{"the Hello reply in header version 01 (R-9-1)", Hex(links.back().hello_reply_frame)};
               }
             }
             // The links wait for the Handshake (quiet side by side, one window
             // for all), then take it: any reply to it shows it was taken.
             for (std::size_t i = 0; i < links.size(); ++i) {
               const std::string after = "the reply to a Hello of version " + std::to_string(versions[i]);
               // Every link was opened before this loop, so once the first has waited the whole
               // window the others have been quiet at least as long; 1 ms is enough for them.
               c.ExpectQuiet(links[i].link, i == 0 ? kQuietWindow : Ms(1), after);
             }
             for (std::size_t i = 0; i < links.size(); ++i) {
               // Handshakes are sent one link at a time, each waiting for its reply; any Handshake
               // reply counts, since this case only shows the Handshake was taken.
               SendMessage1(c, links[i]);
               const Received reply = ReadHandshakeReply(c, links[i]);
               if (reply.what != Got::Frame || reply.header.type != (keylink::kHandshake | proto::kReplyBit)) {
                 throw Failure{"a Handshake reply after the Hello of version " + std::to_string(versions[i]),
                               Describe(reply)};
               }
             }
           })
          .FailsUnder("zvterminal --keyed-as-unkeyed"),

      Must("R-14.3-3", s143, "without a key: a Hello of version 2 answered 5, version 1, closed",
           [](Context& c) {
             // The opposite of R-14.3-2: it runs only when no key is configured.
             NeedNoKey(c);
             // A bare connection, so the version 2 Hello is the first frame on it.
             Link link = c.Connect();
             const Reply reply = c.Call(link, HelloOf(keylink::kKeyedVersion, "zvconform"));
             // Status 5 alone is not enough: the reply must name version 1, the version the
             // terminal does speak.
             if (reply.status != Status::Unsupported || reply.version != 1) {
               throw Failure{"a Hello of version 2 answered 5 unsupported, version 1", Describe(reply, MsgType::Hello)};
             }
             c.ExpectClosed(link, "the reply to a Hello of version 2");
           })
          .Needs(kConnect)
          .FailsUnder(Fault("open-after-hello-v2")),

      Must("R-14.3-4", s143, "with a key: a Hello of version 1 answered 5, version 2, closed (or 0 in a migration)",
           [](Context& c) {
             // The keying in a version 2 Hello reply decides which answer to a version 1 Hello is
             // correct.
             const keylink::Keying keying = HelloV2(c).hello.fields.keying;
             Link link = c.Connect();
             const Reply reply = c.Call(link, HelloOf(1, "zvconform"));
             // Keying 02 allows unkeyed links: a version 1 Hello must then be answered 0 and the
             // link must go on serving requests.
             if (keying == keylink::Keying::AllowsUnkeyed) {
               ExpectStatus(reply, MsgType::Hello, Status::Ok,
                            "a Hello of version 1 to a terminal reporting keying 02 (unkeyed allowed)");
               c.ExpectServed(link, "a version 1 Hello in a migration");
               return;
             }
             // With keying 01, both the status and the version named in the reply are checked.
             if (reply.status != Status::Unsupported || reply.version != keylink::kKeyedVersion) {
               throw Failure{"a Hello of version 1 answered 5 unsupported, version 2 (keying 01)",
                             Describe(reply, MsgType::Hello)};
             }
             c.ExpectClosed(link, "the refusal of a version 1 Hello");
           })
          .Needs(kNeedsHello)
          .FailsUnder(Fault("keyed-refusal-names-version-1")),

      Must("R-14.4-1", s144, "NNpsk0 over both Hellos, a fresh ephemeral key a link: a known-answer handshake",
           [](Context& c) {
             // zvconform's ephemeral key fixed: the same message 1 for the same Hellos,
             // so only the terminal's answer varies. It must open under our state
             // (the same protocol name, psk and prologue), be fresh on each link,
             // and the transport keys must be Split()'s, in its order.
             KeyedOptions fixed;
             // With the client's ephemeral key fixed, message 1 is the same on both links, so any
             // repeat in message 2 comes from the terminal.
             fixed.ephemeral = FixedEphemeral(1);
             KeyedLink first = OpenKeyed(c, fixed);
             ExpectSealedServed(c, first, "the handshake");
             KeyedLink second = OpenKeyed(c, fixed);
             ExpectSealedServed(c, second, "the handshake");
             // The first 32 bytes of message 2 are taken as the terminal's ephemeral public key
             // and compared between the two links.
             const Bytes e1(first.message2.begin(), first.message2.begin() + 32);
             const Bytes e2(second.message2.begin(), second.message2.begin() + 32);
             if (e1 == e2) {
               throw Failure{"a fresh terminal ephemeral key on each link",
                             "the same one twice: " + Hex(e1, 32)};
             }
             // The prologue is both Hello frames as sent: a byte of either
             // changed on our side only must fail the terminal's check.
             KeyedOptions from;
             // Two wrong-key handshakes follow, so they use a source of their own and touch no
             // other case's count of failures.
             from.source = OwnSource(c, kBindingSource);
             from.ephemeral = FixedEphemeral(1);
             for (const bool request : {true, false}) {
               KeyedLink k = HelloV2(c, from);
               // The byte is changed after the frame was sent, so only the client's prologue
               // differs from the terminal's.
               Bytes& frame = request ? k.hello_frame : k.hello_reply_frame;
               // The last byte of the Hello request holds the client's name; the last byte of the
               // reply holds the keying.
               FlipLast(frame);  // the client's name, or the keying
               SendMessage1(c, k, from);
               // A terminal that binds both Hellos into its prologue cannot open the message, and
               // answers 7.
               ExpectWrongKey(c, k, std::string("a message 1 bound to a changed ") +
                                        (request ? "Hello" : "Hello reply"));
             }
             // The two failures from the binding source are cleared by a good handshake from it.
             ClearFailures(c, from.source);
           })
          .Needs(kNeedsHello)
          .FailsUnder("zvterminal --wrong-key"),

      Must("R-14.4-3", s144, "a message 1 under another key, or with a changed tag: 7 wrong key, closed",
           [](Context& c) {
             KeyedOptions wrong;
             wrong.source = OwnSource(c, kWrongKeySource);
             KeyedLink k = HelloV2(c, wrong);
             // The key is derived from the serial, so OtherKey gives a key the terminal cannot
             // hold, and message 1 is sealed under it.
             wrong.key = OtherKey(TerminalKey(c, k.hello.fields.serial));
             SendMessage1(c, k, wrong);
             ExpectWrongKey(c, k, "a message 1 under another key");
             KeyedLink tagged = HelloV2(c, wrong);
             // This initiator has the right key and prologue, so only the changed tag can make
             // message 1 fail.
             tagged.initiator.emplace(TerminalKey(c, tagged.hello.fields.serial),
                                      keylink::Prologue(tagged.hello_frame, tagged.hello_reply_frame));
             Bytes message;
             // An empty payload, as in a normal message 1.
             tagged.initiator->WriteFirst({}, message);
             // 0x80 flips the top bit of the last byte, inside the tag.
             FlipLast(message, 0x80);
             c.Send(tagged.link, keylink::EncodeKeyedFrame(keylink::kHandshake, Id(tagged.link), message));
             ExpectWrongKey(c, tagged, "a message 1 whose tag was changed");
             // Clears the two failures, so this source does not slow down a later run.
             ClearFailures(c, wrong.source);
           })
          .Needs(kNeedsLink)
          .FailsUnder(Fault("wrong-key-status-1") + " (zvconform --only R-14.4-3)"),

      Must("R-14.4-5", s144, "a Handshake answered within 2 s",
           [](Context& c) {
             KeyedOptions fresh;
             fresh.source = OwnSource(c, kFreshSource);
             // A source with no earlier failures, so no throttling delay can be counted in the
             // time measured.
             const KeyedLink k = OpenKeyed(c, fresh);
             // handshake_took is measured by OpenKeyed; exactly 2000 ms still passes.
             if (k.handshake_took > 2000ms) {
               throw Failure{"the Handshake reply within 2 s (from a source with no failures)",
                             MsText(k.handshake_took)};
             }
           })
          .Needs(kNeedsLink)
          .FailsUnder(Fault("slow-handshake") + " (zvconform --only R-14.4-5 --case-timeout 4)"),

      Must("R-14.4-6", s144, "after a version 2 Hello only a Handshake of 48 bytes, once; none on version 1",
           [](Context& c) {
             // An empty rule runs every row: both those of R-14.10-1 and those of R-14.10-2.
             RunClosingRows(c, "");
             // Returns false, leaving that part unchecked, when the terminal allows no version 1
             // links.
             HandshakeOnVersion1Link(c);
           })
          .Needs(kNeedsLink)
          .FailsUnder(Fault("handshake-any-length") + " --fault second-handshake-ignored (zvconform --only R-14.4-6)"),

      Must("R-14.5-1", s145, "every reply sealed: header 02, length n + 16, the next counter, nothing in the clear",
           [](Context& c) {
             KeyedLink k = OpenKeyed(c);
             // Five ReadInfo items on one link, so five successive replies must each carry the
             // next counter.
             for (std::uint8_t item = 1; item <= 5; ++item) {
               // The id this request goes out with, read before it is built, so that its reply can
               // be matched.
               const std::uint32_t id = k.link.next_id;
               c.Send(k.link, SealedRequest(k, InfoOf(c.machine(), item)));
               Bytes raw;
               // Checks the reply's header and counter, opens the seal, and hands back the raw
               // frame for the search below.
               const Bytes plain = ReadSealedReply(c, k, 0x20, id, &raw);
               const auto reply = proto::DecodeReplyPayload(MsgType::ReadInfo, plain);
               if (!reply) throw Failure{"a ReadInfo reply in the seal", Hex(plain)};
               // Only texts of 4 bytes or more are searched for, since shorter runs of bytes could
               // turn up in ciphertext by chance.
               if (reply->text.size() >= 4 &&
                   std::search(raw.begin(), raw.end(), reply->text.begin(), reply->text.end()) != raw.end()) {
                 throw Failure{"ReadInfo " + std::to_string(item) + "'s text sealed, not in the clear",
                               Printable(reply->text) + " in the frame: " + Hex(raw)};
               }
             }
             // The link must still answer a further sealed request after the five replies.
             SealedCall(c, k, ReadOf(c.machine(), kKey));
           })
          .Needs(kNeedsLink)
          .FailsUnder("zvterminal --corrupt-seal-at 4"),

      Must("R-14.5-2", s145, "acts on no frame with a bit changed in its header, ciphertext or tag",
           [](Context& c) {
             // WIFI's value is taken first: every spoiled write carries other, so any write acted
             // on shows as a change.
             const Wifi wifi = WifiNow(c);
             const std::vector<Spoil> spoils = {
                 {"its header (the request id)", [](Bytes& f) { Flip(f, 11); }},
                 {"its header (the type)", [](Bytes& f) { Flip(f, 5); }},  // WriteOption 11 -> 10
                 {"its ciphertext", [](Bytes& f) { Flip(f, proto::kHeaderSize + 1); }},
                 {"its tag", [](Bytes& f) { FlipLast(f); }},
             };
             for (const Spoil& spoil : spoils) {
               // A new link for each spoil, since each spoiled frame must close the link it came
               // on.
               KeyedLink k = OpenKeyed(c);
               Bytes frame = SealedRequest(k, WriteOf(c.machine(), kKey, wifi.other));
               spoil.change(frame);
               c.Send(k.link, frame);
               const std::string what = std::string("a sealed WriteOption with a bit changed in ") + spoil.what;
               c.ExpectClosed(k.link, what);
               // Checked after every spoil, and the found value is written back if one was acted
               // on.
               ExpectWifiUnchanged(c, wifi, what);
             }
           })
          .Needs(kNeedsLink),

      Must("R-14.5-3", s145, "closes on a replayed, reordered or dropped frame, acting on nothing",
           [](Context& c) {
             const Wifi wifi = WifiNow(c);
             {
               KeyedLink k = OpenKeyed(c);
               const std::uint32_t id = k.link.next_id;
               // The same bytes are sent twice: the first copy is answered and the second reuses
               // its counter.
               const Bytes read = SealedRequest(k, ReadOf(c.machine(), kKey));
               c.Send(k.link, read);
               // 0x12 is the reply type expected for ReadOption; this confirms that the first copy
               // was served.
               ReadSealedReply(c, k, 0x12, id);
               c.Send(k.link, read);
               c.ExpectClosed(k.link, "a sealed ReadOption played again");
             }
             // true sends the write ahead of the frame sealed before it; false sends the write
             // alone.
             const std::vector<std::pair<const char*, bool>> misplaced = {
                 {"a sealed WriteOption sent before the frame sealed ahead of it (reordered)", true},
                 {"a sealed WriteOption whose predecessor never came (dropped)", false},
             };
             for (const auto& [what, reorder] : misplaced) {
               KeyedLink k = OpenKeyed(c);
               // Sealed first, so it takes the earlier counter. The write after it is sealed with
               // the next counter, which the terminal is not yet expecting.
               const Bytes earlier = SealedRequest(k, InfoOf(c.machine(), 1));
               const Bytes write = SealedRequest(k, WriteOf(c.machine(), kKey, wifi.other));
               // Concat puts both frames in one send; in both rows the write arrives before the
               // counter it was sealed with is due.
               c.Send(k.link, reorder ? Concat({write, earlier}) : write);
               c.ExpectClosed(k.link, what);
               ExpectWifiUnchanged(c, wifi, what);
             }
             // A whole recorded link played back on a new connection: a write that
             // was carried out once, then undone. The played-back handshake gets a
             // new ephemeral key from the terminal, so the write fails its check.
             KeyedLink recorded = OpenKeyed(c);
             const std::uint32_t id = recorded.link.next_id;
             const Bytes write = SealedRequest(recorded, WriteOf(c.machine(), kKey, wifi.other));
             c.Send(recorded.link, write);
             // 0x11 is the reply type expected for WriteOption, and the write must be answered.
             const Bytes reply = ReadSealedReply(c, recorded, 0x11, id);
             const auto written = proto::DecodeReplyPayload(MsgType::WriteOption, reply);
             if (!written) throw Failure{"a sealed WriteOption reply", "another payload"};
             // The write has to have been carried out, so that a replay which acted on it again
             // could be seen.
             NeedDone(*written, "a write of WIFI");
             const Bytes goodbye = SealedRequest(recorded, GoodbyeOf());
             c.Send(recorded.link, goodbye);
             {
               KeyedLink undo = OpenKeyed(c);
               // WIFI goes back to found, so a replay that acted on the write would change it to
               // other again.
               NeedDone(SealedCall(c, undo, WriteOf(c.machine(), kKey, wifi.found)), "a write of WIFI");
             }
             // Message 1 from the recorded link, put in a new Handshake frame with request id 2.
             const Bytes handshake = keylink::EncodeKeyedFrame(keylink::kHandshake, 2, recorded.message1);
             Link replay = c.Connect();
             // The whole recorded sequence goes as one send, just as a recorder on the path would
             // play it back.
             c.Send(replay, Concat({recorded.hello_frame, handshake, write, goodbye}));
             // The Hello reply and then the Handshake reply are read, so the close that follows is
             // judged on the write.
             replay.probe->ReadFrame(c.timeout());  // the Hello reply
             // Read as a keyed frame of up to kMaxSealedPayload bytes. The terminal answers with a
             // new ephemeral key, so the replayed write cannot match the new transport keys.
             replay.probe->ReadFrame(c.timeout(), keylink::kKeyedVersion, keylink::kMaxSealedPayload);
             c.ExpectClosed(replay, "a recorded link played back (its sealed write)");
             ExpectWifiUnchanged(c, wifi, "a recorded link played back");
           })
          .Needs(kNeedsLink)
          .FailsUnder(Fault("replay-answered-again")),

      Must("R-14.5-6", s145, "a value longer than a sealed reply carries (65515 bytes): 1, on any link",
           [](Context& c) {
             // A sealed frame cannot carry such a write: only a version 1
             // link of a terminal in a migration can.
             if (HelloV2(c).hello.fields.keying != keylink::Keying::AllowsUnkeyed) {
               // NotAsked, because such a value cannot be sent either way against this terminal.
               throw NotAsked{"needs a version 1 link: the terminal refuses them (keying 01), and a sealed "
                              "frame cannot carry a value this long"};
             }
             const Wifi wifi = WifiNow(c);
             Link link = c.Open();
             // 65516 bytes is one byte more than the 65515 a sealed reply can carry.
             const Reply reply = c.Call(link, WriteOf(c.machine(), kKey, std::string(65516, '1')));
             // Refused is status 1; a write this long has to be turned down even on a version 1
             // link.
             ExpectStatus(reply, MsgType::WriteOption, Status::Refused,
                          "a write of 65516 bytes to a keyed terminal (on a version 1 link)");
             ExpectWifiUnchanged(c, wifi, "a refused write of 65516 bytes");
           })
          .Needs(kNeedsLink)
          .FailsUnder("zvterminal --allow-unkeyed --fault long-write-answered-0"),

      Hidden("R-14.5-4", Level::Must, s145, "sends nothing once its counter reached 2^64 - 1",
             "needs 2^64 frames on one link (protocol.md's index)"),

      Must("R-14.5-5", s145, "answers nothing more on a link once a frame failed its check",
           [](Context& c) {
             KeyedLink k = OpenKeyed(c);
             // Both are sealed in order, so genuine holds the counter the terminal expects next
             // and next holds the one after it.
             const Bytes genuine = SealedRequest(k, InfoOf(c.machine(), 1));
             const Bytes next = SealedRequest(k, InfoOf(c.machine(), 2));
             // A copy of genuine with one bit flipped in its tag, so it carries genuine's counter.
             Bytes forged = genuine;
             FlipLast(forged);
             // The forged frame, then the genuine one it copies and the one after it:
             // a terminal that skips a bad frame and reads on answers one of them.
             c.Send(k.link, Concat({forged, genuine, next}));
             // Any reply, to genuine or to next, shows that the terminal read on past the failed
             // frame.
             c.ExpectClosed(k.link, "a frame that failed its check, followed by genuine ones");
           })
          .Needs(kNeedsLink)
          .FailsUnder(Fault("answer-failed-readinfo")),

      Should("R-14.6-1", s146, "slows down handshakes from a source after repeated failures, by 2 s at most",
           [](Context& c) {
             KeyedOptions from;
             from.source = OwnSource(c, kSlowedSource);
             // The baseline time. Since a good handshake clears the source's failures, it also
             // clears any left by an earlier run.
             const Ms before = OpenKeyed(c, from).handshake_took;  // also clears what went before
             // Six failures from this source; their replies are all read before the timing below.
             FailHandshakes(c, from.source, kFailures);
             const Ms after = OpenKeyed(c, from).handshake_took;  // and clears them again
             // At least 150 ms slower than the baseline is required: for example, a baseline of 20
             // ms needs 170 ms or more.
             if (after < before + 150ms) {
               throw Failure{"a handshake after " + std::to_string(kFailures) +
                                 " failures from its source slower by 150 ms or more than before (" +
                                 MsText(before) + ")",
                             MsText(after)};
             }
             // 2500 ms allows 500 ms beyond the 2 s limit: a baseline of 20 ms allows at most 2520
             // ms.
             if (after > before + 2500ms) {
               throw Failure{"a delay of at most 2 s", MsText(after) + " against " + MsText(before) + " before"};
             }
           })
          .Needs(kNeedsLink)
          .FailsUnder(Fault("no-throttle")),

      Must("R-14.6-2", s146, "another source, and links in progress, not delayed by one source's failures",
           [](Context& c) {
             KeyedOptions slowed;
             slowed.source = OwnSource(c, kOtherSource);
             // An empty source means OwnSource cannot give this case a source address of its own,
             // so the other source could not be told apart.
             if (slowed.source.empty()) throw NotAsked{"needs a second source address: a terminal on loopback"};
             // Opened before the failures, so it is the "link in progress" that must not be
             // slowed.
             KeyedLink in_progress = OpenKeyed(c, slowed);
             FailHandshakes(c, slowed.source, kManyFailures);
             KeyedLink held = HelloV2(c, slowed);
             // The held handshake waits out the delay now in force for its source; the timing
             // starts after it is sent.
             SendMessage1(c, held, slowed);  // waits out its delay while the others go on
             const auto start = Clock::now();
             // The default source, not the slowed one; it must get a new keyed link and a served
             // request.
             KeyedLink other = OpenKeyed(c);
             ExpectSealedServed(c, other, "another source's failures");
             ExpectSealedServed(c, in_progress, "failures from its own source");
             const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
             // Finished before the time is checked, so the source's failures are cleared even when
             // the case fails.
             FinishHandshake(c, held, ReadHandshakeReply(c, held));  // clears the failures
             // The time covers the new link and the request on the link in progress; over 800 ms
             // fails.
             if (took > 800ms) {
               throw Failure{"a new link from another source and a request on a link in progress, "
                             "within 800 ms, while one source is slowed down (by " +
                                 MsText(held.handshake_took) + ")",
                             MsText(took)};
             }
           })
          .Needs(kNeedsLink)
          .FailsUnder(Fault("throttle-blocks-all")),

      Hidden("R-14.6-3", Level::Must, s146, "delays before it checks message 1",
             "the order of a terminal's work: not observable on the network (protocol.md's index)"),

      Must("R-14.7-1", s147, "ReadState: enabled, disables held, restart pending, boot count, key ids, all true",
           [](Context& c) {
             // The watcher is kept open for the whole case, and every ReadState is sent on it.
             KeyedLink watcher = OpenKeyed(c);
             const keyed::Key key = TerminalKey(c, watcher.hello.fields.serial);
             const keylink::TerminalReport first = ReadState(c, watcher);
             // Each field is checked at once against a terminal at rest: enabled, no disables, a
             // boot count of 1 or more, the current link key, the current key's id, and nothing
             // pending.
             if (!first.enabled || first.disables_held != 0 || first.boot_count == 0 ||
                 first.link_key != keylink::LinkKey::Current || first.key_id != keyed::KeyId(key) ||
                 !first.pending_key_id.empty()) {
               throw Failure{"enabled 01, 0 disables held, a boot count of 1 or more, link key 01, key id " +
                                 keyed::KeyId(key) + ", none pending",
                             "enabled " + std::to_string(first.enabled) + ", " +
                                 std::to_string(first.disables_held) + " held, boot count " +
                                 std::to_string(first.boot_count) + ", link key " +
                                 std::to_string(static_cast<int>(first.link_key)) + ", key id " +
                                 Printable(first.key_id) + ", pending " + Printable(first.pending_key_id)};
             }
             {
               KeyedLink disabler = OpenKeyed(c);
               // The disable is held by a second link, so the watcher reads the state of another
               // link's hold.
               NeedDone(SealedCall(c, disabler, EnableOf(c.machine(), false)), "a disable");
               const keylink::TerminalReport held = ReadState(c, watcher);
               if (held.enabled || held.disables_held != 1) {
                 throw Failure{"enabled 00, 1 disable held, while another link holds a disable",
                               "enabled " + std::to_string(held.enabled) + ", " +
                                   std::to_string(held.disables_held) + " held"};
               }
             }  // the disabler's connection closes: its disable ends (R-6.3-3)
             keylink::TerminalReport after;
             // Polled every 20 ms for up to 2 s, since the terminal may take a moment to see the
             // close.
             for (const auto deadline = Clock::now() + 2s; Clock::now() < deadline;
                  std::this_thread::sleep_for(20ms)) {
               after = ReadState(c, watcher);
               if (after.enabled && after.disables_held == 0) break;
             }
             // If the loop ended at the deadline, the last reading decides the verdict.
             if (!after.enabled || after.disables_held != 0) {
               throw Failure{"enabled 01, 0 held, within 2 s of the disabling link's close",
                             "enabled " + std::to_string(after.enabled) + ", " +
                                 std::to_string(after.disables_held) + " held"};
             }
             // Reads WIFI's current value, to write the same value back below.
             const Reply wrote = SealedCall(c, watcher, ReadOf(c.machine(), kKey));
             // A status other than 0 means there is no WIFI to write, so restart pending cannot be
             // shown and the case ends as passed.
             if (wrote.status != Status::Ok) return;  // no WIFI: restart pending not shown
             // Writing the same value must still be answered 0 and must mark a restart as pending.
             NeedDone(SealedCall(c, watcher, WriteOf(c.machine(), kKey, wrote.text)), "a write of WIFI");
             if (!ReadState(c, watcher).restart_pending) {
               throw Failure{"restart pending 01 after a WriteOption answered 0", "00"};
             }
           })
          .Needs(kNeedsSealed)
          .FailsUnder(Fault("state-never-restart-pending")),

      Must("R-14.7-2", s147, "the boot count grows by one at a restart, nothing left pending",
           [](Context& c) {
             KeyedLink k = OpenKeyed(c);
             // The boot count before the restart; the count after it must be exactly one more.
             const keylink::TerminalReport before = ReadState(c, k);
             NeedDone(SealedCall(c, k, RestartOf(c.machine())), "a Restart");
             // Closed from this side, since the restart ends the link anyway.
             k.link.probe->Close();
             std::optional<keylink::TerminalReport> after;
             // Tried every 100 ms for up to 60 s; each try opens a new keyed link and reads its
             // state.
             for (const auto deadline = Clock::now() + 60s; !after && Clock::now() < deadline;) {
               std::this_thread::sleep_for(100ms);
               try {
                 KeyedLink back = OpenKeyed(c);
                 after = ReadState(c, back);
               } catch (const Failure&) {
                 // Not back yet.
               }
             }
             if (!after) throw Failure{"keyed links taken again within 60 s of the restart", "none"};
             // The count must grow by exactly one: a count of 5 before must read 6 after. The
             // restart that was pending must be gone.
             if (after->boot_count != before.boot_count + 1 || after->restart_pending) {
               throw Failure{"boot count " + std::to_string(before.boot_count + 1) +
                                 ", restart pending 00, after the restart",
                             "boot count " + std::to_string(after->boot_count) +
                                 ", restart pending " + std::to_string(after->restart_pending)};
             }
           })
          .Needs(kNeedsSealed)
          .Restarts()
          .FailsUnder(Fault("boot-count-stuck")),

      Must("R-14.8-1", s148, "SetKey: a new key (never the current one) pending beside it; either opens a link",
           [](Context& c) {
             // The whole case runs only with --allow-key-change; every later step relies on the
             // restorer made next.
             NeedKeyChange(c);
             KeyedLink k = OpenKeyed(c);
             const keyed::Key old = TerminalKey(c, k.hello.fields.serial);
             KeyRestorer restorer(c, old);
             // The current key offered as a new key must be refused with 1.
             ExpectCode(SetKey(c, k, old), 1, "SetKey of the current key");
             const keyed::Key first = keyed::NewKey(), second = keyed::NewKey();
             // Both keys are registered before either is set, so Restore can use whichever one the
             // terminal ends up holding.
             restorer.Tried(first);
             restorer.Tried(second);
             // May Skip on a terminal that refuses to store a new key.
             SetNewKey(c, k, first);
             ExpectKeyIds(ReadState(c, k), old, first, "after SetKey");
             // Interrupted here, the terminal is reachable with either key.
             StateOn(c, first, keylink::LinkKey::Pending);
             StateOn(c, std::nullopt, keylink::LinkKey::Current);
             // A second SetKey replaces the pending key.
             ExpectCode(SetKey(c, k, second), 0, "a second SetKey");
             ExpectKeyIds(ReadState(c, k), old, second, "after a second SetKey");
             KeyedOptions replaced;
             replaced.key = first;
             replaced.source = OwnSource(c, kRotationSource);
             // The first key was replaced by the second SetKey, so its handshake must now be
             // refused with 7.
             KeyedLink stale = HelloV2(c, replaced);
             SendMessage1(c, stale, replaced);
             ExpectWrongKey(c, stale, "a handshake with the pending key a second SetKey replaced");
             StateOn(c, second, keylink::LinkKey::Pending);
             // Called here so that the put-back can be checked; the destructor's later call then
             // finds nothing to do.
             restorer.Restore();
             ExpectKeyIds(StateOn(c, std::nullopt, keylink::LinkKey::Current), old, std::nullopt,
                          "once the key is put back");
           })
          .Needs(kNeedsSealed)
          .Last()  // a key change, put back or not, spoils no other case
          .FailsUnder("zvterminal --state FILE --fault setkey-current-accepted (zvconform --allow-key-change)"),

      Must("R-14.8-2", s148, "CommitKey only on the pending key's link; then the new key alone opens links",
           [](Context& c) {
             NeedKeyChange(c);
             KeyedLink k = OpenKeyed(c);
             const keyed::Key old = TerminalKey(c, k.hello.fields.serial);
             KeyRestorer restorer(c, old);
             // With nothing pending, CommitKey must be answered 1.
             ExpectCode(CommitKey(c, k), 1, "CommitKey with no key pending");
             const keyed::Key next = keyed::NewKey();
             restorer.Tried(next);
             SetNewKey(c, k, next);
             // Refused because k was made with the current key; only a link made with the pending
             // key may commit it.
             ExpectCode(CommitKey(c, k), 1, "CommitKey on a link made with the current key");
             // The refused commit must leave both the current and the pending id as they were.
             ExpectKeyIds(ReadState(c, k), old, next, "after a refused CommitKey");
             KeyedOptions with;
             with.key = next;
             with.source = OwnSource(c, kRotationSource);
             KeyedLink proof = OpenKeyed(c, with);
             // Accepted on a link made with the pending key, which proves the terminal holds it.
             ExpectCode(CommitKey(c, proof), 0, "CommitKey on the pending key's link");
             ExpectKeyIds(ReadState(c, proof), next, std::nullopt, "after CommitKey");
             // A link made with the old key before the commit must go on being served until it
             // ends.
             ExpectSealedServed(c, k, "a commit (a link of the old key stays until it ends)");
             KeyedOptions old_key;
             old_key.key = old;
             old_key.source = OwnSource(c, kRotationSource);
             KeyedLink refused = HelloV2(c, old_key);
             SendMessage1(c, refused, old_key);
             // After the commit the old key must no longer open links.
             ExpectWrongKey(c, refused, "a handshake with the key replaced by CommitKey");
             restorer.Restore();
             ExpectKeyIds(StateOn(c, std::nullopt, keylink::LinkKey::Current), old, std::nullopt,
                          "once the key is put back");
           })
          .Needs(kNeedsSealed)
          .Last()  // a key change, put back or not, spoils no other case
          .FailsUnder("zvterminal --state FILE --fault commit-unproven (zvconform --allow-key-change)"),

      Hidden("R-14.8-3", Level::Must, s148, "stores each step of a key change as one atomic change",
             "a loss of power inside the terminal: not observable on the network (protocol.md's index)"),

      Must("R-14.8-4", s148, "ReadState, SetKey and CommitKey on a version 1 link: 5, acted on in no way",
           [](Context& c) {
             std::optional<keyed::Key> current;
             // With a key, a version 1 link is possible only in a migration, shown by keying 02.
             if (c.settings().key) {
               KeyedLink probe = HelloV2(c);
               if (probe.hello.fields.keying != keylink::Keying::AllowsUnkeyed) {
                 throw NotAsked{"needs a version 1 link: the terminal refuses them (keying 01)"};
               }
               // Kept, so that at the end the key can be shown to be unchanged.
               current = TerminalKey(c, probe.hello.fields.serial);
             }
             // A new random key, offered in SetKey; it must not be taken.
             const keyed::Key offered = keyed::NewKey();
             Link link = c.Open();
             // Each of the three version 2 requests is sent on the same version 1 link, and each
             // must be answered 00 05.
             ExpectUnsupportedOnVersion1(c, link, keylink::kReadState, keylink::EncodeMachineRequest(c.machine()),
                                         "ReadState");
             ExpectUnsupportedOnVersion1(c, link, keylink::kSetKey, keylink::EncodeSetKeyRequest(c.machine(), offered),
                                         "SetKey");
             ExpectUnsupportedOnVersion1(c, link, keylink::kCommitKey, keylink::EncodeMachineRequest(c.machine()),
                                         "CommitKey");
             // The link must still be served after all three requests.
             c.ExpectServed(link, "version 2 requests on a version 1 link");
             if (!current) {
               // Still a terminal without a key: the offered key was not taken.
               Link after = c.Connect();
               // Without a key a version 2 Hello is answered 5; any other status would mean the
               // offered key was taken.
               const Reply hello = c.Call(after, HelloOf(keylink::kKeyedVersion, "zvconform"));
               if (hello.status != Status::Unsupported) {
                 throw Failure{"still no key after a SetKey on a version 1 link (a version 2 Hello answered 5)",
                               Describe(hello, MsgType::Hello)};
               }
               return;
             }
             // With a key, the current id must be the same and nothing may be pending.
             ExpectKeyIds(StateOn(c, std::nullopt, keylink::LinkKey::Current), *current, std::nullopt,
                          "after a SetKey on a version 1 link");
           })
          .Needs(AndUnkeyed(kNeedsHello, kExchanges))
          .FailsUnder("zvterminal --allow-unkeyed --fault keyed-requests-refused-on-v1"),

      Must("R-14.10-1", s1410, "after a version 2 Hello: anything but a Handshake of 48 bytes closes",
           [](Context& c) { RunClosingRows(c, "R-14.10-1"); })
          .Needs(kNeedsHello)
          .FailsUnder(Fault("handshake-any-length") + " (zvconform --only R-14.10-1)"),

 Must("R-14.10-2", s1410, "a second Handshake, or one on a version 1 link, closes",
           [](Context& c) {
             // Without a key no keyed link exists, so only the version 1 part runs.
             if (c.settings().key) RunClosingRows(c, "R-14.10-2");
             HandshakeOnVersion1Link(c);
           })
          .Needs(AndUnkeyed(kNeedsLink, kLink))
          .FailsUnder(Fault("second-handshake-ignored") + " (zvconform --only R-14.10-2)"),

      Must("R-14.10-3", s1410, "after the handshake: a frame in the clear, short or overlong closes, acting on nothing",
           [](Context& c) {
             const Wifi wifi = WifiNow(c);
             // Each row builds one frame sent after a completed handshake, on a new link.
             const std::vector<std::pair<std::string, std::function<Bytes(KeyedLink&)>>> rows = {
                 {"a WriteOption in the clear (header version 01)",
                  [&](KeyedLink& k) {
                    return proto::EncodeRequest(Id(k.link), WriteOf(c.machine(), kKey, wifi.other));
                  }},
                 {"a WriteOption in the clear with header version 02",
                  [&](KeyedLink& k) {
                    Bytes plain = proto::EncodeRequestPayload(WriteOf(c.machine(), kKey, wifi.other));
                    // The payload is padded to at least 17 bytes, more than a 16-byte tag, so the
                    // frame has a sealed frame's length and must close for failing its check.
                    plain.resize(std::max<std::size_t>(plain.size(), 17), 0);
                    return keylink::EncodeKeyedFrame(0x11, Id(k.link), plain);
                  }},
                 {"a frame of version 02 with a 15-byte payload",
                  [](KeyedLink& k) { return keylink::EncodeKeyedFrame(0x20, Id(k.link), Bytes(15, 1)); }},
                 {"a header of version 02 naming a payload of 65553 bytes",
                  [](KeyedLink& k) { return RawFrame(0x20, Id(k.link), {}, 65553, {'Z', 'V', 'L', 'K'}, 2); }},
             };
             for (const auto& [what, frame] : rows) {
               KeyedLink k = OpenKeyed(c);
               c.Send(k.link, frame(k));
               c.ExpectClosed(k.link, what);
             }
             // One check covers every row: each write carries other, so any of them acted on
             // changes WIFI.
             ExpectWifiUnchanged(c, wifi, "writes in the clear after the handshake");
           })
          .Needs(kNeedsLink)
          .FailsUnder(Fault("short-sealed-frame-ignored")),

      Must("R-14.10-4", s1410, "a sealed frame whose plaintext is malformed: closed, or 4 where R-8-2 allows",
           [](Context& c) {
             // may_answer_4 marks the rows for which a sealed 4 (bad request) is allowed besides a
             // close.
             struct Row {
               const char* what;
               std::uint8_t type;
               Bytes plaintext;
               bool may_answer_4;
             };
             const std::vector<Row> rows = {
                 {"a sealed ReadOption whose text runs past its end", 0x12,
                  Concat({U32(c.machine()), {0x00, 0x09, 'W'}}), true},
                 {"a sealed SetEnabled with enabled 02", 0x10, Concat({U32(c.machine()), {0x02}}), true},
                 {"a sealed frame of a reply type", 0x92, {0x00, 0x00}, false},
             };
             for (const Row& row : rows) {
               KeyedLink k = OpenKeyed(c);
               // The id the sealed frame carries, read before SealedRaw builds it, so the reply
               // can be matched.
               const std::uint32_t id = k.link.next_id;
               c.Send(k.link, SealedRaw(k, row.type, row.plaintext));
               const Received received =
                   k.link.probe->ReadFrame(c.timeout(), keylink::kKeyedVersion, keylink::kMaxSealedPayload);
               // A close with nothing received passes for every row.
               if (received.what == Got::Closed && received.raw.empty()) continue;
               Bytes plain;
               const bool genuine = received.what == Got::Frame &&
                                    k.seal->Open(received.raw.data(), received.Payload(), plain);
               // Anything other than a close must be a genuine sealed reply of the request's type
               // with the reply bit, the same id and plaintext 00 04, and only for rows that allow
               // 4.
               if (!row.may_answer_4 || !genuine || received.header.type != (row.type | proto::kReplyBit) ||
                   received.header.request_id != id || plain != Bytes{0x00, 0x04}) {
                 throw Failure{std::string(row.what) + (row.may_answer_4 ? ": closed, or a sealed 4 bad request"
                                                                         : ": the connection closed"),
                               genuine ? "a sealed reply " + Hex(plain) : Describe(received)};
               }
               // After a 4, the link must go on serving sealed requests.
               ExpectSealedServed(c, k, std::string(row.what) + " answered 4");
             }
           })
          .Needs(kNeedsSealed)
          .FailsUnder(Fault("sealed-reply-types-answered")),
  };
}

}  // namespace zv::conform
