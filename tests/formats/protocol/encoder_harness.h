// What the encoder tests share: a stream that collects what is written,
// pictures built from a rule, their comparison, and the items a product
// decoder makes of some bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/error_context.h"
#include "core/picture.h"
#include "core/stream.h"
#include "formats/protocol/decoder_object.h"
#include "support/test_support.h"

namespace norvane::test {

// A growing, seekable stream in the test's own memory.
class VectorStream final : public Stream {
 public:
  static VectorStream* Create() { return HeapNew<VectorStream>(); }
  std::vector<uint8_t> bytes;
  uint64_t position = 0;

  int Open(const char*, uint32_t, uint32_t) override { return 1; }
  void Close() override {}
  uint32_t Read(void* buffer, uint32_t count) override {
    const uint64_t left = position < bytes.size() ? bytes.size() - position : 0;
    const uint32_t n = count < left ? count : static_cast<uint32_t>(left);
    if (n > 0) std::memcpy(buffer, bytes.data() + position, n);
    position += n;
    return n;
  }
  uint32_t Write(const void* buffer, uint32_t count) override {
    if (position + count > bytes.size()) bytes.resize(static_cast<size_t>(position + count));
    if (count > 0) std::memcpy(bytes.data() + position, buffer, count);
    position += count;
    return count;
  }
  int Tell(uint64_t* p) override {
    *p = position;
    return 1;
  }
  int Seek(int64_t distance, int origin) override {
    return StreamSeekWithin(&position, bytes.size(), distance, origin);
  }
  int Size(uint64_t* size) override {
    *size = bytes.size();
    return 1;
  }
  int Flush() override { return 1; }
  const char* Path() override { return ""; }
};

struct OutputHolder {
  VectorStream* stream = VectorStream::Create();
  ~OutputHolder() { StreamDestroy(stream); }
  const std::vector<uint8_t>& bytes() const { return stream->bytes; }
};

// An input stream over a copy of bytes in the test's own memory, which the
// allocation seam does not count.
struct InputHolder {
  explicit InputHolder(const std::vector<uint8_t>& bytes) { stream->bytes = bytes; }
  ~InputHolder() { StreamDestroy(stream); }
  uint64_t size() const { return stream->bytes.size(); }
  VectorStream* stream = VectorStream::Create();
};

// A picture whose pixel (x, y from the bottom) is what rule gives: the index
// for 4 and 8 bits, otherwise blue, green, red (and alpha) bytes.
using PixelRule = std::function<void(uint32_t x, uint32_t y, uint8_t* pixel)>;
inline Picture MakePicture(uint32_t width, uint32_t height, uint32_t bits, const PixelRule& rule,
                           const std::vector<uint8_t>& palette = {}) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.bitCount = bits;
  const uint64_t size = picture.Stride() * height;
  EXPECT_TRUE(picture.pixels.Allocate(static_cast<size_t>(size)));
  std::memset(picture.pixels.data(), 0, static_cast<size_t>(size));
  if (!palette.empty()) {
    EXPECT_TRUE(picture.palette.Allocate(palette.size()));
    std::memcpy(picture.palette.data(), palette.data(), palette.size());
  }
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = picture.pixels.data() + picture.Stride() * y;
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t pixel[4] = {};
      rule(x, y, pixel);
      if (bits == 8) {
        row[x] = pixel[0];
      } else if (bits == 4) {
        row[x / 2] = static_cast<uint8_t>(row[x / 2] | ((x & 1) == 0 ? pixel[0] << 4 : pixel[0]));
      } else {
        std::memcpy(row + x * (bits / 8), pixel, bits / 8);
      }
    }
  }
  return picture;
}

inline Picture CopyPicture(const Picture& p) {
  Picture copy;
  copy.width = p.width;
  copy.height = p.height;
  copy.bitCount = p.bitCount;
  if (!p.pixels.empty()) {
    EXPECT_TRUE(copy.pixels.Allocate(p.pixels.size()));
    std::memcpy(copy.pixels.data(), p.pixels.data(), p.pixels.size());
  }
  if (!p.palette.empty()) {
    EXPECT_TRUE(copy.palette.Allocate(p.palette.size()));
    std::memcpy(copy.palette.data(), p.palette.data(), p.palette.size());
  }
  return copy;
}

