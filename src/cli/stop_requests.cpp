#include "cli/stop_requests.h"

#include <atomic>
#include <cstdint>

#include "cli/cli_run.h"
#include "platform/platform.h"

namespace norvane::cli {

namespace {

// A closing console leaves a few seconds (Windows gives five) before the
// system ends the process: the run gets most of them to end as an abort
// ends it.
constexpr uint32_t kClosingGraceMs = 4000;
constexpr uint32_t kClosingStepMs = 20;

std::atomic<StopMode> stopMode{StopMode::kEndAtOnce};
std::atomic<bool> runEnded{false};

void OnStop(platform::StopRequest request, bool lastChance) {
  if (stopMode.load() == StopMode::kAbortFirst && RequestAbort() == 1) {
    if (!lastChance) return;
    for (uint32_t waited = 0; waited < kClosingGraceMs && !runEnded.load();
         waited += kClosingStepMs) {
      platform::SleepMs(kClosingStepMs);
    }
    if (runEnded.load()) return;
  }
  platform::RemoveTemporaryFiles();
  platform::EndProcessNow(platform::StopExitStatus(request));
}

}  // namespace

bool TakeStopRequests(StopMode mode) {
  stopMode.store(mode);
  return platform::StopRequestsTake(&OnStop);
}

void StopRequestsRunEnded() { runEnded.store(true); }

}  // namespace norvane::cli
