// What the pack modes share inside the pack layer.
#pragma once

#include "core/error_context.h"
#include "core/memory.h"
#include "formats/protocol/archive_writing.h"
#include "formats/protocol/format_row.h"
#include "pack/pack.h"
#include "pack/pack_folder.h"

namespace norvane {

// The format an output path's extension names (any case); none when it
// names none that the packer writes.
const FormatRow* PackFormatOf(const char* path);
// The same, for the archive formats alone.
const FormatRow* PackArchiveFormatOf(const char* path);

// Whether an archive format nests in itself (its members may be archives of
// it, each in a folder of its own): a folder is then built as a nested
// archive; otherwise the files below it are members named by their paths.
bool PackFoldersNest(const FormatRow& format);

// The entries of one archive; each nested archive's own entries are kept in
// storage that does not move while the entries point into it.
struct PackEntryTree {
  MemVector<ArchiveEntry> entries;
  MemVector<MemObjectHolder<PackEntryTree>> subtrees;
};

// A file of the folder stored as it is, under name.
ArchiveSource PackFileSource(const PackNode& node, const char* name);
// The entries of an archive whose folders nest, made of a folder: its files,
// and its subfolders as nested archives. 1, or 0 with the message recorded.
[[nodiscard]] int PackTreeOfFolder(const PackNode& node, PackEntryTree* tree,
                                   ErrorContext* errorContext);

// Each mode: 1 when the output got its name; otherwise the message is
// recorded and nothing is under the output's name.
[[nodiscard]] int PackBuild(const PackRequest& request, ErrorContext* errorContext);
[[nodiscard]] int PackEncode(const PackRequest& request, ErrorContext* errorContext);
[[nodiscard]] int PackPatch(const PackRequest& request, ErrorContext* errorContext);

}  // namespace norvane
