#include "core/sjis.h"

#include <cstring>

namespace norvane {

namespace {

// Calls visit(index) for every single-byte character, skipping pairs; stops
// when visit returns false.
template <class Visit>
void ForEachSingleByte(const char* text, Visit visit) {
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  for (int64_t i = 0; p[i] != 0;) {
    if (SjisIsLead(p[i])) {
      // A lead byte is never compared; with a trail byte it makes one pair.
      i += SjisIsTrail(p[i + 1]) ? 2 : 1;
      continue;
    }
    if (!visit(i)) return;
    ++i;
  }
}

}  // namespace

int64_t SjisFindFirst(const char* text, char byte) {
  if (text == nullptr) return -1;
  int64_t found = -1;
  ForEachSingleByte(text, [&](int64_t i) {
    if (text[i] != byte) return true;
    found = i;
    return false;
  });
  return found;
}

int64_t SjisFindLast(const char* text, char byte) {
  if (text == nullptr) return -1;
  int64_t found = -1;
  ForEachSingleByte(text, [&](int64_t i) {
    if (text[i] == byte) found = i;
    return true;
  });
  return found;
}

void ReplaceExtension(char* path, const char* extension) {
  if (path == nullptr) return;
  if (extension == nullptr) extension = "";
  const int64_t slash = SjisFindLast(path, '\\');
  char* component = path + (slash + 1);
  const int64_t dot = SjisFindLast(component, '.');
  char* at = dot >= 0 ? component + dot : component + std::strlen(component);
  std::memmove(at, extension, std::strlen(extension) + 1);
}

void SjisReplaceByte(char* text, char from, char to) {
  if (text == nullptr) return;
  auto* p = reinterpret_cast<uint8_t*>(text);
  const bool toPairs = SjisIsTrail(static_cast<uint8_t>(to));
  for (size_t i = 0; p[i] != 0;) {
    if (SjisIsLead(p[i])) {
      if (SjisIsTrail(p[i + 1])) {
        i += 2;
        continue;
      }
      // A lone lead byte: the next byte is a character of its own, and must
      // stay one after the replacement.
      if (toPairs && p[i + 1] == static_cast<uint8_t>(from)) p[i] = '_';
      ++i;
      continue;
    }
    if (p[i] == static_cast<uint8_t>(from)) p[i] = static_cast<uint8_t>(to);
    ++i;
  }
}

bool SjisEndsWithBackslash(const char* text) {
  if (text == nullptr || text[0] == '\0') return false;
  return SjisFindLast(text, '\\') == static_cast<int64_t>(std::strlen(text)) - 1;
}

bool SjisAppendBackslash(char* text) {
  if (text == nullptr || text[0] == '\0' || SjisEndsWithBackslash(text)) return false;
  auto* p = reinterpret_cast<uint8_t*>(text);
  size_t i = 0;
  size_t last = 0;  // start of the last character
  while (p[i] != 0) {
    last = i;
    i += (SjisIsLead(p[i]) && SjisIsTrail(p[i + 1])) ? 2 : 1;
  }
  if (i - last == 1 && SjisIsLead(p[last])) p[last] = '_';
  p[i] = '\\';
  p[i + 1] = 0;
  return true;
}

void SlashesToBackslashes(char* text) { SjisReplaceByte(text, '/', '\\'); }

}  // namespace norvane
