/*
 * Reads one outside picture file through a single stream: the first eight bytes choose the reader,
 * then the stream goes back to its start. A PNG is decoded straight from the stream, a BMP from a
 * copy of the whole file in memory. Failures found here record the path at once, while those of
 * the readers get it added afterwards.
 */
#include "pack/pack_pictures.h"

#include <cstring>
#include <string>

#include "core/message.h"
#include "core/stream.h"
#include "output/bmp_reader.h"
#include "output/png_reader.h"
#include "pack/pack_folder.h"

namespace norvane {
namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

}  // namespace

void PackNameTheFile(ErrorContext* errorContext, const char* path) {
  if (!ErrorContextHasError(errorContext)) return;
  // The text is copied before the clear, so it no longer depends on the context. If the copy
  // fails, the old message stays, without the path.
  TextHolder message(TextDuplicate(ErrorContextMessage(errorContext)));
  if (message == nullptr) return;
  ErrorContextClearError(errorContext);
  PackRecordNamed(errorContext, message.get(), path);
}

int PackReadPicture(const char* path, Picture* picture, ErrorContext* errorContext) {
  StreamHolder stream(FileStreamCreate());
  uint64_t size = 0;
  if (stream == nullptr || !StreamOpen(stream.get(), path, StreamAccessRead, StreamOpenExisting) ||
      !StreamSize(stream.get(), &size)) {
    PackRecordNamed(errorContext, SJIS_TEXT("ファイルが読み込めません"), path);
    return 0;
  }
  uint8_t head[8] = {};
  const uint32_t got = StreamRead(stream.get(), head, sizeof head);
  if (!StreamSeek(stream.get(), 0, StreamSeekBegin)) {
    PackRecordNamed(errorContext, SJIS_TEXT("ファイルが読み込めません"), path);
    return 0;
  }
  int read = 0;
  // A PNG needs all eight bytes, a BMP only two: an empty file falls through to the last branch.
  if (got == sizeof head && std::memcmp(head, kPngSignature, sizeof head) == 0) {
    read = PngReadPictureStream(stream.get(), kWholeStream, picture, errorContext);
  } else if (got >= 2 && head[0] == kBitmapSignature0 && head[1] == kBitmapSignature1) {
    // Must precede the 32-bit casts below: a size of 4294967296 would become 0.
    if (size > UINT32_MAX) {
      PackRecordNamed(errorContext, SJIS_TEXT("画像ファイルが大きすぎます"), path);
      return 0;
    }
    MemBuffer bytes;
    if (!bytes.Allocate(static_cast<size_t>(size))) {
      ErrorContextSetMemoryError(errorContext, SJIS_TEXT("画像ファイル(画像読み込み)"),
                                 static_cast<uint32_t>(size));
      PackNameTheFile(errorContext, path);
      return 0;
    }
    if (StreamRead(stream.get(), bytes.data(), static_cast<uint32_t>(size)) != size) {
      PackRecordNamed(errorContext, SJIS_TEXT("ファイルが読み込めません"), path);
      return 0;
    }
    read = BmpReadPicture(bytes.data(), size, picture, errorContext);
  } else {
    PackRecordNamed(errorContext, SJIS_TEXT("PNGでもBMPでもありません"), path);
    return 0;
  }
  // Only reader failures arrive here; the branches that recorded the path have returned, so it is
  // not added twice.
  if (!read) PackNameTheFile(errorContext, path);
  return read;
}

}  // namespace norvane
