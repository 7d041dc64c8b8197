// The conversion between the system's Shift-JIS texts and the outside
// world's characters, shared by the POSIX and the Win32 implementations.
//
// Inside, every character code page 932 holds is its code page 932 form.
// Everything else is carried in the code page's user-defined area: a pair
// with a lead byte 0xF0 to 0xF9 and any trail byte holds a value 0 to 1879.
//   0 to 255      one outside byte (an invalid UTF-8 byte, or on POSIX a
//                 '\' that is part of a name, not a separator);
//   256 to 1279   one code point U+0080 to U+047F (Latin, Greek, Cyrillic);
//   1280 to 1872  the first of two pairs for any code point up to U+10FFFF
//                 (the second pair holds the code point modulo 1880).
// Code page 932's own meaning of that area (U+E000 to U+E757) is never used,
// so those code points are escaped like any other character it cannot hold.
#pragma once

#include <cstddef>
#include <cstdint>

namespace norvane::platform::codec {

// ---- Supplied by each platform: the system's own code page 932 conversion
// of one character, used only to build the tables once. ----
// The UTF-16 unit of a one- or two-byte character; 0 when it has none.
uint16_t SystemCp932ToUnit(const uint8_t* bytes, size_t count);
// The code page 932 bytes of a unit (1 or 2); 0 when it has no exact form.
size_t SystemUnitToCp932(uint16_t unit, uint8_t* bytes);

// ---- Outside to inside ----
// Appends the inside form of a code point of 0x80 or above (ASCII is the
// caller's, which knows its separators); returns the new end. Needs room for
// 4 bytes.
char* AppendCodePoint(char* out, uint32_t codePoint);
// Appends the escape of one outside byte. Needs room for 2 bytes.
char* AppendByte(char* out, uint8_t byte);

// ---- Inside to outside ----
struct Piece {
  enum Kind {
    kCodePoint,  // a character, value is its code point
    kByte,       // an outside byte, or a byte that is not valid Shift-JIS
  } kind;
  uint32_t value;     // the code point, or the byte of a one-byte piece
  uint8_t bytes[2];   // kByte: the bytes, one or two (an invalid pair)
  int byteCount;
};
// Reads the next piece of a zero-terminated Shift-JIS text (*text != 0) and
// returns the position after it. A byte piece is never '.', '/' or 0, and a
// code point piece below 0x80 comes only from a single ASCII byte, so that
// no escape can smuggle a separator or a dot into a path.
const uint8_t* NextPiece(const uint8_t* text, Piece* piece);

// Writes the inside form of a zero-terminated UTF-8 text (any bytes); out
// needs room for twice its length plus the terminator. Returns the length.
size_t SjisFromUtf8Into(const char* utf8, uint32_t flags, char* out);

// Room for the result: output units per input unit, with overflow checks.
// false when count * factor + 1 does not fit.
bool ResultSize(size_t count, size_t factor, size_t* result);

// A new HeapAllocate copy of folder that ends in a single-byte '\' (the
// last byte of a character such as 0x95 0x5C is no separator); none when
// memory runs out.
char* FolderWithBackslash(const char* folder);

// Copies text into buffer with GetModuleFileName's contract: the length
// without the terminator when it fits, otherwise size (cut and terminated).
uint32_t CopyTruncated(const char* text, char* buffer, uint32_t size);

}  // namespace norvane::platform::codec
