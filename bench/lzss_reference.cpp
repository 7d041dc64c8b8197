// The DBM encoder's LZSS compressor as it was before its chunked parse:
// kept here, unchanged but for its name, as the baseline its successor is
// measured against in the same run.
#include "lzss_reference.h"

#include <bit>
#include <cstring>

#include "core/message.h"
#include "formats/dbm/dbm_expand.h"

namespace norvane::bench {

namespace {

// The history the decoder sees: the window's zeros (4096 of them, every
// position a match may name before anything was written) and then the
// input, so that a match may start in the zeros and run on into the data.
constexpr uint32_t kHistoryZeros = kDbmWindowSize;
constexpr uint32_t kHashBits = 16;
constexpr uint32_t kHashSize = 1u << kHashBits;
constexpr uint32_t kRingSize = 2 * kDbmWindowSize;
constexpr int32_t kNone = -1;
// Costs in bits: a literal is its byte and its flag bit, a match its two
// bytes and its flag bit. Eight times the payload's bytes differ from the
// sum by the flag bytes' rounding alone, so the least sum is the shortest
// payload.
constexpr uint32_t kLiteralBits = 9;
constexpr uint32_t kMatchBits = 17;
constexpr uint32_t kCostRing = 32;   // more than the longest match
constexpr uint32_t kQueueSize = 32;  // more than the positions a match may end at
constexpr uint32_t kPrefetchAhead = 8;
// Candidates looked at where a greedy parse does not stop.
constexpr uint32_t kQuickCandidates = 16;

uint32_t Hash3(const uint8_t* p) {
  const uint32_t v = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
  return (v * 2654435761u) >> (32 - kHashBits);
}

uint32_t Hash4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return (v * 2654435761u) >> (32 - kHashBits);
}

// Bytes p and q have in common, at most limit.
uint32_t CommonLength(const uint8_t* p, const uint8_t* q, uint32_t limit) {
  uint32_t n = 0;
  while (n + 8 <= limit) {
    uint64_t a;
    uint64_t b;
    std::memcpy(&a, p + n, 8);
    std::memcpy(&b, q + n, 8);
    const uint64_t diff = a ^ b;
    if (diff != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return n + static_cast<uint32_t>(__builtin_ctzll(diff) / 8);
      } else {
        break;
      }
    }
    n += 8;
  }
  while (n < limit && p[n] == q[n]) ++n;
  return n;
}

// Flag bytes filled lowest bit first; each is placed when the first of its
// eight elements is written.
struct PayloadWriter {
  uint8_t* out;
  uint32_t size = 0;
  uint32_t flagAt = 0;
  uint32_t bit = 8;

  void Flag(bool literal) {
    if (bit == 8) {
      flagAt = size;
      out[size++] = 0;
      bit = 0;
    }
    if (literal) out[flagAt] = static_cast<uint8_t>(out[flagAt] | (1u << bit));
    ++bit;
  }
  void Literal(uint8_t c) {
    Flag(true);
    out[size++] = c;
  }
  void Match(uint32_t position, uint32_t length) {
    Flag(false);
    out[size++] = static_cast<uint8_t>(position & 0xFFu);
    out[size++] = static_cast<uint8_t>(((position >> 4) & 0xF0u) | (length - kDbmMatchMin));
  }
};

// The work memory of one compression, each block from MemAlloc.
struct Work {
  MemBuffer history;   // zeros, the input, and padding for word reads
  MemBuffer longest;   // per input position: the longest match's length (0: none)
  MemBuffer distance;  // per input position: its distance (uint16)
  MemBuffer head3;     // hash heads (int32), by the first three bytes
  MemBuffer chain3;    // per history position, ring of kRingSize: the previous one (int32)
  MemBuffer head4;     // the same by the first four bytes
  MemBuffer chain4;
};

}  // namespace

