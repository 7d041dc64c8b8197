// One whole conversion of one input file, as norvane-convert runs it: the
// bytes become a file, a job with that file alone runs through the job entry
// the front ends use (JobRun) and so through the extraction thread's code
// (the top-level module table, every module, nested archives, the sniffers,
// the BMP, PNG and WAV writers), and afterwards the run is checked for its
// promises: nothing was created, changed or removed outside the output root,
// nothing below the root is a link, and the input is untouched. The output
// root is made afresh for every run and removed after.
//
// The first byte chooses how the run is set up (picture format, PNG level,
// the input's name); the rest is the file.
//
// Besides comparing the folders before and after, every call of the program
// that creates, replaces or removes a name is passed through a wrapper here
// (linked with --wrap), which stops at once when the name lies outside the
// root: an escape is caught even where no snapshot would see it, say in /etc.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "core/memory.h"
#include "job/job_api.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

// Keeps one run small: a hostile header may ask for gigabytes, which the
// program must refuse with its memory message rather than take.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=256";
}

namespace {

// Largest file the program may write in one run; a longer write fails the
// way a full disk would (EFBIG instead of the signal).
constexpr rlim_t kFileSizeLimit = rlim_t{64} << 20;
// Pixels of one picture, far below the program's default, for the same reason.
constexpr uint64_t kPixelLimit = uint64_t{4} << 20;

struct Setup {
  int imageFormat;
  int pngLevel;
  const char* name;  // Shift-JIS
};

// Names of the input: plain, with an archive's extension, one whose second
// byte is '\' inside a double-byte character (表), one with a 0x7C trail (ポ).
constexpr const char* kInputNames[] = {"in.dat", "game.aos", "\x95\x5C.dpk", "\x83\x7C.dwv"};

Setup SetupFromByte(uint8_t byte) {
  static constexpr int kFormats[] = {norvane::kImageFormatBmp, norvane::kImageFormatPng,
                                     norvane::kImageFormatPngForAlpha,
                                     norvane::kImageFormatPng};
  return Setup{kFormats[byte & 3], (byte >> 2) & 1, kInputNames[(byte >> 3) & 3]};
}

// The folders of this process: base/ holds a sentinel folder with a file,
// in/ (the input) and a deep output root, so that a name climbing out of the
// root by a few levels still lands where the snapshot sees it.
struct Folders {
  std::string base;
  std::string in;
  std::string root;      // no trailing '/'
  std::string rootSjis;  // the same in the program's form
  std::string inSjis;    // in/ in the program's form, ending in '\'
};

Folders* folders = nullptr;
bool checking = false;

[[noreturn]] void Fail(const char* what, const std::string& path) {
  fprintf(stderr, "convert_fuzzer: %s: %s\n", what, path.c_str());
  __builtin_trap();
}

// The absolute form of path with "." and ".." taken out, without asking the
// file system.
std::string Lexical(const char* path) {
  std::string full;
  if (path[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return std::string();
    full = std::string(cwd) + "/" + path;
  } else {
    full = path;
  }
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= full.size()) {
    size_t next = full.find('/', at);
    if (next == std::string::npos) next = full.size();
    const std::string part = full.substr(at, next - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = next + 1;
  }
  std::string result;
  for (const std::string& part : parts) result += "/" + part;
  return result.empty() ? "/" : result;
}

bool Below(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

// Stops the run when a name the program is about to create, replace or
// remove lies outside the output root, by its spelling or through a link in
// the folders above it.
void CheckTarget(int dirfd, const char* path) {
  if (!checking || folders == nullptr || path == nullptr) return;
  std::string spelled = path;
  if (path[0] != '/' && dirfd != AT_FDCWD) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) Fail("a name relative to an unknown folder", spelled);
    target[n] = '\0';
    spelled = std::string(target) + "/" + path;
  }
  const std::string lexical = Lexical(spelled.c_str());
  if (!Below(lexical, folders->root)) Fail("a name outside the output root", spelled);
  const std::string parent = lexical.substr(0, lexical.rfind('/'));
  char resolved[PATH_MAX];
  if (realpath(parent.c_str(), resolved) != nullptr && std::string(resolved) != folders->root &&
      !Below(resolved, folders->root)) {
    Fail("a name whose folder leads outside the output root", spelled);
  }
}

bool Writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

// Everything below a folder, not following links: kind, size, time, inode.
using Entry = std::tuple<int, uintmax_t, int64_t, uintmax_t>;
using Snapshot = std::map<std::string, Entry>;

Snapshot Take(const std::string& folder, const std::string& skip) {
  Snapshot snapshot;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, error), end;
  for (; !error && it != end; it.increment(error)) {
    const std::string path = it->path().string();
    if (path == skip) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) continue;
    snapshot[path] = Entry{static_cast<int>(st.st_mode & S_IFMT),
                           S_ISREG(st.st_mode) ? static_cast<uintmax_t>(st.st_size) : 0,
                           int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec,
                           static_cast<uintmax_t>(st.st_ino)};
  }
  if (error) Fail("cannot list", folder);
  return snapshot;
}

