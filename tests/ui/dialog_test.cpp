// The main dialog's logic over a fake view: initialisation, every command in
// every state, the ten callbacks, the log list and its file, pause, abort and
// closing during a job. Jobs run on real extraction threads over files no
// module takes, so they write nothing and log one line per file.
#include "ui/dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "abm_writer.h"
#include "core/memory.h"
#include "core/progress_sink.h"
#include "dpk_writer.h"
#include "platform/platform.h"
#include "support/test_support.h"
#include "ui/dialog_settings.h"

#ifndef _WIN32
#include <sys/stat.h>

#include "support/deep_folders.h"
#endif

namespace norvane {
namespace {

using test::Sjis;
using test::TempFolder;

constexpr int kClose = -1;  // the posted close request in the fake queue

// A dialog window in memory. Every operation locks, because the callbacks
// call it from the extraction thread while the test thread sends commands.
class FakeView final : public DialogView {
 public:
  struct Message {
    bool owned;
    std::string text;
    std::string title;
  };

  // ---- What the dialog did ----
  std::string Text(int id) {
    std::lock_guard lock(mutex_);
    return texts_[id];
  }
  bool Enabled(int id) {
    std::lock_guard lock(mutex_);
    return !disabled_.contains(id);
  }
  bool Checked(int id) {
    std::lock_guard lock(mutex_);
    return checked_.contains(id);
  }
  int Position(int id) {
    std::lock_guard lock(mutex_);
    return positions_[id];
  }
  std::pair<int, int> Range(int id) {
    std::lock_guard lock(mutex_);
    return ranges_[id];
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return std::vector<std::string>(lines_.begin(), lines_.end());
  }
  std::vector<Message> Messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::deque<int> Posted() {
    std::lock_guard lock(mutex_);
    return posted_;
  }
  std::string caption;
  std::vector<std::string> choices;
  int selected = -1;
  bool destroyed = false;
  bool idleWhenDestroyed = false;
  std::string statusWhenDestroyed;
  int fileChoosers = 0;
  int folderChoosers = 0;
  std::string fileTitle, fileFilter, folderTitle;
  std::string fileStart, folderStart;  // "-": none given
  std::vector<std::string> openedFolders;
  bool openFails = false;
  // The settings file: none until stored, unless a test puts one there.
  bool hasSettings = false;
  std::string settings;
  int focused = 0;
  std::vector<std::string> copies;  // what went to the clipboard
  // Every PlaceWindow call's places.
  std::vector<std::vector<DialogPlace>> placements;

  // ---- Scripted answers and failures ----
  DialogChoice fileAnswer = DialogChoice::kCancelled;
  std::string selection;  // with its zero bytes
  DialogChoice folderAnswer = DialogChoice::kCancelled;
  std::string folder;
  std::set<int> failingChoiceAdds;  // 0-based add attempts that fail
  bool failChoiceSelect = false;
  std::set<int> unreadableLines;
  std::set<int> selectedLines;
  bool copyFails = false;
  // CurrentPlace's answer; none: it fails.
  std::optional<DialogPlace> place;
  // Runs (without the lock) whenever the dialog sets a control's text.
  std::function<void(int id, const std::string& text)> onSetText;
  std::function<bool()> running;  // for idleWhenDestroyed

  void SetLines(const std::vector<std::string>& lines) {
    std::lock_guard lock(mutex_);
    lines_.assign(lines.begin(), lines.end());
  }
  void CheckRadio(int id) {
    std::lock_guard lock(mutex_);
    for (int radio : {NORVANE_ID_ALL_BMP, NORVANE_ID_ALL_PNG, NORVANE_ID_PNG_FOR_ALPHA}) {
      checked_.erase(radio);
    }
    checked_.insert(id);
  }
  void SetCheckedByUser(int id, bool on) { SetChecked(id, on); }
  // Takes the oldest posted request off the queue; false when it is empty.
  bool TakePosted(int* request) {
    std::lock_guard lock(mutex_);
    if (posted_.empty()) return false;
    *request = posted_.front();
    posted_.pop_front();
    return true;
  }

  // ---- DialogView ----
  void SetCaption(const char* text) override {
    std::lock_guard lock(mutex_);
    caption = text;
  }
  void SetText(int id, const char* text) override {
    {
      std::lock_guard lock(mutex_);
      texts_[id] = text;
    }
    if (onSetText) onSetText(id, text);
  }
  void Focus(int id) override {
    std::lock_guard lock(mutex_);
    focused = id;
  }
  int Focused() {
    std::lock_guard lock(mutex_);
    return focused;
  }
  void Enable(int id, bool enabled) override {
    std::lock_guard lock(mutex_);
    if (enabled) {
      disabled_.erase(id);
    } else {
      disabled_.insert(id);
    }
  }
  bool IsChecked(int id) override { return Checked(id); }
  void SetChecked(int id, bool on) override {
    std::lock_guard lock(mutex_);
    if (on) {
      checked_.insert(id);
    } else {
      checked_.erase(id);
    }
  }
  void ProgressSetRange(int id, int low, int high) override {
    std::lock_guard lock(mutex_);
    ranges_[id] = {low, high};
  }
  void ProgressSetPosition(int id, int position) override {
    std::lock_guard lock(mutex_);
    positions_[id] = position;
  }
  bool ChoiceAdd(int, const char* text) override {
    std::lock_guard lock(mutex_);
    if (failingChoiceAdds.contains(choiceAdds_++)) return false;
    choices.emplace_back(text);
    return true;
  }
  bool ChoiceSelect(int, int index) override {
    std::lock_guard lock(mutex_);
    if (failChoiceSelect || index < 0 || index >= static_cast<int>(choices.size())) return false;
    selected = index;
    return true;
  }
  int ChoiceSelected(int) override {
    std::lock_guard lock(mutex_);
    return selected;
  }
  int ListCount(int) override {
    std::lock_guard lock(mutex_);
    return static_cast<int>(lines_.size());
  }
  int64_t ListLineLength(int, int index) override {
    std::lock_guard lock(mutex_);
    if (unreadableLines.contains(index) || index >= static_cast<int>(lines_.size())) return -1;
    return static_cast<int64_t>(lines_[index].size());
  }
  bool ListLineText(int, int index, char* buffer, size_t size) override {
    std::lock_guard lock(mutex_);
    if (index >= static_cast<int>(lines_.size()) || lines_[index].size() + 1 > size) return false;
    std::memcpy(buffer, lines_[index].c_str(), lines_[index].size() + 1);
    return true;
  }
  bool ListIsSelected(int, int index) override {
    std::lock_guard lock(mutex_);
    return selectedLines.contains(index);
  }
  void ListInsertFirst(int, const char* text) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_front(text);
  }
  void ListDelete(int, int index) override {
    std::lock_guard lock(mutex_);
    if (index >= 0 && index < static_cast<int>(lines_.size())) lines_.erase(lines_.begin() + index);
  }
  void ListClear(int) override {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  void PostCommand(int id) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(id);
  }
  void PostClose() override {
    std::lock_guard lock(mutex_);
    posted_.push_back(kClose);
  }
  void ShowMessage(bool owned, const char* text, const char* title) override {
    std::lock_guard lock(mutex_);
    messages_.push_back({owned, text, title});
  }
  DialogChoice ChooseFiles(const char* title, const char* filter, const char* start,
                           char** chosen) override {
    ++fileChoosers;
    fileTitle = title;
    fileStart = start != nullptr ? start : "-";
    const char* end = filter;
    while (*end != '\0') end += std::strlen(end) + 1;
    fileFilter.assign(filter, end + 1);
    return Answer(fileAnswer, selection, chosen);
  }
  DialogChoice ChooseFolder(const char* title, const char* start, char** chosen) override {
    ++folderChoosers;
    folderTitle = title;
    folderStart = start != nullptr ? start : "-";
    return Answer(folderAnswer, folder + std::string(1, '\0'), chosen);
  }
  bool OpenFolder(const char* path) override {
    openedFolders.emplace_back(path);
    return !openFails;
  }
  bool CopyText(const char* text) override {
    copies.emplace_back(text);
    return !copyFails;
  }
  void PlaceWindow(const DialogPlace* places, size_t count) override {
    placements.emplace_back(places, places + count);
  }
  bool CurrentPlace(DialogPlace* current) override {
    if (!place.has_value()) return false;
    *current = *place;
    return true;
  }
  char* LoadSettings() override {
    if (!hasSettings) return nullptr;
    return TextDuplicate(settings.c_str());
  }
  bool StoreSettings(const char* text) override {
    hasSettings = true;
    settings = text;
    return true;
  }
  void DestroyAndQuit() override {
    destroyed = true;
    statusWhenDestroyed = Text(NORVANE_ID_STATUS);
    idleWhenDestroyed = !Enabled(NORVANE_ID_ABORT);
  }

 private:
  static DialogChoice Answer(DialogChoice answer, const std::string& bytes, char** chosen) {
    *chosen = nullptr;
    if (answer != DialogChoice::kChosen) return answer;
    *chosen = static_cast<char*>(MemAlloc(bytes.size()));
    if (*chosen == nullptr) return DialogChoice::kNoMemory;
    std::memcpy(*chosen, bytes.data(), bytes.size());
    return answer;
  }

