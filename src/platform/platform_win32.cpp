// The platform layer on Windows. Only the W functions are used, with code
// page 932 converted by the system's own tables, so that Japanese names come
// out right whatever the system's ANSI code page is.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>
#include <process.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>

#include "platform/platform.h"
#include "platform/temporary_files.h"
#include "platform/text_codec.h"
#include "platform/windows_paths.h"

namespace norvane::platform {

namespace {

struct HeapDeleter {
  void operator()(void* block) const { HeapRelease(block); }
};
using HeapText = std::unique_ptr<char, HeapDeleter>;
using HeapWide = std::unique_ptr<wchar_t, HeapDeleter>;

// Characters of bytes that are not Shift-JIS: one private-use character per
// byte, so that no such byte can become a separator or a dot.
constexpr uint32_t kByteCharacterBase = 0xF700;

// The UTF-16 form of a path for the file functions: absolute paths in their
// extended-length form, so that a deep output tree is not cut off at 260
// characters.
HeapWide WidePath(const char* sjis) {
  HeapWide plain(WideFromSjis(sjis, kTextPath));
  if (plain == nullptr) return plain;
  const size_t length = std::wcslen(plain.get());
  if (length > SIZE_MAX / sizeof(wchar_t) - windows::kExtendedPathExtra) return nullptr;
  HeapWide extended(static_cast<wchar_t*>(
      HeapAllocate((length + windows::kExtendedPathExtra) * sizeof(wchar_t))));
  if (extended == nullptr) return extended;
  (void)windows::ExtendedLengthPath(plain.get(), length, extended.get());
  return extended;
}

FileHandle HandleOut(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? nullptr : static_cast<FileHandle>(handle);
}
HANDLE HandleIn(FileHandle file) { return static_cast<HANDLE>(file); }

thread_local int lastFindError = 0;
thread_local FileError lastFileError = FileError::kNone;

FileError FileErrorFrom(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_DIR_NOT_EMPTY:
      return FileError::kExists;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return FileError::kMissing;
    case ERROR_DIRECTORY:
      return FileError::kNotFolder;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_PARAMETER:
      return FileError::kNameRefused;
    default:
      return FileError::kOther;
  }
}

// Records why the call failed; returns false for the caller to pass on.
bool Failed(DWORD error) {
  lastFileError = FileErrorFrom(error);
  return false;
}

TemporaryFileList<wchar_t> temporaryFiles;  // UTF-16 paths

int FindErrorFromSystem(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return kErrorFileNotFound;
    case ERROR_NO_MORE_FILES: return kErrorNoMoreFiles;
    // ERROR_PATH_NOT_FOUND (a missing folder) and every other cause.
    default: return kErrorOther;
  }
}

// Copies a found entry; false when its name does not fit FindData.
bool FillFindData(const WIN32_FIND_DATAW& found, FindData* data) {
  HeapText name(SjisFromWide(found.cFileName, 0));
  if (name == nullptr) return false;
  const size_t length = std::strlen(name.get());
  if (length >= sizeof data->name) return false;
  std::memcpy(data->name, name.get(), length + 1);
  data->attributes = found.dwFileAttributes;
  return true;
}

struct ThreadStartRecord {
  void (*entry)(void*);
  void* argument;
};

// The threads of ThreadStart that may not have ended yet, so that an ending
// process can wait for them: under Wine a process that ends while one of its
// threads is ending is killed (SIGSEGV or SIGKILL instead of its exit code),
// and a front end ends right after the job's last callback, while the job's
// thread is still finishing.
struct StartedThread {
  HANDLE thread;
  StartedThread* next;
};
SRWLOCK startedLock = SRWLOCK_INIT;
StartedThread* startedThreads = nullptr;
bool exitWaitRegistered = false;

// The most an ending process waits for them all; a thread still at work
// then ends with the process.
constexpr ULONGLONG kStartedThreadsExitWaitMs = 5000;

// Drops the threads that have ended; the lock is held.
void ForgetEndedThreads() {
  StartedThread** link = &startedThreads;
  while (*link != nullptr) {
    StartedThread* started = *link;
    if (WaitForSingleObject(started->thread, 0) == WAIT_OBJECT_0) {
      *link = started->next;
      CloseHandle(started->thread);
      HeapRelease(started);
    } else {
      link = &started->next;
    }
  }
}

