#include "ui/dialog_layout.h"

#include <algorithm>
#include <cstring>

#include "core/memory.h"
#include "core/sjis.h"

namespace norvane {

namespace {

// The layout, in dialog units. Rows from the top: the commands with the
// status line, the two paths each above its progress bar, the options in
// two columns, then the log, which takes what is left, above its buttons.
constexpr int32_t kMargin = 7;
constexpr int32_t kTopButtonWidth = 48;
constexpr int32_t kTopButtonHeight = 16;
constexpr int32_t kButtonGap = 4;
constexpr int32_t kStatusGap = 8;
constexpr int32_t kRowGap = 6;
constexpr int32_t kLabelWidth = 38;
constexpr int32_t kPathLeft = kMargin + kLabelWidth + 2;
constexpr int32_t kPathHeight = 12;
constexpr int32_t kCountTop = 13;  // below its path's top
constexpr int32_t kCountHeight = 11;
constexpr int32_t kBarTop = 15;
constexpr int32_t kBarHeight = 8;
constexpr int32_t kProgressRow = 26;
constexpr int32_t kLeftColumnWidth = 200;
constexpr int32_t kColumnGap = 6;
constexpr int32_t kRightColumn = kMargin + kLeftColumnWidth + kColumnGap;
constexpr int32_t kGroupGap = 4;
constexpr int32_t kGroupInset = 6;  // a group box's contents from its sides
constexpr int32_t kGroupTitle = 10;  // from a group box's top to its first row
constexpr int32_t kRadioHeight = 12;
constexpr int32_t kFormatGroupHeight = 50;
constexpr int32_t kSmallGroupHeight = 28;
constexpr int32_t kOutputGroupHeight = 50;
constexpr int32_t kFieldHeight = 14;
constexpr int32_t kLevelLabelWidth = 120;
constexpr int32_t kLevelWidth = 36;
constexpr int32_t kCheckWidth = 120;
constexpr int32_t kButtonHeight = 14;
constexpr int32_t kChooseWidth = 50;
constexpr int32_t kBesideWidth = 118;
constexpr int32_t kOpenWidth = 70;
constexpr int32_t kOutputButtonsTop = 30;  // below the output group's top
constexpr int32_t kLogButtonWidth = 50;
constexpr int32_t kLogButtonGap = 4;
constexpr int32_t kLogMinimumHeight = 36;
constexpr int32_t kLogPreferredHeight = 110;

constexpr int32_t kProgressTop = kMargin + kTopButtonHeight + kRowGap;
constexpr int32_t kOptionsTop = kProgressTop + 2 * kProgressRow + kGroupGap;
constexpr int32_t kOptionsHeight = kFormatGroupHeight + kGroupGap + kSmallGroupHeight;
constexpr int32_t kLogTop = kOptionsTop + kOptionsHeight + kRowGap;
// Below the log: the gap, its buttons and the margin.
constexpr int32_t kBelowLog = kLogButtonGap + kButtonHeight + kMargin;
// The right column holds the three output buttons side by side.
constexpr int32_t kRightColumnWidth =
    2 * kGroupInset + kChooseWidth + kBesideWidth + kOpenWidth + 2 * kButtonGap;
constexpr int32_t kMinimumWidth = kRightColumn + kRightColumnWidth + kMargin;
constexpr int32_t kMinimumHeight = kLogTop + kLogMinimumHeight + kBelowLog;
constexpr int32_t kPreferredWidth = 520;
constexpr int32_t kPreferredHeight = kLogTop + kLogPreferredHeight + kBelowLog;

static_assert(kOptionsHeight == kSmallGroupHeight + kGroupGap + kOutputGroupHeight,
              "the two columns of options end on one line");

// units × scale / divisor, rounded half up (units are never negative here).
int32_t Scale(int32_t units, int32_t base, int32_t dpi, int32_t startDpi) {
  if (startDpi <= 0) return 0;
  const int64_t numerator = int64_t{units} * base * dpi;
  const int64_t denominator = int64_t{4} * startDpi;
  return static_cast<int32_t>((2 * numerator + denominator) / (2 * denominator));
}

class Placer {
 public:
  Placer(const DialogUnits& units, DialogPlaces& places) : u_(units), places_(places) {
    for (size_t i = 0; i < kDialogControlCount; ++i) places_[i] = {kDialogControls[i], {}};
  }
  // A rectangle in pixels.
  void Set(int id, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    for (DialogControlPlace& place : places_) {
      if (place.id == id) place.rect = {left, top, right, bottom};
    }
  }
  // A rectangle of fixed place and size in dialog units.
  void Box(int id, int32_t left, int32_t top, int32_t width, int32_t height) {
    Set(id, u_.X(left), u_.Y(top), u_.X(left + width), u_.Y(top + height));
  }

