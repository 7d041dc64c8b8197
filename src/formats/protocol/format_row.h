// The row each format module declares of itself, once, in its own folder
// (<name>_format.cpp): its name, the extensions it is known by, where a
// top-level file of it writes, the formats its items may be (by name, so
// that modules never include one another), its decoder, and what the
// packer writes it with. The job's module tables, the packer, the dialog's
// file filter and the usage texts all read these rows through the format
// registry (formats/registry/format_registry.h).
#pragma once

#include <cstdint>
#include <span>

#include "core/error_context.h"
#include "core/picture.h"
#include "core/stream.h"
#include "formats/protocol/archive_writing.h"
#include "formats/protocol/decoder_object.h"

namespace norvane {

// Where a top-level file of a format writes.
enum class ModuleGroup {
  kArchive,  // relative directory: the input file's relative name
  kConvert,  // relative directory: "convert"
};

// A format the items of an archive may be, by its row's name.
struct NestedFormat {
  const char* name = nullptr;
  // A nested archive's members go into a folder named after it: the item
  // name is pushed as a joined additional path for this offer and popped
  // again as soon as the offer did not handle it.
  bool ownFolder = false;
};

// What norvane-pack makes a file of a format from.
enum class PackInput {
  kNone,      // the packer does not write the format
  kFolder,    // an archive: the files of a folder
  kPictures,  // one picture or more (PNG or BMP files)
  kPicture,   // exactly one picture
  kSound,     // exactly one RIFF WAVE file
};

// An encode whose type code is the one its pictures call for.
constexpr int kTypeCodeFromPictures = -1;

// What an encoder writes from, as the packer read it.
struct EncodeInputs {
  // A fresh encode: count pictures, in order.
  const Picture* pictures = nullptr;
  // A re-encode: one pointer per item that the conversion makes of the old
  // member, in its order; none keeps the picture the item's stored bytes
  // decode to.
  const Picture* const* items = nullptr;
  uint32_t count = 0;
  // A re-encode: the member's edited table as bytes (a DBM's parts table);
  // none keeps the stored one.
  const uint8_t* table = nullptr;
  uint32_t tableSize = 0;
  // A sound format: the RIFF WAVE image, from the stream's position to its
  // end; the stream is put back.
  Stream* wave = nullptr;
  // A fresh encode: one of the row's type codes, or kTypeCodeFromPictures.
  int typeCode = kTypeCodeFromPictures;
};

// Writes a new file of the format to output at its position (-o OUT.<ext>).
// 1, or 0 with the message recorded (the caller adds the file's name).
using EncodeFn = int (*)(Stream* output, const EncodeInputs& inputs, ErrorContext* errorContext);
// Writes the member old (oldLength bytes of oldStream from its position; the
// stream is put back) again with the edited inputs, keeping every field the
// conversion does not read: an unedited member comes back byte for byte.
// 1, or 0 with the message recorded.
using ReencodeFn = int (*)(Stream* output, Stream* oldStream, uint64_t oldLength,
                           const EncodeInputs& inputs, ErrorContext* errorContext);

// A member as an archive's index stores it, for a rewrite that keeps it.
struct StoredMember {
  const uint8_t* name = nullptr;  // the index's name field, zero-terminated only when shorter
  uint32_t nameSize = 0;          // the field's bytes
  uint64_t offset = 0;            // from the archive's first byte
  uint64_t size = 0;
};

constexpr uint32_t kMostLayoutBytes = 512;

// What a rewrite of an archive keeps of the old one's own layout, carried
// from the format's reader to its writer.
struct ArchiveLayout {
  // The format's older index layout (the packer's option asks for it when
  // building; a patch keeps the base's).
  bool olderLayout = false;
  // Header bytes the readers do not examine, kept as the old archive holds
  // them; 0: none (zeros are written).
  uint32_t headerSize = 0;
  uint8_t header[kMostLayoutBytes] = {};
};

// Member i of a decoder that the format's create function made.
using StoredMemberFn = StoredMember (*)(DecoderObject* decoder, uint32_t i);
// The layout that decoder read; 0 when its stream could not be read again.
using StoredLayoutFn = int (*)(DecoderObject* decoder, ArchiveLayout* layout);
// Every refusal of the writer, before any output exists; 1 when the entries
// would be written (a message naming the member otherwise).
using ArchiveCheckFn = int (*)(const ArchiveEntry* entries, uint32_t count,
                               const ArchiveLayout& layout, ErrorContext* errorContext);
// Writes the archive of entries to output at its position; 1 on success.
using ArchiveWriteFn = int (*)(const ArchiveEntry* entries, uint32_t count,
                               const ArchiveLayout& layout, Stream* output,
                               ErrorContext* errorContext);

// How the packer writes a format. An archive has the four archive slots; a
// picture or sound format its encoders.
struct FormatPacking {
  PackInput input = PackInput::kNone;
  // The norvane-pack option that only this format takes, as the usage shows
  // it ("--abm-type TYPE"); none.
  const char* option = nullptr;
  // The type codes a fresh encode may be asked for; empty: none.
  std::span<const uint8_t> typeCodes = {};
  EncodeFn encode = nullptr;
  ReencodeFn reencode = nullptr;
  StoredMemberFn storedMember = nullptr;
  StoredLayoutFn storedLayout = nullptr;
  ArchiveCheckFn checkArchive = nullptr;
  ArchiveWriteFn writeArchive = nullptr;
};

struct FormatRow {
  // Also the stem of the module's messages and its decoders' head.stem:
  // "AOS", "DPK", "ABM", "DBM", "DWV".
  const char* name = nullptr;
  // Lower case, without the dot; the first is the one the usage shows.
  std::span<const char* const> extensions = {};
  ModuleGroup group = ModuleGroup::kConvert;
  // What an item may be, in the order it is offered; empty for pictures
  // and sounds.
  std::span<const NestedFormat> nests = {};
  DecoderCreateFn create = nullptr;
  // The decoder over data that create declined with a note saying it can
  // be salvaged (a file cut short); none for a module that salvages nothing.
  DecoderCreateFn salvage = nullptr;
  // Pictures and sounds are named after the file they come from
  // (ImageItemName): an item's name path then says only what its name adds.
  bool itemsNamedAfterContainer = false;
  // A picture module: with several threads its decoder is made and its
  // pictures decoded on a worker (DecodeAhead).
  bool decodesAhead = false;
  // 1 when the format would certainly decline data without a word (no
  // error, no damage note), so that a later offer may decode ahead; none:
  // never certain.
  int (*certainlyDeclines)(Stream* stream, uint64_t length) = nullptr;
  FormatPacking pack = {};
};

}  // namespace norvane
