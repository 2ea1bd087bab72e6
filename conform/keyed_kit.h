// What the keyed link's cases (s14_keyed.cpp) are made of: a keyed link
// opened step by step (the Hello of version 2, the handshake, sealed
// requests), each step a function of its own so a case can stop at any
// point, change a byte or play a frame again; and the version 2 requests
// (ReadState, SetKey, CommitKey).
#pragma once

#include <optional>
#include <string>

#include "context.h"
#include "keyed/key.h"
#include "keyed/link.h"
#include "keylink/keyed_frames.h"

namespace zv::conform {

// How a keyed link is opened: from where, with which key, and whether the
// client's ephemeral key is fixed (a known-answer handshake).
struct KeyedOptions {
  std::string source;                   // local address; empty: the system's choice
  std::optional<keyed::Key> key;        // another key than the terminal's (wrong, new, old)
  std::optional<keyed::EphemeralKey> ephemeral;
  std::string client = "zvconform";
  std::uint16_t version = keylink::kKeyedVersion;  // the version the Hello names
};

// One keyed link, as far as it got.
struct KeyedLink {
  Link link;
  proto::Bytes hello_frame, hello_reply_frame;
  keylink::HelloReplyV2 hello;
  std::optional<keyed::LinkInitiator> initiator;
  std::optional<keylink::FrameSeal> seal;  // once the handshake is done
  proto::Bytes message1, message2;         // the Noise messages as sent and received
  Ms handshake_took{0};                    // from message 1 sent to message 2 whole
};

// A loopback source address of its own for a case whose failed handshakes
// must not slow the others down (127.0.0.N), when the terminal is on
// loopback; else the system's choice.
std::string OwnSource(Context& c, int n);
// Sends the Goodbye, sealed.
void SealedGoodbye(Context& c, KeyedLink& k);
// Throws NotAsked unless the run holds a key for the terminal.
void NeedKey(Context& c);
// Throws NotAsked when the run holds a key for the terminal.
void NeedNoKey(Context& c);
// The terminal's key: the key file's own, or derived from its site key and
// the serial the terminal sent.
keyed::Key TerminalKey(Context& c, const std::string& serial);
// A fixed client ephemeral key (tests the terminal against known bytes).
keyed::EphemeralKey FixedEphemeral(std::uint8_t seed);
// A key that is not the terminal's.
keyed::Key OtherKey(const keyed::Key& key);

// A TCP connection from options.source.
Link ConnectFrom(Context& c, const std::string& source);
// The Hello of version 2 and its reply, which must be status 0, version 2,
// with a serial and a keying of 01 or 02, in header version 01.
KeyedLink HelloV2(Context& c, const KeyedOptions& options = {});
// Message 1, sent. The key: options.key, else the terminal's.
void SendMessage1(Context& c, KeyedLink& k, const KeyedOptions& options = {});
// The Handshake reply, read whole: its frame (header version 02).
Received ReadHandshakeReply(Context& c, KeyedLink& k);
// Message 2 checked and the link's seals made; Failure otherwise.
void FinishHandshake(Context& c, KeyedLink& k, const Received& reply);
// All of it: a keyed link ready for sealed requests.
KeyedLink OpenKeyed(Context& c, const KeyedOptions& options = {});

// Whether a keyed link opens now (a terminal back from a restart).
bool TryOpenKeyed(Context& c);

// The whole frame of a request, sealed with the link's next counter, not sent.
proto::Bytes SealedRequest(KeyedLink& k, const proto::Request& request);
proto::Bytes SealedRaw(KeyedLink& k, std::uint8_t type, const proto::Bytes& plaintext);
// Reads one sealed reply to a request of `type` with id `id`, opens it and
// returns its plaintext payload; Failure on anything else.
// `raw`: the frame as it came, when asked for.
proto::Bytes ReadSealedReply(Context& c, KeyedLink& k, std::uint8_t type, std::uint32_t id,
                             proto::Bytes* raw = nullptr);
// A sealed request and its reply, decoded as version 1 decodes its type.
proto::Reply SealedCall(Context& c, KeyedLink& k, const proto::Request& request);
// Version 2's requests.
keylink::TerminalReport ReadState(Context& c, KeyedLink& k);
std::uint16_t SetKey(Context& c, KeyedLink& k, const keyed::Key& key);
std::uint16_t CommitKey(Context& c, KeyedLink& k);
// The link still answers a sealed ReadInfo.
void ExpectSealedServed(Context& c, KeyedLink& k, const std::string& after);
// WIFI as the terminal holds it now, read on a new keyed link.
std::optional<std::string> ReadWifi(Context& c);

}  // namespace zv::conform
