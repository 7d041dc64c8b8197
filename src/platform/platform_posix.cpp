// The platform layer on POSIX systems (Linux). Outside, paths are UTF-8 (or
// any bytes) with '/'; inside they are Shift-JIS with '\'.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <iconv.h>

#include <algorithm>
#include <limits>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

#include "platform/platform.h"
#include "platform/sjis_char.h"
#include "platform/temporary_files.h"
#include "platform/text_codec.h"

namespace norvane::platform {

namespace {

struct HeapDeleter {
  void operator()(void* block) const { HeapRelease(block); }
};
using HeapText = std::unique_ptr<char, HeapDeleter>;

// Makes an owned heap block count items long, keeping what it held; false
// when the heap is full, the block being unchanged then.
template <class T>
bool HeapResize(std::unique_ptr<T, HeapDeleter>* block, size_t count) {
  if (count > SIZE_MAX / sizeof(T)) return false;
  void* moved = HeapReallocate(block->get(), count * sizeof(T));
  if (moved == nullptr) return false;
  (void)block->release();  // moved (or freed) by HeapReallocate
  block->reset(static_cast<T*>(moved));
  return true;
}

// The outside form of an inside path, or none.
HeapText OutsidePath(const char* sjis) { return HeapText(Utf8FromSjis(sjis, kTextPath)); }

// ---- Files ----

FileHandle HandleFromFd(int fd) { return reinterpret_cast<FileHandle>(static_cast<intptr_t>(fd) + 1); }
int FdFromHandle(FileHandle file) { return static_cast<int>(reinterpret_cast<intptr_t>(file) - 1); }

thread_local int lastFindError = 0;
thread_local FileError lastFileError = FileError::kNone;

FileError FileErrorFrom(int error) {
  switch (error) {
    case EEXIST:
    case ENOTEMPTY:
      return FileError::kExists;
    case ENOENT:
      return FileError::kMissing;
    case ENOTDIR:
    case ELOOP:
      return FileError::kNotFolder;
    case ENAMETOOLONG:
    case EILSEQ:
    case EINVAL:
      return FileError::kNameRefused;
    default:
      return FileError::kOther;
  }
}

// Records why the call failed; returns false for the caller to pass on.
bool Failed(int error) {
  lastFileError = FileErrorFrom(error);
  return false;
}

TemporaryFileList<char> temporaryFiles;
// How long an end waits, per step, for a temporary file being made.
constexpr long kTemporaryPauseNs = 1000000;

// ---- Folder search ----

constexpr uint32_t kAttributeNormal = 0x80;

struct FindEntry {
  size_t nameOffset;
  uint32_t attributes;
};

// A search reads its whole folder at once, so the order can be made the same
// on every run: "." and ".." first, then by name without regard to case, as
// NTFS returns them.
struct FindState {
  HeapText names;  // every name, zero-terminated, one after the other
  size_t namesUsed = 0;
  size_t namesCapacity = 0;
  std::unique_ptr<FindEntry, HeapDeleter> entries;
  size_t count = 0;
  size_t capacity = 0;
  size_t next = 0;

