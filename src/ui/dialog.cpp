#include "ui/dialog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/memory.h"
#include "core/message.h"
#include "core/sjis.h"
#include "core/stream.h"
#include "job/directory_listing.h"
#include "job/job_api.h"

namespace norvane {

namespace {

constexpr int kProgressRange = 100;
constexpr int kPngLevels = 10;
constexpr int kDefaultPngLevel = 9;
constexpr uint32_t kAbortPollMs = 1;
constexpr uint32_t kPauseFirstWaitMs = 1;
constexpr uint32_t kPauseWaitMs = 100;
constexpr uint32_t kCloseRetryMs = 10;
constexpr uint32_t kExeNameStart = 261;
constexpr uint32_t kExeNameStep = 256;
constexpr size_t kLogLineStart = 257;
constexpr size_t kLogLineSlack = 257;
constexpr size_t kLogLineExtra = 32;

const char* ErrorTitle() { return SJIS_TEXT("エラー"); }
const char* NoMemoryText() { return SJIS_TEXT("必要なメモリが確保できませんでした"); }
const char* ParseFailedText() { return SJIS_TEXT("ファイル名設定用メモリの確保に失敗しました"); }
const char* LogSuffix() { return "_log.txt"; }

bool EventSignalled(platform::EventHandle event, uint32_t timeoutMs) {
  return event != nullptr && platform::EventWait(event, timeoutMs);
}

// done × 100 / total in floating point, done cut to total; 0 without a total.
int ProgressPosition(uint32_t done, uint32_t total) {
  if (total == 0) return 0;
  const uint32_t cut = std::min(done, total);
  return static_cast<int>(static_cast<double>(cut) * kProgressRange / total);
}

// What the dialog does on the job's ten calls, on the extraction thread,
// through the view. Made and kept by the dialog; the finished call is the
// job's last call into it.
class DialogListener final : public JobListener {
 public:
  explicit DialogListener(const Dialog* dialog)
      : view_(dialog->view),
        finishText_(DialogIdleText()),
        abortEvent_(dialog->abortEvent),
        runningEvent_(dialog->runningEvent),
        pauseEvent_(dialog->pauseEvent) {}

  int AbortRequested() override { return EventSignalled(abortEvent_, kAbortPollMs) ? 1 : 0; }

  int ImageFormat() override {
    if (view_->IsChecked(NORVANE_ID_ALL_BMP)) return kImageFormatBmp;
    if (view_->IsChecked(NORVANE_ID_ALL_PNG)) return kImageFormatPng;
    return kImageFormatPngForAlpha;
  }

  int PngLevel() override {
    const int selected = view_->ChoiceSelected(NORVANE_ID_PNG_LEVEL);
    return selected >= 0 ? selected : kDefaultPngLevel;
  }

  void ShowSource(const char* text) override { view_->SetText(NORVANE_ID_SOURCE, text); }

  void ShowDestination(const char* text) override {
    view_->SetText(NORVANE_ID_DESTINATION, text);
  }

  void FileProgress(uint32_t done, uint32_t total) override {
    if (total != 0) done = std::min(done, total);
    view_->ProgressSetPosition(NORVANE_ID_FILE_PROGRESS, ProgressPosition(done, total));
    // Unsigned, so that a count beyond 2^31 does not show as negative.
    char text[32];
    std::snprintf(text, sizeof text, "%u/%u", static_cast<unsigned>(done),
                  static_cast<unsigned>(total));
    view_->SetText(NORVANE_ID_FILE_COUNT, text);
  }

  void ItemProgress(uint32_t written, uint32_t done, uint32_t total) override {
    view_->ProgressSetPosition(NORVANE_ID_ITEM_PROGRESS, ProgressPosition(done, total));
    char text[16];
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(written));
    view_->SetText(NORVANE_ID_FILES_WRITTEN, text);
  }

