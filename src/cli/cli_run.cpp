#include "cli/cli_run.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

#include "cli/cli_text.h"
#include "core/memory.h"
#include "core/message.h"
#include "core/name_glob.h"
#include "core/path_manager.h"
#include "core/sjis.h"
#include "job/directory_listing.h"
#include "job/job_api.h"
#include "job/plan.h"
#include "output/output_path.h"
#include "platform/platform.h"

namespace norvane::cli {

namespace {

std::atomic<int> abortRequests{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

constexpr auto kRedrawInterval = std::chrono::milliseconds(50);
constexpr uint32_t kFinishWaitMs = 100;
#ifdef _WIN32
constexpr const char* kLogFileLineEnd = "\r\n";
#else
constexpr const char* kLogFileLineEnd = "\n";
#endif

// The job's notice of a user abort.
const char* AbortNotice() { return SJIS_TEXT("ユーザによる中断が発生しました"); }

// The CLI's own complaints, which the system's messages do not cover.
void Complain(std::FILE* err, const std::string& text) {
  const std::string line = "norvane-convert: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), err);
}

std::string Utf8Path(const char* sjis) {
  TextHolder utf8(platform::Utf8FromSjis(sjis, platform::kTextPath));
  if (utf8 == nullptr) return std::string();
  return std::string(utf8.get());
}

// A member's name path keeps the archive's '\\' between its levels.
std::string Utf8Name(const char* sjis) {
  TextHolder utf8(platform::Utf8FromSjis(sjis, 0));
  if (utf8 == nullptr) return std::string();
  return std::string(utf8.get());
}

const char* KindName(PlannedKind kind) {
  switch (kind) {
    case PlannedKind::kMember: return "member";
    case PlannedKind::kPicture: return "picture";
    case PlannedKind::kSound: return "sound";
    case PlannedKind::kCopy: return "copy";
  }
  return "member";
}

std::string JsonOrNull(const char* sjis, std::string (*convert)(const char*)) {
  return sjis != nullptr ? JsonString(convert(sjis)) : std::string("null");
}

// One JSON object of the fields every row and log line has.
std::string JsonLine(const std::string& input, const PlannedOutput* row,
                     const std::string* message) {
  std::string line = "{\"input\":" + (input.empty() ? std::string("null") : JsonString(input));
  const bool output = row != nullptr && row->output != nullptr;
  line += ",\"output\":" + (output ? JsonOrNull(row->output, &Utf8Path) : "null");
  line += ",\"kind\":" + (output ? JsonString(KindName(row->kind)) : "null");
  line += ",\"size\":" +
          (output && row->size >= 0 ? std::to_string(row->size) : std::string("null"));
  line += ",\"member\":" + (row != nullptr ? JsonOrNull(row->member, &Utf8Name) : "null");
  line += ",\"frame\":" +
          (row != nullptr && row->frame >= 0 ? std::to_string(row->frame) : std::string("null"));
  line += ",\"message\":" + (message != nullptr ? JsonString(*message) : "null");
  return line + "}\n";
}

// The patterns in the system's form, and the list of them that a request
// takes (ended by none).
struct PatternList {
  std::vector<TextHolder> texts;
  std::vector<const char*> list;

  bool Take(const std::vector<std::string>& utf8) {
    MemVector<TextHolder> check;
    for (const std::string& pattern : utf8) {
      texts.emplace_back(platform::SjisFromUtf8(pattern.c_str(), 0));
      // A character outside Shift-JIS takes two in the system's form, which
      // can bring a pattern past the limit the options checked.
      if (texts.back() == nullptr || !NameSelectionAdd(&check, texts.back().get())) return false;
      list.push_back(texts.back().get());
    }
    list.push_back(nullptr);
    return true;
  }
};

bool IsAbsolute(const char* path) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (path[0] == '\\' && path[1] == '\\') return true;
  if (letter(path[0]) && path[1] == ':' && path[2] == '\\') return true;
#ifndef _WIN32
  if (path[0] == '\\') return true;
#endif
  return false;
}

// The Shift-JIS form of a path the user gave, taken from the current folder
// as the system takes it when not absolute ("x", and on Windows "\x" and
// "C:x" too), and normalised; a trailing '\' is dropped (but not a root's).
TextHolder UserPath(const std::string& utf8) {
  TextHolder sjis(platform::SjisFromUtf8(utf8.c_str(), platform::kTextPath));
  if (sjis == nullptr) return sjis;
  if (!IsAbsolute(sjis.get())) sjis.reset(platform::FullPath(sjis.get()));
  if (sjis == nullptr) return sjis;
  (void)NormalizePath(sjis.get(), sjis.get(), 1);
  const size_t length = std::strlen(sjis.get());
  // ':' is never the second byte of a pair, so the byte before the '\' is
  // the drive's colon only when it is one.
  if (length > 1 && SjisEndsWithBackslash(sjis.get()) && sjis.get()[length - 2] != ':') {
    sjis.get()[length - 1] = '\0';
  }
  return sjis;
}

bool IsFolder(const char* path) {
  const uint32_t attributes = platform::FileAttributes(path);
  return attributes != platform::kAttributesInvalid &&
         (attributes & platform::kAttributeDirectory) != 0;
}

// Whether something other than a folder has the name of the output root.
bool IsFileInTheWay(const char* path) {
  return platform::FileAttributes(path) != platform::kAttributesInvalid && !IsFolder(path);
}

// Creates path and every missing folder above it; true when it is a folder.
bool MakeFolders(char* path) {
  if (IsFolder(path)) return true;
  MakeMissingFolders(path, std::strlen(path));
  (void)platform::CreateFolder(path);
  return IsFolder(path);
}

class Session final : public JobListener {
 public:
  Session(const CliOptions& options, const CliEnvironment& environment)
      : options_(options), env_(environment) {}

