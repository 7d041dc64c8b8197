/*
 * Builds DBM files from the inside out and makes synthetic pictures to fill them. Pixel rows go
 * into a DbmPicture, DbmBlockBuild wraps them as a stored or LZSS block, DbmPictureBytes adds the
 * picture header, and a DbmBuildType function joins the pictures and tables into a body for
 * DbmBuild to put the file header on. Sizes are computed from the real bytes unless an option
 * replaces or shifts them, so a file can also declare sizes that do not match its content.
 * WriteDbmSamples runs the whole path and packs the results into an archive as well.
 */
#include "dbm_writer.h"

#include <cstdio>
#include <utility>

#include "archive_member.h"
#include "dpk_writer.h"
#include "lzss_compressor.h"

namespace norvane::fixtures {

const uint8_t kDbm4BitPalette[16][3] = {
    {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00},
    {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0xC0, 0xC0, 0xC0},
    {0x80, 0x80, 0x80}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};

namespace {

// Keeps only the low 16 bits of v, low byte first: 0x12345 is stored as 45 23.
void AppendU16(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[2];
  PutU16Le(b, v);
  out.insert(out.end(), b, b + 2);
}
void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  PutU32Le(b, v);
  out.insert(out.end(), b, b + 4);
}
void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// A small deterministic generator, the same on every platform.
struct Random {
  // A zero state would stay zero for good, as shifts and XOR cannot leave it. The constants added
  // to the seeds below keep seed 0 from starting there.
  uint32_t state;
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

}  // namespace

// A block is a method byte, two 32-bit sizes, the payload and zeroed slack. The first size counts
// both size fields and the payload but neither the method byte nor the slack, so 100 stored bytes
// declare 108 in a block of 109. literalsOnly has no effect on a stored block.
std::vector<uint8_t> DbmBlockBuild(const uint8_t* data, size_t size,
                                   const DbmBlockOptions& options) {
  std::vector<uint8_t> payload;
  if (options.method == DbmMethod::kStored) {
    if (data != nullptr) payload.assign(data, data + size);
  } else if (options.literalsOnly) {
    payload = LzssLiterals(data, size);
  } else {
    payload = LzssCompress(data, size);
  }
  std::vector<uint8_t> block;
  block.push_back(options.method == DbmMethod::kStored ? uint8_t{0} : options.lzssMethodByte);
  AppendU32(block,
            static_cast<uint32_t>(static_cast<int64_t>(payload.size() + 8) + options.lengthDelta));
  AppendU32(block, options.expandedSize.value_or(static_cast<uint32_t>(size)));
  Append(block, payload);
  block.resize(block.size() + options.slack, 0);
  return block;
}

// The 16 header bytes end with the block's size, which includes any slack because it is taken from
// the finished block. Width and height are written as given and not checked against the number of
// pixel bytes.
std::vector<uint8_t> DbmPictureBytes(const DbmPicture& picture) {
  const std::vector<uint8_t> block =
      DbmBlockBuild(picture.pixels.data(), picture.pixels.size(), picture.block);
  std::vector<uint8_t> out;
  AppendU16(out, picture.field0);
  AppendU16(out, picture.width);
  AppendU16(out, picture.height);
  AppendU16(out, picture.kind);
  AppendU32(out, picture.field8);
  AppendU32(out, picture.blockSize.value_or(static_cast<uint32_t>(block.size())));
  Append(out, block);
  return out;
}

std::vector<uint8_t> DbmBuild(uint16_t dataType, const std::vector<uint8_t>& body,
                              const DbmFileOptions& options) {
  std::vector<uint8_t> out = {'D', 'M'};
  AppendU16(out, options.dataType.value_or(dataType));
  const size_t total = kDbmFileHeaderSize + body.size() + options.trailing.size();
  // The total covers header, body and trailing bytes. It is summed as a signed 64-bit number so
  // that a delta can also lower it.
  AppendU32(out, static_cast<uint32_t>(static_cast<int64_t>(total) + options.declaredSizeDelta));
  Append(out, body);
  Append(out, options.trailing);
  return out;
}

std::vector<uint8_t> DbmBuildType0(const DbmPicture& picture, const DbmFileOptions& options) {
  return DbmBuild(0, DbmPictureBytes(picture), options);
}

// The entry count comes from the length of partsEntries, not from the number of parts, so the
// caller must keep the two in step. Bytes beyond the last whole entry are written but not counted.
std::vector<uint8_t> DbmBuildType1(const DbmPicture& base, const std::vector<uint8_t>& partsEntries,
                                   const std::vector<DbmPicture>& parts,
                                   const DbmFileOptions& options, uint16_t partsField0) {
  std::vector<uint8_t> body = DbmPictureBytes(base);
  AppendU16(body, partsField0);
  AppendU16(body, static_cast<uint32_t>(partsEntries.size() / kDbmPartsEntrySize));
  Append(body, partsEntries);
  for (const DbmPicture& part : parts) Append(body, DbmPictureBytes(part));
  return DbmBuild(1, body, options);
}

std::vector<uint8_t> DbmBuildType4(const DbmPicture& picture, const DbmPicture& picture4,
                                   const DbmFileOptions& options) {
  std::vector<uint8_t> body = DbmPictureBytes(picture);
  Append(body, DbmPictureBytes(picture4));
  return DbmBuild(4, body, options);
}

std::vector<uint8_t> DbmBuildType2(const std::vector<uint8_t>& palette,
                                   const std::vector<uint8_t>& entries,
                                   const std::vector<DbmPicture>& pictures,
                                   const DbmFileOptions& options) {
  // The palette has a fixed size in the file: a shorter one is filled up with zeros and a longer
  // one is cut, which keeps the entry count at the same position.
  std::vector<uint8_t> body = palette;
  body.resize(kDbmType2PaletteSize, 0);
  AppendU16(body, 0);
  AppendU16(body, static_cast<uint32_t>(entries.size() / kDbmType2EntrySize));
  AppendU16(body, 0);
  Append(body, entries);
  for (const DbmPicture& picture : pictures) Append(body, DbmPictureBytes(picture));
  return DbmBuild(2, body, options);
}

bool DbmWriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  return WriteToFile(path, [&](ByteSink& sink) {
    sink.Write(bytes.data(), bytes.size());
    // The sink remembers a failed write and WriteToFile checks it after closing, so there is
    // nothing to report here.
    return true;
  });
}

