// AOS archives: a list of named members, each a byte range of the archive,
// described by one of two index layouts (V2 preferred, then V1). Neither
// layout has a signature; an index is recognised by being consistent with
// the archive's size.
#pragma once

#include <cstdint>

#include "core/error_context.h"
#include "core/file_time.h"
#include "core/memory.h"
#include "core/stream.h"
#include "formats/protocol/decoder_object.h"

namespace norvane {

constexpr uint32_t kAosV2HeaderSize = 273;
constexpr uint32_t kAosV2EntrySize = 40;
constexpr uint32_t kAosV2NameSize = 32;
constexpr uint32_t kAosV1RecordSize = 32;
constexpr uint32_t kAosV1NameSize = 16;
constexpr uint32_t kAosV1TableStep = 8192;  // entries added per growth of the V1 table

enum class AosIndexVersion { kNone, kV1, kV2 };

// A V1 table entry; V2 entries are the stored 40-byte records themselves,
// with the offset field turned into the data position.
struct AosV1Entry {
  uint8_t name[kAosV1NameSize];
  uint64_t position;  // from the ItemRange's first byte
  uint32_t size;
};

class AosDecoder final : public DecoderObject {
 public:
  AosDecoder() = default;

  int ExtractItem(uint32_t i, Item* item, ErrorContext* errorContext) override;
  char* ItemName(uint32_t i) override;
  const char* DestroyMessage() const override;
  uint32_t ItemCount() override { return count; }

  // Frees the table and clears the count and the version.
  void DiscardIndex();

  AosIndexVersion version = AosIndexVersion::kNone;
  MemBuffer v2Records;              // V2: the stored records, as read
  MemVector<AosV1Entry> v1Entries;  // V1: one entry per member
  uint32_t count = 0;
};

[[nodiscard]] int AosReadIndexV2(AosDecoder* decoder, ErrorContext* errorContext);
[[nodiscard]] int AosReadIndexV1(AosDecoder* decoder, ErrorContext* errorContext);

// The decoder over [current position, + length) of stream; the three
// outcomes of every create function.
AosDecoder* AosDecoderCreate(const char* name, Stream* stream, uint64_t length,
                             const FileTime* itemTime, ErrorContext* errorContext);
// The same as a module's create function.
DecoderObject* AosDecoderCreateFn(const char* name, Stream* stream, uint64_t length,
                                  const FileTime* itemTime, ErrorContext* errorContext);

}  // namespace norvane
