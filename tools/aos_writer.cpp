/*
 * Lays out AOS archives in two index layouts and sends them through a ByteSink to a vector or a
 * file. WriteV2 puts one index before all the data, while WriteV1 repeats index and data for each
 * block. Both write member data in index order, which the offsets rely on. On failure the Build
 * functions return an empty vector and the WriteFile functions return false.
 */
#include "aos_writer.h"

namespace norvane::fixtures {
namespace {

// Every check comes before the first write, so false leaves the sink untouched. The stored index
// size includes the padding but not the gap: two members with neither give an index of 80 bytes
// and data at 353.
bool WriteV2(ByteSink& sink, const std::vector<ArchiveMember>& members,
             const AosV2Options& options) {
  const uint64_t indexSize = uint64_t{kAosV2EntrySize} * members.size() + options.indexPadding;
  const uint64_t dataOffset = kAosV2HeaderSize + indexSize + options.gapBeforeData;
  if (dataOffset > UINT32_MAX) return false;

  std::vector<uint8_t> head(kAosV2HeaderSize + indexSize + options.gapBeforeData, 0);
  PutU32Le(&head[4], static_cast<uint32_t>(dataOffset));
  PutU32Le(&head[8], static_cast<uint32_t>(indexSize));
  uint64_t offset = 0;  // from the start of the data area
  for (size_t k = 0; k < members.size(); ++k) {
    uint8_t* entry = &head[kAosV2HeaderSize + kAosV2EntrySize * k];
    const uint64_t size = members[k].Size();
    // Members that each fit in 32 bits can still add up to an offset that does not.
    if (!PutName(entry, 32, members[k].name) || size > UINT32_MAX || offset > UINT32_MAX) {
      return false;
    }
    PutU32Le(entry + 32, static_cast<uint32_t>(offset));
    PutU32Le(entry + 36, static_cast<uint32_t>(size));
    offset += size;
  }
  sink.Write(head.data(), head.size());
  for (const ArchiveMember& member : members) sink.Member(member);
  sink.Zeros(options.trailing);
  return true;
}

// A record's first byte tells a file from a closing record, so a name must not start with either
// marker. The 16-byte field also needs room for a terminating zero.
bool ValidV1Name(const std::string& name) {
  return !name.empty() && name.size() <= 15 && static_cast<uint8_t>(name[0]) != 0x00 &&
         static_cast<uint8_t>(name[0]) != 0xFF;
}

bool WriteV1(ByteSink& sink, const std::vector<AosV1Block>& blocks) {
  if (blocks.empty()) return false;
  for (size_t b = 0; b < blocks.size(); ++b) {
    const AosV1Block& block = blocks[b];
    const size_t count = block.members.size();
    // Offsets count from the end of each record; the data follows the
    // closing record directly.
    std::vector<uint8_t> records(kAosV1RecordSize * (count + 1), 0);
    uint64_t dataSize = 0;
    for (size_t k = 0; k < count; ++k) {
      const ArchiveMember& member = block.members[k];
      uint8_t* record = &records[kAosV1RecordSize * k];
      // The closing record counts too, hence count - k. Members of 100 and 50 bytes get offsets 64
      // and 32 + 100 = 132.
      const uint64_t recordsAfter = kAosV1RecordSize * (count - k);
      const uint64_t offset = recordsAfter + dataSize;
      if (!ValidV1Name(member.name) || !PutName(record, 16, member.name) ||
          offset > UINT32_MAX || member.Size() > UINT32_MAX) {
        return false;
      }
      PutU32Le(record + 16, static_cast<uint32_t>(offset));
      PutU32Le(record + 20, static_cast<uint32_t>(member.Size()));
      dataSize += member.Size();
    }
    // The last block's closing record stays zero, which ends the index. Otherwise the distance to
    // the next block runs from the closing record's end over data and slack.
    uint8_t* closing = &records[kAosV1RecordSize * count];
    const bool last = b + 1 == blocks.size();
    if (!last) {
      const uint64_t toNextBlock = dataSize + block.slack;
      if (toNextBlock > UINT32_MAX) return false;
      closing[0] = 0xFF;
      PutU32Le(closing + 16, static_cast<uint32_t>(toNextBlock));
    }
    sink.Write(records.data(), records.size());
    for (const ArchiveMember& member : block.members) sink.Member(member);
    sink.Zeros(block.slack);
  }
  return true;
}

}  // namespace

std::vector<uint8_t> AosV2Build(const std::vector<ArchiveMember>& members,
                                const AosV2Options& options) {
  std::vector<uint8_t> out;
  ByteSink sink(&out);
  if (!WriteV2(sink, members, options)) out.clear();
  return out;
}

bool AosV2WriteFile(const std::string& path, const std::vector<ArchiveMember>& members,
                    const AosV2Options& options) {
  return WriteToFile(path, [&](ByteSink& sink) { return WriteV2(sink, members, options); });
}

std::vector<uint8_t> AosV1Build(const std::vector<AosV1Block>& blocks) {
  std::vector<uint8_t> out;
  ByteSink sink(&out);
  if (!WriteV1(sink, blocks)) out.clear();
  return out;
}

bool AosV1WriteFile(const std::string& path, const std::vector<AosV1Block>& blocks) {
  return WriteToFile(path, [&](ByteSink& sink) { return WriteV1(sink, blocks); });
}

}  // namespace norvane::fixtures
