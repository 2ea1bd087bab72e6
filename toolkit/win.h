// Small helpers over the Windows API that several parts of the toolkit need.
#pragma once

#include <windows.h>

#include <string>

namespace zv::tk {

std::wstring WindowText(HWND window);
// The display's pixels per inch (LOGPIXELSY), 96 when it cannot be read.
int DisplayDpi();

}  // namespace zv::tk
