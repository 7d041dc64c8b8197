// Shift-JIS (code page 932) text functions. Every search for an ASCII byte
// skips double-byte characters, whose second byte may equal '\' or '.'.
#pragma once

#include <cstdint>

namespace norvane {

constexpr bool SjisIsLead(uint8_t byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}
constexpr bool SjisIsTrail(uint8_t byte) {
  return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

// Index of the first / last single-byte character equal to byte; -1 when
// there is none or text is none or empty.
int64_t SjisFindFirst(const char* text, char byte);
int64_t SjisFindLast(const char* text, char byte);
// In place; the caller provides room for the extension, which brings its dot.
void ReplaceExtension(char* path, const char* extension);
// Every single-byte '/' becomes '\'.
void SlashesToBackslashes(char* text);
// Every single-byte from becomes to (the second byte of a pair is never changed).
void SjisReplaceByte(char* text, char from, char to);
// Case-insensitive comparison of ASCII letters; other bytes compare as they are.
int SjisCompareNoCase(const char* a, const char* b);

}  // namespace norvane
