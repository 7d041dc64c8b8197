// Writes DPK archives straight from the layout description: "PA", the
// entry count N, the archive size T, N 20-byte entries (16-byte name, size)
// and the members' data back to back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive_member.h"

namespace norvane::fixtures {

struct DpkOptions {
  uint32_t trailing = 0;         // bytes after the last member (T counts them)
  int64_t totalSizeDelta = 0;    // added to the true archive size stored as T
};

// Names must be at most 15 bytes and there must be 1 to 65535 members;
// otherwise the result is empty.
std::vector<uint8_t> DpkBuild(const std::vector<ArchiveMember>& members,
                              const DpkOptions& options = {});
bool DpkWriteFile(const std::string& path, const std::vector<ArchiveMember>& members,
                  const DpkOptions& options = {});

// A member holding a whole DPK archive of its own.
ArchiveMember DpkMember(std::string name, const std::vector<ArchiveMember>& members,
                        const DpkOptions& options = {});

constexpr uint32_t kDpkHeaderSize = 8;
constexpr uint32_t kDpkEntrySize = 20;

}  // namespace norvane::fixtures
