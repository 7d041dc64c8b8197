// Shift-JIS (code page 932) text functions. Every search for an ASCII byte
// skips double-byte characters, whose second byte may equal '\' or '.'.
#pragma once

#include <cstdint>

// SjisIsLead, SjisIsTrail and SjisCompareNoCase: the platform needs them too.
#include "platform/sjis_char.h"

namespace norvane {

// Index of the first / last single-byte character equal to byte; -1 when
// there is none or text is none or empty.
int64_t SjisFindFirst(const char* text, char byte);
int64_t SjisFindLast(const char* text, char byte);
// In place; the caller provides room for the extension, which brings its dot.
void ReplaceExtension(char* path, const char* extension);
// Every single-byte '/' becomes '\'.
void SlashesToBackslashes(char* text);
// Every single-byte from becomes to (the second byte of a pair is never changed).
// A lead byte with no trail byte after it is a character of one byte; when to
// is a byte that could be a trail byte, such a lead byte just before a
// replaced byte becomes '_', so that the new byte stays a character of its
// own ("ab\x81/x" becomes "ab_\x" and keeps its separator).
void SjisReplaceByte(char* text, char from, char to);
// Whether text ends with a single-byte '\' (not the second byte of a pair).
bool SjisEndsWithBackslash(const char* text);
// Appends '\' unless text is empty or ends with one; text needs room for one
// more byte. A lead byte at the end has no trail byte and would make a pair
// of the '\': it becomes '_' first. True when a '\' was appended.
bool SjisAppendBackslash(char* text);

}  // namespace norvane
