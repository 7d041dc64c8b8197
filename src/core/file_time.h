// The item time a module passes to the output stage. The platform sets it on
// the file, so the type itself is defined in the platform layer.
#pragma once

#include "platform/file_time.h"