DbmColourPicture DbmPhotoLike(uint32_t width, uint32_t height, uint32_t seed) {
  DbmColourPicture picture{width, height, std::vector<uint8_t>(size_t{width} * height * 3)};
  Random random{seed * 2654435761u + 1u};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &picture.bgr[(size_t{y} * width + x) * 3];
      // Broad gradients, a coarse texture and a little sensor-like noise.
      const uint32_t texture = ((x / 7 + y / 5) % 9) * 3;
      // One draw per pixel is shared by all three channels. With texture at most 24 and noise at
      // most 4, the sums peak at 187, 195 and 163 for ordinary picture sizes, so the casts to a
      // byte do not wrap.
      const uint32_t noise = random.Next() % 5;
      p[0] = static_cast<uint8_t>((x * 160 / (width + 1)) + texture + noise);
      p[1] = static_cast<uint8_t>((y * 180 / (height + 1)) + texture / 2 + noise);
      p[2] = static_cast<uint8_t>(((x + y) * 120 / (width + height + 1)) + 40 + noise);
    }
  }
  return picture;
}

DbmColourPicture DbmRandomPicture(uint32_t width, uint32_t height, uint32_t seed) {
  DbmColourPicture picture{width, height, std::vector<uint8_t>(size_t{width} * height * 3)};
  Random random{seed * 2246822519u + 7u};
  for (uint8_t& byte : picture.bgr) byte = static_cast<uint8_t>(random.Next() >> 13);
  return picture;
}

// Turns a picture held top row first into rows stored bottom row first, without padding between
// them: a 33-pixel row takes exactly 99 bytes.
std::vector<uint8_t> DbmRows24(const DbmColourPicture& picture) {
  std::vector<uint8_t> rows;
  rows.reserve(picture.bgr.size());
  const size_t rowBytes = size_t{picture.width} * 3;
  // Testing before decrementing lets the unsigned counter reach row 0 and stop, and a height of 0
  // runs no turn.
  for (uint32_t y = picture.height; y-- > 0;) {
    const uint8_t* row = picture.bgr.data() + y * rowBytes;
    rows.insert(rows.end(), row, row + rowBytes);
  }
  return rows;
}

// The mask's rows come first, so in a bottom-up picture the mask is the lower half and the colours
// the upper. The optional row of 0x5A bytes goes last, which places it at the very top.
std::vector<uint8_t> DbmRowsMasked(const DbmColourPicture& colour, const DbmColourPicture& mask,
                                   bool extraTopRow) {
  std::vector<uint8_t> rows = DbmRows24(mask);
  Append(rows, DbmRows24(colour));
  if (extraTopRow) rows.resize(rows.size() + size_t{colour.width} * 3, 0x5A);
  return rows;
}

