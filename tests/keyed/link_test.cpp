// The keyed link: the NNpsk0 handshake between a client and a terminal,
// then sealed frames both ways. Every failure the protocol must report or
// refuse is made here on real messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "keyed/link.h"

namespace zv::keyed {
namespace {

// Copies the characters as bytes with no terminator, so Text("hdr") is 3 bytes and Text("client
// hello") is 12.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Both sides use this prologue, except one failure case that gives the terminal a different one.
const Bytes kPrologue = Text("hello frames of both sides");

// When Shake stops after a refused first message, second and second_payload stay empty and
// read_second stays None, so read_second means something only when read_first is None.
struct Handshake {
  Bytes first, second, first_payload, second_payload;
  LinkError read_first = LinkError::None, read_second = LinkError::None;
};

using Tamper = std::function<void(Bytes&)>;

// Runs a handshake; tamper_first/tamper_second change a message in flight.
Handshake Shake(LinkInitiator& client, LinkResponder& terminal, const Tamper& tamper_first = [](Bytes&) {},
                const Tamper& tamper_second = [](Bytes&) {}) {
  // Writing the first message is expected to succeed in every case; the tampering happens only on
  // the wire copy, between one side's write and the other's read.
  Handshake h;
  EXPECT_EQ(client.WriteFirst(Text("client hello"), h.first), LinkError::None);
  tamper_first(h.first);
  h.read_first = terminal.ReadFirst(h.first, h.first_payload);
  // A refused first message ends the exchange here: the terminal never writes a reply and the
  // client never reads one.
  if (h.read_first != LinkError::None) return h;
  EXPECT_EQ(terminal.WriteSecond(Text("terminal hello"), h.second), LinkError::None);
  tamper_second(h.second);
  h.read_second = client.ReadSecond(h.second, h.second_payload);
  return h;
}

TEST(LinkHandshake, TheRightKeyGivesBothSidesTheSameLink) {
  const Key key = NewKey();
  LinkInitiator client(key, kPrologue);
  LinkResponder terminal({key}, kPrologue);
  const Handshake h = Shake(client, terminal);
  ASSERT_EQ(h.read_first, LinkError::None);
  ASSERT_EQ(h.read_second, LinkError::None);
  EXPECT_EQ(h.first_payload, Text("client hello"));
  EXPECT_EQ(h.second_payload, Text("terminal hello"));
  // Each message is the fixed overhead plus its payload: 12 bytes for "client hello" and 14 for
  // "terminal hello", so the overhead does not depend on the payload.
  EXPECT_EQ(h.first.size(), kHandshakeOverhead + 12);
  EXPECT_EQ(h.second.size(), kHandshakeOverhead + 14);
  // The payloads travel sealed, not in the clear.
  EXPECT_EQ(std::string(h.first.begin(), h.first.end()).find("client hello"), std::string::npos);
  // The two hashes agree only if both sides took in the same prologue and the same two messages.
  EXPECT_TRUE(std::equal(client.HandshakeHash().begin(), client.HandshakeHash().end(),
                         terminal.HandshakeHash().begin(), terminal.HandshakeHash().end()));
  // TakeChannel moves the channel out, so a second call returns nothing (checked on the next
  // lines).
  std::optional<SealedChannel> client_channel = client.TakeChannel();
  std::optional<SealedChannel> terminal_channel = terminal.TakeChannel();
  ASSERT_TRUE(client_channel && terminal_channel);
  EXPECT_FALSE(client.TakeChannel()) << "a channel is handed out once";
  // Three rounds each way show that both channels keep their counters in step over several frames.
  // Open is given the same header that Seal was given.
  for (int round = 0; round < 3; ++round) {
    Bytes sealed, opened;
    ASSERT_EQ(client_channel->Seal(Text("hdr"), Text("request"), sealed), SealError::None);
    ASSERT_EQ(terminal_channel->Open(Text("hdr"), sealed, opened), SealError::None);
    EXPECT_EQ(opened, Text("request"));
    // Both buffers are emptied so that the reply round checks only the reply's bytes.
    sealed.clear();
    opened.clear();
    ASSERT_EQ(terminal_channel->Seal(Text("hdr"), Text("reply"), sealed), SealError::None);
    ASSERT_EQ(client_channel->Open(Text("hdr"), sealed, opened), SealError::None);
    EXPECT_EQ(opened, Text("reply"));
  }
}

// What goes wrong in the handshake and which side sees it as what.
TEST(LinkHandshake, FailuresAreSeenWhereTheProtocolNeedsThem) {
  const Key key = NewKey();
  auto none = [](Bytes&) {};
  // Flips the low bit at index at, or at the last byte when at is past the end, so flip(1000)
  // always hits the trailing tag. By the case names, byte 3 lies in the leading 32-byte ephemeral
  // key and byte 33 in the sealed payload after it.
  auto flip = [](std::size_t at) { return [at](Bytes& m) { m[at < m.size() ? at : m.size() - 1] ^= 0x01; }; };
  // cut shortens a message; the oversize case instead grows it, to 65536 zero-filled bytes.
  auto cut = [](std::size_t to) { return [to](Bytes& m) { m.resize(to); }; };
  // Overwrites the leading 32 bytes, the ephemeral key, with zeros; the client must report this as
  // Malformed, not as WrongKey.
  auto zero_key = [](Bytes& m) { std::fill(m.begin(), m.begin() + 32, 0); };
  // read_second is left {} (None) for cases refused at the first message; it is never compared
  // then. A different prologue is reported the same way as a wrong key.
  const struct Case {
    const char* name;
    Key client_key;
    Bytes terminal_prologue;
    Tamper tamper_first, tamper_second;
    LinkError read_first, read_second;
  } cases[] = {
      {"wrong key: refused at the first message", NewKey(), kPrologue, none, none, LinkError::WrongKey, {}},
      {"changed Hello (prologue)", key, Text("hello frames, changed"), none, none, LinkError::WrongKey, {}},
      {"first message: ephemeral key changed", key, kPrologue, flip(3), none, LinkError::WrongKey, {}},
      {"first message: payload changed", key, kPrologue, flip(33), none, LinkError::WrongKey, {}},
      {"first message: tag changed", key, kPrologue, flip(1000), none, LinkError::WrongKey, {}},
      {"first message: empty", key, kPrologue, cut(0), none, LinkError::Malformed, {}},
      {"first message: cut inside the key", key, kPrologue, cut(31), none, LinkError::Malformed, {}},
      {"first message: cut inside the tag", key, kPrologue, cut(47), none, LinkError::Malformed, {}},
      {"first message: over 65535 bytes", key, kPrologue, [](Bytes& m) { m.resize(65536); }, none,
       LinkError::Malformed, {}},
      {"reply: ephemeral key changed", key, kPrologue, none, flip(5), LinkError::None, LinkError::WrongKey},
      {"reply: tag changed", key, kPrologue, none, flip(1000), LinkError::None, LinkError::WrongKey},
      {"reply: cut inside the tag", key, kPrologue, none, cut(40), LinkError::None, LinkError::Malformed},
      {"reply: all-zero (low-order) ephemeral key", key, kPrologue, none, zero_key, LinkError::None,
       LinkError::Malformed},
  };
  // Every case builds fresh sides, because a side that has refused a message stays failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkInitiator client(c.client_key, kPrologue);
    LinkResponder terminal({key}, c.terminal_prologue);
    const Handshake h = Shake(client, terminal, c.tamper_first, c.tamper_second);
    EXPECT_EQ(h.read_first, c.read_first);
    // A refused first message must yield no payload and no terminal channel, and the reply checks
    // are skipped because Shake never ran them.
    if (c.read_first != LinkError::None) {
      EXPECT_TRUE(h.first_payload.empty()) << "nothing of a refused message is handed on";
      EXPECT_FALSE(terminal.TakeChannel());
      continue;
    }
    // A refused reply must likewise hand on no payload and give the client no channel.
    EXPECT_EQ(h.read_second, c.read_second);
    EXPECT_TRUE(h.second_payload.empty());
    EXPECT_FALSE(client.TakeChannel());
  }
}

// Once the terminal has refused a first message, a genuine first message and WriteSecond both
// return Dead, and WriteSecond writes nothing.
TEST(LinkHandshake, AFailedHandshakeStaysFailed) {
  const Key key = NewKey();
  LinkInitiator wrong(NewKey(), kPrologue), right(key, kPrologue);
  Bytes bad_first, good_first, payload, reply;
  // Both first messages are written before either is read; their results are not checked here.
  wrong.WriteFirst({}, bad_first);
  right.WriteFirst({}, good_first);
  LinkResponder terminal({key}, kPrologue);
  ASSERT_EQ(terminal.ReadFirst(bad_first, payload), LinkError::WrongKey);
  EXPECT_EQ(terminal.ReadFirst(good_first, payload), LinkError::Dead);
  EXPECT_EQ(terminal.WriteSecond({}, reply), LinkError::Dead);
  EXPECT_TRUE(reply.empty());
}

// WriteSecond before ReadFirst and ReadSecond before WriteFirst are both refused as OutOfOrder.
// The 48 zero bytes given to ReadSecond are refused on order alone, and neither side is left with
// a channel.
TEST(LinkHandshake, StepsOutOfOrderAreRefused) {
  const Key key = NewKey();
  LinkInitiator client(key, kPrologue);
  LinkResponder terminal({key}, kPrologue);
  Bytes out, payload;
  EXPECT_EQ(terminal.WriteSecond({}, out), LinkError::OutOfOrder);
  EXPECT_EQ(client.ReadSecond(Bytes(48), payload), LinkError::OutOfOrder);
  EXPECT_FALSE(client.TakeChannel());
  EXPECT_FALSE(terminal.TakeChannel());
}

// MatchedKey is the index of the key in the responder's list: 0 for old_key, 1 for new_key. An
// unknown key is refused, and its matched value is never checked.
TEST(LinkHandshake, ATerminalInRotationAcceptsTheOldAndTheNewKey) {
  const Key old_key = NewKey(), new_key = NewKey();
  const struct {
    Key client_key;
    LinkError expected;
    std::size_t matched;
  } cases[] = {{old_key, LinkError::None, 0}, {new_key, LinkError::None, 1}, {NewKey(), LinkError::WrongKey, 0}};
  for (const auto& c : cases) {
    LinkInitiator client(c.client_key, kPrologue);
    LinkResponder terminal({old_key, new_key}, kPrologue);
    const Handshake h = Shake(client, terminal);
    EXPECT_EQ(h.read_first, c.expected);
    if (c.expected != LinkError::None) continue;
    EXPECT_EQ(h.read_second, LinkError::None);
    EXPECT_EQ(terminal.MatchedKey(), c.matched);
  }
}

// Two linked channels after a real handshake.
class SealedFrames : public ::testing::Test {
 protected:
  // Tests call SetUp again part-way through to get a new link with fresh counters. emplace
  // replaces the previous channels, and key_ stays the same across those calls.
  void SetUp() override {
    LinkInitiator client(key_, kPrologue);
    LinkResponder terminal({key_}, kPrologue);
    const Handshake h = Shake(client, terminal);
    ASSERT_EQ(h.read_second, LinkError::None);
    client_.emplace(*client.TakeChannel());
    terminal_.emplace(*terminal.TakeChannel());
  }
  // Each call moves the client's send counter on, so frames must be opened in the order they were
  // sealed.
  Bytes SealFromClient(const std::string& header, const std::string& payload) {
    Bytes sealed;
    EXPECT_EQ(client_->Seal(Text(header), Text(payload), sealed), SealError::None);
    return sealed;
  }
  // After a refused frame the terminal's channel is dead: a genuine frame
  // that follows is refused too.
  void ExpectTerminalDead() {
    Bytes out;
    EXPECT_TRUE(terminal_->IsDead());
    EXPECT_EQ(terminal_->Open(Text("h"), SealFromClient("h", "genuine"), out), SealError::Dead);
    EXPECT_TRUE(out.empty());
  }

