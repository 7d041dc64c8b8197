/*
 * Keeps the pieces from which output and member paths are made: a root folder, a stack of relative
 * folders, a stack of additional paths and a stack of member paths with their indices. Folder
 * texts are copied, given a closing '\' and normalised when they are stored, so the getters just
 * hand out the top entry. Relative folders are stored each on its own, while additional and member
 * paths are joined to the entry below them. PathManagerInit must succeed before relative or
 * additional paths can be pushed.
 */
#include "core/path_manager.h"

#include <cstring>
#include <utility>

#include "core/memory.h"
#include "core/sjis.h"

namespace norvane {

namespace {

constexpr uint32_t kStackStep = 256;

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Gives the length of the part that ".." may not remove, closing '\' included: 3 for "C:\a", 12
// for "\\srv\share\dir". A share name without a '\' after it counts as no root.
size_t RootLength(const char* text) {
  if (IsDriveLetter(text[0]) && text[1] == ':' && text[2] == '\\') return 3;
  if (text[0] == '\\' && text[1] == '\\') {
    const int64_t serverEnd = SjisFindFirst(text + 2, '\\');
    if (serverEnd < 0) return 0;
    const size_t shareStart = 2 + static_cast<size_t>(serverEnd) + 1;
    const int64_t shareEnd = SjisFindFirst(text + shareStart, '\\');
    if (shareEnd < 0) return 0;
    return shareStart + static_cast<size_t>(shareEnd) + 1;
  }
#ifndef _WIN32
  // A path that begins with '\' is absolute on POSIX systems.
  if (text[0] == '\\') return 1;
#endif
  return 0;
}

// Position just after the last single-byte '\' in text[from, end), or from.
size_t AfterLastBackslash(const char* text, size_t from, size_t end) {
  // The scan runs forward from a character's start, because a '\' byte seen from behind could be
  // the second half of a double-byte character.
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  size_t result = from;
  for (size_t i = from; i < end;) {
    if (SjisIsLead(p[i]) && i + 1 < end && SjisIsTrail(p[i + 1])) {
      i += 2;
      continue;
    }
    if (p[i] == '\\') result = i + 1;
    ++i;
  }
  return result;
}

bool StackInit(PathStack* stack) {
  stack->Reset();
  return stack->Reserve(kStackStep);
}

// Takes over text (freed on failure). The stack grows by a fixed step, as
// deep nesting is rare.
int StackPush(PathStack* stack, TextHolder text) {
  // A null text is how a failed copy arrives here. Zero capacity means that StackInit has not run,
  // or that the stack was released since.
  if (text == nullptr || stack->capacity() == 0) return 0;
  if (stack->size() == stack->capacity()) {
    const uint64_t slots = uint64_t{stack->capacity()} + kStackStep;
    if (slots > UINT32_MAX / sizeof(char*) || !stack->Reserve(static_cast<size_t>(slots))) {
      return 0;
    }
  }
  return stack->PushBack(std::move(text)) ? 1 : 0;
}

int StackPop(PathStack* stack) {
  if (stack->empty()) return 0;
  stack->PopBack();
  return 1;
}

const char* StackTop(const PathStack* stack) {
  return stack->empty() ? nullptr : stack->back().get();
}

// A copy of text with room for one more byte, and '\' appended as a folder
// needs it.
char* FolderCopy(const char* text) {
  const size_t length = std::strlen(text);
  // Two extra bytes: the '\' and the terminator.
  auto* copy = static_cast<char*>(MemAlloc(length + 2));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length + 1);
  (void)SjisAppendBackslash(copy);
  return copy;
}

// The stored form of a folder name: '\' appended, normalised, '.' made '_'.
char* StoredForm(const char* name) {
  // The order matters: dots become '_' only after "." and ".." are resolved, or these would turn
  // into folder names. "..\data.arc" becomes "..\data.arc\", then "data.arc\", then "data_arc\".
  char* text = FolderCopy(name);
  if (text == nullptr) return nullptr;
  (void)NormalizePath(text, text, 0);
  SjisReplaceByte(text, '.', '_');
  return text;
}

}  // namespace

int NormalizePath(char* destination, const char* source, int detectRoot) {
  if (destination == nullptr || source == nullptr) return 0;
  // Source and destination may be the same or overlap. The result is never longer than the source,
  // so room for the source and its terminator is enough.
  if (destination != source) std::memmove(destination, source, std::strlen(source) + 1);
  char* text = destination;
  const size_t length = std::strlen(text);
  const size_t root = detectRoot ? RootLength(text) : 0;
  size_t write = root;
  // With the root found, "C:\a\.\b\..\c" keeps "C:\", adds "a\", drops ".", adds "b\", goes back
  // to just after "a\" for "..", and ends as "C:\a\c". A ".." with nothing left to remove is
  // dropped.
  for (size_t read = root; read < length;) {
    const int64_t next = SjisFindFirst(text + read, '\\');
    const size_t componentLength = next < 0 ? length - read : static_cast<size_t>(next);
    const bool hasSlash = next >= 0;
    const size_t consumed = componentLength + (hasSlash ? 1 : 0);
    const char* component = text + read;
    if (componentLength == 1 && component[0] == '.') {
      // "." is dropped with its '\'.
    } else if (componentLength == 2 && component[0] == '.' && component[1] == '.') {
      // ".." removes the last component written after the root, if any.
      if (write > root) write = AfterLastBackslash(text, root, write - 1);
    } else {
      // The write position never passes the read position, so unread text is not overwritten, but
      // the two ranges can overlap.
      std::memmove(text + write, component, consumed);
      write += consumed;
    }
    read += consumed;
  }
  text[write] = '\0';
  return 1;
}

