// The DBM module: recognition by walking and test-expanding every block,
// and extraction of each picture as a BMP file image (the parts table as
// stored). DbmExpandObjectCreate is declared with the other create
// functions in job/module_table.h.
#pragma once

#include <cstdint>

#include "core/error_context.h"
#include "core/file_time.h"
#include "core/stream.h"
#include "formats/protocol/decoder_object.h"

namespace norvane {

// Holds nothing of the file but its item count: every extraction walks
// from the start of the ItemRange again.
class DbmDecoder final : public DecoderObject {
 public:
  DbmDecoder() = default;
  ~DbmDecoder() override = default;

  int ExtractItem(uint32_t i, Stream** itemStreamOut, uint8_t** bufferOut, uint64_t* sizeOut,
                  ErrorContext* errorContext) override;
  char* ItemName(uint32_t i) override;
  uint32_t ItemCount() override;

  uint32_t itemCount = 0;
  bool slotsSet = false;  // the four operations answer only when recognised
};

// Walks the ItemRange and expands every block once without storing it.
// 1: recognised (item count set); 0: not DBM (no message) or failed.
[[nodiscard]] int DbmCheckSupport(DbmDecoder* decoder, ErrorContext* errorContext);

[[nodiscard]] DbmDecoder* DbmDecoderCreate(const char* name, Stream* stream, uint64_t length,
                                           const FileTime* itemTime, ErrorContext* errorContext);
int DbmDecoderDestroy(DbmDecoder* decoder, ErrorContext* errorContext);

}  // namespace norvane
