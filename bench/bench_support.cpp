/*
 * Times work, prints the results and runs the work being measured, either in this process or in a
 * child. RunJob converts one input through JobRun and gathers the counts through a listener, while
 * RunChild spawns a program, waits for it and reads its peak memory from the kernel's accounting.
 * RunChild takes its time from BestSeconds with a single run. The memory readings of this process
 * come from Linux's /proc, where a reset has to come before the work whose peak is wanted.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "core/memory.h"
#include "job/job_api.h"
#include "platform/platform.h"

extern char** environ;

namespace norvane::bench {

double BestSeconds(int runs, const std::function<void()>& fn) {
  double best = std::numeric_limits<double>::infinity();
  // At least one run is made, so the infinity above is not what a caller gets for 0 or a negative
  // count.
  if (runs < 1) runs = 1;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() < best) best = took.count();
  }
  return best;
}

double PrintRatio(const std::string& name, double oursSeconds, double baselineSeconds,
                  const std::string& goal) {
  // Below 1 means ours is faster: 3 s against 2 s gives 1.5. A baseline of zero gives infinity
  // instead of a division by zero.
  const double ratio =
      baselineSeconds > 0 ? oursSeconds / baselineSeconds : std::numeric_limits<double>::infinity();
  std::printf("%s: ours %.4f s, baseline %.4f s, ratio %.3f (goal: %s)\n", name.c_str(),
              oursSeconds, baselineSeconds, ratio, goal.c_str());
  std::fflush(stdout);
  return ratio;
}

void PrintThroughput(const std::string& name, uint64_t bytes, double seconds) {
  const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
  std::printf("%s: %.1f MiB/s\n", name.c_str(), seconds > 0 ? mib / seconds : 0.0);
  std::fflush(stdout);
}

uint64_t PeakRssBytes() {
  // Linux reports the high-water mark of the resident set as VmHWM, in kB.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) != 0) continue;
    // Skips the six characters of the label; strtoull passes over the blanks and stops at the
    // unit, so "VmHWM:  2048 kB" gives 2048 * 1024 = 2097152.
    return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}

bool ResetPeakRss() {
  // Writing 5 to clear_refs resets VmHWM to the current resident size.
  std::ofstream clear("/proc/self/clear_refs");
  if (!clear) return false;
  clear << "5";
  // The stream buffers the digit, so a refusal by the kernel shows in the stream's state only
  // after the flush.
  clear.flush();
  return static_cast<bool>(clear);
}

uint64_t TreeBytes(const std::string& folder) {
  namespace fs = std::filesystem;
  uint64_t bytes = 0;
  std::error_code error;
  // With the error code, a folder that cannot be opened gives an end iterator, and the sum stays
  // 0.
  for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  return bytes;
}

double Mib(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

std::string ScratchFolder(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code error;
  // The clock count keeps the names of separate calls apart. Errors are dropped, so the path comes
  // back even if the folder could not be made.
  const fs::path folder =
      fs::temp_directory_path(error) /
      ("norvane-bench-" + name + "-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::remove_all(folder, error);
  fs::create_directories(folder, error);
  return folder.string();
}

// Only the variable's presence counts: an empty value or "0" turns quick mode on too.
bool QuickMode() { return std::getenv("NORVANE_BENCH_QUICK") != nullptr; }

std::string Sjis(const std::string& utf8) {
  char* text = platform::SjisFromUtf8(utf8.c_str(), platform::kTextPath);
  // Copied before the buffer is freed; a failed conversion gives an empty string.
  std::string result = text != nullptr ? text : "";
  MemFree(text);
  return result;
}

namespace {

class ResultListener final : public JobListener {
 public:
  explicit ResultListener(JobResult* result) : result_(result) {}
  void ItemProgress(uint32_t filesWritten, uint32_t, uint32_t) override {
    // Each report replaces the last, so the final one stands.
    result_->filesWritten = filesWritten;
  }
  void Log(const char*, const char*) override { ++result_->logged; }

 private:
  JobResult* result_;
};

}  // namespace

JobResult RunJob(const std::string& input, const std::string& outputRoot, uint32_t jobs) {
  JobResult result;
  std::string selection = Sjis(input);
  selection.push_back('\0');  // single form: the path, then the empty text
  // The request holds bare pointers into selection and root, so both strings must live until
  // JobRun returns.
  const std::string root = Sjis(outputRoot + "/");
  JobRequest request;
  request.selection = selection.c_str();
  request.outputRoot = root.c_str();
  request.jobs = jobs != 0 ? jobs : platform::ProcessorCount();
  ResultListener listener(&result);
  (void)JobRun(request, &listener);
  return result;
}

ChildRun RunChild(const std::vector<std::string>& args, const std::string& logPath) {
  // posix_spawnp wants writable char pointers, so argv points into this copy, which must not
  // change before the spawn.
  std::vector<std::string> own = args;
  std::vector<char*> argv;
  for (std::string& arg : own) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // Runs after the open above, so stderr shares stdout's file offset and neither overwrites the
  // other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  ChildRun run;
  pid_t child = 0;
  // -1 does not read as a normal exit, so a failed spawn or wait leaves exitedZero false.
  int status = -1;
  struct rusage usage {};
  run.seconds = BestSeconds(1, [&] {
    if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0 ||
        wait4(child, &status, 0, &usage) != child) {
      status = -1;
    }
  });
  posix_spawn_file_actions_destroy(&actions);
  std::error_code error;
  run.exitedZero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // A log that does not exist counts as not quiet.
  run.quiet = std::filesystem::exists(logPath, error) &&
              std::filesystem::file_size(logPath, error) == 0;
  // Linux gives ru_maxrss in kB; it stays 0 if the child never started.
  run.peakBytes = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
  if (!run.exitedZero) {
    std::string command;
    for (const std::string& arg : args) command += arg + " ";
    std::printf("FAILED: %s(see %s)\n", command.c_str(), logPath.c_str());
  }
  return run;
}

}  // namespace norvane::bench
