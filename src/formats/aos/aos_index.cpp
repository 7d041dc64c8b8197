// The two AOS index readers. A layout that does not fit is quietly not an
// AOS archive; only read, seek and memory failures are recorded.
#include "formats/aos/aos.h"

#include <utility>

#include "core/memory.h"
#include "core/message.h"
#include "formats/protocol/byte_order.h"

namespace norvane {
namespace {

constexpr uint32_t kSlack = 16;  // spare bytes accepted after the data
constexpr uint32_t kV1BlockSlack = 4096;

int SeekToStart(AosDecoder* decoder) {
  return StreamSeek(decoder->head.stream, static_cast<int64_t>(decoder->head.start),
                    StreamSeekBegin);
}

// The closing step both readers share: back to the start, and nothing kept
// unless the index was recognised.
int FinishRead(AosDecoder* decoder, int result, const char* restoreMessage,
               ErrorContext* errorContext) {
  if (!SeekToStart(decoder)) {
    ErrorContextSetError(errorContext, restoreMessage);
    result = 0;
  }
  if (result == 0) decoder->DiscardIndex();
  return result;
}

}  // namespace

int AosReadIndexV2(AosDecoder* decoder, ErrorContext* errorContext) {
  if (decoder == nullptr) return 0;
  const char* restore = SJIS_TEXT("ストリーム位置復元エラー(AOSV2インデックス読み込み)");
  decoder->DiscardIndex();
  if (!SeekToStart(decoder)) {
    ErrorContextSetError(errorContext,
                         SJIS_TEXT("ストリーム位置初期化エラー(AOSV2インデックス読み込み)"));
    return FinishRead(decoder, 0, restore, errorContext);
  }
  const uint64_t length = decoder->head.length;
  if (length < kAosV2HeaderSize) return FinishRead(decoder, 0, restore, errorContext);
  uint64_t remaining = length - kAosV2HeaderSize;

  uint8_t header[kAosV2HeaderSize];
  if (!StreamReadExact(decoder->head.stream, header, kAosV2HeaderSize)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("ヘッダが読み込めない(AOSV2インデックス読み込み)"));
    return FinishRead(decoder, 0, restore, errorContext);
  }
  const uint32_t dataStart = ReadU32Le(header + 4);
  const uint32_t indexSize = ReadU32Le(header + 8);
  if (dataStart < kAosV2HeaderSize || indexSize > dataStart - kAosV2HeaderSize ||
      dataStart - kAosV2HeaderSize - indexSize > kSlack || indexSize < kAosV2EntrySize ||
      indexSize > remaining) {
    return FinishRead(decoder, 0, restore, errorContext);
  }
  remaining -= indexSize;

  // The block read from the file is the table itself.
  MemBuffer table;
  if (!table.Allocate(indexSize)) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("インデックス領域(AOSV2インデックス読み込み)"),
                               indexSize);
    return FinishRead(decoder, 0, restore, errorContext);
  }
  if (!StreamReadExact(decoder->head.stream, table.data(), indexSize)) {
    ErrorContextSetError(errorContext,
                         SJIS_TEXT("インデックスが読み込めない(AOSV2インデックス読み込み)"));
    return FinishRead(decoder, 0, restore, errorContext);
  }

  const uint32_t stored = indexSize / kAosV2EntrySize;
  const uint64_t firstDataByte = uint64_t{kAosV2HeaderSize} + indexSize;
  // Entries of size 0 are dropped and the later ones move up; compacting in
  // one pass keeps an index full of empty entries linear.
  uint32_t count = 0;
  for (uint32_t k = 0; k < stored; ++k) {
    uint8_t* entry = table.data() + uint64_t{kAosV2EntrySize} * k;
    if (!FieldHasTerminator(entry, kAosV2NameSize)) {
      return FinishRead(decoder, 0, restore, errorContext);
    }
    // The position is kept in the entry's 32 bits, as the layout stores it.
    const uint32_t position = ReadU32Le(entry + 32) + dataStart;
    const uint32_t size = ReadU32Le(entry + 36);
    if (position > length || position < firstDataByte || size > length - position ||
        size > remaining) {
      return FinishRead(decoder, 0, restore, errorContext);
    }
    remaining -= size;
    if (size == 0) continue;
    WriteU32Le(entry + 32, position);
    if (count != k) MemMove(table.data() + uint64_t{kAosV2EntrySize} * count, entry, kAosV2EntrySize);
    ++count;
  }
  if (count < 1 || remaining > kSlack) return FinishRead(decoder, 0, restore, errorContext);

  decoder->v2Records = std::move(table);
  decoder->count = count;
  decoder->version = AosIndexVersion::kV2;
  return FinishRead(decoder, 1, restore, errorContext);
}

namespace {

// The growing V1 table: room for kAosV1TableStep more entries whenever it is
// full, and trimmed once at the end.
class V1Table {
 public:
  [[nodiscard]] bool Append(const AosV1Entry& entry, ErrorContext* errorContext) {
    if (entries_.size() == entries_.capacity()) {
      const uint64_t room = uint64_t{entries_.capacity()} + kAosV1TableStep;
      const uint64_t wanted = room * sizeof(AosV1Entry);
      if (wanted > UINT32_MAX || !entries_.Reserve(static_cast<size_t>(room))) {
        RecordFailure(wanted, errorContext);
        return false;
      }
    }
    return entries_.PushBack(entry);  // there is room: this cannot fail
  }

