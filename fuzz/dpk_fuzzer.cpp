// Feeds arbitrary bytes to the DPK index reader and opens every member that
// is itself an archive in place, the way the item loop nests them; data it
// declined as an archive cut short goes through the salvage decoder.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/error_context.h"
#include "core/memory.h"
#include "core/stream.h"
#include "formats/dpk/dpk.h"

namespace {

using namespace norvane;

void Walk(Stream* stream, uint64_t length, int depth, ErrorContext* errors) {
  ErrorContextClearError(errors);
  DecoderObject* decoder = DpkDecoderCreateFn("fuzz.dpk", stream, length, nullptr, errors);
  const DamageNote* note = ErrorContextDamage(errors);
  if (decoder == nullptr && note != nullptr && note->salvage) {
    ErrorContextClearError(errors);
    decoder = DpkSalvageDecoderCreateFn("fuzz.dpk", stream, length, nullptr, errors);
    // The note promised a salvage; only memory or a read may refuse it.
    if (decoder == nullptr && !ErrorContextHasError(errors)) __builtin_trap();
  }
  if (decoder == nullptr) return;
  const uint32_t count = DecoderObjectItemCount(decoder);
  for (uint32_t i = 0; i <= count; ++i) {
    (void)DecoderObjectItemName(decoder, i);
    ErrorContextClearError(errors);
    Item item;
    if (!DecoderObjectExtractItem(decoder, i, &item, errors)) continue;
    if (depth < 16) Walk(item.stream.get(), item.Size(), depth + 1, errors);
  }
  (void)DecoderDestroy(decoder, errors);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  StreamHolder stream(MemoryStreamCreate(bytes.data(), bytes.size(), StreamAccessRead));
  ErrorContextHolder holder(ErrorContextCreate(0));
  ErrorContext* errors = holder.get();
  if (stream != nullptr && errors != nullptr) Walk(stream.get(), kWholeStream, 0, errors);
  return 0;
}
