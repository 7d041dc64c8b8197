// The DBM format's row: LZSS-compressed pictures in three arrangements; the
// packer encodes one picture (its alpha as the format's mask) and
// re-encodes an edited member, its parts table included.
#include "formats/dbm/dbm.h"
#include "formats/dbm/dbm_encoder.h"
#include "formats/protocol/format_row.h"

namespace norvane {
namespace {

constexpr const char* kExtensions[] = {"dbm"};

int Encode(Stream* output, const EncodeInputs& inputs, ErrorContext* errorContext) {
  if (inputs.pictures == nullptr || inputs.count != 1) return 0;
  return DbmEncode(output, DbmDefaultLayout(inputs.pictures[0]), inputs.pictures, 1, errorContext);
}

int Reencode(Stream* output, Stream* oldStream, uint64_t oldLength, const EncodeInputs& inputs,
             ErrorContext* errorContext) {
  return DbmReencode(output, oldStream, oldLength, inputs.items, inputs.count, inputs.table,
                     inputs.tableSize, errorContext);
}

}  // namespace

// The row the format registry names (src/formats/CMakeLists.txt).
extern const FormatRow kDbmFormat;
const FormatRow kDbmFormat{
    .name = kDbmName,
    .extensions = kExtensions,
    .group = ModuleGroup::kConvert,
    .create = DbmDecoderCreateFn,
    .itemsNamedAfterContainer = true,
    .decodesAhead = true,
    .pack = {.input = PackInput::kPicture, .encode = Encode, .reencode = Reencode},
};

}  // namespace norvane
