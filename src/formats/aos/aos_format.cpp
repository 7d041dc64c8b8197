// The AOS format's row: an archive whose members may be ABM pictures, built
// and patched by the packer in either index layout (V2, or V1 as the older).
#include "core/byte_order.h"
#include "formats/aos/aos.h"
#include "formats/aos/aos_writer.h"
#include "formats/protocol/format_row.h"

namespace norvane {
namespace {

constexpr const char* kExtensions[] = {"aos"};
// An AOS member may be an ABM picture.
constexpr NestedFormat kNests[] = {{.name = "ABM", .ownFolder = false}};

static_assert(kAosV2HeaderSize <= kMostLayoutBytes);

StoredMember Stored(DecoderObject* decoder, uint32_t i) {
  const auto* aos = static_cast<const AosDecoder*>(decoder);
  StoredMember member;
  if (aos->version == AosIndexVersion::kV2) {
    const uint8_t* entry = aos->v2Records.data() + size_t{kAosV2EntrySize} * i;
    member.name = entry;
    member.nameSize = kAosV2NameSize;
    member.offset = ReadU32Le(entry + 32);
    member.size = ReadU32Le(entry + 36);
  } else {
    const AosV1Entry& entry = aos->v1Entries[i];
    member.name = entry.name;
    member.nameSize = kAosV1NameSize;
    member.offset = entry.position;
    member.size = entry.size;
  }
  return member;
}

// V1, or V2 with the header bytes that the readers do not examine.
int Layout(DecoderObject* decoder, ArchiveLayout* layout) {
  const auto* aos = static_cast<const AosDecoder*>(decoder);
  layout->olderLayout = aos->version == AosIndexVersion::kV1;
  layout->headerSize = 0;
  if (aos->version != AosIndexVersion::kV2) return 1;
  Stream* stream = decoder->head.stream;
  if (!StreamSeek(stream, static_cast<int64_t>(decoder->head.start), StreamSeekBegin) ||
      StreamRead(stream, layout->header, kAosV2HeaderSize) != kAosV2HeaderSize) {
    return 0;
  }
  layout->headerSize = kAosV2HeaderSize;
  return 1;
}

AosWriteOptions OptionsOf(const ArchiveLayout& layout) {
  AosWriteOptions options;
  options.version = layout.olderLayout ? AosIndexVersion::kV1 : AosIndexVersion::kV2;
  if (!layout.olderLayout && layout.headerSize == kAosV2HeaderSize) {
    options.v2Header = layout.header;
  }
  return options;
}

int Check(const ArchiveEntry* entries, uint32_t count, const ArchiveLayout& layout,
          ErrorContext* errorContext) {
  return AosCheckArchive(entries, count, OptionsOf(layout), errorContext);
}

int Write(const ArchiveEntry* entries, uint32_t count, const ArchiveLayout& layout, Stream* output,
          ErrorContext* errorContext) {
  return AosWriteArchive(entries, count, OptionsOf(layout), output, errorContext);
}

}  // namespace

// The row the format registry names (src/formats/CMakeLists.txt).
extern const FormatRow kAosFormat;
const FormatRow kAosFormat{
    .name = kAosName,
    .extensions = kExtensions,
    .group = ModuleGroup::kArchive,
    .nests = kNests,
    .create = AosDecoderCreateFn,
    .salvage = AosSalvageDecoderCreateFn,
    .certainlyDeclines = AosCertainlyDeclines,
    .pack = {.input = PackInput::kFolder,
             .option = "--aos-v1",
             .storedMember = Stored,
             .storedLayout = Layout,
             .checkArchive = Check,
             .writeArchive = Write},
};

}  // namespace norvane
