#include "formats/dbm/lzss_compressor.h"

#include <bit>
#include <cstring>

#include "core/message.h"
#include "formats/dbm/dbm_expand.h"

namespace norvane {

namespace {

// The history is the window's zeros (every position a match may name
// before anything was written) and then the input, so that a match may
// start in the zeros and run on into the data. Positions count through it
// modulo 2^32: the chains hold them as 32-bit values, and every candidate
// is checked against the bytes before it is used, so that a stale entry
// can cost a comparison but never give a wrong match.
constexpr uint32_t kWindow = kDbmWindowSize;
constexpr uint32_t kChunk = uint32_t{1} << 18;
// Bytes held back at a chunk's end, so that every position compressed has
// its three bytes for the hash.
constexpr uint32_t kHoldBack = 8;
constexpr uint32_t kPadding = 16;  // for word reads past the last byte
constexpr uint32_t kHashBits = 16;
constexpr uint32_t kHashSize = uint32_t{1} << kHashBits;
// Steps along a chain: enough for the matches a picture has, few enough
// that runs of one byte (whose chains hold every position) stay cheap.
constexpr uint32_t kChainSteps = 32;
// No position yet: far beyond the window from every early one.
constexpr uint32_t kNone = 0u - 2 * kWindow;
// Costs in bits: a literal is its byte and its flag bit, a match its two
// bytes and its flag bit. Eight times the payload's bytes differ from the
// sum by the flag bytes' rounding alone, so the least sum is the shortest
// payload.
constexpr uint32_t kLiteralBits = 9;
constexpr uint32_t kMatchBits = 17;
constexpr uint32_t kCostRing = 32;  // more than the longest match
// A partial group carried from one chunk's payload to the next.
constexpr uint32_t kGroupMax = 1 + 8 * 2;

// Reads four bytes (the buffer has room past its last one) and hashes
// the first three.
uint32_t Hash3(const uint8_t* p) {
  uint32_t v;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, 4);
    v &= 0xFFFFFFu;
  } else {
    v = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
  }
  return (v * 2654435761u) >> (32 - kHashBits);
}

// Bytes p and q have in common, at most limit.
uint32_t CommonLength(const uint8_t* p, const uint8_t* q, uint32_t limit) {
  uint32_t n = 0;
  if constexpr (std::endian::native == std::endian::little) {
    while (n + 8 <= limit) {
      uint64_t a;
      uint64_t b;
      std::memcpy(&a, p + n, 8);
      std::memcpy(&b, q + n, 8);
      if (a != b) return n + static_cast<uint32_t>(std::countr_zero(a ^ b) / 8);
      n += 8;
    }
  }
  while (n < limit && p[n] == q[n]) ++n;
  return n;
}

struct Match {
  uint32_t length;    // 0: none
  uint32_t distance;  // 1 to 4096
};

// The longest match for here (at most limit bytes, limit at least 3): at
// least the match of the position before, a byte on (the same source, so
// of length previous - 1 at the least), then the distances of the latest
// matches found, then the chain from first. The distances a picture
// repeats at (its row, its pattern) lead the list of the latest ones.
template <uint32_t kRecentDistances>
Match Find(const uint8_t* here, uint32_t position, uint32_t first, const uint32_t* chain,
           uint32_t limit, Match previous, uint32_t (&recent)[kRecentDistances]) {
  uint32_t best = kDbmMatchMin - 1;  // a candidate must beat it
  uint32_t bestDistance = 0;
  if (previous.length > kDbmMatchMin) {
    best = previous.length - 1 < limit ? previous.length - 1 : limit;
    best += CommonLength(here - previous.distance + best, here + best, limit - best);
    bestDistance = previous.distance;
    if (best == limit) return {best, bestDistance};
  }
  // Whether the candidate d back gave the longest match there can be.
  const auto longer = [&](uint32_t d) {
    const uint8_t* there = here - d;
    // The byte that would make this one longer decides first.
    if (there[best] != here[best]) return false;
    const uint32_t length = CommonLength(there, here, limit);
    if (length > best) {
      best = length;
      bestDistance = d;
    }
    return best == limit;
  };
  const uint32_t carried = bestDistance;
  bool done = false;
  // Within repeats (a match at the position before) the recent distances
  // come first, looked at together so that one test passes over all of
  // them; a flat area's chain may hold them deeper than the steps reach.
  uint32_t hits = 0;
  if (previous.length != 0) {
    for (uint32_t r = 0; r < kRecentDistances; ++r) {
      hits |= static_cast<uint32_t>((here - recent[r])[best] == here[best]) << r;
    }
  }
  for (uint32_t r = 0; hits != 0 && !done; ++r, hits >>= 1) {
    if ((hits & 1) != 0 && recent[r] != carried) done = longer(recent[r]);
  }
  uint32_t distance = position - first;
  uint32_t last = 0;
  for (uint32_t steps = kChainSteps; !done && distance <= kWindow && distance > last && steps > 0;
       --steps) {
    done = longer(distance);
    last = distance;
    distance = position - chain[(position - distance) & (kWindow - 1)];
  }
  if (bestDistance == 0) return {0, 0};
  if (bestDistance != carried && recent[0] != bestDistance) {
    uint32_t k = 0;
    while (k + 1 < kRecentDistances && recent[k] != bestDistance) ++k;
    for (; k > 0; --k) recent[k] = recent[k - 1];
    recent[0] = bestDistance;
  }
  return {best, bestDistance};
}

}  // namespace

