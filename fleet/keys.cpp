/*
 * Gives the command line its key options, hands the run's one KeyRing to each SDK component a
 * worker makes, fills a terminal's key columns after its pass, turns those columns into the output
 * line's note, and prints a fresh key for `new-key`.
 */
#include "keys.h"

#include <utility>

#include <CLI/CLI.hpp>

#include "keyed/key.h"

namespace zv::fleet {

void AddKeyOptions(CLI::App& command, KeyWords& words, bool set_key) {
  command
      .add_option("--keys", words.keys,
                  std::string("The key file: a keyed link to every terminal it holds a key for (default: the file ") +
                      kKeysVariable + " names, if set)")
      ->type_name("FILE");
  // set-key takes --new-keys in place of --allow-unkeyed; the early return keeps --allow-unkeyed
  // off that command.
  if (set_key) {
    command.add_option("--new-keys", words.new_keys, "The key file of the new keys (required)")->type_name("FILE");
    return;
  }
  command.add_flag("--allow-unkeyed", words.allow_unkeyed,
                   "A site in migration: reach the terminals the key file holds no key for unkeyed");
}

TermFactory WithKeys(TermFactory make_term, std::shared_ptr<const keylink::KeyRing> keys) {
  // Without keys the factory is handed back unchanged, so every link stays unkeyed.
  if (!keys) return make_term;
  return [make_term = std::move(make_term), keys = std::move(keys)] {
    std::unique_ptr<IZvTerm> term = make_term();
    // A component that is not a TCZvTerm gets no keys and is returned as made.
    if (auto* sdk = dynamic_cast<TCZvTerm*>(term.get())) sdk->UseKeys(keys);
    return term;
  };
}

void NoteKeys(pass::TerminalResult& result, const IZvTerm& term, const KeySettings& keys, std::uint32_t address) {
  if (!keys.keys) return;
  const keylink::KeyEntry* entry = keys.keys->Find(address);
  // Decided by address alone, as the SDK decides it: a terminal a key is
  // held for gets a keyed link or none.
  result.keyed = entry != nullptr;
  if (!entry) return;
  // Only a first step that is a finished Connect counts as a link, and only then is the terminal's
  // unkeyed setting read from it.
  const bool linked = !result.steps.empty() && result.steps.front().step == pass::Step::Connect &&
                      result.steps.front().outcome == pass::Outcome::Done;
  if (const auto* sdk = dynamic_cast<const TCZvTerm*>(&term)) {
    result.key_id = sdk->KeyId();
    if (linked) result.allows_unkeyed = sdk->TerminalAllowsUnkeyed();
  }
  // A key of its own is known without the terminal; a derived one needs
  // the serial the terminal sent.
  if (result.key_id.empty() && !entry->site) result.key_id = keyed::KeyId(entry->key);
}

std::string KeyNote(const pass::TerminalResult& result) {
  // A set-key result takes this form first, e.g. key_id "1a2b", new_key_id "3c4d", reachable_with
  // "new key" gives " [key 1a2b -> 3c4d; reachable with the new key]"; "?" stands for an unknown
  // current id.
  if (!result.new_key_id.empty() || !result.reachable_with.empty()) {
    std::string note = " [key " + (result.key_id.empty() ? std::string("?") : result.key_id);
    if (!result.new_key_id.empty()) note += " -> " + result.new_key_id;
    if (!result.reachable_with.empty()) note += "; reachable with the " + result.reachable_with;
    return note + "]";
  }
  // keyed is unset when no keys were given.
  if (!result.keyed) return "";
  if (!*result.keyed) return " [unkeyed]";
  std::string note = " [keyed";
  if (!result.key_id.empty()) note += ", key " + result.key_id;
  if (result.allows_unkeyed.value_or(false)) note += "; the terminal allows unkeyed links too";
  return note + "]";
}

int PrintNewKey(const Console& console) {
  const keyed::Key key = keyed::NewKey();
  std::string text = keyed::KeyText(key);
  console.out << text << "\n";
  console.out.flush();
  // The key's text is wiped once written, so it does not stay in the string's memory.
  keyed::Wipe(text.data(), text.size());
  return kExitSucceeded;
}

}  // namespace zv::fleet