int PathManagerInit(PathManager* manager) {
  if (manager == nullptr) return 0;
  // Starts from empty, so a manager already in use loses its root and all its stacks here.
  PathManagerRelease(manager);
  if (!StackInit(&manager->relativeDirs) || !StackInit(&manager->additionalPaths)) {
    PathManagerRelease(manager);
    return 0;
  }
  return 1;
}

void PathManagerRelease(PathManager* manager) {
  if (manager == nullptr) return;
  manager->root.reset();
  manager->relativeDirs.Reset();
  manager->additionalPaths.Reset();
  manager->memberPaths.Reset();
  manager->memberIndices.Reset();
  manager->frame = -1;
  manager->moduleName = nullptr;
}

int PathManagerSetRoot(PathManager* manager, const char* folder) {
  if (manager == nullptr || folder == nullptr) return 0;
  // The stored root handed back by PathManagerRoot is already normalised and needs no work.
  if (folder == manager->root.get()) return 1;
  TextHolder root(FolderCopy(folder));
  if (root == nullptr) return 0;
  (void)NormalizePath(root.get(), root.get(), 1);
  // Replaced only once the new text is complete, so a failed allocation leaves the old root in
  // force.
  manager->root = std::move(root);
  return 1;
}

int PathManagerPushRelativeDir(PathManager* manager, const char* name) {
  if (manager == nullptr || name == nullptr) return 0;
  return StackPush(&manager->relativeDirs, TextHolder(StoredForm(name)));
}

int PathManagerPopRelativeDir(PathManager* manager) {
  if (manager == nullptr) return 0;
  return StackPop(&manager->relativeDirs);
}

void PathManagerClearRelativeDirs(PathManager* manager) {
  if (manager != nullptr) manager->relativeDirs.Clear();
}

int PathManagerPushJoinedAdditionalPath(PathManager* manager, const char* name) {
  if (manager == nullptr || name == nullptr) return 0;
  // The entry below normally ends in '\', so plain joining is enough: "a\" and "b.arc" give
  // "a\b_arc\". A ".." in name can remove folders of that entry, but nothing before its start.
  TextHolder joined(TextConcat(StackTop(&manager->additionalPaths), name));
  if (joined == nullptr) return 0;
  return StackPush(&manager->additionalPaths, TextHolder(StoredForm(joined.get())));
}

int PathManagerPopAdditionalPath(PathManager* manager) {
  if (manager == nullptr) return 0;
  return StackPop(&manager->additionalPaths);
}

void PathManagerClearAdditionalPaths(PathManager* manager) {
  if (manager != nullptr) manager->additionalPaths.Clear();
}

int PathManagerPushMemberPath(PathManager* manager, const char* name, uint32_t index) {
  if (manager == nullptr || name == nullptr) return 0;
  const char* top = StackTop(&manager->memberPaths);
  const size_t topLength = top != nullptr ? std::strlen(top) : 0;
  const size_t nameLength = std::strlen(name);
  TextHolder joined(static_cast<char*>(MemAlloc(topLength + nameLength + 2)));
  if (joined == nullptr) return 0;
  char* out = joined.get();
  // Member paths have no closing '\' and keep their dots, so the separator is put in here:
  // "data.arc" and then "img/a.bmp" give "data.arc\img\a.bmp".
  if (top != nullptr) {
    std::memcpy(out, top, topLength);
    out[topLength] = '\\';
    out += topLength + 1;
  }
  std::memcpy(out, name, nameLength + 1);
  SlashesToBackslashes(joined.get());
  // Paths and indices must stay equally long, one index for each level. If the path cannot be
  // stored, the index pushed here is taken back.
  if (!manager->memberIndices.PushBack(index)) return 0;
  if (manager->memberPaths.PushBack(std::move(joined))) return 1;
  manager->memberIndices.PopBack();
  return 0;
}

int PathManagerPopMemberPath(PathManager* manager) {
  // Checking one stack covers both, as they are pushed, popped and cleared together.
  if (manager == nullptr || manager->memberPaths.empty()) return 0;
  manager->memberIndices.PopBack();
  return StackPop(&manager->memberPaths);
}

void PathManagerClearMemberPaths(PathManager* manager) {
  if (manager == nullptr) return;
  manager->memberPaths.Clear();
  manager->memberIndices.Clear();
}

const char* PathManagerMemberPath(const PathManager* manager) {
  // The text still belongs to the stack: it is valid until its entry is popped or cleared, and
  // null when there is none.
  return manager != nullptr ? StackTop(&manager->memberPaths) : nullptr;
}

const char* PathManagerRoot(const PathManager* manager) {
  return manager != nullptr ? manager->root.get() : nullptr;
}

const char* PathManagerRelativeDir(const PathManager* manager) {
  return manager != nullptr ? StackTop(&manager->relativeDirs) : nullptr;
}

const char* PathManagerAdditionalPath(const PathManager* manager) {
  return manager != nullptr ? StackTop(&manager->additionalPaths) : nullptr;
}

uint32_t PathManagerAdditionalDepth(const PathManager* manager) {
  return manager != nullptr ? static_cast<uint32_t>(manager->additionalPaths.size()) : 0;
}

}  // namespace norvane
