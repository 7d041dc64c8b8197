/*
 * Reads and writes the dialog's settings as text of key=value lines. DialogSettingsParse walks the
 * text line by line and overwrites only the fields whose values pass their checks, so a damaged or
 * absent line leaves what the caller had set beforehand. DialogSettingsFormat builds the same
 * lines in one growing buffer, under a section line that the parser passes over. Folders are
 * Shift-JIS in memory and UTF-8 in the text, converted on the way in and out. Bad values are
 * skipped silently; a failed allocation or folder conversion ends either function with its failure
 * result.
 */
#include "ui/dialog_settings.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/output_settings.h"
#include "platform/platform.h"

namespace norvane {

namespace {

constexpr char kSection[] = "[norvane]";
constexpr char kImageFormatKey[] = "ImageFormat";
constexpr char kPngLevelKey[] = "PngLevel";
constexpr char kIncludeSubfoldersKey[] = "IncludeSubfolders";
constexpr char kOutputFolderKey[] = "OutputFolder";
constexpr char kFileFolderKey[] = "FileFolder";
constexpr char kBatchFolderKey[] = "BatchFolder";
// One line per monitor: "monitor left,top,right,bottom, window left,top,
// right,bottom, DPI, maximised (0 or 1)".
constexpr char kWindowPlaceKey[] = "WindowPlace";
// Four edges for each of the two rectangles, then the DPI and the maximised flag.
constexpr int kPlaceFields = 10;
// Coordinates beyond this are no screen's.
constexpr int32_t kCoordinateLimit = 1000000;
constexpr int32_t kMinDpi = 48;
constexpr int32_t kMaxDpi = 960;
constexpr int kMaxPngLevel = 9;
constexpr unsigned char kUtf8Bom[] = {0xEF, 0xBB, 0xBF};

// A whole number low..high written in plain digits; false otherwise.
bool ParseNumber(std::string_view value, int low, int high, int* number) {
  // Four digits reach 9999 at most, so the sum below can't overflow; the range check comes after
  // it.
  if (value.empty() || value.size() > 4) return false;
  int result = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
  }
  if (result < low || result > high) return false;
  *number = result;
  return true;
}

// A folder kept as UTF-8: an absolute path without control characters.
// false when memory runs out; a damaged value leaves *folder as it was.
bool ParseFolder(std::string_view value, TextHolder* folder) {
  // True here means "carry on": an empty or damaged value is skipped, and only a failed allocation
  // or conversion gives false.
  if (value.empty() || value.size() > 32767) return true;
  for (char c : value) {
    if (static_cast<unsigned char>(c) < 0x20) return true;
  }
  // The view points into the whole settings text and has no zero byte at its end, so the converter
  // needs a terminated copy.
  TextHolder utf8(static_cast<char*>(MemAlloc(value.size() + 1)));
  if (utf8 == nullptr) return false;
  std::memcpy(utf8.get(), value.data(), value.size());
  utf8.get()[value.size()] = '\0';
  TextHolder sjis(platform::SjisFromUtf8(utf8.get(), 0));
  if (sjis == nullptr) return false;
  // A drive ("C:\") or a share ("\\server\"), or on POSIX the root ("\").
  const char* p = sjis.get();
  // The tests run left to right and stop at a terminating zero, so a one-character path is never
  // read past its end.
  const bool absolute = (p[0] != '\0' && p[1] == ':' && p[2] == '\\') || p[0] == '\\';
  if (absolute) *folder = std::move(sjis);
  return true;
}

// A whole number with an optional '-', within ±kCoordinateLimit.
bool ParseCoordinate(std::string_view value, int32_t* number) {
  const bool negative = !value.empty() && value.front() == '-';
  if (negative) value.remove_prefix(1);
  // Seven digits reach 9999999, which fits int32_t, and are enough for the limit of 1000000. A
  // lone "-" is empty by now and is refused.
  if (value.empty() || value.size() > 7) return false;
  int32_t result = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
  }
  if (result > kCoordinateLimit) return false;
  *number = negative ? -result : result;
  return true;
}

// Refuses empty and inverted rectangles. With edges within ±1000000 a width is at most 2000000, so
// Width() and Height() can't overflow for a parsed place.
bool ValidRect(const DialogRect& rect) {
  return rect.right > rect.left && rect.bottom > rect.top;
}

// A window place line; false (and *place untouched) when it is damaged.
bool ParsePlace(std::string_view value, DialogPlace* place) {
  int32_t fields[kPlaceFields] = {};
  for (int i = 0; i < kPlaceFields; ++i) {
    const size_t comma = value.find(',');
    const bool last = i == kPlaceFields - 1;
    // A comma must follow each field but the last: nine fields fail for want of a comma, eleven
    // for having one too many.
    if (last != (comma == std::string_view::npos)) return false;
    if (!ParseCoordinate(value.substr(0, comma), &fields[i])) return false;
    value.remove_prefix(last ? value.size() : comma + 1);
  }
  DialogPlace parsed;
  parsed.monitor = {fields[0], fields[1], fields[2], fields[3]};
  parsed.window = {fields[4], fields[5], fields[6], fields[7]};
  parsed.dpi = fields[8];
  // The DPI range also keeps zero out, as DialogPlaceChoose divides by this value when it scales
  // the window.
  if (!ValidRect(parsed.monitor) || !ValidRect(parsed.window) || parsed.dpi < kMinDpi ||
      parsed.dpi > kMaxDpi || (fields[9] != 0 && fields[9] != 1)) {
    return false;
  }
  parsed.maximised = fields[9] == 1;
  *place = parsed;
  return true;
}

