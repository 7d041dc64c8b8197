/*
 * Gives encoders checked pixels, input held in memory and output that grows in pieces.
 * PictureCheck must pass before the row functions run, because they index the palette without a
 * test of their own. EncoderBytes collects output through Put, which falls into PutInPieces when
 * the current piece is too small, and EachPiece later walks the same pieces for WriteTo and
 * CopyTo. WriteTo passes through EncoderOutput, which counts the bytes and records a write
 * failure.
 */
#include "formats/protocol/encoder_support.h"

#include <cstring>

#include "core/message.h"

namespace norvane {

namespace {

// A new piece is a quarter of what is held (so that the room allocated
// and not yet used stays a quarter of it), within these sizes.
constexpr uint64_t kFirstPiece = 4096;
constexpr uint64_t kLargestPiece = uint64_t{8} << 20;

// The left pixel of a 4-bit pair sits in the high half: byte 0x3A gives 3 for x = 0 and 10 for x =
// 1. A width other than 8 is read as 4 bits.
uint32_t IndexAt(const uint8_t* row, uint32_t bits, uint32_t x) {
  if (bits == 8) return row[x];
  const uint8_t byte = row[x / 2];
  return (x & 1) == 0 ? byte >> 4 : byte & 0x0Fu;
}

}  // namespace

int EncoderReadRange(Stream* stream, uint64_t length, const uint8_t** data, uint32_t* size,
                     MemBuffer* own, const char* readFailed, const char* tooLarge,
                     const char* memoryUse, ErrorContext* errorContext) {
  uint64_t start = 0;
  uint64_t count = 0;
  if (stream == nullptr ||
      StreamMeasureRange(stream, length, &start, &count) != StreamRangeResult::kOk) {
    ErrorContextSetError(errorContext, readFailed);
    return 0;
  }
  if (count > 0xFFFFFFFFu) {
    ErrorContextSetError(errorContext, tooLarge);
    return 0;
  }
  uint64_t inMemory = 0;
  const uint8_t* view = StreamMemoryView(stream, &inMemory);
  // The stream's own block is lent without a copy and own stays untouched, so *data is good only
  // as long as that block is.
  if (view != nullptr && inMemory >= count) {
    *data = view;
    *size = static_cast<uint32_t>(count);
    return 1;
  }
  if (!own->Allocate(static_cast<size_t>(count))) {
    ErrorContextSetMemoryError(errorContext, memoryUse, static_cast<uint32_t>(count));
    return 0;
  }
  const int read = StreamReadExact(stream, own->data(), static_cast<uint32_t>(count));
  // Seeks back even after a failed read, so the position is restored before either result is
  // looked at.
  const int back = StreamSeek(stream, static_cast<int64_t>(start), StreamSeekBegin);
  if (!read || !back) {
    own->Reset();
    ErrorContextSetError(errorContext, readFailed);
    return 0;
  }
  *data = own->data();
  *size = static_cast<uint32_t>(count);
  return 1;
}

int EncoderOutput::Write(const void* bytes, uint64_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    // Goes out in pieces of at most 1 GiB so that each count fits 32 bits: 2.5 GiB is written as
    // 1, 1 and 0.5 GiB. The total grows only after a whole piece succeeds, so a failed piece is
    // not counted.
    const uint32_t piece = count > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(count);
    if (!StreamWriteExact(stream, p, piece)) {
      ErrorContextSetError(errorContext, writeFailed);
      return 0;
    }
    p += piece;
    count -= piece;
    written += piece;
  }
  return 1;
}

int EncoderBytes::PutInPieces(const uint8_t* bytes, uint64_t count, ErrorContext* errorContext) {
  // size_ never exceeds limit_, so this subtraction cannot wrap, while size_ + count could. The
  // refusal comes before a byte is copied.
  if (count > limit_ - size_) {
    ErrorContextSetError(errorContext, tooLarge_);
    return 0;
  }
  while (count > 0) {
    if (room_ == 0) {
      // Up to 16384 bytes held, the next piece is 4096; with 20480 held it is 5120, and from 32
      // MiB on it stays at 8 MiB.
      uint64_t piece = size_ / 4 < kFirstPiece ? kFirstPiece : size_ / 4;
      if (piece > kLargestPiece) piece = kLargestPiece;
      MemBuffer block;
      if (piece > SIZE_MAX || !block.Allocate(static_cast<size_t>(piece)) ||
          !pieces_.PushBack(std::move(block))) {
        ErrorContextSetMemoryError(errorContext, memoryUse_, static_cast<uint32_t>(piece));
        return 0;
      }
      at_ = pieces_.back().data();
      // The room never reaches past the limit, so Put need not check it.
      room_ = piece < limit_ - size_ ? piece : limit_ - size_;
    }
    const uint64_t n = count < room_ ? count : room_;
    std::memcpy(at_, bytes, static_cast<size_t>(n));
    at_ += n;
    room_ -= n;
    size_ += n;
    bytes += n;
    count -= n;
  }
  return 1;
}

