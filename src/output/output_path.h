// Building the path of the next output file below the output root and
// creating the file: folders are created on the way, a taken name is never
// reused, nothing is replaced and no link below the root is followed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory.h"
#include "core/output_settings.h"
#include "core/path_manager.h"
#include "core/progress_sink.h"
#include "core/stream.h"
#include "platform/platform.h"

namespace norvane {

// New text (MemFree it): the folders (components that each end in '\\') in
// the form the system keeps as they are, as outputs are made: a folder named
// NUL or "a." would lose or merge its files on Windows. A device name gets
// one more byte, so the result may be up to twice as long. None when memory
// runs out.
[[nodiscard]] char* SystemFolders(const char* folders, size_t length);

// Makes every missing folder of path whose '\' lies before end (roots are
// never made), following links as any folder the user names; the text is
// left as it was.
void MakeMissingFolders(char* path, size_t end);

// Creates the file path, which must be free, and opens stream (a closed
// FileStream) on it with access; the name is registered as a temporary file
// before the file is made, so that a run ended at once removes it whenever
// that happens. 0 when it was not made (TakeFileError says why: kOther when
// memory ran out or the run is ending).
[[nodiscard]] int OutputOpenTemporary(Stream* stream, const char* path, uint32_t access,
                                      platform::TemporaryFileHandle* registered);

// One output file on its way to the disk. It is written under a temporary
// name in its destination folder and given its final name only when it is
// complete, by a rename that never replaces anything; so a failed or
// interrupted output leaves no file under a final name. The final name is
// the one the naming rule gives (underscores, then numbered folders); a name
// taken meanwhile, by another run into the same root, moves on to the next.
// The outputs of this run that are begun but not committed yet, when other
// threads write them: a candidate that meets one (as its final name, or as a
// folder one of them made, asFile) could be decided differently once they
// are committed, so the begin gives up instead (OutputFile::metPending).
struct OutputPendingCheck {
  int (*meets)(void* user, const char* path, bool asFile);
  void* user;
};

struct OutputFile {
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  PathManager* manager = nullptr;
  Stream* stream = nullptr;  // the caller's; open on the temporary file
  TextHolder normalized;
  size_t fileStart = 0;  // of the file name within normalized
  TextHolder nameFolder;  // the name's folders, in the form the system keeps
  TextHolder additional;  // the additional path, likewise
  TextHolder extension;
  TextHolder base;  // root and relative folder, without its final '\'
  size_t rootLength = 0;
  TextHolder candidate;  // the final path
  TextHolder temporary;
  size_t capacity = 0;
  size_t folderEnd = 0;  // of the candidate's folder, its '\' included
  int folderNumber = 0;
  int underscores = 0;
  int decidedNumber = 0;  // the candidate decided at the beginning
  int decidedUnderscores = 0;
  MemVector<TextHolder> created;  // folders this output made, in order
  platform::TemporaryFileHandle slot = nullptr;
  const OutputPendingCheck* pending = nullptr;  // set before the begin; none: no other writer
  const OutputPlan* plan = nullptr;  // a planning walk's: nothing is made
  bool metPending = false;  // the begin gave up on a pending output's name
  bool begun = false;
  bool writing = false;
  bool committed = false;
};

// With a plan, the begin only decides and reserves the name: no folder,
// file or stream is made, and the output counts as committed.
// Decides the final name of name (its extension replaced when extension is
// given), makes the missing folders and the temporary file, and opens stream
// (a closed FileStream of the caller's) on it for writing. 0 when no
// candidate could be made or a pending output was met, nothing of this
// output being left then; when a
// free name was found but its file could not be made (no room, no right),
// OutputFilePath names it.
[[nodiscard]] int OutputFileBegin(OutputFile* file, PathManager* manager, const char* name,
                                  const char* extension, Stream* stream,
                                  const OutputPlan* plan = nullptr);
// The final path; none before a successful begin (but see above). After a
// failed commit, the path decided at the beginning.
const char* OutputFilePath(const OutputFile* file);
// Closes the stream and gives the file its final name (the next free one
// when another run took it meanwhile). 0 when that failed; the file and the
// folders made for it are removed then.
[[nodiscard]] int OutputFileCommit(OutputFile* file);
// 1 when the commit gave another name than the one decided at the beginning.
[[nodiscard]] int OutputFileNameMoved(const OutputFile* file);
// Commits, and when another run took the name shown meanwhile, shows the
// name the file got instead. 1 or 0, as the commit.
[[nodiscard]] int OutputFinish(OutputFile* file, ProgressSink* progressSink);
// Hands to `to` (a later output, begun) the folders `from` made that lie
// above to's file, outermost first, to be removed with it if it fails too:
// as if to had made them, as it does when from's folders are removed before
// to is begun (a run on one thread). Where memory runs out, from keeps them.
void OutputFileHandOnFolders(OutputFile* from, OutputFile* to);
// Closes the stream, removes the temporary file and the folders made for this
// output that are empty. Nothing once committed; destroying does it too.
void OutputFileDiscard(OutputFile* file);

}  // namespace norvane
