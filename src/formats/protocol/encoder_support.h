// What the encoders share: the pixels of a picture read the one way every
// encoder needs them (checked once, then row by row as blue, green, red and
// alpha, whatever the picture's bit count), an old member's bytes, and
// writing with one message for every failure.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/error_context.h"
#include "core/memory.h"
#include "core/picture.h"
#include "core/stream.h"

namespace norvane {

// The bytes of the range of stream from its position, length bytes
// (kWholeStream: the rest), in memory: in place when the stream reads a
// block in memory (*data then points into it), otherwise read into own.
// The stream is put back. Records readFailed (or the memory message with
// memoryUse) and
// gives 0 on failure; a range of 2^32 bytes or more is too large.
[[nodiscard]] int EncoderReadRange(Stream* stream, uint64_t length, const uint8_t** data,
                                   uint32_t* size, MemBuffer* own, const char* readFailed,
                                   const char* tooLarge, const char* memoryUse, ErrorContext* errorContext);

// Writes to a stream, recording one message the first time a write fails,
// and counting what was written so that a 32-bit size can be checked.
struct EncoderOutput {
  Stream* stream;
  const char* writeFailed;
  ErrorContext* errorContext;
  uint64_t written = 0;

  [[nodiscard]] int Write(const void* bytes, uint64_t count);
};

// The bytes of a file (or a part of one) being built, held in pieces that
// grow with it, so that growing never copies or holds twice what is there
// already. Put refuses with tooLarge past limit bytes and records the
// memory message with memoryUse when a piece cannot be had.
class EncoderBytes {
 public:
  EncoderBytes(const char* memoryUse, const char* tooLarge, uint64_t limit)
      : memoryUse_(memoryUse), tooLarge_(tooLarge), limit_(limit) {}
  EncoderBytes(EncoderBytes&&) noexcept = default;
  EncoderBytes& operator=(EncoderBytes&&) noexcept = default;

  [[nodiscard]] int Put(const void* bytes, uint64_t count, ErrorContext* errorContext) {
    if (count <= room_) {
      if (count > 0) std::memcpy(at_, bytes, static_cast<size_t>(count));
      at_ += count;
      room_ -= count;
      size_ += count;
      return 1;
    }
    return PutInPieces(static_cast<const uint8_t*>(bytes), count, errorContext);
  }
  [[nodiscard]] int Put2(uint8_t a, uint8_t b, ErrorContext* errorContext) {
    const uint8_t pair[2] = {a, b};
    return Put(pair, 2, errorContext);
  }
  uint64_t size() const { return size_; }
  // Every byte, in order, to out.
  [[nodiscard]] int WriteTo(EncoderOutput* out) const;
  // Every byte, in order, to target (size() bytes of room).
  void CopyTo(uint8_t* target) const;

 private:
  [[nodiscard]] int PutInPieces(const uint8_t* bytes, uint64_t count, ErrorContext* errorContext);
  // fn(bytes, count) on every piece's bytes in order, while it gives 1.
  template <class Fn>
  [[nodiscard]] int EachPiece(Fn fn) const;

  const char* memoryUse_;
  const char* tooLarge_;
  uint64_t limit_;
  MemVector<MemBuffer> pieces_;  // all full but the last
  uint8_t* at_ = nullptr;        // where the next byte goes in the last piece
  uint64_t room_ = 0;            // bytes left in the last piece
  uint64_t size_ = 0;
};

// Whether the picture is whole: 4, 8, 24 or 32 bits, a size of at least
// one pixel, pixel bytes for every row, a palette for 4 and 8 bits that
// every index stays inside, none otherwise. Records "画像データが不正です"
// with the encoder's context (e.g. "(ABMエンコード)") when it is not.
[[nodiscard]] int PictureCheck(const Picture& picture, const char* context,
                               ErrorContext* errorContext);

// Whether a 32-bit picture's fourth byte is alpha: it is when it varies, or
// when it is the same value other than 0 and 255 everywhere (the rule the
// output stage reads bitmaps by). False for other bit counts.
bool PictureAlphaVaries(const Picture& picture);

// Row r (counted from the bottom) as 4 bytes per pixel: blue, green, red
// and alpha, which is 255 unless alpha says the fourth byte is alpha.
void PictureRowBgra(const Picture& picture, uint32_t r, bool alpha, uint8_t* out);
// Row r as 3 bytes per pixel: blue, green, red.
void PictureRowBgr(const Picture& picture, uint32_t r, uint8_t* out);

// Palette index of the colour b, g, r in palette (count 4-byte entries, the
// fourth byte not compared); -1 when it holds none.
int32_t PaletteFind(const uint8_t* palette, uint32_t count, uint8_t b, uint8_t g, uint8_t r);

}  // namespace norvane
