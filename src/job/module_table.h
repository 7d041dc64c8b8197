// The module tables: which modules every input file is offered to, in
// order, and which modules the items of each one are offered to before they
// are written as files. The formats know nothing of one another; this is
// where their nesting is decided.
#pragma once

#include <cstdint>
#include <span>

#include "core/error_context.h"
#include "core/file_time.h"
#include "core/path_manager.h"
#include "core/progress_sink.h"
#include "core/stream.h"
#include "formats/protocol/decoder_object.h"

namespace norvane {

enum class ModuleGroup {
  kArchive,  // relative directory: the input file's relative name
  kConvert,  // relative directory: "convert"
};

struct ModuleRow;

struct NestedOffer {
  const ModuleRow* module;
  // A nested archive's members go into a folder named after it: the item
  // name is pushed as a joined additional path for this offer and popped
  // again as soon as the offer did not handle it.
  bool pushAdditionalPath;
};

struct ModuleRow {
  ModuleGroup group;    // where a top-level file of this module writes
  const char* moduleName;  // also the stem of its messages: "AOS", "DPK", "ABM", "DBM", "DWV"
  DecoderCreateFn create;
  // The decoder over data that create declined with a note saying it can
  // be salvaged (a file cut short); none for a module that salvages nothing.
  DecoderCreateFn salvage;
  std::span<const NestedOffer> offers;  // in order; empty for pictures and sounds
  // Pictures and sounds are named after the file they come from
  // (ImageItemName): an item's name path then says only what its name adds.
  bool itemsNamedAfterContainer;
  // A picture module: with several threads its decoder is made and its
  // pictures decoded on a worker (DecodeAhead).
  bool decodesAhead;
  // For an archive module: 1 when it would certainly decline data without a
  // word (no error, no damage note), so that a later offer may decode
  // ahead; none: never certain.
  int (*certainlyDeclines)(Stream* stream, uint64_t length);
};

std::span<const ModuleRow> TopLevelModules();
// The row of a module by its name; none for an unknown name.
const ModuleRow* FindModule(const char* moduleName);

// Expands every item of a decoder that a module's create function made (the
// module is the one its head names). 1: all items went through (failures
// logged) or the user aborted, and no error is recorded; 0: the expansion
// had to stop with an error recorded.
[[nodiscard]] int DecoderExpand(DecoderObject* decoder, PathManager* pathManager,
                                ProgressSink* progressSink, ErrorContext* errorContext);

// Offers a stream to one module: creates its decoder and, when it
// recognised the data, expands every item and destroys the decoder again.
// *handled: the module took the data and expanded it. Returns 0 when an
// error is recorded afterwards.
int ModuleOffer(const ModuleRow& module, const char* name, Stream* stream, uint64_t length,
                const FileTime* itemTime, PathManager* pathManager, ProgressSink* progressSink,
                ErrorContext* errorContext, bool* handled);

// Whether the damage note a module made of data that no module took is
// told: unless the note says the data may be a standard file and the
// content checks take it for one (a bitmap that merely began like an ABM
// image), and nothing of it can be salvaged. The stream is put back.
[[nodiscard]] bool DamageWorthTelling(const DamageNote& note, Stream* stream, uint64_t length);

// Salvages data that module declined as damaged: its salvage decoder,
// expanded by the item loop, hands out what lies whole and logs each item
// that does not. Returns 0 when an error is recorded afterwards.
int ModuleSalvage(const ModuleRow& module, const char* name, Stream* stream, uint64_t length,
                  const FileTime* itemTime, PathManager* pathManager, ProgressSink* progressSink,
                  ErrorContext* errorContext);

}  // namespace norvane
