#include "job/directory_listing.h"

#include <cstring>
#include <utility>

#include "core/memory.h"
#include "core/message.h"
#include "core/sjis.h"
#include "platform/platform.h"

namespace norvane {

namespace {

constexpr uint32_t kSearchBufferStart = 261;
constexpr uint32_t kSearchBufferSlack = 256;
constexpr uint32_t kPathArrayStep = 65536;

struct ListingDirectory {
  TextHolder relativePath;  // ends with '\'; empty for the root
  int32_t depth;            // levels still to enter below this folder; -1 all
  MemVector<TextHolder> files;  // in the order the searches found them
  bool skipped = false;     // could not be listed: reported, and nothing of it listed
};

const char* FindFirstFailure() {
  return SJIS_TEXT(
      "FindFirstFileでINVALID_HANDLE_VALUEが返った後の\r\nGetLastErrorがERROR_FILE_NOT_FOUND以外"
      "(ディレクトリリスティング)");
}

// A subfolder that cannot be listed (a path too long for the system, no
// right to read it) is one bad input: it is named and the listing goes on.
const char* FolderFailure() {
  return SJIS_TEXT("フォルダが開けませんでした(ディレクトリリスティング)");
}

const char* FindNextFailure() {
  return SJIS_TEXT(
      "FindNextFileで0が返った後のGetLastErrorが\r\nERROR_NO_MORE_FILES以外"
      "(ディレクトリリスティング)");
}

void DropMessage(void*, const char*) {}

bool IsDotEntry(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// A piece of the pattern list: not empty, not "." or "..", and no '\'.
bool IsValidPiece(const char* piece, size_t length) {
  if (length == 0) return false;
  if ((length == 1 && piece[0] == '.') || (length == 2 && piece[0] == '.' && piece[1] == '.')) {
    return false;
  }
  const auto* p = reinterpret_cast<const uint8_t*>(piece);
  for (size_t i = 0; i < length;) {
    if (SjisIsLead(p[i]) && i + 1 < length && SjisIsTrail(p[i + 1])) {
      i += 2;
      continue;
    }
    if (p[i] == '\\') return false;
    ++i;
  }
  return true;
}

// Calls visit(piece, length) for every ';'-separated piece, in order; stops
// when visit returns false.
template <class Visit>
bool ForEachPiece(const char* patterns, Visit visit) {
  const char* piece = patterns;
  for (;;) {
    const int64_t semicolon = SjisFindFirst(piece, ';');
    const size_t length = semicolon < 0 ? std::strlen(piece) : static_cast<size_t>(semicolon);
    if (!visit(piece, length)) return false;
    if (semicolon < 0) return true;
    piece += length + 1;
  }
}

bool IsValidPatternList(const char* patterns) {
  bool valid = false;
  (void)ForEachPiece(patterns, [&](const char* piece, size_t length) {
    valid = IsValidPiece(piece, length);
    return !valid;
  });
  return valid;
}

class Listing {
 public:
  Listing(const char* root, const char* patterns, DirectoryListingErrorFn report, void* user)
      : root_(root), patterns_(patterns), report_(report), user_(user) {}

  ~Listing() {
    if (find_ != nullptr) platform::FindClose(find_);
  }

  // The whole listing; on success *pathArray receives the block.
  bool Run(int32_t depth, char** pathArray) {
    if (!AppendFolder("", depth)) return false;
    if (!search_.Allocate(kSearchBufferStart))
      return Fail(SJIS_TEXT("文字列作成用メモリ領域が確保できません(ディレクトリリスティング)"));

    // Folders are appended while the walk goes on, so it is breadth first.
    // They are taken by index: appending may move the array.
    for (size_t i = 0; i < folders_.size(); ++i) {
      if (folders_[i].depth == 0) continue;
      const size_t before = folders_.size();
      const Outcome outcome = ListSubfolders(i);
      if (outcome == Outcome::kFailed) return false;
      if (outcome == Outcome::kUnlistable) {
        // None of what the broken search found is kept.
        while (folders_.size() > before) folders_.PopBack();
        if (!Skip(&folders_[i])) return false;
      }
    }
    for (ListingDirectory& folder : folders_) {
      Outcome outcome = Outcome::kListed;
      (void)ForEachPiece(patterns_, [&](const char* piece, size_t length) {
        if (folder.skipped || !IsValidPiece(piece, length)) return true;
        outcome = ListFiles(&folder, piece, length);
        return outcome == Outcome::kListed;
      });
      if (outcome == Outcome::kFailed) return false;
      if (outcome == Outcome::kUnlistable && !Skip(&folder)) return false;
    }
    if (fileCount_ == 0)
      return Fail(SJIS_TEXT("ファイルが見つかりません(ディレクトリリスティング)"));
    if (!BuildPathArray()) return false;
    *pathArray = reinterpret_cast<char*>(array_.Release());
    return true;
  }

 private:
  // What one search came to.
  enum class Outcome {
    kListed,
    kUnlistable,  // the folder (a subfolder) cannot be listed
    kFailed,      // the listing ends, its message reported
  };

  bool Fail(const char* message) {
    report_(user_, message);
    return false;
  }

  Outcome Failed(const char* message) {
    (void)Fail(message);
    return Outcome::kFailed;
  }

  // Reports a folder that cannot be listed, with its path, and takes out
  // what was found in it; false when memory ran out for the message.
  bool Skip(ListingDirectory* folder) {
    fileCount_ -= folder->files.size();
    folder->files.Reset();
    folder->skipped = true;
    TextHolder path(TextConcat(root_, folder->relativePath.get()));
    if (path == nullptr) {
      return Fail(SJIS_TEXT("文字列作成用メモリ領域が確保できません(ディレクトリリスティング)"));
    }
    path.get()[std::strlen(path.get()) - 1] = '\0';  // the folder's final separator
    TextHolder message(TextConcat(FolderFailure(), "(", path.get(), ")"));
    if (message == nullptr) {
      return Fail(SJIS_TEXT("文字列作成用メモリ領域が確保できません(ディレクトリリスティング)"));
    }
    report_(user_, message.get());
    return true;
  }

  bool AppendFolder(const char* relativePath, int32_t depth) {
    TextHolder path(TextDuplicate(relativePath));
    if (path == nullptr) {
      return Fail(
          SJIS_TEXT("ディレクトリ列挙リストの相対パス用メモリ領域が確保できません("
                    "ディレクトリリスティング)"));
    }
    if (!folders_.PushBack(ListingDirectory{std::move(path), depth, {}, false})) {
      return Fail(
          SJIS_TEXT("ディレクトリ列挙用のメモリが確保できません(ディレクトリリスティング)"));
    }
    return true;
  }

  // search_ = root + relative path + piece.
  bool SetSearchPath(const char* relativePath, const char* piece, size_t pieceLength) {
    const size_t rootLength = std::strlen(root_);
    const size_t relativeLength = std::strlen(relativePath);
    const uint64_t needed = uint64_t{rootLength} + relativeLength + pieceLength + 1;
    if (needed > UINT32_MAX)
      return Fail(SJIS_TEXT("ファイルパスが長すぎます(ディレクトリリスティング)"));
    if (needed > search_.size()) {
      if (needed + kSearchBufferSlack > UINT32_MAX) {
        return Fail(SJIS_TEXT("ファイルパスが長すぎます(ディレクトリリスティング)"));
      }
      if (!search_.Resize(static_cast<size_t>(needed + kSearchBufferSlack))) {
        return Fail(SJIS_TEXT("文字列作成用メモリ領域が確保できません(ディレクトリリスティング)"));
      }
    }
    auto* search = reinterpret_cast<char*>(search_.data());
    std::memcpy(search, root_, rootLength);
    std::memcpy(search + rootLength, relativePath, relativeLength);
    std::memcpy(search + rootLength + relativeLength, piece, pieceLength);
    search[needed - 1] = '\0';
    return true;
  }

  // Runs one search in folder (none: the root, whose failure ends the
  // listing); visit(data) is called for every entry, and returns false to
  // end the listing. A search that finds nothing is not a failure.
  template <class Visit>
  Outcome Search(bool subfolder, Visit visit) {
    platform::FindData data;
    find_ = platform::FindFirst(reinterpret_cast<const char*>(search_.data()), &data);
    if (find_ == nullptr) {
      if (platform::LastError() == platform::kErrorFileNotFound) return Outcome::kListed;
      return subfolder ? Outcome::kUnlistable : Failed(FindFirstFailure());
    }
    for (;;) {
      if (!visit(data)) return Outcome::kFailed;
      if (!platform::FindNext(find_, &data)) break;
    }
    const int error = platform::LastError();
    platform::FindClose(find_);
    find_ = nullptr;
    if (error != platform::kErrorNoMoreFiles) {
      return subfolder ? Outcome::kUnlistable : Failed(FindNextFailure());
    }
    return Outcome::kListed;
  }

  // The subfolders of folder i go to the end of the list. The folder's
  // record may move as the list grows; its text does not.
  Outcome ListSubfolders(size_t i) {
    const char* relativePath = folders_[i].relativePath.get();
    const int32_t depth = folders_[i].depth == -1 ? -1 : folders_[i].depth - 1;
    if (!SetSearchPath(relativePath, "*", 1)) return Outcome::kFailed;
    return Search(relativePath[0] != '\0', [&](const platform::FindData& data) {
      if (IsDotEntry(data.name) || (data.attributes & platform::kAttributeDirectory) == 0) {
        return true;
      }
      // A link to a folder is not entered: a link to the folder itself or to
      // one above it would make the walk endless.
      if ((data.attributes & platform::kAttributeReparsePoint) != 0) return true;
      TextHolder path(TextConcat(relativePath, data.name, "\\"));
      if (path == nullptr) {
        return Fail(
            SJIS_TEXT("ディレクトリ列挙リストの相対パス用メモリ領域が確保できません("
                      "ディレクトリリスティング)"));
      }
      return AppendFolder(path.get(), depth);
    });
  }

  // Whether an earlier piece found the name already; the first `earlier`
  // files are those of the earlier pieces, as one search never returns a
  // name twice, so a single pattern costs no comparisons at all. Names are
  // compared exactly: two pieces that find the same file get the same stored
  // name, while a case-sensitive file system may hold two files whose names
  // differ only in case, and both must be listed.
  static bool Known(const ListingDirectory* folder, size_t earlier, const char* name) {
    for (size_t k = 0; k < earlier; ++k) {
      if (std::strcmp(folder->files[k].get(), name) == 0) return true;
    }
    return false;
  }

  Outcome ListFiles(ListingDirectory* folder, const char* piece, size_t length) {
    if (!SetSearchPath(folder->relativePath.get(), piece, length)) return Outcome::kFailed;
    const size_t earlier = folder->files.size();
    return Search(folder->relativePath.get()[0] != '\0', [&](const platform::FindData& data) {
      if (IsDotEntry(data.name) || (data.attributes & platform::kAttributeDirectory) != 0 ||
          Known(folder, earlier, data.name)) {
        return true;
      }
      TextHolder name(TextDuplicate(data.name));
      if (name == nullptr) {
        return Fail(
            SJIS_TEXT("ファイル名用のメモリ領域が確保できません(ディレクトリリスティング)"));
      }
      if (!folder->files.PushBack(std::move(name))) {
        return Fail(
            SJIS_TEXT("ファイルリスト用のメモリ領域が確保できません(ディレクトリリスティング)"));
      }
      ++fileCount_;
      return true;
    });
  }

  bool BuildPathArray() {
    const size_t rootLength = std::strlen(root_);
    if (uint64_t{rootLength} + 2 > UINT32_MAX) {
      return Fail(SJIS_TEXT("ルートパスが長過ぎます(ディレクトリリスティング)"));
    }
    uint64_t size = uint64_t{rootLength} + 1 + kPathArrayStep;
    if (size > UINT32_MAX) return Fail(SJIS_TEXT("パス配列が長過ぎます(ディレクトリリスティング)"));
    if (!array_.Allocate(static_cast<size_t>(size))) {
      return Fail(SJIS_TEXT("パス配列用のメモリ領域が確保できません(ディレクトリリスティング)"));
    }
    std::memcpy(array_.data(), root_, rootLength + 1);
    uint64_t used = rootLength + 1;
    for (const ListingDirectory& folder : folders_) {
      const size_t relativeLength = std::strlen(folder.relativePath.get());
      for (const TextHolder& file : folder.files) {
        const uint64_t entry = uint64_t{relativeLength} + std::strlen(file.get()) + 1;
        if (used + entry > size) {
          const uint64_t grown = used + entry + kPathArrayStep;
          if (grown > UINT32_MAX) {
            return Fail(SJIS_TEXT("パス配列が長過ぎます(ディレクトリリスティング)"));
          }
          if (!Resize(grown)) return false;
          size = grown;
        }
        std::memcpy(array_.data() + used, folder.relativePath.get(), relativeLength);
        std::memcpy(array_.data() + used + relativeLength, file.get(), entry - relativeLength);
        used += entry;
      }
    }
    if (used + 1 > UINT32_MAX) {
      return Fail(SJIS_TEXT("パスリストの終端が出来ません(ディレクトリリスティング)"));
    }
    if (!Resize(used + 1)) return false;
    array_.data()[used] = '\0';
    return true;
  }

  bool Resize(uint64_t size) {
    if (!array_.Resize(static_cast<size_t>(size))) {
      return Fail(
          SJIS_TEXT("パス配列書き出し用メモリ領域が確保できません(ディレクトリリスティング)"));
    }
    return true;
  }

  const char* root_;
  const char* patterns_;
  DirectoryListingErrorFn report_;
  void* user_;
  MemVector<ListingDirectory> folders_;  // in the order they are walked
  MemBuffer search_;                     // the current search's pattern
  platform::FindHandle find_ = nullptr;
  uint64_t fileCount_ = 0;
  MemBuffer array_;  // the path array being built
};

}  // namespace

int DirectoryListing(char** pathArray, const char* root, const char* patterns, int32_t depth,
                     DirectoryListingErrorFn errorCallback, void* user) {
  // Without a callback the messages are dropped; the listing still runs.
  if (errorCallback == nullptr) errorCallback = DropMessage;
  if (pathArray == nullptr) return 0;
  *pathArray = nullptr;
  if (root == nullptr || root[0] == '\0') {
    errorCallback(user,
                  SJIS_TEXT("ディレクトリの指定が異常です(ディレクトリリスティング呼び出し)"));
    return 0;
  }
  const size_t rootLength = std::strlen(root);
  TextHolder corrected;
  if (SjisFindLast(root, '\\') != static_cast<int64_t>(rootLength) - 1) {
    if (uint64_t{rootLength} + 2 > UINT32_MAX) {
      errorCallback(user, SJIS_TEXT("ディレクトリが長すぎます(ディレクトリリスティング呼び出し)"));
      return 0;
    }
    corrected.reset(TextConcat(root, "\\"));
    if (corrected == nullptr) {
      errorCallback(
          user,
          SJIS_TEXT(
              "ディレクトリ補正用のメモリ領域が確保できません(ディレクトリリスティング呼び出し)"));
      return 0;
    }
    root = corrected.get();
  }
  if (patterns == nullptr || !IsValidPatternList(patterns)) patterns = "*";

  Listing listing(root, patterns, errorCallback, user);
  return listing.Run(depth, pathArray) ? 1 : 0;
}

}  // namespace norvane
