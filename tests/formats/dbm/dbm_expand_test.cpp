/*
 * Checks DbmExpand, which unpacks one block: a 9-byte head followed by either stored bytes or LZSS
 * elements. Block and MatchBytes build inputs byte by byte, and Expand runs the function once with
 * an output buffer and once with a null one, so the edge case table, the round trips and the cuts
 * test both forms at once. Further tests cover refused heads and a failing window allocation. A
 * test that arms the allocation seam sets it back to 0 before its checks go on.
 */
#include "formats/dbm/dbm_expand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "dbm_writer.h"
#include "lzss_compressor.h"

namespace norvane {
namespace {

using fixtures::LzssCompress;
using fixtures::LzssOptions;
using fixtures::LzssStats;

// A block head by hand: method, L (the payload's size + 8 unless given), U.
std::vector<uint8_t> Block(uint8_t method, const std::vector<uint8_t>& payload, uint32_t expanded,
                           int64_t lengthDelta = 0) {
  std::vector<uint8_t> block(9);
  block[0] = method;
  // L counts its own four bytes and the four of U along with the payload, but not the method byte,
  // so a block is L + 1 bytes long: ten payload bytes give L = 18 and a block of 19. The sum is
  // done in 64 bits, so a negative delta can pull L down to 0 and a huge one can push it close to
  // 2^32 before the cast.
  const auto length = static_cast<uint32_t>(static_cast<int64_t>(payload.size()) + 8 + lengthDelta);
  for (int i = 0; i < 4; ++i) {
    // Both fields are little-endian, lowest byte first.
    block[1 + i] = static_cast<uint8_t>(length >> (8 * i));
    block[5 + i] = static_cast<uint8_t>(expanded >> (8 * i));
  }
  block.insert(block.end(), payload.begin(), payload.end());
  return block;
}

// b0 and b1 of a match element.
std::vector<uint8_t> MatchBytes(uint32_t position, uint32_t length) {
  // The low eight position bits fill b0, the upper four go to the high nibble of b1, and length -
  // 3 takes the low nibble, which limits lengths to 3..18. Position 4078 (0xFEE) with length 18
  // becomes 0xEE, 0xFF.
  return {static_cast<uint8_t>(position & 0xFF),
          static_cast<uint8_t>(((position >> 4) & 0xF0) | (length - 3))};
}

// Lets a case spell a payload in stream order: flag byte, literals, match bytes, more literals.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// used is an index into the whole input, not a count from start. A stored block at index 7 from
// which five bytes are taken ends at 7 + 9 + 5 = 21.
struct Result {
  std::vector<uint8_t> output;
  uint32_t used = 0;
  int fatal = 0;
};

// Runs the writing form and checks that the counting form agrees with it.
Result Expand(const std::vector<uint8_t>& input, uint32_t limit, uint32_t start = 0,
              uint32_t end = UINT32_MAX) {
  // UINT32_MAX stands for the end of the input; a caller that cuts the input short passes its own
  // end.
  if (end == UINT32_MAX) end = static_cast<uint32_t>(input.size());
  Result result;
  // The filler makes a byte that was counted but not written differ from the expected data. Zeros
  // would hide such a gap where the window itself yields zeros.
  result.output.assign(limit, 0xCD);
  const uint32_t produced =
      DbmExpand(result.output.data(), limit, input.data(), start, end, &result.used, &result.fatal);
  // Cut to the reported count, so that comparing the vectors checks the count and the bytes
  // together.
  result.output.resize(produced);
  uint32_t countedUsed = 0;
  int countedFatal = 0;
  // A null output asks for the count alone; count, used and fatal must match those of the writing
  // run.
  EXPECT_EQ(DbmExpand(nullptr, limit, input.data(), start, end, &countedUsed, &countedFatal),
            produced);
  EXPECT_EQ(countedUsed, result.used);
  EXPECT_EQ(countedFatal, result.fatal);
  return result;
}

struct EdgeCase {
  const char* name;
  std::vector<uint8_t> input;
  uint32_t limit;
  uint32_t start;
  std::vector<uint8_t> expected;
  uint32_t used;
};

std::vector<EdgeCase> EdgeCases() {
  // Ten bytes for the stored cases. What is taken is the smallest of the payload length, U, the
  // limit and the bytes left in the input, and used is 9 plus that: with U = 100 and a limit of 4
  // it is 13.
  const std::vector<uint8_t> abc = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
  std::vector<EdgeCase> cases;
  cases.push_back({"stored payload shorter than U", Block(0, abc, 100), 1000, 0, abc, 19});
  cases.push_back({"stored cut at the limit", Block(0, abc, 100), 4, 0, {'a', 'b', 'c', 'd'}, 13});
  cases.push_back({"stored cut at U", Block(0, abc, 3), 1000, 0, {'a', 'b', 'c'}, 12});
  // The window starts zero-filled, so position 0 yields zeros, not spaces.
  cases.push_back({"first match at position 0",
                   Block(1, Concat({{0x00}, MatchBytes(0, 3)}), 3),
                   100,
                   0,
                   {0, 0, 0},
                   12});
  // r is 4079 after one literal: position 4078 is the byte just written.
  cases.push_back({"match at r - 1 of length 18",
                   Block(0x80, Concat({{0x01, 'A'}, MatchBytes(4078, 18)}), 19), 100, 0,
                   std::vector<uint8_t>(19, 'A'), 13});
  // Two literals, then a repeating match of 10 that the limit of 5 cuts; the
  // literal after it is never read.
  cases.push_back({"match cut at the limit",
                   Block(1, Concat({{0x0B, 'x', 'y'}, MatchBytes(4078, 10), {'z'}}), 100),
                   5,
                   0,
                   {'x', 'y', 'x', 'y', 'x'},
                   14});
  // 0x0B is 1011 in binary. Flags are taken from the lowest bit up and 1 means a literal, so it
  // reads as literal, literal, match, literal. U stops the match after two of its ten bytes, yet
  // both match bytes count as used: 9 + 1 + 2 + 2 = 14.
  cases.push_back({"U below the limit",
                   Block(1, Concat({{0x0B, 'x', 'y'}, MatchBytes(4078, 10), {'z'}}), 4),
                   100,
                   0,
                   {'x', 'y', 'x', 'y'},
                   14});
  // Here neither U nor the limit is reached and the payload's end stops the work: 2 + 10 + 1 = 13
  // bytes out of a payload of 6, so used is 9 + 6 = 15.
  cases.push_back({"whole LZSS payload",
                   Block(1, Concat({{0x0B, 'x', 'y'}, MatchBytes(4078, 10), {'z'}}), 100),
                   100,
                   0,
                   {'x', 'y', 'x', 'y', 'x', 'y', 'x', 'y', 'x', 'y', 'x', 'y', 'z'},
                   15});
  // A match reaching over the window's end wraps to position 0.
  cases.push_back({"match wrapping the window",
                   Block(1, Concat({{0x01, 'q'}, MatchBytes(4094, 4)}), 100),
                   100,
                   0,
                   {'q', 0, 0, 0, 0},
                   13});
  // The payload has 11 bytes, so L is 11 + 8 - 15 = 4. That does not even cover L and U
  // themselves, and the head is refused with used left at 0.
  cases.push_back({"L below 8", Block(1, Concat({{0xFF}, abc}), 100, -4 - 11), 100, 0, {}, 0});
  cases.push_back({"L of 0 for a stored block", Block(0, abc, 100, -18), 100, 0, {}, 0});
  // L becomes 12, a payload of 4. The six bytes after it are present in the input but lie outside
  // the block.
  cases.push_back(
      {"L shorter than the input", Block(0, abc, 100, -6), 100, 0, {'a', 'b', 'c', 'd'}, 13});
  // A match needs both of its bytes. The lone 0xEE is not counted, so used stops at 9 + 2 = 11; a
  // flag byte with nothing after it is counted, as the next case shows.
  cases.push_back(
      {"input ends inside a match", Block(1, {0x01, 'q', 0xEE}, 100), 100, 0, {'q'}, 11});
  cases.push_back({"input ends after a flag byte", Block(1, {0x01}, 100), 100, 0, {}, 10});
  cases.push_back({"empty payload", Block(1, {}, 100), 100, 0, {}, 9});
  // One byte short of a head, so nothing can be read from it.
  cases.push_back({"head of 8 bytes", std::vector<uint8_t>(8, 0), 100, 0, {}, 0});
  std::vector<uint8_t> shifted = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  const auto inner = Block(0, abc, 5);
  shifted.insert(shifted.end(), inner.begin(), inner.end());
  // A byte after the block: used must stop before it.
  shifted.push_back(0xEE);
  cases.push_back({"block at a non-zero start", shifted, 100, 7, {'a', 'b', 'c', 'd', 'e'}, 21});
  std::vector<uint8_t> shiftedLzss = {0x11, 0x22, 0x33};
  // The window position starts at 4078 wherever the block lies in the input, so the match repeats
  // the one literal. The block ends at 3 + 9 + 4 = 16.
  const auto lzss = Block(1, Concat({{0x01, 'k'}, MatchBytes(4078, 3)}), 100);
  shiftedLzss.insert(shiftedLzss.end(), lzss.begin(), lzss.end());
  cases.push_back({"LZSS at a non-zero start", shiftedLzss, 100, 3, {'k', 'k', 'k', 'k'}, 16});
  return cases;
}

TEST(DbmExpandTest, EdgeCases) {
  for (const EdgeCase& c : EdgeCases()) {
    SCOPED_TRACE(c.name);
    const Result result = Expand(c.input, c.limit, c.start);
    EXPECT_EQ(result.output, c.expected);
    EXPECT_EQ(result.used, c.used);
    // Refused heads and payloads that end early are ordinary results; none of them may set fatal.
    EXPECT_EQ(result.fatal, 0);
  }
}

TEST(DbmExpandTest, RefusesUnusableHeads) {
  const std::vector<uint8_t> block = Block(0, {'a', 'b'}, 2);
  uint8_t out[8];
  // The 99 shows that a refused call writes 0 to both outputs instead of leaving them alone.
  uint32_t used = 99;
  int fatal = 99;
  EXPECT_EQ(DbmExpand(out, 8, nullptr, 0, 11, &used, &fatal), 0u);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(fatal, 0);
  used = 99;
  // An end before the start must be refused, not taken as a huge unsigned length.
  EXPECT_EQ(DbmExpand(out, 8, block.data(), 5, 4, &used, nullptr), 0u);
  EXPECT_EQ(used, 0u);
  // A length field that runs past 32 bits from the start index.
  std::vector<uint8_t> shifted(16, 0);
  // L is 2 + 8 + 0xFFFFFFF0 = 0xFFFFFFFA. Counted from index 16 the block's end no longer fits in
  // 32 bits, and a wrapped end would land near the start of the input.
  const std::vector<uint8_t> huge = Block(0, {'a', 'b'}, 2, 0xFFFFFFF0LL);
  shifted.insert(shifted.end(), huge.begin(), huge.end());
  used = 99;
  EXPECT_EQ(
      DbmExpand(out, 8, shifted.data(), 16, static_cast<uint32_t>(shifted.size()), &used, nullptr),
      0u);
  EXPECT_EQ(used, 0u);
  // The same length from index 0 fits, and the block simply ends with the input.
  EXPECT_EQ(Expand(huge, 8).output, (std::vector<uint8_t>{'a', 'b'}));
  // Optional outputs may be left out.
  EXPECT_EQ(
      DbmExpand(out, 8, block.data(), 0, static_cast<uint32_t>(block.size()), nullptr, nullptr),
      2u);
}

TEST(DbmExpandTest, WindowFailureIsFatal) {
  const std::vector<uint8_t> block = Block(1, {0xFF, 'a', 'b'}, 2);
  uint8_t out[2];
  uint32_t used = 0;
  int fatal = 0;
  // Makes the next allocation fail, which for this block is the window. The head has been read by
  // then, so used is 9 although nothing comes out.
  MemSeamFailAt(1);
  EXPECT_EQ(DbmExpand(out, 2, block.data(), 0, static_cast<uint32_t>(block.size()), &used, &fatal),
            0u);
  MemSeamFailAt(0);
  EXPECT_EQ(fatal, 1);
  EXPECT_EQ(used, 9u);
  // Stored blocks need no window.
  const std::vector<uint8_t> stored = Block(0, {'a', 'b'}, 2);
  // Armed again, so an allocation on the stored path would fail. fatal still holds 1 from the call
  // above, which makes the later check for 0 prove that it is reset.
  MemSeamFailAt(1);
  EXPECT_EQ(
      DbmExpand(out, 2, stored.data(), 0, static_cast<uint32_t>(stored.size()), &used, &fatal), 2u);
  MemSeamFailAt(0);
  EXPECT_EQ(fatal, 0);
}

std::vector<uint8_t> BlockOf(const std::vector<uint8_t>& data, const LzssOptions& options,
                             LzssStats* stats) {
  return Block(1, LzssCompress(data.data(), data.size(), options, stats),
               static_cast<uint32_t>(data.size()));
}

TEST(DbmExpandTest, RoundTripsTheCompressor) {
  const fixtures::DbmColourPicture photo = fixtures::DbmPhotoLike(301, 207, 3);
  const fixtures::DbmColourPicture noise = fixtures::DbmRandomPicture(97, 61, 5);
  // Zeros first (matches into the never-written window), then runs that
  // repeat the latest bytes, then picture data.
  std::vector<uint8_t> mixed(700, 0);
  for (int i = 0; i < 500; ++i) mixed.push_back(static_cast<uint8_t>("ab"[i % 2]));
  mixed.insert(mixed.end(), photo.bgr.begin(), photo.bgr.begin() + 20000);
  struct Source {
    const char* name;
    std::vector<uint8_t> data;
  };
  const std::vector<Source> sources = {
      {"photo-like", photo.bgr}, {"random", noise.bgr}, {"mixed", mixed},
      {"one byte", {0x42}},      {"empty", {}},
  };
  for (const Source& source : sources) {
    for (const bool lazy : {false, true}) {
      SCOPED_TRACE(std::string(source.name) + (lazy ? " lazy" : " greedy"));
      LzssStats stats;
      // Both matching modes must give a stream the expander reads back. They may choose different
      // matches, so the data is compared and not the block.
      const std::vector<uint8_t> block = BlockOf(source.data, {lazy, 48}, &stats);
      const Result result = Expand(block, static_cast<uint32_t>(source.data.size()));
      EXPECT_EQ(result.output, source.data);
      // The last element must end exactly at the block's end, so no compressed byte is left over
      // once U bytes are out.
      EXPECT_EQ(result.used, block.size());
      if (source.name == std::string("mixed")) {
        // Guards the test data itself: without these two counts the mixed source could stop
        // exercising the initial zeros or overlapping matches unnoticed.
        EXPECT_GT(stats.intoInitialZeros, 0u);
        EXPECT_GT(stats.overlapping, 0u);
      }
    }
  }
  // Random data compresses to literals almost everywhere.
  LzssStats stats;
  (void)BlockOf(noise.bgr, {}, &stats);
  // 97 x 61 pixels of 3 bytes are 17751 bytes, so more than 15975 literals are expected.
  EXPECT_GT(stats.literals, noise.bgr.size() * 9 / 10);
}

TEST(DbmExpandTest, EveryCutOfACompressedBlockAgrees) {
  // Small and beyond 4096 bytes, where whole groups are taken from the
  // output itself until the checked steps need the window again.
  for (const auto& [width, height] : {std::pair{40u, 30u}, std::pair{120u, 50u}}) {
    const fixtures::DbmColourPicture photo = fixtures::DbmPhotoLike(width, height, 9);
    const std::vector<uint8_t> block = BlockOf(photo.bgr, {}, nullptr);
    const auto size = static_cast<uint32_t>(photo.bgr.size());
    // Limits and input ends anywhere: the output is always a prefix of the
    // data, and the counting form agrees (checked inside Expand).
    const uint32_t step = static_cast<uint32_t>(block.size() / 97) + 1;
    // Running one step past the size and clamping makes the uncut block one of the ends even when
    // the step does not divide its size.
    for (uint32_t end = 0; end <= block.size() + step; end += step) {
      const uint32_t cut = std::min<uint32_t>(end, static_cast<uint32_t>(block.size()));
      // 4095 and 4097 lie on either side of the window size; size - 1 and size test the last byte.
      for (const uint32_t limit : {0u, 1u, 17u, 1000u, 4095u, 4097u, size - 1, size}) {
        SCOPED_TRACE(std::to_string(size) + " bytes, end " + std::to_string(cut) + ", limit " +
                     std::to_string(limit));
        const Result result = Expand(block, limit, 0, cut);
        // Must hold before std::equal, which reads as many bytes from the picture as there are in
        // the output.
        ASSERT_LE(result.output.size(), photo.bgr.size());
        EXPECT_TRUE(std::equal(result.output.begin(), result.output.end(), photo.bgr.begin()));
        EXPECT_LE(result.used, cut);
        if (cut == block.size()) {
          EXPECT_EQ(result.output.size(), std::min(limit, size));
        }
      }
    }
  }
}

}  // namespace
}  // namespace norvane
