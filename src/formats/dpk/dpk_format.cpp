// The DPK format's row: an archive whose members may be DPK archives again
// (each one folder deeper), DBM pictures or DWV sounds; the packer builds a
// folder's subfolders as nested archives.
#include "formats/dpk/dpk.h"
#include "formats/dpk/dpk_writer.h"
#include "formats/protocol/format_row.h"

namespace norvane {
namespace {

constexpr const char* kExtensions[] = {"dpk"};
// A picture or a sound stays in this archive's folder.
constexpr NestedFormat kNests[] = {
    {.name = "DPK", .ownFolder = true},
    {.name = "DBM", .ownFolder = false},
    {.name = "DWV", .ownFolder = false},
};

StoredMember Stored(DecoderObject* decoder, uint32_t i) {
  const DpkIndexEntry& entry = static_cast<const DpkDecoder*>(decoder)->index[i];
  return StoredMember{
      .name = entry.name, .nameSize = kDpkNameSize, .offset = entry.offset, .size = entry.size};
}

int Check(const ArchiveEntry* entries, uint32_t count, const ArchiveLayout&,
          ErrorContext* errorContext) {
  return DpkArchiveSize(entries, count, errorContext) != 0 ? 1 : 0;
}

int Write(const ArchiveEntry* entries, uint32_t count, const ArchiveLayout&, Stream* output,
          ErrorContext* errorContext) {
  return DpkWriteArchive(entries, count, output, errorContext);
}

}  // namespace

// The row the format registry names (src/formats/CMakeLists.txt).
extern const FormatRow kDpkFormat;
const FormatRow kDpkFormat{
    .name = kDpkName,
    .extensions = kExtensions,
    .group = ModuleGroup::kArchive,
    .nests = kNests,
    .create = DpkDecoderCreateFn,
    .salvage = DpkSalvageDecoderCreateFn,
    .certainlyDeclines = DpkCertainlyDeclines,
    .pack = {.input = PackInput::kFolder,
             .storedMember = Stored,
             .checkArchive = Check,
             .writeArchive = Write},
};

}  // namespace norvane
