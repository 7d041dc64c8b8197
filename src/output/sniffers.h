// Content checks: is an item a PNG image, an Ogg stream, a RIFF WAVE sound or
// a Windows bitmap? They answer without a message and leave the stream where
// they found it; only reading failures set the error flag.
#pragma once

#include <cstdint>

#include "core/output_settings.h"
#include "core/stream.h"

namespace norvane {

// Each check reads the ItemRange (current position, length; kWholeStream for
// the rest) and returns the verdict. error may be none.
[[nodiscard]] int PngCheck(Stream* stream, uint64_t length, int* error);
[[nodiscard]] int OggCheck(Stream* stream, uint64_t length, int* error);
[[nodiscard]] int RiffWaveCheck(Stream* stream, uint64_t length, int* error);
// The format of the RIFF WAVE file whose first bytes are head: its "fmt "
// fields and the size its "data" chunk declares. 0 when head holds no such
// file's header.
[[nodiscard]] int RiffWaveFormatOf(const uint8_t* head, uint32_t size, PlannedSound* sound);
[[nodiscard]] int BitmapCheck(Stream* stream, uint64_t length, int* error);
// The bitmap test on a BMP file image in memory; never sets the error flag.
[[nodiscard]] int BitmapCheckMemory(const uint8_t* image, uint64_t length, int* error);

}  // namespace norvane
