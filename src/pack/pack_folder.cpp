/*
 * Reads a folder from disk into a tree of PackNode, depth first, and stops at the first entry it
 * cannot accept. PackReadFolder prepares the root, then ReadInto lists one folder and hands each
 * entry to AddEntry, which calls ReadInto again for a subfolder. A child is moved into its parent
 * only once its own subtree is complete, and each list is sorted after its listing ends. The error
 * message is recorded where the failure is met, and the callers above just pass the 0 on.
 */
#include "pack/pack_folder.h"

#include <algorithm>
#include <cstring>

#include "core/message.h"
#include "core/sjis.h"
#include "core/stream.h"
#include "platform/platform.h"

namespace norvane {
namespace {

// Deep enough for any folder a conversion writes, and a stop for a loop the
// link check could not see (a bind mount).
constexpr int kMostDepth = 64;

int ReadInto(PackNode* node, int depth, ErrorContext* errorContext);

int AddEntry(PackNode* parent, const platform::FindData& data, int depth,
             ErrorContext* errorContext) {
  PackNode child;
  child.name.reset(TextDuplicate(data.name));
  child.path.reset(TextConcat(parent->path.get(), "\\", data.name));
  // The root has no relative path, so its direct children start with their bare names. Packing
  // C:\g, folder a gets "a" and the file b.txt in it gets "a\b.txt".
  child.relative.reset(parent->relative == nullptr
                           ? TextDuplicate(data.name)
                           : TextConcat(parent->relative.get(), "\\", data.name));
  if (child.name == nullptr || child.path == nullptr || child.relative == nullptr) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("ファイル名領域(フォルダ読み込み)"), 0);
    return 0;
  }
  const platform::EntryKind kind = platform::FileEntryKind(child.path.get());
  // Either sign of a link is enough, the listing's attribute or the kind found for the path, and
  // it fails the whole read instead of skipping the entry.
  if ((data.attributes & platform::kAttributeReparsePoint) != 0 ||
      kind == platform::EntryKind::kLink) {
    PackRecordNamed(errorContext, SJIS_TEXT("リンクはたどりません"), child.path.get());
    return 0;
  }
  if (kind == platform::EntryKind::kFolder) {
    child.folder = true;
    if (!ReadInto(&child, depth + 1, errorContext)) return 0;
  } else if (kind == platform::EntryKind::kFile) {
    // Opened just to learn the size, which also finds an unreadable file before any output is
    // made; the stream closes at the end of this block.
    StreamHolder stream(FileStreamCreate());
    if (stream == nullptr ||
        !StreamOpen(stream.get(), child.path.get(), StreamAccessRead, StreamOpenExisting) ||
        !StreamSize(stream.get(), &child.size)) {
      PackRecordNamed(errorContext, SJIS_TEXT("ファイルが読み込めません"), child.path.get());
      return 0;
    }
  } else {
    PackRecordNamed(errorContext,
                    kind == platform::EntryKind::kNone
                        ? SJIS_TEXT("ファイルが見つかりません")
                        : SJIS_TEXT("通常のファイルでもフォルダでもありません"),
                    child.path.get());
    return 0;
  }
  if (!parent->children.PushBack(std::move(child))) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("フォルダ一覧(フォルダ読み込み)"),
                               static_cast<uint32_t>(parent->children.GrowthBytes()));
    return 0;
  }
  return 1;
}

int ReadInto(PackNode* node, int depth, ErrorContext* errorContext) {
  // The root is depth 0, so folders 64 levels below it are still read and one at level 65 is
  // refused.
  if (depth > kMostDepth) {
    PackRecordNamed(errorContext, SJIS_TEXT("フォルダが深すぎます"), node->path.get());
    return 0;
  }
  TextHolder pattern(TextConcat(node->path.get(), "\\*"));
  if (pattern == nullptr) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("ファイル名領域(フォルダ読み込み)"), 0);
    return 0;
  }
  platform::FindData data{};
  platform::FindHandle find = platform::FindFirst(pattern.get(), &data);
  if (find == nullptr) {
    // No match for the pattern means an empty folder, which is a success with no children.
    if (platform::LastError() == platform::kErrorFileNotFound) return 1;
    PackRecordNamed(errorContext, SJIS_TEXT("フォルダが読み込めません"), node->path.get());
    return 0;
  }
  int result = 1;
  do {
    // In a do-while loop, continue still evaluates the condition, so FindNext moves on to the next
    // entry.
    if (std::strcmp(data.name, ".") == 0 || std::strcmp(data.name, "..") == 0) continue;
    if (!AddEntry(node, data, depth, errorContext)) {
      result = 0;
      // Leaves the loop instead of returning, so that the find handle is closed below.
      break;
    }
  } while (platform::FindNext(find, &data));
  platform::FindClose(find);
  // Byte order makes the result independent of the order the system lists in: "B" sorts before
  // "a", and double-byte names after ASCII ones.
  std::sort(node->children.begin(), node->children.end(), [](const PackNode& a, const PackNode& b) {
    return std::strcmp(a.name.get(), b.name.get()) < 0;
  });
  return result;
}

}  // namespace

int PackReadFolder(const char* folder, PackNode* root, ErrorContext* errorContext) {
  if (folder == nullptr || root == nullptr) return 0;
  // A copy, because trailing separators are cut off in place: "C:\g\" becomes "C:\g". The
  // Shift-JIS test matters since a double-byte character may end in the same byte as a backslash.
  TextHolder path(TextDuplicate(folder));
  if (path == nullptr) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("ファイル名領域(フォルダ読み込み)"), 0);
    return 0;
  }
  // No trailing separator: children are joined with one.
  size_t length = TextLength(path.get());
  while (length > 1 && SjisEndsWithBackslash(path.get())) path.get()[--length] = '\0';
  const platform::EntryKind kind = platform::FileEntryKind(path.get());
  if (kind == platform::EntryKind::kLink) {
    PackRecordNamed(errorContext, SJIS_TEXT("リンクはたどりません"), path.get());
    return 0;
  }
  if (kind != platform::EntryKind::kFolder) {
    PackRecordNamed(errorContext, SJIS_TEXT("フォルダが見つかりません"), path.get());
    return 0;
  }
  // The root's relative path stays null, which AddEntry relies on to recognise the top level.
  root->path = std::move(path);
  root->folder = true;
  return ReadInto(root, 0, errorContext);
}

// Compares exact bytes, so case counts. The result points into node's child list and lasts only
// while that list is unchanged.
const PackNode* PackFindChild(const PackNode& node, const char* name) {
  for (const PackNode& child : node.children) {
    if (std::strcmp(child.name.get(), name) == 0) return &child;
  }
  return nullptr;
}

void PackRecordNamed(ErrorContext* errorContext, const char* text, const char* name) {
  TextHolder line(TextConcat(text, "(", name != nullptr ? name : "", ")"));
  // If the joined line cannot be allocated, the bare text is still recorded.
  ErrorContextSetError(errorContext, line != nullptr ? line.get() : text);
}

}  // namespace norvane
