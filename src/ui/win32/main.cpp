// The Windows program. It takes no command-line arguments.
#include "ui/win32/dialog_main.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  return norvane::DialogMain(instance);
}
