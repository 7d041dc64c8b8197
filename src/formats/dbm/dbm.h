// The DBM module: recognition by walking and test-expanding every block,
// and extraction of each picture as a picture (the parts table as the
// bytes stored).
#pragma once

#include <cstdint>

#include "core/error_context.h"
#include "core/file_time.h"
#include "core/stream.h"
#include "formats/protocol/decoder_object.h"

namespace norvane {

// Holds nothing of the file but its item count and where the last part
// picture was found: every extraction walks from the start of the ItemRange
// again, except that part pictures taken in order go on from the last one
// instead of skipping every earlier part once more (which made a file of
// many parts take quadratic time).
class DbmDecoder final : public DecoderObject {
 public:
  DbmDecoder() = default;
  ~DbmDecoder() override = default;

  int ExtractItem(uint32_t i, Item* item, ErrorContext* errorContext) override;
  char* ItemName(uint32_t i) override;
  uint32_t ItemCount() override;
  const char* DestroyMessage() const override;

  uint32_t itemCount = 0;
  bool slotsSet = false;  // the four operations answer only when recognised
  bool headerFits = false;  // the support check got past the file header
  // Type 1: the last part picture located (item index, 0 for none) and the
  // offset of its image information within the ItemRange.
  uint32_t partsCursorItem = 0;
  uint64_t partsCursorOffset = 0;
};

// Walks the ItemRange and expands every block once without storing it.
// 1: recognised (item count set); 0: not DBM (no message) or failed.
[[nodiscard]] int DbmCheckSupport(DbmDecoder* decoder, ErrorContext* errorContext);

[[nodiscard]] DbmDecoder* DbmDecoderCreate(const char* name, Stream* stream, uint64_t length,
                                           const FileTime* itemTime, ErrorContext* errorContext);
// The module's create function: data whose file header already says it is
// no DBM is declined before anything of the module is made. Data declined
// after the header's first checks (signature, data type) gets a damage note.
DecoderObject* DbmDecoderCreateFn(const char* name, Stream* stream, uint64_t length,
                                  const FileTime* itemTime, ErrorContext* errorContext);

}  // namespace norvane
