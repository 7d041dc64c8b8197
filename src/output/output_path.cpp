#include "output/output_path.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "core/memory.h"
#include "core/sjis.h"
#include "platform/platform.h"

namespace norvane {

namespace {

constexpr int kFolderVariants = 100;     // base, base01 ... base99
constexpr int kUnderscoreVariants = 10;  // 0 to 9 leading underscores
constexpr size_t kNumberRoom = 16;       // room for "%02d\" and "%d."
// A temporary name: ".name.norvane-tmp", ".name.1.norvane-tmp", ...; when the
// file system finds that too long, ".norvane-tmp", ".1.norvane-tmp", ...
constexpr char kTemporarySuffix[] = "norvane-tmp";
constexpr int kTemporaryVariants = 100;
constexpr size_t kTemporaryRoom = sizeof(kTemporarySuffix) + 8;
// A folder that vanishes while it is being used (another run removed it as
// empty) is made again, this many times.
constexpr int kFolderAttempts = 3;

// What one candidate came to.
enum class Trial {
  kPlaced,      // this candidate is the output's
  kNextName,    // taken: the next number of underscores
  kNextFolder,  // a folder of the path is in the way: the next numbered folder
  kStop,        // no candidate can work (the name itself is refused)
  kNotCreated,  // the name is free but its file cannot be made: no room, no right
  kPending,     // an output not committed yet may take or free the name
};

// What a planning walk reserved at path: 0 nothing, 1 a file, 2 a folder.
constexpr int kPlannedFile = 1;
constexpr int kPlannedFolder = 2;
int Planned(const OutputFile* file, const char* path) {
  return file->plan != nullptr ? file->plan->planned(file->plan->user, path) : 0;
}

// A plan made as against an empty root looks at nothing on the disk.
bool LooksAtDisk(const OutputFile* file) { return file->plan == nullptr || !file->plan->emptyRoot; }

// What is at path as the naming sees it: the disk, or nothing for a plan
// against an empty root (whose error then reads as a missing name).
platform::EntryKind EntryKindSeen(const OutputFile* file, const char* path) {
  if (LooksAtDisk(file)) return platform::FileEntryKind(path);
  (void)platform::TakeFileError();
  return platform::EntryKind::kNone;
}
platform::FileError ErrorSeen(const OutputFile* file) {
  const platform::FileError error = platform::TakeFileError();
  return LooksAtDisk(file) ? error : platform::FileError::kMissing;
}

bool MeetsPending(const OutputFile* file, const char* path, bool asFile) {
  return file->pending != nullptr && file->pending->meets(file->pending->user, path, asFile) != 0;
}

// What is done with a free candidate.
enum class Action {
  kCreate,  // the temporary file is made beside it
  kMove,    // the temporary file gets its name
  kPlan,    // nothing is made: the name and its folders are reserved in the plan
};

}  // namespace

char* SystemFolders(const char* folders, size_t length) {
  auto* result = static_cast<char*>(MemAlloc(2 * length + 1));
  if (result == nullptr) return result;
  char* out = result;
  const auto* p = reinterpret_cast<const uint8_t*>(folders);
  size_t start = 0;
  for (size_t i = 0; i < length;) {
    if (SjisIsLead(p[i]) && i + 1 < length && SjisIsTrail(p[i + 1])) {
      i += 2;
      continue;
    }
    if (p[i] == '\\') {
      out += platform::SystemFolderComponent(folders + start, i - start, out);
      *out++ = '\\';
      start = i + 1;
    }
    ++i;
  }
  out += platform::SystemFolderComponent(folders + start, length - start, out);
  *out = '\0';
  return result;
}

namespace {

void FreeState(OutputFile* file) {
  file->created.Reset();
  for (TextHolder* text : {&file->normalized, &file->nameFolder, &file->additional,
                           &file->extension, &file->base, &file->candidate, &file->temporary}) {
    text->reset();
  }
  file->fileStart = file->rootLength = file->capacity = file->folderEnd = 0;
  file->folderNumber = file->underscores = 0;
  file->decidedNumber = file->decidedUnderscores = 0;
  file->slot = nullptr;
  file->writing = file->committed = file->begun = false;
  file->plan = nullptr;
}

void RemoveCreatedFolders(OutputFile* file, size_t from);

// Removes what this output made: the temporary file and the folders.
void RemoveOutput(OutputFile* file) {
  if (file->writing) {
    StreamClose(file->stream);
    (void)platform::FileDelete(file->temporary.get());
    platform::TemporaryFileDrop(file->slot);
    file->slot = nullptr;
    file->writing = false;
  }
  RemoveCreatedFolders(file, 0);
}

// Removes the folders made since the first `from` of them, deepest first,
// where they are empty (another run may have put its files there).
void RemoveCreatedFolders(OutputFile* file, size_t from) {
  while (file->created.size() > from) {
    // A plan's folders were never made.
    if (file->plan == nullptr) (void)platform::RemoveFolder(file->created.back().get());
    file->created.PopBack();
  }
}

bool RecordCreated(OutputFile* file, const char* folder) {
  TextHolder copy(TextDuplicate(folder));
  return copy != nullptr && file->created.PushBack(std::move(copy));
}

}  // namespace

int OutputOpenTemporary(Stream* stream, const char* path, uint32_t access,
                        platform::TemporaryFileHandle* registered) {
  *registered = platform::TemporaryFileAdd(path);
  if (*registered == nullptr) return 0;
  if (StreamOpen(stream, path, access, StreamCreateNew)) {
    platform::TemporaryFileMade(*registered, true);
    return 1;
  }
  platform::TemporaryFileMade(*registered, false);
  *registered = nullptr;
  return 0;
}

void MakeMissingFolders(char* path, size_t end) {
  if (path == nullptr) return;
  for (size_t i = 0; i < end;) {
    const int64_t next = SjisFindFirst(path + i, '\\');
    if (next < 0) return;
    const size_t at = i + static_cast<size_t>(next);
    if (at >= end) return;
    // A root (the POSIX '\', a drive, a server) is never made.
    if (at > 0 && path[at - 1] != ':') {
      path[at] = '\0';
      if (platform::FileAttributes(path) == platform::kAttributesInvalid) {
        (void)platform::CreateFolder(path);
      }
      path[at] = '\\';
    }
    i = at + 1;
  }
}

namespace {

// Makes the candidate's folders below the root, each created exclusively; a
// link or a file where a folder should be moves on to the next numbered
// folder, and no link is ever followed.
Trial MakeFolders(OutputFile* file) {
  char* path = file->candidate.get();
  bool rootMade = false;
  for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
    bool again = false;
    for (size_t i = file->rootLength; i < file->folderEnd && !again;) {
      const int64_t next = SjisFindFirst(path + i, '\\');
      if (next < 0) break;
      const size_t at = i + static_cast<size_t>(next);
      if (at >= file->folderEnd) break;
      path[at] = '\0';
      if (MeetsPending(file, path, false)) {
        path[at] = '\\';
        return Trial::kPending;
      }
      Trial trial = Trial::kPlaced;
      const int planned = Planned(file, path);
      platform::EntryKind kind =
          planned == kPlannedFolder ? platform::EntryKind::kFolder : EntryKindSeen(file, path);
      if (planned == kPlannedFile) {
        trial = Trial::kNextFolder;
      } else if (kind == platform::EntryKind::kNone && file->plan != nullptr) {
        // A folder the conversion would make: made in the plan only.
        const platform::FileError why = ErrorSeen(file);
        if (why == platform::FileError::kNameRefused) {
          trial = Trial::kStop;
        } else if (why != platform::FileError::kMissing) {
          trial = Trial::kNextFolder;
        } else if (!RecordCreated(file, path)) {
          trial = Trial::kStop;
        }
      } else if (kind == platform::EntryKind::kNone) {
        const platform::FileError why = platform::TakeFileError();
        if (why == platform::FileError::kNameRefused) {
          trial = Trial::kStop;
        } else if (why != platform::FileError::kMissing) {
          trial = Trial::kNextFolder;
        } else if (platform::CreateFolder(path)) {
          if (!RecordCreated(file, path)) {
            (void)platform::RemoveFolder(path);
            trial = Trial::kStop;
          }
        } else {
          const platform::FileError made = platform::TakeFileError();
          if (made == platform::FileError::kExists) {
            // Made by another run meanwhile: fine if it is a real folder.
            kind = platform::FileEntryKind(path);
            if (kind != platform::EntryKind::kFolder) trial = Trial::kNextFolder;
          } else if (made == platform::FileError::kMissing) {
            if (i == file->rootLength && !rootMade) {
              // The root is the user's folder: a missing one is made as any
              // folder was, links and all.
              MakeMissingFolders(path, file->rootLength);
              rootMade = true;
            }
            again = true;  // a folder above went away, or the root was missing
          } else if (made == platform::FileError::kNameRefused) {
            trial = Trial::kStop;
          } else {
            trial = Trial::kNextFolder;
          }
        }
      } else if (kind != platform::EntryKind::kFolder) {
        trial = Trial::kNextFolder;
      }
      path[at] = '\\';
      if (trial != Trial::kPlaced) return trial;
      i = at + 1;
    }
    if (!again) return Trial::kPlaced;
  }
  return Trial::kNextFolder;
}

// A refused name: without underscores no other folder can cure it; with
// them the same name in the next folder may still fit.
Trial Refused(const OutputFile* file) {
  return file->underscores == 0 ? Trial::kStop : Trial::kNextFolder;
}

Trial CreateTemporary(OutputFile* file) {
  const char* fileName = file->candidate.get() + file->folderEnd;
  char* out = file->temporary.get();
  std::memcpy(out, file->candidate.get(), file->folderEnd);
  out += file->folderEnd;
  for (int form = 0; form < 2; ++form) {
    for (int i = 0; i < kTemporaryVariants; ++i) {
      char number[kNumberRoom] = "";
      if (i != 0) std::snprintf(number, sizeof number, "%d.", i);
      if (form == 0) {
        std::snprintf(out, file->capacity - file->folderEnd, ".%s.%s%s", fileName, number,
                      kTemporarySuffix);
      } else {
        std::snprintf(out, file->capacity - file->folderEnd, ".%s%s", number, kTemporarySuffix);
      }
      (void)platform::TakeFileError();  // what the open says, not an earlier call
      // Readable too: a file written on another thread may have to be read
      // back and written again in job order.
      if (OutputOpenTemporary(file->stream, file->temporary.get(),
                              StreamAccessRead | StreamAccessWrite,
                              &file->slot)) {
        file->writing = true;
        return Trial::kPlaced;
      }
      const platform::FileError why = platform::TakeFileError();
      if (why == platform::FileError::kExists) continue;
      if (why == platform::FileError::kNameRefused) {
        if (form == 0) break;
        return Refused(file);
      }
      if (why == platform::FileError::kMissing || why == platform::FileError::kNotFolder) {
        return Trial::kNextFolder;
      }
      return Trial::kNotCreated;
    }
  }
  return Trial::kNextName;
}

Trial TryCandidate(OutputFile* file, Action action) {
  if (action != Action::kMove && MeetsPending(file, file->candidate.get(), true)) {
    return Trial::kPending;
  }
  // A member name that ends in a separator has no file name of its own: its
  // folder holds the first candidate, so the naming starts at one underscore.
  if (file->candidate.get()[file->folderEnd] == '\0') return Trial::kNextName;
  if (Planned(file, file->candidate.get()) != 0) return Trial::kNextName;
  // Anything with the name, a dangling link too, makes it taken.
  if (EntryKindSeen(file, file->candidate.get()) != platform::EntryKind::kNone) {
    return Trial::kNextName;
  }
  switch (ErrorSeen(file)) {
    case platform::FileError::kMissing: break;
    case platform::FileError::kNameRefused: return Refused(file);
    case platform::FileError::kNotFolder: return Trial::kNextFolder;
    default: return Trial::kNextName;
  }
  if (action == Action::kPlan) return Trial::kPlaced;
  if (action == Action::kCreate) return CreateTemporary(file);
  if (platform::FileRenameNoReplace(file->temporary.get(), file->candidate.get())) {
    return Trial::kPlaced;
  }
  switch (platform::TakeFileError()) {
    case platform::FileError::kExists: return Trial::kNextName;
    case platform::FileError::kNameRefused: return Refused(file);
    case platform::FileError::kNotFolder: return Trial::kNextFolder;
    // The temporary file is gone, or the system cannot move it at all.
    default: return Trial::kStop;
  }
}

// Writes candidate (folderNumber, underscores) into the candidate buffer.
void Compose(OutputFile* file) {
  char* out = file->candidate.get();
  const size_t baseLength = std::strlen(file->base.get());
  std::memcpy(out, file->base.get(), baseLength);
  out += baseLength;
  if (file->folderNumber != 0) out += std::snprintf(out, kNumberRoom, "%02d", file->folderNumber);
  *out++ = '\\';
  const size_t additionalLength = std::strlen(file->additional.get());
  std::memcpy(out, file->additional.get(), additionalLength);
  out += additionalLength;
  const size_t nameFolderLength = std::strlen(file->nameFolder.get());
  std::memcpy(out, file->nameFolder.get(), nameFolderLength);
  out += nameFolderLength;
  file->folderEnd = static_cast<size_t>(out - file->candidate.get());
  for (int u = 0; u < file->underscores; ++u) *out++ = '_';
  std::strcpy(out, file->normalized.get() + file->fileStart);
  if (file->extension != nullptr) ReplaceExtension(file->candidate.get(), file->extension.get());
}

// Walks the candidates from the current one on until one is placed:
// kPlaced, kNotCreated (the candidate stays, for the message) or kStop.
Trial Place(OutputFile* file, Action action) {
  for (; file->folderNumber < kFolderVariants; ++file->folderNumber, file->underscores = 0) {
    const size_t createdBefore = file->created.size();
    Compose(file);
    Trial trial = MakeFolders(file);
    while (trial == Trial::kPlaced || trial == Trial::kNextName) {
      if (trial == Trial::kNextName && ++file->underscores == kUnderscoreVariants) break;
      Compose(file);
      trial = TryCandidate(file, action);
      if (trial == Trial::kPlaced) return trial;
    }
    if (trial == Trial::kNotCreated || trial == Trial::kPending) return trial;
    // Nothing of this folder's was used: what was made for it goes again.
    RemoveCreatedFolders(file, createdBefore);
    if (trial == Trial::kStop) break;
  }
  return Trial::kStop;
}

// Empty components ("a\\b", a leading '\') name nothing of their own: the
// system reads "a\\b" as "a\b", so the name is decided in that form.
void DropEmptyComponents(char* text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  const size_t length = std::strlen(text);
  size_t write = 0;
  bool afterSeparator = true;  // the start counts as one: a leading '\' goes
  for (size_t read = 0; read < length;) {
    if (SjisIsLead(p[read]) && read + 1 < length && SjisIsTrail(p[read + 1])) {
      text[write++] = text[read++];
      text[write++] = text[read++];
      afterSeparator = false;
      continue;
    }
    const bool separator = p[read] == '\\';
    if (!separator || !afterSeparator) text[write++] = text[read];
    afterSeparator = separator;
    ++read;
  }
  text[write] = '\0';
}

// Prepares the texts of a new output; 0 when memory runs out.
int Prepare(OutputFile* file, PathManager* manager, const char* name, const char* extension) {
  const char* root = PathManagerRoot(manager);
  const char* relative = PathManagerRelativeDir(manager);
  if (root == nullptr || relative == nullptr || name == nullptr) return 0;
  file->manager = manager;
  // Both separators count: '/' names a folder for the system too, so an item
  // name must not climb out through it.
  file->normalized.reset(TextDuplicate(name));
  if (file->normalized == nullptr) return 0;
  char* normalized = file->normalized.get();
  SlashesToBackslashes(normalized);
  (void)NormalizePath(normalized, normalized, 0);
  DropEmptyComponents(normalized);
  file->fileStart = static_cast<size_t>(SjisFindLast(normalized, '\\') + 1);
  if (extension != nullptr) {
    file->extension.reset(TextDuplicate(extension));
    if (file->extension == nullptr) return 0;
  }
  // Every folder below the root, the name's own included, as the system
  // keeps it; the file name is left to the naming rule.
  const char* additional = PathManagerAdditionalPath(manager);
  if (additional == nullptr) additional = "";
  file->nameFolder.reset(SystemFolders(normalized, file->fileStart));
  file->additional.reset(SystemFolders(additional, std::strlen(additional)));
  TextHolder relativeFolders(SystemFolders(relative, std::strlen(relative)));
  if (file->nameFolder == nullptr || file->additional == nullptr || relativeFolders == nullptr) {
    return 0;
  }
  file->base.reset(TextConcat(root, relativeFolders.get()));
  if (file->base == nullptr) return 0;
  char* base = file->base.get();
  if (SjisEndsWithBackslash(base)) base[std::strlen(base) - 1] = '\0';
  file->rootLength = static_cast<size_t>(SjisFindLast(root, '\\') + 1);

  const size_t extensionLength = extension != nullptr ? std::strlen(extension) : 0;
  file->capacity = std::strlen(base) + kNumberRoom + std::strlen(file->additional.get()) +
                   std::strlen(file->nameFolder.get()) + std::strlen(normalized + file->fileStart) +
                   kUnderscoreVariants + extensionLength + 1;
  file->candidate.reset(static_cast<char*>(MemAlloc(file->capacity)));
  if (file->candidate == nullptr) return 0;
  file->capacity += kTemporaryRoom + kNumberRoom;
  file->temporary.reset(static_cast<char*>(MemAlloc(file->capacity)));
  return file->temporary != nullptr ? 1 : 0;
}

// The begin of a planning walk: the name decided as a conversion decides
// it, and reserved with the folders it would make; nothing is left to discard.
int PlanOutput(OutputFile* file, const OutputPlan* plan) {
  file->plan = plan;
  if (Place(file, Action::kPlan) != Trial::kPlaced) {
    OutputFileDiscard(file);
    return 0;
  }
  for (const TextHolder& folder : file->created) {
    if (!plan->reserve(plan->user, folder.get(), true)) {
      OutputFileDiscard(file);
      return 0;
    }
  }
  if (!plan->reserve(plan->user, file->candidate.get(), false)) {
    OutputFileDiscard(file);
    return 0;
  }
  file->created.Reset();
  file->begun = true;
  file->committed = true;
  file->decidedNumber = file->folderNumber;
  file->decidedUnderscores = file->underscores;
  return 1;
}

}  // namespace

