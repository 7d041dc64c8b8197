// Writes DBM images straight from the layout description: the 8-byte file
// header ("DM", data type, declared size), then per picture a 16-byte image
// information record and a block (method, L, U, payload) whose payload is
// stored or compressed by the LZSS compressor next to this writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace norvane::fixtures {

constexpr uint32_t kDbmFileHeaderSize = 8;
constexpr uint32_t kDbmImageInfoSize = 16;
constexpr uint32_t kDbmPartsHeadSize = 4;
constexpr uint32_t kDbmPartsEntrySize = 64;
constexpr uint32_t kDbmType2PaletteSize = 768;
constexpr uint32_t kDbmType2InfoHeadSize = 6;
constexpr uint32_t kDbmType2EntrySize = 66;

enum class DbmMethod { kStored, kLzss };

struct DbmBlockOptions {
  DbmMethod method = DbmMethod::kLzss;
  uint8_t lzssMethodByte = 0x01;         // any value but 0 selects LZSS
  std::optional<uint32_t> expandedSize;  // U as stored; the data's size by default
  int64_t lengthDelta = 0;               // added to the true L
  uint32_t slack = 0;                    // zero bytes after the payload, outside L
  bool literalsOnly = false;             // LZSS without a single match
};

// One block: method byte, L, U, payload (and the slack).
std::vector<uint8_t> DbmBlockBuild(const uint8_t* data, size_t size,
                                   const DbmBlockOptions& options = {});

// A picture as it is stored: its expanded bytes, rows bottom row first and
// packed (3 × W bytes per 24-bit row, floor(W / 2) per 4-bit row).
struct DbmPicture {
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t kind = 0;  // 4: type 0's lower half is an alpha mask
  std::vector<uint8_t> pixels;
  DbmBlockOptions block;
  uint16_t field0 = 0;                // not examined by readers
  uint32_t field8 = 0;                // not examined by readers
  std::optional<uint32_t> blockSize;  // C as stored; the block's size by default
};

// The image information record followed by the block.
std::vector<uint8_t> DbmPictureBytes(const DbmPicture& picture);

struct DbmFileOptions {
  std::vector<uint8_t> trailing;     // bytes after the last part
  int64_t declaredSizeDelta = 0;     // added to the file's true size
  std::optional<uint16_t> dataType;  // stored instead of the layout's own
};

// Header + body + trailing bytes, the declared size being the whole length.
std::vector<uint8_t> DbmBuild(uint16_t dataType, const std::vector<uint8_t>& body,
                              const DbmFileOptions& options = {});

std::vector<uint8_t> DbmBuildType0(const DbmPicture& picture, const DbmFileOptions& options = {});
// partsEntries: 64 × P bytes; P is their count.
std::vector<uint8_t> DbmBuildType1(const DbmPicture& base, const std::vector<uint8_t>& partsEntries,
                                   const std::vector<DbmPicture>& parts,
                                   const DbmFileOptions& options = {}, uint16_t partsField0 = 0);
std::vector<uint8_t> DbmBuildType4(const DbmPicture& picture, const DbmPicture& picture4,
                                   const DbmFileOptions& options = {});
// palette: 768 bytes; entries: 66 × K bytes; pictures of W × H index bytes.
std::vector<uint8_t> DbmBuildType2(const std::vector<uint8_t>& palette,
                                   const std::vector<uint8_t>& entries,
                                   const std::vector<DbmPicture>& pictures,
                                   const DbmFileOptions& options = {});

bool DbmWriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// ---- Pictures ----

// A colour picture held top row first, blue, green, red per pixel.
struct DbmColourPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bgr;
  const uint8_t* At(uint32_t x, uint32_t y) const { return &bgr[(size_t{y} * width + x) * 3]; }
};

// Smooth gradients with texture and a little noise, compressing roughly
// like a photograph.
DbmColourPicture DbmPhotoLike(uint32_t width, uint32_t height, uint32_t seed);
// Independent random bytes.
DbmColourPicture DbmRandomPicture(uint32_t width, uint32_t height, uint32_t seed);

// The stored rows of a 24-bit picture: bottom row first.
std::vector<uint8_t> DbmRows24(const DbmColourPicture& picture);
// The stored rows of a type 0 kind 4 picture of height 2h (+1 with
// extraTopRow, a row no reader uses): the mask's rows below the colour's.
std::vector<uint8_t> DbmRowsMasked(const DbmColourPicture& colour, const DbmColourPicture& mask,
                                   bool extraTopRow);
// The stored rows of a 4-bit picture from indices (0 … 15) top row first,
// width per row; the last pixel of an odd width is not stored.
std::vector<uint8_t> DbmRows4(uint32_t width, uint32_t height, const std::vector<uint8_t>& indices);

DbmPicture DbmPicture24(const DbmColourPicture& picture, const DbmBlockOptions& block = {});

// The fixed palette of the 4-bit pictures: blue, green, red per entry.
extern const uint8_t kDbm4BitPalette[16][3];

// The sample set's DBM files, one per data type (photo.dbm, masked.dbm,
// room.dbm, pair.dbm), and gallery.dpk holding them as members.
bool WriteDbmSamples(const std::string& dir);

}  // namespace norvane::fixtures
