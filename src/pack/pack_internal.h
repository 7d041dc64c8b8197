// What the pack modes share inside the pack layer.
#pragma once

#include "core/error_context.h"
#include "core/memory.h"
#include "formats/dpk/dpk_writer.h"
#include "pack/pack.h"
#include "pack/pack_folder.h"

namespace norvane {

enum class PackArchiveKind { kNone, kAos, kDpk };

// The archive kind an output path's extension names (.aos, .dpk, any case).
PackArchiveKind PackArchiveKindOf(const char* path);

// The DPK entries of one archive; each nested archive's own entries are
// kept in storage that does not move while the entries point into it.
struct PackDpkTree {
  MemVector<DpkWriteEntry> entries;
  MemVector<MemObjectHolder<PackDpkTree>> subtrees;
};

// A file of the folder stored as it is, under name.
ArchiveSource PackFileSource(const PackNode& node, const char* name);
// The entries of a DPK made of a folder: its files, and its subfolders as
// nested archives. 1, or 0 with the message recorded.
[[nodiscard]] int PackDpkTreeOfFolder(const PackNode& node, PackDpkTree* tree,
                                      ErrorContext* errorContext);

// Each mode: 1 when the output got its name; otherwise the message is
// recorded and nothing is under the output's name.
[[nodiscard]] int PackBuild(const PackRequest& request, ErrorContext* errorContext);
[[nodiscard]] int PackEncode(const PackRequest& request, ErrorContext* errorContext);
[[nodiscard]] int PackPatch(const PackRequest& request, ErrorContext* errorContext);

}  // namespace norvane
