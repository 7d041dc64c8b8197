// What the archive writers share: a member to be stored (its name and where
// its bytes come from), the entries of an archive, the check of a name against an index field, and the
// copy of a member's bytes into the archive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/error_context.h"
#include "core/stream.h"

namespace norvane {

// One member of an archive being written. Its bytes are size bytes of
// stream from offset; they pass through a small buffer, so no member is ever
// held whole in memory.
struct ArchiveSource {
  const char* name = nullptr;   // as stored in the index (Shift-JIS)
  const char* shown = nullptr;  // what messages name (a file's path); none: name
  Stream* stream = nullptr;
  // Without a stream: the file (internal form) opened only while its bytes
  // are copied, so that a folder of thousands of files needs one open file.
  const char* path = nullptr;
  uint64_t offset = 0;
  uint64_t size = 0;
  // The stream is a whole file listed with this size: a file that is not
  // that size any more, before or after its bytes are copied, changed while
  // the archive was written.
  bool wholeFile = false;
  // The name comes from an archive that is read as it is (no check of its
  // characters, only of its length).
  bool storedName = false;
};

// One entry of an archive being written: a member, or in a format whose
// archives nest, a nested archive of its own entries, written in place to
// any depth so that no nested archive is ever built in memory or on disk
// first.
struct ArchiveEntry {
  // The name and, for a plain member, its bytes; source.stream is not used
  // for a nested archive.
  ArchiveSource source;
  // A nested archive: its entries (at least one); none for a plain member.
  const ArchiveEntry* children = nullptr;
  uint32_t childCount = 0;
  bool nested = false;
};

enum class ArchiveNameVerdict {
  kFits,
  kEmpty,
  kTooLong,     // more bytes than the field holds before its terminating zero
  kNotShiftJis  // a byte sequence that is no Shift-JIS character, or a
                // character the system carries for a name code page 932
                // cannot hold
};
// Checks name against a field of fieldSize bytes (the terminating zero
// included).
ArchiveNameVerdict ArchiveCheckName(const char* name, size_t fieldSize, bool storedName);

// Records the message for a refused name, naming the member; 1 when the
// name fits.
[[nodiscard]] int ArchiveAcceptName(const ArchiveSource& source, size_t fieldSize,
                                    bool allowEmpty, ErrorContext* errorContext);

// Records text followed by "(" + the member's shown name + ")".
void ArchiveRecordNamed(ErrorContext* errorContext, const char* text, const ArchiveSource& source);

// Copies the member's bytes to output at its position; 1 when all arrived,
// otherwise the message is recorded (read, write, or a file that changed).
[[nodiscard]] int ArchiveCopyMember(const ArchiveSource& source, Stream* output,
                                    ErrorContext* errorContext);

// Writes count zero bytes; 1 when all were written, the message recorded
// otherwise.
[[nodiscard]] int ArchiveWriteBytes(Stream* output, const void* bytes, uint64_t count,
                                    ErrorContext* errorContext);

}  // namespace norvane
