// The ABM decoder object and its seven pixel decoders. The support check
// reads the whole image into memory, builds the bitmap info and has the
// pixel decoder of the type code prove that every image decodes; each image
// is turned into finished BMP pixel rows (bottom row first, rows padded to
// a multiple of 4 bytes) only when its item is extracted.
#pragma once

#include <cstdint>

#include "core/byte_order.h"
#include "core/error_context.h"
#include "core/picture.h"
#include "core/stream.h"
#include "formats/protocol/decoder_object.h"

namespace norvane {

constexpr uint8_t kAbmType008 = 0x08;
constexpr uint8_t kAbmType0F8 = 0xF8;
constexpr uint8_t kAbmType018 = 0x18;
constexpr uint8_t kAbmType020 = 0x20;
constexpr uint8_t kAbmType001 = 0x01;
constexpr uint8_t kAbmType002 = 0x02;
constexpr uint8_t kAbmType003 = 0x03;

// An ABM file begins with the two headers of a Windows bitmap.
constexpr uint32_t kAbmPaletteSize = 1024;
constexpr uint32_t kAbmPalettedPixelOffset = kBitmapHeadersSize + kAbmPaletteSize;  // 1078
// Bytes of slack accepted after the last part of an image or block.
constexpr uint32_t kAbmSlack = 16;

class AbmDecoder final : public DecoderObject {
 public:
  AbmDecoder() = default;
  ~AbmDecoder() override;
  AbmDecoder(const AbmDecoder&) = delete;
  AbmDecoder& operator=(const AbmDecoder&) = delete;

  int ExtractItem(uint32_t i, Item* item, ErrorContext* errorContext) override;
  char* ItemName(uint32_t i) override;
  uint32_t ItemCount() override;
  const char* DestroyMessage() const override;

  // Frees the image list and the data; the item count becomes 0.
  void DiscardImages();
  // Also frees the bitmap info and clears the slots.
  void DiscardAll();

  MemBuffer bitmapInfo;  // 40 bytes, plus the palette for type 0x08
  // The whole ItemRange, kept so that each image is decoded only when it is
  // extracted and a file of many frames never holds more than one: the
  // bytes of a stream in memory in place, otherwise ownData.
  const uint8_t* data = nullptr;
  MemBuffer ownData;
  uint32_t dataLength = 0;
  uint8_t typeCode = 0;
  // Type 0x02: each image's own 40-byte header. Its pixels are decoded only
  // when the image is extracted.
  MemVector<MemBuffer> imageHeaders;
  uint32_t itemCount = 0;
  bool slotsSet = false;  // the four operations answer only once the data was recognised

  // What a check that refused the data found: the data ended before the
  // images did (a file cut short), and for the frame-table types whether
  // some frames decode whole while every other one only ran past the end.
  bool cutShort = false;
  bool salvageable = false;
  bool tableWhole = false;  // a frame table that lies whole inside the data
  // Set before the check for a salvage: a frame-table file that is
  // salvageable is taken, and lostFrames says which frames do not decode
  // (one byte per frame; empty when every frame does).
  bool salvage = false;
  MemBuffer lostFrames;
};

// Fields of a BITMAPINFOHEADER held as bytes.
inline uint32_t AbmInfoWidth(const uint8_t* info) { return ReadU32Le(info + 4); }
inline uint32_t AbmInfoHeight(const uint8_t* info) { return ReadU32Le(info + 8); }
inline uint32_t AbmInfoBitCount(const uint8_t* info) { return ReadU16Le(info + 14); }
inline uint32_t AbmInfoSizeImage(const uint8_t* info) { return ReadU32Le(info + 20); }
// Writes a bottom-up, uncompressed header of the given size; the rest 0.
void AbmFillInfoHeader(uint8_t* info, uint32_t width, uint32_t height, uint32_t bitCount,
                       uint32_t sizeImage);

// Bytes of one BMP pixel row: 4 × ceil(bitCount × width / 32), in 64 bits.
constexpr uint64_t AbmStride(uint32_t bitCount, uint64_t width) {
  return ((uint64_t{bitCount} * width + 31) / 32) * 4;
}

// The run-code reader shared by types 0xF8, 0x20, 0x03, 0x02 and the later
// frames of 0x01. A code is read only when the current run is used up.
struct AbmRunCode {
  const uint8_t* data;
  uint32_t length;
  uint32_t position;
  uint8_t code = 0;   // f: 0x00 skip, 0xFF literal, anything else one element
  uint32_t left = 0;  // elements left in the current run