// "" when the two are the same picture (size, bit count, every pixel byte
// and the colours of the palette entries a's count has); what differs
// otherwise.
inline std::string PictureDifference(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height || a.bitCount != b.bitCount) {
    return "shape " + std::to_string(a.width) + "x" + std::to_string(a.height) + "x" +
           std::to_string(a.bitCount) + " against " + std::to_string(b.width) + "x" +
           std::to_string(b.height) + "x" + std::to_string(b.bitCount);
  }
  const uint64_t rowBytes = (uint64_t{a.bitCount} * a.width + 7) / 8;
  for (uint32_t y = 0; y < a.height; ++y) {
    if (std::memcmp(a.Row(y), b.Row(y), static_cast<size_t>(rowBytes)) != 0) {
      return "row " + std::to_string(y);
    }
  }
  for (uint32_t i = 0; i < a.PaletteCount(); ++i) {
    if (i >= b.PaletteCount() ||
        std::memcmp(a.palette.data() + 4 * i, b.palette.data() + 4 * i, 3) != 0) {
      return "palette entry " + std::to_string(i);
    }
  }
  return "";
}

// The items a module's create function makes of bytes: pictures, or the
// bytes of data items (pictures then left empty).
struct Decoded {
  bool recognised = false;
  std::vector<Picture> pictures;
  std::vector<std::vector<uint8_t>> data;
};
inline Decoded DecodeWith(DecoderCreateFn create, const std::vector<uint8_t>& bytes) {
  Decoded decoded;
  MemoryItem item(bytes);
  ErrorContextHolder errors = MakeErrorContext();
  DecoderObject* decoder = create("x", item.stream(), item.size(), nullptr, errors.get());
  if (decoder == nullptr) return decoded;
  decoded.recognised = true;
  for (uint32_t i = 0; i < DecoderObjectItemCount(decoder); ++i) {
    Item out;
    EXPECT_EQ(DecoderObjectExtractItem(decoder, i, &out, errors.get()), 1) << "item " << i;
    Picture picture;
    std::vector<uint8_t> data;
    if (out.kind == ItemKind::kPicture) {
      picture = std::move(out.picture);
    } else if (out.kind == ItemKind::kData && out.stream != nullptr) {
      data.resize(static_cast<size_t>(out.Size()));
      EXPECT_EQ(StreamRead(out.stream.get(), data.data(), static_cast<uint32_t>(data.size())),
                data.size());
    }
    decoded.pictures.push_back(std::move(picture));
    decoded.data.push_back(std::move(data));
  }
  (void)DecoderDestroy(decoder, errors.get());
  return decoded;
}

inline std::string Message(const ErrorContext* errors) {
  return ErrorContextHasError(errors) ? Utf8(ErrorContextMessage(errors)) : std::string();
}

#ifdef NORVANE_TEST_SEAMS
// Runs op once as it is, then with the first, second, ... allocation
// failing, up to the number the whole run makes. A run with a failed
// allocation must fail with a message, or (where the code gets by without
// that block) give exactly the bytes the whole run gave. op returns its
// result and fills the bytes it wrote.
using SweptOp = std::function<int(ErrorContext* errors, std::vector<uint8_t>* bytes)>;
inline void SweepAllocations(const SweptOp& op) {
  std::vector<uint8_t> reference;
  {
    ErrorContextHolder errors = MakeErrorContext();
    MemSeamFailAt(~uint64_t{0});
    const int result = op(errors.get(), &reference);
    const uint64_t count = MemSeamCount();
    MemSeamFailAt(0);
    ASSERT_EQ(result, 1) << Utf8(ErrorContextMessage(errors.get()));
    ASSERT_GT(count, 0u);
    for (uint64_t n = 1; n <= count; ++n) {
      ErrorContextHolder each = MakeErrorContext();
      std::vector<uint8_t> bytes;
      MemSeamFailAt(n);
      const int failed = op(each.get(), &bytes);
      MemSeamFailAt(0);
      if (failed == 1) {
        EXPECT_EQ(bytes, reference) << "allocation " << n << " of " << count;
      } else {
        EXPECT_TRUE(ErrorContextHasError(each.get())) << "allocation " << n << " of " << count;
      }
    }
  }
}
#endif

// A small generator of repeatable pseudo-random bytes.
struct Noise {
  uint32_t state;
  uint8_t Next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<uint8_t>(state >> 24);
  }
};

}  // namespace norvane::test
