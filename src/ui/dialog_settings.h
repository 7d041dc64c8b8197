// The dialog's settings between runs: the picture options, the output
// folder, the folders the choosers last showed and where the window was on
// each monitor. They are kept as a small ini text in UTF-8, so that a folder
// name outside Shift-JIS survives.
#pragma once

#include <cstddef>

#include "core/memory.h"
#include "ui/dialog_layout.h"

namespace norvane {

struct DialogSettings {
  int imageFormat = 0;  // kImageFormatBmp, kImageFormatPng or kImageFormatPngForAlpha
  int pngLevel = 9;
  bool includeSubfolders = true;
  // Shift-JIS paths; none: the default (output beside the program, choosers
  // in their own start folder).
  TextHolder outputFolder;
  TextHolder fileFolder;
  TextHolder batchFolder;
  // One place per monitor, the most recent first.
  DialogPlace places[kDialogPlaceLimit];
  size_t placeCount = 0;
};

// Reads the "key=value" lines of text into settings. A value that is
// missing, out of range or damaged leaves its default; lines it does not
// know are passed over. 0 only when memory runs out.
[[nodiscard]] int DialogSettingsParse(const char* text, DialogSettings* settings);

// The ini text of settings, a new block (MemFree it); none when memory runs
// out.
[[nodiscard]] char* DialogSettingsFormat(const DialogSettings& settings);

}  // namespace norvane
