// The DPK module: its index reader and its decoder, which hands out each
// member as it is stored. The reader also says what did not fit when a
// header passed its first checks, and reads a file cut short for salvage.
#include <utility>

#include "core/byte_order.h"
#include "core/memory.h"
#include "core/message.h"
#include "formats/dpk/dpk.h"
#include "formats/protocol/container.h"
#include "formats/protocol/module.h"
#include "formats/protocol/name_field.h"

namespace norvane {
namespace {

constexpr const char* kStem = kDpkName;
constexpr uint32_t kSlack = 16;  // spare bytes accepted after the last member

int SeekToStart(DpkDecoder* decoder) {
  return StreamSeek(decoder->head.stream, static_cast<int64_t>(decoder->head.start),
                    StreamSeekBegin);
}

}  // namespace

void DpkDecoder::DiscardIndex() {
  index.Reset();
  count = 0;
}

namespace {

// Within the slack of each other: a size the header states, one the index
// adds up to, the file's own.
bool SizesAgree(uint64_t smaller, uint64_t larger) {
  return smaller <= larger && larger - smaller <= kSlack;
}

// What the stored index says, walked once whether or not the header fits.
struct IndexWalk {
  bool namesEnd = true;    // every name has its terminating zero
  bool offsetsFit = true;  // no member starts beyond T
  bool fitsFile = true;    // the sizes, entry by entry, stay inside the file
  uint64_t end = 0;        // where the last member ends, by the sizes
};

// The index of a header that passed its first checks ("PA", N of at least
// 1), read whole when the file holds it. salvage: a file cut short whose
// header and index agree with each other is read, its members past the end
// listed all the same. fault receives what did not fit.
int ReadIndex(DpkDecoder* decoder, ErrorContext* errorContext, bool salvage, DpkFault& fault) {
  fault = DpkFault::kNotMine;
  decoder->DiscardIndex();
  const uint64_t length = decoder->head.length;
  if (!SeekToStart(decoder)) {
    ErrorContextSetError(errorContext,
                         SJIS_TEXT("ストリーム位置初期化エラー(DPKインデックス読み込み)"));
    return 0;
  }
  if (length < kDpkHeaderSize) return 0;
  uint8_t header[kDpkHeaderSize];
  if (!StreamReadExact(decoder->head.stream, header, kDpkHeaderSize)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("ヘッダが読み込めない(DPKインデックス読み込み)"));
    return 0;
  }
  const uint32_t entries = ReadU16Le(header + 2);
  const uint32_t total = ReadU32Le(header + 4);
  if (header[0] != 'P' || header[1] != 'A' || entries < 1) return 0;
  const uint64_t indexEnd = kDpkHeaderSize + uint64_t{kDpkEntrySize} * entries;
  const bool headerFits = SizesAgree(total, length) && indexEnd <= length;
  // Past the header's own checks the data is read only to find out what did
  // not fit; a read or an allocation that fails then gives no verdict.
  if (indexEnd > length) {
    // The header says the file is whole, and its index does not fit in it.
    if (SizesAgree(total, length)) fault = DpkFault::kIndexDamaged;
    // Only the entries before a cut inside the index are there.
    if (salvage || total < indexEnd || fault != DpkFault::kNotMine) return 0;
  }
  const uint64_t held = indexEnd <= length ? entries : (length - kDpkHeaderSize) / kDpkEntrySize;
  if (held == 0) return 0;
  QuietErrors quiet;
  ErrorContext* readErrors = headerFits || salvage ? errorContext : quiet.get();
  if (readErrors == nullptr) return 0;
  const auto storedSize = static_cast<uint32_t>(held * kDpkEntrySize);
  MemBuffer stored;
  if (!stored.Allocate(storedSize)) {
    ErrorContextSetMemoryError(readErrors, SJIS_TEXT("インデックス領域(DPKインデックス読み込み)"),
                               storedSize);
    return 0;
  }
  MemVector<DpkIndexEntry> own;
  if (!own.Reserve(static_cast<size_t>(held))) {
    ErrorContextSetMemoryError(readErrors,
                               SJIS_TEXT("独自インデックス領域(DPKインデックス読み込み)"),
                               static_cast<uint32_t>(sizeof(DpkIndexEntry) * held));
    return 0;
  }
  if (!StreamReadExact(decoder->head.stream, stored.data(), storedSize)) {
    ErrorContextSetError(readErrors,
                         SJIS_TEXT("インデックスが読み込めない(DPKインデックス読み込み)"));
    return 0;
  }
  IndexWalk walk;
  uint64_t offset = indexEnd;
  uint64_t remaining = length >= indexEnd ? length - indexEnd : 0;
  for (uint32_t k = 0; k < held; ++k) {
    const uint8_t* entry = stored.data() + uint64_t{kDpkEntrySize} * k;
    const uint32_t size = ReadU32Le(entry + 16);
    walk.namesEnd = walk.namesEnd && FieldHasTerminator(entry, kDpkNameSize);
    walk.offsetsFit = walk.offsetsFit && offset <= total;
    if (size > remaining) walk.fitsFile = false;
    remaining -= size < remaining ? size : remaining;
    if (size == 0) continue;  // an empty member moves no offset
    DpkIndexEntry target{};
    MemMove(target.name, entry, kDpkNameSize);
    target.offset = static_cast<uint32_t>(offset);
    target.size = size;
    // The room for every stored entry was reserved above.
    if (!own.PushBack(target)) return 0;
    offset += size;
  }
  walk.end = offset;
  if (indexEnd > length) {
    // The header and the entries there agree that the file went on.
    if (walk.namesEnd && walk.end <= total) fault = DpkFault::kIndexCut;
    return 0;
  }
  const bool sumFitsFile = walk.fitsFile && SizesAgree(walk.end, length);
  const bool sumFitsHeader = SizesAgree(walk.end, total);
  if (own.empty()) {
    // An index that lists nothing is no archive, damaged or not.
  } else if (headerFits && walk.namesEnd && walk.offsetsFit && sumFitsFile) {
    fault = DpkFault::kNone;
  } else if (!walk.namesEnd || (headerFits && !sumFitsFile)) {
    // The header matches the file (or the sizes agree with one of them):
    // the index is what does not fit.
    if (headerFits || sumFitsFile || sumFitsHeader) fault = DpkFault::kIndexDamaged;
  } else if (sumFitsHeader && total > length) {
    fault = DpkFault::kCut;
  } else if (sumFitsHeader) {
    fault = DpkFault::kSizeMismatch;
  } else if (sumFitsFile) {
    fault = DpkFault::kHeaderDamaged;
  } else if (headerFits) {
    fault = DpkFault::kIndexDamaged;
  }
  if (fault != DpkFault::kNone && !(salvage && fault == DpkFault::kCut)) return 0;
  decoder->count = static_cast<uint32_t>(own.size());
  decoder->index = std::move(own);
  return 1;
}

int ReadIndexAndRestore(DpkDecoder* decoder, ErrorContext* errorContext, bool salvage,
                        DpkFault& fault) {
  if (decoder == nullptr) return 0;
  int result = ReadIndex(decoder, errorContext, salvage, fault);
  if (!SeekToStart(decoder)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("ストリーム位置復元エラー(DPKインデックス読み込み)"));
    result = 0;
  }
  if (result == 0) decoder->DiscardIndex();
  return result;
}

}  // namespace

