// The window's keys for the keyed link: the key file ZVUpdate.keys beside
// the program, else the one in the user's application-data folder, else no
// key. The file is read afresh at each Connect, so a file a technician puts
// in place (or mends) counts at the next Connect, with no restart.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "sdk/zvterm_sdk.h"

namespace zv::ui {

inline constexpr wchar_t kKeyFileName[] = L"ZVUpdate.keys";

// Where the window looks for its key file, in order: beside the program,
// then in the user's application-data folder.
std::vector<std::filesystem::path> KeyFilePlaces();

// The keys of the first place that holds a file; null when none does. A file
// that is there but cannot be used (unreadable, a folder, a bad line) throws
// keylink::KeyFileError naming it and saying why, and no later place is
// tried: that file meant a key, and an unkeyed link must not stand in.
std::shared_ptr<const keylink::KeyRing> LoadWindowKeys(const std::vector<std::filesystem::path>& places);

}  // namespace zv::ui
