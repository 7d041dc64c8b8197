/*
 * Null-tolerant helpers that measure C strings and build copies or joined strings in new MemAlloc
 * blocks, which pass to the caller.
 */
#include <cstring>

#include "core/memory.h"

namespace norvane {

size_t TextLength(const char* text) { return text == nullptr ? 0 : std::strlen(text); }

char* TextDuplicate(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(MemAlloc(length + 1));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

char* TextConcat(const char* a, const char* b, const char* c, const char* d, const char* e) {
  const char* parts[] = {a, b, c, d, e};
  size_t total = 0;
  for (const char* part : parts) total += TextLength(part);
  auto* result = static_cast<char*>(MemAlloc(total + 1));
  if (result == nullptr) return nullptr;
  char* out = result;
  for (const char* part : parts) {
    const size_t length = TextLength(part);
    // A null part was counted as 0 above, so it adds nothing here; memcpy must not get a null
    // source even for 0 bytes.
    if (part != nullptr) std::memcpy(out, part, length);
    out += length;
  }
  *out = '\0';
  return result;
}

}  // namespace norvane