  std::mutex mutex_;
  std::map<int, std::string> texts_;
  std::set<int> disabled_;
  std::set<int> checked_;
  std::map<int, int> positions_;
  std::map<int, std::pair<int, int>> ranges_;
  std::deque<std::string> lines_;  // index 0 is the newest
  std::deque<int> posted_;
  std::vector<Message> messages_;
  int choiceAdds_ = 0;
};

// A selection buffer: the texts, each ended by a zero byte, and one more.
std::string Selection(const std::vector<std::string>& texts) {
  std::string buffer;
  for (const std::string& text : texts) buffer += text + std::string(1, '\0');
  return buffer + std::string(1, '\0');
}

std::string Unsupported(const std::string& sjisPath) {
  return Sjis("対応していないファイルです") + "(" + sjisPath + ")";
}

std::string IdleText() { return Sjis("変換ボタンを押してファイルを選択して下さい"); }
std::string RunningText() { return Sjis("変換しています"); }
std::string PausedText() { return Sjis("一時停止しています"); }
std::string StoppedText() { return Sjis("変換を中止しました"); }
std::string PauseLabel() { return Sjis("一時停止(&P)"); }
std::string ResumeLabel() { return Sjis("再開(&P)"); }
// The status after a job that ran to its end with lines logged lines.
std::string DoneText(size_t lines) {
  if (lines == 0) return Sjis("変換が完了しました");
  return Sjis("変換が完了しました(ログ") + std::to_string(lines) + Sjis("行)");
}

// Holds the job inside the callback that shows its first source path, that
// is after its first pause wait and abort question.
class JobGate {
 public:
  explicit JobGate(FakeView* view) : view_(view) {
    view_->onSetText = [this](int id, const std::string&) {
      if (id != NORVANE_ID_SOURCE) return;
      std::unique_lock lock(mutex_);
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    };
  }
  ~JobGate() {
    Release();
    view_->onSetText = nullptr;
  }
  bool WaitUntilHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return held_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  FakeView* view_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RemoveLogs();
    // StartPausedJob's pause, pressed as the job starts (the first moment a
    // pause is possible) and before its thread can reach its first file.
    view_.onSetText = [this](int id, const std::string& text) {
      if (id == NORVANE_ID_STATUS && text == RunningText() && pauseOnStart_.exchange(false)) {
        DialogCommand(&dialog_, NORVANE_ID_PAUSE);
      }
    };
    DialogInitialise(&dialog_, &view_);
    // Files no module takes: each is logged, nothing is written.
    for (const char* name : {"a.bin", "b.bin", "テスト.bin", "sub/c.bin"}) {
      std::filesystem::create_directories((inputs_ / name).parent_path());
      test::WriteFileBytes(inputs_ / name, {'n', 'o', 't', ' ', 'a', ' ', 'g', 'a', 'm', 'e'});
    }
  }

  void TearDown() override {
    // A job still paused by the test is let go, so no thread outlives it.
    if (DialogJobRunning(&dialog_)) {
      if (view_.Checked(NORVANE_ID_PAUSE)) DialogCommand(&dialog_, NORVANE_ID_PAUSE);
      DialogCommand(&dialog_, NORVANE_ID_ABORT);
      EXPECT_TRUE(WaitForIdle());
    }
    if (!view_.destroyed) {
      DialogCloseRequest(&dialog_);
      EXPECT_TRUE(view_.destroyed);
    }
    RemoveLogs();
  }

  // Every log a test saved beside the program: name_log.txt, name_log_N.txt.
  static void RemoveLogs() {
    const std::filesystem::path first = ExpectedLogPath();
    const std::string stem = first.stem().string();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(first.parent_path(), error)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(stem, 0) == 0 && entry.path().extension() == ".txt") {
        std::filesystem::remove(entry.path(), error);
      }
    }
  }

  // Polls the running event; the bound only keeps a broken job from hanging
  // the test program.
  bool WaitForIdle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (DialogJobRunning(&dialog_)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Hands the posted requests to the dialog as a message loop would, until
  // the window is gone or nothing is left.
  bool PumpUntilDestroyed() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int request = 0;
    while (!view_.destroyed && view_.TakePosted(&request)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (request == kClose) {
        DialogCloseRequest(&dialog_);
      } else {
        DialogCommand(&dialog_, request);
      }
    }
    return view_.destroyed;
  }

  // Chooses files and leaves the job paused before its first file.
  void StartPausedJob(const std::vector<std::string>& selection) {
    pauseOnStart_ = true;
    view_.fileAnswer = DialogChoice::kChosen;
    view_.selection = Selection(selection);
    DialogCommand(&dialog_, NORVANE_ID_CONVERT);
    ASSERT_TRUE(DialogJobRunning(&dialog_));
    ASSERT_FALSE(pauseOnStart_);
    ASSERT_TRUE(view_.Checked(NORVANE_ID_PAUSE));
  }

  std::string Input(const std::string& utf8Name) { return inputs_.sjis() + Sjis(utf8Name); }

  // The log path as the executable's name with its extension replaced.
  static std::filesystem::path ExpectedLogPath() {
    char name[4096];
    const uint32_t length = platform::ExecutableFileName(name, sizeof name);
    EXPECT_GT(length, 0u);
    std::filesystem::path exe = test::NativePath(std::string(name, length));
    return exe.parent_path() / (exe.stem().string() + "_log.txt");
  }

  // status: what the status line shows, the idle text or a job's outcome.
  void ExpectIdleState(const std::string& status = IdleText()) {
    for (int id : {NORVANE_ID_CONVERT, NORVANE_ID_BATCH_CONVERT, NORVANE_ID_SAVE_LOG,
                   NORVANE_ID_CLEAR_LOG, NORVANE_ID_INCLUDE_SUBFOLDERS, NORVANE_ID_ALL_BMP,
                   NORVANE_ID_ALL_PNG, NORVANE_ID_PNG_FOR_ALPHA, NORVANE_ID_CHOOSE_OUTPUT,
                   NORVANE_ID_OUTPUT_BESIDE_PROGRAM, NORVANE_ID_OPEN_OUTPUT}) {
      EXPECT_TRUE(view_.Enabled(id)) << id;
    }
    // The PNG level counts only when a picture may become a PNG.
    for (int id : {NORVANE_ID_PNG_LEVEL, NORVANE_ID_PNG_LEVEL_LABEL}) {
      EXPECT_EQ(view_.Enabled(id), !view_.Checked(NORVANE_ID_ALL_BMP)) << id;
    }
    EXPECT_FALSE(view_.Enabled(NORVANE_ID_ABORT));
    EXPECT_FALSE(view_.Enabled(NORVANE_ID_PAUSE));
    EXPECT_FALSE(view_.Checked(NORVANE_ID_PAUSE));
    EXPECT_EQ(view_.Text(NORVANE_ID_PAUSE), PauseLabel());
    EXPECT_TRUE(platform::EventWait(dialog_.pauseEvent, 0));
    EXPECT_EQ(view_.Text(NORVANE_ID_STATUS), status);
    EXPECT_FALSE(DialogJobRunning(&dialog_));
    EXPECT_FALSE(platform::EventWait(dialog_.abortEvent, 0));
  }

  FakeView view_;
  Dialog dialog_;
  TempFolder inputs_{"dialog"};
  std::atomic<bool> pauseOnStart_{false};
};

// ---- Initialisation ----

