// What a run decides once about the outputs it reaches: the picture format
// and PNG level, which members it takes, whether members keep their stored
// bytes, and whether outputs are only planned (named and reported, nothing
// made). Every layer is handed the part it needs; nothing asks the front end
// while the run goes.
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

class ContentWriter;

// One output a planning walk reached, as the conversion would write it.
// What a planned picture or sound is, as far as its writer tells without
// more work than the plan does anyway; zeros when it does not.
struct PlannedPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bitCount = 0;  // as the file is written: 4, 8, 24 or 32
};
struct PlannedSound {
  uint16_t formatTag = 0;  // 1 PCM, 2 Microsoft ADPCM
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t bitsPerSample = 0;
  uint32_t bytesPerSecond = 0;
  uint64_t dataBytes = 0;
};

struct PlannedRow {
  const char* path;       // the final path
  const char* belowRoot;  // the same below the output root
  PlannedKind kind;
  int64_t size;           // kPlannedSizeUnknown when only encoding would tell
  // The member it comes from: its name path ('\' between levels) and its
  // index path (its index in each archive, the outermost first); none and
  // depth 0 outside an archive.
  const char* member;
  const uint32_t* memberIndex;
  uint32_t memberDepth;
  int32_t frame;           // -1 when none
  const char* moduleName;  // the module whose item it is
  int verdict;             // what the plan's check said; 0 without a check
  PlannedPicture picture;  // kPicture
  PlannedSound sound;      // kSound
};

// A walk that writes nothing: every output is named as a conversion names it
// against what the disk holds, the names it takes are reserved here instead
// of being made, and the output is reported.
struct OutputPlan {
  // What the walk planned at path so far: 0 nothing, 1 a file, 2 a folder.
  int (*planned)(void* user, const char* path);
  // Reserves path as a file or a folder; 0 when memory ran out.
  int (*reserve)(void* user, const char* path, bool folder);
  // One output the conversion would write, in job order on the job's thread.
  void (*row)(void* user, const PlannedRow& row);
  // When set: looks at what the output would hold (the writer writes it on
  // demand) and gives the row's verdict. Called once per output before its
  // row, on any thread, with no other call of the walk in between.
  int (*check)(void* user, const PlannedRow& row, ContentWriter& writer);
  // When set: each member of an archive that the walk reads, with its index
  // path, its name path and its size, in job order before its outputs.
  void (*member)(void* user, const uint32_t* memberIndex, uint32_t memberDepth,
                 const char* namePath, uint64_t size);
  // When set: a member that an archive module opened (its name given),
  // with its index path and the folder its members go to below the input's
  // own folder; called once the member's own members are walked.
  void (*archive)(void* user, const uint32_t* memberIndex, uint32_t memberDepth,
                  const char* folder, const char* moduleName);
  void* user;
  // Names are decided as against an empty output root: what the disk holds
  // is not looked at, so the walk needs no root of its own on disk.
  bool emptyRoot;
};

// The member selection: name paths inside an archive, '\' between levels,
// matched by the patterns of NameSelectionCheck (core/name_glob.h).
// An item chosen by where it is: the input file's number in the run and the
// member's index path in it (empty: the input itself, and all it holds).
struct ChosenItem {
  uint32_t input = 0;
  MemVector<uint32_t> index;
};

struct NameSelection {
  MemVector<TextHolder> only;     // none: every member
  MemVector<TextHolder> exclude;
  // none: every item; otherwise only these, and what they hold (and the
  // patterns still apply).
  MemVector<ChosenItem> chosen;
};

// How pictures are written: all BMP, all PNG, or PNG for a picture with alpha.
constexpr int kImageFormatBmp = 0;
constexpr int kImageFormatPng = 1;
constexpr int kImageFormatPngForAlpha = 2;
constexpr int32_t kDefaultPngLevel = 9;

struct OutputSettings {
  int imageFormat = kImageFormatBmp;
  int32_t pngLevel = kDefaultPngLevel;  // 0 to 9
  const OutputPlan* plan = nullptr;  // none: outputs are written
  const NameSelection* selection = nullptr;  // none: every member
  // Members are written as stored: no picture or sound conversion and no
  // extension from their content; nested archives are still opened.
  bool raw = false;
  bool noNested = false;  // archives inside archives are members like any other
};

}  // namespace norvane
