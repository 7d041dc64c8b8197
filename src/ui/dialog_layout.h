// The main window's geometry, apart from any window system: where each
// control goes for a client size, the smallest and the preferred client
// size, how a path too long for its box is cut, and where the window opens
// on the monitors there are now. The layout is written in dialog units (a
// quarter of the dialog font's average character width, an eighth of its
// height), so that it follows the font and the scale as a dialog template
// does, and it is computed in pixels from the client size, so that the
// window can be resized.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "ui/dialog_ids.h"

namespace norvane {

struct DialogRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool operator==(const DialogRect&) const = default;
};

struct DialogSize {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const DialogSize&) const = default;
};

// Dialog units in pixels: the base units the dialog manager measured from
// the window's font at the DPI the window started at (startDpi), scaled by
// dpi / startDpi once the window has moved to another scale.
struct DialogUnits {
  int32_t baseX = 6;
  int32_t baseY = 12;
  int32_t dpi = 96;
  int32_t startDpi = 96;
  // Pixels of a horizontal and a vertical distance in dialog units, rounded.
  int32_t X(int32_t units) const;
  int32_t Y(int32_t units) const;
};

// The window's controls in the order of its template, which is the order
// Tab takes: the row of commands, the two paths with their progress, the
// options (the left column, then the right one, each group box before its
// contents), the log and its buttons.
inline constexpr int kDialogControls[] = {
    NORVANE_ID_CONVERT,           NORVANE_ID_BATCH_CONVERT,
    NORVANE_ID_ABORT,             NORVANE_ID_PAUSE,
    NORVANE_ID_STATUS,            NORVANE_ID_DESTINATION_LABEL,
    NORVANE_ID_DESTINATION,       NORVANE_ID_FILES_WRITTEN,
    NORVANE_ID_ITEM_PROGRESS,     NORVANE_ID_SOURCE_LABEL,
    NORVANE_ID_SOURCE,            NORVANE_ID_FILE_COUNT,
    NORVANE_ID_FILE_PROGRESS,     NORVANE_ID_FORMAT_GROUP,
    NORVANE_ID_ALL_BMP,           NORVANE_ID_ALL_PNG,
    NORVANE_ID_PNG_FOR_ALPHA,     NORVANE_ID_PNG_GROUP,
    NORVANE_ID_PNG_LEVEL_LABEL,   NORVANE_ID_PNG_LEVEL,
    NORVANE_ID_BATCH_GROUP,       NORVANE_ID_INCLUDE_SUBFOLDERS,
    NORVANE_ID_OUTPUT_GROUP,      NORVANE_ID_OUTPUT_FOLDER,
    NORVANE_ID_CHOOSE_OUTPUT,     NORVANE_ID_OUTPUT_BESIDE_PROGRAM,
    NORVANE_ID_OPEN_OUTPUT,       NORVANE_ID_LOG,
    NORVANE_ID_SAVE_LOG,          NORVANE_ID_CLEAR_LOG,
};
inline constexpr size_t kDialogControlCount = std::size(kDialogControls);

// A closed drop-down list is as high as its font makes it; its window is
// that and its open list, this many dialog units.
constexpr int32_t kDialogDropDownUnits = 70;

struct DialogControlPlace {
  int id = 0;
  DialogRect rect;  // in the client area
};
using DialogPlaces = DialogControlPlace[kDialogControlCount];

// Every control's rectangle for a client area of client, in the order of
// kDialogControls. The log takes the room the rows above it leave; a client
// area smaller than the minimum is laid out as the minimum.
void DialogLayout(const DialogUnits& units, DialogSize client, DialogPlaces& places);
// The smallest client area that shows every control whole.
DialogSize DialogLayoutMinimum(const DialogUnits& units);
// The client area of a first start: the minimum with a taller log.
DialogSize DialogLayoutPreferred(const DialogUnits& units);

// Whether text fits the box a path is shown in.
using DialogFitsFn = bool (*)(void* user, const char* text);

// What a box shows of a Shift-JIS path that may not fit it, so that its last
// folders stay in sight: the whole path when it fits; else its start up to
// the first '\', "…" and as many whole folders from its end as fit
// ("C:\…\last\folder\"); else "…" and as much of its end as fits. A new
// block (MemFree it); none for none or when memory runs out.
[[nodiscard]] char* DialogPathCut(const char* path, DialogFitsFn fits, void* user);

// ---- Where the window opens ----

// A place the window had: the monitor it was on (its whole rectangle, which
// tells the monitors apart), the window's restored rectangle and the
// monitor's DPI then, in virtual-screen pixels.
struct DialogPlace {
  DialogRect monitor;
  DialogRect window;
  int32_t dpi = 96;
  bool maximised = false;
  bool operator==(const DialogPlace&) const = default;
};
// The places kept, one per monitor, the most recent first.
constexpr size_t kDialogPlaceLimit = 8;

// A monitor there is now, with the window's outer sizes at its DPI.
struct DialogMonitor {
  DialogRect monitor;
  DialogRect work;  // the monitor less its task bars
  int32_t dpi = 96;
  DialogSize minimum;
  DialogSize preferred;
};

struct DialogPlacement {
  size_t monitor = 0;  // index into the monitors
  DialogRect window;
  bool maximised = false;
};

// Where the window opens: on the monitor of the most recent place whose
// monitor is still there, at that place with its size scaled to the
// monitor's DPI now; without one, at the preferred size in the middle of
// monitors[fallback]. Either way clamped to that monitor's work area: no
// smaller than the minimum, no larger than the work area where the minimum
// fits, and moved wholly inside it (its top left corner inside when it is
// larger). monitorCount is at least 1.
DialogPlacement DialogPlaceChoose(const DialogPlace* places, size_t placeCount,
                                  const DialogMonitor* monitors, size_t monitorCount,
                                  size_t fallback);

// Puts current first in places (room for kDialogPlaceLimit), in place of
// any place on the same monitor, dropping the oldest beyond the limit;
// returns the new count.
size_t DialogPlaceRemember(DialogPlace* places, size_t count, const DialogPlace& current);

}  // namespace norvane