// The last piece may be partly filled, so left cuts it to the bytes really put: 5000 bytes held
// are handed over as 4096 and then 904.
template <class Fn>
int EncoderBytes::EachPiece(Fn fn) const {
  uint64_t left = size_;
  for (const MemBuffer& piece : pieces_) {
    const uint64_t n = left < piece.size() ? left : piece.size();
    if (!fn(piece.data(), n)) return 0;
    left -= n;
  }
  return 1;
}

int EncoderBytes::WriteTo(EncoderOutput* out) const {
  return EachPiece([&](const uint8_t* bytes, uint64_t n) { return out->Write(bytes, n); });
}

void EncoderBytes::CopyTo(uint8_t* target) const {
  (void)EachPiece([&](const uint8_t* bytes, uint64_t n) {
    std::memcpy(target, bytes, static_cast<size_t>(n));
    target += n;
    return 1;
  });
}

// The palette scan reads rows only once the pixel buffer is known to hold them. An index equal to
// the entry count already fails: with 10 entries, 9 passes and 10 does not.
int PictureCheck(const Picture& picture, const char* context, ErrorContext* errorContext) {
  bool ok = picture.width > 0 && picture.height > 0;
  const uint32_t bits = picture.bitCount;
  ok = ok && (bits == 4 || bits == 8 || bits == 24 || bits == 32);
  if (ok) {
    const uint64_t need = picture.Stride() * picture.height;
    ok = picture.pixels.data() != nullptr && picture.pixels.size() >= need;
  }
  if (ok && (bits == 4 || bits == 8)) {
    const uint32_t count = picture.PaletteCount();
    ok = count >= 1 && count <= (1u << bits);
    for (uint32_t r = 0; ok && r < picture.height; ++r) {
      const uint8_t* row = picture.Row(r);
      for (uint32_t x = 0; x < picture.width; ++x) {
        if (IndexAt(row, bits, x) >= count) {
          ok = false;
          break;
        }
      }
    }
  }
  if (!ok) ErrorContextSetError2(errorContext, SJIS_TEXT("画像データが不正です"), context);
  return ok ? 1 : 0;
}

// Compares each fourth byte with the first pixel's and stops at the first difference. A uniform
// 128 counts as alpha, a uniform 0 or 255 does not.
bool PictureAlphaVaries(const Picture& picture) {
  if (picture.bitCount != 32 || picture.pixels.empty()) return false;
  const uint8_t first = picture.Row(0)[3];
  bool varies = false;
  for (uint32_t r = 0; r < picture.height && !varies; ++r) {
    const uint8_t* row = picture.Row(r);
    for (uint32_t x = 0; x < picture.width; ++x) {
      if (row[4 * x + 3] != first) {
        varies = true;
        break;
      }
    }
  }
  return varies || (first != 0 && first != 255);
}

void PictureRowBgra(const Picture& picture, uint32_t r, bool alpha, uint8_t* out) {
  const uint8_t* row = picture.Row(r);
  const uint32_t w = picture.width;
  switch (picture.bitCount) {
    case 32:
      std::memcpy(out, row, size_t{w} * 4);
      if (!alpha) {
        for (uint32_t x = 0; x < w; ++x) out[4 * x + 3] = 255;
      }
      return;
    case 24:
      for (uint32_t x = 0; x < w; ++x) {
        std::memcpy(out + 4 * x, row + 3 * x, 3);
        out[4 * x + 3] = 255;
      }
      return;
    // 4 and 8 bits: index 3 takes bytes 12 to 14 of the palette, and the entry's fourth byte is
    // not used as alpha.
    default:
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* entry = picture.palette.data() + 4 * IndexAt(row, picture.bitCount, x);
        std::memcpy(out + 4 * x, entry, 3);
        out[4 * x + 3] = 255;
      }
      return;
  }
}

void PictureRowBgr(const Picture& picture, uint32_t r, uint8_t* out) {
  const uint8_t* row = picture.Row(r);
  const uint32_t w = picture.width;
  switch (picture.bitCount) {
    case 24:
      std::memcpy(out, row, size_t{w} * 3);
      return;
    case 32:
      // Steps 4 bytes in and 3 out, which drops the fourth byte.
      for (uint32_t x = 0; x < w; ++x) std::memcpy(out + 3 * x, row + 4 * x, 3);
      return;
    default:
      for (uint32_t x = 0; x < w; ++x) {
        std::memcpy(out + 3 * x, picture.palette.data() + 4 * IndexAt(row, picture.bitCount, x), 3);
      }
      return;
  }
}

// Searches from the front, so of duplicate colours the lowest index wins.
int32_t PaletteFind(const uint8_t* palette, uint32_t count, uint8_t b, uint8_t g, uint8_t r) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = palette + 4 * i;
    if (e[0] == b && e[1] == g && e[2] == r) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace norvane
