// The DPK module: its index reader and its decoder, which hands out each
// member as it is stored.
#include <utility>

#include "core/memory.h"
#include "core/message.h"
#include "formats/dpk/dpk.h"
#include "formats/protocol/byte_order.h"
#include "formats/protocol/container.h"
#include "formats/protocol/module.h"

namespace norvane {
namespace {

constexpr const char* kStem = "DPK";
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

int DpkReadIndex(DpkDecoder* decoder, ErrorContext* errorContext) {
  if (decoder == nullptr) return 0;
  decoder->DiscardIndex();
  int result = 0;
  MemBuffer stored;
  MemVector<DpkIndexEntry> own;
  const uint64_t length = decoder->head.length;
  // One pass that stops at the first reason; the closing steps below run
  // whatever it was.
  [&] {
    if (!SeekToStart(decoder)) {
      ErrorContextSetError(errorContext,
                           SJIS_TEXT("ストリーム位置初期化エラー(DPKインデックス読み込み)"));
      return;
    }
    if (length < kDpkHeaderSize) return;
    uint64_t remaining = length - kDpkHeaderSize;
    uint8_t header[kDpkHeaderSize];
    if (!StreamReadExact(decoder->head.stream, header, kDpkHeaderSize)) {
      ErrorContextSetError(errorContext, SJIS_TEXT("ヘッダが読み込めない(DPKインデックス読み込み)"));
      return;
    }
    const uint32_t entries = ReadU16Le(header + 2);
    const uint32_t total = ReadU32Le(header + 4);
    const uint64_t indexSize = uint64_t{kDpkEntrySize} * entries;
    if (header[0] != 'P' || header[1] != 'A' || entries < 1 || total > length ||
        length - total > kSlack || indexSize > remaining) {
      return;
    }
    remaining -= indexSize;
    if (!stored.Allocate(static_cast<size_t>(indexSize))) {
      ErrorContextSetMemoryError(errorContext, SJIS_TEXT("インデックス領域(DPKインデックス読み込み)"),
                                 static_cast<uint32_t>(indexSize));
      return;
    }
    const uint32_t ownSize = static_cast<uint32_t>(sizeof(DpkIndexEntry) * entries);
    if (!own.Reserve(entries)) {
      ErrorContextSetMemoryError(errorContext,
                                 SJIS_TEXT("独自インデックス領域(DPKインデックス読み込み)"), ownSize);
      return;
    }
    if (!StreamReadExact(decoder->head.stream, stored.data(), static_cast<uint32_t>(indexSize))) {
      ErrorContextSetError(errorContext,
                           SJIS_TEXT("インデックスが読み込めない(DPKインデックス読み込み)"));
      return;
    }
    uint64_t offset = kDpkHeaderSize + indexSize;
    for (uint32_t k = 0; k < entries; ++k) {
      const uint8_t* entry = stored.data() + uint64_t{kDpkEntrySize} * k;
      const uint32_t size = ReadU32Le(entry + 16);
      if (!FieldHasTerminator(entry, kDpkNameSize) || offset > total || size > remaining) return;
      remaining -= size;
      if (size == 0) continue;  // an empty member moves no offset
      DpkIndexEntry target{};
      MemMove(target.name, entry, kDpkNameSize);
      target.offset = static_cast<uint32_t>(offset);
      target.size = size;
      // The room for every stored entry was reserved above.
      if (!own.PushBack(target)) return;
      offset += size;
    }
    if (own.empty() || remaining > kSlack) return;
    result = 1;
  }();
  if (!SeekToStart(decoder)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("ストリーム位置復元エラー(DPKインデックス読み込み)"));
    result = 0;
  }
  if (result == 1) {
    decoder->count = static_cast<uint32_t>(own.size());
    decoder->index = std::move(own);
  }
  return result;
}

int DpkDecoder::ExtractItem(uint32_t i, Item* item, ErrorContext* errorContext) {
  static const ContainerExtractTexts texts = {
      SJIS_TEXT("指定されたファイル番号は無効です(DPKデータ展開)"),
      SJIS_TEXT("データ位置までシークできない(DPKデータ展開)"),
      SJIS_TEXT("データ領域(DPKデータ展開)"),
      SJIS_TEXT("データ読み込みに失敗(DPKデータ展開)"),
      SJIS_TEXT("出力ストリームの作成エラー(DPKデータ展開)")};
  const bool valid = i < count && i < index.size();
  return ContainerExtractItem(&head, valid, valid ? index[i].offset : 0,
                              valid ? index[i].size : 0, texts, item, errorContext);
}

char* DpkDecoder::ItemName(uint32_t i) {
  if (i >= count || i >= index.size()) return nullptr;
  return ContainerItemName(index[i].name, kDpkNameSize, i);
}

DpkDecoder* DpkDecoderCreate(const char* name, Stream* stream, uint64_t length,
                             const FileTime* itemTime, ErrorContext* errorContext) {
  return DecoderCreateShared<DpkDecoder>(kStem, name, stream, length, itemTime, errorContext,
                                         DpkReadIndex);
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

}  // namespace norvane
