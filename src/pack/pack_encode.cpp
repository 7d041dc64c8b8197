// One file encoded into a game format: pictures into an ABM (several make
// its frames) or a DBM, a RIFF WAVE file into a DWV.
#include <cstring>

#include "core/message.h"
#include "formats/abm/abm_encoder.h"
#include "formats/dbm/dbm_encoder.h"
#include "formats/dwv/dwv_encoder.h"
#include "output/bitmap.h"
#include "pack/pack_internal.h"
#include "pack/pack_output.h"
#include "pack/pack_pictures.h"

namespace norvane {
namespace {

constexpr uint8_t kAbmTypes[] = {0x01, 0x02, 0x03, 0x08, 0x18, 0x20, 0xF8};
constexpr uint8_t kAbmFramesSameSize = 0x01;
constexpr uint8_t kAbmImagesOwnSize = 0x02;
constexpr uint8_t kAbmFramesWithAlpha = 0x03;

bool EndsWithNoCase(const char* path, const char* extension) {
  const size_t length = TextLength(path);
  const size_t tail = TextLength(extension);
  if (length < tail) return false;
  for (size_t i = 0; i < tail; ++i) {
    char c = path[length - tail + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != extension[i]) return false;
  }
  return true;
}

// The frame type several pictures take when none is asked for.
uint8_t FramesType(const Picture* pictures, uint32_t count) {
  bool alpha = false;
  bool sameSize = true;
  for (uint32_t k = 0; k < count; ++k) {
    alpha = alpha || (pictures[k].bitCount == 32 && PictureHasAlpha(pictures[k]));
    sameSize = sameSize && pictures[k].width == pictures[0].width &&
               pictures[k].height == pictures[0].height;
  }
  if (!sameSize) return kAbmImagesOwnSize;
  return alpha ? kAbmFramesWithAlpha : kAbmFramesSameSize;
}

int EncodePictures(const PackRequest& request, Stream* output, ErrorContext* errorContext) {
  MemVector<Picture> pictures;
  if (!pictures.Reserve(request.inputCount)) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("画像一覧(画像作成)"), 0);
    return 0;
  }
  for (uint32_t k = 0; k < request.inputCount; ++k) {
    (void)pictures.PushBack(Picture{});  // room reserved above
    if (!PackReadPicture(request.inputs[k], &pictures.back(), errorContext)) return 0;
  }
  const auto count = static_cast<uint32_t>(pictures.size());
  const char* named = request.inputCount == 1 ? request.inputs[0] : request.output;
  int encoded = 0;
  if (EndsWithNoCase(request.output, ".dbm")) {
    if (count != 1) {
      ErrorContextSetError(errorContext, SJIS_TEXT("DBMにする画像は一つです"));
      return 0;
    }
    encoded = DbmEncode(output, DbmDefaultLayout(pictures[0]), pictures.data(), 1, errorContext);
  } else {
    uint8_t type = count == 1 ? AbmDefaultType(pictures[0]) : FramesType(pictures.data(), count);
    if (request.abmType != kPackAbmTypeDefault) type = static_cast<uint8_t>(request.abmType);
    encoded = AbmEncode(output, type, pictures.data(), count, errorContext);
  }
  if (!encoded) PackNameTheFile(errorContext, named);
  return encoded;
}

int EncodeSound(const PackRequest& request, Stream* output, ErrorContext* errorContext) {
  if (request.inputCount != 1) {
    ErrorContextSetError(errorContext, SJIS_TEXT("DWVにするWAVEファイルは一つです"));
    return 0;
  }
  StreamHolder wave(FileStreamCreate());
  if (wave == nullptr ||
      !StreamOpen(wave.get(), request.inputs[0], StreamAccessRead, StreamOpenExisting)) {
    PackRecordNamed(errorContext, SJIS_TEXT("ファイルが読み込めません"), request.inputs[0]);
    return 0;
  }
  if (!DwvEncode(output, wave.get(), kWholeStream, errorContext)) {
    PackNameTheFile(errorContext, request.inputs[0]);
    return 0;
  }
  return 1;
}

}  // namespace

int PackAbmTypeKnown(int type) {
  for (uint8_t known : kAbmTypes) {
    if (type == known) return 1;
  }
  return 0;
}

int PackEncode(const PackRequest& request, ErrorContext* errorContext) {
  if (request.inputCount == 0 || request.inputs == nullptr) {
    ErrorContextSetError(errorContext, SJIS_TEXT("変換するファイルを指定してください"));
    return 0;
  }
  const bool sound = EndsWithNoCase(request.output, ".dwv");
  if (request.abmType != kPackAbmTypeDefault &&
      (!EndsWithNoCase(request.output, ".abm") || !PackAbmTypeKnown(request.abmType))) {
    ErrorContextSetError(errorContext,
                         SJIS_TEXT("ABMの種類は 01 02 03 08 18 20 F8 のどれかで、出力がABMのときだけです"));
    return 0;
  }
  PackOutput output;
  if (!output.Begin(request.output, errorContext)) return 0;
  const int encoded = sound ? EncodeSound(request, output.stream(), errorContext)
                            : EncodePictures(request, output.stream(), errorContext);
  return encoded && output.Commit(errorContext);
}

}  // namespace norvane