int LzssCompressor::Begin(EncoderBytes* payload, uint64_t sizeHint, ErrorContext* errorContext) {
  payload_ = payload;
  const uint32_t chunk =
      sizeHint != 0 && sizeHint < kChunk ? static_cast<uint32_t>(sizeHint) + kHoldBack : kChunk;
  capacity_ = kWindow + chunk + kHoldBack;
  struct Need {
    MemBuffer* buffer;
    uint32_t bytes;
  };
  const Need needs[] = {
      {&buffer_, capacity_ + kPadding},
      {&head_, kHashSize * 4},
      {&chain_, kWindow * 4},
      {&longest_, chunk + kHoldBack},
      {&distance_, (chunk + kHoldBack) * 2},
      {&out_, static_cast<uint32_t>(kGroupMax + LzssBound(chunk + kHoldBack) + 1)},
  };
  for (const Need& need : needs) {
    if (!need.buffer->Allocate(need.bytes)) {
      ErrorContextSetMemoryError(errorContext, SJIS_TEXT("圧縮作業領域(LZSS圧縮)"), need.bytes);
      return 0;
    }
  }
  std::memset(buffer_.data(), 0, capacity_ + kPadding);
  auto* head = reinterpret_cast<uint32_t*>(head_.data());
  auto* chain = reinterpret_cast<uint32_t*>(chain_.data());
  for (uint32_t h = 0; h < kHashSize; ++h) head[h] = kNone;
  for (uint32_t k = 0; k < kWindow; ++k) chain[k] = kNone;
  fill_ = kWindow;
  bufferStart_ = 0;
  inserted_ = 0;
  outSize_ = 0;
  flagAt_ = 0;
  bit_ = 8;
  // Any distance of the window is a fair candidate from the first byte on
  // (the zeros are history too); these few are cheap to start with.
  for (uint32_t r = 0; r < kRecentDistances; ++r) recent_[r] = 1 + r;
  return 1;
}

int LzssCompressor::Put(const uint8_t* bytes, uint64_t count, ErrorContext* errorContext) {
  while (count > 0) {
    const uint32_t room = capacity_ - fill_;
    const uint32_t n = count < room ? static_cast<uint32_t>(count) : room;
    std::memcpy(buffer_.data() + fill_, bytes, n);
    fill_ += n;
    bytes += n;
    count -= n;
    if (fill_ < capacity_) break;
    // A full chunk: compressed, and the window behind its end kept.
    const uint32_t end = fill_ - kHoldBack;
    Parse(kWindow, end);
    if (!Flush(false, errorContext)) return 0;
    const uint32_t shift = end - kWindow;
    std::memmove(buffer_.data(), buffer_.data() + shift, fill_ - shift);
    fill_ -= shift;
    bufferStart_ += shift;
  }
  return 1;
}

int LzssCompressor::Finish(ErrorContext* errorContext) {
  if (fill_ > kWindow) Parse(kWindow, fill_);
  return Flush(true, errorContext);
}

