// Fuzz target for the ABM module: recognition, all seven pixel decoders and
// the extraction of every item as a BMP file image.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/error_context.h"
#include "core/memory.h"
#include "core/stream.h"
#include "formats/abm/abm.h"
#include "formats/abm/abm_bitmap.h"

namespace {

using norvane::ReadU16Le;
using norvane::ReadU32Le;

constexpr uint64_t kPixelLimit = uint64_t{64} << 20;

// The format lets a file of a few bytes ask for up to 4 GiB of pixels (a
// frame table can name one small frame 65535 times, a placement header can
// ask for a huge empty margin). Those inputs are valid, only too big for a
// fuzzing run, so they are passed over here.
bool AsksForTooMuch(const uint8_t* data, size_t size) {
  if (size < 54) return false;
  const uint64_t width = ReadU32Le(data + 18) & 0x7FFFFFFFu;
  const int64_t height = static_cast<int32_t>(ReadU32Le(data + 22));
  const auto rows = static_cast<uint64_t>(height < 0 ? -height : height);
  const uint64_t frame = (width * 4 + 4) * rows;
  const uint8_t type = data[28];
  if (type != 0x01 && type != 0x02 && type != 0x03) return frame > kPixelLimit;
  if (size < 66) return false;
  const uint32_t count = ReadU16Le(data + 58);
  if (type != 0x02) return frame * count > kPixelLimit;
  uint64_t total = 0;
  for (uint32_t i = 0; i < count && 66 + 4 * size_t{i} + 4 <= size; ++i) {
    const uint32_t offset = ReadU32Le(data + 66 + 4 * size_t{i});
    if (offset > size || size - offset < 16) continue;
    const uint64_t x = ReadU32Le(data + offset), y = ReadU32Le(data + offset + 4);
    const uint64_t w = ReadU32Le(data + offset + 8), h = ReadU32Le(data + offset + 12);
    total += 4 * (x + w) * (y + h);
    if (total > kPixelLimit) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (AsksForTooMuch(data, size)) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  norvane::Stream* stream =
      norvane::MemoryStreamCreate(bytes.data(), bytes.size(), norvane::StreamAccessRead);
  norvane::ErrorContext* errors = norvane::ErrorContextCreate(0);
  if (stream == nullptr || errors == nullptr) __builtin_trap();
  norvane::AbmDecoder* decoder =
      norvane::AbmDecoderCreate("fuzz.abm", stream, norvane::kWholeStream, nullptr, errors);
  if (decoder != nullptr) {
    const uint32_t count = norvane::DecoderObjectItemCount(decoder);
    if (count == 0) __builtin_trap();
    for (uint32_t i = 0; i < count; ++i) {
      char* name = norvane::DecoderObjectItemName(decoder, i);
      norvane::MemFree(name);
      norvane::Stream* item = nullptr;
      uint8_t* buffer = nullptr;
      uint64_t itemSize = 0;
      if (norvane::DecoderObjectExtractItem(decoder, i, &item, &buffer, &itemSize, errors)) {
        // The image must say what it holds.
        if (itemSize < 54 || buffer[0] != 'B' || buffer[1] != 'M' ||
            ReadU32Le(buffer + 2) != itemSize) {
          __builtin_trap();
        }
        norvane::StreamDestroy(item);
        norvane::MemFree(buffer);
      }
      norvane::ErrorContextClearError(errors);
    }
    if (!norvane::AbmDecoderDestroy(decoder, errors)) __builtin_trap();
  }
  uint64_t position = 1;
  if (!norvane::StreamTell(stream, &position) || position != 0) __builtin_trap();
  norvane::ErrorContextDestroy(errors);
  norvane::StreamDestroy(stream);
  return 0;
}