OutputFile::~OutputFile() { OutputFileDiscard(this); }

int OutputFileBegin(OutputFile* file, PathManager* manager, const char* name,
                    const char* extension, Stream* stream, const OutputPlan* plan) {
  if (file == nullptr || stream == nullptr) return 0;
  OutputFileDiscard(file);
  file->metPending = false;
  file->stream = stream;
  if (!Prepare(file, manager, name, extension)) {
    OutputFileDiscard(file);
    return 0;
  }
  if (plan != nullptr) return PlanOutput(file, plan);
  const Trial trial = Place(file, Action::kCreate);
  if (trial != Trial::kPlaced) {
    if (trial != Trial::kNotCreated) {
      OutputFileDiscard(file);
      file->metPending = trial == Trial::kPending;
      return 0;
    }
    // A free name whose file could not be made is kept for the message.
    RemoveOutput(file);
    file->begun = true;
    return 0;
  }
  file->begun = true;
  file->decidedNumber = file->folderNumber;
  file->decidedUnderscores = file->underscores;
  return 1;
}

const char* OutputFilePath(const OutputFile* file) {
  return file != nullptr && file->begun ? file->candidate.get() : nullptr;
}

int OutputFileNameMoved(const OutputFile* file) {
  return file != nullptr && file->begun && (file->folderNumber != file->decidedNumber ||
                                            file->underscores != file->decidedUnderscores);
}

