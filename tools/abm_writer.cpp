/*
 * Generates deterministic test pictures, encodes them as ABM images in byte vectors and saves
 * samples to disk, alone and inside an archive. Pixels pass through either plain row copying or
 * run encoding driven by alpha. The result then goes to one of two assemblers, one for a single
 * image with optional palette and one for a table of frames, and both start from the same header.
 * The encoders only return bytes and keep no state between calls; file access happens in the last
 * two functions.
 */
#include "abm_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "aos_writer.h"

namespace norvane::fixtures {

namespace {

// Alpha picks the kind: 0 gives a skip that carries no data, 255 a counted literal run, and 1 to
// 254 a code for one element. Because a single's code starts with its alpha, it can't be mistaken
// for the 0x00 and 0xFF run markers.
enum class RunKind { kSkip, kLiteral, kSingle };

RunKind KindOf(uint8_t alpha) {
  if (alpha == 0) return RunKind::kSkip;
  if (alpha == 255) return RunKind::kLiteral;
  return RunKind::kSingle;
}

// Collects elements and writes the shortest codes for runs of one kind.
class RunEncoder {
 public:
  // Keeps the pointer without taking ownership, so the output vector must outlive the encoder.
  // Call Flush after the last element, or a pending run is lost.
  explicit RunEncoder(std::vector<uint8_t>* out) : out_(out) {}

  // Adds one element. Skips and literals are held back until the run ends, while a single is
  // written at once as alpha then data.
  void Element(RunKind kind, uint8_t data, uint8_t alpha) {
    if (kind == RunKind::kSingle) {
      // The pending run precedes this element in the picture, so it has to reach the output first.
      Flush();
      out_->push_back(alpha);
      out_->push_back(data);
      return;
    }
    // The count is stored in one byte, so a run is cut at 255. For example, 300 literal elements
    // become FF FF with 255 bytes, then FF 2D with 45 bytes.
    if (kind != kind_ || pending_ == 255) Flush();
    kind_ = kind;
    if (kind == RunKind::kLiteral) literal_.push_back(data);
    ++pending_;
  }

  void Flush() {
    // Returning early here means a code with a count of zero is never written, even for an empty
    // picture or two flushes in a row.
    if (pending_ == 0) return;
    if (kind_ == RunKind::kSkip) {
      out_->push_back(0x00);
      out_->push_back(static_cast<uint8_t>(pending_));
    } else {
      out_->push_back(0xFF);
      out_->push_back(static_cast<uint8_t>(pending_));
      out_->insert(out_->end(), literal_.begin(), literal_.end());
    }
    literal_.clear();
    pending_ = 0;
  }

