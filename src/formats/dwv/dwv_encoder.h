// Writing DWV sounds from RIFF WAVE files: the "fmt " chunk becomes the
// format block and the "data" chunk the sample data, PCM or Microsoft
// ADPCM as the WAVE holds it.
#pragma once

#include <cstdint>

#include "core/error_context.h"
#include "core/stream.h"

namespace norvane {

// Writes a new DWV to output at its position from the RIFF WAVE image that
// wave holds from its position, waveLength bytes (kWholeStream: the rest);
// the samples are copied piece by piece, never held whole. The WAVE must
// hold what a DWV can store and the converter reads back: PCM of 8 or 16
// bits, or Microsoft ADPCM, 1 or 2 channels, at 8000, 11025, 16000, 22050,
// 24000, 32000, 44100 or 48000 Hz; anything else is refused with a
// message. PCM gets an 18-byte format block. wave is put back.
// 1, or 0 with the message recorded; output may then hold part of the file.
[[nodiscard]] int DwvEncode(Stream* output, Stream* wave, uint64_t waveLength,
                            ErrorContext* errorContext);

// The same, keeping the member old (the range of oldStream from its
// position, oldLength bytes; the stream is put back): its header bytes, its
// format block as stored (and its bytes beyond what the conversion reads)
// and the bytes after its samples. The WAVE must hold the old member's
// format (tag, channels, rate, block size; for ADPCM its whole format as
// the conversion writes it); a different one is refused with a message,
// since the member's format is what the game expects. An unedited member
// comes back byte for byte.
// 1, or 0 with the message recorded (old not being DWV included).
[[nodiscard]] int DwvReencode(Stream* output, Stream* oldStream, uint64_t oldLength, Stream* wave,
                              uint64_t waveLength, ErrorContext* errorContext);

}  // namespace norvane