int OutputFileCommit(OutputFile* file) {
  if (file == nullptr || !file->writing) return 0;
  StreamClose(file->stream);
  // In job order nothing before this output is pending any more, and what
  // comes after it is not there yet for a one-thread run.
  file->pending = nullptr;
  if (Place(file, Action::kMove) != Trial::kPlaced) {
    RemoveOutput(file);
    // Messages name the file as it was shown.
    file->folderNumber = file->decidedNumber;
    file->underscores = file->decidedUnderscores;
    Compose(file);
    return 0;
  }
  platform::TemporaryFileDrop(file->slot);
  file->slot = nullptr;
  file->writing = false;
  file->committed = true;
  // Folders kept for a name taken meanwhile, which the file no longer needs.
  const char* candidate = file->candidate.get();
  for (size_t i = file->created.size(); i > 0; --i) {
    const char* folder = file->created[i - 1].get();
    const size_t length = std::strlen(folder);
    if (std::strncmp(candidate, folder, length) != 0 || candidate[length] != '\\') {
      (void)platform::RemoveFolder(folder);
    }
  }
  return 1;
}

int OutputFinish(OutputFile* file, ProgressSink* progressSink) {
  if (!OutputFileCommit(file)) return 0;
  if (OutputFileNameMoved(file)) ProgressSinkShowDestination(progressSink, OutputFilePath(file));
  return 1;
}

void OutputFileHandOnFolders(OutputFile* from, OutputFile* to) {
  if (from == nullptr || to == nullptr || from->committed || !to->begun) return;
  const char* candidate = to->candidate.get();
  const auto above = [candidate](const TextHolder& folder) {
    const size_t length = std::strlen(folder.get());
    return std::strncmp(candidate, folder.get(), length) == 0 && candidate[length] == '\\';
  };
  MemVector<TextHolder> handed;
  MemVector<TextHolder> kept;
  if (!handed.Reserve(from->created.size() + to->created.size()) ||
      !kept.Reserve(from->created.size())) {
    return;
  }
  for (TextHolder& folder : from->created) {
    (void)(above(folder) ? handed : kept).PushBack(std::move(folder));
  }
  for (TextHolder& folder : to->created) (void)handed.PushBack(std::move(folder));
  std::swap(from->created, kept);
  std::swap(to->created, handed);
}

void OutputFileDiscard(OutputFile* file) {
  if (file == nullptr) return;
  if (!file->committed) RemoveOutput(file);
  FreeState(file);
}

}  // namespace norvane