  ~Session() override {
    ClearProgress();
    if (logFile_ != nullptr) platform::FileClose(logFile_);
    if (finished_ != nullptr) platform::EventDestroy(finished_);
  }

  int Run() {
    TextHolder current(platform::CurrentFolder());
    if (current == nullptr) {
      Complain(env_.err, "cannot find the current folder");
      return 1;
    }
    // The log first: a log that cannot be taken stops the run before it has
    // made anything.
    if (!options_.logFile.empty() && !OpenLog()) return 1;
    TextHolder root(options_.outputDir.empty()
                        ? TextDuplicate(current.get())
                        : UserPath(options_.outputDir).release());
    if (!only_.Take(options_.only) || !exclude_.Take(options_.exclude)) {
      Complain(env_.err, "a pattern of --only or --exclude is too long");
      return 1;
    }
    // A listing makes nothing, the output root included.
    if (root == nullptr || (options_.list ? IsFileInTheWay(root.get()) : !MakeFolders(root.get()))) {
      Complain(env_.err, "cannot create the output folder " + options_.outputDir);
      return 1;
    }
    finished_ = platform::EventCreate(false);
    if (finished_ == nullptr) {
      Complain(env_.err, "cannot create an event");
      return 1;
    }
    for (const std::string& path : options_.paths) {
      if (cli::AbortRequested()) break;
      ConvertPath(path, root.get());
    }
    // The job notices an abort only before its next file. One that came
    // during the last file, or while no job ran, would otherwise end the run
    // unconverted with the status of a complete one.
    if (cli::AbortRequested() && !abortLogged_) LogLine(AbortNotice(), nullptr);
    if (options_.list) return unreadable_ ? 1 : 0;
    return anyLogged_ ? 1 : 0;
  }

 private:
  // Opens the log for appending. A log that the run would read as an input
  // is refused before anything runs: the job would read the file while its
  // own lines are added to it, or the next run would. That is a PATH given
  // as a file, or a file a PATH given as a folder lists (inside it, deeper
  // only with recursion, or a link in it), whether the log is there yet or
  // not; told apart by identity (any name, hard links) and by real path
  // (links, and case where the file system ignores it).
  bool OpenLog() {
    TextHolder logPath(UserPath(options_.logFile));
    if (logPath == nullptr) {
      Complain(env_.err, "cannot write the log file " + options_.logFile);
      return false;
    }
    LogFile log;
    log.real.reset(platform::RealPath(logPath.get()));
    log.exists = platform::PathGetIdentity(logPath.get(), &log.identity) && !IsFolder(logPath.get());
    for (const std::string& utf8 : options_.paths) {
      std::string where;
      if (ReadsLog(log, utf8, &where)) {
        Complain(env_.err, "the log file " + options_.logFile + " is also an input (" + where +
                               "); choose another log file");
        return false;
      }
    }
    // An existing log keeps its lines; the new ones follow them.
    logFile_ = platform::FileOpen(logPath.get(), platform::kFileAccessWrite,
                                  platform::kFileShareRead, platform::FileDisposition::kOpenAlways,
                                  true);
    if (logFile_ == nullptr || !platform::FileSeek(logFile_, 0, 2, nullptr)) {
      Complain(env_.err, "cannot write the log file " + options_.logFile);
      return false;
    }
    return true;
  }

  // The log as the inputs are compared with it.
  struct LogFile {
    TextHolder real;  // none when its folder is not there
    bool exists = false;
    platform::FileIdentity identity{};
  };

