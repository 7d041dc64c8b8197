/*
 * Rewrites Windows paths between their plain and extended-length forms, and makes single folder
 * names that Windows would not alter. Everything works on caller-supplied buffers and keeps no
 * state. The conversion to the extended form recognises the root, then rebuilds the rest name by
 * name, and falls back to a verbatim copy as soon as a name would mean something else there. That
 * decision and the folder-name rewriting share one device-name test.
 */
#include "platform/windows_paths.h"

#include <cstring>

#include "platform/sjis_char.h"

namespace norvane::platform::windows {

namespace {

template <class Unit>
bool IsSeparator(Unit unit) {
  return unit == Unit('\\') || unit == Unit('/');
}

template <class Unit>
bool IsDriveLetter(Unit unit) {
  return (unit >= Unit('A') && unit <= Unit('Z')) || (unit >= Unit('a') && unit <= Unit('z'));
}

template <class Unit>
Unit Upper(Unit unit) {
  return (unit >= Unit('a') && unit <= Unit('z')) ? Unit(unit - 'a' + 'A') : unit;
}

// Only name is folded, so ascii must be in upper case; name must hold at least length units.
template <class Unit>
bool SameLetters(const Unit* name, const char* ascii, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (Upper(name[i]) != Unit(ascii[i])) return false;
  }
  return true;
}

template <class Unit>
size_t Unchanged(const Unit* path, size_t length, Unit* out) {
  for (size_t i = 0; i < length; ++i) out[i] = path[i];
  out[length] = Unit(0);
  return length;
}

// The plain form strips a final dot or space, and maps a device name to the
// device in any folder; the extended form does neither.
template <class Unit>
bool PlainFormChangesMeaning(const Unit* name, size_t length) {
  if (length == 0) return false;
  const Unit last = name[length - 1];
  return last == Unit('.') || last == Unit(' ') || IsDeviceName(name, length);
}

}  // namespace

template <class Unit>
bool IsDeviceName(const Unit* name, size_t length) {
  // The extension goes first, then the spaces before it: "nul .txt" leaves a base of 3 and counts
  // as NUL.
  size_t base = 0;
  while (base < length && name[base] != Unit('.')) ++base;
  while (base > 0 && name[base - 1] == Unit(' ')) --base;
  if (base == 3) {
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
    for (const char* device : kDevices) {
      if (SameLetters(name, device, 3)) return true;
    }
    return false;
  }
  // The base must be exactly four units with a digit from 1 to 9, so "COM0" and "COM10" are
  // ordinary names.
  if (base == 4 && name[3] >= Unit('1') && name[3] <= Unit('9')) {
    return SameLetters(name, "COM", 3) || SameLetters(name, "LPT", 3);
  }
  return false;
}

template <class Unit>
size_t ExtendedLengthPath(const Unit* path, size_t length, Unit* out) {
  if (length >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
      (path[2] == Unit('?') || path[2] == Unit('.')) && IsSeparator(path[3])) {
    return Unchanged(path, length, out);
  }
  size_t o = 0;
  const auto put = [&](const char* ascii) {
    for (; *ascii != '\0'; ++ascii) out[o++] = Unit(*ascii);
  };
  size_t read = 0;
  if (length >= 3 && IsDriveLetter(path[0]) && path[1] == Unit(':') && IsSeparator(path[2])) {
    put("\\\\?\\");
    out[o++] = path[0];
    put(":\\");
    read = 3;
  } else if (length >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // \\server\share: both names must be there.
    size_t serverEnd = 2;
    while (serverEnd < length && !IsSeparator(path[serverEnd])) ++serverEnd;
    // This may be length + 1 when no separator follows the server; the check below rejects that
    // case before shareEnd is used.
    size_t shareEnd = serverEnd + 1;
    while (shareEnd < length && !IsSeparator(path[shareEnd])) ++shareEnd;
    // Rejects an empty server, a server alone, and an empty share: in "\\srv\" serverEnd is 5 and
    // shareEnd 6.
    if (serverEnd == 2 || serverEnd >= length || shareEnd == serverEnd + 1) {
      return Unchanged(path, length, out);
    }
    put("\\\\?\\UNC\\");
    for (size_t i = 2; i < serverEnd; ++i) out[o++] = path[i];
    out[o++] = Unit('\\');
    for (size_t i = serverEnd + 1; i < shareEnd; ++i) out[o++] = path[i];
    if (shareEnd < length) out[o++] = Unit('\\');
    read = shareEnd;
  } else {
    return Unchanged(path, length, out);
  }
  // Each name is written with a '\' after it, and ".." steps back no further than this point, so
  // "C:\a\.." ends as "\\?\C:\" with the root's '\' kept.
  const size_t rootEnd = o;  // after the root and its '\' (if anything follows)
  while (read < length) {
    while (read < length && IsSeparator(path[read])) ++read;
    size_t end = read;
    while (end < length && !IsSeparator(path[end])) ++end;
    const Unit* name = path + read;
    const size_t nameLength = end - read;
    read = end;
    if (nameLength == 0 || (nameLength == 1 && name[0] == Unit('.'))) continue;
    if (nameLength == 2 && name[0] == Unit('.') && name[1] == Unit('.')) {
      if (o > rootEnd) {
        // With "a\b\" written after the root, this steps over the last '\' and the loop then
        // removes "b", leaving "a\" ready for the next name.
        --o;  // the '\' after the last name
        while (o > rootEnd && out[o - 1] != Unit('\\')) --o;
      }
      continue;
    }
    // Giving up midway works because Unchanged writes out again from its start. It needs path
    // intact, so out must not overlap path here.
    if (PlainFormChangesMeaning(name, nameLength)) return Unchanged(path, length, out);
    for (size_t i = 0; i < nameLength; ++i) out[o++] = name[i];
    out[o++] = Unit('\\');
  }
  // A final separator stays only where the path had one.
  if (o > rootEnd && !IsSeparator(path[length - 1])) --o;
  out[o] = Unit(0);
  return o;
}

