// Writes AOS archives in either index layout, the members' bytes copied from
// their streams piece by piece: V2 (a 273-byte header, 40-byte index entries,
// the data area) or V1 (one block: 32-byte file records, an end record, the
// data).
#pragma once

#include <cstdint>

#include "core/error_context.h"
#include "core/stream.h"
#include "formats/aos/aos.h"
#include "formats/protocol/archive_writing.h"

namespace norvane {

struct AosWriteOptions {
  AosIndexVersion version = AosIndexVersion::kV2;
  // V2: a header whose bytes the readers do not examine (0 to 3, 12 to 272)
  // are kept, as an archive being patched holds them; none: zeros.
  const uint8_t* v2Header = nullptr;  // kAosV2HeaderSize bytes
};

// Writes members, in order, to output at its position: plain members only,
// since an AOS archive holds no archive of its own. Refuses, with a
// message naming the member, a name that does not fit its field (31 bytes in
// V2, 15 in V1; V1 names may not be empty) or is not Shift-JIS, an empty
// member (readers never list one), and any size or offset past the
// layout's 32-bit fields. Nothing is checked only halfway: every refusal
// comes before the first byte is written. 1 on success.
[[nodiscard]] int AosWriteArchive(const ArchiveEntry* members, uint32_t count,
                                  const AosWriteOptions& options, Stream* output,
                                  ErrorContext* errorContext);

// The same checks alone, before any output exists; 1 when the members
// would be written.
[[nodiscard]] int AosCheckArchive(const ArchiveEntry* members, uint32_t count,
                                  const AosWriteOptions& options, ErrorContext* errorContext);

}  // namespace norvane
