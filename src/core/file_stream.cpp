#include <cstring>

#include "core/memory.h"
#include "core/sjis.h"
#include "core/stream.h"
#include "platform/platform.h"

namespace norvane {

namespace {

constexpr uint32_t kExecutableNameStep = 1024;

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the root of an absolute name, or 0 when the name is relative.
size_t AbsoluteRootLength(const char* name) {
  const size_t length = std::strlen(name);
  if (length >= 3 && IsDriveLetter(name[0]) && name[1] == ':' && name[2] == '\\') return 3;
  if (length >= 2 && name[0] == '\\' && name[1] == '\\') {
    const int64_t serverEnd = SjisFindFirst(name + 2, '\\');
    if (serverEnd < 0) return 2;
    const size_t shareStart = 2 + static_cast<size_t>(serverEnd) + 1;
    const int64_t shareEnd = SjisFindFirst(name + shareStart, '\\');
    if (shareEnd < 0) return shareStart;
    return shareStart + static_cast<size_t>(shareEnd) + 1;
  }
#ifndef _WIN32
  // On POSIX systems a name that begins with '\' is absolute: '\' is '/'.
  if (length >= 1 && name[0] == '\\') return 1;
#endif
  return 0;
}

}  // namespace

char* ExecutableFolder() {
  uint32_t size = kExecutableNameStep;
  for (;;) {
    TextHolder buffer(static_cast<char*>(MemAlloc(size)));
    if (buffer == nullptr) return nullptr;
    const uint32_t got = platform::ExecutableFileName(buffer.get(), size);
    if (got == 0) return nullptr;
    if (got < size) {
      const int64_t slash = SjisFindLast(buffer.get(), '\\');
      buffer.get()[slash + 1] = '\0';
      return buffer.release();  // ends in '\' (or is empty when the name held none)
    }
    if (size > UINT32_MAX - kExecutableNameStep) return nullptr;
    size += kExecutableNameStep;
  }
}

namespace {

// Creates every missing folder after the root; the last component is the
// file itself and never becomes a folder.
bool CreateMissingFolders(char* path, size_t rootLength) {
  // Most files go into a folder that is there already; then one look at the
  // parent answers for every folder above it too.
  const int64_t last = SjisFindLast(path + rootLength, '\\');
  if (last < 0) return true;
  const size_t parentEnd = rootLength + static_cast<size_t>(last);
  if (parentEnd > 0) {
    path[parentEnd] = '\0';
    const uint32_t attributes = platform::FileAttributes(path);
    path[parentEnd] = '\\';
    if (attributes != platform::kAttributesInvalid &&
        (attributes & platform::kAttributeDirectory) != 0) {
      return true;
    }
  }
  for (size_t i = rootLength;;) {
    const int64_t next = SjisFindFirst(path + i, '\\');
    if (next < 0) return true;
    const size_t at = i + static_cast<size_t>(next);
    path[at] = '\0';
    bool ok = true;
    if (at > 0 && platform::FileAttributes(path) == platform::kAttributesInvalid) {
      ok = platform::CreateFolder(path);
    }
    path[at] = '\\';
    if (!ok) return false;
    i = at + 1;
  }
}

class FileStream final : public Stream {
 public:
  FileStream() = default;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  ~FileStream() override { Close(); }

  int Open(const char* name, uint32_t access, uint32_t mode) override {
    access &= StreamAccessRead | StreamAccessWrite;
    if (access == 0) access = StreamAccessRead;
    mode &= StreamOpenExisting | StreamCreateAlways | StreamDeleteOnClose | StreamCreateNew;
    if ((mode & (StreamOpenExisting | StreamCreateAlways | StreamCreateNew)) == 0) {
      mode |= StreamOpenExisting;
    }
    Close();
    access_ = access;
    mode_ = mode;

    platform::FileDisposition disposition = platform::FileDisposition::kCreateAlways;
    uint32_t share = platform::kFileShareRead;
    if (mode & StreamCreateNew) {
      disposition = platform::FileDisposition::kCreateNew;
      // A run that ends at once removes the file while it is still open.
      share |= platform::kFileShareDelete;
    } else if (mode & StreamOpenExisting) {
      disposition = platform::FileDisposition::kMustExist;
    }
    const bool createFolders = disposition == platform::FileDisposition::kCreateAlways;
    path_.reset(ResolveStreamPath(name, createFolders));
    if (path_ != nullptr) {
      uint32_t osAccess = 0;
      if (access & StreamAccessRead) osAccess |= platform::kFileAccessRead;
      if (access & StreamAccessWrite) osAccess |= platform::kFileAccessWrite;
      file_ = platform::FileOpen(path_.get(), osAccess, share, disposition, true);
    }
    if (file_ == nullptr) {
      // Nothing was opened, so there is nothing of ours to delete: a failed
      // open must never remove a file that was already there.
      path_.reset();
      Close();
      return 0;
    }
    // A stream that only reads keeps its own position and reads at offsets,
    // so that windows on it read from several threads while it is read:
    // on Windows a read at an offset moves the handle's position too.
    ownPosition_ = access == StreamAccessRead;
    position_ = 0;
    return 1;
  }