int DpkReadIndex(DpkDecoder* decoder, ErrorContext* errorContext, bool salvage, DpkFault* fault) {
  DpkFault unused = DpkFault::kNone;
  return ReadIndexAndRestore(decoder, errorContext, salvage, fault != nullptr ? *fault : unused);
}

int DpkDecoder::ExtractItem(uint32_t i, Item* item, ErrorContext* errorContext) {
  static const ContainerExtractTexts texts = {
      SJIS_TEXT("指定されたファイル番号は無効です(DPKデータ展開)"),
      SJIS_TEXT("データ位置までシークできない(DPKデータ展開)"),
      SJIS_TEXT("データ領域(DPKデータ展開)"),
      SJIS_TEXT("データ読み込みに失敗(DPKデータ展開)"),
      SJIS_TEXT("出力ストリームの作成エラー(DPKデータ展開)"),
      SJIS_TEXT("メンバーがファイルの終わりを越えている(DPKデータ展開)")};
  const bool valid = i < count && i < index.size();
  return ContainerExtractItem(&head, valid, valid ? index[i].offset : 0,
                              valid ? index[i].size : 0, texts, item, errorContext);
}

char* DpkDecoder::ItemName(uint32_t i) {
  if (i >= count || i >= index.size()) return nullptr;
  return ContainerItemName(index[i].name, kDpkNameSize, i);
}

