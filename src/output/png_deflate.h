// The compression of a PNG's image data. libdeflate takes the pictures
// that compress like photos, where it is both smaller and faster than
// zlib; zlib, with libpng's own settings, takes the flat ones, whose rows
// shrink below a tenth (repeats everywhere), since on those libdeflate's
// fast levels are larger and its small ones slower than zlib was.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory.h"

namespace norvane {

// The zlib stream of data, the filtered rows of a picture (rows of rowSize
// bytes, filter type included), at the tool's level: 0 stores the rows, 1
// to 9 compress them, each no larger and no slower than libpng's own level;
// any other level is the default, 6. out receives the stream and its size.
// 0 when memory runs out.
[[nodiscard]] int PngDeflate(const uint8_t* data, size_t rowSize, uint32_t rows, int32_t level,
                             MemBuffer* out, size_t* outSize);

// The libdeflate level that compresses pictures that look like photos at
// the tool's level; 0 where zlib compresses every picture.
[[nodiscard]] int PngLibdeflateLevel(int32_t level);

}  // namespace norvane