// Two pixels share a byte, the left one in the high half. An odd width leaves out its last column:
// 33 pixels give 16 bytes per row.
std::vector<uint8_t> DbmRows4(uint32_t width, uint32_t height,
                              const std::vector<uint8_t>& indices) {
  std::vector<uint8_t> rows;
  const uint32_t rowBytes = width / 2;
  for (uint32_t y = height; y-- > 0;) {
    for (uint32_t b = 0; b < rowBytes; ++b) {
      const uint8_t left = indices[size_t{y} * width + 2 * b] & 0x0F;
      const uint8_t right = indices[size_t{y} * width + 2 * b + 1] & 0x0F;
      rows.push_back(static_cast<uint8_t>((left << 4) | right));
    }
  }
  return rows;
}

// Width and height must fit in 16 bits, since the casts drop anything above.
DbmPicture DbmPicture24(const DbmColourPicture& picture, const DbmBlockOptions& block) {
  DbmPicture stored;
  stored.width = static_cast<uint16_t>(picture.width);
  stored.height = static_cast<uint16_t>(picture.height);
  stored.pixels = DbmRows24(picture);
  stored.block = block;
  return stored;
}

bool WriteDbmSamples(const std::string& dir) {
  const DbmColourPicture photo = DbmPhotoLike(96, 64, 1);
  // A round window: the mask is white inside, black outside, grey between.
  const DbmColourPicture colour = DbmPhotoLike(48, 48, 2);
  DbmColourPicture mask{48, 48, std::vector<uint8_t>(48 * 48 * 3)};
  for (uint32_t y = 0; y < 48; ++y) {
    for (uint32_t x = 0; x < 48; ++x) {
      const int dx = static_cast<int>(x) - 24, dy = static_cast<int>(y) - 24;
      const int d = dx * dx + dy * dy;
      // The squared distance from the centre picks the level: 300 still gives 255, 400 gives 127,
      // 499 gives 1 and 500 gives 0.
      const uint8_t level = d < 300   ? 255
                            : d < 500 ? static_cast<uint8_t>((500 - d) * 255 / 200)
                                      : 0;
      uint8_t* p = &mask.bgr[(size_t{y} * 48 + x) * 3];
      p[0] = p[1] = p[2] = level;
    }
  }
  DbmPicture masked;
  masked.width = 48;
  // Twice the visible height, because mask and colours are stacked: 48 * 96 * 3 = 13824 bytes.
  masked.height = 96;
  masked.kind = 4;
  masked.pixels = DbmRowsMasked(colour, mask, false);

  std::vector<uint8_t> entries(2 * kDbmPartsEntrySize, 0);
  for (size_t i = 0; i < entries.size(); ++i) entries[i] = static_cast<uint8_t>(i);
  const std::vector<uint8_t> room =
      DbmBuildType1(DbmPicture24(DbmPhotoLike(80, 60, 3)), entries,
                    {DbmPicture24(DbmPhotoLike(16, 16, 4)), DbmPicture24(DbmPhotoLike(24, 8, 5))});

  std::vector<uint8_t> indices(33 * 20);
  // Each index spans two columns, so both halves of a byte match and every row packs to 0x00, 0x11
  // and so on up to 0xFF.
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>((i % 33) / 2 % 16);
  DbmPicture four;
  four.width = 33;
  four.height = 20;
  four.pixels = DbmRows4(33, 20, indices);
  const std::vector<uint8_t> pair = DbmBuildType4(DbmPicture24(DbmPhotoLike(33, 20, 6)), four);

  const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
      {"photo.dbm", DbmBuildType0(DbmPicture24(photo))},
      {"masked.dbm", DbmBuildType0(masked)},
      {"room.dbm", room},
      {"pair.dbm", pair},
  };
  // A failed file does not stop the rest. Its bytes still go into the archive, which is built from
  // memory, and the result is false at the end.
  bool ok = true;
  std::vector<ArchiveMember> members;
  for (const auto& [name, bytes] : files) {
    const std::string path = dir + "/" + name;
    if (!DbmWriteFile(path, bytes)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      ok = false;
    }
    ArchiveMember member;
    member.name = name;
    member.data = bytes;
    members.push_back(std::move(member));
  }
  const std::string archive = dir + "/gallery.dpk";
  if (!DpkWriteFile(archive, members)) {
    std::fprintf(stderr, "cannot write %s\n", archive.c_str());
    ok = false;
  }
  return ok;
}

}  // namespace norvane::fixtures
