#include "folders.h"

#include <windows.h>
#include <shlobj.h>

#include <string>

namespace zv::tk {

std::filesystem::path ProgramFolder() {
  // Long paths can exceed MAX_PATH: grow until the whole name fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path).parent_path();
    }
    path.resize(path.size() * 2);
  }
}

std::filesystem::path UserAppDataFolder() {
  PWSTR folder = nullptr;
  std::filesystem::path result;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder))) result = folder;
  CoTaskMemFree(folder);  // also when the call failed
  return result;
}

}  // namespace zv::tk
