// The item loop: every item of a decoder, in order, offered to the modules
// that may nest in it and otherwise written out as a file, a picture or the
// content the module writes itself.
#pragma once

#include "core/error_context.h"
#include "core/path_manager.h"
#include "core/progress_sink.h"
#include "formats/protocol/decoder_object.h"
#include "job/module_table.h"
#include "job/run_context.h"

namespace norvane {

// Runs the loop over every item of decoder: pause, abort, per-item error
// clearing, name push, extraction, nested offers, output, logging and the
// restoring of both stacks. 1, or 0 with an error recorded.
[[nodiscard]] int ItemLoopRun(DecoderObject* decoder, const ModuleRow& module, RunContext& run);

// Pushes the name path of an item named after its container (an image
// module's picture, DWV's sound): the container's name path followed by the
// item name without the folders that the container's own name already has,
// or the container's name path alone when the item name is the container's
// name, so that no log line names a file twice. 1, or 0 when memory ran out.
[[nodiscard]] int PushNameOfItemNamedAfterContainer(ErrorContext* errorContext,
                                                     const DecoderHead& head,
                                                     const char* itemName);

}  // namespace norvane
