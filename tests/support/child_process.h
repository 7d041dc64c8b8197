// The programs run as real processes on POSIX systems, for the tests that
// stop them with signals: started with their own current folder and stderr
// in a file, signalled, and waited for.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace norvane::test {

// Never a timing: only a guard so that a broken build fails instead of
// hanging.
constexpr auto kChildGiveUp = std::chrono::seconds(60);

// Runs program with args in folder, stdin from /dev/null and stderr into err;
// -1 when it could not be started.
inline pid_t StartChild(const std::string& program, const std::filesystem::path& folder,
                        const std::vector<std::string>& args, const std::filesystem::path& err) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (chdir(folder.c_str()) != 0) _exit(127);
    std::FILE* errFile = std::fopen(err.c_str(), "wb");
    if (errFile == nullptr) _exit(127);
    dup2(fileno(errFile), 2);
    std::FILE* in = std::fopen("/dev/null", "rb");
    if (in != nullptr) dup2(fileno(in), 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The exit status, or 128 + the signal that ended the process (as a shell
// says it); -1 when it cannot be waited for.
inline int WaitChild(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether signal is pending for the process, for any of its threads or the
// whole process: false once a handler (or sigwait) has taken it.
inline bool SignalPending(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      if ((mask & (1ull << (signal - 1))) != 0) return true;
    }
  }
  return false;
}

// Waits (in short sleeps) until done() or the guard runs out; done()'s last
// answer.
inline bool WaitFor(const std::function<bool()>& done) {
  const auto start = std::chrono::steady_clock::now();
  while (!done()) {
    if (std::chrono::steady_clock::now() - start > kChildGiveUp) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

// Sends signal and waits until the process has taken it: two signals sent
// together may otherwise merge into one.
inline bool SignalAndWaitTaken(pid_t pid, int signal) {
  if (kill(pid, signal) != 0) return false;
  return WaitFor([&] { return !SignalPending(pid, signal); });
}

// The files below root whose names contain part, counted.
inline size_t CountNamed(const std::filesystem::path& root, const std::string& part) {
  size_t count = 0;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().find(part) != std::string::npos) ++count;
  }
  return count;
}

// What happens in one folder, as it happens (inotify): names created or
// moved in, files opened, the folder itself listed.
class FolderWatch {
 public:
  explicit FolderWatch(const std::filesystem::path& folder)
      : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ >= 0) (void)inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_OPEN);
  }
  ~FolderWatch() {
    if (fd_ >= 0) close(fd_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Waits for an event of mask on a name ending in suffix (an empty suffix
  // and name: the folder itself); false when process pid ended first or the
  // guard ran out.
  bool WaitFor(uint32_t mask, const std::string& suffix, pid_t pid) {
    const auto start = std::chrono::steady_clock::now();
    alignas(inotify_event) char buffer[4096];
    while (std::chrono::steady_clock::now() - start < kChildGiveUp) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 20) <= 0) {
        if (Ended(pid)) return false;
        continue;
      }
      const ssize_t length = read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string name = event->len > 0 ? event->name : "";
        if ((event->mask & mask) != 0 && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            (!suffix.empty() || name.empty())) {
          return true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return false;
  }

 private:
  // A process that has ended and not been waited for yet is a zombie.
  static bool Ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
  }

  int fd_;
};

}  // namespace norvane::test