// Finds the matches of buffer positions [start, end) and emits the
// least-cost parse over them. Matches end by end.
void LzssCompressor::Parse(uint32_t start, uint32_t end) {
  const uint8_t* z = buffer_.data();
  auto* head = reinterpret_cast<uint32_t*>(head_.data());
  auto* chain = reinterpret_cast<uint32_t*>(chain_.data());
  const auto base = static_cast<uint32_t>(bufferStart_);
  auto insert = [&](uint32_t i) {
    const uint32_t h = Hash3(z + i);
    const uint32_t position = base + i;
    chain[position & (kWindow - 1)] = head[h];
    head[h] = position;
  };
  // The window's zeros, before the first chunk.
  for (; inserted_ < bufferStart_ + start; ++inserted_) {
    const auto i = static_cast<uint32_t>(inserted_ - bufferStart_);
    if (i + kDbmMatchMin <= fill_) insert(i);
  }
  // Indexed by position - start.
  uint8_t* longest = longest_.data();
  auto* distance = reinterpret_cast<uint16_t*>(distance_.data());
  Match previous{0, 0};
  uint32_t i = start;
  // Positions where a match may be 18 bytes long: a position enters the
  // chains before its search, which starts from the one it replaced.
  const uint32_t full = end - start >= kDbmMatchMax ? end - kDbmMatchMax + 1 : start;
  while (i < full) {
    const uint8_t* here = z + i;
    uint32_t position = base + i;
    uint32_t h = Hash3(here);
    uint32_t first = head[h];
    chain[position & (kWindow - 1)] = first;
    head[h] = position;
    if (previous.length <= kDbmMatchMin) {
      // Positions that nothing within the window starts as, the common
      // case of a photo, in a loop of their own.
      while (position - first > kWindow) {
        longest[i - start] = 0;
        if (++i == full) break;
        position = base + i;
        h = Hash3(z + i);
        first = head[h];
        chain[position & (kWindow - 1)] = first;
        head[h] = position;
      }
      if (i == full) break;
      here = z + i;
      previous = {0, 0};
    } else if (previous.length == kDbmMatchMax &&
               here[kDbmMatchMax - 1] == (here - previous.distance)[kDbmMatchMax - 1]) {
      // The match before goes on a byte further: as long as any, no search.
      longest[i - start] = kDbmMatchMax;
      distance[i - start] = static_cast<uint16_t>(previous.distance & (kWindow - 1));
      ++i;
      continue;
    }
    previous = Find(here, position, first, chain, kDbmMatchMax, previous, recent_);
    longest[i - start] = static_cast<uint8_t>(previous.length);
    distance[i - start] = static_cast<uint16_t>(previous.distance & (kWindow - 1));
    ++i;
  }
  for (; i < end; ++i) {
    const uint32_t limit = end - i;
    Match found{0, 0};
    if (limit >= kDbmMatchMin) {
      const uint32_t h = Hash3(z + i);
      const uint32_t first = head[h];
      if (i + kDbmMatchMin <= fill_) insert(i);
      found = Find(z + i, base + i, first, chain, limit, previous, recent_);
    }
    previous = found;
    longest[i - start] = static_cast<uint8_t>(found.length);
    distance[i - start] = static_cast<uint16_t>(found.distance & (kWindow - 1));
  }
  inserted_ = bufferStart_ + end;
  Emit(start, end);
}