uint32_t LzssReferenceCompressTo(const uint8_t* input, uint32_t size, uint8_t* out,
                                 ErrorContext* errorContext) {
  if (input == nullptr || out == nullptr || size == 0) return 0;
  Work work;
  const uint64_t historySize = uint64_t{kHistoryZeros} + size + 8;
  struct Need {
    MemBuffer* buffer;
    uint64_t bytes;
  };
  const Need needs[] = {
      {&work.history, historySize},
      {&work.longest, uint64_t{size}},
      {&work.distance, uint64_t{size} * 2},
      {&work.head3, uint64_t{kHashSize} * 4},
      {&work.chain3, uint64_t{kRingSize} * 4},
      {&work.head4, uint64_t{kHashSize} * 4},
      {&work.chain4, uint64_t{kRingSize} * 4},
  };
  for (const Need& need : needs) {
    if (need.bytes > SIZE_MAX || !need.buffer->Allocate(static_cast<size_t>(need.bytes))) {
      ErrorContextSetMemoryError(errorContext, SJIS_TEXT("圧縮作業領域(LZSS圧縮)"),
                                 static_cast<uint32_t>(need.bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu
                                                                                : need.bytes));
      return 0;
    }
  }
  uint8_t* z = work.history.data();
  std::memset(z, 0, kHistoryZeros);
  std::memcpy(z + kHistoryZeros, input, size);
  std::memset(z + kHistoryZeros + size, 0, 8);
  uint8_t* longest = work.longest.data();
  auto* distance = reinterpret_cast<uint16_t*>(work.distance.data());
  auto* head3 = reinterpret_cast<int32_t*>(work.head3.data());
  auto* chain3 = reinterpret_cast<int32_t*>(work.chain3.data());
  auto* head4 = reinterpret_cast<int32_t*>(work.head4.data());
  auto* chain4 = reinterpret_cast<int32_t*>(work.chain4.data());
  for (uint32_t h = 0; h < kHashSize; ++h) head3[h] = head4[h] = kNone;

  // Two sets of chains: positions that share their first four bytes, and
  // those that share three. The longest match is among the first when it
  // is longer than 3; the second is needed only to find a match of exactly
  // 3, and its first hit is one.
  const uint32_t end = kHistoryZeros + size;
  auto insert = [&](uint32_t v) {
    const uint32_t slot = v & (kRingSize - 1);
    if (v + 4 <= end) {
      const uint32_t h4 = Hash4(z + v);
      chain4[slot] = head4[h4];
      head4[h4] = static_cast<int32_t>(v);
    }
    const uint32_t h3 = Hash3(z + v);
    chain3[slot] = head3[h3];
    head3[h3] = static_cast<int32_t>(v);
  };
  // The window's zeros: a match may name any of them until 4096 bytes
  // have been written.
  for (uint32_t v = 0; v < kHistoryZeros && v + kDbmMatchMin <= end; ++v) insert(v);

  // A match at every input position over the 4096 bytes behind it. At the
  // positions a greedy parse stops at, whole chains are walked for the
  // longest one, so the parse below can take every step the greedy parse
  // takes and is never longer; elsewhere the first candidates of a chain
  // are enough to offer the parse something better.
  uint32_t greedyNext = 0;
  for (uint32_t i = 0; i < size; ++i) {
    const uint32_t v = kHistoryZeros + i;
    const bool whole = i == greedyNext;
    uint32_t budget = whole ? kDbmWindowSize + 1 : kQuickCandidates;
    const uint32_t left = size - i;
    const uint32_t limit = left < kDbmMatchMax ? left : kDbmMatchMax;
    uint32_t best = 0;
    uint32_t bestDistance = 0;
    if (left > kPrefetchAhead + 4) {
      // The heads a few positions on are fetched now: the tables are larger
      // than the nearest caches, and the walk would wait for each one.
      const uint8_t* ahead = z + v + kPrefetchAhead;
      __builtin_prefetch(head4 + Hash4(ahead));
      __builtin_prefetch(head3 + Hash3(ahead));
    }
    if (limit >= kDbmMatchMin) {
      const uint8_t* here = z + v;
      if (limit >= 4) {
        best = 3;  // a candidate must beat it to count
        for (int32_t c = head4[Hash4(here)];
             c != kNone && v - static_cast<uint32_t>(c) <= kDbmWindowSize && budget > 0;
             c = chain4[static_cast<uint32_t>(c) & (kRingSize - 1)], --budget) {
          const uint8_t* there = z + c;
          // The byte that would make this one longer decides first.
          if (there[best] != here[best]) continue;
          const uint32_t length = CommonLength(there, here, limit);
          if (length > best) {
            best = length;
            bestDistance = v - static_cast<uint32_t>(c);
            if (best == limit) break;
          }
        }
        if (bestDistance == 0) best = 0;
      }
      if (best == 0) {
        if (!whole) budget = kQuickCandidates;
        for (int32_t c = head3[Hash3(here)];
             c != kNone && v - static_cast<uint32_t>(c) <= kDbmWindowSize && budget > 0;
             c = chain3[static_cast<uint32_t>(c) & (kRingSize - 1)], --budget) {
          const uint8_t* there = z + c;
          if (there[0] == here[0] && there[1] == here[1] && there[2] == here[2]) {
            best = 3;
            bestDistance = v - static_cast<uint32_t>(c);
            break;
          }
        }
      }
      insert(v);
    }
    // The match before, a byte on, is one here too (the same source). Taken
    // when nothing longer was found, it keeps i + longest[i] from falling as
    // i rises, which the parse below relies on.
    if (i > 0 && longest[i - 1] > kDbmMatchMin && best < longest[i - 1] - 1u) {
      best = longest[i - 1] - 1u;
      bestDistance = distance[i - 1] == 0 ? kDbmWindowSize : distance[i - 1];
    }
    longest[i] = static_cast<uint8_t>(best);
    if (whole) greedyNext = i + (best >= kDbmMatchMin ? best : 1);
    // 4096 does not fit in 16 bits; it names the same window position as 0.
    distance[i] = static_cast<uint16_t>(bestDistance & (kDbmWindowSize - 1));
  }

  // The least-cost parse, from the end backwards: a literal, or a match of
  // any length from 3 up to the longest (every prefix of a match is one).
  // A match at i of length L means one of L - 1 at i + 1 (the same source,
  // a byte on), so i + L, where the matches at i may end, never decreases
  // with i: the best place to end a match is a minimum over a window that
  // slides, kept in a queue of rising costs (the cheapest at the far end).
  // Going backwards, positions join at the near end and leave at the far
  // one; one that joins makes every dearer one in the queue useless.
  struct Entry {
    uint32_t position;
    uint64_t cost;
  };
  Entry queue[kQueueSize];
  uint32_t nearEnd = 0;  // queue[nearEnd .. farEnd) (mod kQueueSize), nearest first
  uint32_t farEnd = 0;
  uint64_t ring[kCostRing];  // the costs of the last positions done
  ring[size & (kCostRing - 1)] = 0;
  for (uint32_t i = size; i-- > 0;) {
    if (i + kDbmMatchMin <= size) {
      const uint32_t joins = i + kDbmMatchMin;
      const uint64_t cost = ring[joins & (kCostRing - 1)];
      while (nearEnd != farEnd && queue[nearEnd].cost >= cost) nearEnd = (nearEnd + 1) & (kQueueSize - 1);
      nearEnd = (nearEnd - 1) & (kQueueSize - 1);
      queue[nearEnd] = {joins, cost};
    }
    uint64_t best = kLiteralBits + ring[(i + 1) & (kCostRing - 1)];
    uint32_t choice = 0;
    const uint32_t most = longest[i];
    // Positions past the longest match leave, also those no later match
    // can reach.
    const uint32_t reach = most >= kDbmMatchMin ? i + most : i + kDbmMatchMax;
    while (nearEnd != farEnd && queue[(farEnd - 1) & (kQueueSize - 1)].position > reach) {
      farEnd = (farEnd - 1) & (kQueueSize - 1);
    }
    if (most >= kDbmMatchMin && nearEnd != farEnd) {
      const Entry& cheapest = queue[(farEnd - 1) & (kQueueSize - 1)];
      if (kMatchBits + cheapest.cost < best) {
        best = kMatchBits + cheapest.cost;
        choice = cheapest.position - i;
      }
    }
    ring[i & (kCostRing - 1)] = best;
    longest[i] = static_cast<uint8_t>(choice);
  }

  PayloadWriter writer{out};
  for (uint32_t i = 0; i < size;) {
    const uint32_t length = longest[i];
    if (length == 0) {
      writer.Literal(input[i]);
      ++i;
      continue;
    }
    const uint32_t d = distance[i] == 0 ? kDbmWindowSize : distance[i];
    // The window position of the history byte d behind input byte i.
    const uint32_t position = (kDbmWindowStart + i - d) & (kDbmWindowSize - 1);
    writer.Match(position, length);
    i += length;
  }
  return writer.size;
}

}  // namespace norvane::bench
