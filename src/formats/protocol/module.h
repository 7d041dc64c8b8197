// The protocol every format module follows: the shared decoder create
// around a module's own reader, and the naming of a module's pictures.
#pragma once

#include <cstdint>

#include "core/error_context.h"
#include "core/file_time.h"
#include "core/memory.h"
#include "core/stream.h"
#include "formats/protocol/decoder_object.h"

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
// Seeks back to head->start; 1, or 0 with message recorded when it failed.
[[nodiscard]] int DecoderHeadRestore(const DecoderHead* head, const char* message,
                                     ErrorContext* errorContext);
// Records "<stem>デコーダオブジェクト領域(<stem>デコーダオブジェクト作成)".
void DecoderRecordAllocationFailure(const char* stem, uint32_t size, ErrorContext* errorContext);
// "ストリーム位置復元エラー(<stem>デコーダオブジェクト作成)".
const char* DecoderCreateRestoreMessage(const char* stem);

// The context a diagnosis reads through. Finding out what did not fit reads
// what the module's own check never needed, so a read or an allocation that
// fails there is no failure of the check: the verdict is merely not given.
class QuietErrors {
 public:
  // Made on first use; none when it could not be made: no diagnosis then.
  ErrorContext* get() {
    if (context_ == nullptr) context_.reset(ErrorContextCreate(0));
    return context_.get();
  }
  bool failed() const { return context_ == nullptr || ErrorContextHasError(context_.get()) != 0; }

 private:
  ErrorContextHolder context_;
};

// The shared decoder create: DecoderT derives from DecoderObject and has a
// default constructor; its destructor frees what the reader stored.
// reader(decoder, errorContext) returns 1 when it recognised the data.
// Returns the decoder, or none (an error recorded or not: the three
// outcomes).
template <class DecoderT, class Reader>
DecoderT* DecoderCreateShared(const char* stem, const char* name, Stream* stream,
                              uint64_t length, const FileTime* itemTime,
                              ErrorContext* errorContext, Reader reader) {
  if (name == nullptr || stream == nullptr) return nullptr;
  uint64_t start = 0;
  uint64_t clamped = 0;
  if (!DecoderMeasureRange(stem, stream, length, &start, &clamped, errorContext)) return nullptr;
  MemObjectHolder<DecoderT> decoder(MemNew<DecoderT>());
  if (decoder == nullptr) {
    DecoderRecordAllocationFailure(stem, static_cast<uint32_t>(sizeof(DecoderT)), errorContext);
    return nullptr;
  }
  bool ok = DecoderHeadInit(&decoder->head, stem, name, stream, start, clamped, itemTime,
                            errorContext) != 0;
  if (ok) ok = reader(decoder.get(), errorContext) != 0;
  // Whatever happened, the stream goes back to where the range starts.
  if (!DecoderHeadRestore(&decoder->head, DecoderCreateRestoreMessage(stem), errorContext)) {
    ok = false;
  }
  if (ErrorContextHasError(errorContext)) ok = false;
  return ok ? decoder.release() : nullptr;
}

// ---- Image modules ----

// The name of picture i of an image module: the decoder's name for a single
// picture; for several, the dots of its last component made '_' and the
// index appended as "%05u" (ev\op.abm -> ev\op_abm00000). 0xFFFFFFFF gives
// the stored name unchanged. '/' is turned into '\'. None when i is out of
// range or memory runs out.
[[nodiscard]] char* ImageItemName(const DecoderHead& head, uint32_t i, uint32_t itemCount);

}  // namespace norvane