 private:
  const DialogUnits& u_;
  DialogPlaces& places_;
};

}  // namespace

int32_t DialogUnits::X(int32_t units) const { return Scale(units, baseX, dpi, startDpi); }
int32_t DialogUnits::Y(int32_t units) const { return Scale(units, baseY, dpi, startDpi * 2); }

DialogSize DialogLayoutMinimum(const DialogUnits& units) {
  return {units.X(kMinimumWidth), units.Y(kMinimumHeight)};
}

DialogSize DialogLayoutPreferred(const DialogUnits& units) {
  return {units.X(kPreferredWidth), units.Y(kPreferredHeight)};
}

void DialogLayout(const DialogUnits& u, DialogSize client, DialogPlaces& places) {
  const DialogSize minimum = DialogLayoutMinimum(u);
  const int32_t right = std::max(client.width, minimum.width) - u.X(kMargin);
  const int32_t bottom = std::max(client.height, minimum.height) - u.Y(kMargin);
  Placer p(u, places);

  // The commands, then the status line in the rest of their row.
  int32_t x = kMargin;
  for (int id : {NORVANE_ID_CONVERT, NORVANE_ID_BATCH_CONVERT, NORVANE_ID_ABORT, NORVANE_ID_PAUSE}) {
    p.Box(id, x, kMargin, kTopButtonWidth, kTopButtonHeight);
    x += kTopButtonWidth + kButtonGap;
  }
  p.Set(NORVANE_ID_STATUS, u.X(x - kButtonGap + kStatusGap), u.Y(kMargin), right,
        u.Y(kMargin + kTopButtonHeight));

  // Each path above its progress bar, as wide as the window; the label and
  // the counter to their left.
  struct ProgressRow {
    int label, path, count, bar;
  };
  int32_t y = kProgressTop;
  for (const ProgressRow& row :
       {ProgressRow{NORVANE_ID_DESTINATION_LABEL, NORVANE_ID_DESTINATION, NORVANE_ID_FILES_WRITTEN,
                    NORVANE_ID_ITEM_PROGRESS},
        ProgressRow{NORVANE_ID_SOURCE_LABEL, NORVANE_ID_SOURCE, NORVANE_ID_FILE_COUNT,
                    NORVANE_ID_FILE_PROGRESS}}) {
    p.Box(row.label, kMargin, y, kLabelWidth, kPathHeight);
    p.Set(row.path, u.X(kPathLeft), u.Y(y), right, u.Y(y + kPathHeight));
    p.Box(row.count, kMargin, y + kCountTop, kLabelWidth, kCountHeight);
    p.Set(row.bar, u.X(kPathLeft), u.Y(y + kBarTop), right, u.Y(y + kBarTop + kBarHeight));
    y += kProgressRow;
  }

  // The picture options on the left, of fixed width.
  const int32_t inner = kMargin + kGroupInset;
  p.Box(NORVANE_ID_FORMAT_GROUP, kMargin, kOptionsTop, kLeftColumnWidth, kFormatGroupHeight);
  y = kOptionsTop + kGroupTitle;
  for (int id : {NORVANE_ID_ALL_BMP, NORVANE_ID_ALL_PNG, NORVANE_ID_PNG_FOR_ALPHA}) {
    p.Box(id, inner, y, kLeftColumnWidth - 2 * kGroupInset, kRadioHeight);
    y += kRadioHeight;
  }
  const int32_t pngTop = kOptionsTop + kFormatGroupHeight + kGroupGap;
  p.Box(NORVANE_ID_PNG_GROUP, kMargin, pngTop, kLeftColumnWidth, kSmallGroupHeight);
  const int32_t levelTop = pngTop + kGroupTitle - 1;
  p.Box(NORVANE_ID_PNG_LEVEL_LABEL, inner, levelTop, kLevelLabelWidth, kFieldHeight);
  p.Box(NORVANE_ID_PNG_LEVEL, kMargin + kLeftColumnWidth - kGroupInset - kLevelWidth, levelTop,
        kLevelWidth, kFieldHeight);

  // The batch and output options on the right, as wide as the window.
  const int32_t rightInner = kRightColumn + kGroupInset;
  const int32_t innerRight = right - u.X(kGroupInset);
  p.Set(NORVANE_ID_BATCH_GROUP, u.X(kRightColumn), u.Y(kOptionsTop), right,
        u.Y(kOptionsTop + kSmallGroupHeight));
  p.Box(NORVANE_ID_INCLUDE_SUBFOLDERS, rightInner, kOptionsTop + kGroupTitle, kCheckWidth,
        kRadioHeight);
  const int32_t outputTop = kOptionsTop + kSmallGroupHeight + kGroupGap;
  p.Set(NORVANE_ID_OUTPUT_GROUP, u.X(kRightColumn), u.Y(outputTop), right,
        u.Y(outputTop + kOutputGroupHeight));
  p.Set(NORVANE_ID_OUTPUT_FOLDER, u.X(rightInner), u.Y(outputTop + kGroupTitle), innerRight,
        u.Y(outputTop + kGroupTitle + kFieldHeight));
  const int32_t buttonsTop = outputTop + kOutputButtonsTop;
  p.Box(NORVANE_ID_CHOOSE_OUTPUT, rightInner, buttonsTop, kChooseWidth, kButtonHeight);
  p.Box(NORVANE_ID_OUTPUT_BESIDE_PROGRAM, rightInner + kChooseWidth + kButtonGap, buttonsTop,
        kBesideWidth, kButtonHeight);
  p.Set(NORVANE_ID_OPEN_OUTPUT, innerRight - u.X(kOpenWidth), u.Y(buttonsTop), innerRight,
        u.Y(buttonsTop + kButtonHeight));

  // The log in all the room that is left, its buttons below it.
  const int32_t logButtonsTop = bottom - u.Y(kButtonHeight);
  p.Set(NORVANE_ID_LOG, u.X(kMargin), u.Y(kLogTop), right, logButtonsTop - u.Y(kLogButtonGap));
  p.Set(NORVANE_ID_SAVE_LOG, u.X(kMargin), logButtonsTop, u.X(kMargin + kLogButtonWidth), bottom);
  const int32_t clearLeft = kMargin + kLogButtonWidth + kButtonGap;
  p.Set(NORVANE_ID_CLEAR_LOG, u.X(clearLeft), logButtonsTop, u.X(clearLeft + kLogButtonWidth),
        bottom);
}

namespace {

constexpr char kEllipsis[] = "\x81\x63";  // "…" in Shift-JIS

// The smallest index in [low, high) for which fits(index) holds, given that
// it holds for every index after one that does; high when none does.
template <class F>
size_t FirstFitting(size_t low, size_t high, F&& fits) {
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (fits(middle)) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

}  // namespace

char* DialogPathCut(const char* path, DialogFitsFn fits, void* user) {
  if (path == nullptr || fits == nullptr) return nullptr;
  if (fits(user, path)) return TextDuplicate(path);
  const size_t length = std::strlen(path);
  // Where each character starts, and which of them are '\'.
  MemVector<uint32_t> starts;
  MemVector<uint32_t> separators;
  const auto* bytes = reinterpret_cast<const unsigned char*>(path);
  for (size_t i = 0; i < length;) {
    if (!starts.PushBack(static_cast<uint32_t>(i))) return nullptr;
    if (bytes[i] == '\\' && !separators.PushBack(static_cast<uint32_t>(i))) return nullptr;
    i += SjisIsLead(bytes[i]) && i + 1 < length ? 2 : 1;
  }
  MemBuffer candidate;
  if (!candidate.Allocate(length + sizeof kEllipsis)) return nullptr;
  char* text = reinterpret_cast<char*>(candidate.data());
  // head bytes of the path, "…", and the path from tail on.
  auto compose = [&](size_t head, size_t tail) {
    std::memcpy(text, path, head);
    std::memcpy(text + head, kEllipsis, 2);
    std::memcpy(text + head + 2, path + tail, length - tail + 1);
    return fits(user, text);
  };

  // The start to its first '\' and the most whole folders from the end,
  // each tail starting at a '\' after that one (a final '\' alone shows no
  // folder).
  size_t folders = separators.size();
  if (folders > 0 && separators[folders - 1] + size_t{1} == length) --folders;
  if (folders > 1) {
    const size_t head = separators[0] + size_t{1};
    const size_t k =
        FirstFitting(1, folders, [&](size_t i) { return compose(head, separators[i]); });
    if (k < folders && compose(head, separators[k])) return TextDuplicate(text);
  }
  // Otherwise as much of the end as fits, cut at a character.
  const size_t k =
      FirstFitting(1, starts.size(), [&](size_t i) { return compose(0, starts[i]); });
  if (k < starts.size() && compose(0, starts[k])) return TextDuplicate(text);
  return TextDuplicate(kEllipsis);
}

DialogPlacement DialogPlaceChoose(const DialogPlace* places, size_t placeCount,
                                  const DialogMonitor* monitors, size_t monitorCount,
                                  size_t fallback) {
  DialogPlacement result;
  if (monitors == nullptr || monitorCount == 0) return result;
  result.monitor = fallback < monitorCount ? fallback : 0;
  bool remembered = false;
  for (size_t i = 0; i < placeCount && places != nullptr && !remembered; ++i) {
    const DialogPlace& place = places[i];
    if (place.dpi <= 0 || place.window.Width() <= 0 || place.window.Height() <= 0) continue;
    for (size_t m = 0; m < monitorCount && !remembered; ++m) {
      if (!(monitors[m].monitor == place.monitor)) continue;
      // A size kept at another scale keeps its look at this one.
      const int32_t dpi = monitors[m].dpi > 0 ? monitors[m].dpi : place.dpi;
      const auto width = static_cast<int32_t>(int64_t{place.window.Width()} * dpi / place.dpi);
      const auto height = static_cast<int32_t>(int64_t{place.window.Height()} * dpi / place.dpi);
      result.monitor = m;
      result.window = {place.window.left, place.window.top, place.window.left + width,
                       place.window.top + height};
      result.maximised = place.maximised;
      remembered = true;
    }
  }
  const DialogMonitor& monitor = monitors[result.monitor];
  const DialogRect& work = monitor.work;
  if (!remembered) {
    const int32_t width = monitor.preferred.width, height = monitor.preferred.height;
    const int32_t left = work.left + (work.Width() - width) / 2;
    const int32_t top = work.top + (work.Height() - height) / 2;
    result.window = {left, top, left + width, top + height};
  }
  const int32_t width =
      std::max(monitor.minimum.width, std::min(result.window.Width(), work.Width()));
  const int32_t height =
      std::max(monitor.minimum.height, std::min(result.window.Height(), work.Height()));
  const int32_t left = std::max(work.left, std::min(result.window.left, work.right - width));
  const int32_t top = std::max(work.top, std::min(result.window.top, work.bottom - height));
  result.window = {left, top, left + width, top + height};
  return result;
}

size_t DialogPlaceRemember(DialogPlace* places, size_t count, const DialogPlace& current) {
  if (places == nullptr) return 0;
  count = std::min(count, kDialogPlaceLimit);
  size_t kept = 0;
  DialogPlace others[kDialogPlaceLimit];
  for (size_t i = 0; i < count; ++i) {
    if (!(places[i].monitor == current.monitor)) others[kept++] = places[i];
  }
  places[0] = current;
  const size_t total = std::min(kept + 1, kDialogPlaceLimit);
  for (size_t i = 1; i < total; ++i) places[i] = others[i - 1];
  return total;
}

}  // namespace norvane
