#include "ui/dialog.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/memory.h"
#include "core/message.h"
#include "core/output_settings.h"
#include "core/sjis.h"
#include "core/stream.h"
#include "formats/registry/format_registry.h"
#include "platform/platform.h"
#include "job/directory_listing.h"
#include "job/job_api.h"
#include "ui/dialog_settings.h"

namespace norvane {

namespace {

constexpr int kProgressRange = 100;
constexpr int kPngLevels = 10;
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
const char* AbortNotice() { return SJIS_TEXT("ユーザによる中断が発生しました"); }
const char* PausedText() { return SJIS_TEXT("一時停止しています"); }
// The pause button's label, which says what pressing it does.
const char* PauseLabel() { return SJIS_TEXT("一時停止(&P)"); }
const char* ResumeLabel() { return SJIS_TEXT("再開(&P)"); }
// The listing's answer for a folder without files.
const char* NoFilesText() { return SJIS_TEXT("ファイルが見つかりません(ディレクトリリスティング)"); }
const char* SubfolderHint() {
  return SJIS_TEXT("下位フォルダのファイルも変換するには「下位フォルダを含む」にチェックを入れて下さい");
}
const char* NoPathText() {
  return SJIS_TEXT("選択されたフォルダのパスが得られませんでした\r\n"
                   "以下の事をご確認下さい\r\n"
                   "*ファイルシステム上のフォルダであるか\r\n"
                   "*フォルダの階層が深すぎないか");
}

// The controls that work only between jobs: the commands that start or
// change something, and the picture options, which a job reads throughout.
constexpr int kIdleOnlyControls[] = {NORVANE_ID_CONVERT,       NORVANE_ID_BATCH_CONVERT,
                                     NORVANE_ID_SAVE_LOG,      NORVANE_ID_CLEAR_LOG,
                                     NORVANE_ID_CHOOSE_OUTPUT, NORVANE_ID_OUTPUT_BESIDE_PROGRAM,
                                     NORVANE_ID_ALL_BMP,       NORVANE_ID_ALL_PNG,
                                     NORVANE_ID_PNG_FOR_ALPHA};
// A saved log never replaces a file: name_log.txt, then name_log_1.txt and on.
constexpr int kLogNameTries = 9999;
constexpr unsigned char kUtf8Bom[] = {0xEF, 0xBB, 0xBF};

bool EventSignalled(platform::EventHandle event, uint32_t timeoutMs) {
  return event != nullptr && platform::EventWait(event, timeoutMs);
}

// The PNG level and its label: usable between jobs while some picture may
// become a PNG.
void EnableLevel(DialogView* view, bool idle) {
  const bool enabled = idle && !view->IsChecked(NORVANE_ID_ALL_BMP);
  for (int id : {NORVANE_ID_PNG_LEVEL_LABEL, NORVANE_ID_PNG_LEVEL}) view->Enable(id, enabled);
}

// The job's idle-only controls, enabled (the job ended or never started) or
// disabled; 1028 too when withSubfolders is set.
void EnableIdleControls(DialogView* view, bool idle, bool withSubfolders) {
  for (int id : kIdleOnlyControls) view->Enable(id, idle);
  if (withSubfolders) view->Enable(NORVANE_ID_INCLUDE_SUBFOLDERS, idle);
  EnableLevel(view, idle);
}

// done × 100 / total in floating point, done cut to total; 0 without a total.
int ProgressPosition(uint32_t done, uint32_t total) {
  if (total == 0) return 0;
  const uint32_t cut = std::min(done, total);
  return static_cast<int>(static_cast<double>(cut) * kProgressRange / total);
}

// What the dialog does on the job's calls, on the extraction thread,
// through the view. Made and kept by the dialog; the finished call is the
// job's last call into it.
class DialogListener final : public JobListener {
 public:
  explicit DialogListener(const Dialog* dialog)
      : view_(dialog->view),
        abortEvent_(dialog->abortEvent),
        runningEvent_(dialog->runningEvent),
        pauseEvent_(dialog->pauseEvent) {}

  int AbortRequested() override {
    if (!EventSignalled(abortEvent_, kAbortPollMs)) return 0;
    // The job stops at this answer, possibly within its last file, after
    // which no loop of its own would say so. The job may ask from its
    // workers too.
    abortSeen_.store(true);
    return 1;
  }

