#include "output/png_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

namespace norvane {

namespace {

constexpr int kDefaultLevel = 6;
// For each of the tool's levels, libdeflate's level for pictures that
// compress like photos: the fastest level that was no larger and no slower
// than libpng at the tool's level on the benchmark's photos and pictures
// with alpha. 0 where no libdeflate level was both (against zlib's levels
// 4, 5 and 7 the fast ones are larger and the small ones slower): zlib
// then compresses every picture as libpng did.
constexpr int kLibdeflateLevels[10] = {0, 1, 2, 3, 0, 0, 7, 0, 10, 11};

// The probe: libdeflate's fastest level over every eighth band of eight
// rows. Pictures whose sample shrinks below a tenth are taken as flat.
constexpr uint32_t kProbeBand = 8;
constexpr uint32_t kProbeEvery = 8;
constexpr int kProbeLevel = 1;
constexpr size_t kFlatShrink = 10;
// libdeflate's near-optimal levels (10 and up) work about as hard on every
// picture, while zlib's time follows the length of its hash chains: where
// those are short on average (noise of a few values, say), zlib is the
// faster one, and keeps the picture.
constexpr int kNearOptimalLevel = 10;
constexpr double kShortChains = 50;

// libpng's zlib settings for filtered image data: a 32 KiB window, less for
// data of at most 16 KiB.
constexpr int kZlibWindowBits = 15;
constexpr int kZlibMemLevel = 8;
constexpr size_t kZlibSmallData = 16384;
constexpr size_t kZlibLookahead = 262;  // what deflate needs beyond the data

// The smallest window deflate works with for size bytes, as libpng asks.
int ZlibWindowBits(size_t size) {
  int bits = kZlibWindowBits;
  if (size > kZlibSmallData) return bits;
  for (size_t half = size_t{1} << (bits - 1); size + kZlibLookahead <= half; half >>= 1) --bits;
  return bits;
}

// libpng's last touch: the stream's header names the smallest window that
// holds the data, with its check bits made anew.
void NameSmallestWindow(uint8_t* stream, size_t size) {
  const unsigned method = stream[0] & 0x0F;
  unsigned info = stream[0] >> 4;
  if (size > kZlibSmallData || method != Z_DEFLATED || info > 7) return;
  size_t half = size_t{1} << (info + 7);
  if (size > half) return;
  do {
    half >>= 1;
    --info;
  } while (info > 0 && size <= half);
  stream[0] = static_cast<uint8_t>(method | info << 4);
  const unsigned flags = stream[1] & 0xE0;
  stream[1] = static_cast<uint8_t>(flags + 0x1F - ((unsigned{stream[0]} << 8) + flags) % 0x1F);
}

// libdeflate's own allocations go through MemAlloc too, so that they fail
// like every other. It is set once, before the first compressor exists.
void UseMemAllocForLibdeflate() {
  static std::once_flag once;
  std::call_once(once, [] { libdeflate_set_memory_allocator(MemAlloc, MemFree); });
}

struct CompressorFree {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};
using CompressorHolder = std::unique_ptr<libdeflate_compressor, CompressorFree>;

int LibdeflateCompress(const uint8_t* data, size_t size, int level, MemBuffer* out,
                       size_t* outSize) {
  UseMemAllocForLibdeflate();
  const CompressorHolder compressor(libdeflate_alloc_compressor(level));
  if (compressor == nullptr) return 0;
  if (!out->Allocate(libdeflate_zlib_compress_bound(compressor.get(), size))) return 0;
  *outSize = libdeflate_zlib_compress(compressor.get(), data, size, out->data(), out->size());
  return *outSize != 0 ? 1 : 0;
}

voidpf ZlibAlloc(voidpf, uInt items, uInt size) {
  if (size != 0 && items > SIZE_MAX / size) return Z_NULL;
  return MemAlloc(size_t{items} * size);
}
void ZlibFree(voidpf, voidpf block) { MemFree(block); }

struct ZlibStream {
  z_stream z{};
  bool open = false;
  ~ZlibStream() {
    if (open) deflateEnd(&z);
  }
};

// As libpng compresses: one zlib stream at the level, filtered strategy,
// so that the bytes are the ones libpng wrote.
int ZlibCompress(const uint8_t* data, size_t size, int level, MemBuffer* out, size_t* outSize) {
  ZlibStream stream;
  stream.z.zalloc = ZlibAlloc;
  stream.z.zfree = ZlibFree;
  if (deflateInit2(&stream.z, level, Z_DEFLATED, ZlibWindowBits(size), kZlibMemLevel,
                   Z_FILTERED) != Z_OK) {
    return 0;
  }
  stream.open = true;
  // zlib counts in unsigned long and unsigned int: the bound must fit the
  // former, and the data goes in and out in pieces of at most 1 GiB.
  if (size > ULONG_MAX || !out->Allocate(deflateBound(&stream.z, static_cast<uLong>(size)))) {
    return 0;
  }
  constexpr size_t kPiece = size_t{1} << 30;
  stream.z.next_out = out->data();
  size_t in = 0;
  for (;;) {
    if (stream.z.avail_in == 0 && in < size) {
      const size_t piece = std::min(kPiece, size - in);
      stream.z.next_in = const_cast<Bytef*>(data + in);
      stream.z.avail_in = static_cast<uInt>(piece);
      in += piece;
    }
    if (stream.z.avail_out == 0) {
      const auto room = out->size() - static_cast<size_t>(stream.z.next_out - out->data());
      if (room == 0) return 0;
      stream.z.avail_out = static_cast<uInt>(std::min(kPiece, room));
    }
    const int status = deflate(&stream.z, in == size ? Z_FINISH : Z_NO_FLUSH);
    if (status == Z_STREAM_END) break;
    if (status != Z_OK) return 0;
  }
  *outSize = static_cast<size_t>(stream.z.next_out - out->data());
  if (*outSize >= 2) NameSmallestWindow(out->data(), size);
  return 1;
}

// What the probe tells of a picture's rows.
struct ProbeResult {
  bool flat = false;         // they shrink below a tenth
  bool shortChains = false;  // zlib would find few earlier places to try
};

// zlib's hash of three bytes (15 bits, 5 a byte, as at levels 8 and 9).
inline uint32_t ZlibHash(const uint8_t* at) {
  return ((uint32_t{at[0]} << 10) ^ (uint32_t{at[1]} << 5) ^ at[2]) & 0x7FFF;
}

// The mean number of earlier places in the last 32 KiB with the same hash,
// up to zlib's longest search: how long zlib's searches are. Places in a run
// of one byte do not count, since zlib finds its longest match there at once.
// Where the sample has not filled the window yet, the count is scaled up to
// a full one, which the picture itself has; the first quarter of a window
// is too little to scale, and a sample shorter than that gives 0.
// 0 when memory runs out.
int MeanChain(const uint8_t* data, size_t size, double* mean) {
  constexpr size_t kWindow = 32768;
  constexpr size_t kFirst = kWindow / 4;
  constexpr uint32_t kMaxChain = 4096;
  constexpr size_t kHashes = 0x8000;
  MemBuffer table;
  if (!table.Allocate(kHashes * sizeof(uint32_t))) return 0;
  auto* counts = reinterpret_cast<uint32_t*>(table.data());
  std::fill(counts, counts + kHashes, 0u);
  double total = 0;
  size_t counted = 0;
  for (size_t i = 0; i + 3 < size; ++i) {
    if (i >= kWindow) --counts[ZlibHash(data + i - kWindow)];
    uint32_t& count = counts[ZlibHash(data + i)];
    const bool run = data[i] == data[i + 1] && data[i] == data[i + 2] && data[i] == data[i + 3];
    if (!run && i >= kFirst) {
      const double scaled = i >= kWindow ? count : static_cast<double>(count) * kWindow / static_cast<double>(i);
      total += std::min(scaled, double{kMaxChain});
      ++counted;
    }
    ++count;
  }
  *mean = counted != 0 ? total / static_cast<double>(size - std::min(size, kFirst)) : 0;
  return 1;
}

// Probes every eighth band of eight rows; the hash chains are looked at
// only when chains is set. 0 when memory runs out.
int Probe(const uint8_t* data, size_t rowSize, uint32_t rows, bool chains, ProbeResult* result) {
  MemBuffer sample;
  const uint32_t bands = (rows + kProbeBand - 1) / kProbeBand;
  const uint32_t taken = (bands + kProbeEvery - 1) / kProbeEvery;
  if (!sample.Allocate(size_t{taken} * kProbeBand * rowSize)) return 0;
  size_t size = 0;
  for (uint32_t band = 0; band < bands; band += kProbeEvery) {
    const uint32_t first = band * kProbeBand;
    const size_t bytes = size_t{std::min(kProbeBand, rows - first)} * rowSize;
    std::memcpy(sample.data() + size, data + size_t{first} * rowSize, bytes);
    size += bytes;
  }
  MemBuffer probe;
  size_t probeSize = 0;
  if (!LibdeflateCompress(sample.data(), size, kProbeLevel, &probe, &probeSize)) return 0;
  result->flat = probeSize * kFlatShrink < size;
  // A sample too short to tell leaves the picture to libdeflate.
  double chain = 0;
  if (chains && !result->flat && !MeanChain(sample.data(), size, &chain)) return 0;
  result->shortChains = chain > 0 && chain < kShortChains;
  return 1;
}

}  // namespace

int PngLibdeflateLevel(int32_t level) {
  return kLibdeflateLevels[static_cast<uint32_t>(level) <= 9 ? level : kDefaultLevel];
}

int PngDeflate(const uint8_t* data, size_t rowSize, uint32_t rows, int32_t level, MemBuffer* out,
               size_t* outSize) {
  const int chosen = static_cast<uint32_t>(level) <= 9 ? level : kDefaultLevel;
  const size_t size = rowSize * rows;
  if (chosen == 0) return LibdeflateCompress(data, size, 0, out, outSize);
  const int libdeflateLevel = kLibdeflateLevels[chosen];
  if (libdeflateLevel == 0) return ZlibCompress(data, size, chosen, out, outSize);
  ProbeResult probe;
  if (!Probe(data, rowSize, rows, libdeflateLevel >= kNearOptimalLevel, &probe)) return 0;
  if (probe.flat || probe.shortChains) return ZlibCompress(data, size, chosen, out, outSize);
  return LibdeflateCompress(data, size, libdeflateLevel, out, outSize);
}

}  // namespace norvane
