// The words for each reason an operation failed (zvterm_sdk.h).
#include <string>

#include "protocol/wire.h"
#include "zvterm_sdk.h"

namespace zv {

// One short name per SdkErrorKind, suited to logs; the texts for the header-level reply errors
// live in reply_check.cpp, not here.
const char* SdkErrorKindName(SdkErrorKind kind) {
  switch (kind) {
    case SdkErrorKind::None: return "none";
    case SdkErrorKind::Refused: return "refused";
    case SdkErrorKind::NoLink: return "no link";
    case SdkErrorKind::InvalidArgument: return "invalid argument";
    case SdkErrorKind::ConnectionRefused: return "connection refused";
    case SdkErrorKind::ConnectFailed: return "connect failed";
    case SdkErrorKind::ConnectTimeout: return "connect timeout";
    case SdkErrorKind::NotATerminal: return "not a terminal";
    case SdkErrorKind::OtherVersion: return "other protocol version";
    case SdkErrorKind::ReplyTimeout: return "reply timeout";
    case SdkErrorKind::LinkLost: return "link lost";
    case SdkErrorKind::InvalidReply: return "invalid reply";
    case SdkErrorKind::WrongKey: return "wrong key";
    case SdkErrorKind::NeedsKey: return "needs a key";
    case SdkErrorKind::TerminalHasNoKey: return "has no key";
  }
  // Reached only by a value outside the listed enumerators, for instance one cast from an integer.
  return "unknown";
}

// Full sentences for a user. Only Refused uses more of the error than its kind: the terminal's
// status, named by proto::StatusName and put in parentheses after the fixed words.
std::string SdkErrorText(const SdkError& error) {
  switch (error.kind) {
    case SdkErrorKind::None: return "no error";
    case SdkErrorKind::Refused:
      return std::string("refused by the terminal (") + proto::StatusName(error.status) + ")";
    case SdkErrorKind::NoLink: return "no link open to the terminal";
    case SdkErrorKind::InvalidArgument:
      // This kind stands for a call stopped before anything was sent, so the terminal never saw
      // it.
      return "not sent: an invalid address, port or machine number, or a text too long";
    case SdkErrorKind::ConnectionRefused: return "connection refused: nothing listens at that address and port";
    case SdkErrorKind::ConnectFailed: return "the connection could not be made (no route to the address?)";
    case SdkErrorKind::ConnectTimeout: return "no answer within the connect limit";
    case SdkErrorKind::NotATerminal: return "something answers there, but it is not a terminal (the handshake failed)";
    case SdkErrorKind::OtherVersion: return "speaks another protocol version";
    case SdkErrorKind::ReplyTimeout: return "no reply within the call limit";
    case SdkErrorKind::LinkLost: return "the link was lost (reset or closed by the terminal)";
    case SdkErrorKind::InvalidReply: return "the terminal sent an invalid reply";
    case SdkErrorKind::WrongKey:
      return "wrong key: the terminal holds another key than the one held for it here (compare key ids)";
    case SdkErrorKind::NeedsKey:
      // NeedsKey and TerminalHasNoKey are opposite mismatches: the first has no key here for a
      // terminal that demands one, the second has a key here for a terminal that holds none.
      return "the terminal needs a key: it accepts keyed links only; put its key in the key file";
    case SdkErrorKind::TerminalHasNoKey:
      return "the terminal has no key, though one is held for it here, so no link is made; give the terminal "
             "its key, or take its line out of the key file";
  }
  // As in SdkErrorKindName, only an out-of-range kind value gets here.
  return "unknown reason";
}

}  // namespace zv