  // Whether the input PATH utf8 would read the log; *where then says how,
  // for the message. A PATH that is not there reads nothing (the run says
  // so when it comes to it).
  bool ReadsLog(const LogFile& log, const std::string& utf8, std::string* where) const {
    TextHolder path(UserPath(utf8));
    if (path == nullptr || platform::FileAttributes(path.get()) == platform::kAttributesInvalid) {
      return false;
    }
    if (!IsFolder(path.get())) {
      *where = utf8;
      return IsLog(log, path.get());
    }
    *where = "in the folder " + utf8;
    TextHolder real(platform::RealPath(path.get()));
    if (log.real != nullptr && real != nullptr) {
      const PathPlace place = PlaceInFolder(log.real.get(), real.get());
      if (place == PathPlace::kDirectly || (place == PathPlace::kDeeper && options_.recursive)) {
        return true;
      }
    }
    // Another name for the log among the folder's files: a link, a hard link.
    char* listed = nullptr;
    if (!DirectoryListing(&listed, path.get(), "*", options_.recursive ? -1 : 0, nullptr,
                          nullptr)) {
      return false;
    }
    TextHolder listing(listed);
    for (const char* entry = listed + std::strlen(listed) + 1; *entry != '\0';
         entry += std::strlen(entry) + 1) {
      TextHolder file(TextConcat(listed, entry));
      if (file != nullptr && IsLog(log, file.get())) return true;
    }
    return false;
  }

  // Whether path is the log: the same file, or (the log not there yet) a
  // link that leads to its name.
  static bool IsLog(const LogFile& log, const char* path) {
    if (log.exists) {
      platform::FileIdentity input{};
      return platform::PathGetIdentity(path, &input) && platform::SameFile(log.identity, input);
    }
    if (log.real == nullptr || platform::FileEntryKind(path) != platform::EntryKind::kLink) {
      return false;
    }
    TextHolder real(platform::RealPath(path));
    return real != nullptr && PlaceInFolder(real.get(), log.real.get()) == PathPlace::kSame;
  }

  void ConvertPath(const std::string& utf8, const char* root) {
    TextHolder path(UserPath(utf8));
    if (path == nullptr) {
      Complain(env_.err, "cannot convert the path " + utf8);
      anyLogged_ = unreadable_ = true;
      return;
    }
    // The job would only say that "a file" could not be opened; here the
    // user learns which PATH it was.
    if (platform::FileAttributes(path.get()) == platform::kAttributesInvalid) {
      Complain(env_.err, utf8 + ": no such file or folder");
      anyLogged_ = unreadable_ = true;
      return;
    }
    TextHolder listing;
    if (IsFolder(path.get())) {
      char* listed = nullptr;
      if (!DirectoryListing(&listed, path.get(), "*", options_.recursive ? -1 : 0, ListingError,
                            this)) {
        anyLogged_ = unreadable_ = true;
        return;
      }
      listing.reset(listed);
    } else {
      // The single form: the full path followed by an empty text.
      const size_t length = std::strlen(path.get());
      listing.reset(static_cast<char*>(MemAlloc(length + 2)));
      if (listing == nullptr) {
        Complain(env_.err, "out of memory");
        anyLogged_ = true;
        return;
      }
      std::memcpy(listing.get(), path.get(), length + 1);
      listing.get()[length + 1] = '\0';
    }
    state_ = ProgressState{};
    platform::EventReset(finished_);
    JobRequest request;
    request.selection = listing.get();
    request.outputRoot = root;
    request.maxPixels = options_.maxPixels;
    request.jobs = options_.jobs;
    request.only = only_.list.data();
    request.exclude = exclude_.list.data();
    request.raw = options_.raw;
    request.noNested = options_.noNested;
    request.imageFormat = options_.imageFormat;
    request.pngLevel = options_.pngLevel;
    if (options_.list) {
      const PlanListener listener{[](void* user, const PlannedOutput& row) {
                                    static_cast<Session*>(user)->PlanRow(row);
                                  },
                                  this};
      if (!JobPlan(request, listener, this)) unreadable_ = true;
      ClearProgress();
      return;
    }
    const JobStatus status = JobStart(request, this);
    if (status != JobStatus::kStarted) {
      Complain(env_.err, status == JobStatus::kNoThread      ? "cannot start the extraction thread"
                         : status == JobStatus::kBadSelection ? "a pattern is too long"
                                                              : "out of memory");
      anyLogged_ = true;
      return;
    }
    // The thread owns the job now; its last word is the finished callback.
    while (!platform::EventWait(finished_, kFinishWaitMs)) {
    }
    ClearProgress();
  }

  // The callbacks run on the extraction thread while the main thread only
  // waits, so the session needs no lock. Nothing may throw into the job.
  int AbortRequested() override { return cli::AbortRequested() ? 1 : 0; }

