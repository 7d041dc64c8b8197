// Converts the one file it is given the way the dialog does: with no output
// root, so that everything goes below the folder this program lies in.
// Prints every log line to stderr and exits with 1 when there was one.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
#endif

#include <cstdio>
#include <cstring>

#include "core/memory.h"
#include "job/job_api.h"
#include "platform/platform.h"

namespace {

bool logged = false;

class ProbeListener final : public norvane::JobListener {
 public:
  void Log(const char* message, const char* name) override {
    logged = true;
    char* text = norvane::platform::Utf8FromSjis(message != nullptr ? message : "", 0);
    char* path = norvane::platform::Utf8FromSjis(name != nullptr ? name : "",
                                                 norvane::platform::kTextPath);
    std::fprintf(stderr, "%s(%s)\n", text != nullptr ? text : "?", path != nullptr ? path : "?");
    norvane::MemFree(text);
    norvane::MemFree(path);
  }
};

// The Shift-JIS form of the first argument; none when there is none.
char* FirstArgument(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  char* result = (wide != nullptr && count == 2)
                     ? norvane::platform::SjisFromWide(wide[1], norvane::platform::kTextPath)
                     : nullptr;
  if (wide != nullptr) LocalFree(wide);
  return result;
#else
  return argc == 2 ? norvane::platform::SjisFromUtf8(argv[1], norvane::platform::kTextPath)
                   : nullptr;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  using namespace norvane;
  char* path = FirstArgument(argc, argv);
  if (path == nullptr) {
    std::fputs("usage: path_probe FILE\n", stderr);
    return 2;
  }
  // The single form of the selection buffer: the path and an empty text.
  const size_t length = std::strlen(path);
  auto* buffer = static_cast<char*>(MemAlloc(length + 2));
  if (buffer == nullptr) return 2;
  std::memcpy(buffer, path, length + 1);
  buffer[length + 1] = '\0';
  MemFree(path);
  JobRequest request;
  request.selection = buffer;
  ProbeListener listener;
  // Run here rather than on a thread of its own: the job is all there is.
  const JobStatus status = JobRun(request, &listener);
  MemFree(buffer);
  if (status != JobStatus::kStarted) return 2;
  return logged ? 1 : 0;
}
