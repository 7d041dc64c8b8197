// The AOS module: the decoder over either index layout, which hands out
// each member as it is stored.
#include <array>

#include "core/byte_order.h"
#include "core/memory.h"
#include "core/message.h"
#include "formats/aos/aos.h"
#include "formats/protocol/container.h"
#include "formats/protocol/module.h"

namespace norvane {
namespace {

constexpr const char* kStem = kAosName;

ContainerExtractTexts V1ExtractTexts() {
  return {SJIS_TEXT("指定されたファイル番号は無効です(AOSV1データ展開)"),
          SJIS_TEXT("データ位置までシークできない(AOSV1データ展開)"),
          SJIS_TEXT("データ領域(AOSV1データ展開)"),
          SJIS_TEXT("データ読み込みに失敗(AOSV1データ展開)"),
          SJIS_TEXT("出力ストリームの作成エラー(AOSV1データ展開)"),
          SJIS_TEXT("メンバーがファイルの終わりを越えている(AOSV1データ展開)")};
}

ContainerExtractTexts V2ExtractTexts() {
  return {SJIS_TEXT("指定されたファイル番号は無効です(AOSV2データ展開)"),
          SJIS_TEXT("データ位置までシークできない(AOSV2データ展開)"),
          SJIS_TEXT("データ領域(AOSV2データ展開)"),
          SJIS_TEXT("データ読み込みに失敗(AOSV2データ展開)"),
          SJIS_TEXT("出力ストリームの作成エラー(AOSV2データ展開)"),
          SJIS_TEXT("メンバーがファイルの終わりを越えている(AOSV2データ展開)")};
}

const uint8_t* V2Entry(const AosDecoder* decoder, uint32_t i) {
  return decoder->v2Records.data() + uint64_t{kAosV2EntrySize} * i;
}

const AosV1Entry* V1Entry(const AosDecoder* decoder, uint32_t i) {
  return &decoder->v1Entries[i];
}

// Whether entry i is there in the table of the version that was read.
bool HasEntry(const AosDecoder* decoder, uint32_t i) {
  if (i >= decoder->count) return false;
  if (decoder->version == AosIndexVersion::kV2) return !decoder->v2Records.empty();
  return i < decoder->v1Entries.size();
}

}  // namespace

void AosDecoder::DiscardIndex() {
  v2Records.Reset();
  v1Entries.Reset();
  count = 0;
  version = AosIndexVersion::kNone;
}

int AosDecoder::ExtractItem(uint32_t i, Item* item, ErrorContext* errorContext) {
  const bool valid = HasEntry(this, i);
  if (version == AosIndexVersion::kV2) {
    const uint8_t* entry = valid ? V2Entry(this, i) : nullptr;
    return ContainerExtractItem(&head, valid, valid ? ReadU32Le(entry + 32) : 0,
                                valid ? ReadU32Le(entry + 36) : 0, V2ExtractTexts(),
                                item, errorContext);
  }
  const AosV1Entry* entry = valid ? V1Entry(this, i) : nullptr;
  return ContainerExtractItem(&head, valid && version == AosIndexVersion::kV1,
                              valid ? entry->position : 0, valid ? entry->size : 0,
                              V1ExtractTexts(), item, errorContext);
}

char* AosDecoder::ItemName(uint32_t i) {
  if (!HasEntry(this, i)) return nullptr;
  if (version == AosIndexVersion::kV2) return ContainerItemName(V2Entry(this, i), kAosV2NameSize, i);
  return ContainerItemName(V1Entry(this, i)->name, kAosV1NameSize, i);
}

namespace {

// What the layouts said of data neither took: the V2 header's verdict, or
// a V1 walk that finds a file cut short. The walk reads beyond what the
// strict readers needed, so its failures are not the check's.
void NoteDamage(AosDecoder* decoder, AosFault v2Fault, ErrorContext* errorContext) {
  AosFault fault = v2Fault;
  const bool v1 = fault == AosFault::kNotMine;
  if (v1) {
    QuietErrors quiet;
    if (quiet.get() == nullptr) return;
    const bool taken = AosReadIndexV1Salvage(decoder, quiet.get(), &fault) && !quiet.failed();
    decoder->DiscardIndex();
    if (!taken) return;
  }
  const char* message = nullptr;
  switch (fault) {
    case AosFault::kIndexCut:
      message = SJIS_TEXT("インデックスが途中で切れている(AOSV2インデックス読み込み)");
      break;
    case AosFault::kIndexDamaged:
      message = SJIS_TEXT("インデックスが壊れている(AOSV2インデックス読み込み)");
      break;
    case AosFault::kSizeMismatch:
      message = SJIS_TEXT("インデックスがファイルの大きさと合わない(AOSV2インデックス読み込み)");
      break;
    case AosFault::kCut:
      message = v1 ? SJIS_TEXT("ファイルが途中で切れている(AOSV1インデックス読み込み)")
                   : SJIS_TEXT("ファイルが途中で切れている(AOSV2インデックス読み込み)");
      break;
    case AosFault::kNone:
    case AosFault::kNotMine:
      return;
  }
  // AOS has no signature: a module whose signature the data carries knows
  // better, and a standard file may fit the layout by chance.
  ErrorContextNoteDamage(errorContext, DamageNote{.message = message,
                                                  .module = kStem,
                                                  .signature = false,
                                                  .salvage = fault == AosFault::kCut,
                                                  .mayBeStandardFile = true});
}

}  // namespace

AosDecoder* AosDecoderCreate(const char* name, Stream* stream, uint64_t length,
                             const FileTime* itemTime, ErrorContext* errorContext) {
  return DecoderCreateShared<AosDecoder>(
      kStem, name, stream, length, itemTime, errorContext,
      [](AosDecoder* decoder, ErrorContext* errors) {
        AosFault v2Fault = AosFault::kNotMine;
        if (AosReadIndexV2(decoder, errors, false, &v2Fault)) return 1;
        // A V2 reader that failed (rather than declined) ends the attempt.
        if (ErrorContextHasError(errors)) return 0;
        if (AosReadIndexV1(decoder, errors)) return 1;
        if (!ErrorContextHasError(errors)) NoteDamage(decoder, v2Fault, errors);
        return 0;
      });
}

const char* AosDecoder::DestroyMessage() const {
  return SJIS_TEXT("ストリーム位置の復元に失敗(AOSデコーダ削除)");
}

DecoderObject* AosDecoderCreateFn(const char* name, Stream* stream, uint64_t length,
                                  const FileTime* itemTime, ErrorContext* errorContext) {
  return AosDecoderCreate(name, stream, length, itemTime, errorContext);
}

DecoderObject* AosSalvageDecoderCreateFn(const char* name, Stream* stream, uint64_t length,
                                         const FileTime* itemTime, ErrorContext* errorContext) {
  return DecoderCreateShared<AosDecoder>(
      kStem, name, stream, length, itemTime, errorContext,
      [](AosDecoder* decoder, ErrorContext* errors) {
        if (AosReadIndexV2(decoder, errors, true)) return 1;
        if (ErrorContextHasError(errors)) return 0;
        return AosReadIndexV1Salvage(decoder, errors);
      });
}

// An AOS index has no signature: whether the module would take data is what
// its create function says, which reads no more than the index.
int AosCertainlyDeclines(Stream* stream, uint64_t length) {
  ErrorContextHolder holder(ErrorContextCreate(0));
  ErrorContext* scratch = holder.get();
  if (scratch == nullptr) return 0;
  DecoderObject* decoder = AosDecoderCreateFn("", stream, length, nullptr, scratch);
  const bool declines = decoder == nullptr && !ErrorContextHasError(scratch) &&
                        ErrorContextDamage(scratch) == nullptr;
  (void)DecoderDestroy(decoder, scratch);
  const bool clean = !ErrorContextHasError(scratch);
  return declines && clean ? 1 : 0;
}

}  // namespace norvane
