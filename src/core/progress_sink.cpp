/*
 * Keeps the running totals of a job and passes them, with texts, log lines and questions, to
 * whichever callbacks are installed. The setters fill one slot each through Install, and the
 * reporting functions check for a missing sink and an empty slot, so the work can call them
 * unconditionally. The counter functions change the record first and report afterwards, so a
 * callback receives the new totals. Callbacks run inside the reporting call, on its thread, and
 * hold it up until they return.
 */
#include "core/progress_sink.h"

#include "core/memory.h"

namespace norvane {

namespace {


// The slot is chosen by a pointer to member, so one body serves all setters, and Fn must match
// between slot and callback. Callback and user are replaced together; a null callback empties the
// slot and brings the default back.
template <class Fn>
void Install(ProgressSink* sink, ProgressSlot<Fn> ProgressSink::*slot, Fn callback, void* user) {
  if (sink == nullptr) return;
  sink->*slot = ProgressSlot<Fn>{callback, user};
}

int Ask(ProgressSink* sink, ProgressSlot<ProgressQuestionFn> ProgressSink::*slot, int fallback) {
  if (sink == nullptr || (sink->*slot).callback == nullptr) return fallback;
  return (sink->*slot).callback((sink->*slot).user);
}

void ShowText(ProgressSink* sink, ProgressSlot<ProgressTextFn> ProgressSink::*slot,
              const char* text) {
  if (sink != nullptr && (sink->*slot).callback != nullptr) {
    (sink->*slot).callback((sink->*slot).user, text);
  }
}

void Notify(ProgressSink* sink, ProgressSlot<ProgressNotifyFn> ProgressSink::*slot) {
  if (sink != nullptr && (sink->*slot).callback != nullptr) (sink->*slot).callback((sink->*slot).user);
}

// Expects a sink that is not null: the counter functions test it before they touch a counter. The
// same holds for ReportItems.
void ReportFiles(ProgressSink* sink) {
  if (sink->fileProgress.callback != nullptr) {
    sink->fileProgress.callback(sink->fileProgress.user, sink->filesDone, sink->fileTotal);
  }
}

void ReportItems(ProgressSink* sink) {
  // The three numbers have the same type, so a swapped order would compile unnoticed; it must
  // follow ProgressItemFn.
  if (sink->itemProgress.callback != nullptr) {
    sink->itemProgress.callback(sink->itemProgress.user, sink->filesWritten, sink->itemsDone,
                                sink->itemTotal);
  }
}

}  // namespace

// Counters at 0 and no callbacks.
ProgressSink* ProgressSinkCreate() { return MemNew<ProgressSink>(); }

// Releases the record alone; what the user pointers refer to stays with whoever installed them.
void ProgressSinkDestroy(ProgressSink* sink) { MemDelete(sink); }

void ProgressSinkSetAbortQuestion(ProgressSink* sink, ProgressQuestionFn callback, void* user) {
  Install(sink, &ProgressSink::abortQuestion, callback, user);
}
void ProgressSinkSetShowSource(ProgressSink* sink, ProgressTextFn callback, void* user) {
  Install(sink, &ProgressSink::showSource, callback, user);
}
void ProgressSinkSetShowDestination(ProgressSink* sink, ProgressTextFn callback, void* user) {
  Install(sink, &ProgressSink::showDestination, callback, user);
}
void ProgressSinkSetFileProgress(ProgressSink* sink, ProgressFileFn callback, void* user) {
  Install(sink, &ProgressSink::fileProgress, callback, user);
}
void ProgressSinkSetItemProgress(ProgressSink* sink, ProgressItemFn callback, void* user) {
  Install(sink, &ProgressSink::itemProgress, callback, user);
}
void ProgressSinkSetLog(ProgressSink* sink, ProgressLogFn callback, void* user) {
  Install(sink, &ProgressSink::log, callback, user);
}
void ProgressSinkSetPauseWait(ProgressSink* sink, ProgressNotifyFn callback, void* user) {
  Install(sink, &ProgressSink::pauseWait, callback, user);
}
void ProgressSinkSetFinished(ProgressSink* sink, ProgressNotifyFn callback, void* user) {
  Install(sink, &ProgressSink::finished, callback, user);
}

// The question is put again on each call, as no answer is kept in the sink.
int ProgressSinkAbortRequested(ProgressSink* sink) {
  return Ask(sink, &ProgressSink::abortQuestion, 0);
}

void ProgressSinkShowSource(ProgressSink* sink, const char* text) {
  ShowText(sink, &ProgressSink::showSource, text);
}
void ProgressSinkShowDestination(ProgressSink* sink, const char* text) {
  ShowText(sink, &ProgressSink::showDestination, text);
}
void ProgressSinkLog(ProgressSink* sink, const char* message, const char* name) {
  if (sink != nullptr && sink->log.callback != nullptr) sink->log.callback(sink->log.user, message, name);
}
// Any waiting happens inside the callback; with none installed this returns at once.
void ProgressSinkWaitWhilePaused(ProgressSink* sink) { Notify(sink, &ProgressSink::pauseWait); }
void ProgressSinkFinished(ProgressSink* sink) { Notify(sink, &ProgressSink::finished); }

// Replaces the total, whereas the item total below is added to.
void ProgressSinkSetFileTotal(ProgressSink* sink, uint32_t n) {
  if (sink == nullptr) return;
  sink->fileTotal = n;
  ReportFiles(sink);
}
void ProgressSinkAddFilesDone(ProgressSink* sink, uint32_t n) {
  if (sink == nullptr) return;
  sink->filesDone += n;
  ReportFiles(sink);
}
// Items can be announced in portions: 5 and then 3 reports a total of 5, then of 8.
void ProgressSinkAddItemTotal(ProgressSink* sink, uint32_t n) {
  if (sink == nullptr) return;
  sink->itemTotal += n;
  ReportItems(sink);
}
void ProgressSinkAddItemsDone(ProgressSink* sink, uint32_t n) {
  if (sink == nullptr) return;
  sink->itemsDone += n;
  ReportItems(sink);
}
// Goes out through the item callback, not the file callback, because filesWritten is one of its
// arguments.
void ProgressSinkAddFilesWritten(ProgressSink* sink, uint32_t n) {
  if (sink == nullptr) return;
  sink->filesWritten += n;
  ReportItems(sink);
}

}  // namespace norvane
