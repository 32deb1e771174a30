// The modal "Error" box: stop icon, text wrapped at half the screen's
// width, one OK button that Enter and Esc also press; silent, centred on
// the screen, every window of the program disabled while it shows.
#pragma once

#include <windows.h>

#include <string_view>

namespace quenlow::app {

void ShowErrorBox(HWND owner, std::wstring_view text);

}  // namespace quenlow::app
