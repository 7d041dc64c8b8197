// One file encoded into a game format by its row's encoder: pictures (one,
// or several making the frames of a format that has them), or a RIFF WAVE
// file into a sound format.
#include <cstdio>
#include <string>

#include "core/message.h"
#include "formats/protocol/stem_text.h"
#include "formats/registry/format_registry.h"
#include "pack/pack_internal.h"
#include "pack/pack_output.h"
#include "pack/pack_pictures.h"

namespace norvane {
namespace {

// The codes are bytes, compared as int, so a negative value such as kPackAbmTypeDefault (-1)
// matches none, and a format without codes refuses every type.
bool TypeCodeOf(const FormatRow& format, int type) {
  for (uint8_t known : format.pack.typeCodes) {
    if (type == known) return true;
  }
  return false;
}

// The format whose encodes take a type code; none.
const FormatRow* TypeCodeFormat() {
  for (const FormatRow* row : FormatRows()) {
    if (!row->pack.typeCodes.empty()) return row;
  }
  return nullptr;
}

// "ABMの種類は 01 02 03 08 18 20 F8 のどれかで、出力がABMのときだけです".
const char* TypeCodeText() {
  // Built on the first call and kept for the rest of the run, so the returned pointer stays valid
  // after the function ends.
  static const SjisLiteral text([] {
    const FormatRow* format = TypeCodeFormat();
    const std::string name = format != nullptr ? format->name : "";
    std::string utf8 = name + "の種類は";
    if (format != nullptr) {
      for (uint8_t code : format->pack.typeCodes) {
        // Exactly enough for a space, two hex digits and the terminator: code 8 gives " 08".
        char digits[4];
        std::snprintf(digits, sizeof digits, " %02X", code);
        utf8 += digits;
      }
    }
    return utf8 + " のどれかで、出力が" + name + "のときだけです";
  }().c_str());
  return text.c_str();
}

// Reads every input into memory before the encoder runs, so one unreadable picture ends the run
// before anything is encoded. The pictures stay owned here; the encoder gets a pointer and a
// count.
int EncodePictures(const FormatRow& format, const PackRequest& request, Stream* output,
                   ErrorContext* errorContext) {
  MemVector<Picture> pictures;
  if (!pictures.Reserve(request.inputCount)) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("画像一覧(画像作成)"), 0);
    return 0;
  }
  for (uint32_t k = 0; k < request.inputCount; ++k) {
    (void)pictures.PushBack(Picture{});  // room reserved above
    if (!PackReadPicture(request.inputs[k], &pictures.back(), errorContext)) return 0;
  }
  EncodeInputs inputs;
  inputs.pictures = pictures.data();
  inputs.count = static_cast<uint32_t>(pictures.size());
  // Without a type in the request, the default that EncodeInputs starts with stays in place.
  if (request.abmType != kPackAbmTypeDefault) inputs.typeCode = request.abmType;
  // PackEncode has already refused an empty list, so for a single-picture format this catches two
  // or more inputs.
  if (format.pack.input == PackInput::kPicture && inputs.count != 1) {
    ErrorContextSetError(errorContext, StemMessage(StemText::kOnePicture, format.name));
    return 0;
  }
  const int encoded = format.pack.encode(output, inputs, errorContext);
  if (!encoded) {
    // A lone input is the file named in the message; with several the output's name is used
    // instead.
    PackNameTheFile(errorContext, request.inputCount == 1 ? request.inputs[0] : request.output);
  }
  return encoded;
}

int EncodeSound(const FormatRow& format, const PackRequest& request, Stream* output,
                ErrorContext* errorContext) {
  if (request.inputCount != 1) {
    ErrorContextSetError(errorContext, StemMessage(StemText::kOneSound, format.name));
    return 0;
  }
  // The holder keeps the WAVE file open through the encode and closes it on return; inputs only
  // borrows the stream.
  StreamHolder wave(FileStreamCreate());
  if (wave == nullptr ||
      !StreamOpen(wave.get(), request.inputs[0], StreamAccessRead, StreamOpenExisting)) {
    PackRecordNamed(errorContext, SJIS_TEXT("ファイルが読み込めません"), request.inputs[0]);
    return 0;
  }
  EncodeInputs inputs;
  inputs.wave = wave.get();
  if (!format.pack.encode(output, inputs, errorContext)) {
    PackNameTheFile(errorContext, request.inputs[0]);
    return 0;
  }
  return 1;
}

}  // namespace

int PackAbmTypeKnown(int type) {
  const FormatRow* format = TypeCodeFormat();
  return format != nullptr && TypeCodeOf(*format, type) ? 1 : 0;
}

int PackEncode(const PackRequest& request, ErrorContext* errorContext) {
  if (request.inputCount == 0 || request.inputs == nullptr) {
    ErrorContextSetError(errorContext, SJIS_TEXT("変換するファイルを指定してください"));
    return 0;
  }
  const FormatRow* format = PackFormatOf(request.output);
  if (format == nullptr || format->pack.encode == nullptr) return 0;
  // Checked before the output is begun, so a bad type creates no file. A type given for a format
  // without codes is refused here too, as its list matches nothing.
  if (request.abmType != kPackAbmTypeDefault && !TypeCodeOf(*format, request.abmType)) {
    ErrorContextSetError(errorContext, TypeCodeText());
    return 0;
  }
  PackOutput output;
  if (!output.Begin(request.output, errorContext)) return 0;
  const int encoded = format->pack.input == PackInput::kSound
                          ? EncodeSound(*format, request, output.stream(), errorContext)
                          : EncodePictures(*format, request, output.stream(), errorContext);
  // When encoding fails Commit is not reached, and leaving the function discards the temporary
  // file.
  return encoded && output.Commit(errorContext);
}

}  // namespace norvane