  void Log(const char* message, const char* name) override {
    if (message == nullptr) {
      if (name == nullptr) return;
      message = "";
    }
    const size_t size = TextLength(message) + TextLength(name) + kLogLineExtra;
    TextHolder line(static_cast<char*>(MemAlloc(size)));
    if (line == nullptr) return;
    if (name != nullptr) {
      std::snprintf(line.get(), size, "%s(%s)", message, name);
    } else {
      std::snprintf(line.get(), size, "%s", message);
    }

    int count = view_->ListCount(NORVANE_ID_LOG);
    if (count >= 0) {
      while (count >= kDialogLogLimit) {
        view_->ListDelete(NORVANE_ID_LOG, count - 1);
        // A delete that did not shorten the list must not loop for ever.
        const int after = view_->ListCount(NORVANE_ID_LOG);
        if (after < 0 || after >= count) break;
        count = after;
      }
      view_->ListInsertFirst(NORVANE_ID_LOG, line.get());
    }
  }

  void WaitWhilePaused() override {
    if (pauseEvent_ == nullptr) return;
    if (platform::EventWait(pauseEvent_, kPauseFirstWaitMs)) return;
    while (!platform::EventWait(pauseEvent_, kPauseWaitMs)) {
    }
  }

  void Finished() override {
    view_->Enable(NORVANE_ID_ABORT, false);
    if (abortEvent_ != nullptr) platform::EventReset(abortEvent_);
    for (int id : {NORVANE_ID_CLEAR_LOG, NORVANE_ID_SAVE_LOG, NORVANE_ID_CONVERT,
                   NORVANE_ID_BATCH_CONVERT, NORVANE_ID_INCLUDE_SUBFOLDERS}) {
      view_->Enable(id, true);
    }
    view_->SetText(NORVANE_ID_STATUS, finishText_);
    // Once running is reset the dialog may close or start the next job and
    // so destroy the events and this listener: nothing may follow.
    if (runningEvent_ != nullptr) platform::EventReset(runningEvent_);
  }