namespace {

const char* FaultText(DpkFault fault) {
  switch (fault) {
    case DpkFault::kIndexCut:
      return SJIS_TEXT("インデックスが途中で切れている(DPKインデックス読み込み)");
    case DpkFault::kIndexDamaged:
      return SJIS_TEXT("インデックスが壊れている(DPKインデックス読み込み)");
    case DpkFault::kHeaderDamaged:
      return SJIS_TEXT("ヘッダが壊れている(DPKインデックス読み込み)");
    case DpkFault::kSizeMismatch:
      return SJIS_TEXT("ファイルの大きさがヘッダと合わない(DPKインデックス読み込み)");
    case DpkFault::kCut:
      return SJIS_TEXT("ファイルが途中で切れている(DPKインデックス読み込み)");
    case DpkFault::kNone:
    case DpkFault::kNotMine:
      break;
  }
  return nullptr;
}

}  // namespace

DpkDecoder* DpkDecoderCreate(const char* name, Stream* stream, uint64_t length,
                             const FileTime* itemTime, ErrorContext* errorContext) {
  return DecoderCreateShared<DpkDecoder>(
      kStem, name, stream, length, itemTime, errorContext,
      [](DpkDecoder* decoder, ErrorContext* errors) {
        DpkFault fault = DpkFault::kNotMine;
        if (DpkReadIndex(decoder, errors, false, &fault)) return 1;
        if (!ErrorContextHasError(errors)) {
          ErrorContextNoteDamage(errors, DamageNote{.message = FaultText(fault),
                                                    .module = kStem,
                                                    .signature = true,
                                                    .salvage = fault == DpkFault::kCut});
        }
        return 0;
      });
}

int DpkCertainlyDeclines(Stream* stream, uint64_t length) {
  if (stream == nullptr) return 0;
  if (length < kDpkHeaderSize) return 1;
  // The decoder reads from where the stream is.
  uint64_t position = 0;
  if (!stream->Tell(&position)) return 0;
  uint8_t signature[2] = {};
  uint64_t inMemory = 0;
  const uint8_t* bytes = stream->Memory(&inMemory);
  if (bytes != nullptr) {
    if (position > inMemory || inMemory - position < 2) return 0;
    signature[0] = bytes[position];
    signature[1] = bytes[position + 1];
  } else if (!stream->ReadsAtOffsets() || stream->ReadAt(position, signature, 2) != 2) {
    return 0;
  }
  return signature[0] != 'P' || signature[1] != 'A' ? 1 : 0;
}

const char* DpkDecoder::DestroyMessage() const {
  return SJIS_TEXT("ストリーム位置の復元に失敗(DPKデコーダ削除)");
}

DecoderObject* DpkDecoderCreateFn(const char* name, Stream* stream, uint64_t length,
                                  const FileTime* itemTime, ErrorContext* errorContext) {
  return DpkDecoderCreate(name, stream, length, itemTime, errorContext);
}

DecoderObject* DpkSalvageDecoderCreateFn(const char* name, Stream* stream, uint64_t length,
                                         const FileTime* itemTime, ErrorContext* errorContext) {
  return DecoderCreateShared<DpkDecoder>(kStem, name, stream, length, itemTime, errorContext,
                                         [](DpkDecoder* decoder, ErrorContext* errors) {
                                           return DpkReadIndex(decoder, errors, true);
                                         });
}

}  // namespace norvane