  // Starts the next run; false when fewer than 2 bytes are left.
  [[nodiscard]] bool Next() {
    if (length - position < 2) return false;
    code = data[position++];
    if (code == 0x00) {
      left = data[position++];
    } else if (code == 0xFF) {
      const uint32_t count = data[position++];
      const uint32_t available = length - position;
      left = count < available ? count : available;
    } else {
      left = 1;
    }
    return true;
  }
};

// The pixel decoders, each in two forms from one body, so that the two can
// never disagree. The check, (decoder, data, dataLength, errorContext) → 1
// or 0, runs during the support check: it proves that every image of the
// data decodes and sets the item count (type 0x02 also builds its image
// list), writing and allocating no pixels. data is the whole ItemRange; the
// decoder's bitmap info is already built.
[[nodiscard]] int AbmDecode008(AbmDecoder* decoder, const uint8_t* data, uint32_t length,
                               ErrorContext* errorContext);
[[nodiscard]] int AbmDecode018(AbmDecoder* decoder, const uint8_t* data, uint32_t length,
                               ErrorContext* errorContext);
[[nodiscard]] int AbmDecode0F8(AbmDecoder* decoder, const uint8_t* data, uint32_t length,
                               ErrorContext* errorContext);
[[nodiscard]] int AbmDecode020(AbmDecoder* decoder, const uint8_t* data, uint32_t length,
                               ErrorContext* errorContext);
[[nodiscard]] int AbmDecode001(AbmDecoder* decoder, const uint8_t* data, uint32_t length,
                               ErrorContext* errorContext);
[[nodiscard]] int AbmDecode002(AbmDecoder* decoder, const uint8_t* data, uint32_t length,
                               ErrorContext* errorContext);
[[nodiscard]] int AbmDecode003(AbmDecoder* decoder, const uint8_t* data, uint32_t length,
                               ErrorContext* errorContext);

// The decoding form: the rows of image i (bottom row first, padded to the
// stride) in a new block of stride × height bytes, from the data the check
// passed. A picture of more pixels than the ErrorContext's limit is refused
// with the memory message its allocation would give, before any is asked
// for; none with that message, or the memory message itself.
[[nodiscard]] uint8_t* AbmDecodeImage(const AbmDecoder* decoder, uint32_t i,
                                      ErrorContext* errorContext);

// The size rules of plain rows (types 0x08 and 0x18), which the headers
// alone decide: rows that fit in 32 bits and end at most 16 bytes before
// the end of the data. headers: the first 54 bytes.
[[nodiscard]] bool AbmPlainRowsFit(const uint8_t* headers, uint32_t length, uint32_t width,
                                   uint32_t height, uint32_t bitCount);
// Where plain rows end by the headers; false when that does not fit in 32
// bits.
[[nodiscard]] bool AbmPlainRowsEnd(const uint8_t* headers, uint32_t width, uint32_t height,
                                   uint32_t bitCount, uint64_t* end);
// Whether frame i of a salvage decoder does not decode.
bool AbmFrameLost(const AbmDecoder* decoder, uint32_t i);

// The header of image i: the entry's for type 0x02, the bitmap info otherwise.
const uint8_t* AbmImageInfo(const AbmDecoder* decoder, uint32_t i);

}  // namespace norvane
