// The key files of a run, read and checked before any terminal is
// contacted, and `zvfleet set-key`: one terminal's key changed as
// docs/protocol.md 14.8 says (SetKey on a link made with the current key,
// the new key proven on a new link, CommitKey there), so that a change
// stopped anywhere leaves the terminal reachable with the old key or the
// new one, and its result says which.
#pragma once

#include <optional>

#include "command_line.h"
#include "keys.h"
#include "terminal_job.h"

namespace zv::fleet {

// --keys (else the file ZVFLEET_KEYS names), --new-keys and
// --allow-unkeyed into settings.keys. False after saying what is wrong: a
// key file that cannot be used, a key given in place of a file, a target
// the key file holds no key for (unless --allow-unkeyed).
bool ReadKeys(const KeyWords& words, Settings& settings, const Console& console);

// One terminal's key change. Its links come from context.make_term, each
// given the current or the new keys.
pass::TerminalResult ChangeKey(const JobContext& context, const Target& target, TerminalWatch& watch);

// For a key change stopped at once in `step`: the keys that surely open
// the terminal ("old key", "new key", "old or new key").
std::string ReachableWhenStoppedAt(std::optional<pass::Step> step);

}  // namespace zv::fleet
