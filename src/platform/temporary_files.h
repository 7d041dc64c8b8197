// The files being written under a temporary name, which a run ending at once
// (a second Ctrl-C) must remove: a list of entries, one per file in flight,
// read by whatever ends the run while the writers go on. Entries are made by
// the writers and never freed, only reused, so the list holds any number of
// files, and removing them takes no lock and allocates nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>

namespace norvane::platform {

template <class Char>
class TemporaryFileList {
 public:
  static_assert(std::atomic<int>::is_always_lock_free, "the end needs lock-free entries");
  static_assert(std::atomic<void*>::is_always_lock_free, "the end needs a lock-free list");

  struct Entry {
    std::atomic<int> state{kFilling};
    Entry* next = nullptr;  // set before the entry is in the list, never changed after
    size_t room = 0;        // units the path may take, its terminator included
    Char* path = nullptr;   // in the entry's own block, after it
  };

  // Registers path (length units, without the terminator) as a file about to
  // be created: until Made says how that went, an end waits for it. none when
  // no entry could be had (allocate failed) or the run is ending: the file
  // must not be made then.
  template <class Allocate>
  Entry* Add(const Char* path, size_t length, Allocate allocate) {
    Entry* entry = Reuse(length);
    if (entry == nullptr) {
      const size_t room = (length + kRoomStep) / kRoomStep * kRoomStep;
      void* block = allocate(sizeof(Entry) + room * sizeof(Char));
      if (block == nullptr) return nullptr;
      entry = new (block) Entry;
      entry->room = room;
      entry->path = reinterpret_cast<Char*>(static_cast<unsigned char*>(block) + sizeof(Entry));
      std::memcpy(entry->path, path, length * sizeof(Char));
      entry->path[length] = Char{};
      entry->state.store(kPending);
      entry->next = head_.load();
      while (!head_.compare_exchange_weak(entry->next, entry)) {
      }
    } else {
      std::memcpy(entry->path, path, length * sizeof(Char));
      entry->path[length] = Char{};
      entry->state.store(kPending);
    }
    // Either the end, which sets the flag before it walks the list, sees this
    // entry pending and waits for it, or the writer sees the flag here.
    if (ending_.load()) {
      entry->state.store(kFree);
      return nullptr;
    }
    return entry;
  }

  // The file of an added entry was made (it is removed by an end from now
  // on) or not (the entry is free again).
  void Made(Entry* entry, bool made) {
    if (entry == nullptr) return;
    if (made) {
      entry->state.store(kActive);
    } else {
      entry->state.store(kFree);
    }
  }

  // The file has its final name or is gone: the entry is free again.
  void Drop(Entry* entry) {
    if (entry == nullptr) return;
    // An entry the end has claimed stays claimed: the process is ending.
    int expected = kActive;
    (void)entry->state.compare_exchange_strong(expected, kFree);
  }

  // Calls remove(path) for every file made and not dropped, after waiting
  // (pause() once per step, up to kMaxPauses steps) for the files being made
  // right now. Safe in a signal handler when remove and pause are.
  template <class Remove, class Pause>
  void RemoveAll(Remove remove, Pause pause) {
    ending_.store(true);
    int pauses = 0;
    for (Entry* entry = head_.load(); entry != nullptr; entry = entry->next) {
      for (;;) {
        const int state = entry->state.load();
        if ((state != kFilling && state != kPending) || pauses == kMaxPauses) break;
        pause();
        ++pauses;
      }
      int expected = kActive;
      // Claimed first, so that no writer can change the path being read.
      if (entry->state.compare_exchange_strong(expected, kRemoving)) remove(entry->path);
    }
  }

 private:
  enum : int { kFree, kFilling, kPending, kActive, kRemoving };
  // Rooms come in steps, so that an entry fits the next paths of its kind.
  static constexpr size_t kRoomStep = 256;
  // A file being made takes one system call; the end waits at most this many
  // pauses for all of them together.
  static constexpr int kMaxPauses = 2000;

  Entry* Reuse(size_t length) {
    for (Entry* entry = head_.load(); entry != nullptr; entry = entry->next) {
      if (entry->room <= length) continue;
      int expected = kFree;
      if (entry->state.compare_exchange_strong(expected, kFilling)) return entry;
    }
    return nullptr;
  }

  std::atomic<Entry*> head_{nullptr};
  std::atomic<bool> ending_{false};
};

}  // namespace norvane::platform
