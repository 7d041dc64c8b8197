// The operating-system operations the system uses, behind one small
// interface. Every text crossing it is Shift-JIS with '\' separators; the
// implementations convert at the boundary (UTF-8 and '/' on POSIX systems,
// UTF-16 on Windows), carrying characters that code page 932 cannot hold
// losslessly in its user-defined area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_time.h"

namespace norvane::platform {

// ---- Files ----
using FileHandle = void*;  // nullptr is the invalid handle

constexpr uint32_t kFileAccessRead = 1;
constexpr uint32_t kFileAccessWrite = 2;
constexpr uint32_t kFileShareRead = 1;
constexpr uint32_t kFileShareWrite = 2;
constexpr uint32_t kFileShareDelete = 4;

// kCreateNew: the name must be free; anything there, a link of any kind
// included (dangling or not), makes the open fail, and no link is followed.
enum class FileDisposition { kMustExist, kCreateAlways, kOpenAlways, kCreateNew };

// sequential: the file will be read front to back.
FileHandle FileOpen(const char* path, uint32_t access, uint32_t share,
                    FileDisposition disposition, bool sequential);
// One operating-system call each; false on error.
bool FileRead(FileHandle file, void* buffer, uint32_t count, uint32_t* done);
bool FileWrite(FileHandle file, const void* buffer, uint32_t count, uint32_t* done);
// origin 0 start, 1 current, 2 end; newPosition may be none.
bool FileSeek(FileHandle file, int64_t distance, int origin, uint64_t* newPosition);
bool FileSize(FileHandle file, uint64_t* size);
bool FileFlush(FileHandle file);
// Cuts the file to nothing and puts its position at the start.
bool FileTruncate(FileHandle file);
void FileClose(FileHandle file);
// Reads at offset, one call, whatever the position; so several threads can
// read one file at once. Where the position ends up afterwards is not said
// (Windows moves it, POSIX systems leave it). false on error; at or past the
// end, true with nothing read.
bool FileReadAt(FileHandle file, uint64_t offset, void* buffer, uint32_t count, uint32_t* done);
// Copies count bytes of source from offset (its position untouched) to
// target at its position, inside the system, in large blocks, without the
// bytes passing through the process. copied says how many arrived (target's
// position moved by as many). false when it stopped short: the system
// cannot copy between these two files (another file system, no support;
// nothing copied then), the source ended, or a read or write failed; a
// plain read and write of the rest tells which. Windows has no such copy
// between two handles: false with nothing copied.
bool FileCopyRange(FileHandle source, uint64_t offset, FileHandle target, uint64_t count,
                   uint64_t* copied);
bool FileDelete(const char* path);
// Sets only the creation time. Returns false where the system has none to set.
bool FileSetCreationTime(const char* path, const FileTime& time);

constexpr uint32_t kAttributesInvalid = 0xFFFFFFFFu;
constexpr uint32_t kAttributeDirectory = 0x10;
// Set by FindFirst/FindNext for a link (symbolic link, junction).
constexpr uint32_t kAttributeReparsePoint = 0x400;
uint32_t FileAttributes(const char* path);
// Fails when anything has the name already (a link is never followed).
bool CreateFolder(const char* path);

// ---- Outputs: never replacing, never following a link ----
// Why the last failed FileOpen, CreateFolder, FileEntryKind,
// FileRenameNoReplace or RemoveFolder on this thread failed; taking it
// leaves kNone, so a failure that never reached the system reads as kNone.
enum class FileError {
  kNone,
  kExists,       // the name is taken (by a file, a folder or a link)
  kMissing,      // the name, or a folder on the way, is not there
  kNotFolder,    // something on the way is not a folder
  kNameRefused,  // the file system cannot hold the name: too long, characters
  kOther,        // anything else: no room, no permission, a device error
};
FileError TakeFileError();

enum class EntryKind { kNone, kFile, kFolder, kLink, kOther };
// What has the name, a link at its end not followed (a link to a folder is a
// link). kNone when nothing has it or it cannot be looked at (TakeFileError
// says which).
EntryKind FileEntryKind(const char* path);
// Gives a file a new name that must be free: a file, folder or link there
// makes it fail with kExists, and nothing is ever replaced.
bool FileRenameNoReplace(const char* from, const char* to);
// Removes a folder, only when it is empty.
bool RemoveFolder(const char* path);

// The files being written under a temporary name, so that a run ended at
// once (a second Ctrl-C) can delete them first, however many there are.
// TemporaryFileAdd registers a name before its file is created exclusively,
// and TemporaryFileMade says whether it was: an end meanwhile waits for
// that, and never deletes a file of that name that this run did not make.
// none when memory ran out or the run is ending (TakeFileError: kOther):
// the file must not be made then.
using TemporaryFileHandle = void*;
TemporaryFileHandle TemporaryFileAdd(const char* path);
void TemporaryFileMade(TemporaryFileHandle file, bool made);
// The file has its final name, or is deleted; none does nothing.
void TemporaryFileDrop(TemporaryFileHandle file);
// Deletes every file made and not dropped. Async-signal-safe.
void RemoveTemporaryFiles();

// ---- Folder search (wildcards '*' and '?' in the last component, matched
// without regard to case as Windows does) ----
using FindHandle = void*;  // nullptr: the search could not be started

constexpr int kErrorFileNotFound = 2;
constexpr int kErrorNoMoreFiles = 18;
constexpr int kErrorOther = 1;

struct FindData {
  char name[1024];  // Shift-JIS
  uint32_t attributes;
};

FindHandle FindFirst(const char* pattern, FindData* data);
bool FindNext(FindHandle handle, FindData* data);
void FindClose(FindHandle handle);
// The error of the last failed FindFirst/FindNext on this thread.
int LastError();

// ---- File identity: what tells one file from every other, whatever name
// or link leads to it (device and inode on POSIX systems, volume serial
// number and file index on Windows) ----
struct FileIdentity {
  uint64_t volume;
  uint64_t index;
};

inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.volume == b.volume && a.index == b.index;
}
bool FileGetIdentity(FileHandle file, FileIdentity* identity);
// The file a path leads to, links followed as opening follows them; false
// when there is none.
bool PathGetIdentity(const char* path, FileIdentity* identity);
// The path as the system finds the file: absolute, every link resolved, no
// "." or ".." left (on Windows the names as the disk holds them). A last
// component that is not there, or a link that leads nowhere, still gives
// one: the real path of its folder followed by the name (or by the link's
// target, resolved as far as it goes). New text (HeapRelease via MemFree);
// none when the folder above is not there or memory ran out.
char* RealPath(const char* path);
// Whether two names (components, or paths with '\') are one name for the
// file system: the same bytes on POSIX systems; on Windows the same without
// regard to case, as NTFS compares them (each character's upper case).
bool SameFileName(const char* a, size_t aLength, const char* b, size_t bLength);

