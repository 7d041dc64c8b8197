// Fuzz target for DbmExpand: the writing and the counting form must agree,
// and both must match a plain byte-by-byte expansion of the same block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/dbm/dbm_expand.h"

namespace {

uint32_t ReadU32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The expansion written as plainly as possible, one element at a time.
uint32_t Reference(std::vector<uint8_t>* out, uint32_t limit, const uint8_t* in, uint32_t start,
                   uint32_t end, uint32_t* used) {
  *used = 0;
  if (start > end || end - start < 9) return 0;
  const uint32_t length = ReadU32(in + start + 1);
  if (uint64_t{start} + length > 0xFFFFFFFFu) return 0;
  if (uint64_t{start} + 1 + length < end) end = start + 1 + length;
  if (end - start < 9) return 0;
  const uint32_t expanded = ReadU32(in + start + 5);
  if (expanded < limit) limit = expanded;
  uint32_t p = start + 9;
  if (in[start] == 0) {
    while (p < end && out->size() < limit) out->push_back(in[p++]);
    *used = p;
    return static_cast<uint32_t>(out->size());
  }
  uint8_t window[4096] = {};
  uint32_t r = 4078;
  uint32_t flags = 0;
  while (out->size() < limit) {
    if ((flags & 0x100u) == 0) {
      if (p == end) break;
      flags = in[p++] | 0xFF00u;
    }
    if (flags & 1u) {
      if (p == end) break;
      const uint8_t c = in[p++];
      window[r] = c;
      r = (r + 1) & 4095;
      out->push_back(c);
    } else {
      if (end - p < 2) break;
      uint32_t position = in[p] | ((in[p + 1] & 0xF0u) << 4);
      uint32_t count = (in[p + 1] & 0x0Fu) + 3;
      p += 2;
      while (count-- > 0 && out->size() < limit) {
        const uint8_t c = window[position];
        position = (position + 1) & 4095;
        window[r] = c;
        r = (r + 1) & 4095;
        out->push_back(c);
      }
    }
    flags >>= 1;
  }
  *used = p;
  return static_cast<uint32_t>(out->size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two bytes choose the output limit (scaled up to a few hundred KiB) and
  // one the start index; the rest is the input.
  if (size < 3) return 0;
  const uint32_t limit = (uint32_t{data[0]} | (uint32_t{data[1]} << 8)) * 5;
  const uint32_t start = data[2] % 16;
  std::vector<uint8_t> input(data + 3, data + size);
  const auto end = static_cast<uint32_t>(input.size());

  std::vector<uint8_t> output(limit + 1, 0xA5);
  uint32_t used = 0;
  int fatal = 0;
  const uint32_t produced =
      norvane::DbmExpand(output.data(), limit, input.data(), start, end, &used, &fatal);
  if (fatal != 0 || produced > limit || used > end) __builtin_trap();
  if (output[limit] != 0xA5) __builtin_trap();  // nothing written past the limit

  uint32_t countedUsed = 0;
  const uint32_t counted =
      norvane::DbmExpand(nullptr, limit, input.data(), start, end, &countedUsed, nullptr);
  if (counted != produced || countedUsed != used) __builtin_trap();

  std::vector<uint8_t> expected;
  uint32_t expectedUsed = 0;
  const uint32_t reference = Reference(&expected, limit, input.data(), start, end, &expectedUsed);
  if (reference != produced || expectedUsed != used) __builtin_trap();
  if (produced > 0 && std::memcmp(expected.data(), output.data(), produced) != 0) __builtin_trap();
  return 0;
}
