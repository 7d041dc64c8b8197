// The protocol every format module follows: the shared decoder create and
// destroy around a module's own reader, and the item loop that expands a
// DecoderObject's items into nested modules or FileOutput.
#pragma once

#include <cstdint>
#include <span>

#include "core/error_context.h"
#include "core/file_time.h"
#include "core/memory.h"
#include "core/path_manager.h"
#include "core/progress_sink.h"
#include "core/stream.h"
#include "formats/protocol/decoder_object.h"
#include "job/expand_object.h"

namespace norvane {

// ---- Decoder create / destroy (stem: "AOS", "DPK", "ABM", "DBM", "DWV") ----

// Steps before the decoder exists: size and position of the stream, the
// position check and the clamped length. 1, or 0 with a message recorded.
[[nodiscard]] int DecoderMeasureRange(const char* stem, Stream* stream, uint64_t length,
                                      uint64_t* startOut, uint64_t* lengthOut,
                                      ErrorContext* errorContext);
// What the first bytes of a range say before a module allocates anything.
enum class HeadPeek {
  kNotMine,  // shorter than the head or longer than 32 bits, or not put back
  kUnknown,  // the stream could not say or be read: the module's check decides
  kRead,     // bytes hold the head
};
// Reads count bytes at the stream's position and puts the stream back;
// *lengthOut gets the range's clamped length. A failed put-back records
// restoreMessage and gives kNotMine.
[[nodiscard]] HeadPeek DecoderPeekHead(Stream* stream, uint64_t length, uint8_t* bytes,
                                       uint32_t count, const char* restoreMessage,
                                       uint64_t* lengthOut, ErrorContext* errorContext);
// Fills the head (copying the name, "noname" when empty). 1, or 0 with the
// memory message recorded.
[[nodiscard]] int DecoderHeadInit(DecoderHead* head, const char* stem, const char* name,
                                  Stream* stream, uint64_t start, uint64_t length,
                                  const FileTime* itemTime, ErrorContext* errorContext);
// Frees the name; the head no longer owns anything.
void DecoderHeadRelease(DecoderHead* head);
// Seeks back to head->start; 1, or 0 with message recorded when it failed.
[[nodiscard]] int DecoderHeadRestore(const DecoderHead* head, const char* message,
                                     ErrorContext* errorContext);
// Records "<stem>デコーダオブジェクト領域(<stem>デコーダオブジェクト作成)".
void DecoderRecordAllocationFailure(const char* stem, uint32_t size, ErrorContext* errorContext);
// "ストリーム位置復元エラー(<stem>デコーダオブジェクト作成)".
const char* DecoderCreateRestoreMessage(const char* stem);

// The shared decoder create: DecoderT derives from DecoderObject (or at least
// has a DecoderHead named head) and has a default constructor; its destructor
// frees what the reader stored. reader(decoder, errorContext) returns 1 when
// it recognised the data. Returns the decoder, or none (an error recorded or
// not: the three outcomes).
template <class DecoderT, class Reader>
DecoderT* DecoderCreateShared(const char* stem, const char* name, Stream* stream,
                              uint64_t length, const FileTime* itemTime,
                              ErrorContext* errorContext, Reader reader) {
  if (name == nullptr || stream == nullptr) return nullptr;
  uint64_t start = 0;
  uint64_t clamped = 0;
  if (!DecoderMeasureRange(stem, stream, length, &start, &clamped, errorContext)) return nullptr;
  DecoderT* decoder = MemNew<DecoderT>();
  if (decoder == nullptr) {
    DecoderRecordAllocationFailure(stem, static_cast<uint32_t>(sizeof(DecoderT)), errorContext);
    return nullptr;
  }
  bool ok = DecoderHeadInit(&decoder->head, stem, name, stream, start, clamped, itemTime,
                            errorContext) != 0;
  if (ok) ok = reader(decoder, errorContext) != 0;
  // Whatever happened, the stream goes back to where the range starts.
  if (!DecoderHeadRestore(&decoder->head, DecoderCreateRestoreMessage(stem), errorContext)) {
    ok = false;
  }
  if (ErrorContextHasError(errorContext)) ok = false;
  if (!ok) {
    DecoderHeadRelease(&decoder->head);
    MemDelete(decoder);
    return nullptr;
  }
  return decoder;
}

// The shared decoder destroy: seeks back to the start (recording
// deleteMessage on failure), frees the head and the decoder. A none decoder
// gives 0.
template <class DecoderT>
int DecoderDestroyShared(DecoderT* decoder, const char* deleteMessage,
                         ErrorContext* errorContext) {
  if (decoder == nullptr) return 0;
  const int result = DecoderHeadRestore(&decoder->head, deleteMessage, errorContext);
  DecoderHeadRelease(&decoder->head);
  MemDelete(decoder);
  return result;
}

// Hands a filled block out as an item: a read-only MemoryStream over it,
// the block and its size, all owned by the caller from then on. When the
// stream cannot be made, records failureMessage and keeps the block (freed
// by the holder) with the outputs untouched.
[[nodiscard]] int HandOutMemoryItem(MemHolder<uint8_t>& block, uint64_t size,
                                    const char* failureMessage, Stream** itemStreamOut,
                                    uint8_t** bufferOut, uint64_t* sizeOut,
                                    ErrorContext* errorContext);

// ---- Image modules ----

// The name of picture i of an image module: the decoder's name for a single
// picture; for several, the dots of its last component made '_' and the
// index appended as "%05u" (ev\op.abm -> ev\op_abm00000). 0xFFFFFFFF gives
// the stored name unchanged. '/' is turned into '\'. None when i is out of
// range or memory runs out.
[[nodiscard]] char* ImageItemName(const DecoderHead& head, uint32_t i, uint32_t itemCount);

// ---- The item loop ----

struct NestedOffer {
  ExpandObjectCreateFn create;
  // DPK's own nesting: the item name is pushed as a joined additional path
  // for this offer and popped again as soon as the offer did not handle it.
  bool pushAdditionalPath;
};

struct ItemLoopSetup {
  const char* stem;                    // "AOS", "DPK", "ABM", "DBM"
  std::span<const NestedOffer> offers;  // in order; empty for the image modules
  // The image modules name their pictures after the container itself
  // (ImageItemName): the name path then says only what the item's name adds.
  bool itemsNamedAfterContainer = false;
};

// Pushes the name path of an item named after its container (an image
// module's picture, DWV's sound): the container's name path followed by the
// item name without the folders that the container's own name already has,
// or the container's name path alone when the item name is the container's
// name, so that no log line names a file twice. 1, or 0 when memory ran out.
[[nodiscard]] int PushNameOfItemNamedAfterContainer(ErrorContext* errorContext,
                                                     const DecoderHead& head,
                                                     const char* itemName);

// Runs the item loop over every item of decoder: pause, abort, per-item error
// clearing, name push, extraction, nested offers, FileOutput, logging and the
// restoring of both stacks. 1, or 0 with an error recorded.
[[nodiscard]] int ItemLoopRun(DecoderObject* decoder, const ItemLoopSetup& setup,
                              PathManager* pathManager, ProgressSink* progressSink,
                              ErrorContext* errorContext);

// An ExpandObject over a DecoderObject-derived decoder, for the modules whose
// expansion is the shared item loop. Destroy calls destroyDecoder.
template <class DecoderT>
class LoopExpandObject final : public ExpandObject {
 public:
  using DestroyFn = int (*)(DecoderT* decoder, ErrorContext* errorContext);
  LoopExpandObject(const ItemLoopSetup& setup, DestroyFn destroyDecoder)
      : setup_(setup), destroyDecoder_(destroyDecoder) {}