TEST_F(DialogTest, InitialisationSetsUpTheControlsAndEvents) {
  EXPECT_EQ(view_.caption, Sjis("「NORVANE」変換ツール"));
  ExpectIdleState();
  EXPECT_TRUE(view_.Checked(NORVANE_ID_ALL_BMP));
  EXPECT_TRUE(view_.Checked(NORVANE_ID_INCLUDE_SUBFOLDERS));
  EXPECT_FALSE(view_.Checked(NORVANE_ID_PAUSE));
  EXPECT_EQ(view_.Range(NORVANE_ID_ITEM_PROGRESS), std::make_pair(0, 100));
  EXPECT_EQ(view_.Range(NORVANE_ID_FILE_PROGRESS), std::make_pair(0, 100));
  EXPECT_EQ(view_.choices,
            (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
  EXPECT_EQ(view_.selected, 9);
  EXPECT_TRUE(view_.Messages().empty());
  EXPECT_TRUE(view_.Posted().empty());
  EXPECT_FALSE(platform::EventWait(dialog_.runningEvent, 0));
  EXPECT_TRUE(platform::EventWait(dialog_.pauseEvent, 0));
  // Without settings the window opens where the view puts a first window.
  EXPECT_EQ(view_.placements, std::vector<std::vector<DialogPlace>>{{}});
}

TEST(DialogInitialisation, FailuresShowTheirMessageAndCloseTheWindow) {
  struct Case {
    std::set<int> failingAdds;
    bool failSelect;
    std::vector<std::string> messages;
  };
  const std::string addFailed = Sjis("圧縮レベルの項目追加に失敗しました");
  const std::vector<Case> cases = {
      {{3}, false, {addFailed}},
      {{0, 9}, false, {addFailed, addFailed}},
      {{}, true, {Sjis("デフォルトの圧縮レベルの設定に失敗しました")}},
  };
  for (const Case& c : cases) {
    FakeView view;
    view.failingChoiceAdds = c.failingAdds;
    view.failChoiceSelect = c.failSelect;
    Dialog dialog;
    DialogInitialise(&dialog, &view);
    std::vector<std::string> shown;
    for (const FakeView::Message& m : view.Messages()) {
      EXPECT_TRUE(m.owned);
      EXPECT_EQ(m.title, Sjis("エラー"));
      shown.push_back(m.text);
    }
    EXPECT_EQ(shown, c.messages);
    // All ten attempts are made before giving up.
    EXPECT_EQ(view.choices.size(), 10 - c.failingAdds.size());
    EXPECT_EQ(view.Posted(), std::deque<int>{kClose});
    // The close request that follows closes the window at once, and keeps
    // the user's settings as they were.
    DialogCloseRequest(&dialog);
    EXPECT_TRUE(view.destroyed);
    EXPECT_FALSE(view.hasSettings);
  }
}

// ---- Commands while idle ----

// Without a job there is nothing to pause, even when the command arrives.
TEST_F(DialogTest, PauseDoesNothingWithoutAJob) {
  DialogCommand(&dialog_, NORVANE_ID_PAUSE);
  EXPECT_FALSE(view_.Checked(NORVANE_ID_PAUSE));
  EXPECT_TRUE(platform::EventWait(dialog_.pauseEvent, 0));
  ExpectIdleState();
}

// A paused job says so, and its button offers to resume; a resumed one says
// it runs again.
TEST_F(DialogTest, PauseTogglesWhileAJobRunsAndShowsIt) {
  StartPausedJob({inputs_.sjis(), "a.bin", "b.bin"});
  EXPECT_EQ(view_.Text(NORVANE_ID_STATUS), PausedText());
  EXPECT_EQ(view_.Text(NORVANE_ID_PAUSE), ResumeLabel());
  EXPECT_FALSE(platform::EventWait(dialog_.pauseEvent, 0));
  EXPECT_TRUE(view_.Lines().empty());
  DialogCommand(&dialog_, NORVANE_ID_PAUSE);
  EXPECT_FALSE(view_.Checked(NORVANE_ID_PAUSE));
  ASSERT_TRUE(WaitForIdle());
  ExpectIdleState(DoneText(2));
}

// The picture format and level are what the dialog shows when the job
// starts, for the whole job: a change while it runs counts from the next.
TEST_F(DialogTest, TheOptionsShownAtTheStartHoldForTheWholeJob) {
  test::WriteFileBytes(inputs_ / "pic.abm",
                       fixtures::AbmWrite018(fixtures::AbmPatternPicture(4, 3, 1, false)));
  TempFolder out{"dialog-out"};
  dialog_.outputFolder.reset(TextDuplicate(out.sjis().c_str()));
  view_.CheckRadio(NORVANE_ID_ALL_PNG);
  StartPausedJob({inputs_.sjis(), "pic.abm"});
  view_.CheckRadio(NORVANE_ID_ALL_BMP);
  DialogCommand(&dialog_, NORVANE_ID_PAUSE);
  ASSERT_TRUE(WaitForIdle());
  EXPECT_EQ(test::ListTree(out.native()), std::vector<std::string>{"convert/pic.png"});
}

TEST_F(DialogTest, AbortDoesNothingWithoutAJob) {
  DialogCommand(&dialog_, NORVANE_ID_ABORT);
  EXPECT_FALSE(platform::EventWait(dialog_.abortEvent, 0));
  ExpectIdleState();
}

TEST_F(DialogTest, ClearLogEmptiesTheList) {
  view_.SetLines({"x", "y"});
  DialogCommand(&dialog_, NORVANE_ID_CLEAR_LOG);
  EXPECT_TRUE(view_.Lines().empty());
}

TEST_F(DialogTest, UnknownCommandsAreIgnored) {
  for (int id : {0, 1, 2, NORVANE_ID_FORMAT_GROUP, NORVANE_ID_PNG_LEVEL, NORVANE_ID_LOG, 4242}) {
    DialogCommand(&dialog_, id);
  }
  ExpectIdleState();
  EXPECT_TRUE(view_.Messages().empty());
  EXPECT_EQ(view_.fileChoosers + view_.folderChoosers, 0);
}

TEST_F(DialogTest, FileChooserOutcomesThatStartNoJob) {
  struct Case {
    DialogChoice answer;
    std::string selection;
    bool owned;
    std::string message;  // empty: none
  };
  const std::vector<Case> cases = {
      {DialogChoice::kCancelled, "", true, ""},
      {DialogChoice::kFailed, "", false, Sjis("GetOpenFileNameがエラーを起こしました。")},
      {DialogChoice::kNoMemory, "", true, Sjis("必要なメモリが確保できませんでした")},
  };
  for (const Case& c : cases) {
    FakeView view;
    Dialog dialog;
    DialogInitialise(&dialog, &view);
    view.fileAnswer = c.answer;
    DialogCommand(&dialog, NORVANE_ID_CONVERT);
    EXPECT_EQ(view.fileChoosers, 1);
    const auto messages = view.Messages();
    if (c.message.empty()) {
      EXPECT_TRUE(messages.empty());
    } else {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].text, c.message);
      EXPECT_EQ(messages[0].owned, c.owned);
      EXPECT_EQ(messages[0].title, Sjis("エラー"));
    }
    EXPECT_FALSE(DialogJobRunning(&dialog));
    EXPECT_EQ(view.Text(NORVANE_ID_STATUS), IdleText());
    EXPECT_TRUE(view.Enabled(NORVANE_ID_CONVERT));
    DialogCloseRequest(&dialog);
  }
}

TEST_F(DialogTest, FileChooserIsAskedForEveryReadFormatOrAllFiles) {
  DialogCommand(&dialog_, NORVANE_ID_CONVERT);
  EXPECT_EQ(view_.fileTitle, Sjis("ファイルを選択してください"));
  EXPECT_EQ(view_.fileFilter,
            Selection({Sjis("NORVANEのファイル (*.aos;*.dpk;*.abm;*.dbm;*.dwv)"),
                       "*.aos;*.dpk;*.abm;*.dbm;*.dwv", Sjis("すべてのファイル (*.*)"), "*.*"}));
}

TEST_F(DialogTest, FolderChooserOutcomesThatStartNoJob) {
  struct Case {
    DialogChoice answer;
    std::string message;
  };
  const std::vector<Case> cases = {
      {DialogChoice::kCancelled, ""},
      {DialogChoice::kNoAllocator, Sjis("IMallocのインスタンスが取得できませんでした")},
      {DialogChoice::kNoMemory, Sjis("必要なメモリが確保できませんでした")},
      {DialogChoice::kNoPath,
       Sjis("選択されたフォルダのパスが得られませんでした\r\n以下の事をご確認下さい\r\n"
            "*ファイルシステム上のフォルダであるか\r\n*フォルダの階層が深すぎないか")},
  };
  for (const Case& c : cases) {
    FakeView view;
    Dialog dialog;
    DialogInitialise(&dialog, &view);
    view.folderAnswer = c.answer;
    DialogCommand(&dialog, NORVANE_ID_BATCH_CONVERT);
    EXPECT_EQ(view.folderChoosers, 1);
    EXPECT_EQ(view.folderTitle, Sjis("変換したいファイルを含むフォルダの選択"));
    const auto messages = view.Messages();
    if (c.message.empty()) {
      EXPECT_TRUE(messages.empty());
    } else {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].text, c.message);
      EXPECT_TRUE(messages[0].owned);
    }
    EXPECT_FALSE(DialogJobRunning(&dialog));
    EXPECT_TRUE(view.Enabled(NORVANE_ID_INCLUDE_SUBFOLDERS));
    EXPECT_EQ(view.Text(NORVANE_ID_STATUS), IdleText());
    DialogCloseRequest(&dialog);
  }
}

// A folder without files of its own shows the listing's message; when it
// has subfolders that are not included, the message says how to include
// them.
TEST_F(DialogTest, FolderWithoutFilesShowsTheListingMessage) {
  const std::string none = Sjis("ファイルが見つかりません(ディレクトリリスティング)");
  const std::string hint =
      none + "\r\n" +
      Sjis("下位フォルダのファイルも変換するには「下位フォルダを含む」にチェックを入れて下さい");
  struct Case {
    std::vector<std::string> folders;  // below the chosen one
    bool subfolders;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, false, none},
      {{}, true, none},
      {{"sub"}, false, hint},
      {{"sub", "sub2/deeper"}, false, hint},
      // Included, yet empty: ticking the box would not help.
      {{"sub"}, true, none},
  };
  for (const Case& c : cases) {
    TempFolder chosen("dialog-empty");
    for (const std::string& folder : c.folders) std::filesystem::create_directories(chosen / folder);
    FakeView view;
    Dialog dialog;
    DialogInitialise(&dialog, &view);
    view.SetCheckedByUser(NORVANE_ID_INCLUDE_SUBFOLDERS, c.subfolders);
    view.folderAnswer = DialogChoice::kChosen;
    view.folder = chosen.sjis();
    DialogCommand(&dialog, NORVANE_ID_BATCH_CONVERT);
    const auto messages = view.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, c.message) << c.folders.size() << c.subfolders;
    EXPECT_EQ(messages[0].title, Sjis("エラー"));
    EXPECT_TRUE(messages[0].owned);
    EXPECT_FALSE(DialogJobRunning(&dialog));
    EXPECT_TRUE(view.Enabled(NORVANE_ID_INCLUDE_SUBFOLDERS));
    EXPECT_EQ(view.Text(NORVANE_ID_STATUS), IdleText());
    // A dropped folder is answered the same way.
    DialogDrop(&dialog, Selection({chosen.sjis()}).c_str());
    ASSERT_EQ(view.Messages().size(), 2u);
    EXPECT_EQ(view.Messages()[1].text, c.message);
    DialogCloseRequest(&dialog);
  }
}

