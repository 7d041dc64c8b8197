// What a front end holds of the conversion: open inputs and see their items
// as a tree, without writing anything; decode one item into memory; convert
// the items chosen. Every step is the conversion's own (the same module
// tables, walk, naming and messages), so what a listing shows is what a
// conversion then writes.
#pragma once

#include <cstdint>

#include "core/memory.h"
#include "core/output_settings.h"
#include "core/picture.h"
#include "job/job_api.h"
#include "job/plan.h"

namespace norvane {

enum class EngineItemKind {
  kArchive,  // opened as an archive: its members are items below it
  kPicture,  // written as one picture file or one per frame
  kSound,    // written as a RIFF WAVE file
  kFile,     // written as it is stored (a standard file, or any other)
  kNone,     // nothing is written of it (it could not be read or decoded)
};

constexpr uint32_t kEngineNoParent = UINT32_MAX;

// One item: an input file, or a member of an archive (at any depth).
struct EngineItem {
  uint32_t parent = kEngineNoParent;  // the item it lies in
  uint32_t input = 0;                 // the input file's number
  MemVector<uint32_t> index;          // its index path in the input (empty: the input)
  TextHolder name;                    // the input's path, or the member's name path
  EngineItemKind kind = EngineItemKind::kNone;
  uint64_t size = 0;                  // the bytes stored
  const char* moduleName = nullptr;   // the module that decodes it; none for a file
  PlannedPicture picture;             // kPicture: the first frame's
  uint32_t frames = 0;                // kPicture: the picture files it gives
  PlannedSound sound;                 // kSound
  MemVector<TextHolder> outputs;      // below the output root, as a conversion names them
  TextHolder message;                 // the log line about it, if any
};

struct EngineListing {
  MemVector<EngineItem> items;  // in job order; a parent comes before its items
  MemVector<TextHolder> inputs;  // the input files, by number
  bool allReadable = true;
};

// Lists what request's inputs hold, exactly as a conversion with the same
// request walks them, writing nothing (the output root need not exist).
// listener, when given, answers the abort and the pause and hears the
// progress. 0 when memory ran out (the listing then holds what was found).
[[nodiscard]] int EngineList(const JobRequest& request, EngineListing* listing,
                             JobListener* listener = nullptr);

// An item decoded into memory: a picture (one frame), a sound (its RIFF
// WAVE file), or the first bytes of a file.
struct EngineDecoded {
  EngineItemKind kind = EngineItemKind::kNone;
  Picture picture;
  MemBuffer bytes;  // kSound: the WAVE file; kFile: the first bytes asked for
  uint64_t size = 0;  // kFile: the whole item's size
};

// Decodes item's frame (0 for an item of one) of listing as the conversion
// decodes it, within pixelLimit (0: the default), reading at most
// fileBytes of a plain file. 1, or 0 with the conversion's message recorded.
[[nodiscard]] int EngineDecode(const EngineListing& listing, uint32_t item, uint32_t frame,
                               uint64_t pixelLimit, uint64_t fileBytes, EngineDecoded* decoded,
                               ErrorContext* errorContext);

// Converts the chosen items of listing (and what they hold) as request
// would convert them all: the same outputs, names and messages, on the
// calling thread. request's own choice of items is replaced.
[[nodiscard]] JobStatus EngineConvert(const JobRequest& request, const EngineListing& listing,
                                      const uint32_t* items, uint32_t count,
                                      JobListener* listener);

}  // namespace norvane