  void ShowSource(const char* text) override { view_->SetText(NORVANE_ID_SOURCE, text); }

  void ShowDestination(const char* text) override {
    view_->SetText(NORVANE_ID_DESTINATION, text);
  }

  // Once the job has been told to stop, the bars and the file count stay
  // where it stopped: what the job counts on its way out was not done.
  void FileProgress(uint32_t done, uint32_t total) override {
    if (abortSeen_.load()) return;
    if (total != 0) done = std::min(done, total);
    view_->ProgressSetPosition(NORVANE_ID_FILE_PROGRESS, ProgressPosition(done, total));
    // Unsigned, so that a count beyond 2^31 does not show as negative.
    char text[32];
    std::snprintf(text, sizeof text, "%u/%u", static_cast<unsigned>(done),
                  static_cast<unsigned>(total));
    view_->SetText(NORVANE_ID_FILE_COUNT, text);
  }

  void ItemProgress(uint32_t written, uint32_t done, uint32_t total) override {
    if (!abortSeen_.load()) {
      view_->ProgressSetPosition(NORVANE_ID_ITEM_PROGRESS, ProgressPosition(done, total));
    }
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
      ++linesLogged_;
      if (name == nullptr && std::strcmp(message, AbortNotice()) == 0) abortLogged_ = true;
    }
  }

  void WaitWhilePaused() override {
    if (pauseEvent_ == nullptr) return;
    if (platform::EventWait(pauseEvent_, kPauseFirstWaitMs)) return;
    while (!platform::EventWait(pauseEvent_, kPauseWaitMs)) {
    }
  }

  void Finished() override {
    if (abortSeen_.load() && !abortLogged_) Log(AbortNotice(), nullptr);
    view_->Enable(NORVANE_ID_ABORT, false);
    if (abortEvent_ != nullptr) platform::EventReset(abortEvent_);
    EnableIdleControls(view_, true, true);
    // A pause pressed after the job's last pause wait must not hold the
    // next job before its first file.
    view_->Enable(NORVANE_ID_PAUSE, false);
    if (pauseEvent_ != nullptr && !platform::EventWait(pauseEvent_, 0)) {
      view_->SetChecked(NORVANE_ID_PAUSE, false);
      view_->SetText(NORVANE_ID_PAUSE, PauseLabel());
      platform::EventSet(pauseEvent_);
    }
    ShowOutcome();
    view_->Focus(NORVANE_ID_CONVERT);
    // Once running is reset the dialog may close or start the next job and
    // so destroy the events and this listener: nothing may follow.
    if (runningEvent_ != nullptr) platform::EventReset(runningEvent_);
  }

 private:
  // The status line at the end: stopped, or finished with or without lines
  // in the log.
  void ShowOutcome() {
    if (abortSeen_.load()) {
      view_->SetText(NORVANE_ID_STATUS, SJIS_TEXT("変換を中止しました"));
    } else if (linesLogged_ == 0) {
      view_->SetText(NORVANE_ID_STATUS, SJIS_TEXT("変換が完了しました"));
    } else {
      char text[96];
      std::snprintf(text, sizeof text, SJIS_TEXT("変換が完了しました(ログ%u行)"),
                    static_cast<unsigned>(linesLogged_));
      view_->SetText(NORVANE_ID_STATUS, text);
    }
  }

  DialogView* view_;
  std::atomic<bool> abortSeen_{false};
  bool abortLogged_ = false;
  uint32_t linesLogged_ = 0;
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
  request.outputRoot = dialog->outputFolder.get();
  // Every core: a picture's encoding is what the user waits for.
  request.jobs = platform::ProcessorCount();
  // The picture format and level as the dialog shows them when the job
  // starts, for the whole job.
  request.imageFormat = view->IsChecked(NORVANE_ID_ALL_BMP)   ? kImageFormatBmp
                        : view->IsChecked(NORVANE_ID_ALL_PNG) ? kImageFormatPng
                                                              : kImageFormatPngForAlpha;
  const int level = view->ChoiceSelected(NORVANE_ID_PNG_LEVEL);
  request.pngLevel = level >= 0 ? level : kDefaultPngLevel;
  Job* job = nullptr;
  const JobStatus status = JobBuild(request, listener->get(), &job);
  if (status != JobStatus::kStarted) {
    view->ShowMessage(true, status == JobStatus::kBadSelection ? ParseFailedText() : NoMemoryText(),
                      ErrorTitle());
    return false;
  }
  view->Enable(NORVANE_ID_ABORT, true);
  view->Enable(NORVANE_ID_PAUSE, true);
  // Before its button is disabled, so the keyboard keeps a place to be.
  view->Focus(NORVANE_ID_ABORT);
  EnableIdleControls(view, false, true);
  platform::EventSet(dialog->runningEvent);
  platform::EventReset(dialog->abortEvent);
  view->SetText(NORVANE_ID_STATUS, DialogRunningText());

