#include "support/test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/memory.h"
#include "platform/platform.h"

namespace norvane::test {

namespace {

// Takes ownership of text: it is copied, then released with MemFree, so callers must not use the
// pointer again. Null means the conversion failed and throws.
std::string Take(char* text) {
  if (text == nullptr) throw std::runtime_error("text conversion failed");
  std::string result(text);
  MemFree(text);
  return result;
}

}  // namespace

std::string Sjis(const std::string& utf8) { return Take(platform::SjisFromUtf8(utf8.c_str(), 0)); }

std::string SjisPath(const std::string& utf8) {
  return Take(platform::SjisFromUtf8(utf8.c_str(), platform::kTextPath));
}

std::string Utf8(const std::string& sjis) { return Take(platform::Utf8FromSjis(sjis.c_str(), 0)); }

std::filesystem::path NativePath(const std::string& sjisPath) {
#ifdef _WIN32
  // Windows paths go through wide text, because a narrow string would be read in the ANSI code
  // page.
  wchar_t* wide = platform::WideFromSjis(sjisPath.c_str(), platform::kTextPath);
  if (wide == nullptr) throw std::runtime_error("text conversion failed");
  std::filesystem::path result(wide);
  MemFree(wide);
  return result;
#else
  return std::filesystem::path(Take(platform::Utf8FromSjis(sjisPath.c_str(), platform::kTextPath)));
#endif
}

std::string SjisFromNative(const std::filesystem::path& path) {
#ifdef _WIN32
  // Source-tree paths compiled in on the build machine ("/work/...") have no
  // drive under Wine; the absolute form gives them one.
  if (path.has_root_directory() && !path.has_root_name()) {
    const std::filesystem::path absolute = std::filesystem::absolute(path);
    return Take(platform::SjisFromWide(absolute.c_str(), platform::kTextPath));
  }
  return Take(platform::SjisFromWide(path.c_str(), platform::kTextPath));
#else
  // The native narrow path is taken as UTF-8 here.
  return Take(platform::SjisFromUtf8(path.c_str(), platform::kTextPath));
#endif
}

std::vector<uint8_t> StandardBitmapFile(uint32_t width, uint32_t height, uint32_t bits,
                                        uint8_t fill) {
  // Row bytes rounded up to a multiple of 4: 5 pixels at 24 bits are 15 bytes, and (15 + 3) & ~3
  // gives 16.
  const uint32_t stride = (width * bits / 8 + 3) & ~3u;
  std::vector<uint8_t> b(54 + size_t{stride} * height, fill);
  // The header is 14 + 40 bytes. Clearing it after the fill leaves every field not set below at
  // zero; row padding keeps the fill value.
  std::fill(b.begin(), b.begin() + 54, 0);
  // Writes little-endian whatever the host's byte order: 54 becomes 36 00 00 00 in hex.
  auto put32 = [&b](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<uint32_t>(b.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, width);
  put32(22, height);
  // One colour plane. This and the bit depth are 16-bit fields whose high bytes are already zero.
  b[26] = 1;
  b[28] = static_cast<uint8_t>(bits);
  put32(34, stride * height);
  return b;
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> ListTree(const std::filesystem::path& root) {
  std::vector<std::string> result;
  // A missing root lists as empty instead of throwing, so a test can expect that nothing was
  // written.
  if (!std::filesystem::exists(root)) return result;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const auto relative = std::filesystem::relative(entry.path(), root).generic_u8string();
    result.emplace_back(relative.begin(), relative.end());
  }
  // Directory iteration has no defined order; sorting makes the list comparable.
  std::sort(result.begin(), result.end());
  return result;
}

std::vector<std::string> ListEntries(const std::filesystem::path& root) {
  std::vector<std::string> result;
  if (!std::filesystem::exists(root)) return result;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const auto relative = std::filesystem::relative(entry.path(), root).generic_u8string();
    result.emplace_back(relative.begin(), relative.end());
    // is_directory follows links, so a link to a folder needs the second check to be listed
    // without the slash.
    if (entry.is_directory() && !entry.is_symlink()) result.back() += '/';
  }
  std::sort(result.begin(), result.end());
  return result;
}

TempFolder::TempFolder(const std::string& tag) {
  // The counter separates folders made within one clock tick, also across threads; the clock value
  // separates one run from another.
  static std::atomic<uint64_t> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  path_ = std::filesystem::temp_directory_path() /
          (tag + "-" + std::to_string(stamp) + "-" + std::to_string(++counter));
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would end the program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::sjis() const {
  std::string text = SjisFromNative(path_);
  // The final separator lets tests append a file name directly.
  if (text.empty() || text.back() != '\\') text += '\\';
  return text;
}

// Returns null when the allocation fails; inner is then untouched and still the caller's, even
// with ownsInner.
FaultyStream* FaultyStream::Wrap(Stream* inner, bool ownsInner) {
  return HeapNew<FaultyStream>(inner, ownsInner);
}

// Counting restarts here, so n is relative to this call. The public totals are not reset.
void FaultyStream::FailAt(uint32_t ops, uint64_t n, bool sticky) {
  failOps_ = ops;
  failAt_ = n;
  counted_ = 0;
  sticky_ = sticky;
}

// Only calls of the chosen kinds advance the count, and only while a failure is set. With kRead |
// kWrite and n = 3, the sequence read, seek, write, read fails at the last read; the next read
// passes unless sticky.
bool FaultyStream::Fails(Op op) {
  if ((failOps_ & op) == 0 || failAt_ == 0) return false;
  ++counted_;
  return sticky_ ? counted_ >= failAt_ : counted_ == failAt_;
}

// Open and Close have no Op, so they are neither counted nor made to fail.
int FaultyStream::Open(const char* name, uint32_t access, uint32_t mode) {
  return StreamOpen(inner_, name, access, mode);
}

void FaultyStream::Close() { StreamClose(inner_); }

// Totals include refused calls. A refused read returns 0 before reaching the inner stream, so its
// position and the buffer stay as they were. largestRead records the size asked for, bytesRead
// what was delivered.
uint32_t FaultyStream::Read(void* buffer, uint32_t count) {
  ++reads;
  largestRead = std::max(largestRead, count);
  if (Fails(kRead)) return 0;
  const uint32_t n = StreamRead(inner_, buffer, count);
  bytesRead += n;
  return n;
}

uint32_t FaultyStream::Write(const void* buffer, uint32_t count) {
  ++writes;
  if (Fails(kWrite)) return 0;
  const uint32_t n = StreamWrite(inner_, buffer, count);
  bytesWritten += n;
  return n;
}

int FaultyStream::Tell(uint64_t* position) {
  ++tells;
  // A refused call leaves *position unwritten.
  if (Fails(kTell)) return 0;
  return StreamTell(inner_, position);
}

int FaultyStream::Seek(int64_t distance, int origin) {
  ++seeks;
  if (Fails(kSeek)) return 0;
  return StreamSeek(inner_, distance, origin);
}

int FaultyStream::Size(uint64_t* size) {
  ++sizes;
  if (Fails(kSize)) return 0;
  return StreamSize(inner_, size);
}

int FaultyStream::Flush() {
  ++flushes;
  if (Fails(kFlush)) return 0;
  return StreamFlush(inner_);
}

const char* FaultyStream::Path() { return StreamPath(inner_); }

FaultyStream::~FaultyStream() {
  if (ownsInner_) StreamDestroy(inner_);
}

// The stream reads straight from bytes_, so bytes_ must stay declared before stream_ and must not
// be resized while the stream lives.
MemoryItem::MemoryItem(std::vector<uint8_t> bytes)
    : bytes_(std::move(bytes)),
      stream_(MemoryStreamCreate(bytes_.data(), bytes_.size(), StreamAccessRead)) {
  if (stream_ == nullptr) throw std::runtime_error("MemoryStreamCreate failed");
}

// Runs before bytes_ is destroyed, so the stream never outlives its memory.
MemoryItem::~MemoryItem() { StreamDestroy(stream_); }

SinkStream::SinkStream() : stream_(GrowingMemoryStreamCreate(&bytes_)) {
  if (stream_ == nullptr) throw std::runtime_error("GrowingMemoryStreamCreate failed");
}

// The length comes from the stream, not from the buffer.
std::vector<uint8_t> SinkStream::Written() const {
  uint64_t size = 0;
  if (!StreamSize(stream_.get(), &size)) throw std::runtime_error("StreamSize failed");
  return std::vector<uint8_t>(bytes_.data(), bytes_.data() + size);
}

ErrorContextHolder MakeErrorContext() { return ErrorContextHolder(ErrorContextCreate(0)); }

RecordingSink::RecordingSink() : sink_(ProgressSinkCreate()) {
  if (sink_ == nullptr) throw std::runtime_error("ProgressSinkCreate failed");
  JobListenerInstall(sink_, this);
}

// Questions are counted even when abortFrom is 0. With abortFrom = 3 the first two answers are 0
// and all later ones 1.
int RecordingSink::AbortRequested() {
  ++abortQuestions;
  return abortFrom != 0 && abortQuestions >= abortFrom ? 1 : 0;
}

void RecordingSink::ShowSource(const char* text) {
  // Null is kept as an empty entry, so the number of entries still equals the number of calls.
  sources.emplace_back(text != nullptr ? text : "");
}

void RecordingSink::ShowDestination(const char* text) {
  destinations.emplace_back(text != nullptr ? text : "");
}

// Only the latest values are kept, not a history.
void RecordingSink::FileProgress(uint32_t done, uint32_t total) {
  filesDone = done;
  fileTotal = total;
}

void RecordingSink::ItemProgress(uint32_t written, uint32_t done, uint32_t total) {
  filesWritten = written;
  itemsDone = done;
  itemTotal = total;
}

void RecordingSink::Log(const char* message, const char* name) {
  // hasName tells a null name from an empty one, since both are stored as empty text.
  logs.push_back(
      LogLine{message != nullptr ? message : "", name != nullptr ? name : "", name != nullptr});
}

void RecordingSink::WaitWhilePaused() { ++pauseWaits; }

void RecordingSink::Finished() { finished = true; }

RecordingSink::~RecordingSink() { ProgressSinkDestroy(sink_); }

// Parentheses are added even without a name, so these lines differ from the dialog's, which shows
// such a message alone.
std::vector<std::string> RecordingSink::Utf8Lines() const {
  std::vector<std::string> lines;
  for (const LogLine& line : logs) {
    lines.push_back(Utf8(line.message) + "(" + Utf8(line.name) + ")");
  }
  return lines;
}

}  // namespace norvane::test