void WaitForStartedThreads() {
  AcquireSRWLockExclusive(&startedLock);
  StartedThread* started = startedThreads;
  startedThreads = nullptr;
  ReleaseSRWLockExclusive(&startedLock);
  const ULONGLONG deadline = GetTickCount64() + kStartedThreadsExitWaitMs;
  while (started != nullptr) {
    const ULONGLONG now = GetTickCount64();
    (void)WaitForSingleObject(started->thread, now < deadline ? static_cast<DWORD>(deadline - now) : 0);
    CloseHandle(started->thread);
    StartedThread* next = started->next;
    HeapRelease(started);
    started = next;
  }
}

unsigned __stdcall ThreadTrampoline(void* record) {
  const ThreadStartRecord start = *static_cast<ThreadStartRecord*>(record);
  HeapRelease(record);
  start.entry(start.argument);
  return 0;
}

// A joinable thread's handle; ThreadJoin frees it. The thread reads only
// entry and argument, which are set before it starts.
struct JoinableThread {
  void (*entry)(void*);
  void* argument;
  HANDLE thread;
};

unsigned __stdcall JoinableTrampoline(void* record) {
  const auto* joinable = static_cast<const JoinableThread*>(record);
  joinable->entry(joinable->argument);
  return 0;
}

// Slim reader/writer locks and condition variables are one pointer each,
// need no destruction and cannot fail to initialise.
SRWLOCK* NativeLock(unsigned char* storage) { return reinterpret_cast<SRWLOCK*>(storage); }
CONDITION_VARIABLE* NativeCondition(unsigned char* storage) {
  return reinterpret_cast<CONDITION_VARIABLE*>(storage);
}
static_assert(sizeof(SRWLOCK) <= kLockStorageSize && alignof(SRWLOCK) <= 8);
static_assert(sizeof(CONDITION_VARIABLE) <= kLockStorageSize && alignof(CONDITION_VARIABLE) <= 8);

}  // namespace

namespace codec {

uint16_t SystemCp932ToUnit(const uint8_t* bytes, size_t count) {
  wchar_t unit = 0;
  const int written = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(bytes),
                                          static_cast<int>(count), &unit, 1);
  return written == 1 ? static_cast<uint16_t>(unit) : 0;
}

size_t SystemUnitToCp932(uint16_t unit, uint8_t* bytes) {
  const wchar_t wide = static_cast<wchar_t>(unit);
  char out[4];
  BOOL usedDefault = FALSE;
  const int written =
      WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, &wide, 1, out, sizeof out, nullptr, &usedDefault);
  if (written <= 0 || written > 2 || usedDefault) return 0;
  std::memcpy(bytes, out, static_cast<size_t>(written));
  return static_cast<size_t>(written);
}

}  // namespace codec

// ---- Files ----

FileHandle FileOpen(const char* path, uint32_t access, uint32_t share, FileDisposition disposition,
                    bool sequential) {
  HeapWide wide = WidePath(path);
  if (wide == nullptr) {
    lastFileError = FileError::kOther;
    return nullptr;
  }
  DWORD desired = 0;
  if ((access & kFileAccessRead) != 0) desired |= GENERIC_READ;
  if ((access & kFileAccessWrite) != 0) desired |= GENERIC_WRITE;
  DWORD shareMode = 0;
  if ((share & kFileShareRead) != 0) shareMode |= FILE_SHARE_READ;
  if ((share & kFileShareWrite) != 0) shareMode |= FILE_SHARE_WRITE;
  if ((share & kFileShareDelete) != 0) shareMode |= FILE_SHARE_DELETE;
  DWORD creation = OPEN_EXISTING;
  if (disposition == FileDisposition::kCreateAlways) creation = CREATE_ALWAYS;
  if (disposition == FileDisposition::kOpenAlways) creation = OPEN_ALWAYS;
  DWORD flags = FILE_ATTRIBUTE_NORMAL | (sequential ? FILE_FLAG_SEQUENTIAL_SCAN : 0);
  if (disposition == FileDisposition::kCreateNew) {
    creation = CREATE_NEW;
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  }
  HANDLE handle = CreateFileW(wide.get(), desired, shareMode, nullptr, creation, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A folder of the name answers "access denied" rather than "exists".
    if (error == ERROR_ACCESS_DENIED && disposition == FileDisposition::kCreateNew &&
        GetFileAttributesW(wide.get()) != INVALID_FILE_ATTRIBUTES) {
      lastFileError = FileError::kExists;
    } else {
      (void)Failed(error);
    }
    return nullptr;
  }
  // Only files on disk: a name such as "CON" or "NUL" opens a device, and a
  // member written there would be counted as written while nothing is kept.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    lastFileError = FileError::kNameRefused;
    return nullptr;
  }
  return HandleOut(handle);
}

