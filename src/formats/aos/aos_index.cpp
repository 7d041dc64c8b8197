// The two AOS index readers. A layout that does not fit is quietly not an
// AOS archive; only read, seek and memory failures are recorded. Each also
// says what did not fit when the data looked like its layout, and reads a
// file cut short as far as it goes when asked to salvage it.
#include "formats/aos/aos.h"

#include <utility>

#include "core/byte_order.h"
#include "core/memory.h"
#include "core/message.h"
#include "formats/protocol/name_field.h"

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

int AosReadIndexV2(AosDecoder* decoder, ErrorContext* errorContext, bool salvage,
                   AosFault* faultOut) {
  AosFault unused = AosFault::kNone;
  AosFault& fault = faultOut != nullptr ? *faultOut : unused;
  fault = AosFault::kNotMine;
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
      dataStart - kAosV2HeaderSize - indexSize > kSlack || indexSize < kAosV2EntrySize) {
    return FinishRead(decoder, 0, restore, errorContext);
  }
  // A header that fits its own rules: from here on the data looked like V2.
  if (indexSize > remaining) {
    fault = AosFault::kIndexCut;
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
  // one pass keeps an index full of empty entries linear. The walk goes to
  // the end even after a member that does not fit, so that what did not
  // fit is known.
  uint32_t count = 0;
  bool pastEnd = false;
  bool overlap = false;
  for (uint32_t k = 0; k < stored; ++k) {
    uint8_t* entry = table.data() + uint64_t{kAosV2EntrySize} * k;
    // The position is kept in the entry's 32 bits, as the layout stores it.
    const uint32_t position = ReadU32Le(entry + 32) + dataStart;
    const uint32_t size = ReadU32Le(entry + 36);
    if (!FieldHasTerminator(entry, kAosV2NameSize) || position < firstDataByte) {
      fault = AosFault::kIndexDamaged;
      return FinishRead(decoder, 0, restore, errorContext);
    }
    if (position > length || size > length - position) {
      // Behind the end of a cut file; the salvage lists it as lost.
      pastEnd = true;
    } else if (size > remaining) {
      overlap = true;
    } else {
      remaining -= size;
    }
    if (size == 0) continue;
    WriteU32Le(entry + 32, position);
    if (count != k) MemMove(table.data() + uint64_t{kAosV2EntrySize} * count, entry, kAosV2EntrySize);
    ++count;
  }
  if (count < 1) {
    // An index that lists nothing is no archive, damaged or not.
    fault = AosFault::kNotMine;
  } else if (overlap || (!pastEnd && remaining > kSlack)) {
    fault = AosFault::kSizeMismatch;
  } else {
    fault = pastEnd ? AosFault::kCut : AosFault::kNone;
  }
  if (fault != AosFault::kNone && !(salvage && fault == AosFault::kCut)) {
    return FinishRead(decoder, 0, restore, errorContext);
  }

  decoder->v2Records = std::move(table);
  decoder->count = count;
  decoder->version = AosIndexVersion::kV2;
  return FinishRead(decoder, 1, restore, errorContext);
}

namespace {

// The growing V1 table: room for kAosV1TableStep more entries whenever it is
// full, and trimmed once at the end. A walk over a file cut short, which
// also runs over data of any kind to find out whether it was one, grows
// from a few entries, doubling, so that data of another kind costs little.
class V1Table {
 public:
  explicit V1Table(bool growFromFew) : growFromFew_(growFromFew) {}

  [[nodiscard]] bool Append(const AosV1Entry& entry, ErrorContext* errorContext) {
    if (entries_.size() == entries_.capacity()) {
      const uint64_t capacity = entries_.capacity();
      const uint64_t step = growFromFew_ ? (capacity < kFewEntries ? kFewEntries : capacity)
                                         : uint64_t{kAosV1TableStep};
      const uint64_t room = capacity + step;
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

  // Entry k's data lay behind records the file does not hold: it is put at
  // the end, where nothing of it can be read.
  void MarkLost(uint32_t k, uint64_t end) { entries_[k].position = end; }

  MemVector<AosV1Entry> Take() { return std::move(entries_); }

  uint32_t count() const { return static_cast<uint32_t>(entries_.size()); }
  const AosV1Entry& operator[](uint32_t k) const { return entries_[k]; }

 private:
  static void RecordFailure(uint64_t size, ErrorContext* errorContext) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("インデックス領域(AOSV1インデックス読み込み)"),
                               static_cast<uint32_t>(size > UINT32_MAX ? UINT32_MAX : size));
  }

  static constexpr uint32_t kFewEntries = 16;

