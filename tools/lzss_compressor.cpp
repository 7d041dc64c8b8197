#include "lzss_compressor.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace norvane::fixtures {
namespace {

constexpr uint32_t kWindowSize = 4096;
constexpr uint32_t kWindowStart = 4078;
constexpr uint32_t kMatchMin = 3;
constexpr uint32_t kMatchMax = 18;
constexpr uint32_t kHashBits = 15;
constexpr size_t kRingSize = 8192;  // holds every position a match may start at

// Flag bytes are filled lowest bit first; each one is reserved when the
// first of its eight elements is written.
class PayloadWriter {
 public:
  void Literal(uint8_t c) {
    Reserve();
    out_[flagIndex_] = static_cast<uint8_t>(out_[flagIndex_] | (1u << bit_));
    out_.push_back(c);
    ++bit_;
  }
  void Match(uint32_t position, uint32_t length) {
    Reserve();
    out_.push_back(static_cast<uint8_t>(position & 0xFFu));
    out_.push_back(static_cast<uint8_t>(((position >> 4) & 0xF0u) | (length - kMatchMin)));
    ++bit_;
  }
  std::vector<uint8_t> Take() { return std::move(out_); }

 private:
  void Reserve() {
    if (bit_ < 8) return;
    flagIndex_ = out_.size();
    out_.push_back(0);
    bit_ = 0;
  }
  std::vector<uint8_t> out_;
  size_t flagIndex_ = 0;
  uint32_t bit_ = 8;
};

// Hash chains over the history: the window's initial zeros followed by the
// data, so that a match may reach back into zeros never written.
class MatchFinder {
 public:
  MatchFinder(const std::vector<uint8_t>& history, uint32_t maxChain)
      : z_(history), maxChain_(maxChain), head_(size_t{1} << kHashBits, -1), prev_(kRingSize, -1) {}

  void InsertUpTo(size_t end) {
    for (; inserted_ < end; ++inserted_) {
      if (inserted_ + kMatchMin > z_.size()) continue;
      const uint32_t h = Hash(inserted_);
      prev_[inserted_ & (kRingSize - 1)] = head_[h];
      head_[h] = static_cast<int64_t>(inserted_);
    }
  }

  // The longest match for the bytes at i among the 4096 positions behind
  // it (the nearest one on ties); 0 when none reaches the minimum.
  uint32_t Find(size_t i, size_t* source) const {
    const size_t left = z_.size() - i;
    const uint32_t maxLength = static_cast<uint32_t>(std::min<size_t>(kMatchMax, left));
    if (maxLength < kMatchMin) return 0;
    uint32_t best = 0;
    uint32_t chain = maxChain_;
    for (int64_t candidate = head_[Hash(i)];
         candidate >= 0 && static_cast<size_t>(candidate) + kWindowSize >= i && chain > 0;
         candidate = prev_[static_cast<size_t>(candidate) & (kRingSize - 1)], --chain) {
      const size_t c = static_cast<size_t>(candidate);
      uint32_t length = 0;
      // Reading past i is what an overlapping match does in the decoder.
      while (length < maxLength && z_[c + length] == z_[i + length]) ++length;
      if (length > best) {
        best = length;
        *source = c;
        if (best == maxLength) break;
      }
    }
    return best >= kMatchMin ? best : 0;
  }

 private:
  uint32_t Hash(size_t i) const {
    const uint32_t v = (uint32_t{z_[i]} << 16) | (uint32_t{z_[i + 1]} << 8) | z_[i + 2];
    return (v * 2654435761u) >> (32 - kHashBits);
  }

  const std::vector<uint8_t>& z_;
  uint32_t maxChain_;
  std::vector<int64_t> head_;
  std::vector<int64_t> prev_;
  size_t inserted_ = 0;
};

}  // namespace

std::vector<uint8_t> LzssCompress(const uint8_t* data, size_t size, const LzssOptions& options,
                                  LzssStats* stats) {
  LzssStats counted;
  std::vector<uint8_t> history(kWindowSize + (data != nullptr ? size : 0), 0);
  if (data != nullptr && size > 0) std::memcpy(history.data() + kWindowSize, data, size);
  MatchFinder finder(history, std::max<uint32_t>(options.maxChain, 1));
  PayloadWriter writer;

  size_t i = kWindowSize;
  while (i < history.size()) {
    finder.InsertUpTo(i);
    size_t source = 0;
    const uint32_t length = finder.Find(i, &source);
    if (length != 0 && options.lazy && length < kMatchMax) {
      // A longer match one byte later is worth a literal now.
      finder.InsertUpTo(i + 1);
      size_t nextSource = 0;
      if (finder.Find(i + 1, &nextSource) > length) {
        writer.Literal(history[i]);
        ++counted.literals;
        ++i;
        continue;
      }
    }
    if (length == 0) {
      writer.Literal(history[i]);
      ++counted.literals;
      ++i;
      continue;
    }
    // History index t lives at window position (t + 4078) mod 4096: the
    // zeros at 0 … 4095 fill the window once, then the data follows from r.
    writer.Match(static_cast<uint32_t>((source + kWindowStart) & (kWindowSize - 1)), length);
    ++counted.matches;
    if (i - source < length) ++counted.overlapping;
    if (source < kWindowSize) ++counted.intoInitialZeros;
    i += length;
  }
  if (stats != nullptr) *stats = counted;
  return writer.Take();
}

std::vector<uint8_t> LzssLiterals(const uint8_t* data, size_t size) {
  PayloadWriter writer;
  for (size_t i = 0; i < size; ++i) writer.Literal(data[i]);
  return writer.Take();
}

}  // namespace norvane::fixtures