#ifndef _WIN32
// A subfolder that cannot be listed is named, and the batch converts the
// rest: the listing's messages are shown in turn, not only when it fails.
TEST_F(DialogTest, AnUnlistableSubfolderIsNamedAndTheRestConverted) {
  const test::TooDeepFolder deep(inputs_ / "deep", std::string(200, 'x'));
  ASSERT_GE(deep.chain().size(), 2u);
  view_.folderAnswer = DialogChoice::kChosen;
  view_.folder = inputs_.sjis();
  DialogCommand(&dialog_, NORVANE_ID_BATCH_CONVERT);
  ASSERT_TRUE(WaitForIdle());
  const auto messages = view_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text.rfind(Sjis("フォルダが開けませんでした(ディレクトリリスティング)(") +
                                       inputs_.sjis() + "deep\\",
                                   0),
            0u);
  EXPECT_EQ(view_.Lines().size(), 4u);
  ExpectIdleState(DoneText(4));
}
#endif

// The PNG level is offered only while some picture may become a PNG.
TEST_F(DialogTest, PngLevelFollowsThePictureFormat) {
  for (int radio : {NORVANE_ID_ALL_PNG, NORVANE_ID_ALL_BMP, NORVANE_ID_PNG_FOR_ALPHA,
                    NORVANE_ID_ALL_BMP}) {
    view_.CheckRadio(radio);
    DialogCommand(&dialog_, radio);
    for (int id : {NORVANE_ID_PNG_LEVEL, NORVANE_ID_PNG_LEVEL_LABEL}) {
      EXPECT_EQ(view_.Enabled(id), radio != NORVANE_ID_ALL_BMP) << radio;
    }
  }
  // Settings that choose PNG offer it from the start.
  DialogSettings settings;
  settings.imageFormat = kImageFormatPng;
  TextHolder text(DialogSettingsFormat(settings));
  ASSERT_NE(text, nullptr);
  FakeView view;
  view.hasSettings = true;
  view.settings = text.get();
  Dialog dialog;
  DialogInitialise(&dialog, &view);
  EXPECT_TRUE(view.Enabled(NORVANE_ID_PNG_LEVEL));
  DialogCloseRequest(&dialog);
}

// ---- Jobs ----

TEST_F(DialogTest, ChosenFilesAreConvertedAndLoggedNewestFirst) {
  struct Case {
    std::vector<std::string> selection;
    std::vector<std::string> lines;  // newest first
    std::string count;
    std::string lastSource;
  };
  const std::vector<Case> cases = {
      {{Input("a.bin")}, {Unsupported(Input("a.bin"))}, "1/1", Input("a.bin")},
      {{inputs_.sjis(), "a.bin", Sjis("テスト.bin")},
       {Unsupported(Input("テスト.bin")), Unsupported(Input("a.bin"))},
       "2/2",
       Input("テスト.bin")},
  };
  for (const Case& c : cases) {
    view_.SetLines({});
    view_.fileAnswer = DialogChoice::kChosen;
    view_.selection = Selection(c.selection);
    DialogCommand(&dialog_, NORVANE_ID_CONVERT);
    ASSERT_TRUE(WaitForIdle());
    EXPECT_EQ(view_.Lines(), c.lines);
    EXPECT_EQ(view_.Text(NORVANE_ID_FILE_COUNT), c.count);
    EXPECT_EQ(view_.Position(NORVANE_ID_FILE_PROGRESS), 100);
    EXPECT_EQ(view_.Text(NORVANE_ID_FILES_WRITTEN), "0");
    EXPECT_EQ(view_.Text(NORVANE_ID_SOURCE), c.lastSource);
    ExpectIdleState(DoneText(c.lines.size()));
    EXPECT_TRUE(view_.Messages().empty());
  }
}

TEST_F(DialogTest, BatchConversionFollowsTheSubfolderOption) {
  struct Case {
    bool subfolders;
    std::set<std::string> lines;
  };
  const std::vector<Case> cases = {
      {true,
       {Unsupported(Input("a.bin")), Unsupported(Input("b.bin")), Unsupported(Input("テスト.bin")),
        Unsupported(Input("sub\\c.bin"))}},
      {false,
       {Unsupported(Input("a.bin")), Unsupported(Input("b.bin")),
        Unsupported(Input("テスト.bin"))}},
  };
  for (const Case& c : cases) {
    view_.SetLines({});
    view_.SetCheckedByUser(NORVANE_ID_INCLUDE_SUBFOLDERS, c.subfolders);
    view_.folderAnswer = DialogChoice::kChosen;
    // Without the trailing '\', as a folder chooser gives it.
    view_.folder = inputs_.sjis().substr(0, inputs_.sjis().size() - 1);
    DialogCommand(&dialog_, NORVANE_ID_BATCH_CONVERT);
    ASSERT_TRUE(WaitForIdle());
    const auto lines = view_.Lines();
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), c.lines);
    EXPECT_EQ(lines.size(), c.lines.size());
    ExpectIdleState(DoneText(c.lines.size()));
    EXPECT_TRUE(view_.Messages().empty());
  }
}

// Files of the folder that cannot be opened are each logged with their path,
// and the batch goes on over the files after them.
TEST_F(DialogTest, BatchConversionGoesOnPastFilesThatCannotBeOpened) {
  const std::string cannotOpen = Sjis("ファイルが開けませんでした(抽出スレッド最上位)");
#ifdef _WIN32
  // A file that another program holds open without sharing.
  platform::FileHandle held =
      platform::FileOpen(Input("b.bin").c_str(), platform::kFileAccessRead, 0,
                         platform::FileDisposition::kMustExist, false);
  ASSERT_NE(held, nullptr);
  const std::set<std::string> bad = {Input("b.bin")};
#else
  std::filesystem::remove(inputs_ / "b.bin");
  ASSERT_EQ(mkfifo((inputs_ / "b.bin").c_str(), 0600), 0);
  std::filesystem::create_symlink(inputs_ / "nowhere", inputs_ / "sub/dangling.bin");
  const std::set<std::string> bad = {Input("b.bin"), Input("sub\\dangling.bin")};
#endif
  std::set<std::string> expected = {Unsupported(Input("a.bin")), Unsupported(Input("テスト.bin")),
                                    Unsupported(Input("sub\\c.bin"))};
  for (const std::string& path : bad) expected.insert(cannotOpen + "(" + path + ")");
  view_.SetLines({});
  view_.folderAnswer = DialogChoice::kChosen;
  view_.folder = inputs_.sjis();
  DialogCommand(&dialog_, NORVANE_ID_BATCH_CONVERT);
  ASSERT_TRUE(WaitForIdle());
#ifdef _WIN32
  platform::FileClose(held);
#endif
  const auto lines = view_.Lines();
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected);
  EXPECT_EQ(lines.size(), expected.size());
  const std::string count = std::to_string(expected.size());
  EXPECT_EQ(view_.Text(NORVANE_ID_FILE_COUNT), count + "/" + count);
  ExpectIdleState(DoneText(expected.size()));
}