  // Set once per fixture object, so links made by repeated SetUp calls share this key but not
  // their channels.
  Key key_ = NewKey();
  std::optional<SealedChannel> client_, terminal_;
};

TEST_F(SealedFrames, AFlippedBitAnywhereIsRefusedAndEndsTheLink) {
  const std::string header = "header-16-bytes!", payload = "SetOption WiFi=1";
  const Bytes sealed = SealFromClient(header, payload);
  // The header is not carried in the sealed bytes: a 16-byte payload seals to 16 + kSealOverhead
  // bytes. The ciphertext fills bytes 0..15 and the tag starts at byte 16.
  ASSERT_EQ(sealed.size(), payload.size() + kSealOverhead);
  const struct {
    const char* part;
    bool in_header;
    std::size_t at;
  } cases[] = {{"header (associated data)", true, 0},  {"header, last byte", true, 15},
               {"ciphertext", false, 0},               {"ciphertext, last byte", false, payload.size() - 1},
               {"tag, first byte", false, payload.size()}, {"tag, last byte", false, sealed.size() - 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    // A fresh link for each case, because the previous case left the terminal's channel dead.
    SetUp();
    Bytes h = Text(header), s = SealFromClient(header, payload), out;
    (c.in_header ? h : s)[c.at] ^= 0x80;
    // Flipping the top bit of any byte, whether in the header, the ciphertext or the tag, gives
    // BadTag, not a more specific error.
    EXPECT_EQ(terminal_->Open(h, s, out), SealError::BadTag);
    EXPECT_TRUE(out.empty()) << "nothing of a forged frame is handed on";
    ExpectTerminalDead();
  }
}

TEST_F(SealedFrames, ReplayedReorderedAndDroppedFramesAreRefused) {
  const Bytes first = SealFromClient("h", "first"), second = SealFromClient("h", "second");
  Bytes out;
  ASSERT_EQ(terminal_->Open(Text("h"), first, out), SealError::None);
  // A replayed frame fails because the receive counter has moved on to 1, and that failure also
  // ends the link.
  EXPECT_EQ(terminal_->Open(Text("h"), first, out), SealError::BadTag) << "replayed";
  ExpectTerminalDead();

  SetUp();
  const Bytes a = SealFromClient("h", "a"), b = SealFromClient("h", "b");
  out.clear();
  // b was sealed with counter 1 while 0 is due, so it fails the tag check.
  EXPECT_EQ(terminal_->Open(Text("h"), b, out), SealError::BadTag) << "reordered, or the first one dropped";
  EXPECT_TRUE(out.empty());
  // a is genuine and due, but the BadTag before it has already killed the channel.
  EXPECT_EQ(terminal_->Open(Text("h"), a, out), SealError::Dead);
}

TEST_F(SealedFrames, AClaimedCounterMustBeTheOneDue) {
  const Bytes frame = SealFromClient("h", "x");
  Bytes out;
  EXPECT_EQ(terminal_->NextReceiveCounter(), 0u);
  // Claiming counter 1 while 0 is due is refused as WrongCounter, and that refusal also kills the
  // channel.
  EXPECT_EQ(terminal_->Open(Text("h"), frame, 1, out), SealError::WrongCounter);
  ExpectTerminalDead();

  SetUp();
  const Bytes again = SealFromClient("h", "x");
  // On a fresh link the frame carries counter 0, which is the one due, so it opens and the receive
  // counter becomes 1.
  EXPECT_EQ(terminal_->Open(Text("h"), again, 0, out), SealError::None);
  EXPECT_EQ(terminal_->NextReceiveCounter(), 1u);
}

TEST_F(SealedFrames, ClearTextReflectedAndForeignFramesAreRefused) {
  Bytes out;
  // A frame in the clear, padded to look sealed.
  EXPECT_EQ(terminal_->Open(Text("h"), Text("SetOption WiFi=1 and a fake tag!"), out), SealError::BadTag);

  SetUp();
  // The client's own frame sent back to it: each direction has its own key.
  const Bytes mine = SealFromClient("h", "x");
  // The client's receive key differs from its send key, so it cannot open its own frame.
  EXPECT_EQ(client_->Open(Text("h"), mine, out), SealError::BadTag);

  SetUp();
  // A frame recorded on another link under the same key: every link has keys of its own.
  const Bytes recorded = SealFromClient("h", "x");
  // The frame recorded on the previous link fails on this one, although key_ is the same.
  SetUp();
  EXPECT_EQ(terminal_->Open(Text("h"), recorded, out), SealError::BadTag);
  EXPECT_TRUE(out.empty());
}

TEST_F(SealedFrames, ATooLongPayloadIsRefusedWithoutEndingTheLink) {
  Bytes sealed, out;
  // A payload over the limit is refused as TooLong; nothing is written, the send counter stays at
  // 0, and the link stays usable.
  EXPECT_EQ(client_->Seal(Text("h"), Bytes(kMaxSealedPayload + 1), sealed), SealError::TooLong);
  EXPECT_TRUE(sealed.empty());
  EXPECT_EQ(client_->NextSendCounter(), 0u);
  ASSERT_EQ(client_->Seal(Text("h"), Bytes(kMaxSealedPayload), sealed), SealError::None);
  // A payload of exactly the limit seals to the largest Noise message, so kMaxSealedPayload +
  // kSealOverhead equals noise::kMaxMessage.
  EXPECT_EQ(sealed.size(), noise::kMaxMessage);
  EXPECT_EQ(terminal_->Open(Text("h"), sealed, out), SealError::None);
  EXPECT_EQ(out.size(), kMaxSealedPayload);
}

}  // namespace
}  // namespace zv::keyed
