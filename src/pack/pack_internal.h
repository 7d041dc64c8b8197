// What the pack modes share inside the pack layer.
#pragma once

#include "core/error_context.h"
#include "pack/pack.h"
#include "pack/pack_folder.h"

namespace norvane {

enum class PackArchiveKind { kNone, kAos, kDpk };

// The archive kind an output path's extension names (.aos, .dpk, any case).
PackArchiveKind PackArchiveKindOf(const char* path);

// Each mode: 1 when the output got its name; otherwise the message is
// recorded and nothing is under the output's name.
[[nodiscard]] int PackBuild(const PackRequest& request, ErrorContext* errorContext);
[[nodiscard]] int PackEncode(const PackRequest& request, ErrorContext* errorContext);
[[nodiscard]] int PackPatch(const PackRequest& request, ErrorContext* errorContext);

}  // namespace norvane