 private:
  DialogView* view_;
  const char* finishText_;
  platform::EventHandle abortEvent_;
  platform::EventHandle runningEvent_;
  platform::EventHandle pauseEvent_;
};

using ListenerHolder = MemObjectHolder<DialogListener>;

ListenerHolder ListenerCreate(const Dialog* dialog) {
  if (dialog == nullptr || dialog->view == nullptr) return nullptr;
  return ListenerHolder(MemNew<DialogListener>(dialog));
}

// Builds the job for selection and starts its thread; on success the thread
// owns the job and the dialog keeps the listener. includeSubfoldersToo:
// re-enable 1028 when the start fails (batch conversion does that in its own
// last step).
bool StartJob(Dialog* dialog, ListenerHolder* listener, const char* selection,
              bool includeSubfoldersToo) {
  DialogView* view = dialog->view;
  JobRequest request;
  request.selection = selection;
  // Every core: a picture's encoding is what the user waits for.
  request.jobs = platform::ProcessorCount();
  Job* job = nullptr;
  const JobStatus status = JobBuild(request, listener->get(), &job);
  if (status != JobStatus::kStarted) {
    view->ShowMessage(true, status == JobStatus::kBadSelection ? ParseFailedText() : NoMemoryText(),
                      ErrorTitle());
    return false;
  }
  for (int id : {NORVANE_ID_CONVERT, NORVANE_ID_BATCH_CONVERT, NORVANE_ID_SAVE_LOG,
                 NORVANE_ID_CLEAR_LOG, NORVANE_ID_INCLUDE_SUBFOLDERS}) {
    view->Enable(id, false);
  }
  view->Enable(NORVANE_ID_ABORT, true);
  platform::EventSet(dialog->runningEvent);
  platform::EventReset(dialog->abortEvent);
  view->SetText(NORVANE_ID_STATUS, DialogRunningText());

  if (JobLaunch(job)) {
    dialog->listener = std::move(*listener);
    return true;
  }
  platform::EventReset(dialog->runningEvent);
  for (int id : {NORVANE_ID_CONVERT, NORVANE_ID_BATCH_CONVERT, NORVANE_ID_SAVE_LOG,
                 NORVANE_ID_CLEAR_LOG}) {
    view->Enable(id, true);
  }
  if (includeSubfoldersToo) view->Enable(NORVANE_ID_INCLUDE_SUBFOLDERS, true);
  view->Enable(NORVANE_ID_ABORT, false);
  view->ShowMessage(true, SJIS_TEXT("展開処理スレッドの作成に失敗しました"), ErrorTitle());
  return false;
}

void ConvertFiles(Dialog* dialog) {
  DialogView* view = dialog->view;
  ListenerHolder listener(ListenerCreate(dialog));
  bool started = false;
  if (listener == nullptr) {
    view->ShowMessage(true, NoMemoryText(), ErrorTitle());
  } else {
    // The filter's pairs: the archives first (preselected), then all files.
    static constexpr char kFilter[] = "NORVANE\0*.aos;*.dpk\0All Files(*)\0*\0";
    char* chosen = nullptr;
    const DialogChoice choice =
        view->ChooseFiles(SJIS_TEXT("ファイルを選択してください"), kFilter, &chosen);
    TextHolder selection(chosen);
    if (choice == DialogChoice::kFailed) {
      view->ShowMessage(false, SJIS_TEXT("GetOpenFileNameがエラーを起こしました。"), ErrorTitle());
    } else if (choice == DialogChoice::kNoMemory) {
      view->ShowMessage(true, NoMemoryText(), ErrorTitle());
    } else if (choice == DialogChoice::kChosen && selection != nullptr) {
      started = StartJob(dialog, &listener, selection.get(), true);
    }
  }
  if (!started) view->SetText(NORVANE_ID_STATUS, DialogIdleText());
}

// The user data of the folder listing's error callback.
struct ListingErrorRecord {
  DialogView* view;
  const char* title;
};

void ShowListingError(void* user, const char* message) {
  const auto* record = static_cast<const ListingErrorRecord*>(user);
  record->view->ShowMessage(true, message, record->title);
}

void ConvertFolder(Dialog* dialog) {
  DialogView* view = dialog->view;
  view->Enable(NORVANE_ID_INCLUDE_SUBFOLDERS, false);
  ListenerHolder listener(ListenerCreate(dialog));
  bool started = false;
  if (listener == nullptr) {
    view->ShowMessage(true, NoMemoryText(), ErrorTitle());
  } else {
    char* chosen = nullptr;
    const DialogChoice choice = view->ChooseFolder(
        SJIS_TEXT("変換したいファイルを含むフォルダの選択"), &chosen);
    TextHolder folder(chosen);
    if (choice == DialogChoice::kNoAllocator) {
      view->ShowMessage(true, SJIS_TEXT("IMallocのインスタンスが取得できませんでした"),
                        ErrorTitle());
    } else if (choice == DialogChoice::kNoMemory) {
      view->ShowMessage(true, NoMemoryText(), ErrorTitle());
    } else if (choice == DialogChoice::kNoPath ||
               (choice == DialogChoice::kChosen && folder == nullptr)) {
      view->ShowMessage(true,
                        SJIS_TEXT("選択されたフォルダのパスが得られませんでした\r\n"
                                  "以下の事をご確認下さい\r\n"
                                  "*ファイルシステム上のフォルダであるか\r\n"
                                  "*フォルダの階層が深すぎないか"),
                        ErrorTitle());
    } else if (choice == DialogChoice::kChosen) {
      ListingErrorRecord record{view, ErrorTitle()};
      const int32_t depth = view->IsChecked(NORVANE_ID_INCLUDE_SUBFOLDERS) ? -1 : 0;
      char* listed = nullptr;
      if (DirectoryListing(&listed, folder.get(), "*", depth, ShowListingError, &record)) {
        TextHolder listing(listed);
        started = StartJob(dialog, &listener, listing.get(), false);
      }
    }
  }
  if (!started) {
    view->SetText(NORVANE_ID_STATUS, DialogIdleText());
    view->Enable(NORVANE_ID_INCLUDE_SUBFOLDERS, true);
  }
}

void TogglePause(Dialog* dialog) {
  DialogView* view = dialog->view;
  if (view->IsChecked(NORVANE_ID_PAUSE)) {
    view->SetChecked(NORVANE_ID_PAUSE, false);
    if (dialog->pauseEvent != nullptr) platform::EventSet(dialog->pauseEvent);
  } else {
    view->SetChecked(NORVANE_ID_PAUSE, true);
    if (dialog->pauseEvent != nullptr) platform::EventReset(dialog->pauseEvent);
  }
}

void SaveLog(Dialog* dialog) {
  DialogView* view = dialog->view;
  TextHolder path(DialogLogPath());
  StreamHolder stream(FileStreamCreate());
  MemBuffer line;
  if (path == nullptr || stream == nullptr || !line.Allocate(kLogLineStart)) {
    view->ShowMessage(true, NoMemoryText(), ErrorTitle());
    return;
  }
  if (!StreamOpen(stream.get(), path.get(), StreamAccessWrite, StreamCreateAlways)) {
    view->ShowMessage(true, SJIS_TEXT("ファイルが開けませんでした"), ErrorTitle());
    return;
  }
  const int count = view->ListCount(NORVANE_ID_LOG);
  for (int i = 0; i < count; ++i) {
    const int64_t length = view->ListLineLength(NORVANE_ID_LOG, i);
    if (length < 0) continue;
    const size_t needed = static_cast<size_t>(length) + 1;
    // A line that cannot get a larger buffer is skipped; the old one stays.
    if (needed > line.size() && !line.Resize(needed + kLogLineSlack)) continue;
    auto* text = reinterpret_cast<char*>(line.data());
    if (!view->ListLineText(NORVANE_ID_LOG, i, text, line.size())) continue;
    // Write results are not checked: a short log is all a full disk costs.
    (void)StreamWrite(stream.get(), text, static_cast<uint32_t>(length));
    (void)StreamWrite(stream.get(), "\r\n", 2);
  }
}

bool InitialiseLevels(DialogView* view) {
  bool allAdded = true;
  for (int level = 0; level < kPngLevels; ++level) {
    const char text[2] = {static_cast<char>('0' + level), '\0'};
    if (!view->ChoiceAdd(NORVANE_ID_PNG_LEVEL, text)) {
      view->ShowMessage(true, SJIS_TEXT("圧縮レベルの項目追加に失敗しました"), ErrorTitle());
      allAdded = false;
    }
  }
  if (!allAdded) return false;
  if (!view->ChoiceSelect(NORVANE_ID_PNG_LEVEL, kDefaultPngLevel)) {
    view->ShowMessage(true, SJIS_TEXT("デフォルトの圧縮レベルの設定に失敗しました"),
                      ErrorTitle());
    return false;
  }
  return true;
}

void DestroyEvents(Dialog* dialog) {
  for (platform::EventHandle* event :
       {&dialog->abortEvent, &dialog->runningEvent, &dialog->pauseEvent}) {
    if (*event == nullptr) continue;
    platform::EventReset(*event);
    platform::EventDestroy(*event);
    *event = nullptr;
  }
}

}  // namespace

