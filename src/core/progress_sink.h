// The table of callbacks through which the work reports progress and log
// lines and asks for an abort and the pause. Without callbacks
// it answers with fixed defaults, so a job can run with no user interface.
#pragma once

#include <cstdint>

namespace norvane {

using ProgressQuestionFn = int (*)(void* user);
using ProgressTextFn = void (*)(void* user, const char* text);
using ProgressFileFn = void (*)(void* user, uint32_t filesDone, uint32_t fileTotal);
using ProgressItemFn = void (*)(void* user, uint32_t filesWritten, uint32_t itemsDone,
                                uint32_t itemTotal);
using ProgressLogFn = void (*)(void* user, const char* message, const char* name);
using ProgressNotifyFn = void (*)(void* user);

// A callback with the pointer handed back to it as its first argument, which lets a plain function
// reach its own state. A null callback marks the slot as empty.
template <class Fn>
struct ProgressSlot {
  Fn callback;
  void* user;
};

// The fields have no initial values of their own, so a sink should come from ProgressSinkCreate,
// which starts it empty.
struct ProgressSink {
  // Set as a whole, while the other four counters only grow by the amounts added.
  uint32_t fileTotal;
  uint32_t filesDone;
  uint32_t itemTotal;
  uint32_t itemsDone;
  // Reported together with the two item counters, so a change to any of the three calls
  // itemProgress.
  uint32_t filesWritten;
  // The only slot whose callback returns a value; the others just receive.
  ProgressSlot<ProgressQuestionFn> abortQuestion;
  ProgressSlot<ProgressTextFn> showSource;
  ProgressSlot<ProgressTextFn> showDestination;
  ProgressSlot<ProgressFileFn> fileProgress;
  ProgressSlot<ProgressItemFn> itemProgress;
  ProgressSlot<ProgressLogFn> log;
  ProgressSlot<ProgressNotifyFn> pauseWait;
  ProgressSlot<ProgressNotifyFn> finished;
};

// The caller owns the result and ends it with ProgressSinkDestroy.
[[nodiscard]] ProgressSink* ProgressSinkCreate();
void ProgressSinkDestroy(ProgressSink* sink);

// For all setters: a later call replaces the earlier callback, and user is stored as a bare
// pointer, so it must stay valid as long as the callback can be called.
void ProgressSinkSetAbortQuestion(ProgressSink* sink, ProgressQuestionFn callback, void* user);
void ProgressSinkSetShowSource(ProgressSink* sink, ProgressTextFn callback, void* user);
void ProgressSinkSetShowDestination(ProgressSink* sink, ProgressTextFn callback, void* user);
void ProgressSinkSetFileProgress(ProgressSink* sink, ProgressFileFn callback, void* user);
void ProgressSinkSetItemProgress(ProgressSink* sink, ProgressItemFn callback, void* user);
void ProgressSinkSetLog(ProgressSink* sink, ProgressLogFn callback, void* user);
void ProgressSinkSetPauseWait(ProgressSink* sink, ProgressNotifyFn callback, void* user);
void ProgressSinkSetFinished(ProgressSink* sink, ProgressNotifyFn callback, void* user);

// Default: no abort.
int ProgressSinkAbortRequested(ProgressSink* sink);

// These and the counter functions below do nothing when sink is null.
void ProgressSinkShowSource(ProgressSink* sink, const char* text);
void ProgressSinkShowDestination(ProgressSink* sink, const char* text);
void ProgressSinkLog(ProgressSink* sink, const char* message, const char* name);
void ProgressSinkWaitWhilePaused(ProgressSink* sink);
void ProgressSinkFinished(ProgressSink* sink);

void ProgressSinkSetFileTotal(ProgressSink* sink, uint32_t n);
// Here and in the functions below, n is the amount to add, not the new total.
void ProgressSinkAddFilesDone(ProgressSink* sink, uint32_t n);
void ProgressSinkAddItemTotal(ProgressSink* sink, uint32_t n);
void ProgressSinkAddItemsDone(ProgressSink* sink, uint32_t n);
void ProgressSinkAddFilesWritten(ProgressSink* sink, uint32_t n);

}  // namespace norvane
