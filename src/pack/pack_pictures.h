// Pictures and sounds that come from outside, read for encoding: PNG and
// BMP files into Pictures, with messages naming the file.
#pragma once

#include <cstdint>

#include "core/error_context.h"
#include "core/picture.h"

namespace norvane {

// Reads the PNG or BMP file at path (full path, internal form), told apart
// by its content. 1, or 0 with "message(path)" recorded.
[[nodiscard]] int PackReadPicture(const char* path, Picture* picture, ErrorContext* errorContext);

// Adds "(path)" to the message recorded, if there is one: the encoders and
// readers leave the file's name to their caller.
void PackNameTheFile(ErrorContext* errorContext, const char* path);

}  // namespace norvane
