// Where the program and the user's files are, as the system says.
#pragma once

#include <filesystem>

namespace zv::tk {

// The folder that holds the running program's .exe.
std::filesystem::path ProgramFolder();
// The user's roaming application-data folder (%APPDATA%), or an empty path
// when the system has none for this user.
std::filesystem::path UserAppDataFolder();

}  // namespace zv::tk
