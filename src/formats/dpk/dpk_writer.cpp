/*
 * Lays a tree of entries out as one archive in two passes: the first checks the whole tree and
 * adds up its size, the second writes head and members straight to the output. A nested archive
 * goes through the same functions by recursion, with the entry that holds it passed along as owner
 * so that messages can name it. Since the outermost walk covers all depths before the first write,
 * a refused entry leaves the output untouched.
 */
#include "formats/dpk/dpk_writer.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/memory.h"
#include "core/message.h"

namespace norvane {
namespace {

const char* TooLargeText() { return SJIS_TEXT("サイズが書庫の32ビットの欄を超えています"); }

// owner is the entry a nested archive stands for, and null for the outermost one, which has no
// name to put in the message.
int CheckCount(uint32_t count, const ArchiveSource* owner, ErrorContext* errorContext) {
  if (count == 0) {
    if (owner != nullptr) {
      ArchiveRecordNamed(errorContext, SJIS_TEXT("空のフォルダは書庫に入れられません"), *owner);
    } else {
      ErrorContextSetError(errorContext, SJIS_TEXT("書庫に入れるファイルがありません"));
    }
    return 0;
  }
  if (count > kDpkMostEntries) {
    const char* text = SJIS_TEXT("DPKに入れられるのは65535個までです");
    if (owner != nullptr) {
      ArchiveRecordNamed(errorContext, text, *owner);
    } else {
      ErrorContextSetError(errorContext, text);
    }
    return 0;
  }
  return 1;
}

// Checks one archive's entries (names, counts, sizes) and gives its size;
// 0 after a recorded message.
uint64_t MeasureArchive(const ArchiveEntry* entries, uint32_t count, const ArchiveSource* owner,
                        ErrorContext* errorContext) {
  if (!CheckCount(count, owner, errorContext) || entries == nullptr) return 0;
  // One file of 100 bytes gives 8 + 20 + 100 = 128, and that archive as the sole member of another
  // gives 8 + 20 + 128 = 156.
  uint64_t total = kDpkHeaderSize + uint64_t{kDpkEntrySize} * count;
  for (uint32_t k = 0; k < count; ++k) {
    const ArchiveEntry& entry = entries[k];
    if (!ArchiveAcceptName(entry.source, kDpkNameSize, true, errorContext)) return 0;
    uint64_t size = entry.source.size;
    if (entry.nested) {
      size = MeasureArchive(entry.children, entry.childCount, &entry.source, errorContext);
      // A measured archive takes at least 29 bytes, so 0 can only mean a refusal deeper down.
      if (size == 0) return 0;
    } else if (size == 0) {
      // The reader skips index entries of size 0, so an empty file would be missing from the
      // listing.
      ArchiveRecordNamed(errorContext, SJIS_TEXT("空のファイルは書庫に入れられません"),
                         entry.source);
      return 0;
    }
    total += size;
    // Tested after each addition, so total enters a round within 32 bits; the test on size alone
    // catches a 64-bit size large enough to wrap the sum.
    if (size > UINT32_MAX || total > UINT32_MAX) {
      ArchiveRecordNamed(errorContext, TooLargeText(), entry.source);
      return 0;
    }
  }
  return total;
}

// Writes an archive whose entries were measured (sizes[k] for entry k).
int WriteMeasured(const ArchiveEntry* entries, uint32_t count, uint64_t total, Stream* output,
                  ErrorContext* errorContext);

int WriteArchive(const ArchiveEntry* entries, uint32_t count, const ArchiveSource* owner,
                 Stream* output, ErrorContext* errorContext) {
  const uint64_t total = MeasureArchive(entries, count, owner, errorContext);
  if (total == 0) return 0;
  return WriteMeasured(entries, count, total, output, errorContext);
}

int WriteMeasured(const ArchiveEntry* entries, uint32_t count, uint64_t total, Stream* output,
                  ErrorContext* errorContext) {
  const size_t headSize = kDpkHeaderSize + size_t{kDpkEntrySize} * count;
  MemBuffer head;
  if (!head.Allocate(headSize)) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("インデックス領域(DPK作成)"),
                               static_cast<uint32_t>(headSize));
    return 0;
  }
  // The zeros end and pad the names, which are copied below without a terminator; the reader
  // refuses an index with an unterminated name.
  std::memset(head.data(), 0, headSize);
  head.data()[0] = 'P';
  head.data()[1] = 'A';
  WriteU16Le(head.data() + 2, static_cast<uint16_t>(count));
  WriteU32Le(head.data() + 4, static_cast<uint32_t>(total));
  for (uint32_t k = 0; k < count; ++k) {
    const ArchiveEntry& entry = entries[k];
    uint8_t* field = head.data() + kDpkHeaderSize + size_t{kDpkEntrySize} * k;
    std::memcpy(field, entry.source.name, TextLength(entry.source.name));
    uint64_t size = entry.source.size;
    // Measured already: the nested sizes fit and their messages cannot come.
    if (entry.nested) size = MeasureArchive(entry.children, entry.childCount, &entry.source, nullptr);
    WriteU32Le(field + kDpkNameSize, static_cast<uint32_t>(size));
  }
  if (!ArchiveWriteBytes(output, head.data(), headSize, errorContext)) return 0;
  // Same order as the index: it stores no offsets, and the reader finds a member by adding up the
  // sizes before it.
  for (uint32_t k = 0; k < count; ++k) {
    const ArchiveEntry& entry = entries[k];
    const int written = entry.nested ? WriteArchive(entry.children, entry.childCount,
                                                    &entry.source, output, errorContext)
                                     : ArchiveCopyMember(entry.source, output, errorContext);
    if (!written) return 0;
  }
  return 1;
}

}  // namespace

uint64_t DpkArchiveSize(const ArchiveEntry* entries, uint32_t count, ErrorContext* errorContext) {
  return MeasureArchive(entries, count, nullptr, errorContext);
}

int DpkWriteArchive(const ArchiveEntry* entries, uint32_t count, Stream* output,
                    ErrorContext* errorContext) {
  if (output == nullptr) return 0;
  return WriteArchive(entries, count, nullptr, output, errorContext);
}

}  // namespace norvane
