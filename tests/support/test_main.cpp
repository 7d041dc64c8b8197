// The main of every test program: Google Test's own, plus, on Windows, a
// start-up step for the programs' runs under Wine.
#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

// Wine kills a process with SIGSEGV when it ends while one of its threads is
// still starting. Google Test starts such a thread, which waits for a
// thread's end, the first time that thread uses Google Test's per-thread
// state (a SCOPED_TRACE, a failure), so a short test with a trace on the
// main thread often ended before it had started. The main thread's watcher
// is therefore started before the tests, and the tests begin once it runs.

// Set by the loader's thread notification, which comes on the new thread
// once it has started.
HANDLE threadStarted = nullptr;

void NTAPI NoteThreadStart(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_ATTACH && threadStarted != nullptr) SetEvent(threadStarted);
}

// A bound only: the watcher starts in milliseconds.
constexpr DWORD kWatcherStartWaitMs = 10000;

void StartTraceWatcher() {
  threadStarted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (threadStarted == nullptr) return;
  { const testing::ScopedTrace trace(__FILE__, __LINE__, "start-up"); }
  (void)WaitForSingleObject(threadStarted, kWatcherStartWaitMs);
}

}  // namespace

// The loader calls every callback between the C runtime's .CRT$XLA and
// .CRT$XLZ markers for each thread that starts or ends.
extern "C" {
extern PIMAGE_TLS_CALLBACK norvaneThreadStartCallback;
__attribute__((section(".CRT$XLN"), used)) PIMAGE_TLS_CALLBACK norvaneThreadStartCallback =
    NoteThreadStart;
}
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
#ifdef _WIN32
  StartTraceWatcher();
#endif
  return RUN_ALL_TESTS();
}
