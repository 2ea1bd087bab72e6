// zvfleet and the keyed link (docs/protocol.md 14): the key options, one
// KeyRing shared by every worker, what a terminal's links told of keys (the
// report's key columns), and `zvfleet new-key`. A key is never shown,
// logged or written to a report: its key id is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fleet.h"
#include "keylink/key_file.h"
#include "pass/pass.h"

namespace CLI {
class App;
}

namespace zv::fleet {

inline constexpr char kNewKeyCommand[] = "new-key";
inline constexpr char kSetKeyCommand[] = "set-key";
// Names a key file when --keys is not given; never holds a key itself.
inline constexpr char kKeysVariable[] = "ZVFLEET_KEYS";

// The key options as typed.
struct KeyWords {
  std::string keys, new_keys;
  bool allow_unkeyed = false;
};

struct KeySettings {
  // Null: no keys given, every link unkeyed (version 1).
  std::shared_ptr<const keylink::KeyRing> keys;
  std::shared_ptr<const keylink::KeyRing> new_keys;  // set-key's --new-keys
  // Terminals the key file holds no key for are reached unkeyed (a site in
  // migration); without it they are a usage error.
  bool allow_unkeyed = false;
};

// --keys FILE and --allow-unkeyed; for set-key --keys FILE and --new-keys FILE.
void AddKeyOptions(CLI::App& command, KeyWords& words, bool set_key);

// make_term with the run's keys in each SDK component it makes: one KeyRing
// for every worker and every extra link. make_term itself when keys is null.
TermFactory WithKeys(TermFactory make_term, std::shared_ptr<const keylink::KeyRing> keys);

// The report's key columns of a terminal at `address` (host byte order)
// after its pass on `term`. Nothing when no keys were given.
void NoteKeys(pass::TerminalResult& result, const IZvTerm& term, const KeySettings& keys, std::uint32_t address);

// What the output line adds for the keyed link: " [keyed, key 1a2b3c4d]",
// " [unkeyed]", a set-key's key ids and reach; empty without keys.
std::string KeyNote(const pass::TerminalResult& result);

// `zvfleet new-key`: one new key in its text form on standard output.
int PrintNewKey(const Console& console);

}  // namespace zv::fleet
