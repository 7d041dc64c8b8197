// What a job does with the outputs it reaches, beyond the plain conversion:
// which members it takes, whether members keep their stored bytes, and
// whether outputs are only planned (named and reported, nothing made).
#pragma once

#include <cstdint>

#include "core/memory.h"

namespace norvane {

// What an output is.
enum class PlannedKind {
  kMember,   // an archive member's bytes, unchanged
  kPicture,  // a picture written as BMP or PNG
  kSound,    // a sound written as RIFF WAVE
  kCopy,     // an input file that is no member, written unchanged
};

// The size of an output that only its encoding would tell (PNG).
constexpr int64_t kPlannedSizeUnknown = -1;

// A walk that writes nothing: every output is named as a conversion names it
// against what the disk holds, the names it takes are reserved here instead
// of being made, and the output is reported.
struct OutputPlan {
  // What the walk planned at path so far: 0 nothing, 1 a file, 2 a folder.
  int (*planned)(void* user, const char* path);
  // Reserves path as a file or a folder; 0 when memory ran out.
  int (*reserve)(void* user, const char* path, bool folder);
  // One output the conversion would write: its final path, the same below
  // the root, what it is, its size (kPlannedSizeUnknown), the name path of
  // the member it comes from (none outside an archive) and its frame (-1).
  void (*row)(void* user, const char* path, const char* belowRoot, PlannedKind kind,
              int64_t size, const char* member, int32_t frame);
  void* user;
};

// The member selection: name paths inside an archive, '\' between levels,
// matched by the patterns of NameGlobMatch.
struct NameSelection {
  MemVector<TextHolder> only;     // none: every member
  MemVector<TextHolder> exclude;
};

struct OutputChoices {
  const OutputPlan* plan = nullptr;  // none: outputs are written
  const NameSelection* selection = nullptr;  // none: every member
  // Members are written as stored: no picture or sound conversion and no
  // extension from their content; nested archives are still opened.
  bool raw = false;
  bool noNested = false;  // archives inside archives are members like any other
};

}  // namespace norvane
