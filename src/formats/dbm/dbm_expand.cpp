#include "formats/dbm/dbm_expand.h"

#include <bit>
#include <cstring>

#include "core/byte_order.h"
#include "core/memory.h"

namespace norvane {
namespace {

constexpr uint32_t kWindowMask = kDbmWindowSize - 1;
// A whole group (flag byte and eight matches) needs at most this much input
// and produces at most this much output.
constexpr uint32_t kGroupInputMax = 1 + 8 * 2;
constexpr uint32_t kGroupOutputMax = 8 * kDbmMatchMax;

inline uint32_t MatchPosition(uint8_t b0, uint8_t b1) {
  return static_cast<uint32_t>(b0) | ((static_cast<uint32_t>(b1) & 0xF0u) << 4);
}
inline uint32_t MatchLength(uint8_t b1) { return (b1 & 0x0Fu) + kDbmMatchMin; }

// The groups taken from the output copy in whole 8- and 32-byte moves and
// may write up to this many scratch bytes past the element they expand;
// the next element overwrites them. The extra input bounds the literal
// moves' reads.
constexpr uint32_t kWideSlack = 32;
constexpr uint32_t kWideInputMax = kGroupInputMax + 8;
constexpr uint32_t kWideOutputMax = kGroupOutputMax + kWideSlack;

// Once 4096 bytes are out, the window holds exactly the last 4096 output
// bytes (position (r + t) mod 4096 holds output[produced - 4096 + t]), so a
// whole group can be expanded from the output itself without the window.
// The caller guarantees kWideInputMax bytes of input and kWideOutputMax of
// room. Every read lies behind the byte being written, so the scratch bytes
// ahead of it are never read.
uint32_t ExpandGroupFromOutput(uint8_t* output, uint32_t* producedInOut, const uint8_t* input,
                               uint32_t p) {
  uint8_t* out = output + *producedInOut;
  uint32_t flags = input[p++];
  uint32_t bits = 8;
  while (bits > 0) {
    // Bits above the remaining ones are 0, so the count stops there.
    // Moved whether or not there are any: a branch on the count would be
    // mispredicted as often as the data changes its mind.
    const auto literals = static_cast<uint32_t>(std::countr_zero(~flags));
    std::memcpy(out, input + p, 8);
    out += literals;
    p += literals;
    flags >>= literals;
    bits -= literals;
    if (bits == 0) break;
    const uint8_t b0 = input[p];
    const uint8_t b1 = input[p + 1];
    p += 2;
    const uint32_t length = MatchLength(b1);
    const auto r = static_cast<uint32_t>(kDbmWindowStart + (out - output)) & kWindowMask;
    uint32_t distance = (r - MatchPosition(b0, b1)) & kWindowMask;
    if (distance == 0) distance = kDbmWindowSize;  // the byte about to be replaced
    const uint8_t* source = out - distance;
    if (distance >= length) {
      // Every byte the match needs lies behind out, already final: one
      // 32-byte move, read whole before it is written, takes them along
      // with scratch that the next element overwrites.
      uint8_t moved[32];
      std::memcpy(moved, source, 32);
      std::memcpy(out, moved, 32);
    } else {
      // The match overlaps itself: each byte repeats one written just before.
      for (uint32_t k = 0; k < length; ++k) out[k] = source[k];
    }
    out += length;
    flags >>= 1;
    --bits;
  }
  *producedInOut = static_cast<uint32_t>(out - output);
  return p;
}

// Puts the last 4096 output bytes back into the window, where the checked
// element-by-element steps expect them.
void RebuildWindow(uint8_t* window, const uint8_t* output, uint32_t produced) {
  const uint32_t r = (kDbmWindowStart + produced) & kWindowMask;
  const uint8_t* last = output + produced - kDbmWindowSize;
  std::memcpy(window + r, last, kDbmWindowSize - r);
  std::memcpy(window, last + (kDbmWindowSize - r), r);
}

// Runs the LZSS payload input[p, end) into at most limit bytes; p ends just
// past the last byte consumed. The writing and the counting form are this
// one routine: flag bits, lengths, cuts and input consumed are the same
// steps; only where the bytes go depends on kWrite (the writing form also
// takes whole groups from its own output once 4096 bytes are out), so both
// forms agree on every count. The state lives in locals so that the byte
// stores cannot be taken to alias it.
template <bool kWrite>
uint32_t ExpandLzss(uint8_t* window, uint8_t* output, uint32_t limit, const uint8_t* input,
                    uint32_t* position, uint32_t end) {
  uint32_t p = *position;
  uint32_t r = kDbmWindowStart;
  uint32_t produced = 0;

  // The counting form needs no window: what the steps consume and produce
  // never depends on the bytes themselves.
  const auto literal = [&](uint8_t c) {
    if constexpr (kWrite) {
      window[r] = c;
      r = (r + 1) & kWindowMask;
      output[produced] = c;
    }
    ++produced;
  };
  // Each byte is read from the window before it is written, so a match
  // that starts just behind r repeats the latest bytes.
  const auto match = [&](uint32_t from, uint32_t length) {
    if constexpr (!kWrite) {
      produced += length;
      return;
    }
    if (from + length <= kDbmWindowSize && r + length <= kDbmWindowSize) {
      // No wrap on either side: a forward byte copy keeps the read-before-
      // write order without the masks.
      const uint8_t* source = window + from;
      uint8_t* target = window + r;
      if constexpr (kWrite) {
        uint8_t* out = output + produced;
        for (uint32_t k = 0; k < length; ++k) {
          const uint8_t c = source[k];
          target[k] = c;
          out[k] = c;
        }
      }
      r = (r + length) & kWindowMask;
      produced += length;
      return;
    }
    for (uint32_t k = 0; k < length; ++k) {
      const uint8_t c = window[from];
      from = (from + 1) & kWindowMask;
      literal(c);
    }
  };

  uint32_t flags = 0;
  uint32_t bitsLeft = 0;
  bool windowStale = false;  // groups went straight from the output
  while (produced < limit) {
    if (bitsLeft == 0) {
      if constexpr (kWrite) {
        if (produced >= kDbmWindowSize && end - p >= kWideInputMax &&
            limit - produced >= kWideOutputMax) {
          p = ExpandGroupFromOutput(output, &produced, input, p);
          windowStale = true;
          continue;
        }
        // Input and room only shrink, so this happens once at most.
        if (windowStale) {
          RebuildWindow(window, output, produced);
          r = (kDbmWindowStart + produced) & kWindowMask;
          windowStale = false;
        }
      }
      if (end - p >= kGroupInputMax && limit - produced >= kGroupOutputMax) {
        // Enough input and room for any group: no element needs its checks.
        flags = input[p++];
        if (flags == 0xFFu && (!kWrite || r <= kDbmWindowSize - 8)) {
          // Eight literals, the common group of poorly compressible data.
          if constexpr (kWrite) {
            std::memcpy(window + r, input + p, 8);
            std::memcpy(output + produced, input + p, 8);
            r = (r + 8) & kWindowMask;
          }
          produced += 8;
          p += 8;
          continue;
        }
        for (int bit = 0; bit < 8; ++bit, flags >>= 1) {
          if (flags & 1u) {
            literal(input[p++]);
          } else {
            const uint8_t b0 = input[p];
            const uint8_t b1 = input[p + 1];
            p += 2;
            match(MatchPosition(b0, b1), MatchLength(b1));
          }
        }
        continue;
      }
      if (p == end) break;
      flags = input[p++];
      bitsLeft = 8;
    }
    if (flags & 1u) {
      if (p == end) break;
      literal(input[p++]);
    } else {
      if (end - p < 2) break;
      const uint8_t b0 = input[p];
      const uint8_t b1 = input[p + 1];
      p += 2;
      uint32_t length = MatchLength(b1);
      const uint32_t room = limit - produced;
      if (length > room) length = room;
      match(MatchPosition(b0, b1), length);
    }
    flags >>= 1;
    --bitsLeft;
  }
  *position = p;
  return produced;
}

}  // namespace

uint32_t DbmExpand(uint8_t* output, uint32_t outputLimit, const uint8_t* input, uint32_t inputStart,
                   uint32_t inputEnd, uint32_t* inputUsedOut, int* fatalOut) {
  if (inputUsedOut != nullptr) *inputUsedOut = 0;
  if (fatalOut != nullptr) *fatalOut = 0;
  if (input == nullptr) return 0;
  if (inputStart > inputEnd || inputEnd - inputStart < kDbmBlockHeadSize) return 0;

  const uint8_t* head = input + inputStart;
  const uint32_t declaredLength = ReadU32Le(head + 1);
  const uint64_t lastIndex = uint64_t{inputStart} + declaredLength;
  if (lastIndex > UINT32_MAX) return 0;
  // The block ends at its declared length even when more input follows.
  if (lastIndex + 1 < inputEnd) inputEnd = static_cast<uint32_t>(lastIndex + 1);
  if (inputEnd - inputStart < kDbmBlockHeadSize) return 0;

  const uint32_t expandedSize = ReadU32Le(head + 5);
  const uint32_t limit = outputLimit < expandedSize ? outputLimit : expandedSize;
  uint32_t p = inputStart + kDbmBlockHeadSize;
  uint32_t produced = 0;

  if (head[0] == kDbmMethodStored) {
    const uint32_t payload = inputEnd - p;
    produced = limit < payload ? limit : payload;
    if (output != nullptr && produced > 0) std::memcpy(output, input + p, produced);
    p += produced;
  } else {
    MemHolder<uint8_t> window(static_cast<uint8_t*>(MemAlloc(kDbmWindowSize)));
    if (window == nullptr) {
      if (fatalOut != nullptr) *fatalOut = 1;
    } else {
      MemFill(window.get(), 0, kDbmWindowSize);
      produced = output != nullptr
                     ? ExpandLzss<true>(window.get(), output, limit, input, &p, inputEnd)
                     : ExpandLzss<false>(window.get(), nullptr, limit, input, &p, inputEnd);
    }
  }
  if (inputUsedOut != nullptr) *inputUsedOut = p;
  return produced;
}

}  // namespace norvane