  void Close() override {
    if (file_ != nullptr) {
      (void)Flush();
      platform::FileClose(file_);
      file_ = nullptr;
    }
    if (path_ != nullptr && (mode_ & StreamDeleteOnClose) != 0) {
      (void)platform::FileDelete(path_.get());
    }
    path_.reset();
    access_ = 0;
    mode_ = 0;
    ownPosition_ = false;
    position_ = 0;
  }

  uint32_t Read(void* buffer, uint32_t count) override {
    if (file_ == nullptr || (access_ & StreamAccessRead) == 0) return 0;
    uint32_t done = 0;
    if (ownPosition_) {
      if (!platform::FileReadAt(file_, position_, buffer, count, &done)) return 0;
      position_ += done;
      return done;
    }
    return platform::FileRead(file_, buffer, count, &done) ? done : 0;
  }

  uint32_t Write(const void* buffer, uint32_t count) override {
    if (file_ == nullptr || (access_ & StreamAccessWrite) == 0) return 0;
    uint32_t done = 0;
    return platform::FileWrite(file_, buffer, count, &done) ? done : 0;
  }

  int Tell(uint64_t* position) override {
    if (file_ == nullptr) return 0;
    if (ownPosition_) {
      *position = position_;
      return 1;
    }
    return platform::FileSeek(file_, 0, StreamSeekCurrent, position) ? 1 : 0;
  }

  int Seek(int64_t distance, int origin) override {
    if (file_ == nullptr || origin < StreamSeekBegin || origin > StreamSeekEnd) return 0;
    if (ownPosition_) {
      uint64_t from = 0;
      if (origin == StreamSeekCurrent) from = position_;
      if (origin == StreamSeekEnd && !platform::FileSize(file_, &from)) return 0;
      // As the system's seek: anywhere from the start on, past the end too.
      if (distance < 0 && static_cast<uint64_t>(-(distance + 1)) >= from) return 0;
      position_ = distance < 0 ? from - static_cast<uint64_t>(-(distance + 1)) - 1
                               : from + static_cast<uint64_t>(distance);
      return 1;
    }
    return platform::FileSeek(file_, distance, origin, nullptr) ? 1 : 0;
  }

  int Size(uint64_t* size) override {
    if (file_ == nullptr) return 0;
    return platform::FileSize(file_, size) ? 1 : 0;
  }

  int Flush() override {
    if (file_ == nullptr) return 0;
    if ((access_ & StreamAccessWrite) == 0) return 1;
    return platform::FileFlush(file_) ? 1 : 0;
  }

  const char* Path() override { return path_.get(); }

  int Truncate() override {
    if (file_ == nullptr || (access_ & StreamAccessWrite) == 0) return 0;
    position_ = 0;
    return platform::FileTruncate(file_) ? 1 : 0;
  }

  bool ReadsAtOffsets() override { return ownPosition_; }

  uint32_t ReadAt(uint64_t offset, void* buffer, uint32_t count) override {
    if (file_ == nullptr || (access_ & StreamAccessRead) == 0) return 0;
    uint32_t done = 0;
    return platform::FileReadAt(file_, offset, buffer, count, &done) ? done : 0;
  }

  int CopyRangeTo(uint64_t offset, Stream* output, uint64_t length, uint64_t* copied) override {
    *copied = 0;
    if (file_ == nullptr || (access_ & StreamAccessRead) == 0 || output == nullptr) return 0;
    return output->WriteFileRange(file_, offset, length, copied);
  }

  int WriteFileRange(platform::FileHandle source, uint64_t offset, uint64_t length,
                     uint64_t* copied) override {
    *copied = 0;
    if (file_ == nullptr || (access_ & StreamAccessWrite) == 0) return 0;
    return platform::FileCopyRange(source, offset, file_, length, copied) ? 1 : 0;
  }

 private:
  platform::FileHandle file_ = nullptr;
  TextHolder path_;
  uint32_t access_ = 0;
  uint32_t mode_ = 0;
  bool ownPosition_ = false;  // a read-only stream: position_ is where Read reads
  uint64_t position_ = 0;
};

}  // namespace

char* ResolveStreamPath(const char* name, bool createFolders) {
  if (name == nullptr) return nullptr;
  size_t rootLength = AbsoluteRootLength(name);
  TextHolder path;
  if (rootLength != 0) {
    path.reset(TextDuplicate(name));
  } else {
    TextHolder folder(ExecutableFolder());
    if (folder == nullptr) return nullptr;
    rootLength = std::strlen(folder.get());
    path.reset(TextConcat(folder.get(), name));
  }
  if (path == nullptr) return nullptr;
  if (createFolders && !CreateMissingFolders(path.get(), rootLength)) return nullptr;
  return path.release();
}

Stream* FileStreamCreate() { return MemNew<FileStream>(); }

}  // namespace norvane
