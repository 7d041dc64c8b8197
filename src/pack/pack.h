// The way back from a conversion: archives built from a folder or patched
// from one, and single files encoded into the games' formats. One request
// and a listener that hears the failures, as a job's front end does.
#pragma once

#include <cstdint>

namespace norvane {

enum class PackMode {
  kBuild,   // an archive from a folder, files stored as they are
  kPatch,   // an archive from an old one and its edited conversion folder
  kEncode,  // one picture or sound format's file from pictures or a WAVE file
};

constexpr int kPackAbmTypeDefault = -1;

struct PackRequest {
  // Every path is a full path in the internal form (Shift-JIS, '\').
  const char* output = nullptr;  // of a format the packer writes (its extension); never replaced
  const char* base = nullptr;    // kPatch: the old archive
  const char* const* inputs = nullptr;  // kBuild, kPatch: one folder; kEncode: the files
  uint32_t inputCount = 0;
  bool aosV1 = false;                  // kBuild: the archive's older layout (AOS V1)
  int abmType = kPackAbmTypeDefault;   // kEncode: the type code of a format that has them (ABM)
  uint64_t maxPixels = 0;              // the most pixels of one picture; 0: the default
  uint32_t jobs = 0;                   // kPatch: the threads that compare; 0: every processor
};

// The failures, each a message and the name of what it concerns (both
// Shift-JIS; the name may be none), as a job's log lines.
struct PackListener {
  void (*log)(void* user, const char* message, const char* name) = nullptr;
  void* user = nullptr;
};

// The mode the request gives: a patch with a base (any output name), else
// what the output's extension names; 0 when it names no format the packer
// writes.
[[nodiscard]] int PackModeOf(const PackRequest& request, PackMode* mode);

// 1 for a type code of the format whose encodes take one (ABM's seven).
[[nodiscard]] int PackAbmTypeKnown(int type);

// Runs the request. Nothing appears under the output's name unless
// everything went through: the file is written under a temporary name
// beside it and renamed, never over an existing file, at the end. 1 when
// the output was written.
[[nodiscard]] int PackRun(const PackRequest& request, const PackListener& listener);

}  // namespace norvane
