// DPK archives: "PA", an entry count, the archive size, a flat index of
// names and sizes and the members' data back to back. Members may be DPK
// archives again; they are read in place, to any depth.
#pragma once

#include <cstdint>

#include "core/error_context.h"
#include "core/file_time.h"
#include "core/memory.h"
#include "core/stream.h"
#include "formats/protocol/decoder_object.h"

namespace norvane {

constexpr uint32_t kDpkHeaderSize = 8;
constexpr uint32_t kDpkEntrySize = 20;
constexpr uint32_t kDpkNameSize = 16;

// The module's own index entry, built from the stored one.
struct DpkIndexEntry {
  uint8_t name[kDpkNameSize];
  uint32_t offset;  // from the archive's first byte
  uint32_t size;
};

class DpkDecoder final : public DecoderObject {
 public:
  DpkDecoder() = default;

  int ExtractItem(uint32_t i, Item* item, ErrorContext* errorContext) override;
  char* ItemName(uint32_t i) override;
  const char* DestroyMessage() const override;
  uint32_t ItemCount() override { return count; }

  void DiscardIndex();

  MemVector<DpkIndexEntry> index;  // the own index, one entry per member
  uint32_t count = 0;
};

// Why the index reader did not take the data.
enum class DpkFault {
  kNone,           // taken
  kNotMine,        // no "PA" with entries, or nothing about it agrees
  kIndexCut,       // the index runs past the end
  kIndexDamaged,   // the header matches the file, the index does not
  kHeaderDamaged,  // the index matches the file, the header's size does not
  kSizeMismatch,   // header and index agree, the file is longer
  kCut,            // header and index agree, the file is shorter: cut short
};

// salvage: also takes a file cut short (kCut), every member listed, those
// past the end included. fault, when given, receives why the data was not
// taken.
[[nodiscard]] int DpkReadIndex(DpkDecoder* decoder, ErrorContext* errorContext,
                               bool salvage = false, DpkFault* fault = nullptr);

DpkDecoder* DpkDecoderCreate(const char* name, Stream* stream, uint64_t length,
                             const FileTime* itemTime, ErrorContext* errorContext);
// The same as a module's create function.
// 1 when data of this length whose stream reads without moving a position
// (its bytes in memory, or reads at offsets) is certainly no DPK, so that
// the decoder would decline it without a word; 0 when it may be one or
// cannot be told that way.
int DpkCertainlyDeclines(Stream* stream, uint64_t length);
// Data it declines after its header's first checks gets a damage note.
DecoderObject* DpkDecoderCreateFn(const char* name, Stream* stream, uint64_t length,
                                  const FileTime* itemTime, ErrorContext* errorContext);
// The decoder over an archive cut short that the create function noted.
DecoderObject* DpkSalvageDecoderCreateFn(const char* name, Stream* stream, uint64_t length,
                                         const FileTime* itemTime, ErrorContext* errorContext);

}  // namespace norvane
