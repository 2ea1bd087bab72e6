#include "WindowKeys.h"

#include <system_error>

#include "toolkit/folders.h"

namespace zv::ui {

std::vector<std::filesystem::path> KeyFilePlaces() {
  std::vector<std::filesystem::path> places{tk::ProgramFolder() / kKeyFileName};
  if (const std::filesystem::path app_data = tk::UserAppDataFolder(); !app_data.empty())
    places.push_back(app_data / kKeyFileName);
  return places;
}

std::shared_ptr<const keylink::KeyRing> LoadWindowKeys(const std::vector<std::filesystem::path>& places) {
  for (const std::filesystem::path& place : places) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(place, error);
    if (status.type() == std::filesystem::file_type::not_found) continue;
    // Anything else is there (or may be, when the system cannot say): the
    // one careful reader decides, and says what is wrong with it.
    return std::make_shared<const keylink::KeyRing>(keylink::KeyRing::Load(place));
  }
  return nullptr;
}

}  // namespace zv::ui
