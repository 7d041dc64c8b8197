// Writes DPK archives: "PA", the entry count, the archive size, 20-byte
// entries (name, size) and the members' data back to back. A member may be
// a DPK archive of its own members, written in place to any depth, so no
// nested archive is ever built in memory or on disk first.
#pragma once

#include <cstdint>

#include "core/error_context.h"
#include "core/stream.h"
#include "formats/dpk/dpk.h"
#include "formats/protocol/archive_writing.h"

namespace norvane {

constexpr uint32_t kDpkMostEntries = 0xFFFF;

// The bytes the archive of these entries takes; 0 with the message recorded
// when it does not fit the 32-bit size field (or an entry count is out of
// range), naming the member.
[[nodiscard]] uint64_t DpkArchiveSize(const ArchiveEntry* entries, uint32_t count,
                                      ErrorContext* errorContext);

// Writes the archive of entries to output at its position. Refuses, with a
// message naming the member, a name of more than 15 bytes or one that is not
// Shift-JIS, an empty member or nested archive, more than 65535 entries in
// one archive and sizes past the 32-bit fields; every check of an archive
// comes before its first byte. 1 on success.
[[nodiscard]] int DpkWriteArchive(const ArchiveEntry* entries, uint32_t count, Stream* output,
                                  ErrorContext* errorContext);

}  // namespace norvane