 private:
  std::vector<uint8_t>* out_;
  RunKind kind_ = RunKind::kSkip;
  // Elements in the open run, 0 to 255. For a literal run it equals literal_.size(); for a skip
  // run literal_ stays empty.
  uint32_t pending_ = 0;
  std::vector<uint8_t> literal_;
};

// Stores the low 16 bits, low byte first. Both positions must already exist, since nothing grows
// the vector.
void PutU16(std::vector<uint8_t>& bytes, size_t position, uint32_t value) {
  bytes[position] = static_cast<uint8_t>(value);
  bytes[position + 1] = static_cast<uint8_t>(value >> 8);
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

// Yields all three run kinds within one picture. At 37 by 23, pixel (0, 0) is in band 0 and
// opaque, while (19, 0) gives 38 / 37 = 1 and is transparent.
uint8_t PatternAlpha(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  // Bands: opaque, transparent, half-transparent with a gradient.
  const uint32_t band = (y * 4 / std::max(height, 1u) + x * 2 / std::max(width, 1u)) % 4;
  if (band == 1) return 0;
  // With x below width the quotient is at most 252, so alpha stays in 1 to 253 and never turns
  // into a skip or a literal.
  if (band == 3) return static_cast<uint8_t>(1 + (x * 253) / std::max(width, 1u));
  return 255;
}

}  // namespace

// Writes four bytes, low byte first, over existing ones: 0x01020304 is stored as 04 03 02 01. The
// vector must already reach position + 4.
void AbmPutU32(std::vector<uint8_t>& bytes, size_t position, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[position + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Scrambles the bits with shifts and multiplications that wrap modulo 2^32, so the same input
// gives the same value on every run. Zero maps to zero.
uint32_t PatternMix(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352dU;
  v ^= v >> 15;
  v *= 0x846ca68bU;
  v ^= v >> 16;
  return v;
}

// Lays noise of 0 to 15 over gradients, so neighbouring pixels differ while the picture stays
// reproducible from its seed. Without alphaMix every pixel is opaque.
AbmPicture AbmPatternPicture(uint32_t width, uint32_t height, uint32_t seed, bool alphaMix) {
  AbmPicture picture(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = picture.At(x, y);
      const uint32_t noise = PatternMix(x * 7919u + y * 104729u + seed) & 0x0F;
      // The sum may pass 255 and wrap in the cast: at x = 39 of 40 the gradient is 248, and noise
      // 15 makes 263, stored as 7.
      p[0] = static_cast<uint8_t>((x * 255u) / std::max(width, 1u) + noise);
      p[1] = static_cast<uint8_t>((y * 255u) / std::max(height, 1u) + noise + seed);
      p[2] = static_cast<uint8_t>(((x + y) * 127u) / std::max(width + height, 1u) + noise * 3);
      p[3] = alphaMix ? PatternAlpha(x, y, width, height) : 255;
    }
  }
  return picture;
}

// Builds a 256-entry palette of four bytes each, plus separate index and alpha planes with one
// byte per pixel in row order.
AbmIndexedPicture AbmPatternIndexed(uint32_t width, uint32_t height, uint32_t seed, bool alphaMix) {
  AbmIndexedPicture picture;
  picture.width = width;
  picture.height = height;
  picture.indices.resize(size_t{width} * height);
  picture.alpha.resize(size_t{width} * height);
  for (uint32_t i = 0; i < 256; ++i) {
    picture.palette[i * 4 + 0] = static_cast<uint8_t>(i);
    picture.palette[i * 4 + 1] = static_cast<uint8_t>(255 - i);
    picture.palette[i * 4 + 2] = static_cast<uint8_t>(i * 7 + seed);
    picture.palette[i * 4 + 3] = static_cast<uint8_t>(PatternMix(i + seed));  // never examined
  }
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const size_t i = size_t{y} * width + x;
      // The gradient reaches at most 199 and the noise 31, so the index peaks at 230 and doesn't
      // wrap.
      picture.indices[i] =
          static_cast<uint8_t>((x * 200u) / std::max(width, 1u) + (PatternMix(x + y * 31u + seed) & 0x1F));
      picture.alpha[i] = alphaMix ? PatternAlpha(x, y, width, height) : 255;
    }
  }
  return picture;
}

// Starts from zeros, so fields not set below stay 0. Numbers are little-endian, and the leading
// fields sit where a BMP header has them.
std::vector<uint8_t> AbmHeader(uint8_t typeCode, int32_t width, int32_t height,
                               uint32_t pixelOffset) {
  std::vector<uint8_t> header(kAbmHeaderSize, 0);
  header[0] = 'B';
  header[1] = 'M';
  AbmPutU32(header, 10, pixelOffset);
  AbmPutU32(header, 14, 40);
  AbmPutU32(header, 18, static_cast<uint32_t>(width));
  // A negative height keeps its two's complement bits: -30 is stored as E2 FF FF FF.
  AbmPutU32(header, 22, static_cast<uint32_t>(height));
  PutU16(header, 26, 1);
  header[28] = typeCode;
  return header;
}

// Feeds three elements per pixel, all under that pixel's alpha. A pixel with alpha 128 thus takes
// six bytes, 80 b 80 g 80 r, and a lone transparent one takes two, 00 03. Runs continue across row
// ends, because the only explicit flush comes after the last row.
std::vector<uint8_t> AbmEncodeColourRuns(const AbmPicture& picture) {
  std::vector<uint8_t> codes;
  RunEncoder encoder(&codes);
  for (uint32_t y = 0; y < picture.height; ++y) {
    for (uint32_t x = 0; x < picture.width; ++x) {
      const uint8_t* p = picture.At(x, y);
      const RunKind kind = KindOf(p[3]);
      for (int k = 0; k < 3; ++k) encoder.Element(kind, kind == RunKind::kSkip ? 0 : p[k], p[3]);
    }
  }
  encoder.Flush();
  return codes;
}

// Here a pixel is one element, its palette index, so counts are in pixels rather than colour
// bytes. The alpha plane must be at least as long as the index plane. Indices of fully transparent
// pixels are not stored.
std::vector<uint8_t> AbmEncodePixelRuns(const AbmIndexedPicture& picture) {
  std::vector<uint8_t> codes;
  RunEncoder encoder(&codes);
  for (size_t i = 0; i < picture.indices.size(); ++i) {
    const RunKind kind = KindOf(picture.alpha[i]);
    encoder.Element(kind, picture.indices[i], picture.alpha[i]);
  }
  encoder.Flush();
  return codes;
}

// Joins header, palette, gap, pixel data and trailing bytes in that order. The pixel data is
// copied as given and isn't checked against width and height, so callers can pass mismatched
// sizes.
std::vector<uint8_t> AbmWriteSingleRaw(uint8_t typeCode, int32_t width, int32_t height,
                                       const std::vector<uint8_t>& palette,
                                       const std::vector<uint8_t>& pixelData,
                                       const AbmSingleOptions& options) {
  // Only the two indexed types store a palette; one passed with another type is ignored, and an
  // empty one takes no space.
  const bool withPalette = (typeCode == kAbmType008 || typeCode == kAbmType0F8) && !palette.empty();
  const uint32_t consumed =
      kAbmHeaderSize + (withPalette ? static_cast<uint32_t>(palette.size()) : 0);
  // The stored offset must equal the file size once palette and gap are in place, so the gap is
  // counted here before it is written.
  std::vector<uint8_t> file = AbmHeader(typeCode, width, height, consumed + options.gap);
  if (withPalette) Append(file, palette);
  file.resize(file.size() + options.gap, 0);
  Append(file, pixelData);
  file.resize(file.size() + options.trailing, 0);
  return file;
}

namespace {

// Copies rows back to back with no padding between them. With height 3 and topDown false, the rows
// come out as 2, 1, 0.
std::vector<uint8_t> PlainRows(const uint8_t* pixels, uint32_t rowBytes, uint32_t height,
                               bool topDown) {
  // Positive height stores the bottom row first.
  std::vector<uint8_t> rows;
  rows.reserve(size_t{rowBytes} * height);
  for (uint32_t r = 0; r < height; ++r) {
    const uint32_t y = topDown ? r : height - 1 - r;
    rows.insert(rows.end(), pixels + size_t{y} * rowBytes, pixels + size_t{y + 1} * rowBytes);
  }
  return rows;
}

// Drops the fourth byte of each pixel, the alpha, and keeps the order of the other three. The
// input length must be a multiple of four.
std::vector<uint8_t> Bgr(const AbmPicture& picture) {
  std::vector<uint8_t> bgr;
  bgr.reserve(size_t{picture.width} * picture.height * 3);
  for (size_t i = 0; i < picture.bgra.size(); i += 4) {
    bgr.insert(bgr.end(), picture.bgra.begin() + static_cast<std::ptrdiff_t>(i),
               picture.bgra.begin() + static_cast<std::ptrdiff_t>(i + 3));
  }
  return bgr;
}

// The sign tells the row order, so it has to be used with the same topDown value as PlainRows.
int32_t SignedHeight(uint32_t height, bool topDown) {
  return topDown ? -static_cast<int32_t>(height) : static_cast<int32_t>(height);
}

}  // namespace

// Stores indices as plain rows; the picture's alpha plane is not written.
std::vector<uint8_t> AbmWrite008(const AbmIndexedPicture& picture,
                                 const AbmSingleOptions& options) {
  return AbmWriteSingleRaw(
      kAbmType008, static_cast<int32_t>(picture.width),
      SignedHeight(picture.height, options.topDown), picture.palette,
      PlainRows(picture.indices.data(), picture.width, picture.height, options.topDown), options);
}

std::vector<uint8_t> AbmWrite018(const AbmPicture& picture, const AbmSingleOptions& options) {
  // Kept in a named local because PlainRows reads it through a raw pointer.
  const std::vector<uint8_t> bgr = Bgr(picture);
  return AbmWriteSingleRaw(
      kAbmType018, static_cast<int32_t>(picture.width),
      SignedHeight(picture.height, options.topDown), {},
      PlainRows(bgr.data(), picture.width * 3, picture.height, options.topDown), options);
}

// Runs are coded from the first row on and the height stays positive, so options.topDown has no
// effect here. The gap and trailing options still apply.
std::vector<uint8_t> AbmWrite0F8(const AbmIndexedPicture& picture,
                                 const AbmSingleOptions& options) {
  return AbmWriteSingleRaw(kAbmType0F8, static_cast<int32_t>(picture.width),
                           static_cast<int32_t>(picture.height), picture.palette,
                           AbmEncodePixelRuns(picture), options);
}

std::vector<uint8_t> AbmWrite020(const AbmPicture& picture, const AbmSingleOptions& options) {
  return AbmWriteSingleRaw(kAbmType020, static_cast<int32_t>(picture.width),
                           static_cast<int32_t>(picture.height), {}, AbmEncodeColourRuns(picture),
                           options);
}

// Lays out header, offset table, X block and then the frames, which are copied unchanged. The
// header's pixel offset stays 0, as frames are found through the table.
std::vector<uint8_t> AbmWriteFrameTableRaw(uint8_t typeCode, int32_t width, int32_t height,
                                           const std::vector<std::vector<uint8_t>>& frames,
                                           uint32_t xBlockSize) {
  std::vector<uint8_t> file = AbmHeader(typeCode, width, height, 0);
  const auto count = static_cast<uint32_t>(frames.size());
  // The table must have its full size before anything is appended, because the offsets are patched
  // into it afterwards.
  file.resize(kAbmFrameTableOffsets + 4 * size_t{count}, 0);
  PutU16(file, 58, count);
  AbmPutU32(file, 62, xBlockSize);
  // The X block: content that no reader interprets.
  for (uint32_t i = 0; i < xBlockSize; ++i) file.push_back(static_cast<uint8_t>(0xA5 ^ i));
  for (uint32_t i = 0; i < count; ++i) {
    // The current size is taken before the append, so it is the position of the frame's first
    // byte, counted from the start of the file.
    AbmPutU32(file, AbmFrameOffsetPosition(i), static_cast<uint32_t>(file.size()));
    Append(file, frames[i]);
  }
  return file;
}

// Needs at least one frame, as the header takes its size from the first. Sizes of later frames
// aren't stored or compared, so they should match it.
std::vector<uint8_t> AbmWrite003(const std::vector<AbmPicture>& frames, uint32_t xBlockSize) {
  std::vector<std::vector<uint8_t>> coded;
  for (const AbmPicture& frame : frames) coded.push_back(AbmEncodeColourRuns(frame));
  const AbmPicture& first = frames.front();
  return AbmWriteFrameTableRaw(kAbmType003, static_cast<int32_t>(first.width),
                               static_cast<int32_t>(first.height), coded, xBlockSize);
}

std::vector<uint8_t> AbmPlacementHeader(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  std::vector<uint8_t> header(kAbmPlacementSize, 0);
  AbmPutU32(header, 0, x);
  AbmPutU32(header, 4, y);
  AbmPutU32(header, 8, w);
  AbmPutU32(header, 12, h);
  header[16] = 0x5A;  // never examined
  return header;
}

// Puts a placement header before each image's colour runs, since the images may differ in size and
// position.
std::vector<uint8_t> AbmWrite002(const std::vector<AbmPlacedImage>& images, uint32_t xBlockSize) {
  std::vector<std::vector<uint8_t>> coded;
  uint32_t maxWidth = 1;
  uint32_t maxHeight = 1;
  for (const AbmPlacedImage& image : images) {
    std::vector<uint8_t> bytes =
        AbmPlacementHeader(image.x, image.y, image.area.width, image.area.height);
    Append(bytes, AbmEncodeColourRuns(image.area));
    coded.push_back(std::move(bytes));
    // The header size is the smallest area reaching from the origin past every image. Images of 10
    // by 8 at (4, 3) and 16 by 12 at (0, 0) give 16 by 12; an empty list gives 1 by 1.
    maxWidth = std::max(maxWidth, image.x + image.area.width);
    maxHeight = std::max(maxHeight, image.y + image.area.height);
  }
  return AbmWriteFrameTableRaw(kAbmType002, static_cast<int32_t>(maxWidth),
                               static_cast<int32_t>(maxHeight), coded, xBlockSize);
}

// The base is stored without alpha and uncompressed, while overlays are run coded. The header
// holds only the base size, so overlays should share it.
std::vector<uint8_t> AbmWrite001(const AbmPicture& base, const std::vector<AbmPicture>& overlays,
                                 uint32_t xBlockSize) {
  std::vector<std::vector<uint8_t>> frames;
  // Frame 0: plain rows of blue, green, red, top row first.
  frames.push_back(Bgr(base));
  for (const AbmPicture& overlay : overlays) frames.push_back(AbmEncodeColourRuns(overlay));
  return AbmWriteFrameTableRaw(kAbmType001, static_cast<int32_t>(base.width),
                               static_cast<int32_t>(base.height), frames, xBlockSize);
}

bool AbmWriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first in the condition so that the file is closed even after a short write. Its
  // result matters too, as buffered data may fail to reach the disk only then.
  return std::fclose(file) == 0 && written;
}

