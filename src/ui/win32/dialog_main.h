// The Windows program's body: COM, the common controls, the modeless main
// dialog from its template and the message loop.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace norvane {

// 0 after a normal end; -1 when COM cannot be initialised or the dialog
// cannot be created (each says so in a message box first).
int DialogMain(HINSTANCE instance);

}  // namespace norvane