  void ShowSource(const char* text) override {
    try {
      state_.source = text != nullptr ? Utf8Path(text) : std::string();
      DrawProgress(false);
    } catch (...) {
    }
  }

  void FileProgress(uint32_t done, uint32_t total) override {
    state_.filesDone = done;
    state_.fileTotal = total;
    DrawProgress(false);
  }

  void ItemProgress(uint32_t written, uint32_t done, uint32_t total) override {
    state_.filesWritten = written;
    state_.itemsDone = done;
    state_.itemTotal = total;
    DrawProgress(false);
  }

  void Log(const char* message, const char* name) override { LogLine(message, name); }

  void Finished() override { platform::EventSet(finished_); }

  // One row of a listing: an output on stdout, a log line as in a conversion.
  void PlanRow(const PlannedOutput& row) {
    try {
      const std::string input = row.input != nullptr ? Utf8Path(row.input) : std::string();
      if (row.output == nullptr) {
        LogLine(row.message, row.name);
        return;
      }
      if (options_.json) {
        WriteOut(JsonLine(input, &row, nullptr));
        return;
      }
      std::string line = Utf8Path(row.output) + "\t" + KindName(row.kind) + "\t" +
                         (row.size >= 0 ? std::to_string(row.size) : std::string("-")) + "\t" +
                         input + "\t" + (row.member != nullptr ? Utf8Name(row.member) : "-") +
                         "\t" + (row.frame >= 0 ? std::to_string(row.frame) : std::string("-"));
      WriteOut(line + "\n");
    } catch (...) {
      unreadable_ = true;
    }
  }

  void WriteOut(const std::string& line) {
    ClearProgress();
    std::fwrite(line.data(), 1, line.size(), env_.out);
    std::fflush(env_.out);
    DrawProgress(true);
  }

  void WriteLogFile(std::string line) {
    if (logFile_ == nullptr) return;
    line += kLogFileLineEnd;
    uint32_t done = 0;
    (void)platform::FileWrite(logFile_, line.data(), static_cast<uint32_t>(line.size()), &done);
  }

  // A listing's message: it failed, or a folder in it could not be listed;
  // either way an input was not read.
  static void ListingError(void* user, const char* message) {
    auto* self = static_cast<Session*>(user);
    self->unreadable_ = true;
    self->LogLine(message, nullptr);
  }

  void LogLine(const char* message, const char* name) {
    try {
      std::string line;
      if (!FormatLogLine(message, name, &line)) {
        if (message == nullptr && name == nullptr) return;
        line = "(a log line that cannot be shown)";
      }
      anyLogged_ = true;
      if (message != nullptr && std::strcmp(message, AbortNotice()) == 0) abortLogged_ = true;
      WriteLogFile(line);
      if (options_.json) {
        // A listing's log lines are rows like its outputs.
        const std::string object = JsonLine(state_.source, nullptr, &line);
        if (options_.list) {
          WriteOut(object);
          return;
        }
        line = object;
      } else {
        line += "\n";
      }
      ClearProgress();
      std::fwrite(line.data(), 1, line.size(), env_.err);
      DrawProgress(true);
    } catch (...) {
      anyLogged_ = true;
    }
  }

  void DrawProgress(bool force) {
    if (!env_.showProgress) return;
    try {
      const auto now = std::chrono::steady_clock::now();
      if (!force && progressShown_ && now - lastDraw_ < kRedrawInterval) return;
      lastDraw_ = now;
      const std::string line = "\r\033[K" + FormatProgressLine(state_, env_.width);
      std::fwrite(line.data(), 1, line.size(), env_.err);
      std::fflush(env_.err);
      progressShown_ = true;
    } catch (...) {
    }
  }

  void ClearProgress() {
    if (!progressShown_) return;
    std::fputs("\r\033[K", env_.err);
    std::fflush(env_.err);
    progressShown_ = false;
  }

  const CliOptions& options_;
  const CliEnvironment& env_;
  platform::FileHandle logFile_ = nullptr;
  platform::EventHandle finished_ = nullptr;
  ProgressState state_;
  bool progressShown_ = false;
  std::chrono::steady_clock::time_point lastDraw_{};
  bool anyLogged_ = false;
  bool abortLogged_ = false;
  bool unreadable_ = false;  // an input could not be read (what --list answers)
  PatternList only_;
  PatternList exclude_;
};

}  // namespace

int RequestAbort() { return ++abortRequests; }

bool AbortRequested() { return abortRequests.load() != 0; }

int RunConversion(const CliOptions& options, const CliEnvironment& environment) {
  try {
    Session session(options, environment);
    return session.Run();
  } catch (...) {
    Complain(environment.err, "out of memory");
    return 1;
  }
}

}  // namespace norvane::cli
