// The ABM format's row: pictures in seven pixel encodings, several making
// frames; the packer encodes pictures into any of them and re-encodes an
// edited member in its own.
#include "formats/abm/abm.h"
#include "formats/abm/abm_encoder.h"
#include "formats/protocol/encoder_support.h"
#include "formats/protocol/format_row.h"

namespace norvane {
namespace {

constexpr const char* kExtensions[] = {"abm"};
constexpr uint8_t kTypeCodes[] = {0x01, 0x02, 0x03, 0x08, 0x18, 0x20, 0xF8};
constexpr uint8_t kFramesSameSize = 0x01;
constexpr uint8_t kImagesOwnSize = 0x02;
constexpr uint8_t kFramesWithAlpha = 0x03;

// The frame type several pictures take when none is asked for.
uint8_t FramesType(const Picture* pictures, uint32_t count) {
  bool alpha = false;
  bool sameSize = true;
  for (uint32_t k = 0; k < count; ++k) {
    alpha = alpha || PictureAlphaVaries(pictures[k]);
    sameSize = sameSize && pictures[k].width == pictures[0].width &&
               pictures[k].height == pictures[0].height;
  }
  if (!sameSize) return kImagesOwnSize;
  return alpha ? kFramesWithAlpha : kFramesSameSize;
}

int Encode(Stream* output, const EncodeInputs& inputs, ErrorContext* errorContext) {
  if (inputs.pictures == nullptr || inputs.count == 0) return 0;
  uint8_t type = inputs.count == 1 ? AbmDefaultType(inputs.pictures[0])
                                   : FramesType(inputs.pictures, inputs.count);
  if (inputs.typeCode != kTypeCodeFromPictures) type = static_cast<uint8_t>(inputs.typeCode);
  return AbmEncode(output, type, inputs.pictures, inputs.count, errorContext);
}

int Reencode(Stream* output, Stream* oldStream, uint64_t oldLength, const EncodeInputs& inputs,
             ErrorContext* errorContext) {
  return AbmReencode(output, oldStream, oldLength, inputs.items, inputs.count, errorContext);
}

}  // namespace

// The row the format registry names (src/formats/CMakeLists.txt).
extern const FormatRow kAbmFormat;
const FormatRow kAbmFormat{
    .name = kAbmName,
    .extensions = kExtensions,
    .group = ModuleGroup::kConvert,
    .create = AbmDecoderCreateFn,
    .salvage = AbmSalvageDecoderCreateFn,
    .itemsNamedAfterContainer = true,
    .decodesAhead = true,
    .certainlyDeclines = AbmCertainlyDeclines,
    .pack = {.input = PackInput::kPictures,
             .option = "--abm-type TYPE",
             .typeCodes = kTypeCodes,
             .encode = Encode,
             .reencode = Reencode},
};

}  // namespace norvane
