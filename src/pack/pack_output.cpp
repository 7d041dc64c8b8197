/*
 * Creates a run's files under temporary names beside the output and makes sure they are renamed or
 * removed. For the output the order is Begin, writing to the stream, then Commit; for a scratch
 * file it is Create, writing, then Finish, after which it can be read from the start. Both get
 * their file from CreateBeside, which also registers it with the platform, and that registration
 * is dropped once the file is renamed or deleted.
 */
#include "pack/pack_output.h"

#include <cstdio>

#include "core/message.h"
#include "output/output_path.h"
#include "pack/pack_folder.h"
#include "platform/platform.h"

namespace norvane {
namespace {

constexpr int kTemporaryVariants = 100;

const char* ExistsText() { return SJIS_TEXT("出力先に同じ名前のものが既にあります"); }

// Creates a new file "<path><suffix>" (the first free variant) and opens
// stream on it; the name is kept in *name, registered in *registered.
int CreateBeside(const char* path, const char* suffix, uint32_t number, Stream* stream,
                 TextHolder* name, platform::TemporaryFileHandle* registered) {
  // For out.abm the output first tries "out.abm.0-0.norvane-tmp", then "out.abm.0-1.norvane-tmp"
  // and so on.
  for (int variant = 0; variant < kTemporaryVariants; ++variant) {
    char tail[48];
    std::snprintf(tail, sizeof tail, ".%u-%d%s", number, variant, suffix);
    name->reset(TextConcat(path, tail));
    if (*name == nullptr) return 0;
    if (OutputOpenTemporary(stream, name->get(), StreamAccessRead | StreamAccessWrite,
                            registered)) {
      return 1;
    }
    // Only a name already in use is worth another variant; any other error would end the attempt.
    if (platform::TakeFileError() != platform::FileError::kExists) return 0;
  }
  return 0;
}

}  // namespace

int PackOutput::Begin(const char* path, ErrorContext* errorContext) {
  Discard();
  // An early refusal that saves the work; the name can still be taken later, which the rename in
  // Commit detects.
  if (platform::FileEntryKind(path) != platform::EntryKind::kNone) {
    PackRecordNamed(errorContext, ExistsText(), path);
    return 0;
  }
  final_.reset(TextDuplicate(path));
  stream_.reset(FileStreamCreate());
  if (final_ == nullptr || stream_ == nullptr) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("出力ファイル(書庫作成)"), 0);
    return 0;
  }
  if (!CreateBeside(path, ".norvane-tmp", 0, stream_.get(), &temporary_, &slot_)) {
    PackRecordNamed(errorContext, SJIS_TEXT("出力ファイルが作成できません"), path);
    stream_.reset();
    // The name last tried may belong to a file this object did not create, so it is forgotten
    // before Discard could delete it.
    temporary_.reset();
    return 0;
  }
  return 1;
}

int PackOutput::Commit(ErrorContext* errorContext) {
  if (stream_ == nullptr) return 0;
  const bool flushed = StreamFlush(stream_.get()) == 1;
  // Closed before the rename or the removal, as Windows normally refuses both on an open file.
  stream_.reset();
  if (!flushed) {
    PackRecordNamed(errorContext, SJIS_TEXT("出力ファイルの書き込みに失敗しました"), final_.get());
    Discard();
    return 0;
  }
  if (!platform::FileRenameNoReplace(temporary_.get(), final_.get())) {
    // Read right after the rename, before Discard makes further file calls.
    const bool exists = platform::TakeFileError() == platform::FileError::kExists;
    PackRecordNamed(errorContext,
                    exists ? ExistsText() : SJIS_TEXT("出力ファイルの名前を付けられません"),
                    final_.get());
    Discard();
    return 0;
  }
  platform::TemporaryFileDrop(slot_);
  slot_ = nullptr;
  // With the temporary name gone, the destructor's Discard has nothing to delete.
  temporary_.reset();
  return 1;
}

void PackOutput::Discard() {
  stream_.reset();
  if (temporary_ != nullptr) {
    (void)platform::FileDelete(temporary_.get());
    platform::TemporaryFileDrop(slot_);
    slot_ = nullptr;
    temporary_.reset();
  }
}

PackScratch::~PackScratch() {
  stream_.reset();
  if (path_ != nullptr) {
    (void)platform::FileDelete(path_.get());
    platform::TemporaryFileDrop(slot_);
  }
}

int PackScratch::Create(const char* outputPath, uint32_t number, ErrorContext* errorContext) {
  stream_.reset(FileStreamCreate());
  if (stream_ == nullptr) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("作業ファイル(書庫作成)"), 0);
    return 0;
  }
  // Numbers start at 1 here, since the output itself uses 0: scratch file 3 of out.abm is
  // "out.abm.4-0.norvane-part".
  if (!CreateBeside(outputPath, ".norvane-part", number + 1, stream_.get(), &path_, &slot_)) {
    PackRecordNamed(errorContext, SJIS_TEXT("作業ファイルが作成できません"), outputPath);
    stream_.reset();
    path_.reset();
    return 0;
  }
  return 1;
}

// The size is the stream's current position, taken before the seek, so writing must have stopped
// at the end of the data.
int PackScratch::Finish(uint64_t* size, ErrorContext* errorContext) {
  if (stream_ == nullptr || !StreamFlush(stream_.get()) || !StreamTell(stream_.get(), size) ||
      !StreamSeek(stream_.get(), 0, StreamSeekBegin)) {
    PackRecordNamed(errorContext, SJIS_TEXT("作業ファイルの書き込みに失敗しました"), path_.get());
    return 0;
  }
  return 1;
}

}  // namespace norvane
