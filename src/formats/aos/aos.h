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

// Why an index reader did not take the data.
enum class AosFault {
  kNone,          // taken
  kNotMine,       // nothing like the layout
  kIndexCut,      // a V2 header that fits, its index running past the end
  kIndexDamaged,  // a V2 entry whose name or position cannot be
  kSizeMismatch,  // V2 members that overlap or leave too many bytes unused
  kCut,           // members past the end of the data: a file cut short
};

// The readers of a whole archive. The V2 reader with salvage also takes a
// file cut short (kCut), its members past the end listed all the same;
// fault, when given, receives why it did not take the data.
[[nodiscard]] int AosReadIndexV2(AosDecoder* decoder, ErrorContext* errorContext,
                                 bool salvage = false, AosFault* fault = nullptr);
[[nodiscard]] int AosReadIndexV1(AosDecoder* decoder, ErrorContext* errorContext);
// The V1 walk that takes a file cut short: its records must show a V1 index
// (a whole block, or members that fit the room the layout allows); members
// past the end are listed. *fault: kCut or kNone when taken.
[[nodiscard]] int AosReadIndexV1Salvage(AosDecoder* decoder, ErrorContext* errorContext,
                                        AosFault* fault = nullptr);

// The decoder over [current position, + length) of stream; the three
// outcomes of every create function.
AosDecoder* AosDecoderCreate(const char* name, Stream* stream, uint64_t length,
                             const FileTime* itemTime, ErrorContext* errorContext);
// The same as a module's create function. Data it declines that looked like
// an AOS index gets a damage note saying what did not fit.
DecoderObject* AosDecoderCreateFn(const char* name, Stream* stream, uint64_t length,
                                  const FileTime* itemTime, ErrorContext* errorContext);
// The decoder over an archive cut short that the create function noted: it
// lists every member, and those past the end fail when extracted.
DecoderObject* AosSalvageDecoderCreateFn(const char* name, Stream* stream, uint64_t length,
                                         const FileTime* itemTime, ErrorContext* errorContext);

}  // namespace norvane
