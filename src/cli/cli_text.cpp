#include "cli/cli_text.h"

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "core/sjis.h"
#include "platform/platform.h"

namespace norvane::cli {

namespace {

bool TakeUtf8(char* converted, std::string* out) {
  TextHolder text(converted);
  if (text == nullptr) return false;
  out->assign(text.get());
  return true;
}

// Length of the UTF-8 sequence starting with byte (1 for a stray byte).
size_t SequenceLength(uint8_t byte) {
  if (byte >= 0xF0 && byte <= 0xF4) return 4;
  if (byte >= 0xE0) return byte <= 0xEF ? 3 : 1;
  if (byte >= 0xC2) return 2;
  return 1;
}

uint32_t DecodeAt(const std::string& text, size_t at, size_t length) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data() + at);
  if (length == 1) return p[0];
  uint32_t value = p[0] & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) value = (value << 6) | (p[i] & 0x3F);
  return value;
}

bool IsWide(uint32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) ||
         (c >= 0x20000 && c <= 0x3FFFD);
}

// Splits text into characters: calls visit(start, length, columns).
template <class Visit>
void ForEachChar(const std::string& text, Visit visit) {
  for (size_t i = 0; i < text.size();) {
    size_t length = SequenceLength(static_cast<uint8_t>(text[i]));
    if (i + length > text.size()) length = 1;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) {
        length = 1;
        break;
      }
    }
    const uint32_t c = DecodeAt(text, i, length);
    visit(i, length, IsWide(c) ? 2 : 1);
    i += length;
  }
}

}  // namespace

bool FormatLogLine(const char* message, const char* name, std::string* line) {
  if (line == nullptr) return false;
  line->clear();
  if (message == nullptr && name == nullptr) return false;
  // A message may hold a path (the output file that could not be written);
  // the fixed texts hold no backslash, so converting all of it as a path shows
  // that path in the system's form, as the name is.
  std::string text;
  if (message != nullptr &&
      !TakeUtf8(platform::Utf8FromSjis(message, platform::kTextPath), &text)) {
    return false;
  }
  // The dialog's list shows a message's line break as nothing; a terminal
  // would return to the start of the line, so only the line feed stays.
  std::string cleaned;
  for (char c : text) {
    if (c != '\r') cleaned.push_back(c);
  }
  *line = cleaned;
  if (name != nullptr) {
    std::string path;
    if (!TakeUtf8(platform::Utf8FromSjis(name, platform::kTextPath), &path)) return false;
    *line += "(" + path + ")";
  }
  return true;
}

std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (size_t i = 0; i < utf8.size();) {
    const auto first = static_cast<uint8_t>(utf8[i]);
    if (first < 0x80) {
      switch (first) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (first < 0x20 || first == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", first);
            out += escape;
          } else {
            out.push_back(static_cast<char>(first));
          }
      }
      ++i;
      continue;
    }
    // A sequence counts only when it is the shortest form of a code point
    // that is no surrogate and lies below U+110000.
    size_t length = SequenceLength(first);
    bool valid = length > 1 && i + length <= utf8.size();
    for (size_t k = 1; valid && k < length; ++k) {
      valid = (static_cast<uint8_t>(utf8[i + k]) & 0xC0) == 0x80;
    }
    if (valid) {
      const uint32_t c = DecodeAt(utf8, i, length);
      const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
      valid = c >= least && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    }
    if (valid) {
      out.append(utf8, i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out + "\"";
}

int DisplayWidth(const std::string& utf8) {
  int width = 0;
  ForEachChar(utf8, [&](size_t, size_t, int columns) { width += columns; });
  return width;
}

std::string FormatProgressLine(const ProgressState& state, int width) {
  char counters[128];
  std::snprintf(counters, sizeof(counters), "files %u/%u  items %u/%u  written %u", state.filesDone,
                state.fileTotal, state.itemsDone, state.itemTotal, state.filesWritten);
  std::string line = counters;
  const int room = width - 1 - static_cast<int>(line.size()) - 2;
  if (room <= 0 || state.source.empty()) {
    if (static_cast<int>(line.size()) > width - 1 && width > 1) line.resize(width - 1);
    return line;
  }
  std::string source;
  ForEachChar(state.source, [&](size_t at, size_t length, int) {
    const uint8_t first = static_cast<uint8_t>(state.source[at]);
    if (length == 1 && (first < 0x20 || first == 0x7F)) {
      source.push_back('?');
    } else {
      source.append(state.source, at, length);
    }
  });
  if (DisplayWidth(source) > room) {
    // Keep the end of the path, where the file's own name is.
    const std::string ellipsis = "...";
    const int keep = room - static_cast<int>(ellipsis.size());
    size_t cut = source.size();
    int kept = 0;
    std::vector<std::pair<size_t, int>> chars;
    ForEachChar(source, [&](size_t at, size_t, int columns) { chars.emplace_back(at, columns); });
    for (size_t i = chars.size(); i > 0; --i) {
      if (kept + chars[i - 1].second > keep) break;
      kept += chars[i - 1].second;
      cut = chars[i - 1].first;
    }
    source = keep > 0 ? ellipsis + source.substr(cut) : std::string();
  }
  if (!source.empty()) line += "  " + source;
  return line;
}

namespace {

// The next name of a path from *at on (separators before it skipped); false at the
// end. A trail byte 0x5C is no separator.
bool NextName(const char** at, const char** name, size_t* length) {
  while (**at == '\\') ++*at;
  if (**at == '\0') return false;
  *name = *at;
  const int64_t separator = SjisFindFirst(*at, '\\');
  *length = separator < 0 ? std::strlen(*at) : static_cast<size_t>(separator);
  *at += *length;
  return true;
}

}  // namespace

PathPlace PlaceInFolder(const char* path, const char* folder) {
  const char* p = path;
  const char* f = folder;
  const char* pathName = nullptr;
  const char* folderName = nullptr;
  size_t pathLength = 0;
  size_t folderLength = 0;
  while (NextName(&f, &folderName, &folderLength)) {
    if (!NextName(&p, &pathName, &pathLength) ||
        !platform::SameFileName(pathName, pathLength, folderName, folderLength)) {
      return PathPlace::kOutside;
    }
  }
  if (!NextName(&p, &pathName, &pathLength)) return PathPlace::kSame;
  return NextName(&p, &pathName, &pathLength) ? PathPlace::kDeeper : PathPlace::kDirectly;
}

}  // namespace norvane::cli