// Returns true only if every file was written. The directory is not created here, and files
// already written stay in place after a failure.
bool WriteAbmSamples(const std::string& dir) {
  // An empty dir is left alone, since adding a slash would turn a relative path into one at the
  // root.
  const std::string base = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  const AbmPicture opaque = AbmPatternPicture(40, 30, 1, false);
  const AbmPicture mixed = AbmPatternPicture(37, 23, 2, true);
  const AbmIndexedPicture indexed = AbmPatternIndexed(36, 20, 3, false);
  const AbmIndexedPicture indexedAlpha = AbmPatternIndexed(33, 21, 4, true);

  std::vector<AbmPicture> frames;
  for (uint32_t i = 0; i < 3; ++i) frames.push_back(AbmPatternPicture(24, 16, 10 + i, true));
  std::vector<AbmPicture> overlays;
  for (uint32_t i = 0; i < 2; ++i) overlays.push_back(AbmPatternPicture(40, 30, 20 + i, true));
  std::vector<AbmPlacedImage> placed(2);
  placed[0] = {4, 3, AbmPatternPicture(10, 8, 30, true)};
  placed[1] = {0, 0, AbmPatternPicture(16, 12, 31, false)};

  const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
      {"abm008.abm", AbmWrite008(indexed)},
      {"abm0f8.abm", AbmWrite0F8(indexedAlpha)},
      {"abm018.abm", AbmWrite018(opaque, {.topDown = true})},
      {"abm020.abm", AbmWrite020(mixed)},
      {"abm001.abm", AbmWrite001(opaque, overlays, 8)},
      {"abm002.abm", AbmWrite002(placed, 4)},
      {"abm003.abm", AbmWrite003(frames)},
  };
  bool ok = true;
  std::vector<ArchiveMember> members;
  for (const auto& [name, bytes] : files) {
    // The write stands before ok so that a failed file doesn't stop the later ones from being
    // written.
    ok = AbmWriteFile(base + name, bytes) && ok;
    ArchiveMember member;
    member.name = name;
    member.data = bytes;
    members.push_back(std::move(member));
  }
  // An archive whose members are ABM images, plus one that only looks like one.
  ArchiveMember lookalike;
  lookalike.name = "notabm.bin";
  lookalike.data = {'B', 'M', 0, 0, 0, 0};
  members.push_back(std::move(lookalike));
  const std::vector<uint8_t> archive = AosV2Build(members);
  // An empty archive counts as failure and isn't written; otherwise the write is attempted even if
  // an earlier file failed.
  ok = !archive.empty() && AbmWriteFile(base + "abm_images.aos", archive) && ok;
  return ok;
}

}  // namespace norvane::fixtures