  void SetDecoder(DecoderT* decoder) { decoder_ = decoder; }

  int Expand(PathManager* pathManager, ProgressSink* progressSink,
             ErrorContext* errorContext) override {
    if (decoder_ == nullptr) return 0;
    return ItemLoopRun(decoder_, setup_, pathManager, progressSink, errorContext);
  }

  int Destroy(ErrorContext* errorContext) override {
    int result = 1;
    if (decoder_ != nullptr) result = destroyDecoder_(decoder_, errorContext);
    decoder_ = nullptr;
    MemDelete(this);
    return result;
  }

 private:
  ItemLoopSetup setup_;
  DestroyFn destroyDecoder_;
  DecoderT* decoder_ = nullptr;
};

// The shared create function: allocates the object (memory message
// "展開オブジェクト領域(<stem>展開オブジェクト作成)"), then creates the decoder
// with createDecoder(name, stream, length, itemTime, errorContext).
template <class DecoderT, class CreateDecoder>
ExpandObject* LoopExpandObjectCreate(const ItemLoopSetup& setup,
                                     typename LoopExpandObject<DecoderT>::DestroyFn destroyDecoder,
                                     CreateDecoder createDecoder, const char* name,
                                     Stream* stream, uint64_t length, const FileTime* itemTime,
                                     ErrorContext* errorContext);

void ExpandObjectRecordAllocationFailure(const char* stem, uint32_t size,
                                         ErrorContext* errorContext);

template <class DecoderT, class CreateDecoder>
ExpandObject* LoopExpandObjectCreate(const ItemLoopSetup& setup,
                                     typename LoopExpandObject<DecoderT>::DestroyFn destroyDecoder,
                                     CreateDecoder createDecoder, const char* name,
                                     Stream* stream, uint64_t length, const FileTime* itemTime,
                                     ErrorContext* errorContext) {
  if (name == nullptr || stream == nullptr) return nullptr;
  auto* object = MemNew<LoopExpandObject<DecoderT>>(setup, destroyDecoder);
  if (object == nullptr) {
    ExpandObjectRecordAllocationFailure(
        setup.stem, static_cast<uint32_t>(sizeof(LoopExpandObject<DecoderT>)), errorContext);
    return nullptr;
  }
  DecoderT* decoder = createDecoder(name, stream, length, itemTime, errorContext);
  if (decoder == nullptr) {
    (void)object->Destroy(errorContext);
    return nullptr;
  }
  object->SetDecoder(decoder);
  return object;
}

}  // namespace norvane
