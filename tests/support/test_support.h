// Test helpers shared by every test program: a Stream that fails on demand,
// one that keeps what is written, temporary folders, a ProgressSink that
// records what it is told, and text conversions between the tests' UTF-8 and
// the system's Shift-JIS.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/error_context.h"
#include "core/output_settings.h"
#include "core/progress_sink.h"
#include "core/stream.h"
#include "job/job_api.h"
#include "job/run_context.h"
#include "platform/platform.h"

namespace norvane::test {

// A test's own stream object, in heap memory that the allocation seam does
// not count: StreamDestroy frees it as any stream, while a sweep over the
// allocations counts only those of the code under test.
template <class T, class... Args>
T* HeapNew(Args&&... args) {
  void* block = platform::HeapAllocate(sizeof(T));
  if (block == nullptr) return nullptr;
  return new (block) T(std::forward<Args>(args)...);
}

// ---- Texts ----
// UTF-8 → Shift-JIS (paths: '/' becomes '\') and back, through the platform.
std::string Sjis(const std::string& utf8);
std::string SjisPath(const std::string& utf8);
std::string Utf8(const std::string& sjis);
// The native path for a Shift-JIS path.
std::filesystem::path NativePath(const std::string& sjisPath);
// The Shift-JIS form of a native path.
std::string SjisFromNative(const std::filesystem::path& path);

// ---- Files ----
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
// A standard bottom-up bitmap file of 24 or 32 bits (40-byte header, no
// compression, rows padded to 4 bytes), every pixel byte fill.
std::vector<uint8_t> StandardBitmapFile(uint32_t width, uint32_t height, uint32_t bits,
                                        uint8_t fill);
// Every regular file below root, as '/'-separated relative UTF-8 paths, sorted.
std::vector<std::string> ListTree(const std::filesystem::path& root);
// Every entry below root, folders too (with a final '/'), sorted likewise.
std::vector<std::string> ListEntries(const std::filesystem::path& root);

// A fresh folder below the system's temporary folder, removed with its
// contents when the object goes.
class TempFolder {
 public:
  explicit TempFolder(const std::string& tag = "norvane");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& native() const { return path_; }
  // Shift-JIS, ending in '\'.
  std::string sjis() const;
  // Through char8_t: a plain std::string would be taken in the ANSI code page on Windows.
  std::filesystem::path operator/(const std::string& utf8) const {
    return path_ / std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
  }

 private:
  std::filesystem::path path_;
};

// ---- Streams ----
// Wraps a stream and fails the n-th call of the chosen kinds (1 = the next
// one); counts every call. Destroying it destroys the inner stream when it
// owns it.
class FaultyStream final : public Stream {
 public:
  enum Op : uint32_t { kRead = 1, kWrite = 2, kSeek = 4, kTell = 8, kSize = 16, kFlush = 32 };

  static FaultyStream* Wrap(Stream* inner, bool ownsInner);

  // Fails the n-th call counted over the kinds in ops (a mask of Op); 0 off.
  // With sticky, every later call of those kinds fails too.
  void FailAt(uint32_t ops, uint64_t n, bool sticky = false);

  uint64_t reads = 0, writes = 0, seeks = 0, tells = 0, sizes = 0, flushes = 0;
  uint64_t bytesRead = 0, bytesWritten = 0;
  uint32_t largestRead = 0;

  int Open(const char* name, uint32_t access, uint32_t mode) override;
  void Close() override;
  uint32_t Read(void* buffer, uint32_t count) override;
  uint32_t Write(const void* buffer, uint32_t count) override;
  int Tell(uint64_t* position) override;
  int Seek(int64_t distance, int origin) override;
  int Size(uint64_t* size) override;
  int Flush() override;
  const char* Path() override;

  // Public for HeapNew; Wrap is the way to make one.
  FaultyStream(Stream* inner, bool ownsInner) : inner_(inner), ownsInner_(ownsInner) {}

 private:
  ~FaultyStream() override;
  bool Fails(Op op);

  Stream* inner_;
  bool ownsInner_;
  uint32_t failOps_ = 0;
  uint64_t failAt_ = 0;
  uint64_t counted_ = 0;
  bool sticky_ = false;
};

// A read-only MemoryStream over a copy of bytes that the holder keeps alive.
class MemoryItem {
 public:
  explicit MemoryItem(std::vector<uint8_t> bytes);
  ~MemoryItem();
  Stream* stream() const { return stream_; }
  uint64_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
  Stream* stream_;
};

// An output stream that keeps what is written to it: core's growing memory
// stream, in MemAlloc memory (so an allocation sweep counts its growth).
class SinkStream {
 public:
  SinkStream();
  Stream* stream() const { return stream_.get(); }
  // What was written so far.
  std::vector<uint8_t> Written() const;

 private:
  MemBuffer bytes_;  // declared first: the stream writes into it until it goes
  StreamHolder stream_;
};

// ---- Job records ----
// A new ErrorContext of the default capacity.
ErrorContextHolder MakeErrorContext();

struct LogLine {
  std::string message;  // Shift-JIS
  std::string name;     // Shift-JIS; empty when none was given
  bool hasName;
};

// A ProgressSink with every callback installed, recording what it is told.
// A listener that records every call, with a sink of its own for the code
// that takes one; a job built for it (JobBuild) reports here too.
class RecordingSink final : public JobListener {
 public:
  RecordingSink();
  ~RecordingSink() override;
  RecordingSink(const RecordingSink&) = delete;
  RecordingSink& operator=(const RecordingSink&) = delete;

  ProgressSink* sink() const { return sink_; }

  // The output settings of the code a test runs with this sink.
  int imageFormat = kImageFormatBmp;
  int pngLevel = kDefaultPngLevel;
  OutputSettings Settings() const {
    OutputSettings settings;
    settings.imageFormat = imageFormat;
    settings.pngLevel = pngLevel;
    return settings;
  }
  // Answer "abort" from the n-th abort question on (1 = the first); 0 never.
  uint64_t abortFrom = 0;

  uint64_t abortQuestions = 0;
  uint64_t pauseWaits = 0;
  bool finished = false;
  std::vector<LogLine> logs;
  std::vector<std::string> sources;       // Shift-JIS
  std::vector<std::string> destinations;  // Shift-JIS
  uint32_t filesDone = 0, fileTotal = 0;
  uint32_t filesWritten = 0, itemsDone = 0, itemTotal = 0;

  // The log lines as UTF-8 "message(name)" texts, as a front end shows them.
  std::vector<std::string> Utf8Lines() const;

  int AbortRequested() override;
  void ShowSource(const char* text) override;
  void ShowDestination(const char* text) override;
  void FileProgress(uint32_t filesDone, uint32_t fileTotal) override;
  void ItemProgress(uint32_t filesWritten, uint32_t itemsDone, uint32_t itemTotal) override;
  void Log(const char* message, const char* name) override;
  void WaitWhilePaused() override;
  void Finished() override;

 private:
  ProgressSink* sink_;
};

// A run on the calling thread over paths, reporting to recorder, with the
// recorder's output settings.
inline RunContext SerialRun(PathManager* paths, const RecordingSink& recorder,
                            ErrorContext* errors) {
  RunContext run;
  run.settings = recorder.Settings();
  run.reporter = recorder.sink();
  run.paths = paths;
  run.errors = errors;
  return run;
}

}  // namespace norvane::test
