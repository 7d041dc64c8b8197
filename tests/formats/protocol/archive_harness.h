// What the archive module tests share: a stream over fixture bytes that can
// fail the read of one byte and tells how it was read, and a run of one
// module over a stream the way the extraction thread runs it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/error_context.h"
#include "core/path_manager.h"
#include "core/stream.h"
#include "job/module_table.h"
#include "support/test_support.h"

namespace norvane::test {

// A read-only stream over bytes the test keeps alive.
class FixtureStream final : public Stream {
 public:
  static FixtureStream* Create(const std::vector<uint8_t>* bytes) {
    return HeapNew<FixtureStream>(bytes);
  }

  // Any read that would deliver the byte at offset fails (returns nothing).
  uint64_t poisonOffset = UINT64_MAX;
  uint32_t largestRead = 0;
  uint64_t bytesRead = 0;

  int Open(const char*, uint32_t, uint32_t) override { return 0; }
  void Close() override {}
  uint32_t Read(void* buffer, uint32_t count) override {
    const uint64_t left = bytes_->size() - std::min<uint64_t>(position_, bytes_->size());
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(count, left));
    if (poisonOffset >= position_ && poisonOffset < position_ + n) return 0;
    largestRead = std::max(largestRead, n);
    bytesRead += n;
    if (n > 0) std::memcpy(buffer, bytes_->data() + position_, n);
    position_ += n;
    return n;
  }
  uint32_t Write(const void*, uint32_t) override { return 0; }
  int Tell(uint64_t* position) override {
    *position = position_;
    return 1;
  }
  int Seek(int64_t distance, int origin) override {
    int64_t base = 0;
    if (origin == StreamSeekCurrent) base = static_cast<int64_t>(position_);
    if (origin == StreamSeekEnd) base = static_cast<int64_t>(bytes_->size());
    if (base + distance < 0) return 0;
    position_ = static_cast<uint64_t>(base + distance);
    return 1;
  }
  int Size(uint64_t* size) override {
    *size = bytes_->size();
    return 1;
  }
  int Flush() override { return 1; }
  const char* Path() override { return ""; }
  // Public for HeapNew; Create is the way to make one.
  explicit FixtureStream(const std::vector<uint8_t>* bytes) : bytes_(bytes) {}

 private:
  ~FixtureStream() override = default;

  const std::vector<uint8_t>* bytes_;
  uint64_t position_ = 0;
};

// One input file through one module, as the extraction thread offers it:
// the full path on the name stack, the relative name as the relative folder.
struct ModuleRun {
  explicit ModuleRun(const std::string& tag = "archive") : out(tag) {
    EXPECT_EQ(PathManagerInit(&paths), 1);
    EXPECT_EQ(PathManagerSetRoot(&paths, out.sjis().c_str()), 1);
  }
  ~ModuleRun() { PathManagerRelease(&paths); }

  // recognised: whether create returned an object; the result is Expand's.
  int Run(DecoderCreateFn create, Stream* stream, const std::string& relativeName) {
    const std::string full = SjisPath("C:/in/") + relativeName;
    EXPECT_EQ(ErrorContextPushName(errors.get(), full.c_str()), 1);
    EXPECT_EQ(PathManagerPushRelativeDir(&paths, relativeName.c_str()), 1);
    int result = 0;
    DecoderObject* object = create(relativeName.c_str(), stream, kWholeStream, nullptr,
                                  errors.get());
    recognised = object != nullptr;
    if (object != nullptr) {
      RunContext run = SerialRun(&paths, recorder, errors.get());
      result = DecoderExpand(object, run);
      destroyed = DecoderDestroy(object, errors.get());
    }
    // Both stacks are as the thread left them.
    additionalDepthAfter = PathManagerAdditionalDepth(&paths);
    topNameAfter = ErrorContextTopName(errors.get()) != nullptr
                       ? ErrorContextTopName(errors.get())
                       : "";
    EXPECT_EQ(PathManagerPopRelativeDir(&paths), 1);
    EXPECT_EQ(ErrorContextPopName(errors.get()), 1);
    return result;
  }

  std::vector<std::string> Tree() const { return ListTree(out.native()); }

  TempFolder out;
  RecordingSink recorder;
  ErrorContextHolder errors = MakeErrorContext();
  PathManager paths{};
  bool recognised = false;
  int destroyed = 0;
  uint32_t additionalDepthAfter = 0;
  std::string topNameAfter;
};

inline std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace norvane::test