template <class Unit>
size_t PlainFromExtendedPath(const Unit* path, size_t length, Unit* out) {
  const auto starts = [&](const char* ascii, size_t count) {
    if (length < count) return false;
    for (size_t i = 0; i < count; ++i) {
      if (Upper(path[i]) != Unit(ascii[i])) return false;
    }
    return true;
  };
  size_t skip = 0;
  size_t o = 0;
  if (starts("\\\\?\\UNC\\", 8)) {
    // Writing runs behind reading, so out may be path.
    skip = 8;
    out[o++] = Unit('\\');
    out[o++] = Unit('\\');
  } else if (starts("\\\\?\\", 4) && length >= 6 && IsDriveLetter(path[4]) &&
             path[5] == Unit(':')) {
    // Only a drive path loses the prefix. Another name after "\\?\", such as a volume name, has no
    // shorter form here and is copied whole.
    skip = 4;
  }
  for (size_t i = skip; i < length; ++i) out[o++] = path[i];
  out[o] = Unit(0);
  return o;
}

size_t SafeFolderComponent(const char* component, size_t length, char* out) {
  size_t o = 0;
  // This is the only step that adds a byte; the later ones replace bytes in place, so length + 1
  // is enough.
  if (IsDeviceName(component, length)) out[o++] = '_';
  std::memcpy(out + o, component, length);
  // Trailing dots and spaces are single bytes (neither is a trail byte); a
  // lone lead byte before them becomes '_' too, or it would pair with the
  // first '_'.
  const auto* p = reinterpret_cast<const uint8_t*>(component);
  size_t keep = length;
  while (keep > 0 && (p[keep - 1] == '.' || p[keep - 1] == ' ')) --keep;
  if (keep == length) return o + length;
  size_t last = keep;  // start of the last character kept
  // The walk starts at the front because a byte's role depends on those before it: in 0x81 0x81
  // the second is a trail, not a lone lead. The i + 1 < keep test stops a lead from pairing with
  // anything past the kept part.
  for (size_t i = 0; i < keep; i += (SjisIsLead(p[i]) && i + 1 < keep && SjisIsTrail(p[i + 1])) ? 2 : 1) {
    last = i;
  }
  // '_' is 0x5F, a valid trail byte, while '.' and ' ' are not. When everything was dots or
  // spaces, keep is 0 and this test fails, so "..." becomes "___".
  if (last + 1 == keep && SjisIsLead(p[last])) out[o + last] = '_';
  for (size_t i = keep; i < length; ++i) out[o + i] = '_';
  return o + length;
}

// The template bodies are visible only here, so a caller with another character type needs its own
// line below.
template size_t ExtendedLengthPath<char16_t>(const char16_t*, size_t, char16_t*);
template size_t ExtendedLengthPath<wchar_t>(const wchar_t*, size_t, wchar_t*);
template size_t PlainFromExtendedPath<char16_t>(const char16_t*, size_t, char16_t*);
template size_t PlainFromExtendedPath<wchar_t>(const wchar_t*, size_t, wchar_t*);
template bool IsDeviceName<char>(const char*, size_t);
template bool IsDeviceName<char16_t>(const char16_t*, size_t);
template bool IsDeviceName<wchar_t>(const wchar_t*, size_t);

}  // namespace norvane::platform::windows
