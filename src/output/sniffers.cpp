/*
 * Recognises PNG, Ogg, RIFF WAVE and bitmap data by walking its structure, not by its first bytes
 * alone. Each stream check hands its test to RunCheck, which clamps the range, runs the test from
 * the current position and seeks back. A test counts down the bytes left in the range and compares
 * each declared size with that count before it moves on, so a size that does not fit is settled
 * without reading past the range. The two functions on memory need no stream: one shares the
 * bitmap header test, the other picks a sound's format out of a file's first bytes.
 */
#include "output/sniffers.h"

#include <cstring>

#include "core/byte_order.h"
#include "output/bmp_reader.h"

namespace norvane {

namespace {

constexpr uint64_t kU32Limit = uint64_t{1} << 32;

// The outcome of one kind's test, before the stream is put back.
enum class Verdict { kNo, kYes, kReadError };

constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// Four bytes each of data length, type and CRC surround a chunk's data.
constexpr uint32_t kPngChunkOverhead = 12;
constexpr uint32_t kOggPageHeaderSize = 27;
constexpr uint32_t kRiffHeadSize = 12;
constexpr uint32_t kRiffChunkHeadSize = 8;

bool FourCcIs(const uint8_t* bytes, const char* tag) { return std::memcmp(bytes, tag, 4) == 0; }

// Callers pass counts below 2^32 that they have checked against the bytes left, so the cast cannot
// turn negative and the seek stays inside the range.
bool SkipForward(Stream* stream, uint64_t count) {
  if (count == 0) return true;
  return StreamSeek(stream, static_cast<int64_t>(count), StreamSeekCurrent) != 0;
}

// The frame every stream check shares: position and size, the clamped length,
// the test, and the seek back.
template <class Test>
int RunCheck(Stream* stream, uint64_t length, int* error, Test test) {
  if (error != nullptr) *error = 0;
  if (stream == nullptr) return 0;
  uint64_t start = 0;
  // The clamped length replaces the caller's. A range past the end is a plain no, while a failed
  // query also sets the error flag.
  switch (StreamMeasureRange(stream, length, &start, &length)) {
    case StreamRangeResult::kOk: break;
    case StreamRangeResult::kQueryFailed:
      if (error != nullptr) *error = 1;
      return 0;
    case StreamRangeResult::kPastTheEnd: return 0;
  }
  const Verdict verdict = test(stream, length);
  int result = verdict == Verdict::kYes ? 1 : 0;
  bool failed = verdict == Verdict::kReadError;
  // The seek back follows a read error too. If it fails after a yes, the result stays 1 and the
  // flag is set, so a caller that reads on from the stream must look at both.
  if (!StreamSeek(stream, static_cast<int64_t>(start), StreamSeekBegin)) failed = true;
  if (failed && error != nullptr) *error = 1;
  if (verdict == Verdict::kReadError) result = 0;
  return result;
}

// Walks the chunks up to IEND and ignores what follows it. CRC bytes are read to reach the next
// chunk, not compared. The least range accepted is 57 bytes: 8 of signature, 25 for an IHDR with
// 13 bytes of data, 12 for an empty IDAT and 12 for IEND.
Verdict PngTest(Stream* stream, uint64_t length) {
  if (length < sizeof(kPngSignature)) return Verdict::kNo;
  uint8_t signature[sizeof(kPngSignature)];
  if (!StreamReadExact(stream, signature, sizeof(signature))) return Verdict::kReadError;
  if (std::memcmp(signature, kPngSignature, sizeof(signature)) != 0) return Verdict::kNo;
  uint64_t remaining = length - sizeof(kPngSignature);
  bool seenIhdr = false;
  bool seenIdat = false;
  for (uint64_t chunk = 0;; ++chunk) {
    if (remaining < kPngChunkOverhead) return Verdict::kNo;
    // Taking the overhead off first leaves room for the CRC when dataLength is compared with the
    // rest.
    remaining -= kPngChunkOverhead;
    uint8_t head[8];
    if (!StreamReadExact(stream, head, sizeof(head))) return Verdict::kReadError;
    const uint32_t dataLength = ReadU32Be(head);
    if (dataLength > remaining) return Verdict::kNo;
    if (!SkipForward(stream, dataLength)) return Verdict::kReadError;
    remaining -= dataLength;
    uint8_t crc[4];
    if (!StreamReadExact(stream, crc, sizeof(crc))) return Verdict::kReadError;
    const uint8_t* type = head + 4;
    if (FourCcIs(type, "IHDR")) {
      // IHDR counts only as chunk 0. If another chunk comes first, seenIhdr can never become true
      // and the answer is no.
      if (chunk != 0 || seenIhdr) return Verdict::kNo;
      seenIhdr = true;
    } else if (FourCcIs(type, "IDAT")) {
      seenIdat = true;
    } else if (FourCcIs(type, "IEND")) {
      return seenIhdr && seenIdat ? Verdict::kYes : Verdict::kNo;
    }
  }
}

// Pages must follow one another from the first byte. A rest too short for a page header ends the
// walk, so up to 26 stray bytes after the last whole page still give a yes.
Verdict OggTest(Stream* stream, uint64_t length) {
  uint64_t remaining = length;
  uint64_t pages = 0;
  for (;;) {
    if (remaining < kOggPageHeaderSize) return pages > 0 ? Verdict::kYes : Verdict::kNo;
    uint8_t header[kOggPageHeaderSize];
    if (!StreamReadExact(stream, header, sizeof(header))) return Verdict::kReadError;
    if (!FourCcIs(header, "OggS") || header[4] != 0) return Verdict::kNo;
    const uint32_t segments = header[26];
    // The lacing values follow the fixed header, and their sum is the body's size. Two segments of
    // 255 and 10 make a header of 29 bytes and a body of 265.
    const uint64_t headerBytes = kOggPageHeaderSize + segments;
    if (headerBytes > remaining) return Verdict::kNo;
    uint8_t lacing[255];
    if (!StreamReadExact(stream, lacing, segments)) return Verdict::kReadError;
    remaining -= headerBytes;
    uint64_t body = 0;
    for (uint32_t i = 0; i < segments; ++i) body += lacing[i];
    if (body > remaining) return Verdict::kNo;
    if (!SkipForward(stream, body)) return Verdict::kReadError;
    remaining -= body;
    ++pages;
  }
}

Verdict RiffWaveTest(Stream* stream, uint64_t length) {
  if (length < kRiffHeadSize) return Verdict::kNo;
  uint8_t head[kRiffHeadSize];
  if (!StreamReadExact(stream, head, sizeof(head))) return Verdict::kReadError;
  if (!FourCcIs(head, "RIFF")) return Verdict::kNo;
  const uint64_t size = ReadU32Le(head + 4);
  const uint64_t padded = size + (size & 1);
  if (padded >= kU32Limit || padded + kRiffChunkHeadSize >= kU32Limit) return Verdict::kNo;
  if (padded > length - kRiffChunkHeadSize) return Verdict::kNo;
  if (size < 4) return Verdict::kNo;
  if (!FourCcIs(head + 8, "WAVE")) return Verdict::kNo;
  // The RIFF size leaves out its own 8-byte head but includes the "WAVE" tag, so a size of 36
  // leaves 32 bytes of sub-chunks. The test for size < 4 above keeps this from wrapping below
  // zero.
  uint64_t remaining = padded + kRiffChunkHeadSize - kRiffHeadSize;
  bool seenFmt = false;
  bool seenData = false;
  for (uint64_t chunk = 0;; ++chunk) {
    if (remaining < kRiffChunkHeadSize) break;
    uint8_t chunkHead[kRiffChunkHeadSize];
    if (!StreamReadExact(stream, chunkHead, sizeof(chunkHead))) return Verdict::kReadError;
    remaining -= kRiffChunkHeadSize;
    const uint64_t chunkSize = ReadU32Le(chunkHead + 4);
    const uint64_t chunkPadded = chunkSize + (chunkSize & 1);
    // A sub-chunk that runs past the RIFF size ends the walk uncounted.
    if (chunkPadded >= kU32Limit || chunkPadded > remaining) break;
    remaining -= chunkPadded;
    if (FourCcIs(chunkHead, "fmt ")) {
      if (chunk != 0 || seenFmt) return Verdict::kNo;
      seenFmt = true;
    } else if (FourCcIs(chunkHead, "data")) {
      // A "data" chunk counts once and after "fmt "; together with the test above this fixes "fmt
      // " as the first sub-chunk.
      if (!seenFmt || seenData) return Verdict::kNo;
      seenData = true;
    }
    if (!SkipForward(stream, chunkPadded)) return Verdict::kReadError;
  }
  return seenFmt && seenData ? Verdict::kYes : Verdict::kNo;
}

// Steps 3 to 5 of the bitmap test, on the two headers and the clamped length.
bool BitmapHeadersAccepted(const uint8_t* headers, uint64_t length) {
  if (headers[0] != kBitmapSignature0 || headers[1] != kBitmapSignature1) return false;
  const uint8_t* info = headers + kBitmapFileHeaderSize;
  const uint32_t headerBytes = BitmapHeaderSize(info);
  const uint32_t imageBytes = BitmapImageSize(info);
  if (headerBytes == 0 || imageBytes == 0) return false;
  // Both callers have checked that length covers the two headers, so this cannot wrap. Subtracting
  // step by step also avoids an overflowing sum: with 1064 bytes here and headerBytes of 40,
  // imageBytes may be at most 1024.
  const uint64_t afterFileHeader = length - kBitmapFileHeaderSize;
  return afterFileHeader >= headerBytes && afterFileHeader - headerBytes >= imageBytes;
}

Verdict BitmapTest(Stream* stream, uint64_t length) {
  if (length < kBitmapHeadersSize) return Verdict::kNo;
  // Only the info header is needed to size the bitmap: masks and colour
  // table sizes follow from its fields alone.
  uint8_t headers[kBitmapHeadersSize];
  if (!StreamReadExact(stream, headers, sizeof(headers))) return Verdict::kReadError;
  return BitmapHeadersAccepted(headers, length) ? Verdict::kYes : Verdict::kNo;
}

}  // namespace

int PngCheck(Stream* stream, uint64_t length, int* error) {
  return RunCheck(stream, length, error, PngTest);
}

int OggCheck(Stream* stream, uint64_t length, int* error) {
  return RunCheck(stream, length, error, OggTest);
}

int RiffWaveCheck(Stream* stream, uint64_t length, int* error) {
  return RunCheck(stream, length, error, RiffWaveTest);
}

int BitmapCheck(Stream* stream, uint64_t length, int* error) {
  return RunCheck(stream, length, error, BitmapTest);
}

int BitmapCheckMemory(const uint8_t* image, uint64_t length, int* error) {
  if (error != nullptr) *error = 0;
  if (image == nullptr || length < kBitmapHeadersSize) return 0;
  return BitmapHeadersAccepted(image, length) ? 1 : 0;
}

// Looser than RiffWaveTest, since head may be just the start of a file: the RIFF size is not
// looked at, and the "data" body need not be present. With a 16-byte "fmt " at 12, "data" starts
// at 36 and 44 bytes are enough. Fields of sound may already be set when the result is 0.
int RiffWaveFormatOf(const uint8_t* head, uint32_t size, PlannedSound* sound) {
  constexpr uint32_t kRiffHead = 12;
  constexpr uint32_t kChunkHead = 8;
  constexpr uint32_t kFormatFields = 16;
  if (head == nullptr || sound == nullptr || size < kRiffHead ||
      std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
    return 0;
  }
  bool format = false;
  for (uint32_t at = kRiffHead; at + kChunkHead <= size;) {
    const uint32_t length = ReadU32Le(head + at + 4);
    const uint8_t* body = head + at + kChunkHead;
    if (std::memcmp(head + at, "fmt ", 4) == 0 && length >= kFormatFields &&
        at + kChunkHead + kFormatFields <= size) {
      sound->formatTag = ReadU16Le(body);
      sound->channels = ReadU16Le(body + 2);
      sound->sampleRate = ReadU32Le(body + 4);
      sound->bytesPerSecond = ReadU32Le(body + 8);
      sound->bitsPerSample = ReadU16Le(body + 14);
      format = true;
    } else if (std::memcmp(head + at, "data", 4) == 0) {
      sound->dataBytes = length;
      return format ? 1 : 0;
    }
    // Chunks are padded to an even size.
    const uint64_t next = uint64_t{at} + kChunkHead + length + (length & 1u);
    // The sum is 64 bits wide because a length near 2^32 would wrap in 32 bits and send the walk
    // backwards.
    if (next > size) break;
    at = static_cast<uint32_t>(next);
  }
  return 0;
}

}  // namespace norvane
