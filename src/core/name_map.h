// A map from names (Shift-JIS texts, paths included) to values, the names
// compared as the system compares file names: Windows ignores the case of
// ASCII letters, POSIX systems ignore nothing. Open addressing, kept at most
// half full, so a lookup costs about one comparison whatever the count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/memory.h"
#include "core/sjis.h"

namespace norvane {

inline bool SameSystemName(const char* a, const char* b) {
#ifdef _WIN32
  return SjisCompareNoCase(a, b) == 0;
#else
  return std::strcmp(a, b) == 0;
#endif
}

inline uint64_t SystemNameHash(const char* text) {
  // FNV-1a over the bytes, ASCII letters folded where the system folds
  // them. A trail byte is folded too, which only puts more names in one
  // bucket; SameSystemName decides.
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const auto* p = reinterpret_cast<const uint8_t*>(text); *p != 0; ++p) {
    uint8_t c = *p;
#ifdef _WIN32
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
#endif
    hash = (hash ^ c) * 0x100000001b3ull;
  }
  return hash;
}

template <class Value>
class NameMap {
 public:
  // The value of name; none when it is not there.
  const Value* Find(const char* name) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = SystemNameHash(name) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[i];
      if (slot.name == nullptr) return nullptr;
      if (SameSystemName(slot.name.get(), name)) return &slot.value;
    }
  }
  Value* Find(const char* name) {
    return const_cast<Value*>(static_cast<const NameMap*>(this)->Find(name));
  }

  // Adds name with value unless it is there already (its value then stays).
  // false when memory ran out.
  [[nodiscard]] bool Add(const char* name, Value value) {
    if (Find(name) != nullptr) return true;
    if ((used_ + 1) * 2 > slots_.size() && !Grow()) return false;
    TextHolder copy(TextDuplicate(name));
    if (copy == nullptr) return false;
    Place(std::move(copy), std::move(value));
    ++used_;
    return true;
  }

  size_t size() const { return used_; }

 private:
  static constexpr size_t kFirstSlots = 64;

  struct Slot {
    TextHolder name;
    Value value{};
  };

  void Place(TextHolder name, Value value) {
    size_t i = SystemNameHash(name.get()) & (slots_.size() - 1);
    while (slots_[i].name != nullptr) i = (i + 1) & (slots_.size() - 1);
    slots_[i].name = std::move(name);
    slots_[i].value = std::move(value);
  }

  bool Grow() {
    const size_t count = slots_.empty() ? kFirstSlots : slots_.size() * 2;
    MemVector<Slot> grown;
    if (!grown.Reserve(count)) return false;
    for (size_t i = 0; i < count; ++i) (void)grown.PushBack(Slot{});
    std::swap(slots_, grown);
    for (Slot& slot : grown) {
      if (slot.name != nullptr) Place(std::move(slot.name), std::move(slot.value));
    }
    return true;
  }

  MemVector<Slot> slots_;
  size_t used_ = 0;
};

}  // namespace norvane