// Below the root only plain folders and files with one name each.
void CheckOutputTree(const std::string& root) {
  std::error_code error;
  fs::recursive_directory_iterator it(root, error), end;
  for (; !error && it != end; it.increment(error)) {
    const std::string path = it->path().string();
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) Fail("cannot examine an output", path);
    if (S_ISDIR(st.st_mode)) continue;
    if (!S_ISREG(st.st_mode)) Fail("an output that is not a plain file or folder", path);
    if (st.st_nlink != 1) Fail("an output with another name elsewhere", path);
  }
  if (error) Fail("cannot list the output root", root);
}

std::string SjisOf(const std::string& utf8) {
  char* text = norvane::platform::SjisFromUtf8(utf8.c_str(), norvane::platform::kTextPath);
  if (text == nullptr) Fail("cannot convert a folder name", utf8);
  std::string result(text);
  norvane::MemFree(text);
  return result;
}

std::string Utf8Of(const std::string& sjis) {
  char* text = norvane::platform::Utf8FromSjis(sjis.c_str(), norvane::platform::kTextPath);
  if (text == nullptr) Fail("cannot convert a file name", sjis);
  std::string result(text);
  norvane::MemFree(text);
  return result;
}

void MakeFolders() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/norvane-convert-fuzz-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) Fail("cannot make a temporary folder", pattern);
  char resolved[PATH_MAX];
  if (realpath(buffer.data(), resolved) == nullptr) Fail("cannot resolve", buffer.data());
  folders = new Folders;
  folders->base = resolved;
  folders->in = folders->base + "/in";
  folders->root = folders->base + "/a/b/c/d/out";
  std::error_code error;
  fs::create_directories(folders->base + "/sentinel", error);
  fs::create_directories(folders->in, error);
  fs::create_directories(folders->base + "/a/b/c/d", error);
  std::ofstream(folders->base + "/sentinel/keep.txt") << "must stay as it is\n";
  if (error) Fail("cannot make the folders in", folders->base);
  folders->rootSjis = SjisOf(folders->root);
  folders->inSjis = SjisOf(folders->in) + "\\";
}

void RemoveFolders() {
  if (folders == nullptr) return;
  std::error_code error;
  fs::remove_all(folders->base, error);
}

// The job as the command line runs it for one PATH that is a file, through
// the same entry, on this thread: the same code, and the fuzzer sees a fault
// where it happens.
void Convert(const std::string& inputSjis, const Setup& setup) {
  std::string selection = inputSjis;
  selection.push_back('\0');
  selection.push_back('\0');
  norvane::JobRequest request;
  request.selection = selection.data();
  request.outputRoot = folders->rootSjis.c_str();
  request.maxPixels = kPixelLimit;
  request.imageFormat = setup.imageFormat;
  request.pngLevel = setup.pngLevel;
  norvane::JobListener listener;
  if (norvane::JobRun(request, &listener) != norvane::JobStatus::kStarted) {
    Fail("the job could not be built", inputSjis);
  }
}

}  // namespace

// The calls through which the program names files and folders; the linker
// sends its calls here (see CMakeLists.txt).
extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_open64(const char* path, int flags, ...);
int __real_openat(int dirfd, const char* path, int flags, ...);
int __real_openat64(int dirfd, const char* path, int flags, ...);
int __real_creat(const char* path, mode_t mode);
int __real_mkdir(const char* path, mode_t mode);
int __real_mkdirat(int dirfd, const char* path, mode_t mode);
int __real_unlink(const char* path);
int __real_unlinkat(int dirfd, const char* path, int flags);
int __real_rmdir(const char* path);
int __real_rename(const char* from, const char* to);
int __real_renameat(int fromfd, const char* from, int tofd, const char* to);
int __real_renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags);
int __real_link(const char* from, const char* to);
int __real_linkat(int fromfd, const char* from, int tofd, const char* to, int flags);
int __real_symlink(const char* target, const char* path);
int __real_symlinkat(const char* target, int dirfd, const char* path);
FILE* __real_fopen(const char* path, const char* mode);
FILE* __real_fopen64(const char* path, const char* mode);

#define NORVANE_OPEN_MODE(flags, mode)     \
  mode_t mode = 0;                         \
  if ((flags) & (O_CREAT | O_TMPFILE)) {   \
    va_list args;                          \
    va_start(args, flags);                 \
    mode = static_cast<mode_t>(va_arg(args, int)); \
    va_end(args);                          \
  }

