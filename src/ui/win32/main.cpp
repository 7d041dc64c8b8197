// The Windows program. Paths it is started with (files dropped on its icon,
// 送る) are opened as a drop on its window would be.
#include "ui/win32/dialog_main.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  return norvane::DialogMain(instance);
}
