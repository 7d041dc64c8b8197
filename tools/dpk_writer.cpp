/*
 * Assembles one archive through a ByteSink, so that building in memory, writing to a file and
 * nesting an archive inside another share a single routine. The header and entry table are filled
 * in a buffer and sent before the members' data, because their sizes and the total must be known
 * by then.
 */
#include "dpk_writer.h"

namespace norvane::fixtures {
namespace {

// Each refusal happens before the first write, so a rejected list leaves the sink untouched.
bool WriteDpk(ByteSink& sink, const std::vector<ArchiveMember>& members,
              const DpkOptions& options) {
  if (members.empty() || members.size() > 0xFFFF) return false;
  std::vector<uint8_t> head(kDpkHeaderSize + kDpkEntrySize * members.size(), 0);
  uint64_t total = head.size() + options.trailing;
  for (size_t k = 0; k < members.size(); ++k) {
    uint8_t* entry = &head[kDpkHeaderSize + kDpkEntrySize * k];
    const uint64_t size = members[k].Size();
    if (!PutName(entry, 16, members[k].name) || size > UINT32_MAX) return false;
    PutU32Le(entry + 16, static_cast<uint32_t>(size));
    total += size;
  }
  // Members of 10 and 5 bytes with 3 trailing bytes give 8 + 40 + 15 + 3 = 66 before the delta.
  const int64_t stored = static_cast<int64_t>(total) + options.totalSizeDelta;
  if (stored < 0 || stored > int64_t{UINT32_MAX}) return false;
  head[0] = 'P';
  head[1] = 'A';
  PutU16Le(&head[2], static_cast<uint32_t>(members.size()));
  PutU32Le(&head[4], static_cast<uint32_t>(stored));
  sink.Write(head.data(), head.size());
  for (const ArchiveMember& member : members) sink.Member(member);
  sink.Zeros(options.trailing);
  return true;
}

}  // namespace

std::vector<uint8_t> DpkBuild(const std::vector<ArchiveMember>& members,
                              const DpkOptions& options) {
  std::vector<uint8_t> out;
  ByteSink sink(&out);
  if (!WriteDpk(sink, members, options)) out.clear();
  return out;
}

bool DpkWriteFile(const std::string& path, const std::vector<ArchiveMember>& members,
                  const DpkOptions& options) {
  return WriteToFile(path, [&](ByteSink& sink) { return WriteDpk(sink, members, options); });
}

// A refused member list yields a member with empty data.
ArchiveMember DpkMember(std::string name, const std::vector<ArchiveMember>& members,
                        const DpkOptions& options) {
  ArchiveMember member;
  member.name = std::move(name);
  member.data = DpkBuild(members, options);
  return member;
}

}  // namespace norvane::fixtures