const char* DialogIdleText() { return SJIS_TEXT("変換ボタンを押してファイルを選択して下さい"); }
const char* DialogRunningText() { return SJIS_TEXT("変換しています"); }

void DialogInitialise(Dialog* dialog, DialogView* view) {
  if (dialog == nullptr || view == nullptr) return;
  dialog->view = view;
  view->SetCaption(SJIS_TEXT("「NORVANE」変換ツール"));
  view->SetText(NORVANE_ID_STATUS, DialogIdleText());
  view->SetChecked(NORVANE_ID_ALL_BMP, true);
  view->ProgressSetRange(NORVANE_ID_ITEM_PROGRESS, 0, kProgressRange);
  view->ProgressSetRange(NORVANE_ID_FILE_PROGRESS, 0, kProgressRange);
  view->Enable(NORVANE_ID_ABORT, false);
  view->SetChecked(NORVANE_ID_INCLUDE_SUBFOLDERS, true);

  bool ready = InitialiseLevels(view);
  if (ready) {
    dialog->abortEvent = platform::EventCreate(false);
    dialog->runningEvent = platform::EventCreate(false);
    dialog->pauseEvent = platform::EventCreate(true);
    if (dialog->abortEvent == nullptr || dialog->runningEvent == nullptr ||
        dialog->pauseEvent == nullptr) {
      view->ShowMessage(true, SJIS_TEXT("イベントの作成に失敗しました。"), ErrorTitle());
      ready = false;
    }
  }
  if (!ready) view->PostClose();
}

