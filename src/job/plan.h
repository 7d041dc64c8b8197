// A walk that is the conversion's own (the same module tables, item loop and
// decoding) but writes nothing: every output the conversion would write is
// reported instead, under the final name it would get against what the
// output root holds now (outputs this walk already named count as taken).
#pragma once

#include <cstdint>

#include "core/output_settings.h"
#include "job/job_api.h"

namespace norvane {

// What an output is: kMember (an archive member's bytes unchanged), kPicture
// (BMP or PNG), kSound (RIFF WAVE), kCopy (an input file that is no member,
// written unchanged).
using norvane::PlannedKind;

struct PlannedOutput {
  const char* input;    // the input file, internal form (Shift-JIS, '\')
  const char* output;   // the final path below the output root, internal form; none for a log line
  PlannedKind kind;
  int64_t size;         // -1 when not known without encoding (PNG) and for a log line
  const char* member;   // name path inside the archive ("se\chime.dwv", "a.dpk\b.wav"); none outside one
  int32_t frame;        // -1 when none
  const char* message;  // a log line's message, or none for an output
  const char* name;     // a log line's name path (as the log shows it after the message), or none
  // The member's index in each archive, the outermost first (depth 0 outside
  // one); the module whose item it is; the check's verdict (0 without one).
  const uint32_t* memberIndex;
  uint32_t memberDepth;
  const char* moduleName;
  int verdict;
  PlannedPicture picture;  // an output's picture or sound, when it is one
  PlannedSound sound;
};

struct PlanListener {
  void (*row)(void* user, const PlannedOutput& row);
  void* user;
  // Optional, as OutputPlan has them: each output's check, on any thread,
  // and the members opened as archives.
  int (*check)(void* user, const PlannedRow& row, ContentWriter& writer) = nullptr;
  void (*archive)(void* user, const uint32_t* memberIndex, uint32_t memberDepth,
                  const char* folder, const char* moduleName) = nullptr;
  void (*member)(void* user, const uint32_t* memberIndex, uint32_t memberDepth,
                 const char* namePath, uint64_t size) = nullptr;
  // Names decided as against an empty output root, which need not exist.
  bool emptyRoot = false;
};

// Runs the walk of request on the calling thread, in job order; with
// request.jobs above 1 the decoding and the checks run on that many workers,
// and the rows are those of one thread. jobListener, when given, answers
// the abort and the pause and hears its progress;
// the log lines come as rows instead of its Log calls. 1 when every input
// file was readable.
[[nodiscard]] int JobPlan(const JobRequest& request, const PlanListener& listener,
                          JobListener* jobListener = nullptr);

}  // namespace norvane
