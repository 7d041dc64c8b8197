// Feeds arbitrary bytes to the AOS index readers and hands out every member
// they list, as the item loop would; data they declined as an archive cut
// short goes through the salvage decoder the same way.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/error_context.h"
#include "core/memory.h"
#include "core/stream.h"
#include "formats/aos/aos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvane;
  std::vector<uint8_t> bytes(data, data + size);
  StreamHolder stream(MemoryStreamCreate(bytes.data(), bytes.size(), StreamAccessRead));
  ErrorContextHolder holder(ErrorContextCreate(0));
  ErrorContext* errors = holder.get();
  if (stream == nullptr || errors == nullptr) return 0;
  DecoderObject* decoder =
      AosDecoderCreateFn("fuzz.aos", stream.get(), kWholeStream, nullptr, errors);
  const DamageNote* note = ErrorContextDamage(errors);
  if (decoder == nullptr && note != nullptr && note->salvage) {
    ErrorContextClearError(errors);
    decoder = AosSalvageDecoderCreateFn("fuzz.aos", stream.get(), kWholeStream, nullptr, errors);
    // The note promised a salvage; only memory or a read may refuse it.
    if (decoder == nullptr && !ErrorContextHasError(errors)) __builtin_trap();
  }
  if (decoder != nullptr) {
    const uint32_t count = DecoderObjectItemCount(decoder);
    for (uint32_t i = 0; i <= count; ++i) {
      (void)DecoderObjectItemName(decoder, i);
      ErrorContextClearError(errors);
      Item item;
      (void)DecoderObjectExtractItem(decoder, i, &item, errors);
    }
    (void)DecoderDestroy(decoder, errors);
  }
  return 0;
}
