// The DWV sound module: one sound, turned into a RIFF WAVE file that the
// module writes itself when the output stage has opened the file.
#pragma once

#include <cstdint>

#include "core/error_context.h"
#include "core/file_time.h"
#include "core/stream.h"
#include "formats/protocol/decoder_object.h"

namespace norvane {

// The format's name: its row's, the stem of its messages.
constexpr const char* kDwvName = "DWV";

constexpr uint32_t kDwvHeaderSize = 12;              // "DW", 2 bytes, W, P
constexpr uint32_t kDwvTransferSize = 256u * 1024u;  // one piece of the sample copy
constexpr uint32_t kDwvPiecesPerFlush = 8;

class DwvDecoder;

// The sound as the output stage writes it: the RIFF WAVE file made from the
// decoder's samples once the output file is open.
class SoundWriter final : public ContentWriter {
 public:
  SoundWriter() = default;
  SoundWriter(DwvDecoder* decoder, uint32_t i) : decoder_(decoder), i_(i) {}

  int Write(Stream* output, ErrorContext* errorContext) override;
  const char* Extension() const override { return ".wav"; }
  const OutputTexts& Texts() const override;

 private:
  DwvDecoder* decoder_ = nullptr;
  uint32_t i_ = 0;
};

// The DWV decoder: the item count is 1 once the support check recognised
// the data. The sound itself stays in the stream; its item is a writer.
class DwvDecoder final : public DecoderObject {
 public:
  int ExtractItem(uint32_t i, Item* item, ErrorContext* errorContext) override;
  char* ItemName(uint32_t i) override;
  uint32_t ItemCount() override;
  const char* DestroyMessage() const override;

  uint32_t count = 0;

 private:
  SoundWriter writer_;  // what the item hands out
};

// The decoder create: none with or without a message recorded, as every
// module's create.
DwvDecoder* DwvDecoderCreate(const char* name, Stream* stream, uint64_t length,
                             const FileTime* itemTime, ErrorContext* errorContext);
// The same as a module's create function.
DecoderObject* DwvDecoderCreateFn(const char* name, Stream* stream, uint64_t length,
                                  const FileTime* itemTime, ErrorContext* errorContext);

// The recognition step; 1 when the range holds a DWV sound.
[[nodiscard]] int DwvCheckSupport(DwvDecoder* decoder, ErrorContext* errorContext);

uint32_t DwvDecoderItemCount(const DwvDecoder* decoder);
// The decoder's name with '/' turned into '\'; none for any index but 0.
[[nodiscard]] char* DwvDecoderItemName(const DwvDecoder* decoder, uint32_t i);
// Writes the whole RIFF WAVE file of item i into outputStream, an open,
// writable stream at its start. 1, or 0 with a message recorded.
[[nodiscard]] int DwvDecoderExtractItem(DwvDecoder* decoder, uint32_t i, Stream* outputStream,
                                        ErrorContext* errorContext);

}  // namespace norvane
