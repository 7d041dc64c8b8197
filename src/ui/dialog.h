// The main dialog's logic: its initialisation, commands, states and the ten
// progress callbacks that connect it to a job, over the operations of a
// DialogView. A front end creates the view, calls DialogInitialise once the
// controls exist and passes every command and close request on.
#pragma once

#include <cstdint>

#include "core/memory.h"
#include "core/progress_sink.h"
#include "job/job_api.h"
#include "platform/platform.h"
#include "ui/dialog_ids.h"
#include "ui/dialog_layout.h"
#include "ui/dialog_view.h"

namespace norvane {

// The lines the log list holds at most; the oldest go first.
constexpr int kDialogLogLimit = 1024;

struct Dialog {
  DialogView* view = nullptr;
  // Manual-reset events shared with the running job: abort signalled when
  // the user asks to stop, running signalled while a job runs, pause reset
  // while the job is paused.
  platform::EventHandle abortEvent = nullptr;
  platform::EventHandle runningEvent = nullptr;
  platform::EventHandle pauseEvent = nullptr;
  // The listener of the job started last. The job's finished call is its
  // last use, so it is replaced when the next job starts (no job runs then)
  // and freed with the dialog, which closes only while no job runs.
  MemObjectHolder<JobListener> listener;
  // The output root the user chose (none: the program's folder) and the
  // folders the two choosers showed last; kept in the user's settings.
  TextHolder outputFolder;
  TextHolder fileFolder;
  TextHolder batchFolder;
  // Where the window was on each monitor, the most recent first; the window
  // opens at one of them and its place at closing joins them.
  DialogPlace places[kDialogPlaceLimit];
  size_t placeCount = 0;
  // Set once initialisation has read the settings: a window that failed to
  // start must not overwrite them with its defaults.
  bool settingsRead = false;
};

// The initialisation steps; a failure shows its message and posts a close
// request.
void DialogInitialise(Dialog* dialog, DialogView* view);
// A command from a control (or posted to itself); unknown ids do nothing.
void DialogCommand(Dialog* dialog, int id);
// Files or folders dropped on the window: a list of full paths, each ended
// by a zero byte, ended by an empty one. Files of one folder convert as the
// file chooser's choice would, one folder as a batch conversion; ignored
// while a job runs.
void DialogDrop(Dialog* dialog, const char* paths);
// The window's close request: while a job runs it resumes and aborts the job
// and asks again later; otherwise it closes the window.
void DialogCloseRequest(Dialog* dialog);
// True while a job runs.
bool DialogJobRunning(const Dialog* dialog);

// Installs the dialog's ten callbacks in sink, through a new listener that
// the dialog keeps in place of the last one. 0 when memory runs out.
[[nodiscard]] int DialogInstallCallbacks(Dialog* dialog, ProgressSink* sink);

// The path the log is saved to: the executable's file name with its
// extension replaced by "_log.txt". A new block (MemFree it); none when the
// name cannot be had or memory runs out.
[[nodiscard]] char* DialogLogPath();

// The program's folder, ending in '\'. A new block (MemFree it); none when
// the name cannot be had or memory runs out.
[[nodiscard]] char* DialogProgramFolder();

// The status line's text while no job runs.
const char* DialogIdleText();
// The status line's text while a job runs.
const char* DialogRunningText();

}  // namespace norvane
