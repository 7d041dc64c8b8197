// The ABM module: recognition, the check of every image at creation and
// the decoder's create function.
#pragma once

#include <cstdint>

#include "core/error_context.h"
#include "core/file_time.h"
#include "core/stream.h"
#include "formats/abm/abm_decoders.h"

namespace norvane {

// Reads the whole ItemRange, checks every recognition rule and runs the
// check of the type code's pixel decoder; the data stays in the decoder.
// 1: recognised; 0: not ABM (no message) or failed (message recorded).
[[nodiscard]] int AbmCheckSupport(AbmDecoder* decoder, ErrorContext* errorContext);

[[nodiscard]] AbmDecoder* AbmDecoderCreate(const char* name, Stream* stream, uint64_t length,
                                           const FileTime* itemTime, ErrorContext* errorContext);
// The module's create function: data whose headers already say it is no
// ABM is declined before anything of the module is made.
// 1 when the headers of the data certainly say no ABM, so that the module
// would decline it without a word; 0 when it may be one.
int AbmCertainlyDeclines(Stream* stream, uint64_t length);
// Data it declines after the headers' first checks gets a damage note.
DecoderObject* AbmDecoderCreateFn(const char* name, Stream* stream, uint64_t length,
                                  const FileTime* itemTime, ErrorContext* errorContext);
// The decoder over a frame-table file cut short that the create function
// noted: every frame listed, those that run past the end fail when
// extracted.
DecoderObject* AbmSalvageDecoderCreateFn(const char* name, Stream* stream, uint64_t length,
                                         const FileTime* itemTime, ErrorContext* errorContext);

}  // namespace norvane
