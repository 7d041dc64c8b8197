// The module tables: which modules every input file is offered to, in
// order, and which modules the items of each one are offered to before they
// are written as files. The formats know nothing of one another and name
// what they nest; the tables are made of the format registry's rows, with
// those names resolved.
#pragma once

#include <cstdint>
#include <span>

#include "core/error_context.h"
#include "core/file_time.h"
#include "core/path_manager.h"
#include "core/progress_sink.h"
#include "core/stream.h"
#include "formats/protocol/decoder_object.h"
#include "formats/protocol/format_row.h"
#include "job/run_context.h"

namespace norvane {

struct ModuleRow;

struct NestedOffer {
  const ModuleRow* module;
  // A nested archive's members go into a folder named after it: the item
  // name is pushed as a joined additional path for this offer and popped
  // again as soon as the offer did not handle it.
  bool pushAdditionalPath;
};

// A format's row as the module tables hold it: the format's own
// declaration, with the formats it nests resolved to their rows.
struct ModuleRow : FormatRow {
  std::span<const NestedOffer> offers = {};  // in order; empty for pictures and sounds
};

// Every format's row, in the registry's order (archives first, so that an
// archive is never taken for a picture).
std::span<const ModuleRow> TopLevelModules();
// The row of a module by its name; none for an unknown name.
const ModuleRow* FindModule(const char* moduleName);

// Expands every item of a decoder that a module's create function made (the
// module is the one its head names). 1: all items went through (failures
// logged) or the user aborted, and no error is recorded; 0: the expansion
// had to stop with an error recorded.
[[nodiscard]] int DecoderExpand(DecoderObject* decoder, RunContext& run);

// Offers a stream to one module: creates its decoder and, when it
// recognised the data, expands every item and destroys the decoder again.
// *handled: the module took the data and expanded it. Returns 0 when an
// error is recorded afterwards.
int ModuleOffer(const ModuleRow& module, const char* name, Stream* stream, uint64_t length,
                const FileTime* itemTime, RunContext& run, bool* handled);

// Whether the damage note a module made of data that no module took is
// told: unless the note says the data may be a standard file and the
// content checks take it for one (a bitmap that merely began like an ABM
// image), and nothing of it can be salvaged. The stream is put back.
[[nodiscard]] bool DamageWorthTelling(const DamageNote& note, Stream* stream, uint64_t length);

// Salvages data that module declined as damaged: its salvage decoder,
// expanded by the item loop, hands out what lies whole and logs each item
// that does not. Returns 0 when an error is recorded afterwards.
int ModuleSalvage(const ModuleRow& module, const char* name, Stream* stream, uint64_t length,
                  const FileTime* itemTime, RunContext& run);

}  // namespace norvane