// The options cannot change under a running job: it reads them throughout.
TEST_F(DialogTest, WhileRunningOnlyAbortAndPauseWork) {
  view_.SetLines({"kept"});
  view_.CheckRadio(NORVANE_ID_ALL_PNG);
  DialogCommand(&dialog_, NORVANE_ID_ALL_PNG);
  std::filesystem::remove(ExpectedLogPath());
  StartPausedJob({Input("a.bin")});

  for (int id : {NORVANE_ID_CONVERT, NORVANE_ID_BATCH_CONVERT, NORVANE_ID_SAVE_LOG,
                 NORVANE_ID_CLEAR_LOG, NORVANE_ID_INCLUDE_SUBFOLDERS, NORVANE_ID_CHOOSE_OUTPUT,
                 NORVANE_ID_OUTPUT_BESIDE_PROGRAM, NORVANE_ID_ALL_BMP, NORVANE_ID_ALL_PNG,
                 NORVANE_ID_PNG_FOR_ALPHA, NORVANE_ID_PNG_LEVEL, NORVANE_ID_PNG_LEVEL_LABEL}) {
    EXPECT_FALSE(view_.Enabled(id)) << id;
  }
  for (int id : {NORVANE_ID_ABORT, NORVANE_ID_PAUSE, NORVANE_ID_OPEN_OUTPUT}) {
    EXPECT_TRUE(view_.Enabled(id)) << id;
  }
  // A radio command that arrives anyway leaves the level disabled.
  DialogCommand(&dialog_, NORVANE_ID_PNG_FOR_ALPHA);
  EXPECT_FALSE(view_.Enabled(NORVANE_ID_PNG_LEVEL));
  EXPECT_EQ(view_.Text(NORVANE_ID_STATUS), PausedText());
  // The keyboard is on 中止, the one button a running job needs.
  EXPECT_EQ(view_.Focused(), NORVANE_ID_ABORT);

  // Commands that arrive anyway are ignored, and so is a drop.
  for (int id : {NORVANE_ID_CONVERT, NORVANE_ID_BATCH_CONVERT, NORVANE_ID_SAVE_LOG,
                 NORVANE_ID_CLEAR_LOG, NORVANE_ID_CHOOSE_OUTPUT, NORVANE_ID_OUTPUT_BESIDE_PROGRAM}) {
    DialogCommand(&dialog_, id);
  }
  DialogDrop(&dialog_, Selection({Input("b.bin")}).c_str());
  EXPECT_EQ(view_.fileChoosers, 1);
  EXPECT_EQ(view_.folderChoosers, 0);
  EXPECT_EQ(view_.Lines(), std::vector<std::string>{"kept"});
  EXPECT_FALSE(std::filesystem::exists(ExpectedLogPath()));
  EXPECT_FALSE(view_.Enabled(NORVANE_ID_INCLUDE_SUBFOLDERS));
  EXPECT_TRUE(view_.Messages().empty());

  DialogCommand(&dialog_, NORVANE_ID_PAUSE);
  ASSERT_TRUE(WaitForIdle());
  EXPECT_EQ(view_.Lines(), (std::vector<std::string>{Unsupported(Input("a.bin")), "kept"}));
  ExpectIdleState(DoneText(1));
  // Back on 変換, so that Enter starts the next job.
  EXPECT_EQ(view_.Focused(), NORVANE_ID_CONVERT);
}

// 中止 stops a paused job too, without a resume from the user, and the
// counter shows the file it stopped before.
TEST_F(DialogTest, AbortWhilePausedStopsTheJob) {
  StartPausedJob({inputs_.sjis(), "a.bin", "b.bin"});
  DialogCommand(&dialog_, NORVANE_ID_ABORT);
  ASSERT_TRUE(WaitForIdle());
  EXPECT_EQ(view_.Lines(), std::vector<std::string>{Sjis("ユーザによる中断が発生しました")});
  EXPECT_EQ(view_.Text(NORVANE_ID_FILE_COUNT), "0/2");
  ExpectIdleState(StoppedText());
}

TEST_F(DialogTest, PauseEndsWithItsJob) {
  // A one-file job is held while it shows its source; the user pauses, and
  // the job ends without another pause wait.
  JobGate gate(&view_);
  view_.fileAnswer = DialogChoice::kChosen;
  view_.selection = Selection({Input("a.bin")});
  DialogCommand(&dialog_, NORVANE_ID_CONVERT);
  ASSERT_TRUE(gate.WaitUntilHeld());
  DialogCommand(&dialog_, NORVANE_ID_PAUSE);
  EXPECT_TRUE(view_.Checked(NORVANE_ID_PAUSE));
  gate.Release();
  ASSERT_TRUE(WaitForIdle());
  EXPECT_EQ(view_.Lines(), std::vector<std::string>{Unsupported(Input("a.bin"))});
  ExpectIdleState(DoneText(1));

  // The next job runs at once: it neither waits nor shows the last paths.
  view_.selection = Selection({Input("b.bin")});
  DialogCommand(&dialog_, NORVANE_ID_CONVERT);
  ASSERT_TRUE(WaitForIdle());
  EXPECT_EQ(view_.Lines().front(), Unsupported(Input("b.bin")));
  EXPECT_EQ(view_.Text(NORVANE_ID_SOURCE), Input("b.bin"));
}

// ---- Stopping, finishing and the keyboard ----

// 中止 during the only archive stops it inside its item loop; no later
// file would say so, yet the log and the status line must. The bars and the
// file count stay where it stopped, while the count of files written is
// what was written.
TEST_F(DialogTest, AbortOfTheOnlyArchiveIsLoggedAndShownAsStopped) {
  TempFolder output("dialog-output");
  view_.folderAnswer = DialogChoice::kChosen;
  view_.folder = output.sjis();
  DialogCommand(&dialog_, NORVANE_ID_CHOOSE_OUTPUT);
  std::vector<fixtures::ArchiveMember> members;
  for (int i = 0; i < 50; ++i) {
    members.push_back(fixtures::PatternMember("m" + std::to_string(i) + ".dat", 64, static_cast<uint8_t>(i)));
  }
  ASSERT_TRUE(fixtures::DpkWriteFile((inputs_ / "big.dpk").string(), members));

  JobGate gate(&view_);
  view_.fileAnswer = DialogChoice::kChosen;
  view_.selection = Selection({Input("big.dpk")});
  DialogCommand(&dialog_, NORVANE_ID_CONVERT);
  ASSERT_TRUE(gate.WaitUntilHeld());
  DialogCommand(&dialog_, NORVANE_ID_ABORT);
  gate.Release();
  ASSERT_TRUE(WaitForIdle());
  EXPECT_EQ(view_.Lines(), std::vector<std::string>{Sjis("ユーザによる中断が発生しました")});
  ExpectIdleState(StoppedText());
  size_t written = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(output.native())) {
    written += entry.is_regular_file() ? 1 : 0;
  }
  EXPECT_LT(written, members.size());
  EXPECT_EQ(view_.Text(NORVANE_ID_FILE_COUNT), "0/1");
  EXPECT_EQ(view_.Position(NORVANE_ID_FILE_PROGRESS), 0);
  EXPECT_LT(view_.Position(NORVANE_ID_ITEM_PROGRESS), 100);
  EXPECT_EQ(view_.Text(NORVANE_ID_FILES_WRITTEN), std::to_string(written));
}

TEST_F(DialogTest, FocusGoesToAbortDuringAJobAndBackToConvert) {
  EXPECT_EQ(view_.Focused(), 0);
  JobGate gate(&view_);
  view_.fileAnswer = DialogChoice::kChosen;
  view_.selection = Selection({Input("a.bin")});
  DialogCommand(&dialog_, NORVANE_ID_CONVERT);
  ASSERT_TRUE(gate.WaitUntilHeld());
  EXPECT_EQ(view_.Focused(), NORVANE_ID_ABORT);
  EXPECT_TRUE(view_.Enabled(NORVANE_ID_PAUSE));
  gate.Release();
  ASSERT_TRUE(WaitForIdle());
  EXPECT_EQ(view_.Focused(), NORVANE_ID_CONVERT);
}

// ---- Output folder and settings ----

TEST_F(DialogTest, OutputFolderIsChosenShownOpenedAndUsed) {
  TextHolder program(DialogProgramFolder());
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(view_.Text(NORVANE_ID_OUTPUT_FOLDER), program.get());
  DialogCommand(&dialog_, NORVANE_ID_OPEN_OUTPUT);
  EXPECT_EQ(view_.openedFolders, std::vector<std::string>{program.get()});

  // The chooser opens at the current output folder; a choice without the
  // final '\' is taken with it.
  TempFolder output("dialog-output");
  view_.folderAnswer = DialogChoice::kChosen;
  view_.folder = output.sjis().substr(0, output.sjis().size() - 1);
  DialogCommand(&dialog_, NORVANE_ID_CHOOSE_OUTPUT);
  EXPECT_EQ(view_.folderStart, program.get());
  EXPECT_EQ(view_.folderTitle, Sjis("出力先のフォルダの選択"));
  EXPECT_EQ(view_.Text(NORVANE_ID_OUTPUT_FOLDER), output.sjis());
  DialogCommand(&dialog_, NORVANE_ID_OPEN_OUTPUT);
  EXPECT_EQ(view_.openedFolders.back(), output.sjis());

  // A job writes below it: a DPK archive's member as a copy.
  ASSERT_TRUE(fixtures::DpkWriteFile((inputs_ / "one.dpk").string(),
                                     {fixtures::PatternMember("x.dat", 100, 1)}));
  view_.fileAnswer = DialogChoice::kChosen;
  view_.selection = Selection({Input("one.dpk")});
  DialogCommand(&dialog_, NORVANE_ID_CONVERT);
  ASSERT_TRUE(WaitForIdle());
  EXPECT_TRUE(view_.Lines().empty());
  EXPECT_TRUE(std::filesystem::exists(output / "one_dpk/x.dat"));
  ExpectIdleState(DoneText(0));

  view_.openFails = true;
  DialogCommand(&dialog_, NORVANE_ID_OPEN_OUTPUT);
  ASSERT_EQ(view_.Messages().size(), 1u);
  EXPECT_EQ(view_.Messages()[0].text, Sjis("出力先のフォルダが開けませんでした"));

  DialogCommand(&dialog_, NORVANE_ID_OUTPUT_BESIDE_PROGRAM);
  EXPECT_EQ(view_.Text(NORVANE_ID_OUTPUT_FOLDER), program.get());
  EXPECT_EQ(dialog_.outputFolder, nullptr);
}