// ---- Process ----
// Requests to stop the program: SIGINT, SIGTERM and SIGHUP on POSIX
// systems; on Windows Ctrl-C, Ctrl-Break and the console closing (or the
// user logging off, the system shutting down).
enum class StopRequest { kInterrupt, kTerminate, kHangUp };
// lastChance: the system ends the process as soon as the handler returns
// (the Windows console closing).
using StopHandler = void (*)(StopRequest request, bool lastChance);
// Hands every later request to handler, one after the other, on a thread of
// its own: never on a thread the program runs, so the handler may wait for
// them. Call it before any other thread is started: on POSIX systems the
// signals are blocked in the calling thread and so in every thread it
// starts (a SIGHUP ignored from the start, as nohup asks, stays ignored).
// false when it cannot be done.
bool StopRequestsTake(StopHandler handler);
// The exit status of a program that a request ended: 128 + the signal's
// number on POSIX systems (130, 143, 129), 130 on Windows.
int StopExitStatus(StopRequest request);
// Ends the process now with status: nothing more runs, no output buffer is
// written out.
[[noreturn]] void EndProcessNow(int status);

// GetModuleFileName's contract: the characters copied without the
// terminator; size when the buffer was too small (truncated, terminated).
uint32_t ExecutableFileName(char* buffer, uint32_t size);
// New text (free with HeapRelease via MemFree) ending in '\'; none on failure.
char* CurrentFolder();
// The absolute form of a path the user gave, taken from the current folder
// as the system does: on Windows also "\x" (the current drive's root) and
// "C:x" (the current folder of drive C:). New text as above; none on failure.
char* FullPath(const char* path);

