// Writes AOS archives in both index layouts, straight from the layout
// description, so that tests, benchmarks and the sample set read archives
// that no reader of ours produced.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive_member.h"

namespace norvane::fixtures {

// V2: a 273-byte header (D at offset 4, I at offset 8), the index of 40-byte
// entries (32-byte name, data offset from D, size), then the data area at D.
struct AosV2Options {
  uint32_t gapBeforeData = 0;  // bytes between the index's end and D
  uint32_t indexPadding = 0;   // extra index bytes after the last entry (I mod 40)
  uint32_t trailing = 0;       // bytes after the last member
};

// Members are stored back to back in the data area, in order. A member whose
// name is longer than 31 bytes makes the result empty.
std::vector<uint8_t> AosV2Build(const std::vector<ArchiveMember>& members,
                                const AosV2Options& options = {});
// The same layout written to a file, members produced piece by piece.
bool AosV2WriteFile(const std::string& path, const std::vector<ArchiveMember>& members,
                    const AosV2Options& options = {});

// V1: a chain of blocks; each block is its 32-byte file records, a closing
// record (0xFF: next block follows; 0x00: end of the index) and its members'
// data. File record offsets count from the end of the record.
struct AosV1Block {
  std::vector<ArchiveMember> members;
  uint32_t slack = 0;  // spare bytes after this block's data
};

// Names must be 1 to 15 bytes (their first byte never 0x00 or 0xFF);
// otherwise the result is empty.
std::vector<uint8_t> AosV1Build(const std::vector<AosV1Block>& blocks);
bool AosV1WriteFile(const std::string& path, const std::vector<AosV1Block>& blocks);

constexpr uint32_t kAosV2HeaderSize = 273;
constexpr uint32_t kAosV2EntrySize = 40;
constexpr uint32_t kAosV1RecordSize = 32;

}  // namespace norvane::fixtures