// What is stored on closing comes back in the next run, the choosers' last
// folders included.
TEST_F(DialogTest, SettingsSurviveARestart) {
  TempFolder output("dialog-output");
  view_.folderAnswer = DialogChoice::kChosen;
  view_.folder = output.sjis();
  DialogCommand(&dialog_, NORVANE_ID_CHOOSE_OUTPUT);
  view_.folder = inputs_.sjis() + "sub";
  DialogCommand(&dialog_, NORVANE_ID_BATCH_CONVERT);
  ASSERT_TRUE(WaitForIdle());
  view_.fileAnswer = DialogChoice::kChosen;
  view_.selection = Selection({inputs_.sjis(), "a.bin", "b.bin"});
  DialogCommand(&dialog_, NORVANE_ID_CONVERT);
  ASSERT_TRUE(WaitForIdle());
  view_.CheckRadio(NORVANE_ID_PNG_FOR_ALPHA);
  view_.selected = 3;
  view_.SetCheckedByUser(NORVANE_ID_INCLUDE_SUBFOLDERS, false);
  DialogCloseRequest(&dialog_);
  ASSERT_TRUE(view_.destroyed);
  ASSERT_TRUE(view_.hasSettings);

  FakeView next;
  next.hasSettings = true;
  next.settings = view_.settings;
  Dialog again;
  DialogInitialise(&again, &next);
  EXPECT_TRUE(next.Checked(NORVANE_ID_PNG_FOR_ALPHA));
  EXPECT_FALSE(next.Checked(NORVANE_ID_ALL_BMP));
  EXPECT_EQ(next.selected, 3);
  EXPECT_FALSE(next.Checked(NORVANE_ID_INCLUDE_SUBFOLDERS));
  EXPECT_EQ(next.Text(NORVANE_ID_OUTPUT_FOLDER), output.sjis());
  DialogCommand(&again, NORVANE_ID_CONVERT);
  EXPECT_EQ(next.fileStart, inputs_.sjis());
  DialogCommand(&again, NORVANE_ID_BATCH_CONVERT);
  EXPECT_EQ(next.folderStart, inputs_.sjis() + "sub\\");
  DialogCloseRequest(&again);
  EXPECT_TRUE(next.destroyed);
}

// A damaged or foreign value leaves its default; the others still count.
TEST(DialogSettingsText, EachDamagedValueFallsBackToItsDefault) {
  TempFolder folder("dialog-settings");
  TextHolder utf8Folder(platform::Utf8FromSjis(folder.sjis().c_str(), 0));
  ASSERT_NE(utf8Folder, nullptr);
  const std::string good = std::string("OutputFolder=") + utf8Folder.get();
  struct Case {
    std::string text;
    int format, level;
    bool subfolders, hasOutput;
  };
  const std::vector<Case> cases = {
      {"", 0, 9, true, false},
      {"[norvane]\r\nImageFormat=2\r\nPngLevel=0\r\nIncludeSubfolders=0\r\n" + good + "\r\n", 2, 0,
       false, true},
      {"\xEF\xBB\xBFImageFormat=1\nPngLevel=5\n", 1, 5, true, false},
      {"ImageFormat=3\nPngLevel=10\nIncludeSubfolders=2\n", 0, 9, true, false},
      {"ImageFormat=-1\nPngLevel=\nIncludeSubfolders=yes\nOutputFolder=relative\\x\n", 0, 9, true, false},
      {"ImageFormat=1x\nPngLevel= 4\nOutputFolder=C:\\a\x01b\n" + good, 0, 9, true, true},
      {"garbage\n\xFF\xFE=\n=1\nPngLevel=7", 0, 7, true, false},
      {"ImageFormat=00000000000001\n", 0, 9, true, false},
  };
  for (const Case& c : cases) {
    DialogSettings settings;
    ASSERT_EQ(DialogSettingsParse(c.text.c_str(), &settings), 1) << c.text;
    EXPECT_EQ(settings.imageFormat, c.format) << c.text;
    EXPECT_EQ(settings.pngLevel, c.level) << c.text;
    EXPECT_EQ(settings.includeSubfolders, c.subfolders) << c.text;
    EXPECT_EQ(settings.outputFolder != nullptr, c.hasOutput) << c.text;
    if (c.hasOutput) {
      EXPECT_EQ(std::string(settings.outputFolder.get()), folder.sjis());
    }
  }
}

// A folder name outside Shift-JIS goes through the file as UTF-8 and comes
// back as the same name; a remembered folder that is gone is forgotten.
TEST_F(DialogTest, SettingsKeepForeignFolderNamesAndForgetMissingFolders) {
  TempFolder output("dialog-output");
  std::filesystem::create_directories(output / "naïve한글");
  TextHolder foreign(platform::SjisFromUtf8((output.native().string() + "/naïve한글").c_str(),
                                            platform::kTextPath));
  ASSERT_NE(foreign, nullptr);
  DialogSettings settings;
  settings.outputFolder.reset(TextDuplicate(foreign.get()));
  settings.batchFolder.reset(TextDuplicate((output.sjis() + "gone").c_str()));
  TextHolder text(DialogSettingsFormat(settings));
  ASSERT_NE(text, nullptr);
  EXPECT_NE(std::string(text.get()).find("naïve한글"), std::string::npos);

  FakeView view;
  view.hasSettings = true;
  view.settings = text.get();
  Dialog dialog;
  DialogInitialise(&dialog, &view);
  EXPECT_EQ(view.Text(NORVANE_ID_OUTPUT_FOLDER), std::string(foreign.get()) + "\\");
  EXPECT_EQ(dialog.batchFolder, nullptr);
  DialogCloseRequest(&dialog);
}

// The place at closing comes first, a place on another monitor stays, and
// the next run opens from them; a run that cannot tell its place keeps the
// places it had.
TEST_F(DialogTest, WindowPlacesAreKeptPerMonitor) {
  const DialogPlace left{{-1920, 0, 0, 1080}, {-1500, 100, -700, 700}, 96, false};
  const DialogPlace laptop{{0, 0, 1366, 768}, {10, 20, 810, 620}, 120, false};
  const DialogPlace laptopMaximised{{0, 0, 1366, 768}, {30, 40, 830, 640}, 144, true};
  struct Run {
    std::optional<DialogPlace> closingPlace;
    std::vector<DialogPlace> opened;  // what the run opened from
  };
  const std::vector<Run> runs = {
      {left, {}},
      {laptop, {left}},
      {laptopMaximised, {laptop, left}},
      {std::nullopt, {laptopMaximised, left}},
      {left, {laptopMaximised, left}},
      {std::nullopt, {left, laptopMaximised}},
  };
  std::string settings;
  for (const Run& run : runs) {
    FakeView view;
    view.hasSettings = !settings.empty();
    view.settings = settings;
    view.place = run.closingPlace;
    Dialog dialog;
    DialogInitialise(&dialog, &view);
    EXPECT_EQ(view.placements, std::vector<std::vector<DialogPlace>>{run.opened});
    DialogCloseRequest(&dialog);
    ASSERT_TRUE(view.hasSettings);
    settings = view.settings;
  }
}

// Place lines that are damaged, out of range or beyond the limit are passed
// over; the others come back as they were written.
TEST(DialogSettingsText, WindowPlacesSurviveTheFileAndDamagedOnesAreDropped) {
  std::string text = "[norvane]\r\n";
  std::vector<DialogPlace> expected;
  for (const char* line : {"0,0,1366,768,10,20,810,620,120,0", "-1920,-200,0,880,-1500,-100,-700,700,96,1",
                           "0,0,1366,768,10,20,810,620,120",          // a field short
                           "0,0,1366,768,10,20,810,620,120,0,5",      // one too many
                           "5,0,5,768,10,20,810,620,120,0",           // an empty monitor
                           "1,0,2,1,10,20,10,620,120,0",              // an empty window
                           "2,0,3,1,10,20,810,620,20,0",              // DPI out of range
                           "3,0,4,1,10,20,810,620,120,2",             // maximised neither 0 nor 1
                           "4,0,5,1,x,20,810,620,120,0",              // not a number
                           "6,0,7,1,10,20,810,620,120,-",             // a sign alone
                           "7,0,8,1,10,20,99999999,620,120,0",        // beyond any screen
                           "0,0,1366,768,50,50,900,700,96,0"}) {      // an older place there
    text += std::string("WindowPlace=") + line + "\r\n";
  }
  expected.push_back({{0, 0, 1366, 768}, {10, 20, 810, 620}, 120, false});
  expected.push_back({{-1920, -200, 0, 880}, {-1500, -100, -700, 700}, 96, true});
  // Up to the limit: the first eight monitors.
  for (int i = 0; i < 8; ++i) {
    const int x = 2000 * (i + 1);
    text += "WindowPlace=" + std::to_string(x) + ",0," + std::to_string(x + 800) + ",600," +
            std::to_string(x) + ",0," + std::to_string(x + 400) + ",300,96,0\r\n";
    if (expected.size() < kDialogPlaceLimit) {
      expected.push_back({{x, 0, x + 800, 600}, {x, 0, x + 400, 300}, 96, false});
    }
  }
  DialogSettings settings;
  ASSERT_EQ(DialogSettingsParse(text.c_str(), &settings), 1);
  EXPECT_EQ(std::vector<DialogPlace>(settings.places, settings.places + settings.placeCount), expected);

  TextHolder written(DialogSettingsFormat(settings));
  ASSERT_NE(written, nullptr);
  DialogSettings again;
  ASSERT_EQ(DialogSettingsParse(written.get(), &again), 1);
  EXPECT_EQ(std::vector<DialogPlace>(again.places, again.places + again.placeCount), expected);
}

