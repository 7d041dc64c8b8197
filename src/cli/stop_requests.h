// What a request to stop (Ctrl-C, SIGTERM, SIGHUP; on Windows also
// Ctrl-Break and the console closing) does to a run of a command-line tool.
#pragma once

namespace norvane::cli {

enum class StopMode {
  // The first request asks the job to abort after its current item (as
  // RequestAbort); the next ends the program at once.
  kAbortFirst,
  // Every request ends the program at once.
  kEndAtOnce,
};

// Takes the requests for the whole process. Call it first in main, before
// any thread is started. An end at once deletes the files being written
// under their temporary names first, and exits with the request's status
// (130 for Ctrl-C). false when the system would not have it.
bool TakeStopRequests(StopMode mode);

// The run is over: a closing console no longer waits for it.
void StopRequestsRunEnded();

}  // namespace norvane::cli
