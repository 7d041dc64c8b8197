// Starts a thread with ThreadStart that writes the file named on the command
// line a moment later, and returns at once: the file is there afterwards
// only when the ending program waited for the thread.
#include <cstdio>

#include "platform/platform.h"

namespace {

const char* target = nullptr;

void WriteLater(void*) {
  norvane::platform::SleepMs(200);
  std::FILE* file = std::fopen(target, "wb");
  if (file == nullptr) return;
  std::fputs("written\n", file);
  std::fclose(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  target = argv[1];
  return norvane::platform::ThreadStart(WriteLater, nullptr) ? 0 : 1;
}