  MemVector<AosV1Entry> entries_;
  bool growFromFew_;
};

enum class RecordKind { kEnd, kNextBlock, kFile };

RecordKind KindOf(const uint8_t* record) {
  if (record[0] == 0x00) return RecordKind::kEnd;
  if (record[0] == 0xFF) return RecordKind::kNextBlock;
  return RecordKind::kFile;
}

// The strict block check of a block whose end is known: its members lie
// between its records and its end, with no more spare room than a little
// per member and one page.
bool BlockFits(const V1Table& table, uint32_t blockFirst, uint64_t recordsEnd, uint64_t blockEnd) {
  uint64_t spare = blockEnd - recordsEnd;
  for (uint32_t k = blockFirst; k < table.count(); ++k) {
    const AosV1Entry& entry = table[k];
    if (entry.position < recordsEnd || entry.position > blockEnd ||
        entry.size > blockEnd - entry.position || entry.size > spare) {
      return false;
    }
    spare -= entry.size;
  }
  return spare <= uint64_t{kSlack} * (table.count() - blockFirst) + kV1BlockSlack;
}

// The check a block cut short can still pass: every member starts after the
// block's records and ends inside the room its members and their spare bytes
// would take. *pastEnd: some member runs past the end of the data.
bool CutBlockFits(const V1Table& table, uint32_t blockFirst, uint64_t recordsEnd, uint64_t length,
                  bool* pastEnd) {
  const uint32_t members = table.count() - blockFirst;
  uint64_t sizes = 0;
  for (uint32_t k = blockFirst; k < table.count(); ++k) sizes += table[k].size;
  const uint64_t room = recordsEnd + sizes + uint64_t{kSlack} * members + kV1BlockSlack;
  for (uint32_t k = blockFirst; k < table.count(); ++k) {
    const AosV1Entry& entry = table[k];
    if (entry.position < recordsEnd || entry.position > room ||
        entry.size > room - entry.position) {
      return false;
    }
    if (entry.position > length || entry.size > length - entry.position) *pastEnd = true;
  }
  return true;
}

}  // namespace

namespace {

// Both V1 walks. salvage: a file cut short is read as far as it goes, its
// members past the end listed all the same, once the records have shown
// that the data is a V1 index (a whole block, or a block whose members fit
// the room the layout allows).
int ReadV1(AosDecoder* decoder, ErrorContext* errorContext, bool salvage, AosFault& fault) {
  fault = AosFault::kNotMine;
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
  V1Table table(salvage);
  uint32_t blockFirst = 0;  // first table entry of the current block
  bool sawBlock = false;
  bool cut = false;
  for (;;) {
    if (length - pos < kAosV1RecordSize) {
      // No end record before the end. A cut file may end among a later
      // block's records: the data of the members they list lay behind them.
      if (!salvage || !sawBlock) return FinishRead(decoder, 0, restore, errorContext);
      for (uint32_t k = blockFirst; k < table.count(); ++k) table.MarkLost(k, length);
      cut = true;
      break;
    }
    uint8_t record[kAosV1RecordSize];
    if (!StreamReadExact(decoder->head.stream, record, kAosV1RecordSize)) {
      ErrorContextSetError(errorContext,
                           SJIS_TEXT("インデックスが読み込めない(AOSV1インデックス読み込み)"));
      return FinishRead(decoder, 0, restore, errorContext);
    }
    pos += kAosV1RecordSize;
    const uint64_t rem = length - pos;
    const uint32_t offset = ReadU32Le(record + 16);
    const RecordKind kind = KindOf(record);
    if (kind == RecordKind::kFile) {
      const uint32_t size = ReadU32Le(record + 20);
      if (!FieldHasTerminator(record, kAosV1NameSize) ||
          (!salvage && (offset > rem || size > rem - offset))) {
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
    if (kind == RecordKind::kNextBlock && offset <= rem) {
      if (!StreamSeek(decoder->head.stream, offset, StreamSeekCurrent)) {
        ErrorContextSetError(
            errorContext,
            SJIS_TEXT("次のブロックの開始位置までのシークに失敗(AOSV1インデックス読み込み)"));
        return FinishRead(decoder, 0, restore, errorContext);
      }
      if (!BlockFits(table, blockFirst, pos, pos + offset)) {
        return FinishRead(decoder, 0, restore, errorContext);
      }
      pos += offset;
      blockFirst = table.count();
      sawBlock = true;
      continue;
    }
    bool pastEnd = false;
    bool fits = false;
    if (kind == RecordKind::kNextBlock) {
      // The next block begins behind the end: in a cut file this block is
      // the last one there is, and its end is still known.
      fits = salvage && BlockFits(table, blockFirst, pos, pos + offset) &&
             CutBlockFits(table, blockFirst, pos, length, &pastEnd);
      cut = true;
    } else if (salvage) {
      // The last block's data runs to the end, wherever a cut put it.
      fits = CutBlockFits(table, blockFirst, pos, length, &pastEnd) &&
             (pastEnd || BlockFits(table, blockFirst, pos, length));
      cut = pastEnd;
    } else {
      fits = BlockFits(table, blockFirst, pos, length);
    }
    if (!fits) return FinishRead(decoder, 0, restore, errorContext);
    break;
  }
  if (table.count() == 0) return FinishRead(decoder, 0, restore, errorContext);
  if (!table.Trim(errorContext)) return FinishRead(decoder, 0, restore, errorContext);
  fault = cut ? AosFault::kCut : AosFault::kNone;
  decoder->count = table.count();
  decoder->v1Entries = table.Take();
  decoder->version = AosIndexVersion::kV1;
  return FinishRead(decoder, 1, restore, errorContext);
}

}  // namespace

int AosReadIndexV1(AosDecoder* decoder, ErrorContext* errorContext) {
  AosFault fault = AosFault::kNone;
  return ReadV1(decoder, errorContext, false, fault);
}

int AosReadIndexV1Salvage(AosDecoder* decoder, ErrorContext* errorContext, AosFault* fault) {
  AosFault unused = AosFault::kNone;
  return ReadV1(decoder, errorContext, true, fault != nullptr ? *fault : unused);
}

}  // namespace norvane