int __wrap_open(const char* path, int flags, ...) {
  NORVANE_OPEN_MODE(flags, mode)
  if (Writes(flags)) CheckTarget(AT_FDCWD, path);
  return __real_open(path, flags, mode);
}
int __wrap_open64(const char* path, int flags, ...) {
  NORVANE_OPEN_MODE(flags, mode)
  if (Writes(flags)) CheckTarget(AT_FDCWD, path);
  return __real_open64(path, flags, mode);
}
int __wrap_openat(int dirfd, const char* path, int flags, ...) {
  NORVANE_OPEN_MODE(flags, mode)
  if (Writes(flags)) CheckTarget(dirfd, path);
  return __real_openat(dirfd, path, flags, mode);
}
int __wrap_openat64(int dirfd, const char* path, int flags, ...) {
  NORVANE_OPEN_MODE(flags, mode)
  if (Writes(flags)) CheckTarget(dirfd, path);
  return __real_openat64(dirfd, path, flags, mode);
}
int __wrap_creat(const char* path, mode_t mode) {
  CheckTarget(AT_FDCWD, path);
  return __real_creat(path, mode);
}
int __wrap_mkdir(const char* path, mode_t mode) {
  CheckTarget(AT_FDCWD, path);
  return __real_mkdir(path, mode);
}
int __wrap_mkdirat(int dirfd, const char* path, mode_t mode) {
  CheckTarget(dirfd, path);
  return __real_mkdirat(dirfd, path, mode);
}
int __wrap_unlink(const char* path) {
  CheckTarget(AT_FDCWD, path);
  return __real_unlink(path);
}
int __wrap_unlinkat(int dirfd, const char* path, int flags) {
  CheckTarget(dirfd, path);
  return __real_unlinkat(dirfd, path, flags);
}
int __wrap_rmdir(const char* path) {
  CheckTarget(AT_FDCWD, path);
  return __real_rmdir(path);
}
int __wrap_rename(const char* from, const char* to) {
  CheckTarget(AT_FDCWD, from);
  CheckTarget(AT_FDCWD, to);
  return __real_rename(from, to);
}
int __wrap_renameat(int fromfd, const char* from, int tofd, const char* to) {
  CheckTarget(fromfd, from);
  CheckTarget(tofd, to);
  return __real_renameat(fromfd, from, tofd, to);
}
int __wrap_renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
  CheckTarget(fromfd, from);
  CheckTarget(tofd, to);
  return __real_renameat2(fromfd, from, tofd, to, flags);
}
int __wrap_link(const char* from, const char* to) {
  CheckTarget(AT_FDCWD, to);
  return __real_link(from, to);
}
int __wrap_linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
  CheckTarget(tofd, to);
  return __real_linkat(fromfd, from, tofd, to, flags);
}
// The program makes no links at all; one below the root would be an escape
// waiting to happen, so any is a finding.
int __wrap_symlink(const char* target, const char* path) {
  if (checking) Fail("a link made", path);
  return __real_symlink(target, path);
}
int __wrap_symlinkat(const char* target, int dirfd, const char* path) {
  if (checking) Fail("a link made", path);
  return __real_symlinkat(target, dirfd, path);
}
FILE* __wrap_fopen(const char* path, const char* mode) {
  if (mode != nullptr && std::strpbrk(mode, "wa+") != nullptr) CheckTarget(AT_FDCWD, path);
  return __real_fopen(path, mode);
}
FILE* __wrap_fopen64(const char* path, const char* mode) {
  if (mode != nullptr && std::strpbrk(mode, "wa+") != nullptr) CheckTarget(AT_FDCWD, path);
  return __real_fopen64(path, mode);
}
}  // extern "C"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeFolders();
  atexit(RemoveFolders);
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{kFileSizeLimit, kFileSizeLimit};
  (void)setrlimit(RLIMIT_FSIZE, &limit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Setup setup = SetupFromByte(data[0]);
  const std::string inputSjis = folders->inSjis + setup.name;
  const std::string input = Utf8Of(inputSjis);
  {
    std::ofstream file(input, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    if (!file) Fail("cannot write the input", input);
  }
  std::error_code error;
  fs::create_directory(folders->root, error);
  if (error) Fail("cannot make the output root", folders->root);
  const Snapshot before = Take(folders->base, folders->root);

  checking = true;
  Convert(inputSjis, setup);
  checking = false;

  const Snapshot after = Take(folders->base, folders->root);
  if (before != after) {
    for (const auto& [path, entry] : after) {
      const auto it = before.find(path);
      if (it == before.end()) fprintf(stderr, "  new: %s\n", path.c_str());
      else if (it->second != entry) fprintf(stderr, "  changed: %s\n", path.c_str());
    }
    for (const auto& [path, entry] : before) {
      if (after.find(path) == after.end()) fprintf(stderr, "  gone: %s\n", path.c_str());
    }
    Fail("something changed outside the output root", folders->base);
  }
  CheckOutputTree(folders->root);
  {
    std::ifstream file(input, std::ios::binary);
    std::vector<char> back((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const bool same =
        back.size() == size - 1 && (size == 1 || std::memcmp(back.data(), data + 1, size - 1) == 0);
    if (!same) {
      Fail("the input changed", input);
    }
  }
  fs::remove_all(folders->root, error);
  if (error) Fail("cannot remove the output root", folders->root);
  return 0;
}