  bool Add(const char* name, size_t length, uint32_t attributes) {
    if (namesUsed + length + 1 > namesCapacity) {
      const size_t wanted = std::max(namesCapacity * 2, namesUsed + length + 1 + 4096);
      if (!HeapResize(&names, wanted)) return false;
      namesCapacity = wanted;
    }
    if (count == capacity) {
      const size_t wanted = capacity == 0 ? 64 : capacity * 2;
      if (!HeapResize(&entries, wanted)) return false;
      capacity = wanted;
    }
    std::memcpy(names.get() + namesUsed, name, length + 1);
    entries.get()[count++] = FindEntry{namesUsed, attributes};
    namesUsed += length + 1;
    return true;
  }
};

size_t CharLength(const uint8_t* p) {
  return (SjisIsLead(p[0]) && SjisIsTrail(p[1])) ? 2 : 1;
}

uint8_t FoldAscii(uint8_t byte) { return (byte >= 'a' && byte <= 'z') ? byte - 'a' + 'A' : byte; }

bool SameChar(const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength) {
  if (aLength != bLength) return false;
  if (aLength == 1) return FoldAscii(a[0]) == FoldAscii(b[0]);
  return a[0] == b[0] && a[1] == b[1];
}

// '*' matches any run of characters, '?' exactly one; a double-byte
// character is one character; ASCII letters match without regard to case.
bool MatchWildcards(const uint8_t* pattern, const uint8_t* patternEnd, const uint8_t* name) {
  const uint8_t* p = pattern;
  const uint8_t* n = name;
  const uint8_t* starPattern = nullptr;
  const uint8_t* starName = nullptr;
  while (*n != 0) {
    if (p < patternEnd && *p == '*') {
      starPattern = ++p;
      starName = n;
      continue;
    }
    const size_t nameLength = CharLength(n);
    if (p < patternEnd) {
      const size_t patternLength = std::min<size_t>(CharLength(p), patternEnd - p);
      if ((patternLength == 1 && *p == '?') || SameChar(p, patternLength, n, nameLength)) {
        p += patternLength;
        n += nameLength;
        continue;
      }
    }
    if (starPattern == nullptr) return false;
    p = starPattern;
    starName += CharLength(starName);
    n = starName;
  }
  while (p < patternEnd && *p == '*') ++p;
  return p == patternEnd;
}

// Windows lets a final ".*" also match a name without any dot ("*.*" is
// everything). Short 8.3 names and the other DOS '?' rules are not imitated.
bool MatchPattern(const char* pattern, const char* name) {
  const auto* p = reinterpret_cast<const uint8_t*>(pattern);
  const auto* n = reinterpret_cast<const uint8_t*>(name);
  const size_t length = std::strlen(pattern);
  if (MatchWildcards(p, p + length, n)) return true;
  return length >= 2 && pattern[length - 2] == '.' && pattern[length - 1] == '*' &&
         MatchWildcards(p, p + length - 2, n);
}

int DotRank(const char* name) {
  if (std::strcmp(name, ".") == 0) return 0;
  if (std::strcmp(name, "..") == 0) return 1;
  return 2;
}

// A link to a folder has both the directory and the reparse-point bit, as a
// Windows symbolic link or junction has.
uint32_t EntryAttributes(int folder, const dirent* entry) {
  bool isLink = entry->d_type == DT_LNK;
  bool isDirectory = entry->d_type == DT_DIR;
  struct stat info;
  if (entry->d_type == DT_UNKNOWN && fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
    isLink = S_ISLNK(info.st_mode);
    isDirectory = S_ISDIR(info.st_mode);
  }
  if (isLink) isDirectory = fstatat(folder, entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
  return (isDirectory ? kAttributeDirectory : kAttributeNormal) | (isLink ? kAttributeReparsePoint : 0);
}

void FillFindData(const FindState& state, const FindEntry& entry, FindData* data) {
  std::strcpy(data->name, state.names.get() + entry.nameOffset);
  data->attributes = entry.attributes;
}

// ---- Events and threads ----

struct Event {
  std::mutex mutex;
  std::condition_variable changed;
  bool signalled = false;
};

struct ThreadStartRecord {
  void (*entry)(void*);
  void* argument;
};

void* ThreadTrampoline(void* record) {
  const ThreadStartRecord start = *static_cast<ThreadStartRecord*>(record);
  HeapRelease(record);
  start.entry(start.argument);
  return nullptr;
}

// A joinable thread's handle; ThreadJoin frees it. The thread reads only
// entry and argument, which are set before it starts.
struct JoinableThread {
  void (*entry)(void*);
  void* argument;
  pthread_t thread;
};

void* JoinableTrampoline(void* record) {
  const auto* joinable = static_cast<const JoinableThread*>(record);
  joinable->entry(joinable->argument);
  return nullptr;
}

std::mutex& NativeMutex(unsigned char* storage) {
  return *std::launder(reinterpret_cast<std::mutex*>(storage));
}
std::condition_variable& NativeCondition(unsigned char* storage) {
  return *std::launder(reinterpret_cast<std::condition_variable*>(storage));
}
static_assert(sizeof(std::mutex) <= kLockStorageSize && alignof(std::mutex) <= 8);
static_assert(sizeof(std::condition_variable) <= kLockStorageSize &&
              alignof(std::condition_variable) <= 8);
// Neither constructor allocates or fails here, so the locks keep their promise.
static_assert(std::is_nothrow_default_constructible_v<std::mutex>);
static_assert(std::is_nothrow_default_constructible_v<std::condition_variable>);

// ---- Code page 932 tables from iconv ----

struct IconvHolder {
  iconv_t handle;
  IconvHolder(const char* to, const char* from) : handle(iconv_open(to, from)) {}
  ~IconvHolder() {
    if (handle != reinterpret_cast<iconv_t>(-1)) iconv_close(handle);
  }
  bool Convert(const uint8_t* in, size_t inCount, uint8_t* out, size_t outSize, size_t* outCount) {
    if (handle == reinterpret_cast<iconv_t>(-1)) return false;
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
    char* inPointer = const_cast<char*>(reinterpret_cast<const char*>(in));
    char* outPointer = reinterpret_cast<char*>(out);
    size_t inLeft = inCount;
    size_t outLeft = outSize;
    if (iconv(handle, &inPointer, &inLeft, &outPointer, &outLeft) == static_cast<size_t>(-1) ||
        inLeft != 0) {
      return false;
    }
    // Flush any shift state; code page 932 has none, but be exact.
    if (iconv(handle, nullptr, nullptr, &outPointer, &outLeft) == static_cast<size_t>(-1)) return false;
    *outCount = outSize - outLeft;
    return true;
  }
};

}  // namespace

namespace codec {

uint16_t SystemCp932ToUnit(const uint8_t* bytes, size_t count) {
  static IconvHolder decoder("UTF-16LE", "CP932");
  uint8_t out[8];
  size_t written = 0;
  if (!decoder.Convert(bytes, count, out, sizeof out, &written) || written != 2) return 0;
  return static_cast<uint16_t>(out[0] | out[1] << 8);
}

size_t SystemUnitToCp932(uint16_t unit, uint8_t* bytes) {
  static IconvHolder encoder("CP932", "UTF-16LE");
  const uint8_t in[2] = {static_cast<uint8_t>(unit & 0xFF), static_cast<uint8_t>(unit >> 8)};
  uint8_t out[8];
  size_t written = 0;
  if (!encoder.Convert(in, 2, out, sizeof out, &written) || written == 0 || written > 2) return 0;
  std::memcpy(bytes, out, written);
  return written;
}

}  // namespace codec

// ---- Files ----

FileHandle FileOpen(const char* path, uint32_t access, uint32_t share, FileDisposition disposition,
                    bool sequential) {
  // POSIX has no share modes and the system opens each file through one
  // handle at a time, so the share bits need no emulation.
  (void)share;
  HeapText outside = OutsidePath(path);
  if (outside == nullptr) {
    lastFileError = FileError::kOther;
    return nullptr;
  }
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const bool read = (access & kFileAccessRead) != 0;
  const bool write = (access & kFileAccessWrite) != 0;
  flags |= (read && write) ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  if (disposition == FileDisposition::kCreateAlways) flags |= O_CREAT | O_TRUNC;
  if (disposition == FileDisposition::kOpenAlways) flags |= O_CREAT;
  // O_EXCL alone already refuses a link at the name; O_NOFOLLOW says so twice.
  if (disposition == FileDisposition::kCreateNew) flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
  int fd;
  do {
    fd = open(outside.get(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    (void)Failed(errno);
    return nullptr;
  }
  // Only regular files: a folder cannot be read as a file on Windows either,
  // and a FIFO or a device could block the job forever. O_NONBLOCK above
  // keeps the open itself from waiting on a FIFO.
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    lastFileError = FileError::kOther;
    return nullptr;
  }
  const int statusFlags = fcntl(fd, F_GETFL);
  if (statusFlags == -1 || fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK) == -1) {
    close(fd);
    lastFileError = FileError::kOther;
    return nullptr;
  }
  if (sequential) (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return HandleFromFd(fd);
}

bool FileRead(FileHandle file, void* buffer, uint32_t count, uint32_t* done) {
  if (done != nullptr) *done = 0;
  if (file == nullptr || (buffer == nullptr && count != 0)) return false;
  ssize_t result;
  do {
    result = read(FdFromHandle(file), buffer, count);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return false;
  if (done != nullptr) *done = static_cast<uint32_t>(result);
  return true;
}

bool FileWrite(FileHandle file, const void* buffer, uint32_t count, uint32_t* done) {
  if (done != nullptr) *done = 0;
  if (file == nullptr || (buffer == nullptr && count != 0)) return false;
  ssize_t result;
  do {
    result = write(FdFromHandle(file), buffer, count);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return false;
  if (done != nullptr) *done = static_cast<uint32_t>(result);
  return true;
}

bool FileSeek(FileHandle file, int64_t distance, int origin, uint64_t* newPosition) {
  if (file == nullptr) return false;
  int whence;
  switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return false;
  }
  const off_t result = lseek(FdFromHandle(file), static_cast<off_t>(distance), whence);
  if (result < 0) return false;
  if (newPosition != nullptr) *newPosition = static_cast<uint64_t>(result);
  return true;
}

bool FileSize(FileHandle file, uint64_t* size) {
  if (file == nullptr || size == nullptr) return false;
  struct stat info;
  if (fstat(FdFromHandle(file), &info) != 0) return false;
  *size = static_cast<uint64_t>(info.st_size);
  return true;
}

bool FileGetIdentity(FileHandle file, FileIdentity* identity) {
  if (file == nullptr || identity == nullptr) return false;
  struct stat info;
  if (fstat(FdFromHandle(file), &info) != 0) return false;
  *identity = FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  return true;
}

bool PathGetIdentity(const char* path, FileIdentity* identity) {
  if (identity == nullptr) return false;
  HeapText outside = OutsidePath(path);
  struct stat info;
  if (outside == nullptr || stat(outside.get(), &info) != 0) return false;
  *identity = FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  return true;
}

namespace {

// As many links as the system itself follows in one path.
constexpr int kLinkHops = 40;

// a + "/" + b in one new heap block (no second '/' after the root).
HeapText JoinOutside(const char* a, const char* b, size_t bLength) {
  const size_t aLength = std::strlen(a);
  const bool slash = aLength == 0 || a[aLength - 1] != '/';
  HeapText joined(static_cast<char*>(HeapAllocate(aLength + slash + bLength + 1)));
  if (joined == nullptr) return joined;
  std::memcpy(joined.get(), a, aLength);
  if (slash) joined.get()[aLength] = '/';
  std::memcpy(joined.get() + aLength + slash, b, bLength);
  joined.get()[aLength + slash + bLength] = '\0';
  return joined;
}

// realpath's answer in a heap block; none with errno set.
HeapText Resolved(const char* path) {
  char* resolved = realpath(path, nullptr);
  if (resolved == nullptr) return nullptr;
  HeapText copy(static_cast<char*>(HeapAllocate(std::strlen(resolved) + 1)));
  if (copy != nullptr) std::strcpy(copy.get(), resolved);
  std::free(resolved);
  if (copy == nullptr) errno = ENOMEM;
  return copy;
}

HeapText RealOutside(const char* path, int hops) {
  HeapText resolved = Resolved(path);
  if (resolved != nullptr || errno != ENOENT || hops == kLinkHops) return resolved;
  const char* slash = std::strrchr(path, '/');
  const size_t folderLength = slash == nullptr ? 0 : static_cast<size_t>(slash - path);
  const char* name = slash == nullptr ? path : slash + 1;
  if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
    return nullptr;
  }
  HeapText folder(static_cast<char*>(HeapAllocate(folderLength + 2)));
  if (folder == nullptr) return folder;
  if (slash == nullptr) {
    std::strcpy(folder.get(), ".");
  } else {
    std::memcpy(folder.get(), path, folderLength);
    folder.get()[folderLength] = '\0';
    if (folderLength == 0) std::strcpy(folder.get(), "/");
  }
  struct stat info;
  if (lstat(path, &info) == 0 && S_ISLNK(info.st_mode)) {
    // A link that leads nowhere: the name its target will have.
    char target[PATH_MAX + 1];
    const ssize_t length = readlink(path, target, PATH_MAX);
    if (length <= 0) return nullptr;
    target[length] = '\0';
    HeapText next(target[0] == '/' ? JoinOutside("", target + 1, static_cast<size_t>(length) - 1)
                                   : JoinOutside(folder.get(), target, static_cast<size_t>(length)));
    return next == nullptr ? nullptr : RealOutside(next.get(), hops + 1);
  }
  HeapText real = Resolved(folder.get());
  return real == nullptr ? nullptr : JoinOutside(real.get(), name, std::strlen(name));
}

}  // namespace

char* RealPath(const char* path) {
  if (path == nullptr) return nullptr;
  HeapText outside = OutsidePath(path);
  if (outside == nullptr) return nullptr;
  HeapText real = RealOutside(outside.get(), 0);
  return real == nullptr ? nullptr : SjisFromUtf8(real.get(), kTextPath);
}

bool SameFileName(const char* a, size_t aLength, const char* b, size_t bLength) {
  return aLength == bLength && std::memcmp(a, b, aLength) == 0;
}

bool FileTruncate(FileHandle file) {
  if (file == nullptr) return false;
  const int fd = FdFromHandle(file);
  return ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0;
}

bool FileFlush(FileHandle file) {
  // Nothing is buffered in the process: every write has already reached the
  // kernel and every later reader sees it, which is what the callers flush
  // for. An fdatasync per output file would cost a disk round trip each time
  // for a durability against power loss that no caller needs, so the flush
  // only confirms that the handle is valid.
  return file != nullptr && fcntl(FdFromHandle(file), F_GETFD) != -1;
}

void FileClose(FileHandle file) {
  if (file != nullptr) close(FdFromHandle(file));
}

bool FileReadAt(FileHandle file, uint64_t offset, void* buffer, uint32_t count, uint32_t* done) {
  if (done != nullptr) *done = 0;
  if (file == nullptr || (buffer == nullptr && count != 0) ||
      offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    return false;
  }
  ssize_t result;
  do {
    result = pread(FdFromHandle(file), buffer, count, static_cast<off_t>(offset));
  } while (result < 0 && errno == EINTR);
  if (result < 0) return false;
  if (done != nullptr) *done = static_cast<uint32_t>(result);
  return true;
}

bool FileCopyRange(FileHandle source, uint64_t offset, FileHandle target, uint64_t count,
                   uint64_t* copied) {
  // Large blocks keep the calls few; the kernel copies each block without
  // the process ever holding it.
  constexpr uint64_t kBlock = uint64_t{1} << 30;
  if (copied != nullptr) *copied = 0;
  if (source == nullptr || target == nullptr || copied == nullptr ||
      offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    return false;
  }
  off_t from = static_cast<off_t>(offset);
  while (*copied < count) {
    const uint64_t left = count - *copied;
    const size_t n = static_cast<size_t>(left < kBlock ? left : kBlock);
    const ssize_t result = copy_file_range(FdFromHandle(source), &from, FdFromHandle(target),
                                           nullptr, n, 0);
    if (result < 0 && errno == EINTR) continue;
    // An error (another file system, no support, no room, a device error)
    // or the end of the source: the caller's own loop copies the rest and so
    // learns which side failed.
    if (result <= 0) return false;
    *copied += static_cast<uint64_t>(result);
  }
  return true;
}

bool FileDelete(const char* path) {
  HeapText outside = OutsidePath(path);
  return outside != nullptr && unlink(outside.get()) == 0;
}

bool FileSetCreationTime(const char* path, const FileTime& time) {
  // POSIX file systems keep no creation time that a program can set (Linux's
  // birth time is read-only), so there is nothing to do; callers ignore the
  // failure, as they do on Windows.
  (void)path;
  (void)time;
  return false;
}

uint32_t FileAttributes(const char* path) {
  HeapText outside = OutsidePath(path);
  struct stat info;
  if (outside == nullptr || stat(outside.get(), &info) != 0) return kAttributesInvalid;
  return S_ISDIR(info.st_mode) ? kAttributeDirectory : kAttributeNormal;
}

bool CreateFolder(const char* path) {
  HeapText outside = OutsidePath(path);
  if (outside == nullptr) return Failed(ENOMEM);
  // mkdir never follows a link at the name: a dangling one is EEXIST too.
  return mkdir(outside.get(), 0777) == 0 || Failed(errno);
}

FileError TakeFileError() {
  const FileError error = lastFileError;
  lastFileError = FileError::kNone;
  return error;
}

EntryKind FileEntryKind(const char* path) {
  HeapText outside = OutsidePath(path);
  struct stat info;
  if (outside == nullptr) {
    (void)Failed(ENOMEM);
    return EntryKind::kNone;
  }
  if (lstat(outside.get(), &info) != 0) {
    (void)Failed(errno);
    return EntryKind::kNone;
  }
  if (S_ISLNK(info.st_mode)) return EntryKind::kLink;
  if (S_ISDIR(info.st_mode)) return EntryKind::kFolder;
  if (S_ISREG(info.st_mode)) return EntryKind::kFile;
  return EntryKind::kOther;
}

namespace {

// For file systems that refuse both a no-replace rename and hard links (FAT):
// holding the name with a new empty file of our own makes the plain rename
// replace only that.
bool RenameOverPlaceholder(const char* from, const char* to) {
  const int fd = open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return Failed(errno);
  close(fd);
  if (rename(from, to) == 0) return true;
  const int error = errno;
  (void)unlink(to);
  return Failed(error);
}

}  // namespace

bool FileRenameNoReplace(const char* from, const char* to) {
  HeapText outsideFrom = OutsidePath(from);
  HeapText outsideTo = OutsidePath(to);
  if (outsideFrom == nullptr || outsideTo == nullptr) return Failed(ENOMEM);
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (renameat2(AT_FDCWD, outsideFrom.get(), AT_FDCWD, outsideTo.get(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  // EINVAL or ENOSYS: this file system (or kernel) cannot do it.
  if (errno != EINVAL && errno != ENOSYS) return Failed(errno);
#endif
  // A hard link fails on a taken name as the rename would.
  if (link(outsideFrom.get(), outsideTo.get()) == 0) {
    (void)unlink(outsideFrom.get());
    return true;
  }
  if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK) {
    return RenameOverPlaceholder(outsideFrom.get(), outsideTo.get());
  }
  return Failed(errno);
}

bool RemoveFolder(const char* path) {
  HeapText outside = OutsidePath(path);
  if (outside == nullptr) return Failed(ENOMEM);
  return rmdir(outside.get()) == 0 || Failed(errno);
}

TemporaryFileHandle TemporaryFileAdd(const char* path) {
  HeapText outside = OutsidePath(path);
  TemporaryFileHandle entry =
      outside == nullptr
          ? nullptr
          : temporaryFiles.Add(outside.get(), std::strlen(outside.get()), HeapAllocate);
  if (entry == nullptr) (void)Failed(ENOMEM);
  return entry;
}

void TemporaryFileMade(TemporaryFileHandle file, bool made) {
  temporaryFiles.Made(static_cast<TemporaryFileList<char>::Entry*>(file), made);
}

void TemporaryFileDrop(TemporaryFileHandle file) {
  temporaryFiles.Drop(static_cast<TemporaryFileList<char>::Entry*>(file));
}

void RemoveTemporaryFiles() {
  const int savedErrno = errno;
  temporaryFiles.RemoveAll([](const char* path) { (void)unlink(path); },
                           [] {
                             timespec pause{0, kTemporaryPauseNs};
                             (void)nanosleep(&pause, nullptr);
                           });
  errno = savedErrno;
}

// ---- Folder search ----

FindHandle FindFirst(const char* pattern, FindData* data) {
  lastFindError = kErrorOther;
  if (pattern == nullptr || data == nullptr) return nullptr;
  // Split at the last separator: the folder (read whole) and the name
  // pattern, which is matched in its Shift-JIS form.
  const auto* p = reinterpret_cast<const uint8_t*>(pattern);
  size_t split = 0;  // length of the folder part including its separator
  for (size_t i = 0; p[i] != 0; i += CharLength(p + i)) {
    if (p[i] == '\\' || p[i] == '/') split = i + 1;
  }
  const char* namePattern = pattern + split;
  HeapText folderSjis(static_cast<char*>(HeapAllocate(split + 2)));
  if (folderSjis == nullptr) return nullptr;
  if (split == 0) {
    std::strcpy(folderSjis.get(), ".");
  } else {
    std::memcpy(folderSjis.get(), pattern, split);
    folderSjis.get()[split] = '\0';
  }
  HeapText folder = OutsidePath(folderSjis.get());
  if (folder == nullptr) return nullptr;

  // A folder that is missing or cannot be read is Windows' ERROR_PATH_NOT_FOUND
  // (or access denied), not "no match": kErrorOther.
  DIR* directory = opendir(folder.get());
  if (directory == nullptr) return nullptr;
  std::unique_ptr<FindState> state(new (std::nothrow) FindState());
  if (state == nullptr) {
    closedir(directory);
    return nullptr;
  }
  char name[2 * NAME_MAX + 2];
  bool failed = false;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(directory);
    if (entry == nullptr) {
      failed = errno != 0;
      break;
    }
    if (std::strlen(entry->d_name) > NAME_MAX) continue;
    const size_t length = codec::SjisFromUtf8Into(entry->d_name, kTextPath, name);
    if (length >= sizeof data->name || !MatchPattern(namePattern, name)) continue;
    if (!state->Add(name, length, EntryAttributes(dirfd(directory), entry))) {
      failed = true;
      break;
    }
  }
  closedir(directory);
  if (failed) return nullptr;
  if (state->count == 0) {
    lastFindError = kErrorFileNotFound;
    return nullptr;
  }
  const char* names = state->names.get();
  FindEntry* entries = state->entries.get();
  std::sort(entries, entries + state->count,
            [names](const FindEntry& a, const FindEntry& b) {
              const char* an = names + a.nameOffset;
              const char* bn = names + b.nameOffset;
              const int ar = DotRank(an);
              const int br = DotRank(bn);
              if (ar != br) return ar < br;
              const int folded = SjisCompareNoCase(an, bn);
              if (folded != 0) return folded < 0;
              return std::strcmp(an, bn) < 0;
            });
  FillFindData(*state, entries[0], data);
  state->next = 1;
  return state.release();
}

bool FindNext(FindHandle handle, FindData* data) {
  auto* state = static_cast<FindState*>(handle);
  if (state == nullptr || data == nullptr) {
    lastFindError = kErrorOther;
    return false;
  }
  if (state->next >= state->count) {
    lastFindError = kErrorNoMoreFiles;
    return false;
  }
  FillFindData(*state, state->entries.get()[state->next++], data);
  return true;
}

void FindClose(FindHandle handle) { delete static_cast<FindState*>(handle); }

int LastError() { return lastFindError; }

// ---- Process ----

namespace {

StopHandler stopHandler = nullptr;

sigset_t stopSignals;

// The signals taken. A hang-up that the program was started to ignore
// (nohup) stays ignored: its starter asked for a run that outlives the
// terminal.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  struct sigaction hangUp {};
  if (sigaction(SIGHUP, nullptr, &hangUp) != 0 || hangUp.sa_handler != SIG_IGN) {
    sigaddset(&set, SIGHUP);
  }
  return set;
}

// Takes the signals one after the other, as ordinary code: every other
// thread has them blocked, so none is ever interrupted by one.
void* StopThread(void*) {
  for (;;) {
    int signal = 0;
    if (sigwait(&stopSignals, &signal) != 0) continue;
    stopHandler(signal == SIGINT    ? StopRequest::kInterrupt
                : signal == SIGTERM ? StopRequest::kTerminate
                                    : StopRequest::kHangUp,
                false);
  }
  return nullptr;
}

}  // namespace

bool StopRequestsTake(StopHandler handler) {
  if (handler == nullptr || stopHandler != nullptr) return false;
  stopSignals = StopSignals();
  const sigset_t set = stopSignals;
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  stopHandler = handler;
  pthread_attr_t attributes;
  pthread_t thread;
  bool started = pthread_attr_init(&attributes) == 0;
  if (started) {
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    started = pthread_create(&thread, &attributes, StopThread, nullptr) == 0;
    pthread_attr_destroy(&attributes);
  }
  if (!started) {
    stopHandler = nullptr;
    (void)pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
  return started;
}

int StopExitStatus(StopRequest request) {
  constexpr int kSignalBase = 128;
  switch (request) {
    case StopRequest::kInterrupt: return kSignalBase + SIGINT;
    case StopRequest::kTerminate: return kSignalBase + SIGTERM;
    case StopRequest::kHangUp: return kSignalBase + SIGHUP;
  }
  return kSignalBase + SIGINT;
}

void EndProcessNow(int status) { _exit(status); }

uint32_t ExecutableFileName(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  char link[PATH_MAX + 1];
  const ssize_t length = readlink("/proc/self/exe", link, PATH_MAX);
  if (length <= 0) {
    buffer[0] = '\0';
    return 0;
  }
  link[length] = '\0';
  HeapText sjis(SjisFromUtf8(link, kTextPath));
  if (sjis == nullptr) {
    buffer[0] = '\0';
    return 0;
  }
  return codec::CopyTruncated(sjis.get(), buffer, size);
}

char* CurrentFolder() {
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return nullptr;
  HeapText sjis(SjisFromUtf8(cwd, kTextPath));
  std::free(cwd);
  if (sjis == nullptr) return nullptr;
  return codec::FolderWithBackslash(sjis.get());
}

char* FullPath(const char* path) {
  if (path == nullptr) return nullptr;
  const size_t length = std::strlen(path);
  // A path that begins with '\' is absolute here.
  HeapText folder(path[0] == '\\' ? nullptr : CurrentFolder());
  if (path[0] != '\\' && folder == nullptr) return nullptr;
  const size_t folderLength = folder != nullptr ? std::strlen(folder.get()) : 0;
  auto* result = static_cast<char*>(HeapAllocate(folderLength + length + 1));
  if (result == nullptr) return nullptr;
  if (folderLength != 0) std::memcpy(result, folder.get(), folderLength);
  std::memcpy(result + folderLength, path, length + 1);
  return result;
}

// ---- Names ----

size_t SystemFolderComponent(const char* component, size_t length, char* out) {
  std::memcpy(out, component, length);
  return length;
}

// ---- Heap ----

void* HeapAllocate(size_t size) { return std::malloc(size == 0 ? 1 : size); }

void* HeapReallocate(void* block, size_t size) { return std::realloc(block, size == 0 ? 1 : size); }

void HeapRelease(void* block) { std::free(block); }

// ---- Events, sleep, threads ----

EventHandle EventCreate(bool signalled) {
  auto* event = new (std::nothrow) Event();
  if (event != nullptr) event->signalled = signalled;
  return event;
}

void EventSet(EventHandle handle) {
  auto* event = static_cast<Event*>(handle);
  if (event == nullptr) return;
  // Notified under the lock: a waiter may destroy the event as soon as it
  // sees it signalled, as Windows allows right after SetEvent.
  std::lock_guard<std::mutex> lock(event->mutex);
  event->signalled = true;
  event->changed.notify_all();
}

void EventReset(EventHandle handle) {
  auto* event = static_cast<Event*>(handle);
  if (event == nullptr) return;
  std::lock_guard<std::mutex> lock(event->mutex);
  event->signalled = false;
}

bool EventWait(EventHandle handle, uint32_t timeoutMs) {
  auto* event = static_cast<Event*>(handle);
  if (event == nullptr) return false;
  std::unique_lock<std::mutex> lock(event->mutex);
  if (timeoutMs == 0xFFFFFFFFu) {  // INFINITE
    event->changed.wait(lock, [event] { return event->signalled; });
    return true;
  }
  return event->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [event] { return event->signalled; });
}

void EventDestroy(EventHandle handle) { delete static_cast<Event*>(handle); }

void SleepMs(uint32_t ms) {
  timespec remaining{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

bool ThreadStart(void (*entry)(void*), void* argument) {
  if (entry == nullptr) return false;
  auto* record = static_cast<ThreadStartRecord*>(HeapAllocate(sizeof(ThreadStartRecord)));
  if (record == nullptr) return false;
  *record = ThreadStartRecord{entry, argument};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    HeapRelease(record);
    return false;
  }
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int result = pthread_create(&thread, &attributes, ThreadTrampoline, record);
  pthread_attr_destroy(&attributes);
  if (result != 0) {
    HeapRelease(record);
    return false;
  }
  return true;
}

ThreadHandle ThreadCreate(void (*entry)(void*), void* argument) {
  if (entry == nullptr) return nullptr;
  auto* joinable = static_cast<JoinableThread*>(HeapAllocate(sizeof(JoinableThread)));
  if (joinable == nullptr) return nullptr;
  joinable->entry = entry;
  joinable->argument = argument;
  if (pthread_create(&joinable->thread, nullptr, JoinableTrampoline, joinable) != 0) {
    HeapRelease(joinable);
    return nullptr;
  }
  return joinable;
}

void ThreadJoin(ThreadHandle thread) {
  auto* joinable = static_cast<JoinableThread*>(thread);
  if (joinable == nullptr) return;
  pthread_join(joinable->thread, nullptr);
  HeapRelease(joinable);
}

uint64_t PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long size = sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
}

uint32_t ProcessorCount() {
#ifdef __linux__
  // The affinity, not the machine: a process limited by taskset or a
  // container's cpuset gets only its own processors.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<uint32_t>(count);
  }
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<uint32_t>(online) : 1;
}

// ---- Locks between threads ----

Mutex::Mutex() { new (storage_) std::mutex(); }
Mutex::~Mutex() { NativeMutex(storage_).~mutex(); }
void Mutex::Lock() { NativeMutex(storage_).lock(); }
void Mutex::Unlock() { NativeMutex(storage_).unlock(); }

ConditionVariable::ConditionVariable() { new (storage_) std::condition_variable(); }
ConditionVariable::~ConditionVariable() { NativeCondition(storage_).~condition_variable(); }

void ConditionVariable::Wait(Mutex& mutex) {
  // The caller's hold is lent to the wait and kept when it returns.
  std::unique_lock<std::mutex> lock(NativeMutex(mutex.storage_), std::adopt_lock);
  NativeCondition(storage_).wait(lock);
  lock.release();
}

void ConditionVariable::NotifyOne() { NativeCondition(storage_).notify_one(); }
void ConditionVariable::NotifyAll() { NativeCondition(storage_).notify_all(); }

bool CommandLineArguments(int argc, char** argv, std::vector<std::string>* args) {
  for (int i = 1; i < argc; ++i) args->emplace_back(argv[i]);
  return true;
}

char* SystemNameForm(const char* path) {
  char* outside = Utf8FromSjis(path, kTextPath);
  if (outside == nullptr) return nullptr;
  char* inside = SjisFromUtf8(outside, kTextPath);
  HeapRelease(outside);
  return inside;
}

}  // namespace norvane::platform
