/*
 * Builds an archive's complete index in memory, validating each member as its entry is filled,
 * then writes that index followed by the members' bytes in the same order. Checking and writing
 * share one path through WriteArchive, and a null output ends it once the index is complete, so
 * both accept the same members. Running totals are kept in 64 bits and compared with the 32-bit
 * limit before being narrowed into the index.
 */
#include "formats/aos/aos_writer.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/memory.h"
#include "core/message.h"

namespace norvane {
namespace {

const char* TooLargeText() { return SJIS_TEXT("サイズが書庫の32ビットの欄を超えています"); }

// The checks every member shares: its name and its size.
int AcceptMember(const ArchiveSource& member, size_t nameField, bool allowEmptyName,
                 ErrorContext* errorContext) {
  if (!ArchiveAcceptName(member, nameField, allowEmptyName, errorContext)) return 0;
  if (member.size == 0) {
    ArchiveRecordNamed(errorContext, SJIS_TEXT("空のファイルは書庫に入れられません"), member);
    return 0;
  }
  // The index stores sizes in 32 bits, so this bound is what lets the callers cast member.size
  // without losing high bits.
  if (member.size > UINT32_MAX) {
    ArchiveRecordNamed(errorContext, TooLargeText(), member);
    return 0;
  }
  return 1;
}

// Copies in index order with nothing between members. The offsets were summed on that assumption,
// so reordering or padding here would make them wrong.
int CopyAll(const ArchiveEntry* members, uint32_t count, Stream* output,
            ErrorContext* errorContext) {
  for (uint32_t k = 0; k < count; ++k) {
    if (!ArchiveCopyMember(members[k].source, output, errorContext)) return 0;
  }
  return 1;
}

// Zeroes the whole field first so that a short name is padded. There is no bounds check here:
// AcceptMember must have accepted the name for this field size beforehand.
void PutName(uint8_t* field, size_t fieldSize, const char* name) {
  std::memset(field, 0, fieldSize);
  std::memcpy(field, name, TextLength(name));
}

int WriteV2(const ArchiveEntry* members, uint32_t count, const AosWriteOptions& options,
            Stream* output, ErrorContext* errorContext) {
  // Widened before multiplying, since a large count would wrap in 32 bits. Three members give an
  // index of 120 bytes and a data area starting at 273 + 120 = 393.
  const uint64_t indexSize = uint64_t{kAosV2EntrySize} * count;
  const uint64_t dataStart = kAosV2HeaderSize + indexSize;
  if (dataStart > UINT32_MAX) {
    ErrorContextSetError(errorContext, TooLargeText());
    return 0;
  }
  MemBuffer head;
  if (!head.Allocate(static_cast<size_t>(dataStart))) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("インデックス領域(AOS作成)"),
                               static_cast<uint32_t>(dataStart));
    return 0;
  }
  std::memset(head.data(), 0, head.size());
  // The supplied header goes in before the two size fields are written, so its own values at bytes
  // 4 to 11 are replaced by those of the new index.
  if (options.v2Header != nullptr) std::memcpy(head.data(), options.v2Header, kAosV2HeaderSize);
  WriteU32Le(head.data() + 4, static_cast<uint32_t>(dataStart));
  WriteU32Le(head.data() + 8, static_cast<uint32_t>(indexSize));
  uint64_t offset = 0;  // from the data area
  for (uint32_t k = 0; k < count; ++k) {
    const ArchiveSource& member = members[k].source;
    if (!AcceptMember(member, kAosV2NameSize, true, errorContext)) return 0;
    // The readers compute a member's position in 32 bits.
    if (dataStart + offset > UINT32_MAX) {
      ArchiveRecordNamed(errorContext, TooLargeText(), member);
      return 0;
    }
    uint8_t* entry = head.data() + kAosV2HeaderSize + uint64_t{kAosV2EntrySize} * k;
    PutName(entry, kAosV2NameSize, member.name);
    // With sizes 100 and 50 the offsets are 0 and 100; the data area starts at 353, so the second
    // member lies at 453 in the archive.
    WriteU32Le(entry + 32, static_cast<uint32_t>(offset));
    WriteU32Le(entry + 36, static_cast<uint32_t>(member.size));
    offset += member.size;
  }
  if (output == nullptr) return 1;
  return ArchiveWriteBytes(output, head.data(), head.size(), errorContext) &&
         CopyAll(members, count, output, errorContext);
}

int WriteV1(const ArchiveEntry* members, uint32_t count, Stream* output,
            ErrorContext* errorContext) {
  // The count is widened before the 1 for the end record is added, otherwise the largest count
  // would wrap to zero.
  const uint64_t recordsSize = uint64_t{kAosV1RecordSize} * (uint64_t{count} + 1);
  if (recordsSize > UINT32_MAX) {
    ErrorContextSetError(errorContext, TooLargeText());
    return 0;
  }
  MemBuffer records;
  if (!records.Allocate(static_cast<size_t>(recordsSize))) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("インデックス領域(AOS作成)"),
                               static_cast<uint32_t>(recordsSize));
    return 0;
  }
  // The last record, all zeros, is the end record.
  std::memset(records.data(), 0, records.size());
  uint64_t before = 0;  // data bytes of the members before this one
  for (uint32_t k = 0; k < count; ++k) {
    const ArchiveSource& member = members[k].source;
    if (!AcceptMember(member, kAosV1NameSize, false, errorContext)) return 0;
    // Offsets count from the end of each record to the member's first byte.
    const uint64_t offset = uint64_t{kAosV1RecordSize} * (count - k) + before;
    if (offset > UINT32_MAX) {
      ArchiveRecordNamed(errorContext, TooLargeText(), member);
      return 0;
    }
    uint8_t* record = records.data() + uint64_t{kAosV1RecordSize} * k;
    PutName(record, kAosV1NameSize, member.name);
    // For two members of 100 and 50 bytes, the first offset is 32 * 2 + 0 = 64, which from the
    // record's end at 32 reaches the data at 96. The second is 32 * 1 + 100 = 132, from 64 to 196.
    WriteU32Le(record + 16, static_cast<uint32_t>(offset));
    WriteU32Le(record + 20, static_cast<uint32_t>(member.size));
    before += member.size;
  }
  if (output == nullptr) return 1;
  return ArchiveWriteBytes(output, records.data(), records.size(), errorContext) &&
         CopyAll(members, count, output, errorContext);
}

// A none output only checks.
int WriteArchive(const ArchiveEntry* members, uint32_t count, const AosWriteOptions& options,
                 Stream* output, ErrorContext* errorContext) {
  // A null list with a nonzero count fails without a message, while an empty list fails with one.
  if (members == nullptr && count != 0) return 0;
  if (count == 0) {
    ErrorContextSetError(errorContext, SJIS_TEXT("書庫に入れるファイルがありません"));
    return 0;
  }
  // v2Header has no effect on this layout.
  if (options.version == AosIndexVersion::kV1) return WriteV1(members, count, output, errorContext);
  return WriteV2(members, count, options, output, errorContext);
}

}  // namespace

int AosCheckArchive(const ArchiveEntry* members, uint32_t count, const AosWriteOptions& options,
                    ErrorContext* errorContext) {
  return WriteArchive(members, count, options, nullptr, errorContext);
}

int AosWriteArchive(const ArchiveEntry* members, uint32_t count, const AosWriteOptions& options,
                    Stream* output, ErrorContext* errorContext) {
  // Stopped here because WriteArchive takes a null output as a request to check only and would
  // report success with nothing written.
  if (output == nullptr) return 0;
  return WriteArchive(members, count, options, output, errorContext);
}

}  // namespace norvane
