// Fuzz target for the DBM module: the support check over every layout and
// the extraction of every item, checked against the BMP sizes it declares.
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
  norvane::ErrorContext* errors = norvane::ErrorContextCreate(0);
  if (stream == nullptr || errors == nullptr) __builtin_trap();
  norvane::DbmDecoder* decoder =
      norvane::DbmDecoderCreate("fuzz/a.dbm", stream, norvane::kWholeStream, nullptr, errors);
  if (decoder != nullptr) {
    const uint32_t count = norvane::DecoderObjectItemCount(decoder);
    if (count == 0) __builtin_trap();
    // A recognised file extracts every item: nothing changed in between.
    for (uint32_t i = 0; i < count && i < 64; ++i) {
      norvane::Item item;
      norvane::ErrorContextClearError(errors);
      if (!norvane::DecoderObjectExtractItem(decoder, i, &item, errors)) __builtin_trap();
      const uint8_t* buffer = item.bytes.data();
      const uint64_t itemSize = item.bytes.size();
      if (buffer == nullptr || item.stream == nullptr) __builtin_trap();
      // Every item but type 1's parts table is a BMP file image.
      const bool partsTable = size >= 4 && data[2] == 1 && data[3] == 0 && i == 0;
      const bool bitmap = !partsTable && itemSize >= 54 && buffer[0] == 'B' && buffer[1] == 'M';
      if (!partsTable && !bitmap) __builtin_trap();
      if (bitmap) {
        const uint32_t declared = buffer[2] | (buffer[3] << 8) | (buffer[4] << 16) |
                                  (static_cast<uint32_t>(buffer[5]) << 24);
        if (declared != itemSize) __builtin_trap();
      }
      if (norvane::DecoderObjectItemName(decoder, i) == nullptr) __builtin_trap();
    }
    if (norvane::DecoderDestroy(decoder, errors) != 1) __builtin_trap();
  }
  uint64_t position = 1;
  if (!norvane::StreamTell(stream, &position) || position != 0) __builtin_trap();
  norvane::StreamDestroy(stream);
  norvane::ErrorContextDestroy(errors);
  return 0;
}
