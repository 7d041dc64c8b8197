// Windows' rules for path forms, as pure functions: the Win32 layer applies
// them at the boundary, and tests run them on every platform.
#pragma once

#include <cstddef>
#include <cstdint>

namespace norvane::platform::windows {

// Room ExtendedLengthPath needs beyond the path's own units: "\\?\UNC\"
// replaces the leading "\\" (6 more) and the terminator.
constexpr size_t kExtendedPathExtra = 7;

// The extended-length form of an absolute path, which the file functions take
// at any length (the plain form stops at 260 characters): "\\?\C:\..." for a
// drive path, "\\?\UNC\server\share\..." for a UNC path. The system takes
// that form literally, so it is built normalised: '/' becomes '\', repeated
// separators are dropped, and "." and ".." components are resolved (".."
// never climbs above the root). Returned unchanged: a path that is not
// absolute ("x", "C:x", "\x"), one already in a "\\?\" or "\\.\" form, and
// one with a component whose meaning only the plain form gives (a device name
// such as NUL, or a name ending in a dot or a space, which the plain form
// strips), so that such a path keeps failing or succeeding as it did.
// Writes length + kExtendedPathExtra units at most, the terminator included;
// returns the length written. Unit is any 16-bit or wider character type.
template <class Unit>
size_t ExtendedLengthPath(const Unit* path, size_t length, Unit* out);

// The plain form of an extended-length path, as the system answers for an
// open file: "\\?\C:\x" gives "C:\x", "\\?\UNC\server\share\x" gives
// "\\server\share\x"; any other path is copied as it is. out may be path;
// it needs length + 1 units. Returns the length written.
template <class Unit>
size_t PlainFromExtendedPath(const Unit* path, size_t length, Unit* out);

// Whether a name (one path component, UTF-16 or ASCII-compatible bytes)
// names a device wherever it stands: CON, PRN, AUX, NUL, COM1 to COM9 or LPT1
// to LPT9, in any case, also followed by spaces or by an extension.
template <class Unit>
bool IsDeviceName(const Unit* name, size_t length);

// The form of one Shift-JIS folder component that Windows keeps as it is: a
// device name gets a leading '_' (as a taken file name does), and trailing
// dots and spaces, which Windows drops (so that "a." and "a" would be one
// folder, and "..." none), become '_'. out needs room for length + 1 bytes
// (no terminator is written); returns the length written.
size_t SafeFolderComponent(const char* component, size_t length, char* out);

}  // namespace norvane::platform::windows