bool FileRead(FileHandle file, void* buffer, uint32_t count, uint32_t* done) {
  if (done != nullptr) *done = 0;
  if (file == nullptr || (buffer == nullptr && count != 0)) return false;
  DWORD read = 0;
  if (!ReadFile(HandleIn(file), buffer, count, &read, nullptr)) return false;
  if (done != nullptr) *done = read;
  return true;
}

bool FileWrite(FileHandle file, const void* buffer, uint32_t count, uint32_t* done) {
  if (done != nullptr) *done = 0;
  if (file == nullptr || (buffer == nullptr && count != 0)) return false;
  DWORD written = 0;
  if (!WriteFile(HandleIn(file), buffer, count, &written, nullptr)) return false;
  if (done != nullptr) *done = written;
  return true;
}

bool FileReadAt(FileHandle file, uint64_t offset, void* buffer, uint32_t count, uint32_t* done) {
  if (done != nullptr) *done = 0;
  if (file == nullptr || (buffer == nullptr && count != 0)) return false;
  // On a handle opened for plain (not overlapped) access the offset in the
  // OVERLAPPED record says where to read, and the system runs the calls on
  // one handle one after the other.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  if (!ReadFile(HandleIn(file), buffer, count, &read, &at)) {
    // Reading from the end or beyond it is no error: nothing is there.
    if (GetLastError() != ERROR_HANDLE_EOF) return false;
    read = 0;
  }
  if (done != nullptr) *done = read;
  return true;
}

bool FileCopyRange(FileHandle source, uint64_t offset, FileHandle target, uint64_t count,
                   uint64_t* copied) {
  (void)source;
  (void)offset;
  (void)target;
  (void)count;
  if (copied != nullptr) *copied = 0;
  return false;
}

bool FileSeek(FileHandle file, int64_t distance, int origin, uint64_t* newPosition) {
  if (file == nullptr || origin < 0 || origin > 2) return false;
  LARGE_INTEGER move;
  move.QuadPart = distance;
  LARGE_INTEGER result;
  const DWORD method = origin == 0 ? FILE_BEGIN : origin == 1 ? FILE_CURRENT : FILE_END;
  if (!SetFilePointerEx(HandleIn(file), move, &result, method)) return false;
  if (newPosition != nullptr) *newPosition = static_cast<uint64_t>(result.QuadPart);
  return true;
}

bool FileSize(FileHandle file, uint64_t* size) {
  if (file == nullptr || size == nullptr) return false;
  LARGE_INTEGER result;
  if (!GetFileSizeEx(HandleIn(file), &result)) return false;
  *size = static_cast<uint64_t>(result.QuadPart);
  return true;
}

namespace {

bool HandleIdentity(HANDLE handle, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) return false;
  identity->volume = information.dwVolumeSerialNumber;
  identity->index = (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
  return true;
}

}  // namespace

bool FileGetIdentity(FileHandle file, FileIdentity* identity) {
  return file != nullptr && identity != nullptr && HandleIdentity(HandleIn(file), identity);
}

namespace {

// The path of an open file or folder as the system has it, in its plain form
// ("C:\x", "\\server\share\x"); none when the system cannot say.
HeapWide FinalPath(const wchar_t* path) {
  HANDLE handle = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  const DWORD room = GetFinalPathNameByHandleW(handle, nullptr, 0, kFlags);
  HeapWide final(room == 0 ? nullptr
                           : static_cast<wchar_t*>(HeapAllocate((room + 1) * sizeof(wchar_t))));
  const DWORD length =
      final == nullptr ? 0 : GetFinalPathNameByHandleW(handle, final.get(), room + 1, kFlags);
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (length == 0 || length > room) {
    SetLastError(error == ERROR_FILE_NOT_FOUND ? ERROR_GEN_FAILURE : error);
    return nullptr;
  }
  (void)windows::PlainFromExtendedPath(final.get(), length, final.get());
  return final;
}

}  // namespace

