// Fuzz target for the ABM module: recognition, all seven pixel decoders and
// the extraction of every item as a picture; a frame file declined as cut
// short goes through the salvage decoder, whose lost frames must say so.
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

using norvane::ReadU32Le;

// A few bytes of header may ask for pictures of gigabytes (a frame table
// can name one small frame 65535 times, a placement header can ask for a
// huge empty margin). The module refuses a picture above its pixel limit
// itself, so every such input is run, with a limit small enough for a
// fuzzing run: 65536 pixels, 256 KiB as 32 bits.
constexpr uint64_t kPixelLimit = uint64_t{1} << 16;
// Frames are decoded one at a time when extracted; the first ones and the
// last one show every path, and a file of 16383 frames would take seconds.
constexpr uint32_t kFirstItems = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  norvane::Stream* stream =
      norvane::MemoryStreamCreate(bytes.data(), bytes.size(), norvane::StreamAccessRead);
  norvane::ErrorContextHolder holder(norvane::ErrorContextCreate(0));
  norvane::ErrorContext* errors = holder.get();
  if (stream == nullptr || errors == nullptr) __builtin_trap();
  norvane::ErrorContextSetPixelLimit(errors, kPixelLimit);
  norvane::DecoderObject* decoder =
      norvane::AbmDecoderCreate("fuzz.abm", stream, norvane::kWholeStream, nullptr, errors);
  const norvane::DamageNote* note = norvane::ErrorContextDamage(errors);
  if (decoder == nullptr && note != nullptr && note->salvage) {
    norvane::ErrorContextClearError(errors);
    decoder = norvane::AbmSalvageDecoderCreateFn("fuzz.abm", stream, norvane::kWholeStream,
                                                 nullptr, errors);
    // The note promised a salvage; only memory may refuse it.
    if (decoder == nullptr && !norvane::ErrorContextHasError(errors)) __builtin_trap();
  }
  if (decoder != nullptr) {
    const uint32_t count = norvane::DecoderObjectItemCount(decoder);
    if (count == 0) __builtin_trap();
    for (uint32_t i = 0; i < count; ++i) {
      if (i == kFirstItems && count > kFirstItems + 1) i = count - 1;
      (void)norvane::DecoderObjectItemName(decoder, i);
      norvane::Item item;
      if (norvane::DecoderObjectExtractItem(decoder, i, &item, errors)) {
        if (item.kind == norvane::ItemKind::kPicture) {
          // The picture must hold the rows it says, and a palette for 8 bits.
          const norvane::Picture& picture = item.picture;
          const bool bits = picture.bitCount == 8 || picture.bitCount == 24 ||
                            picture.bitCount == 32;
          if (!bits || picture.width == 0 || picture.height == 0 ||
              picture.pixels.size() != picture.Stride() * picture.height ||
              (picture.bitCount == 8) != (picture.PaletteCount() == 256)) {
            __builtin_trap();
          }
        } else {
          // Rows too wide for a bitmap header: the image as a file must say
          // what it holds.
          const uint8_t* buffer = item.bytes.data();
          const uint64_t itemSize = item.bytes.size();
          if (itemSize < 54 || buffer[0] != 'B' || buffer[1] != 'M' ||
              ReadU32Le(buffer + 2) != itemSize) {
            __builtin_trap();
          }
        }
      } else if (!norvane::ErrorContextHasError(errors)) {
        // The data passed the check, so only the limit, memory or a lost
        // frame (which says so) may stop it.
        __builtin_trap();
      }
      norvane::ErrorContextClearError(errors);
    }
    if (!norvane::DecoderDestroy(decoder, errors)) __builtin_trap();
  }
  uint64_t position = 1;
  if (!norvane::StreamTell(stream, &position) || position != 0) __builtin_trap();
  norvane::StreamDestroy(stream);
  return 0;
}