// ---- Copying the log ----

// Ctrl+C puts the selected lines on the clipboard whole, top to bottom.
TEST_F(DialogTest, CopyingPutsTheSelectedLinesOnTheClipboard) {
  const std::string longLine(3000, 'x');
  const std::string japanese = Sjis("対応していないファイルです(C:\\表.bin)");
  struct Case {
    std::vector<std::string> lines;
    std::set<int> selected;
    std::set<int> unreadable;
    std::vector<std::string> copies;
  };
  const std::vector<Case> cases = {
      {{"a", "b", "c"}, {0, 2}, {}, {"a\r\nc"}},
      {{"a", longLine}, {1}, {}, {longLine}},
      {{japanese, "b"}, {0, 1}, {}, {japanese + "\r\nb"}},
      {{"a", "b", "c"}, {0, 1, 2}, {1}, {"a\r\nc"}},
      // Nothing selected: the clipboard keeps what it had.
      {{"a", "b"}, {}, {}, {}},
      {{}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    view_.copies.clear();
    view_.SetLines(c.lines);
    view_.selectedLines = c.selected;
    view_.unreadableLines = c.unreadable;
    DialogCommand(&dialog_, NORVANE_ID_COPY_LOG);
    EXPECT_EQ(view_.copies, c.copies) << c.lines.size();
  }
  EXPECT_TRUE(view_.Messages().empty());

  view_.SetLines({"a"});
  view_.selectedLines = {0};
  view_.unreadableLines = {};
  view_.copyFails = true;
  DialogCommand(&dialog_, NORVANE_ID_COPY_LOG);
  ASSERT_EQ(view_.Messages().size(), 1u);
  EXPECT_EQ(view_.Messages()[0].text, Sjis("クリップボードにコピーできませんでした"));
}

// ---- Drag and drop ----

TEST_F(DialogTest, DroppedFilesAndFoldersConvertAsTheChoosersWould) {
  struct Case {
    std::vector<std::string> dropped;
    bool subfolders;
    std::set<std::string> lines;
  };
  const std::vector<Case> cases = {
      {{Input("a.bin")}, true, {Unsupported(Input("a.bin"))}},
      {{Input("a.bin"), Input("テスト.bin")},
       true,
       {Unsupported(Input("a.bin")), Unsupported(Input("テスト.bin"))}},
      {{inputs_.sjis() + "sub"}, true, {Unsupported(Input("sub\\c.bin"))}},
      {{inputs_.sjis().substr(0, inputs_.sjis().size() - 1)},
       false,
       {Unsupported(Input("a.bin")), Unsupported(Input("b.bin")), Unsupported(Input("テスト.bin"))}},
  };
  for (const Case& c : cases) {
    view_.SetLines({});
    view_.SetCheckedByUser(NORVANE_ID_INCLUDE_SUBFOLDERS, c.subfolders);
    DialogDrop(&dialog_, Selection(c.dropped).c_str());
    ASSERT_TRUE(WaitForIdle());
    const auto lines = view_.Lines();
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), c.lines);
    EXPECT_EQ(lines.size(), c.lines.size());
    ExpectIdleState(DoneText(c.lines.size()));
  }
  EXPECT_TRUE(view_.Messages().empty());
  EXPECT_EQ(view_.fileChoosers + view_.folderChoosers, 0);
}

TEST_F(DialogTest, DropsThatAreNeitherFilesOfOneFolderNorOneFolderAreRefused) {
  const std::vector<std::vector<std::string>> cases = {
      {Input("a.bin"), inputs_.sjis() + "sub"},
      {inputs_.sjis() + "sub", inputs_.sjis() + "sub"},
      {Input("a.bin"), Input("sub\\c.bin")},
  };
  for (const auto& dropped : cases) {
    FakeView view;
    Dialog dialog;
    DialogInitialise(&dialog, &view);
    DialogDrop(&dialog, Selection(dropped).c_str());
    EXPECT_FALSE(DialogJobRunning(&dialog));
    ASSERT_EQ(view.Messages().size(), 1u);
    EXPECT_EQ(view.Messages()[0].text,
              Sjis("ドロップできるのは一つのフォルダのファイルか、フォルダ一つです"));
    EXPECT_TRUE(view.Lines().empty());
    DialogCloseRequest(&dialog);
  }
}

// ---- Closing ----

TEST_F(DialogTest, ClosingWhileIdleClosesAtOnce) {
  DialogCloseRequest(&dialog_);
  EXPECT_TRUE(view_.destroyed);
  EXPECT_TRUE(view_.Posted().empty());
  EXPECT_EQ(dialog_.abortEvent, nullptr);
  EXPECT_EQ(dialog_.runningEvent, nullptr);
  EXPECT_EQ(dialog_.pauseEvent, nullptr);
}

TEST_F(DialogTest, ClosingAPausedJobResumesAbortsAndClosesWhenItHasEnded) {
  StartPausedJob({inputs_.sjis(), "a.bin", "b.bin"});
  DialogCloseRequest(&dialog_);
  EXPECT_FALSE(view_.destroyed);
  EXPECT_EQ(view_.Posted(), (std::deque<int>{NORVANE_ID_PAUSE, NORVANE_ID_ABORT, kClose}));
  ASSERT_TRUE(PumpUntilDestroyed());
  EXPECT_TRUE(view_.idleWhenDestroyed);
  EXPECT_EQ(view_.statusWhenDestroyed, StoppedText());
  EXPECT_FALSE(view_.Checked(NORVANE_ID_PAUSE));
}

TEST_F(DialogTest, ClosingARunningJobAbortsWithoutTouchingPause) {
  // The job is held inside the callback that shows its first source path.
  JobGate gate(&view_);
  view_.fileAnswer = DialogChoice::kChosen;
  view_.selection = Selection({inputs_.sjis(), "a.bin", "b.bin"});
  DialogCommand(&dialog_, NORVANE_ID_CONVERT);
  ASSERT_TRUE(gate.WaitUntilHeld());
  DialogCloseRequest(&dialog_);
  EXPECT_FALSE(view_.destroyed);
  EXPECT_EQ(view_.Posted(), (std::deque<int>{NORVANE_ID_ABORT, kClose}));
  // The abort is handled while the first file is still under way.
  int request = 0;
  ASSERT_TRUE(view_.TakePosted(&request));
  DialogCommand(&dialog_, request);
  gate.Release();
  ASSERT_TRUE(PumpUntilDestroyed());
  EXPECT_TRUE(view_.idleWhenDestroyed);
  EXPECT_EQ(view_.statusWhenDestroyed, StoppedText());
  EXPECT_FALSE(view_.Checked(NORVANE_ID_PAUSE));
  // The second file is never started.
  EXPECT_EQ(view_.Lines(), (std::vector<std::string>{Sjis("ユーザによる中断が発生しました"),
                                                    Unsupported(Input("a.bin"))}));
}

// ---- Callbacks ----

class DialogCallbackTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    sink_ = ProgressSinkCreate();
    ASSERT_NE(sink_, nullptr);
    ASSERT_EQ(DialogInstallCallbacks(&dialog_, sink_), 1);
  }
  void TearDown() override {
    // The finished callback frees the context.
    ProgressSinkFinished(sink_);
    ProgressSinkDestroy(sink_);
    DialogTest::TearDown();
  }
  ProgressSink* sink_ = nullptr;
};

TEST_F(DialogCallbackTest, ProgressPositionsAndCounters) {
  struct Case {
    uint32_t done, total;
    int position;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, "0/0"},
      {5, 0, 0, "5/0"},
      {0, 3, 0, "0/3"},
      {1, 3, 33, "1/3"},
      {2, 3, 66, "2/3"},
      {3, 3, 100, "3/3"},
      {7, 3, 100, "3/3"},
      {1, 7, 14, "1/7"},
      {UINT32_MAX - 1, UINT32_MAX, 99, "4294967294/4294967295"},
  };
  for (const Case& c : cases) {
    sink_->fileProgress.callback(sink_->fileProgress.user, c.done, c.total);
    EXPECT_EQ(view_.Position(NORVANE_ID_FILE_PROGRESS), c.position) << c.done << "/" << c.total;
    EXPECT_EQ(view_.Text(NORVANE_ID_FILE_COUNT), c.text);
    sink_->itemProgress.callback(sink_->itemProgress.user, c.done + 11, c.done, c.total);
    EXPECT_EQ(view_.Position(NORVANE_ID_ITEM_PROGRESS), c.position) << c.done << "/" << c.total;
    EXPECT_EQ(view_.Text(NORVANE_ID_FILES_WRITTEN), std::to_string(c.done + 11));
  }
}

TEST_F(DialogCallbackTest, TheAbortQuestionReadsTheAbortEvent) {
  EXPECT_EQ(ProgressSinkAbortRequested(sink_), 0);
  platform::EventSet(dialog_.abortEvent);
  EXPECT_EQ(ProgressSinkAbortRequested(sink_), 1);
  platform::EventReset(dialog_.abortEvent);
}

