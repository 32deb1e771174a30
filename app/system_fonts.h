// What the system says about its screen and fonts: the dots per inch the
// window scales its layout by, and the faces it may draw with.
#pragma once

#include <windows.h>

namespace quenlow::app {

int SystemDpi();
bool FontFamilyInstalled(const wchar_t* face);
// The face the system uses for message boxes and dialogs.
LOGFONTW SystemMessageFont();

}  // namespace quenlow::app
