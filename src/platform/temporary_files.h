// The files being written that a run ending at once (a second Ctrl-C) must
// remove: a fixed table of paths in the system's own form, filled by the
// writers and read by a signal handler, so it takes no lock and allocates
// nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>

namespace norvane::platform {

template <class Char, size_t kRoom>
class TemporaryFileTable {
 public:
  static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free slots");

  // The slot that holds path (length units, without the terminator); -1 when
  // it does not fit or every slot is taken.
  int Add(const Char* path, size_t length) {
    if (length >= kRoom) return -1;
    for (int i = 0; i < kSlots; ++i) {
      int expected = kFree;
      if (slots_[i].state.compare_exchange_strong(expected, kFilling)) {
        std::memcpy(slots_[i].path, path, (length + 1) * sizeof(Char));
        slots_[i].state.store(kActive);
        return i;
      }
    }
    return -1;
  }

  void Drop(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    // A slot the handler has claimed stays claimed: the process is ending.
    int expected = kActive;
    (void)slots_[slot].state.compare_exchange_strong(expected, kFree);
  }

  // Calls remove(path) for every active slot; safe in a signal handler when
  // remove is.
  template <class Remove>
  void RemoveAll(Remove remove) {
    for (Slot& slot : slots_) {
      int expected = kActive;
      // Claimed first, so that no writer can change the path being read.
      if (slot.state.compare_exchange_strong(expected, kRemoving)) remove(slot.path);
    }
  }

 private:
  static constexpr int kSlots = 16;
  enum : int { kFree, kFilling, kActive, kRemoving };
  struct Slot {
    std::atomic<int> state{kFree};
    Char path[kRoom];
  };
  Slot slots_[kSlots];
};

}  // namespace norvane::platform