TEST_F(DialogCallbackTest, PathsGoToTheirStaticTexts) {
  ProgressSinkShowSource(sink_, "C:\\in\\a&b.aos");
  ProgressSinkShowDestination(sink_, "C:\\tool\\a_aos\\x.bmp");
  EXPECT_EQ(view_.Text(NORVANE_ID_SOURCE), "C:\\in\\a&b.aos");
  EXPECT_EQ(view_.Text(NORVANE_ID_DESTINATION), "C:\\tool\\a_aos\\x.bmp");
}

TEST_F(DialogCallbackTest, LogLineFormat) {
  struct Case {
    const char* message;
    const char* name;
    std::vector<std::string> lines;
  };
  const std::string unsupported = Sjis("対応していないファイルです");
  const std::string japaneseName = Sjis("C:\\データ\\表.bin");  // 表 ends in the byte '\'
  const std::vector<Case> cases = {
      {unsupported.c_str(), "C:\\data\\a.bin", {unsupported + "(C:\\data\\a.bin)"}},
      {unsupported.c_str(), japaneseName.c_str(), {unsupported + "(" + japaneseName + ")"}},
      {"message", nullptr, {"message"}},
      {nullptr, "name", {"(name)"}},
      {"", "", {"()"}},
      {nullptr, nullptr, {}},
  };
  for (const Case& c : cases) {
    view_.SetLines({});
    ProgressSinkLog(sink_, c.message, c.name);
    EXPECT_EQ(view_.Lines(), c.lines);
  }
}

TEST_F(DialogCallbackTest, LogKeepsTheNewest1024Lines) {
  for (int i = 0; i < kDialogLogLimit + 6; ++i) {
    ProgressSinkLog(sink_, std::to_string(i).c_str(), nullptr);
  }
  const auto lines = view_.Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kDialogLogLimit));
  EXPECT_EQ(lines.front(), std::to_string(kDialogLogLimit + 5));
  EXPECT_EQ(lines.back(), "6");
}

TEST_F(DialogCallbackTest, PauseWaitBlocksUntilResumed) {
  ProgressSinkWaitWhilePaused(sink_);  // not paused: returns at once

  platform::EventReset(dialog_.pauseEvent);
  std::mutex mutex;
  std::condition_variable changed;
  bool returned = false;
  std::thread job([&] {
    ProgressSinkWaitWhilePaused(sink_);
    std::lock_guard lock(mutex);
    returned = true;
    changed.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    // Still waiting after several of its 100 ms steps.
    EXPECT_FALSE(changed.wait_for(lock, std::chrono::milliseconds(250), [&] { return returned; }));
  }
  platform::EventSet(dialog_.pauseEvent);
  job.join();
  EXPECT_TRUE(returned);
}

TEST_F(DialogCallbackTest, FinishedReturnsTheDialogToIdle) {
  platform::EventSet(dialog_.runningEvent);
  platform::EventSet(dialog_.abortEvent);
  for (int id : {NORVANE_ID_CONVERT, NORVANE_ID_BATCH_CONVERT, NORVANE_ID_SAVE_LOG,
                 NORVANE_ID_CLEAR_LOG, NORVANE_ID_INCLUDE_SUBFOLDERS}) {
    view_.Enable(id, false);
  }
  view_.Enable(NORVANE_ID_ABORT, true);
  view_.SetText(NORVANE_ID_STATUS, "running");
  ProgressSinkFinished(sink_);
  ExpectIdleState(DoneText(0));
  // A second context for the fixture's own finished call.
  ASSERT_EQ(DialogInstallCallbacks(&dialog_, sink_), 1);
}

// ---- Saving the log ----

TEST_F(DialogTest, LogPathIsTheExecutableNameWithTheLogSuffix) {
  TextHolder path(DialogLogPath());
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(test::NativePath(path.get()), ExpectedLogPath());
}

// The log path with number n: name_log.txt, then name_log_n.txt.
std::filesystem::path NumberedLog(const std::filesystem::path& first, int n) {
  if (n == 0) return first;
  return first.parent_path() / (first.stem().string() + "_" + std::to_string(n) + ".txt");
}

std::string FileText(const std::filesystem::path& path) {
  const auto bytes = test::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Each save takes the next free name and says where it went; an older log
// is never replaced. Lines that Shift-JIS holds are saved as they are, a
// log with any other character as UTF-8 behind a byte-order mark.
TEST_F(DialogTest, SavingTakesTheNextFreeNameAndKeepsEveryName) {
  const std::string longLine(1000, 'x');
  const std::string bom = "\xEF\xBB\xBF";
  // Characters outside Shift-JIS, in the form the platform gives them.
  TextHolder foreign(platform::SjisFromUtf8("C:\\naïve한글.dpk", 0));
  ASSERT_NE(foreign, nullptr);
  struct Case {
    std::vector<std::string> lines;
    std::set<int> unreadable;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {{Sjis("新しい(C:\\表.bin)"), "old"}, {}, Sjis("新しい(C:\\表.bin)") + "\r\nold\r\n"},
      {{"a", longLine, "c"}, {}, "a\r\n" + longLine + "\r\nc\r\n"},
      {{"a", "b", "c"}, {1}, "a\r\nc\r\n"},
      {{}, {}, ""},
      {{Sjis("対応していないファイルです(") + foreign.get() + ")", Sjis("表")},
       {},
       bom + "対応していないファイルです(C:\\naïve한글.dpk)\r\n表\r\n"},
  };
  const std::filesystem::path first = ExpectedLogPath();
  test::WriteFileBytes(first, std::vector<uint8_t>(5000, 'z'));
  int n = 1;
  for (const Case& c : cases) {
    view_.SetLines(c.lines);
    view_.unreadableLines = c.unreadable;
    DialogCommand(&dialog_, NORVANE_ID_SAVE_LOG);
    EXPECT_TRUE(view_.Messages().empty());
    EXPECT_EQ(FileText(NumberedLog(first, n)), c.bytes) << n;
    TextHolder program(DialogProgramFolder());
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(view_.Text(NORVANE_ID_STATUS),
              Sjis("ログを保存しました: ") + program.get() +
                  NumberedLog(first, n).filename().string());
    ++n;
  }
  EXPECT_EQ(FileText(first), std::string(5000, 'z'));
  EXPECT_FALSE(std::filesystem::exists(NumberedLog(first, n)));
}

// With an output folder chosen, the log goes there too.
TEST_F(DialogTest, SavingGoesToTheChosenOutputFolder) {
  TempFolder output("dialog-output");
  view_.folderAnswer = DialogChoice::kChosen;
  view_.folder = output.sjis();
  DialogCommand(&dialog_, NORVANE_ID_CHOOSE_OUTPUT);
  view_.SetLines({"a"});
  DialogCommand(&dialog_, NORVANE_ID_SAVE_LOG);
  DialogCommand(&dialog_, NORVANE_ID_SAVE_LOG);
  const std::string name = ExpectedLogPath().filename().string();
  EXPECT_EQ(FileText(output.native() / name), "a\r\n");
  EXPECT_EQ(FileText(NumberedLog(output.native() / name, 1)), "a\r\n");
  EXPECT_FALSE(std::filesystem::exists(ExpectedLogPath()));
}

TEST_F(DialogTest, SavingWithoutMemoryShowsAMessage) {
  view_.SetLines({"a"});
  for (uint64_t n = 1;; ++n) {
    MemSeamFailAt(n);
    DialogCommand(&dialog_, NORVANE_ID_SAVE_LOG);
    const uint64_t used = MemSeamCount();
    MemSeamFailAt(0);
    if (n > used) break;
    const auto messages = view_.Messages();
    ASSERT_EQ(messages.size(), n) << "allocation " << n;
    EXPECT_TRUE(messages.back().text == Sjis("必要なメモリが確保できませんでした") ||
                messages.back().text == Sjis("ファイルが開けませんでした"))
        << "allocation " << n;
    RemoveLogs();
  }
}

TEST_F(DialogTest, ConvertingWithoutMemoryLeavesTheDialogIdle) {
  const std::set<std::string> allowed = {Sjis("必要なメモリが確保できませんでした"),
                                         Sjis("ファイル名設定用メモリの確保に失敗しました")};
  view_.fileAnswer = DialogChoice::kChosen;
  view_.selection = Selection({inputs_.sjis(), "a.bin", "b.bin"});
  for (uint64_t n = 1;; ++n) {
    const size_t shown = view_.Messages().size();
    MemSeamFailAt(n);
    DialogCommand(&dialog_, NORVANE_ID_CONVERT);
    // Only the dialog's own allocations are counted: a started job is left
    // to run on untouched.
    const bool started = DialogJobRunning(&dialog_) ||
                         view_.Text(NORVANE_ID_FILE_COUNT).size() > 0;
    MemSeamFailAt(0);
    ASSERT_TRUE(WaitForIdle());
    if (started) break;
    const auto messages = view_.Messages();
    ASSERT_EQ(messages.size(), shown + 1) << "allocation " << n;
    EXPECT_TRUE(allowed.contains(messages.back().text)) << "allocation " << n;
    ExpectIdleState();
  }
}

}  // namespace
}  // namespace norvane
