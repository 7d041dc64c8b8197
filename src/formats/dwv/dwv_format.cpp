// The DWV format's row: one sound, written as RIFF WAVE; the packer makes a
// DWV of a WAVE file and puts an edited WAVE back into a member's format.
#include "formats/dwv/dwv.h"
#include "formats/dwv/dwv_encoder.h"
#include "formats/protocol/format_row.h"

namespace norvane {
namespace {

constexpr const char* kExtensions[] = {"dwv"};

int Encode(Stream* output, const EncodeInputs& inputs, ErrorContext* errorContext) {
  return DwvEncode(output, inputs.wave, kWholeStream, errorContext);
}

int Reencode(Stream* output, Stream* oldStream, uint64_t oldLength, const EncodeInputs& inputs,
             ErrorContext* errorContext) {
  return DwvReencode(output, oldStream, oldLength, inputs.wave, kWholeStream, errorContext);
}

}  // namespace

// The row the format registry names (src/formats/CMakeLists.txt). A
// sound's decoder writes while it is expanded, so it stays in job order.
extern const FormatRow kDwvFormat;
const FormatRow kDwvFormat{
    .name = kDwvName,
    .extensions = kExtensions,
    .group = ModuleGroup::kConvert,
    .create = DwvDecoderCreateFn,
    .itemsNamedAfterContainer = true,
    .decodesAhead = false,
    .pack = {.input = PackInput::kSound, .encode = Encode, .reencode = Reencode},
};

}  // namespace norvane