// The least-cost parse of positions [from, to), from the end backwards: a
// literal, or a match of any length from 3 up to the longest (every prefix
// of a match is one), then the payload of that parse.
void LzssCompressor::Emit(uint32_t from, uint32_t to) {
  const uint32_t n = to - from;
  // Parse left them indexed from the chunk's start, which from is.
  uint8_t* longest = longest_.data();
  const auto* distance = reinterpret_cast<const uint16_t*>(distance_.data());
  uint32_t cost[kCostRing];
  cost[n & (kCostRing - 1)] = 0;
  uint32_t after = 0;  // the cost from k + 1, kept out of memory
  // The least cost among the places a match at k may end (k + 3 to
  // k + most) and the nearest place that has it, carried from k + 1:
  // that window holds all of this one's but k + 3 whenever it reaches as
  // far, so it is looked over again only when its cheapest place is its
  // last.
  uint32_t nextMost = 0;
  uint32_t nextLeast = 0;
  uint32_t nextAt = 0;
  for (uint32_t k = n; k-- > 0;) {
    if (k >= 8) {
      uint64_t eight;
      std::memcpy(&eight, longest + k - 7, 8);
      if (eight == 0) {
        // Eight positions without a match: literals, as a photo has most.
        for (uint32_t j = 0; j < 8; ++j) {
          after += kLiteralBits;
          cost[(k - j) & (kCostRing - 1)] = after;
        }
        nextMost = 0;
        k -= 7;
        continue;
      }
    }
    const uint32_t most = longest[k];
    if (most < kDbmMatchMin) {
      // No match: a literal, the only choice (longest[k] is 0 already).
      after += kLiteralBits;
      cost[k & (kCostRing - 1)] = after;
      nextMost = 0;
      continue;
    }
    uint32_t best = kLiteralBits + after;
    uint32_t choice = 0;
    {
      uint32_t least = ~0u;
      uint32_t at = 0;
      if (nextMost >= kDbmMatchMin && most <= nextMost + 1 && nextAt <= k + most) {
        least = nextLeast;
        at = nextAt;
      } else {
        for (uint32_t length = most; length > kDbmMatchMin; --length) {
          const uint32_t c = cost[(k + length) & (kCostRing - 1)];
          const bool cheaper = c <= least;
          least = cheaper ? c : least;
          at = cheaper ? k + length : at;
        }
      }
      const uint32_t c = cost[(k + kDbmMatchMin) & (kCostRing - 1)];
      const bool cheaper = c <= least;
      least = cheaper ? c : least;
      at = cheaper ? k + kDbmMatchMin : at;
      nextLeast = least;
      nextAt = at;
      if (kMatchBits + least < best) {
        best = kMatchBits + least;
        choice = at - k;
      }
    }
    nextMost = most;
    cost[k & (kCostRing - 1)] = best;
    after = best;
    longest[k] = static_cast<uint8_t>(choice);
  }

  // Flag bits gather in a register; their byte is stored as each comes.
  uint8_t* out = out_.data();
  uint32_t size = outSize_;
  uint32_t flagAt = flagAt_;
  uint32_t bit = bit_;
  uint32_t flags = bit == 8 ? 0 : out[flagAt];
  const uint8_t* bytes = buffer_.data() + from;
  // The window position of the history byte d behind byte k is
  // (4078 + input offset of k - d) mod 4096.
  const auto windowAt =
      static_cast<uint32_t>(kDbmWindowStart + (bufferStart_ + from - kWindow));
  for (uint32_t k = 0; k < n;) {
    if (bit == 8) {
      uint64_t eight = 1;
      if (n - k >= 8) std::memcpy(&eight, longest + k, 8);
      if (eight == 0) {
        // Eight literals: a whole group at once, as a photo has most.
        out[size] = 0xFF;
        std::memcpy(out + size + 1, bytes + k, 8);
        size += 9;
        k += 8;
        continue;
      }
      flagAt = size++;
      flags = 0;
      bit = 0;
    }
    const uint32_t length = longest[k];
    if (length == 0) {
      out[size++] = bytes[k];
      flags |= 1u << bit;
      ++k;
    } else {
      const uint32_t d = distance[k] == 0 ? kWindow : distance[k];
      const uint32_t position = (windowAt + k - d) & (kWindow - 1);
      out[size] = static_cast<uint8_t>(position & 0xFFu);
      out[size + 1] = static_cast<uint8_t>(((position >> 4) & 0xF0u) | (length - kDbmMatchMin));
      size += 2;
      k += length;
    }
    ++bit;
    out[flagAt] = static_cast<uint8_t>(flags);
  }
  outSize_ = size;
  flagAt_ = flagAt;
  bit_ = bit;
}

// Hands the finished groups on (all: the open one too), keeping the open
// group's bytes at the front.
int LzssCompressor::Flush(bool all, ErrorContext* errorContext) {
  const uint32_t done = all || bit_ == 8 ? outSize_ : flagAt_;
  if (!payload_->Put(out_.data(), done, errorContext)) return 0;
  std::memmove(out_.data(), out_.data() + done, outSize_ - done);
  outSize_ -= done;
  flagAt_ = 0;
  if (all) bit_ = 8;
  return 1;
}

int LzssCompress(const uint8_t* input, uint32_t size, MemBuffer* out, ErrorContext* errorContext) {
  if (out == nullptr || (input == nullptr && size != 0)) return 0;
  EncoderBytes payload(SJIS_TEXT("圧縮データ領域(LZSS圧縮)"),
                       SJIS_TEXT("圧縮データが大きすぎる(LZSS圧縮)"), ~uint64_t{0});
  LzssCompressor compressor;
  if (!compressor.Begin(&payload, size, errorContext) ||
      !compressor.Put(input, size, errorContext) || !compressor.Finish(errorContext)) {
    return 0;
  }
  if (!out->Allocate(static_cast<size_t>(payload.size()))) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("圧縮データ領域(LZSS圧縮)"),
                               static_cast<uint32_t>(payload.size()));
    return 0;
  }
  payload.CopyTo(out->data());
  return 1;
}

}  // namespace norvane