// ---- Names ----
// The form of one folder component (Shift-JIS, no separator) that the system
// keeps as it is. Windows: a device name (NUL, CON, ...) gets a leading '_',
// and trailing dots and spaces, which Windows drops, become '_'. POSIX
// systems keep every name: the component is copied as it is. out needs room
// for length + 1 bytes (no terminator is written); returns the length written.
size_t SystemFolderComponent(const char* component, size_t length, char* out);

// ---- Heap ----
void* HeapAllocate(size_t size);
void* HeapReallocate(void* block, size_t size);
void HeapRelease(void* block);

// ---- Events (manual reset), sleep, threads ----
using EventHandle = void*;
EventHandle EventCreate(bool signalled);
void EventSet(EventHandle event);
void EventReset(EventHandle event);
// true when the event is signalled within timeoutMs.
bool EventWait(EventHandle event, uint32_t timeoutMs);
void EventDestroy(EventHandle event);
void SleepMs(uint32_t ms);
// Starts a thread that runs entry(argument); nobody waits for it, except on
// Windows a process that ends, for a few seconds at most, so that a thread
// finishing its last steps is not cut off (see platform_win32.cpp).
bool ThreadStart(void (*entry)(void*), void* argument);

// A thread that is waited for: every handle ThreadCreate gives must be passed
// to ThreadJoin exactly once. nullptr when no thread could be started.
using ThreadHandle = void*;
ThreadHandle ThreadCreate(void (*entry)(void*), void* argument);
// Returns once entry has returned; everything the thread wrote is visible to
// the caller then. Releases the handle.
void ThreadJoin(ThreadHandle thread);

// The processors this process may run on (its affinity), at least 1.
uint32_t ProcessorCount();
// The machine's physical memory in bytes; 0 when it cannot be had.
uint64_t PhysicalMemoryBytes();

// ---- Locks between threads ----
// Neither needs memory nor can fail, so a holder of one needs no failure
// path. The storage is sized for the largest system's native object; each
// implementation checks that its object fits.
constexpr size_t kLockStorageSize = 64;

// Not recursive: a thread that holds it must not lock it again.
class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock();
  void Unlock();

 private:
  friend class ConditionVariable;
  alignas(8) unsigned char storage_[kLockStorageSize];
};

// Holds a mutex for its scope.
class MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

class ConditionVariable {
 public:
  ConditionVariable();
  ~ConditionVariable();
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  // The caller holds mutex; it is released while waiting and held again on
  // return. A wait may also end without a notification, so callers wait in a
  // loop over the state they wait for.
  void Wait(Mutex& mutex);
  void NotifyOne();
  void NotifyAll();

 private:
  alignas(8) unsigned char storage_[kLockStorageSize];
};

// ---- Text conversion at the boundary (results are HeapAllocate blocks;
// free them with MemFree) ----
constexpr uint32_t kTextPath = 1;  // also turn separators ('/' <-> '\')

// UTF-8 (any bytes, valid or not) to Shift-JIS, losslessly.
char* SjisFromUtf8(const char* utf8, uint32_t flags);
// Shift-JIS to UTF-8, undoing the escape; bytes that are not valid Shift-JIS
// still give a name.
char* Utf8FromSjis(const char* sjis, uint32_t flags);
#ifdef _WIN32
char* SjisFromWide(const wchar_t* wide, uint32_t flags);
wchar_t* WideFromSjis(const char* sjis, uint32_t flags);
#endif

// The internal form a listing of the system gives back for path (a new
// block, as above): the name as the system keeps it, so that two texts the
// system takes for one name come out the same (bytes that are no Shift-JIS
// carried as their escape). Separators are kept. None when memory runs out.
char* SystemNameForm(const char* path);

// The program's arguments after its name, as UTF-8 texts. On Windows they
// come from the wide command line, which holds every character; the narrow
// one is in the system's code page. false when they cannot be had.
bool CommandLineArguments(int argc, char** argv, std::vector<std::string>* args);

}  // namespace norvane::platform
