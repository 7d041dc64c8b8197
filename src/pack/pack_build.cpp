// An archive built from a folder: every file stored as it is, under its
// name below the folder, or, in a format whose archives nest, with every
// subfolder a nested archive.
#include "core/message.h"
#include "pack/pack_internal.h"
#include "pack/pack_output.h"

namespace norvane {

// Hands over pointers into the node's own texts and duplicates nothing here, so the folder tree
// has to stay alive and unchanged for as long as the entries are used.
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
int Flatten(const PackNode& node, MemVector<ArchiveEntry>* entries, ErrorContext* errorContext) {
  // A folder adds no entry of its own, so an empty one leaves no trace in a flat archive; a file
  // b.txt inside folder a becomes the member "a\b.txt".
  for (const PackNode& child : node.children) {
    if (child.folder) {
      if (!Flatten(child, entries, errorContext)) return 0;
      continue;
    }
    ArchiveEntry entry;
    entry.source = PackFileSource(child, child.relative.get());
    if (!entries->PushBack(entry)) {
      ErrorContextSetMemoryError(errorContext, SJIS_TEXT("書庫一覧(書庫作成)"),
                                 static_cast<uint32_t>(entries->GrowthBytes()));
      return 0;
    }
  }
  return 1;
}

}  // namespace

int PackTreeOfFolder(const PackNode& node, PackEntryTree* tree, ErrorContext* errorContext) {
  // A child gives one entry and at most one subtree, so this room covers both lists and the
  // unchecked PushBack calls below cannot run out.
  if (!tree->entries.Reserve(node.children.size()) ||
      !tree->subtrees.Reserve(node.children.size())) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("書庫一覧(書庫作成)"), 0);
    return 0;
  }
  for (const PackNode& child : node.children) {
    ArchiveEntry entry;
    entry.source = PackFileSource(child, child.name.get());
    if (child.folder) {
      MemObjectHolder<PackEntryTree> subtree(MemNew<PackEntryTree>());
      if (subtree == nullptr) {
        ErrorContextSetMemoryError(errorContext, SJIS_TEXT("書庫一覧(書庫作成)"), 0);
        return 0;
      }
      if (!PackTreeOfFolder(child, subtree.get(), errorContext)) return 0;
      // PackFileSource filled in the folder's own path; it is cleared because a nested archive's
      // content comes from its child entries, not from a file.
      entry.source.path = nullptr;
      entry.nested = true;
      // Taken only after the recursion has filled the subtree, since growing the list could move
      // its storage. Moving the holder into the tree afterwards leaves the subtree object where it
      // is.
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
  const FormatRow* format = PackArchiveFormatOf(request.output);
  if (format == nullptr) return 0;
  // Declared before the entry tree and so destroyed after it, because the entries point into these
  // nodes.
  PackNode root;
  if (!PackReadFolder(request.inputs[0], &root, errorContext)) return 0;
  PackEntryTree tree;
  if (PackFoldersNest(*format) ? !PackTreeOfFolder(root, &tree, errorContext)
                               : !Flatten(root, &tree.entries, errorContext)) {
    return 0;
  }
  ArchiveLayout layout;
  layout.olderLayout = request.aosV1;
  const auto count = static_cast<uint32_t>(tree.entries.size());
  // Every refusal comes before the output is made.
  if (!format->pack.checkArchive(tree.entries.data(), count, layout, errorContext)) return 0;
  PackOutput output;
  if (!output.Begin(request.output, errorContext)) return 0;
  // A failed write skips Commit, and the destructor of output then removes the temporary file.
  return format->pack.writeArchive(tree.entries.data(), count, layout, output.stream(),
                                   errorContext) &&
         output.Commit(errorContext);
}

}  // namespace norvane
