/*
 * Converts the UTF-8 text at construction; c_str() covers a null result.
 */
#include "core/message.h"

#include "core/memory.h"
#include "platform/platform.h"

namespace norvane {

SjisLiteral::SjisLiteral(const char* utf8) : text_(platform::SjisFromUtf8(utf8, 0)) {}

}  // namespace norvane
