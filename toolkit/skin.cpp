#include "toolkit/skin.h"

#include <stdexcept>
#include <utility>

namespace zv::tk {

SkinData::SkinData(SkinSettings settings) : settings_(std::move(settings)) {}

SkinData::~SkinData() { Deactivate(); }

SkinSettings SkinData::ReadResource(std::wstring_view name) {
  const std::wstring resourceName(name);
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC resource = FindResourceW(module, resourceName.c_str(), MAKEINTRESOURCEW(10));
  HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) throw std::runtime_error("The skin data resource is missing");
  return ParseSkinData(
      std::string_view(static_cast<const char*>(bytes), SizeofResource(module, resource)));
}

void SkinData::Activate(HWND) { active_ = true; }

void SkinData::Deactivate() { active_ = false; }

bool SkinData::Skins(HWND) { return false; }

}  // namespace zv::tk
