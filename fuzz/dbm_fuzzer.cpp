// Fuzz target for the DBM module: the support check over every layout and
// the extraction of every item, checked against the rows its pictures declare.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/error_context.h"
#include "core/memory.h"
#include "core/stream.h"
#include "formats/dbm/dbm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  norvane::Stream* stream =
      norvane::MemoryStreamCreate(bytes.data(), bytes.size(), norvane::StreamAccessRead);
  norvane::ErrorContextHolder holder(norvane::ErrorContextCreate(0));
  norvane::ErrorContext* errors = holder.get();
  if (stream == nullptr || errors == nullptr) __builtin_trap();
  norvane::DbmDecoder* decoder =
      norvane::DbmDecoderCreate("fuzz/a.dbm", stream, norvane::kWholeStream, nullptr, errors);
  if (decoder != nullptr) {
    const uint32_t count = norvane::DecoderObjectItemCount(decoder);
    if (count == 0) __builtin_trap();
    // The support check reads the blocks' heads, not their payloads: an
    // item whose payload does not expand as its head says fails with its
    // message, and every other item extracts.
    for (uint32_t i = 0; i < count && i < 64; ++i) {
      norvane::Item item;
      norvane::ErrorContextClearError(errors);
      if (!norvane::DecoderObjectExtractItem(decoder, i, &item, errors)) {
        if (!norvane::ErrorContextHasError(errors)) __builtin_trap();
        continue;
      }
      // Every item but type 1's parts table is a picture, or, for a masked
      // picture one line high, the bitmap file of no rows.
      const bool partsTable = size >= 4 && data[2] == 1 && data[3] == 0 && i == 0;
      const bool noRows = !partsTable && item.kind == norvane::ItemKind::kData &&
                          item.bytes.size() == 54 && item.bytes.data()[0] == 'B' &&
                          item.bytes.data()[22] == 0 && item.bytes.data()[23] == 0;
      if (!noRows && partsTable != (item.kind == norvane::ItemKind::kData)) __builtin_trap();
      if (partsTable || noRows) {
        if (item.bytes.data() == nullptr || item.stream == nullptr) __builtin_trap();
      } else {
        const norvane::Picture& picture = item.picture;
        const bool bits = picture.bitCount == 4 || picture.bitCount == 24 ||
                          picture.bitCount == 32;
        if (item.kind != norvane::ItemKind::kPicture || !bits || picture.width == 0 ||
            picture.height == 0 || picture.pixels.size() != picture.Stride() * picture.height ||
            (picture.bitCount == 4) != (picture.PaletteCount() == 16)) {
          __builtin_trap();
        }
      }
      if (norvane::DecoderObjectItemName(decoder, i) == nullptr) __builtin_trap();
    }
    if (norvane::DecoderDestroy(decoder, errors) != 1) __builtin_trap();
  }
  uint64_t position = 1;
  if (!norvane::StreamTell(stream, &position) || position != 0) __builtin_trap();
  norvane::StreamDestroy(stream);
  return 0;
}
