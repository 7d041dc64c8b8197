// Entries read before their turn, a window ahead of the one the job's
// thread is at: the items of an archive, or the files of a batch. Entry j is
// staged into slot j % window once every entry before it has been, and
// taken from there at its turn.
#pragma once

#include <cstdint>

#include "core/memory.h"

namespace norvane {

template <class Staged>
class ReadAheadRing {
 public:
  // Room for window entries; false when memory ran out (the run then reads
  // each entry at its turn).
  [[nodiscard]] bool Start(uint32_t window) {
    window_ = window;
    next_ = 0;
    return slots_.Allocate(window);
  }
  bool Active() const { return !slots_.empty(); }

  // Stages every entry below count up to i + window - 1 that is not yet,
  // with stage(j, slot).
  template <class Stage>
  void StageUpTo(uint32_t i, uint32_t count, Stage&& stage) {
    if (!Active()) return;
    for (; next_ < count && next_ < i + window_; ++next_) stage(next_, slots_[next_ % window_]);
  }
  // The slot of entry i; none without a ring.
  Staged* At(uint32_t i) { return Active() ? &slots_[i % window_] : nullptr; }
  Staged* begin() { return slots_.begin(); }
  Staged* end() { return slots_.end(); }

 private:
  MemArray<Staged> slots_;
  uint32_t window_ = 0;
  uint32_t next_ = 0;
};

}  // namespace norvane
