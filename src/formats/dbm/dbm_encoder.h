// Writing DBM images: every picture LZSS-compressed into its block, in the
// three arrangements the decoder reads (a single picture, with its alpha as
// a mask in its lower half for kind 4; a base picture with its parts table
// and part pictures; a picture with a 16-colour picture).
#pragma once

#include <cstdint>

#include "core/error_context.h"
#include "core/picture.h"
#include "core/stream.h"

namespace norvane {

constexpr uint16_t kDbmDataSingle = 0;
constexpr uint16_t kDbmDataParts = 1;
constexpr uint16_t kDbmDataWith4Bit = 4;
constexpr uint16_t kDbmKindMasked = 4;  // type 0: the lower half is the alpha mask

// What a fresh DBM holds.
struct DbmEncodeLayout {
  uint16_t dataType = kDbmDataSingle;
  // Type 0: kDbmKindMasked stores the picture's alpha; any other kind is
  // stored as it is, and the picture must then have no alpha.
  uint16_t kind = 0;
  // Type 1: the parts table as the converter writes it (4 + 64 × P bytes,
  // P at offset 2); none for an empty table.
  const uint8_t* partsTable = nullptr;
  uint32_t partsTableSize = 0;
};

// The layout a fresh encode of one picture takes: type 0, kind 4 when the
// picture's fourth byte is alpha, otherwise kind 0.
DbmEncodeLayout DbmDefaultLayout(const Picture& picture);

// Writes a new DBM to output at its position. pictures, in the converter's
// item order except for the parts table: type 0 one picture; type 1 the
// base picture and then the part pictures; type 4 the 24-bit picture and
// then the 16-colour one (4 or 8 bits whose palette entries, or 24/32 bits
// whose colours, are all colours of the format's fixed 16; at least 2
// pixels wide; for an odd width the last column is entry 0, which the
// format has no room for). Pictures are at most 65535 pixels wide and high
// (a masked one at most 32767 high); the 24-bit ones have no alpha.
// A picture the arrangement cannot hold is refused with a message.
// 1, or 0 with the message recorded; output may then hold part of the file.
[[nodiscard]] int DbmEncode(Stream* output, const DbmEncodeLayout& layout,
                            const Picture* pictures, uint32_t count, ErrorContext* errorContext);

// Writes the member old (the range of oldStream from its position,
// oldLength bytes; the stream is put back) again: its data type, kind and
// the fields the conversion does not read are kept, type 1 keeps its parts
// table unless partsTable is given (then of the old table's size).
// pictures: one pointer per item that the converter makes of old, in its
// order (for type 1 item 0 is the parts table: its pointer must be none);
// none keeps the picture old decodes to. Each picture must have its item's
// size; a picture whose block is unchanged keeps its old bytes, so an
// unedited member comes back byte for byte.
// 1, or 0 with the message recorded (old not being DBM included).
[[nodiscard]] int DbmReencode(Stream* output, Stream* oldStream, uint64_t oldLength,
                              const Picture* const* pictures, uint32_t count,
                              const uint8_t* partsTable, uint32_t partsTableSize,
                              ErrorContext* errorContext);

}  // namespace norvane
