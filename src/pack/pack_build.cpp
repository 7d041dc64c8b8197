// An archive built from a folder: every file stored as it is, under its
// name below the folder (AOS), or with every subfolder a nested DPK (DPK).
#include "core/message.h"
#include "formats/aos/aos_writer.h"
#include "formats/dpk/dpk_writer.h"
#include "pack/pack_internal.h"
#include "pack/pack_output.h"

namespace norvane {
namespace {

}  // namespace

ArchiveSource PackFileSource(const PackNode& node, const char* name) {
  ArchiveSource source;
  source.name = name;
  source.shown = node.path.get();
  source.path = node.path.get();
  source.size = node.size;
  source.wholeFile = true;
  return source;
}

namespace {

// Every file below node, depth first in name order, named by its path below
// the folder.
int Flatten(const PackNode& node, MemVector<ArchiveSource>* sources, ErrorContext* errorContext) {
  for (const PackNode& child : node.children) {
    if (child.folder) {
      if (!Flatten(child, sources, errorContext)) return 0;
    } else if (!sources->PushBack(PackFileSource(child, child.relative.get()))) {
      ErrorContextSetMemoryError(errorContext, SJIS_TEXT("書庫一覧(書庫作成)"),
                                 static_cast<uint32_t>(sources->GrowthBytes()));
      return 0;
    }
  }
  return 1;
}

}  // namespace

int PackDpkTreeOfFolder(const PackNode& node, PackDpkTree* tree, ErrorContext* errorContext) {
  if (!tree->entries.Reserve(node.children.size()) ||
      !tree->subtrees.Reserve(node.children.size())) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("書庫一覧(書庫作成)"), 0);
    return 0;
  }
  for (const PackNode& child : node.children) {
    DpkWriteEntry entry;
    entry.source = PackFileSource(child, child.name.get());
    if (child.folder) {
      MemObjectHolder<PackDpkTree> subtree(MemNew<PackDpkTree>());
      if (subtree == nullptr) {
        ErrorContextSetMemoryError(errorContext, SJIS_TEXT("書庫一覧(書庫作成)"), 0);
        return 0;
      }
      if (!PackDpkTreeOfFolder(child, subtree.get(), errorContext)) return 0;
      entry.source.path = nullptr;
      entry.nested = true;
      entry.children = subtree->entries.data();
      entry.childCount = static_cast<uint32_t>(subtree->entries.size());
      (void)tree->subtrees.PushBack(std::move(subtree));  // room reserved above
    }
    (void)tree->entries.PushBack(entry);
  }
  return 1;
}

int PackBuild(const PackRequest& request, ErrorContext* errorContext) {
  if (request.inputCount != 1 || request.inputs == nullptr) {
    ErrorContextSetError(errorContext, SJIS_TEXT("書庫を作るフォルダを一つ指定してください"));
    return 0;
  }
  PackNode root;
  if (!PackReadFolder(request.inputs[0], &root, errorContext)) return 0;
  PackOutput output;
  int written = 0;
  if (PackArchiveKindOf(request.output) == PackArchiveKind::kAos) {
    MemVector<ArchiveSource> sources;
    if (!Flatten(root, &sources, errorContext)) return 0;
    AosWriteOptions options;
    options.version = request.aosV1 ? AosIndexVersion::kV1 : AosIndexVersion::kV2;
    // Every refusal comes before the output is made.
    if (!AosCheckArchive(sources.data(), static_cast<uint32_t>(sources.size()), options,
                         errorContext)) {
      return 0;
    }
    if (!output.Begin(request.output, errorContext)) return 0;
    written = AosWriteArchive(sources.data(), static_cast<uint32_t>(sources.size()), options,
                              output.stream(), errorContext);
  } else {
    PackDpkTree tree;
    if (!PackDpkTreeOfFolder(root, &tree, errorContext)) return 0;
    const auto count = static_cast<uint32_t>(tree.entries.size());
    if (DpkArchiveSize(tree.entries.data(), count, errorContext) == 0) return 0;
    if (!output.Begin(request.output, errorContext)) return 0;
    written = DpkWriteArchive(tree.entries.data(), count, output.stream(), errorContext);
  }
  return written && output.Commit(errorContext);
}

}  // namespace norvane