  if (JobLaunch(job)) {
    dialog->listener = std::move(*listener);
    return true;
  }
  platform::EventReset(dialog->runningEvent);
  EnableIdleControls(view, true, includeSubfoldersToo);
  view->Focus(NORVANE_ID_CONVERT);
  view->Enable(NORVANE_ID_ABORT, false);
  view->Enable(NORVANE_ID_PAUSE, false);
  view->ShowMessage(true, SJIS_TEXT("展開処理スレッドの作成に失敗しました"), ErrorTitle());
  return false;
}

void RememberSelectionFolder(Dialog* dialog, const char* selection);

// Texts one after the other, each ended by a zero byte, and an empty one at
// the end (a new block); none when memory runs out.
char* TextList(std::initializer_list<const char*> texts) {
  size_t size = 1;
  for (const char* text : texts) size += std::strlen(text) + 1;
  TextHolder list(static_cast<char*>(MemAlloc(size)));
  if (list == nullptr) return nullptr;
  char* o = list.get();
  for (const char* text : texts) {
    const size_t length = std::strlen(text) + 1;
    std::memcpy(o, text, length);
    o += length;
  }
  *o = '\0';
  return list.release();
}

// The open-file chooser's filter pairs: every format the tool reads first
// (preselected), then all files; each name shows its patterns, as the
// system's own filters do. A new block; none when memory runs out.
char* FileFilter() {
  const char* formats = FormatFilterPattern();
  TextHolder title(TextConcat(SJIS_TEXT("NORVANEのファイル ("), formats, ")"));
  if (title == nullptr) return nullptr;
  return TextList({title.get(), formats, SJIS_TEXT("すべてのファイル (*.*)"), "*.*"});
}

void ConvertFiles(Dialog* dialog) {
  DialogView* view = dialog->view;
  ListenerHolder listener(ListenerCreate(dialog));
  TextHolder filter(FileFilter());
  bool started = false;
  if (listener == nullptr || filter == nullptr) {
    view->ShowMessage(true, NoMemoryText(), ErrorTitle());
  } else {
    char* chosen = nullptr;
    const DialogChoice choice = view->ChooseFiles(SJIS_TEXT("ファイルを選択してください"),
                                                  filter.get(), dialog->fileFolder.get(), &chosen);
    TextHolder selection(chosen);
    if (choice == DialogChoice::kChosen && selection != nullptr) {
      RememberSelectionFolder(dialog, selection.get());
    }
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

// The folder listing's messages, each shown in turn; the last is held until
// the listing is over, so that a hint can follow the message it ended with.
struct ListingMessages {
  DialogView* view;
  TextHolder held;

  void ShowHeld() {
    if (held != nullptr) view->ShowMessage(true, held.get(), ErrorTitle());
    held.reset();
  }
};

void HoldListingMessage(void* user, const char* message) {
  auto* messages = static_cast<ListingMessages*>(user);
  messages->ShowHeld();
  messages->held.reset(TextDuplicate(message));
  // One that cannot be held is shown at once.
  if (messages->held == nullptr) messages->view->ShowMessage(true, message, ErrorTitle());
}

bool IsDotEntry(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Whether folder holds a folder of its own (not a link, which batch
// conversion does not follow either).
bool HoldsSubfolders(const char* folder) {
  TextHolder pattern(TextConcat(folder, SjisEndsWithBackslash(folder) ? "" : "\\", "*"));
  if (pattern == nullptr) return false;
  platform::FindData data{};
  platform::FindHandle search = platform::FindFirst(pattern.get(), &data);
  if (search == nullptr) return false;
  bool found = false;
  do {
    found = (data.attributes & platform::kAttributeDirectory) != 0 &&
            (data.attributes & platform::kAttributeReparsePoint) == 0 && !IsDotEntry(data.name);
  } while (!found && platform::FindNext(search, &data));
  platform::FindClose(search);
  return found;
}

// Shows the folder chooser; true with *folder set when the user chose one,
// otherwise any failure has been shown.
bool ChooseFolderShowingFailures(DialogView* view, const char* title, const char* start,
                                 TextHolder* folder) {
  char* chosen = nullptr;
  const DialogChoice choice = view->ChooseFolder(title, start, &chosen);
  folder->reset(chosen);
  if (choice == DialogChoice::kNoAllocator) {
    view->ShowMessage(true, SJIS_TEXT("IMallocのインスタンスが取得できませんでした"),
                      ErrorTitle());
  } else if (choice == DialogChoice::kNoMemory) {
    view->ShowMessage(true, NoMemoryText(), ErrorTitle());
  } else if (choice == DialogChoice::kNoPath ||
             (choice == DialogChoice::kChosen && *folder == nullptr)) {
    view->ShowMessage(true, NoPathText(), ErrorTitle());
  } else if (choice == DialogChoice::kChosen) {
    return true;
  }
  return false;
}

// Lists folder as batch conversion does and starts the job on it. A folder
// that has no files of its own but subfolders, while they are not included,
// gets the listing's message with the hint to include them.
bool ConvertListedFolder(Dialog* dialog, ListenerHolder* listener, const char* folder) {
  DialogView* view = dialog->view;
  const bool subfolders = view->IsChecked(NORVANE_ID_INCLUDE_SUBFOLDERS);
  ListingMessages messages{view, nullptr};
  char* listed = nullptr;
  const bool found =
      DirectoryListing(&listed, folder, "*", subfolders ? -1 : 0, HoldListingMessage, &messages) != 0;
  TextHolder listing(listed);
  if (!found && messages.held != nullptr && !subfolders &&
      std::strcmp(messages.held.get(), NoFilesText()) == 0 && HoldsSubfolders(folder)) {
    TextHolder hinted(TextConcat(messages.held.get(), "\r\n", SubfolderHint()));
    if (hinted != nullptr) messages.held = std::move(hinted);
  }
  messages.ShowHeld();
  return found && StartJob(dialog, listener, listing.get(), false);
}

void ConvertFolder(Dialog* dialog) {
  DialogView* view = dialog->view;
  view->Enable(NORVANE_ID_INCLUDE_SUBFOLDERS, false);
  ListenerHolder listener(ListenerCreate(dialog));
  bool started = false;
  if (listener == nullptr) {
    view->ShowMessage(true, NoMemoryText(), ErrorTitle());
  } else {
    TextHolder folder;
    if (ChooseFolderShowingFailures(view, SJIS_TEXT("変換したいファイルを含むフォルダの選択"),
                                    dialog->batchFolder.get(), &folder)) {
      TextHolder remembered(TextDuplicate(folder.get()));
      if (remembered != nullptr) dialog->batchFolder = std::move(remembered);
      started = ConvertListedFolder(dialog, &listener, folder.get());
    }
  }
  if (!started) {
    view->SetText(NORVANE_ID_STATUS, DialogIdleText());
    view->Enable(NORVANE_ID_INCLUDE_SUBFOLDERS, true);
  }
}

// Pauses or resumes the running job. Without a job there is nothing to
// pause: a pause then would only hold the next job before it starts.
void TogglePause(Dialog* dialog, bool running) {
  DialogView* view = dialog->view;
  if (view->IsChecked(NORVANE_ID_PAUSE)) {
    view->SetChecked(NORVANE_ID_PAUSE, false);
    view->SetText(NORVANE_ID_PAUSE, PauseLabel());
    if (dialog->pauseEvent != nullptr) platform::EventSet(dialog->pauseEvent);
    if (running) view->SetText(NORVANE_ID_STATUS, DialogRunningText());
  } else if (running) {
    view->SetChecked(NORVANE_ID_PAUSE, true);
    view->SetText(NORVANE_ID_PAUSE, ResumeLabel());
    if (dialog->pauseEvent != nullptr) platform::EventReset(dialog->pauseEvent);
    view->SetText(NORVANE_ID_STATUS, PausedText());
  }
}

// Stops the running job; a paused one is resumed so that it can stop.
void Abort(Dialog* dialog) {
  platform::EventSet(dialog->abortEvent);
  if (dialog->view->IsChecked(NORVANE_ID_PAUSE)) TogglePause(dialog, true);
}

// Whether a Shift-JIS text carries a character that code page 932 cannot
// hold: the platform keeps those in the user-defined lead bytes 0xF0 to
// 0xF9, which no code page 932 text of its own uses.
bool HoldsForeignCharacters(const char* text) {
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (!SjisIsLead(*p)) continue;
    if (*p >= 0xF0 && *p <= 0xF9) return true;
    if (p[1] == 0) break;
    ++p;
  }
  return false;
}

// The lines of the log list (or those the user selected), read into line
// one after the other; false at the end. A line that cannot be read is
// skipped, and a line that cannot get a larger buffer too (the old one
// stays).
class LogLines {
 public:
  explicit LogLines(DialogView* view, bool selectedOnly = false)
      : view_(view), count_(view->ListCount(NORVANE_ID_LOG)), selectedOnly_(selectedOnly) {}
  [[nodiscard]] bool Allocate() { return line_.Allocate(kLogLineStart); }
  void Restart() { next_ = 0; }
  bool Next(const char** text, uint32_t* length) {
    while (next_ < count_) {
      const int i = next_++;
      if (selectedOnly_ && !view_->ListIsSelected(NORVANE_ID_LOG, i)) continue;
      const int64_t size = view_->ListLineLength(NORVANE_ID_LOG, i);
      if (size < 0) continue;
      const size_t needed = static_cast<size_t>(size) + 1;
      if (needed > line_.size() && !line_.Resize(needed + kLogLineSlack)) continue;
      auto* buffer = reinterpret_cast<char*>(line_.data());
      if (!view_->ListLineText(NORVANE_ID_LOG, i, buffer, line_.size())) continue;
      *text = buffer;
      *length = static_cast<uint32_t>(size);
      return true;
    }
    return false;
  }

 private:
  DialogView* view_;
  int count_;
  bool selectedOnly_;
  int next_ = 0;
  MemBuffer line_;
};

// Puts the selected log lines on the clipboard, top to bottom, one per
// line; nothing when none is selected.
void CopyLog(Dialog* dialog) {
  DialogView* view = dialog->view;
  LogLines lines(view, true);
  MemBuffer text;
  size_t used = 0;
  if (!lines.Allocate() || !text.Allocate(kLogLineStart)) {
    view->ShowMessage(true, NoMemoryText(), ErrorTitle());
    return;
  }
  const char* line = nullptr;
  uint32_t length = 0;
  while (lines.Next(&line, &length)) {
    const size_t separator = used == 0 ? 0 : 2;
    if (used + separator + length + 1 > text.size() &&
        !text.Resize((used + separator + length + 1) * 2)) {
      view->ShowMessage(true, NoMemoryText(), ErrorTitle());
      return;
    }
    auto* o = reinterpret_cast<char*>(text.data()) + used;
    if (separator != 0) std::memcpy(o, "\r\n", 2);
    std::memcpy(o + separator, line, length);
    used += separator + length;
  }
  if (used == 0) return;
  reinterpret_cast<char*>(text.data())[used] = '\0';
  if (!view->CopyText(reinterpret_cast<const char*>(text.data()))) {
    view->ShowMessage(true, SJIS_TEXT("クリップボードにコピーできませんでした"), ErrorTitle());
  }
}

// The log's path in folder with number n: name_log.txt for 0, else
// name_log_n.txt, name being the program's file name without extension.
char* LogCandidate(const char* folder, const char* programLog, int n) {
  const int64_t slash = SjisFindLast(programLog, '\\');
  const char* name = programLog + (slash + 1);
  const size_t size = TextLength(folder) + TextLength(name) + 16;
  TextHolder path(static_cast<char*>(MemAlloc(size)));
  if (path == nullptr) return nullptr;
  const size_t stem = TextLength(name) - std::strlen(".txt");
  if (n == 0) {
    std::snprintf(path.get(), size, "%s%s", folder, name);
  } else {
    std::snprintf(path.get(), size, "%s%.*s_%d.txt", folder, static_cast<int>(stem), name, n);
  }
  return path.release();
}

// The folder things are written to: the chosen one or the program's own.
char* OutputFolderOf(const Dialog* dialog) {
  return dialog->outputFolder != nullptr ? TextDuplicate(dialog->outputFolder.get())
                                         : DialogProgramFolder();
}

void SaveLog(Dialog* dialog) {
  DialogView* view = dialog->view;
  TextHolder programLog(DialogLogPath());
  TextHolder folder(OutputFolderOf(dialog));
  StreamHolder stream(FileStreamCreate());
  LogLines lines(view);
  // The status text that will say where the log went, with room for any of
  // the names, is had before anything is written.
  const char* saved = SJIS_TEXT("ログを保存しました: ");
  const size_t statusSize =
      std::strlen(saved) + TextLength(folder.get()) + TextLength(programLog.get()) + 16;
  TextHolder status(static_cast<char*>(MemAlloc(statusSize)));
  if (programLog == nullptr || folder == nullptr || stream == nullptr || status == nullptr ||
      !lines.Allocate()) {
    view->ShowMessage(true, NoMemoryText(), ErrorTitle());
    return;
  }
  // Shift-JIS while every line fits it; otherwise UTF-8, so that no name is
  // lost, with the byte-order mark by which editors tell it apart.
  bool utf8 = false;
  const char* text = nullptr;
  uint32_t length = 0;
  while (!utf8 && lines.Next(&text, &length)) utf8 = HoldsForeignCharacters(text);

  TextHolder path;
  bool opened = false;
  for (int n = 0; n <= kLogNameTries && !opened; ++n) {
    path.reset(LogCandidate(folder.get(), programLog.get(), n));
    if (path == nullptr) {
      view->ShowMessage(true, NoMemoryText(), ErrorTitle());
      return;
    }
    opened = StreamOpen(stream.get(), path.get(), StreamAccessWrite, StreamCreateNew) != 0;
    // A name that is taken is passed over; any other failure ends the search.
    if (!opened && platform::FileEntryKind(path.get()) == platform::EntryKind::kNone) break;
  }
  if (!opened) {
    view->ShowMessage(true, SJIS_TEXT("ファイルが開けませんでした"), ErrorTitle());
    return;
  }
  // Write results are not checked: a short log is all a full disk costs.
  if (utf8) (void)StreamWrite(stream.get(), kUtf8Bom, sizeof kUtf8Bom);
  lines.Restart();
  while (lines.Next(&text, &length)) {
    if (utf8) {
      TextHolder converted(platform::Utf8FromSjis(text, 0));
      if (converted == nullptr) continue;
      (void)StreamWrite(stream.get(), converted.get(),
                        static_cast<uint32_t>(std::strlen(converted.get())));
    } else {
      (void)StreamWrite(stream.get(), text, length);
    }
    (void)StreamWrite(stream.get(), "\r\n", 2);
  }
  stream.reset();
  std::snprintf(status.get(), statusSize, "%s%s", saved, path.get());
  view->SetText(NORVANE_ID_STATUS, status.get());
}

// Remembers the folder of a selection buffer for the next file chooser: the
// first text when names follow it, else the one path's folder.
void RememberSelectionFolder(Dialog* dialog, const char* selection) {
  const size_t first = std::strlen(selection);
  TextHolder folder(TextDuplicate(selection));
  if (folder == nullptr) return;
  if (selection[first + 1] == '\0') {
    const int64_t slash = SjisFindLast(folder.get(), '\\');
    if (slash < 0) return;
    folder.get()[slash + 1] = '\0';
  }
  dialog->fileFolder = std::move(folder);
}

void ShowOutputFolder(Dialog* dialog) {
  TextHolder folder(OutputFolderOf(dialog));
  dialog->view->SetText(NORVANE_ID_OUTPUT_FOLDER, folder != nullptr ? folder.get() : "");
}

void StoreSettings(Dialog* dialog) {
  DialogView* view = dialog->view;
  DialogSettings settings;
  settings.imageFormat = view->IsChecked(NORVANE_ID_ALL_BMP)   ? kImageFormatBmp
                         : view->IsChecked(NORVANE_ID_ALL_PNG) ? kImageFormatPng
                                                               : kImageFormatPngForAlpha;
  const int level = view->ChoiceSelected(NORVANE_ID_PNG_LEVEL);
  settings.pngLevel = level >= 0 && level < kPngLevels ? level : kDefaultPngLevel;
  settings.includeSubfolders = view->IsChecked(NORVANE_ID_INCLUDE_SUBFOLDERS);
  DialogPlace current;
  if (view->CurrentPlace(&current)) {
    dialog->placeCount = DialogPlaceRemember(dialog->places, dialog->placeCount, current);
  }
  std::copy(dialog->places, dialog->places + dialog->placeCount, settings.places);
  settings.placeCount = dialog->placeCount;
  for (auto [from, to] : {std::pair{&dialog->outputFolder, &settings.outputFolder},
                          std::pair{&dialog->fileFolder, &settings.fileFolder},
                          std::pair{&dialog->batchFolder, &settings.batchFolder}}) {
    if (*from != nullptr) to->reset(TextDuplicate(from->get()));
  }
  TextHolder text(DialogSettingsFormat(settings));
  // Settings that cannot be kept cost only the next run's defaults.
  if (text != nullptr) (void)view->StoreSettings(text.get());
}

// A remembered folder that is gone (a removed drive, a deleted folder) is
// forgotten, so nothing is written to or opened in a place that is not there.
void KeepIfFolder(TextHolder* from, TextHolder* to) {
  if (*from == nullptr || platform::FileEntryKind(from->get()) != platform::EntryKind::kFolder) {
    return;
  }
  const size_t length = TextLength(from->get());
  if (length > 0 && from->get()[length - 1] != '\\') {
    TextHolder withSlash(static_cast<char*>(MemAlloc(length + 2)));
    if (withSlash == nullptr) return;
    std::memcpy(withSlash.get(), from->get(), length);
    withSlash.get()[length] = '\\';
    withSlash.get()[length + 1] = '\0';
    *to = std::move(withSlash);
    return;
  }
  *to = std::move(*from);
}

void LoadSettings(Dialog* dialog) {
  DialogView* view = dialog->view;
  TextHolder text(view->LoadSettings());
  DialogSettings settings;
  if (text != nullptr && !DialogSettingsParse(text.get(), &settings)) settings = DialogSettings{};
  view->SetChecked(NORVANE_ID_ALL_BMP, settings.imageFormat == kImageFormatBmp);
  view->SetChecked(NORVANE_ID_ALL_PNG, settings.imageFormat == kImageFormatPng);
  view->SetChecked(NORVANE_ID_PNG_FOR_ALPHA, settings.imageFormat == kImageFormatPngForAlpha);
  if (settings.pngLevel != kDefaultPngLevel) (void)view->ChoiceSelect(NORVANE_ID_PNG_LEVEL, settings.pngLevel);
  view->SetChecked(NORVANE_ID_INCLUDE_SUBFOLDERS, settings.includeSubfolders);
  EnableLevel(view, true);
  KeepIfFolder(&settings.outputFolder, &dialog->outputFolder);
  KeepIfFolder(&settings.fileFolder, &dialog->fileFolder);
  KeepIfFolder(&settings.batchFolder, &dialog->batchFolder);
  std::copy(settings.places, settings.places + settings.placeCount, dialog->places);
  dialog->placeCount = settings.placeCount;
  view->PlaceWindow(dialog->places, dialog->placeCount);
}

void ChooseOutputFolder(Dialog* dialog) {
  TextHolder start(OutputFolderOf(dialog));
  TextHolder folder;
  if (!ChooseFolderShowingFailures(dialog->view, SJIS_TEXT("出力先のフォルダの選択"), start.get(),
                                   &folder)) {
    return;
  }
  TextHolder chosen;
  KeepIfFolder(&folder, &chosen);
  if (chosen == nullptr) {
    dialog->view->ShowMessage(true, NoPathText(), ErrorTitle());
    return;
  }
  dialog->outputFolder = std::move(chosen);
  ShowOutputFolder(dialog);
  StoreSettings(dialog);
}

void OutputBesideProgram(Dialog* dialog) {
  dialog->outputFolder.reset();
  ShowOutputFolder(dialog);
  StoreSettings(dialog);
}

void OpenOutputFolder(Dialog* dialog) {
  TextHolder folder(OutputFolderOf(dialog));
  if (folder == nullptr) {
    dialog->view->ShowMessage(true, NoMemoryText(), ErrorTitle());
  } else if (!dialog->view->OpenFolder(folder.get())) {
    dialog->view->ShowMessage(true, SJIS_TEXT("出力先のフォルダが開けませんでした"), ErrorTitle());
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
  view->SetText(NORVANE_ID_PAUSE, PauseLabel());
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
  if (!ready) {
    view->PostClose();
    return;
  }
  view->Enable(NORVANE_ID_PAUSE, false);
  LoadSettings(dialog);
  dialog->settingsRead = true;
  ShowOutputFolder(dialog);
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
      if (running) Abort(dialog);
      break;
    case NORVANE_ID_ALL_BMP:
    case NORVANE_ID_ALL_PNG:
    case NORVANE_ID_PNG_FOR_ALPHA:
      if (!running) EnableLevel(dialog->view, true);
      break;
    case NORVANE_ID_COPY_LOG:
      CopyLog(dialog);
      break;
    case NORVANE_ID_PAUSE:
      TogglePause(dialog, running);
      break;
    case NORVANE_ID_CHOOSE_OUTPUT:
      if (!running) ChooseOutputFolder(dialog);
      break;
    case NORVANE_ID_OUTPUT_BESIDE_PROGRAM:
      if (!running) OutputBesideProgram(dialog);
      break;
    case NORVANE_ID_OPEN_OUTPUT:
      OpenOutputFolder(dialog);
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
  if (dialog->settingsRead) StoreSettings(dialog);
  DestroyEvents(dialog);
  view->DestroyAndQuit();
}

void DialogDrop(Dialog* dialog, const char* paths) {
  if (dialog == nullptr || dialog->view == nullptr || paths == nullptr || *paths == '\0') return;
  if (DialogJobRunning(dialog) || dialog->runningEvent == nullptr) return;
  DialogView* view = dialog->view;
  // What was dropped: files of one folder, or one folder.
  uint32_t files = 0, folders = 0;
  bool oneParent = true;
  int64_t parentLength = -1;
  for (const char* p = paths; *p != '\0'; p += std::strlen(p) + 1) {
    if (platform::FileEntryKind(p) == platform::EntryKind::kFolder) {
      ++folders;
      continue;
    }
    ++files;
    const int64_t slash = SjisFindLast(p, '\\');
    if (parentLength < 0) {
      parentLength = slash + 1;
    } else if (slash + 1 != parentLength || std::memcmp(p, paths, static_cast<size_t>(slash)) != 0) {
      oneParent = false;
    }
  }
  if (!((folders == 1 && files == 0) || (folders == 0 && oneParent && parentLength > 0))) {
    view->ShowMessage(true, SJIS_TEXT("ドロップできるのは一つのフォルダのファイルか、フォルダ一つです"),
                      ErrorTitle());
    return;
  }
  ListenerHolder listener(ListenerCreate(dialog));
  if (listener == nullptr) {
    view->ShowMessage(true, NoMemoryText(), ErrorTitle());
    return;
  }
  bool started = false;
  if (folders == 1) {
    view->Enable(NORVANE_ID_INCLUDE_SUBFOLDERS, false);
    started = ConvertListedFolder(dialog, &listener, paths);
    if (!started) view->Enable(NORVANE_ID_INCLUDE_SUBFOLDERS, true);
  } else {
    // The selection buffer's forms: one full path, or the folder and names.
    size_t size = 2;
    for (const char* p = paths; *p != '\0'; p += std::strlen(p) + 1) size += std::strlen(p) + 1;
    TextHolder selection(static_cast<char*>(MemAlloc(size)));
    if (selection == nullptr) {
      view->ShowMessage(true, NoMemoryText(), ErrorTitle());
      return;
    }
    char* o = selection.get();
    if (files == 1) {
      const size_t length = std::strlen(paths) + 1;
      std::memcpy(o, paths, length);
      o += length;
    } else {
      std::memcpy(o, paths, static_cast<size_t>(parentLength));
      o += parentLength;
      *o++ = '\0';
      for (const char* p = paths; *p != '\0'; p += std::strlen(p) + 1) {
        const size_t length = std::strlen(p + parentLength) + 1;
        std::memcpy(o, p + parentLength, length);
        o += length;
      }
    }
    *o = '\0';
    started = StartJob(dialog, &listener, selection.get(), true);
  }
  if (!started) view->SetText(NORVANE_ID_STATUS, DialogIdleText());
}

char* DialogProgramFolder() {
  TextHolder name(DialogLogPath());
  if (name == nullptr) return nullptr;
  const int64_t slash = SjisFindLast(name.get(), '\\');
  if (slash < 0) return nullptr;
  name.get()[slash + 1] = '\0';
  return name.release();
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