char* RealPath(const char* path) {
  HeapWide plain(WideFromSjis(path, kTextPath));
  HeapWide wide = WidePath(path);
  if (plain == nullptr || wide == nullptr) return nullptr;
  HeapWide final = FinalPath(wide.get());
  if (final != nullptr) return SjisFromWide(final.get(), kTextPath);
  if (GetLastError() != ERROR_FILE_NOT_FOUND) return nullptr;
  // Not there: its folder's real path and the name as given.
  wchar_t* slash = std::wcsrchr(plain.get(), L'\\');
  if (slash == nullptr || slash[1] == L'\0') return nullptr;
  const wchar_t* name = slash + 1;
  if (std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0) return nullptr;
  // A drive's root keeps its separator.
  const bool root = slash > plain.get() && slash[-1] == L':';
  const wchar_t saved = slash[root ? 1 : 0];
  slash[root ? 1 : 0] = L'\0';
  const size_t folderLength = std::wcslen(plain.get());
  HeapWide extended(static_cast<wchar_t*>(
      HeapAllocate((folderLength + windows::kExtendedPathExtra) * sizeof(wchar_t))));
  if (extended == nullptr) return nullptr;
  (void)windows::ExtendedLengthPath(plain.get(), folderLength, extended.get());
  slash[root ? 1 : 0] = saved;
  HeapWide folder = FinalPath(extended.get());
  if (folder == nullptr) return nullptr;
  const size_t realLength = std::wcslen(folder.get());
  const bool separator = realLength > 0 && folder.get()[realLength - 1] != L'\\';
  const size_t nameLength = std::wcslen(name);
  HeapWide joined(static_cast<wchar_t*>(
      HeapAllocate((realLength + separator + nameLength + 1) * sizeof(wchar_t))));
  if (joined == nullptr) return nullptr;
  std::wmemcpy(joined.get(), folder.get(), realLength);
  if (separator) joined.get()[realLength] = L'\\';
  std::wmemcpy(joined.get() + realLength + separator, name, nameLength + 1);
  return SjisFromWide(joined.get(), kTextPath);
}

bool SameFileName(const char* a, size_t aLength, const char* b, size_t bLength) {
  if (aLength == bLength && std::memcmp(a, b, aLength) == 0) return true;
  HeapText aText(static_cast<char*>(HeapAllocate(aLength + 1)));
  HeapText bText(static_cast<char*>(HeapAllocate(bLength + 1)));
  if (aText == nullptr || bText == nullptr) return false;
  std::memcpy(aText.get(), a, aLength);
  aText.get()[aLength] = '\0';
  std::memcpy(bText.get(), b, bLength);
  bText.get()[bLength] = '\0';
  HeapWide aWide(WideFromSjis(aText.get(), 0));
  HeapWide bWide(WideFromSjis(bText.get(), 0));
  return aWide != nullptr && bWide != nullptr &&
         CompareStringOrdinal(aWide.get(), -1, bWide.get(), -1, TRUE) == CSTR_EQUAL;
}