int DialogInstallCallbacks(Dialog* dialog, ProgressSink* sink) {
  if (sink == nullptr) return 0;
  ListenerHolder listener(ListenerCreate(dialog));
  if (listener == nullptr) return 0;
  JobListenerInstall(sink, listener.get());
  dialog->listener = std::move(listener);
  return 1;
}

bool DialogJobRunning(const Dialog* dialog) {
  return dialog != nullptr && EventSignalled(dialog->runningEvent, 0);
}

void DialogCommand(Dialog* dialog, int id) {
  if (dialog == nullptr || dialog->view == nullptr) return;
  const bool running = DialogJobRunning(dialog);
  switch (id) {
    case NORVANE_ID_CONVERT:
      if (!running && dialog->runningEvent != nullptr) ConvertFiles(dialog);
      break;
    case NORVANE_ID_BATCH_CONVERT:
      if (!running && dialog->runningEvent != nullptr) ConvertFolder(dialog);
      break;
    case NORVANE_ID_ABORT:
      if (running) platform::EventSet(dialog->abortEvent);
      break;
    case NORVANE_ID_PAUSE:
      TogglePause(dialog);
      break;
    case NORVANE_ID_CLEAR_LOG:
      if (!running) dialog->view->ListClear(NORVANE_ID_LOG);
      break;
    case NORVANE_ID_SAVE_LOG:
      if (!running) SaveLog(dialog);
      break;
    default:
      break;
  }
}

void DialogCloseRequest(Dialog* dialog) {
  if (dialog == nullptr || dialog->view == nullptr) return;
  DialogView* view = dialog->view;
  if (DialogJobRunning(dialog)) {
    if (!EventSignalled(dialog->pauseEvent, 0)) view->PostCommand(NORVANE_ID_PAUSE);
    platform::SleepMs(kCloseRetryMs);
    view->PostCommand(NORVANE_ID_ABORT);
    view->PostClose();
    return;
  }
  DestroyEvents(dialog);
  view->DestroyAndQuit();
}

char* DialogLogPath() {
  const uint32_t suffix = static_cast<uint32_t>(std::strlen(LogSuffix()));
  for (uint32_t size = kExeNameStart; size >= kExeNameStart; size += kExeNameStep) {
    TextHolder name(static_cast<char*>(MemAlloc(size)));
    if (name == nullptr) return nullptr;
    const uint32_t length = platform::ExecutableFileName(name.get(), size);
    if (length == 0) return nullptr;
    if (length < size && length + suffix < size) {
      ReplaceExtension(name.get(), LogSuffix());
      return name.release();
    }
  }
  return nullptr;
}

}  // namespace norvane
