#include "job/output_path.h"

#include <cstdio>
#include <cstring>

#include "core/memory.h"
#include "core/sjis.h"
#include "core/stream.h"
#include "platform/platform.h"

namespace norvane {

namespace {

constexpr int kFolderVariants = 100;     // base, base01 ... base99
constexpr int kUnderscoreVariants = 10;  // 0 to 9 leading underscores
constexpr size_t kNumberRoom = 16;       // room for "%02d\" and "%05d"

// The folders (components that each end in '\') in the form the system keeps
// as they are: a folder named NUL or "a." would lose or merge its files on
// Windows. A device name gets one more byte, so the result may be up to twice
// as long.
TextHolder SystemFolders(const char* folders, size_t length) {
  TextHolder result(static_cast<char*>(MemAlloc(2 * length + 1)));
  if (result == nullptr) return result;
  char* out = result.get();
  const auto* p = reinterpret_cast<const uint8_t*>(folders);
  size_t start = 0;
  for (size_t i = 0; i < length;) {
    if (SjisIsLead(p[i]) && i + 1 < length && SjisIsTrail(p[i + 1])) {
      i += 2;
      continue;
    }
    if (p[i] == '\\') {
      out += platform::SystemFolderComponent(folders + start, i - start, out);
      *out++ = '\\';
      start = i + 1;
    }
    ++i;
  }
  out += platform::SystemFolderComponent(folders + start, length - start, out);
  *out = '\0';
  return result;
}

// A file or folder of that exact name is there already. Asking for its
// attributes answers what a search for the exact name answers, takes a name
// with '*' or '?' literally, and costs the same however full the folder is
// (a search reads the whole folder where the system has no indexed lookup).
bool Exists(const char* path) {
  return platform::FileAttributes(path) != platform::kAttributesInvalid;
}

}  // namespace

char* PathManagerBuildOutputPath(PathManager* manager, const char* name, const char* extension) {
  const char* root = PathManagerRoot(manager);
  const char* relative = PathManagerRelativeDir(manager);
  if (root == nullptr || relative == nullptr || name == nullptr) return nullptr;
  const char* additionalPushed = PathManagerAdditionalPath(manager);
  if (additionalPushed == nullptr) additionalPushed = "";

  StreamHolder probe(FileStreamCreate());
  if (probe == nullptr) return nullptr;

  // Both separators count: '/' names a folder for the system too, so an item
  // name must not climb out through it.
  TextHolder normalized(TextDuplicate(name));
  if (normalized == nullptr) return nullptr;
  SlashesToBackslashes(normalized.get());
  (void)NormalizePath(normalized.get(), normalized.get(), 0);
  const size_t fileStart = static_cast<size_t>(SjisFindLast(normalized.get(), '\\') + 1);
  const char* fileName = normalized.get() + fileStart;
  const size_t fileNameLength = std::strlen(fileName);
  // Every folder below the root, the name's own included, as the system
  // keeps it; the file name is left to the naming rule below.
  TextHolder nameFolder(SystemFolders(normalized.get(), fileStart));
  TextHolder additionalFolders(SystemFolders(additionalPushed, std::strlen(additionalPushed)));
  TextHolder relativeFolders(SystemFolders(relative, std::strlen(relative)));
  if (nameFolder == nullptr || additionalFolders == nullptr || relativeFolders == nullptr) {
    return nullptr;
  }
  const char* additional = additionalFolders.get();
  const size_t nameFolderLength = std::strlen(nameFolder.get());
  const size_t nameLength = nameFolderLength + fileNameLength;

  TextHolder base(TextConcat(root, relativeFolders.get()));
  if (base == nullptr) return nullptr;
  if (SjisEndsWithBackslash(base.get())) base.get()[std::strlen(base.get()) - 1] = '\0';

  const size_t baseLength = std::strlen(base.get());
  const size_t additionalLength = std::strlen(additional);
  const size_t extensionLength = extension != nullptr ? std::strlen(extension) : 0;
  const size_t capacity = baseLength + kNumberRoom + additionalLength + nameLength +
                          kUnderscoreVariants + extensionLength + 1;
  MemHolder<char> candidate(static_cast<char*>(MemAlloc(capacity)));
  if (candidate == nullptr) return nullptr;

  for (int n = 0; n < kFolderVariants; ++n) {
    char* out = candidate.get();
    std::memcpy(out, base.get(), baseLength);
    out += baseLength;
    if (n != 0) out += std::snprintf(out, kNumberRoom, "%02d", n);
    *out++ = '\\';
    std::memcpy(out, additional, additionalLength);
    out += additionalLength;
    std::memcpy(out, nameFolder.get(), nameFolderLength);
    out += nameFolderLength;
    char* underscores = out;
    for (int k = 0; k < kUnderscoreVariants; ++k) {
      out = underscores;
      for (int u = 0; u < k; ++u) *out++ = '_';
      std::memcpy(out, fileName, fileNameLength + 1);
      if (extension != nullptr) ReplaceExtension(candidate.get(), extension);

      if (Exists(candidate.get())) continue;
      // Opening creates the missing folders and an empty file, which closing
      // the probe deletes again.
      if (StreamOpen(probe.get(), candidate.get(), StreamAccessWrite,
                     StreamCreateAlways | StreamDeleteOnClose)) {
        probe.reset();
        return candidate.release();
      }
    }
  }
  return nullptr;
}

char* PathManagerBuildNumberedOutputPath(PathManager* manager, const char* name, int32_t number,
                                         const char* extension) {
  char digits[kNumberRoom];
  std::snprintf(digits, sizeof(digits), "%05d", static_cast<int>(number));
  TextHolder numbered;
  if (name == nullptr) {
    numbered.reset(TextDuplicate(digits));
  } else {
    const size_t fileStart = static_cast<size_t>(SjisFindLast(name, '\\') + 1);
    const int64_t dot = SjisFindFirst(name + fileStart, '.');
    if (dot >= 0) {
      const size_t at = fileStart + static_cast<size_t>(dot);
      TextHolder head(static_cast<char*>(MemAlloc(at + 1)));
      if (head == nullptr) return nullptr;
      std::memcpy(head.get(), name, at);
      head.get()[at] = '\0';
      numbered.reset(TextConcat(head.get(), digits, name + at));
    } else {
      numbered.reset(TextConcat(name, digits));
    }
  }
  if (numbered == nullptr) return nullptr;
  return PathManagerBuildOutputPath(manager, numbered.get(), extension);
}

}  // namespace norvane
