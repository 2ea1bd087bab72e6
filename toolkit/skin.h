// The skin component: gives every window of the application its look as the
// window opens (a thread hook subclasses each new window), from skin data in
// the skin's own small text format. A control whose Tag is 99 is left alone.
#pragma once

#include <windows.h>

#include <string_view>

#include "skin_data.h"

namespace zv::tk {

inline constexpr int kUnskinnedTag = 99;

class SkinData {
 public:
  explicit SkinData(SkinSettings settings);
  // Reads the skin data from a resource of type RCDATA.
  static SkinSettings ReadResource(std::wstring_view name);
  ~SkinData();
  SkinData(const SkinData&) = delete;
  SkinData& operator=(const SkinData&) = delete;

  // Skins the window with everything inside it now, and every window this
  // thread opens from now on. One skin is active per thread.
  void Activate(HWND existing);
  void Deactivate();
  bool Active() const { return active_; }
  const SkinSettings& Settings() const { return settings_; }

  // Whether the skin looks after this window.
  static bool Skins(HWND window);

 private:
  SkinSettings settings_;
  bool active_ = false;
};

}  // namespace zv::tk