bool PathGetIdentity(const char* path, FileIdentity* identity) {
  if (identity == nullptr) return false;
  HeapWide wide = WidePath(path);
  if (wide == nullptr) return false;
  // No access asked and every sharing allowed: a file that another program
  // holds open, even the log this process writes, can still be identified.
  HANDLE handle = CreateFileW(wide.get(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = HandleIdentity(handle, identity);
  CloseHandle(handle);
  return known;
}

// Nothing is buffered in the process, so every reader already sees what was
// written; FlushFileBuffers would wait for the disk on every output file, a
// durability against power loss that no caller needs.
bool FileFlush(FileHandle file) {
  return file != nullptr && GetFileType(HandleIn(file)) != FILE_TYPE_UNKNOWN;
}

bool FileTruncate(FileHandle file) {
  if (file == nullptr) return false;
  LARGE_INTEGER start{};
  return SetFilePointerEx(HandleIn(file), start, nullptr, FILE_BEGIN) != 0 &&
         SetEndOfFile(HandleIn(file)) != 0;
}

void FileClose(FileHandle file) {
  if (file != nullptr) CloseHandle(HandleIn(file));
}

bool FileDelete(const char* path) {
  HeapWide wide = WidePath(path);
  return wide != nullptr && DeleteFileW(wide.get()) != 0;
}

bool FileSetCreationTime(const char* path, const FileTime& time) {
  HeapWide wide = WidePath(path);
  if (wide == nullptr) return false;
  HANDLE handle = CreateFileW(wide.get(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  FILETIME creation;
  creation.dwLowDateTime = time.lowDateTime;
  creation.dwHighDateTime = time.highDateTime;
  const bool set = SetFileTime(handle, &creation, nullptr, nullptr) != 0;
  CloseHandle(handle);
  return set;
}

uint32_t FileAttributes(const char* path) {
  HeapWide wide = WidePath(path);
  if (wide == nullptr) return kAttributesInvalid;
  const DWORD attributes = GetFileAttributesW(wide.get());
  return attributes == INVALID_FILE_ATTRIBUTES ? kAttributesInvalid : attributes;
}

bool CreateFolder(const char* path) {
  HeapWide wide = WidePath(path);
  if (wide == nullptr) return Failed(ERROR_NOT_ENOUGH_MEMORY);
  return CreateDirectoryW(wide.get(), nullptr) != 0 || Failed(GetLastError());
}

FileError TakeFileError() {
  const FileError error = lastFileError;
  lastFileError = FileError::kNone;
  return error;
}

EntryKind FileEntryKind(const char* path) {
  HeapWide wide = WidePath(path);
  if (wide == nullptr) {
    (void)Failed(ERROR_NOT_ENOUGH_MEMORY);
    return EntryKind::kNone;
  }
  // The attributes are the entry's own: a reparse point is not followed.
  const DWORD attributes = GetFileAttributesW(wide.get());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    (void)Failed(GetLastError());
    return EntryKind::kNone;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // Only symbolic links and junctions lead elsewhere; other reparse points
    // (deduplicated or cloud files) are the entries they look like.
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(wide.get(), &found);
    const bool link = search == INVALID_HANDLE_VALUE || found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
                      found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT;
    if (search != INVALID_HANDLE_VALUE) ::FindClose(search);
    if (link) return EntryKind::kLink;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::kFolder : EntryKind::kFile;
}

bool FileRenameNoReplace(const char* from, const char* to) {
  HeapWide wideFrom = WidePath(from);
  HeapWide wideTo = WidePath(to);
  if (wideFrom == nullptr || wideTo == nullptr) return Failed(ERROR_NOT_ENOUGH_MEMORY);
  // Without MOVEFILE_REPLACE_EXISTING a taken name (a link too) refuses.
  return MoveFileExW(wideFrom.get(), wideTo.get(), 0) != 0 || Failed(GetLastError());
}

bool RemoveFolder(const char* path) {
  HeapWide wide = WidePath(path);
  if (wide == nullptr) return Failed(ERROR_NOT_ENOUGH_MEMORY);
  return RemoveDirectoryW(wide.get()) != 0 || Failed(GetLastError());
}

TemporaryFileHandle TemporaryFileAdd(const char* path) {
  HeapWide wide = WidePath(path);
  TemporaryFileHandle entry =
      wide == nullptr ? nullptr
                      : temporaryFiles.Add(wide.get(), std::wcslen(wide.get()), HeapAllocate);
  if (entry == nullptr) (void)Failed(ERROR_NOT_ENOUGH_MEMORY);
  return entry;
}

void TemporaryFileMade(TemporaryFileHandle file, bool made) {
  temporaryFiles.Made(static_cast<TemporaryFileList<wchar_t>::Entry*>(file), made);
}

void TemporaryFileDrop(TemporaryFileHandle file) {
  temporaryFiles.Drop(static_cast<TemporaryFileList<wchar_t>::Entry*>(file));
}

void RemoveTemporaryFiles() {
  // The files are open with FILE_SHARE_DELETE, so the delete takes effect
  // when the ending process closes them.
  temporaryFiles.RemoveAll([](const wchar_t* path) { (void)DeleteFileW(path); },
                           [] { Sleep(1); });
}

// ---- Folder search ----

FindHandle FindFirst(const char* pattern, FindData* data) {
  lastFindError = kErrorOther;
  if (pattern == nullptr || data == nullptr) return nullptr;
  HeapWide wide = WidePath(pattern);
  if (wide == nullptr) return nullptr;
  WIN32_FIND_DATAW found;
  HANDLE handle = FindFirstFileW(wide.get(), &found);
  if (handle == INVALID_HANDLE_VALUE) {
    lastFindError = FindErrorFromSystem(GetLastError());
    return nullptr;
  }
  // An entry whose name cannot be held is passed over.
  while (!FillFindData(found, data)) {
    if (!FindNextFileW(handle, &found)) {
      const DWORD error = GetLastError();
      ::FindClose(handle);
      lastFindError = error == ERROR_NO_MORE_FILES ? kErrorFileNotFound : FindErrorFromSystem(error);
      return nullptr;
    }
  }
  return static_cast<FindHandle>(handle);
}

bool FindNext(FindHandle handle, FindData* data) {
  if (handle == nullptr || data == nullptr) {
    lastFindError = kErrorOther;
    return false;
  }
  WIN32_FIND_DATAW found;
  do {
    if (!FindNextFileW(static_cast<HANDLE>(handle), &found)) {
      lastFindError = FindErrorFromSystem(GetLastError());
      return false;
    }
  } while (!FillFindData(found, data));
  return true;
}

void FindClose(FindHandle handle) {
  if (handle != nullptr) ::FindClose(static_cast<HANDLE>(handle));
}

int LastError() { return lastFindError; }

// ---- Process ----

namespace {

StopHandler stopHandler = nullptr;
// The system calls the console handler on a new thread for each event, so
// two of them could overlap; they are taken one after the other.
SRWLOCK stopLock = SRWLOCK_INIT;

BOOL WINAPI ConsoleControl(DWORD event) {
  StopRequest request = StopRequest::kInterrupt;
  bool lastChance = false;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      request = StopRequest::kHangUp;
      lastChance = true;
      break;
    default:
      return FALSE;
  }
  AcquireSRWLockExclusive(&stopLock);
  stopHandler(request, lastChance);
  ReleaseSRWLockExclusive(&stopLock);
  return TRUE;
}

}  // namespace

bool StopRequestsTake(StopHandler handler) {
  if (handler == nullptr || stopHandler != nullptr) return false;
  stopHandler = handler;
  if (SetConsoleCtrlHandler(ConsoleControl, TRUE) != 0) return true;
  stopHandler = nullptr;
  return false;
}

int StopExitStatus(StopRequest) {
  constexpr int kInterruptedStatus = 130;  // as a POSIX shell reports Ctrl-C
  return kInterruptedStatus;
}

void EndProcessNow(int status) {
  (void)TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  _exit(status);
}

uint32_t ExecutableFileName(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  constexpr DWORD kWideRoom = 32768;  // the longest path Windows has
  HeapWide wide(static_cast<wchar_t*>(HeapAllocate(kWideRoom * sizeof(wchar_t))));
  if (wide == nullptr) return 0;
  const DWORD length = GetModuleFileNameW(nullptr, wide.get(), kWideRoom);
  if (length == 0 || length >= kWideRoom) return 0;
  HeapText sjis(SjisFromWide(wide.get(), kTextPath));
  if (sjis == nullptr) return 0;
  return codec::CopyTruncated(sjis.get(), buffer, size);
}

char* CurrentFolder() {
  const DWORD room = GetCurrentDirectoryW(0, nullptr);
  if (room == 0) return nullptr;
  HeapWide wide(static_cast<wchar_t*>(HeapAllocate((room + 1) * sizeof(wchar_t))));
  if (wide == nullptr) return nullptr;
  const DWORD length = GetCurrentDirectoryW(room + 1, wide.get());
  if (length == 0 || length > room) return nullptr;
  HeapText sjis(SjisFromWide(wide.get(), kTextPath));
  if (sjis == nullptr) return nullptr;
  return codec::FolderWithBackslash(sjis.get());
}

char* FullPath(const char* path) {
  // Not WidePath: a relative path has no extended-length form, and the
  // system resolves "\x" and "C:x" with its own current folders.
  HeapWide wide(WideFromSjis(path, kTextPath));
  if (wide == nullptr) return nullptr;
  const DWORD room = GetFullPathNameW(wide.get(), 0, nullptr, nullptr);
  if (room == 0) return nullptr;
  HeapWide full(static_cast<wchar_t*>(HeapAllocate((room + 1) * sizeof(wchar_t))));
  if (full == nullptr) return nullptr;
  const DWORD length = GetFullPathNameW(wide.get(), room + 1, full.get(), nullptr);
  if (length == 0 || length > room) return nullptr;
  return SjisFromWide(full.get(), kTextPath);
}

// ---- Names ----

size_t SystemFolderComponent(const char* component, size_t length, char* out) {
  return windows::SafeFolderComponent(component, length, out);
}

// ---- Heap ----

void* HeapAllocate(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size); }

void* HeapReallocate(void* block, size_t size) {
  if (block == nullptr) return HeapAllocate(size);
  return HeapReAlloc(GetProcessHeap(), 0, block, size == 0 ? 1 : size);
}

void HeapRelease(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

// ---- Events, sleep, threads ----

EventHandle EventCreate(bool signalled) {
  return static_cast<EventHandle>(CreateEventW(nullptr, TRUE, signalled ? TRUE : FALSE, nullptr));
}

void EventSet(EventHandle event) {
  if (event != nullptr) SetEvent(static_cast<HANDLE>(event));
}

void EventReset(EventHandle event) {
  if (event != nullptr) ResetEvent(static_cast<HANDLE>(event));
}

bool EventWait(EventHandle event, uint32_t timeoutMs) {
  return event != nullptr && WaitForSingleObject(static_cast<HANDLE>(event), timeoutMs) == WAIT_OBJECT_0;
}

void EventDestroy(EventHandle event) {
  if (event != nullptr) CloseHandle(static_cast<HANDLE>(event));
}

void SleepMs(uint32_t ms) { Sleep(ms); }

bool ThreadStart(void (*entry)(void*), void* argument) {
  if (entry == nullptr) return false;
  auto* record = static_cast<ThreadStartRecord*>(HeapAllocate(sizeof(ThreadStartRecord)));
  if (record == nullptr) return false;
  auto* started = static_cast<StartedThread*>(HeapAllocate(sizeof(StartedThread)));
  if (started == nullptr) {
    HeapRelease(record);
    return false;
  }
  *record = ThreadStartRecord{entry, argument};
  // _beginthreadex rather than CreateThread, so the C runtime knows the thread.
  const uintptr_t thread = _beginthreadex(nullptr, 0, ThreadTrampoline, record, 0, nullptr);
  if (thread == 0) {
    HeapRelease(started);
    HeapRelease(record);
    return false;
  }
  AcquireSRWLockExclusive(&startedLock);
  ForgetEndedThreads();
  *started = StartedThread{reinterpret_cast<HANDLE>(thread), startedThreads};
  startedThreads = started;
  if (!exitWaitRegistered) {
    exitWaitRegistered = std::atexit(WaitForStartedThreads) == 0;
  }
  ReleaseSRWLockExclusive(&startedLock);
  return true;
}

ThreadHandle ThreadCreate(void (*entry)(void*), void* argument) {
  if (entry == nullptr) return nullptr;
  auto* joinable = static_cast<JoinableThread*>(HeapAllocate(sizeof(JoinableThread)));
  if (joinable == nullptr) return nullptr;
  joinable->entry = entry;
  joinable->argument = argument;
  const uintptr_t thread = _beginthreadex(nullptr, 0, JoinableTrampoline, joinable, 0, nullptr);
  if (thread == 0) {
    HeapRelease(joinable);
    return nullptr;
  }
  joinable->thread = reinterpret_cast<HANDLE>(thread);
  return joinable;
}

void ThreadJoin(ThreadHandle thread) {
  auto* joinable = static_cast<JoinableThread*>(thread);
  if (joinable == nullptr) return;
  WaitForSingleObject(joinable->thread, INFINITE);
  CloseHandle(joinable->thread);
  HeapRelease(joinable);
}

uint64_t PhysicalMemoryBytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

uint32_t ProcessorCount() {
  // The process's affinity, not the machine: a process started with fewer
  // processors gets only its own.
  DWORD_PTR processMask = 0;
  DWORD_PTR systemMask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) && processMask != 0) {
    uint32_t count = 0;
    for (; processMask != 0; processMask &= processMask - 1) ++count;
    return count;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

// ---- Locks between threads ----

Mutex::Mutex() { InitializeSRWLock(NativeLock(storage_)); }
Mutex::~Mutex() {}
void Mutex::Lock() { AcquireSRWLockExclusive(NativeLock(storage_)); }
void Mutex::Unlock() { ReleaseSRWLockExclusive(NativeLock(storage_)); }

ConditionVariable::ConditionVariable() { InitializeConditionVariable(NativeCondition(storage_)); }
ConditionVariable::~ConditionVariable() {}

void ConditionVariable::Wait(Mutex& mutex) {
  SleepConditionVariableSRW(NativeCondition(storage_), NativeLock(mutex.storage_), INFINITE, 0);
}

void ConditionVariable::NotifyOne() { WakeConditionVariable(NativeCondition(storage_)); }
void ConditionVariable::NotifyAll() { WakeAllConditionVariable(NativeCondition(storage_)); }

// ---- Text conversion ----

char* SjisFromWide(const wchar_t* wide, uint32_t flags) {
  if (wide == nullptr) return nullptr;
  const bool path = (flags & kTextPath) != 0;
  const size_t count = std::wcslen(wide);
  size_t room = 0;
  if (!codec::ResultSize(count, 4, &room)) return nullptr;
  auto* result = static_cast<char*>(HeapAllocate(room));
  if (result == nullptr) return nullptr;
  char* o = result;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t unit = static_cast<uint16_t>(wide[i]);
    if (unit < 0x80) {
      *o++ = static_cast<char>(path && unit == '/' ? '\\' : unit);
      continue;
    }
    uint32_t codePoint = unit;
    const uint32_t next = i + 1 < count ? static_cast<uint16_t>(wide[i + 1]) : 0;
    if (unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      codePoint = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
      ++i;
    }
    // A lone surrogate, which NTFS names may hold, is carried as it is.
    o = codec::AppendCodePoint(o, codePoint);
  }
  *o = '\0';
  return result;
}

wchar_t* WideFromSjis(const char* sjis, uint32_t flags) {
  if (sjis == nullptr) return nullptr;
  const bool path = (flags & kTextPath) != 0;
  size_t room = 0;
  if (!codec::ResultSize(std::strlen(sjis), 1, &room) || room > SIZE_MAX / sizeof(wchar_t)) return nullptr;
  auto* result = static_cast<wchar_t*>(HeapAllocate(room * sizeof(wchar_t)));
  if (result == nullptr) return nullptr;
  wchar_t* o = result;
  const auto* p = reinterpret_cast<const uint8_t*>(sjis);
  while (*p != 0) {
    codec::Piece piece;
    p = codec::NextPiece(p, &piece);
    if (piece.kind == codec::Piece::kCodePoint) {
      const uint32_t cp = piece.value;
      if (cp < 0x10000) {
        *o++ = static_cast<wchar_t>(path && cp == '/' ? '\\' : cp);
      } else {
        *o++ = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
        *o++ = static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      }
    } else {
      for (int i = 0; i < piece.byteCount; ++i) {
        *o++ = static_cast<wchar_t>(kByteCharacterBase + piece.bytes[i]);
      }
    }
  }
  *o = L'\0';
  return result;
}

bool CommandLineArguments(int argc, char** argv, std::vector<std::string>* args) {
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return false;
  for (int i = 1; i < count; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string text(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) {
      WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
    }
    args->push_back(text);
  }
  LocalFree(wide);
  return true;
}

char* SystemNameForm(const char* path) {
  wchar_t* outside = WideFromSjis(path, kTextPath);
  if (outside == nullptr) return nullptr;
  char* inside = SjisFromWide(outside, kTextPath);
  HeapRelease(outside);
  return inside;
}

}  // namespace norvane::platform
