// The main window's geometry without a window: the layout at every size and
// scale (inside the window, nothing overlapping, the log growing, Tab in
// reading order, the minimum fitting a 1366×768 screen), the cutting of long
// paths, and where the window opens among the monitors.
#include "ui/dialog_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/memory.h"
#include "support/test_support.h"

namespace norvane {
namespace {

using test::Sjis;

// Base units of the dialog's font at 100, 125 and 150 %: under Wine as the
// GUI test measures them (its stand-in font is wide), and for the font of
// Windows ("ＭＳ Ｐゴシック"), whose letters are narrower; with their DPI.
struct Scale {
  DialogUnits units;
  const char* name;
};
const std::vector<Scale>& Scales() {
  static const std::vector<Scale> scales = {
      {{6, 12, 96, 96}, "Windows 96 dpi"},   {{8, 15, 120, 120}, "Windows 120 dpi"},
      {{9, 18, 144, 144}, "Windows 144 dpi"}, {{7, 13, 96, 96}, "Wine 96 dpi"},
      {{9, 16, 120, 120}, "Wine 120 dpi"},    {{11, 20, 144, 144}, "Wine 144 dpi"},
      // Started at 96 dpi, then moved to a monitor at 200 %.
      {{6, 12, 192, 96}, "moved to 192 dpi"},
  };
  return scales;
}

std::map<int, DialogRect> Layout(const DialogUnits& units, DialogSize client) {
  DialogPlaces places;
  DialogLayout(units, client, places);
  std::map<int, DialogRect> rects;
  for (size_t i = 0; i < kDialogControlCount; ++i) {
    EXPECT_EQ(places[i].id, kDialogControls[i]);
    rects[places[i].id] = places[i].rect;
  }
  return rects;
}

bool Inside(const DialogRect& inner, const DialogRect& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

bool Overlap(const DialogRect& a, const DialogRect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Each group box and what it holds.
const std::map<int, std::vector<int>>& Groups() {
  static const std::map<int, std::vector<int>> groups = {
      {NORVANE_ID_FORMAT_GROUP, {NORVANE_ID_ALL_BMP, NORVANE_ID_ALL_PNG, NORVANE_ID_PNG_FOR_ALPHA}},
      {NORVANE_ID_PNG_GROUP, {NORVANE_ID_PNG_LEVEL_LABEL, NORVANE_ID_PNG_LEVEL}},
      {NORVANE_ID_BATCH_GROUP, {NORVANE_ID_INCLUDE_SUBFOLDERS}},
      {NORVANE_ID_OUTPUT_GROUP,
       {NORVANE_ID_OUTPUT_FOLDER, NORVANE_ID_CHOOSE_OUTPUT, NORVANE_ID_OUTPUT_BESIDE_PROGRAM,
        NORVANE_ID_OPEN_OUTPUT}},
  };
  return groups;
}

// Every control has room, lies inside the client area and inside its group
// box; no two controls overlap, and no two group boxes.
void ExpectSound(const std::map<int, DialogRect>& rects, DialogSize client, const std::string& where) {
  const DialogRect area{0, 0, client.width, client.height};
  for (const auto& [id, rect] : rects) {
    EXPECT_GT(rect.Width(), 0) << where << " " << id;
    EXPECT_GT(rect.Height(), 0) << where << " " << id;
    EXPECT_TRUE(Inside(rect, area)) << where << " " << id;
  }
  for (const auto& [group, members] : Groups()) {
    for (int id : members) EXPECT_TRUE(Inside(rects.at(id), rects.at(group))) << where << " " << id;
  }
  for (const auto& [a, first] : rects) {
    for (const auto& [b, second] : rects) {
      if (a >= b) continue;
      const bool aGroup = Groups().contains(a), bGroup = Groups().contains(b);
      // A group box holds its own controls and touches no other.
      if (aGroup != bGroup) continue;
      EXPECT_FALSE(Overlap(first, second)) << where << " " << a << " and " << b;
    }
  }
}

TEST(DialogLayout, EveryControlFitsAtEverySizeAndScale) {
  for (const Scale& scale : Scales()) {
    const DialogSize minimum = DialogLayoutMinimum(scale.units);
    const DialogSize preferred = DialogLayoutPreferred(scale.units);
    EXPECT_GE(preferred.width, minimum.width);
    EXPECT_GT(preferred.height, minimum.height);
    for (DialogSize client : {minimum, preferred, DialogSize{minimum.width + 1, minimum.height},
                              DialogSize{minimum.width, minimum.height + 1},
                              DialogSize{minimum.width + 733, minimum.height + 421},
                              DialogSize{4000, 3000}}) {
      ExpectSound(Layout(scale.units, client), client,
                  std::string(scale.name) + " at " + std::to_string(client.width) + "x" +
                      std::to_string(client.height));
    }
    // A smaller client area (a window being minimised) is laid out as the
    // minimum, so nothing is squeezed to nothing.
    EXPECT_EQ(Layout(scale.units, {0, 0}), Layout(scale.units, minimum)) << scale.name;
  }
}

// What the window gains, the log gains; the rows above it stay, and the log's
// buttons follow its bottom edge. Paths and bars take the width.
TEST(DialogLayout, TheLogGrowsWithTheWindow) {
  for (const Scale& scale : Scales()) {
    const DialogSize minimum = DialogLayoutMinimum(scale.units);
    const auto small = Layout(scale.units, minimum);
    for (DialogSize grow : {DialogSize{0, 1}, DialogSize{1, 0}, DialogSize{517, 333}}) {
      const auto large = Layout(scale.units, {minimum.width + grow.width, minimum.height + grow.height});
      const DialogRect& before = small.at(NORVANE_ID_LOG);
      const DialogRect& after = large.at(NORVANE_ID_LOG);
      EXPECT_EQ(after.Width(), before.Width() + grow.width) << scale.name;
      EXPECT_EQ(after.Height(), before.Height() + grow.height) << scale.name;
      EXPECT_EQ(after.top, before.top) << scale.name;
      for (int id : {NORVANE_ID_DESTINATION, NORVANE_ID_SOURCE, NORVANE_ID_ITEM_PROGRESS,
                     NORVANE_ID_FILE_PROGRESS, NORVANE_ID_STATUS, NORVANE_ID_OUTPUT_FOLDER}) {
        EXPECT_EQ(large.at(id).Width(), small.at(id).Width() + grow.width) << scale.name << " " << id;
      }
      for (int id : {NORVANE_ID_SAVE_LOG, NORVANE_ID_CLEAR_LOG}) {
        EXPECT_EQ(large.at(id).top, small.at(id).top + grow.height) << scale.name << " " << id;
        EXPECT_EQ(large.at(id).Height(), small.at(id).Height()) << scale.name << " " << id;
      }
      for (int id : {NORVANE_ID_CONVERT, NORVANE_ID_ALL_BMP, NORVANE_ID_PNG_LEVEL,
                     NORVANE_ID_CHOOSE_OUTPUT}) {
        EXPECT_EQ(large.at(id), small.at(id)) << scale.name << " " << id;
      }
    }
  }
}

// The smallest window, with a resizable frame and its caption, fits the work
// area of a 1366×768 screen less a task bar at 100, 125 and 150 %; the
// task bar is 48 pixels at 100 % (Windows 11) and the frame 16 by 39.
TEST(DialogLayout, TheMinimumFitsA1366By768Screen) {
  for (const Scale& scale : Scales()) {
    const int32_t dpi = scale.units.dpi;
    if (dpi > 144) continue;
    const DialogSize minimum = DialogLayoutMinimum(scale.units);
    EXPECT_LE(minimum.width + 16 * dpi / 96, 1366) << scale.name;
    EXPECT_LE(minimum.height + 39 * dpi / 96, 768 - 48 * dpi / 96) << scale.name;
  }
}

// Tab takes the controls in template order; that order reads the screen:
// each next control is to the right in the same row, in a lower row, inside
// the group box before it, or at the top of a column further right.
TEST(DialogLayout, TemplateOrderReadsTheScreen) {
  for (const Scale& scale : Scales()) {
    const DialogSize minimum = DialogLayoutMinimum(scale.units);
    const auto rects = Layout(scale.units, {minimum.width + 100, minimum.height + 50});
    for (size_t i = 1; i < kDialogControlCount; ++i) {
      const DialogRect& a = rects.at(kDialogControls[i - 1]);
      const DialogRect& b = rects.at(kDialogControls[i]);
      const bool sameRow = a.top < b.bottom && b.top < a.bottom;
      const bool reads = (sameRow && b.left >= a.left) || b.top >= a.bottom || b.left >= a.right ||
                         Inside(b, a);
      EXPECT_TRUE(reads) << scale.name << ": " << kDialogControls[i - 1] << " then "
                         << kDialogControls[i];
    }
  }
}

// At start the layout's units are the dialog manager's (MulDiv of the base
// units); after a move to another scale everything scales with it.
TEST(DialogLayout, UnitsFollowTheBaseUnitsAndTheScale) {
  const DialogUnits start{7, 13, 96, 96};
  EXPECT_EQ(start.X(4), 7);
  EXPECT_EQ(start.Y(8), 13);
  EXPECT_EQ(start.X(273), 478);  // MulDiv(273, 7, 4) = 477.75
  EXPECT_EQ(start.Y(389), 632);  // MulDiv(389, 13, 8) = 632.125
  const DialogUnits moved{7, 13, 192, 96};
  const DialogUnits twice{14, 26, 96, 96};
  EXPECT_EQ(Layout(moved, {1500, 900}), Layout(twice, {1500, 900}));
  const DialogUnits back{7, 13, 96, 96};
  EXPECT_EQ(DialogLayoutMinimum(back), DialogLayoutMinimum(start));
}

// ---- Long paths ----

struct FitsInBytes {
  size_t bytes;
  int calls = 0;
};

bool Fits(void* user, const char* text) {
  auto* box = static_cast<FitsInBytes*>(user);
  ++box->calls;
  return std::strlen(text) <= box->bytes;
}

TEST(DialogPathCut, KeepsTheLastFoldersInSight) {
  const std::string dots = "\x81\x63";  // "…"
  struct Case {
    std::string path;
    size_t bytes;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"C:\\short\\", 40, "C:\\short\\"},
      {"C:\\Users\\someone\\converted\\output\\", 40, "C:\\Users\\someone\\converted\\output\\"},
      // The folder of a folder path is its last part, before the final '\'.
      {"C:\\Users\\someone\\converted\\output\\", 25, "C:\\" + dots + "\\converted\\output\\"},
      {"C:\\Users\\someone\\converted\\output\\", 14, "C:\\" + dots + "\\output\\"},
      // A file keeps its name and as many folders as fit.
      {"T:\\input\\deep\\deeper\\file.dat", 24, "T:\\" + dots + "\\deeper\\file.dat"},
      // A share keeps its start up to the first '\'.
      {"\\\\server\\share\\a\\b\\name.bin", 13, "\\" + dots + "\\name.bin"},
      // No whole folder fits beside the start: as much of the end as fits.
      {"C:\\folder\\averyveryverylongname.bin", 12, dots + "ngname.bin"},
      {"C:\\folder\\", 6, dots + "der\\"},
      // Texts with a path in them keep their start the same way.
      {Sjis("ログを保存しました: T:\\out\\sub\\norvane_log.txt"), 43,
       Sjis("ログを保存しました: T:\\") + dots + "\\norvane_log.txt"},
      // A double-byte character whose second byte is '\' is no separator,
      // and a cut never splits a character.
      {Sjis("C:\\表\\ソ\\a.bin"), 9, dots + "\\a.bin"},
      {Sjis("C:\\表\\ソ\\a.bin"), 10, dots + Sjis("ソ\\a.bin")},
      {Sjis("C:\\表表表表"), 7, dots + Sjis("表表")},
      {"nothing fits", 1, dots},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    FitsInBytes box{c.bytes};
    TextHolder shown(DialogPathCut(c.path.c_str(), Fits, &box));
    ASSERT_NE(shown, nullptr) << c.path;
    EXPECT_EQ(std::string(shown.get()), c.shown) << test::Utf8(c.path) << " in " << c.bytes;
    // Each candidate is tried by halves, not one by one.
    EXPECT_LE(box.calls, 16) << c.path;
  }
}

// ---- Where the window opens ----

DialogMonitor Monitor(DialogRect monitor, int32_t taskBar, int32_t dpi) {
  DialogMonitor m;
  m.monitor = monitor;
  m.work = {monitor.left, monitor.top, monitor.right, monitor.bottom - taskBar};
  m.dpi = dpi;
  m.minimum = {600 * dpi / 96, 400 * dpi / 96};
  m.preferred = {700 * dpi / 96, 560 * dpi / 96};
  return m;
}

TEST(DialogPlaceChoose, OpensWhereItWasOnAMonitorThatIsThereAndInsideItsWorkArea) {
  const DialogMonitor laptop = Monitor({0, 0, 1366, 768}, 40, 96);
  const DialogMonitor left = Monitor({-1920, 0, 0, 1080}, 0, 144);
  const std::vector<DialogMonitor> both = {laptop, left};
  const DialogRect laptopRect{0, 0, 1366, 768};
  const DialogRect gone{1366, 0, 3286, 1080};
  struct Case {
    std::vector<DialogPlace> places;
    std::vector<DialogMonitor> monitors;
    size_t fallback;
    DialogPlacement expected;
  };
  const std::vector<Case> cases = {
      // A first start: the preferred size in the middle of the fallback.
      {{}, both, 0, {0, {333, 84, 1033, 644}, false}},
      {{}, both, 1, {1, {-1485, 120, -435, 960}, false}},
      // Where it was, as it was.
      {{{laptopRect, {100, 50, 800, 550}, 96, false}}, both, 1, {0, {100, 50, 800, 550}, false}},
      {{{laptopRect, {100, 50, 800, 550}, 96, true}}, both, 1, {0, {100, 50, 800, 550}, true}},
      // The most recent place whose monitor is there wins.
      {{{gone, {1500, 10, 2200, 600}, 96, false}, {left.monitor, {-1800, 10, -900, 700}, 144, false},
        {laptopRect, {0, 0, 700, 500}, 96, false}},
       both, 0, {1, {-1800, 10, -900, 700}, false}},
      // Kept at 120 dpi, now at 96: the same look, so a smaller size.
      {{{laptopRect, {0, 0, 1000, 600}, 120, false}}, both, 1, {0, {0, 0, 800, 480}, false}},
      // Off the work area (a task bar moved, a resolution changed): moved in.
      {{{laptopRect, {1000, 500, 1700, 1000}, 96, false}}, both, 0, {0, {666, 228, 1366, 728}, false}},
      {{{laptopRect, {-300, -50, 400, 450}, 96, false}}, both, 0, {0, {0, 0, 700, 500}, false}},
      // Larger than the work area: cut to it; smaller than the minimum: grown.
      {{{laptopRect, {0, 0, 3000, 2000}, 96, false}}, both, 0, {0, {0, 0, 1366, 728}, false}},
      {{{laptopRect, {20, 20, 120, 120}, 96, false}}, both, 0, {0, {20, 20, 620, 420}, false}},
      // A monitor too small for the minimum: the minimum, top left inside.
      {{}, {Monitor({0, 0, 500, 300}, 0, 96)}, 0, {0, {0, 0, 600, 400}, false}},
      // A monitor that is gone with none left that matches: the fallback.
      {{{gone, {1500, 10, 2200, 600}, 96, true}}, both, 0, {0, {333, 84, 1033, 644}, false}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const DialogPlacement placement = DialogPlaceChoose(c.places.data(), c.places.size(), c.monitors.data(),
                                                        c.monitors.size(), c.fallback);
    EXPECT_EQ(placement.monitor, c.expected.monitor) << i;
    EXPECT_EQ(placement.window, c.expected.window)
        << i << ": " << placement.window.left << "," << placement.window.top << " "
        << placement.window.right << "," << placement.window.bottom;
    EXPECT_EQ(placement.maximised, c.expected.maximised) << i;
  }
}

TEST(DialogPlaceRemember, OnePlacePerMonitorTheMostRecentFirst) {
  auto place = [](int32_t monitor, int32_t x) {
    return DialogPlace{{monitor * 2000, 0, monitor * 2000 + 1000, 800}, {x, 0, x + 500, 400}, 96, false};
  };
  DialogPlace places[kDialogPlaceLimit];
  size_t count = 0;
  count = DialogPlaceRemember(places, count, place(0, 10));
  count = DialogPlaceRemember(places, count, place(1, 20));
  count = DialogPlaceRemember(places, count, place(0, 30));
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(places[0], place(0, 30));
  EXPECT_EQ(places[1], place(1, 20));
  for (int32_t m = 2; m < 12; ++m) count = DialogPlaceRemember(places, count, place(m, m));
  ASSERT_EQ(count, kDialogPlaceLimit);
  EXPECT_EQ(places[0], place(11, 11));
  EXPECT_EQ(places[kDialogPlaceLimit - 1], place(4, 4));
}

}  // namespace
}  // namespace norvane