  // Shrinks the room to the entries held.
  [[nodiscard]] bool Trim(ErrorContext* errorContext) {
    if (entries_.ShrinkToFit()) return true;
    RecordFailure(uint64_t{entries_.size()} * sizeof(AosV1Entry), errorContext);
    return false;
  }

  MemVector<AosV1Entry> Take() { return std::move(entries_); }

  uint32_t count() const { return static_cast<uint32_t>(entries_.size()); }
  const AosV1Entry& operator[](uint32_t k) const { return entries_[k]; }

 private:
  static void RecordFailure(uint64_t size, ErrorContext* errorContext) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("インデックス領域(AOSV1インデックス読み込み)"),
                               static_cast<uint32_t>(size > UINT32_MAX ? UINT32_MAX : size));
  }

  MemVector<AosV1Entry> entries_;
};

enum class RecordKind { kEnd, kNextBlock, kFile };

RecordKind KindOf(const uint8_t* record) {
  if (record[0] == 0x00) return RecordKind::kEnd;
  if (record[0] == 0xFF) return RecordKind::kNextBlock;
  return RecordKind::kFile;
}

}  // namespace

int AosReadIndexV1(AosDecoder* decoder, ErrorContext* errorContext) {
  if (decoder == nullptr) return 0;
  const char* restore = SJIS_TEXT("ストリーム位置復元エラー(AOSV1インデックス読み込み)");
  decoder->DiscardIndex();
  if (!SeekToStart(decoder)) {
    ErrorContextSetError(errorContext,
                         SJIS_TEXT("ストリーム位置初期化エラー(AOSV1インデックス読み込み)"));
    return FinishRead(decoder, 0, restore, errorContext);
  }
  const uint64_t length = decoder->head.length;
  uint64_t pos = 0;  // offset of the next record
  uint64_t rem = length;
  V1Table table;
  uint32_t blockFirst = 0;  // first table entry of the current block
  for (;;) {
    if (rem < kAosV1RecordSize) return FinishRead(decoder, 0, restore, errorContext);
    uint8_t record[kAosV1RecordSize];
    if (!StreamReadExact(decoder->head.stream, record, kAosV1RecordSize)) {
      ErrorContextSetError(errorContext,
                           SJIS_TEXT("インデックスが読み込めない(AOSV1インデックス読み込み)"));
      return FinishRead(decoder, 0, restore, errorContext);
    }
    pos += kAosV1RecordSize;
    rem -= kAosV1RecordSize;
    const uint32_t offset = ReadU32Le(record + 16);
    const RecordKind kind = KindOf(record);
    uint64_t blockEnd = 0;
    if (kind == RecordKind::kFile) {
      const uint32_t size = ReadU32Le(record + 20);
      if (offset > rem || size > rem - offset || !FieldHasTerminator(record, kAosV1NameSize)) {
        return FinishRead(decoder, 0, restore, errorContext);
      }
      if (size == 0) continue;
      AosV1Entry entry{};
      MemMove(entry.name, record, kAosV1NameSize);
      entry.position = pos + offset;
      entry.size = size;
      if (!table.Append(entry, errorContext)) return FinishRead(decoder, 0, restore, errorContext);
      continue;
    }
    if (kind == RecordKind::kNextBlock) {
      if (offset > rem) return FinishRead(decoder, 0, restore, errorContext);
      if (!StreamSeek(decoder->head.stream, offset, StreamSeekCurrent)) {
        ErrorContextSetError(
            errorContext,
            SJIS_TEXT("次のブロックの開始位置までのシークに失敗(AOSV1インデックス読み込み)"));
        return FinishRead(decoder, 0, restore, errorContext);
      }
      blockEnd = pos + offset;
    } else {
      blockEnd = length;
    }
    // The block's members must lie between its records and its end, with
    // no more spare room than a little per member and one page.
    uint64_t spare = blockEnd - pos;
    for (uint32_t k = blockFirst; k < table.count(); ++k) {
      const AosV1Entry& entry = table[k];
      if (entry.position < pos || entry.position > blockEnd ||
          entry.size > blockEnd - entry.position || entry.size > spare) {
        return FinishRead(decoder, 0, restore, errorContext);
      }
      spare -= entry.size;
    }
    if (spare > uint64_t{kSlack} * (table.count() - blockFirst) + kV1BlockSlack) {
      return FinishRead(decoder, 0, restore, errorContext);
    }
    pos = blockEnd;
    rem = length - blockEnd;
    blockFirst = table.count();
    if (kind == RecordKind::kEnd) break;
  }
  if (table.count() == 0) return FinishRead(decoder, 0, restore, errorContext);
  if (!table.Trim(errorContext)) return FinishRead(decoder, 0, restore, errorContext);
  decoder->count = table.count();
  decoder->v1Entries = table.Take();
  decoder->version = AosIndexVersion::kV1;
  return FinishRead(decoder, 1, restore, errorContext);
}

}  // namespace norvane