// *length leaves out the terminating zero, which is copied each time and overwritten by the next
// append. Growth doubles what is needed: 250 bytes held and 10 to add need 261, so a buffer of 256
// becomes 522.
bool AppendText(MemBuffer* buffer, size_t* length, const char* text) {
  const size_t add = std::strlen(text);
  if (*length + add + 1 > buffer->size() && !buffer->Resize((*length + add + 1) * 2)) return false;
  std::memcpy(buffer->data() + *length, text, add + 1);
  *length += add;
  return true;
}

// A failure may leave part of a line in the buffer; the caller then has to drop the whole text.
bool AppendLine(MemBuffer* buffer, size_t* length, const char* key, const char* value) {
  return AppendText(buffer, length, key) && AppendText(buffer, length, "=") &&
         AppendText(buffer, length, value) && AppendText(buffer, length, "\r\n");
}

bool AppendFolder(MemBuffer* buffer, size_t* length, const char* key, const TextHolder& folder) {
  // No folder is written as an empty value, which ParseFolder skips, so it reads back as none into
  // settings that start without one.
  if (folder == nullptr) return AppendLine(buffer, length, key, "");
  TextHolder utf8(platform::Utf8FromSjis(folder.get(), 0));
  return utf8 != nullptr && AppendLine(buffer, length, key, utf8.get());
}

bool AppendPlace(MemBuffer* buffer, size_t* length, const DialogPlace& place) {
  // Ten ints of up to 11 characters, nine commas and the zero take 120 bytes at most.
  char value[160];
  std::snprintf(value, sizeof value, "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d",
                static_cast<int>(place.monitor.left), static_cast<int>(place.monitor.top),
                static_cast<int>(place.monitor.right), static_cast<int>(place.monitor.bottom),
                static_cast<int>(place.window.left), static_cast<int>(place.window.top),
                static_cast<int>(place.window.right), static_cast<int>(place.window.bottom),
                static_cast<int>(place.dpi), place.maximised ? 1 : 0);
  return AppendLine(buffer, length, kWindowPlaceKey, value);
}

}  // namespace

int DialogSettingsParse(const char* text, DialogSettings* settings) {
  if (text == nullptr || settings == nullptr) return 1;
  std::string_view rest(text);
  if (rest.size() >= 3 && std::memcmp(rest.data(), kUtf8Bom, 3) == 0) rest.remove_prefix(3);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    // Without a final line break, end is npos and substr takes all that is left.
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t equals = line.find('=');
    // The section line has no '=' and is dropped here; section names play no part in parsing.
    if (equals == std::string_view::npos) continue;
    // The split is at the first '=', so a folder such as "C:\a=b\" keeps its own.
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    int number = 0;
    if (key == kImageFormatKey) {
      if (ParseNumber(value, kImageFormatBmp, kImageFormatPngForAlpha, &number)) {
        settings->imageFormat = number;
      }
    } else if (key == kPngLevelKey) {
      if (ParseNumber(value, 0, kMaxPngLevel, &number)) settings->pngLevel = number;
    } else if (key == kIncludeSubfoldersKey) {
      if (ParseNumber(value, 0, 1, &number)) settings->includeSubfolders = number == 1;
    } else if (key == kOutputFolderKey) {
      if (!ParseFolder(value, &settings->outputFolder)) return 0;
    } else if (key == kFileFolderKey) {
      if (!ParseFolder(value, &settings->fileFolder)) return 0;
    } else if (key == kBatchFolderKey) {
      if (!ParseFolder(value, &settings->batchFolder)) return 0;
    } else if (key == kWindowPlaceKey && settings->placeCount < kDialogPlaceLimit) {
      DialogPlace place;
      if (ParsePlace(value, &place)) {
        // A second line for a monitor is an older place there.
        bool known = false;
        // Places are written most recent first, so the first line for a monitor wins, whereas for
        // the other keys the last valid line does.
        for (size_t i = 0; i < settings->placeCount; ++i) {
          known = known || settings->places[i].monitor == place.monitor;
        }
        if (!known) settings->places[settings->placeCount++] = place;
      }
    }
  }
  return 1;
}

char* DialogSettingsFormat(const DialogSettings& settings) {
  MemBuffer buffer;
  size_t length = 0;
  if (!buffer.Allocate(256)) return nullptr;
  buffer.data()[0] = 0;
  // One character holds each number, so both must be 0 to 9.
  const char format[2] = {static_cast<char>('0' + settings.imageFormat), '\0'};
  const char level[2] = {static_cast<char>('0' + settings.pngLevel), '\0'};
  if (!AppendText(&buffer, &length, kSection) || !AppendText(&buffer, &length, "\r\n") ||
      !AppendLine(&buffer, &length, kImageFormatKey, format) ||
      !AppendLine(&buffer, &length, kPngLevelKey, level) ||
      !AppendLine(&buffer, &length, kIncludeSubfoldersKey, settings.includeSubfolders ? "1" : "0") ||
      !AppendFolder(&buffer, &length, kOutputFolderKey, settings.outputFolder) ||
      !AppendFolder(&buffer, &length, kFileFolderKey, settings.fileFolder) ||
      !AppendFolder(&buffer, &length, kBatchFolderKey, settings.batchFolder)) {
    return nullptr;
  }
  for (size_t i = 0; i < settings.placeCount && i < kDialogPlaceLimit; ++i) {
    if (!AppendPlace(&buffer, &length, settings.places[i])) return nullptr;
  }
  // Hands the block over to the caller; on the failure paths above the buffer still owns it.
  return reinterpret_cast<char*>(buffer.Release());
}

}  // namespace norvane
