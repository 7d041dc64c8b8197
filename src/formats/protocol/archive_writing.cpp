/*
 * Checks member names against a fixed index field and puts bytes into an archive that is being
 * written. A refused name is turned into a recorded message, with the member named in brackets
 * behind the text. Member bytes come from a given stream or from a file opened just for the copy,
 * and pass through one buffer. Nothing is kept between calls, and output is written wherever it
 * stands, so the caller decides the order.
 */
#include "formats/protocol/archive_writing.h"

#include <cstring>

#include "core/memory.h"
#include "core/message.h"
#include "core/sjis.h"

namespace norvane {
namespace {

constexpr uint32_t kCopyBufferSize = 256 * 1024;

// Lead bytes 0xF0 to 0xF9 carry what code page 932 cannot hold (the
// platform's text conversion): a name with one would be stored as the
// system's escape, not as the character the user sees.
constexpr uint8_t kCarriedFirst = 0xF0;
constexpr uint8_t kCarriedLast = 0xF9;

bool SingleByteCharacter(uint8_t byte) { return byte < 0x80 || (byte >= 0xA1 && byte <= 0xDF); }

const char* WriteFailedText() { return SJIS_TEXT("書庫の書き込みに失敗しました"); }

}  // namespace

// Characters are checked before length, so a name that fails both ways is reported as
// kNotShiftJis. A stored name skips the character check but must still be non-empty and fit.
ArchiveNameVerdict ArchiveCheckName(const char* name, size_t fieldSize, bool storedName) {
  const size_t length = TextLength(name);
  if (length == 0) return ArchiveNameVerdict::kEmpty;
  if (!storedName) {
    const auto* p = reinterpret_cast<const uint8_t*>(name);
    for (size_t i = 0; i < length; ++i) {
      if (SingleByteCharacter(p[i])) continue;
      // The bound is tested before the trail byte is read, so a lead byte at the very end is
      // refused. The pair 0x83 0x5C passes as one character, and the extra ++i below keeps 0x5C
      // from being judged by itself.
      if (!SjisIsLead(p[i]) || i + 1 >= length || !SjisIsTrail(p[i + 1]) ||
          (p[i] >= kCarriedFirst && p[i] <= kCarriedLast)) {
        return ArchiveNameVerdict::kNotShiftJis;
      }
      ++i;
    }
  }
  // The terminating zero needs a place too: in a field of 16 bytes, 15 bytes fit and 16 do not.
  if (length + 1 > fieldSize) return ArchiveNameVerdict::kTooLong;
  return ArchiveNameVerdict::kFits;
}

void ArchiveRecordNamed(ErrorContext* errorContext, const char* text, const ArchiveSource& source) {
  const char* shown = source.shown != nullptr ? source.shown : source.name;
  TextHolder line(TextConcat(text, "(", shown != nullptr ? shown : "", ")"));
  if (line == nullptr) {
    // Without memory for the longer line, the plain text is still recorded.
    ErrorContextSetError(errorContext, text);
    return;
  }
  ErrorContextSetError(errorContext, line.get());
}

int ArchiveAcceptName(const ArchiveSource& source, size_t fieldSize, bool allowEmpty,
                      ErrorContext* errorContext) {
  switch (ArchiveCheckName(source.name, fieldSize, source.storedName)) {
    case ArchiveNameVerdict::kFits:
      return 1;
    case ArchiveNameVerdict::kEmpty:
      if (allowEmpty) return 1;
      ArchiveRecordNamed(errorContext, SJIS_TEXT("名前のないメンバーはこの書庫に入れられません"),
                         source);
      return 0;
    case ArchiveNameVerdict::kTooLong:
      ArchiveRecordNamed(errorContext,
                         fieldSize > 16 ? SJIS_TEXT("名前が31バイトを超えています")
                                        : SJIS_TEXT("名前が15バイトを超えています"),
                         source);
      return 0;
    case ArchiveNameVerdict::kNotShiftJis:
      ArchiveRecordNamed(errorContext, SJIS_TEXT("名前をShift-JISで表せません"), source);
      return 0;
  }
  return 0;
}

// A null bytes pointer means zeros, taken from the static block again and again. A count of 10000
// goes out as 4096, 4096 and 1808; a count of 0 writes nothing and succeeds.
int ArchiveWriteBytes(Stream* output, const void* bytes, uint64_t count,
                      ErrorContext* errorContext) {
  static const uint8_t kZeros[4096] = {};
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    const uint32_t n = count < sizeof kZeros ? static_cast<uint32_t>(count) : sizeof kZeros;
    if (StreamWrite(output, p != nullptr ? p : kZeros, n) != n) {
      ErrorContextSetError(errorContext, WriteFailedText());
      return 0;
    }
    if (p != nullptr) p += n;
    count -= n;
  }
  return 1;
}

int ArchiveCopyMember(const ArchiveSource& source, Stream* output, ErrorContext* errorContext) {
  if (source.stream == nullptr) {
    StreamHolder file(FileStreamCreate());
    if (file == nullptr) {
      ErrorContextSetMemoryError(errorContext, SJIS_TEXT("ファイルストリーム(書庫作成)"), 0);
      return 0;
    }
    if (source.path == nullptr ||
        !StreamOpen(file.get(), source.path, StreamAccessRead, StreamOpenExisting)) {
      ArchiveRecordNamed(errorContext, SJIS_TEXT("書き込み中にファイルが変わりました"), source);
      return 0;
    }
    // The copy of source now has a stream, so the call below goes no deeper. Setting wholeFile
    // makes it compare the file's size with the listed one, and the holder keeps the file open
    // until that call returns.
    ArchiveSource opened = source;
    opened.stream = file.get();
    opened.wholeFile = true;
    return ArchiveCopyMember(opened, output, errorContext);
  }
  const char* changed = SJIS_TEXT("書き込み中にファイルが変わりました");
  uint64_t size = 0;
  if (source.wholeFile && (!StreamSize(source.stream, &size) || size != source.size)) {
    ArchiveRecordNamed(errorContext, changed, source);
    return 0;
  }
  // This comes after the size check, so a file listed as empty that has since grown is still
  // refused.
  if (source.size == 0) return 1;
  if (!StreamSeek(source.stream, static_cast<int64_t>(source.offset), StreamSeekBegin)) {
    ArchiveRecordNamed(errorContext, SJIS_TEXT("メンバーが読み込めません"), source);
    return 0;
  }
  MemBuffer buffer;
  if (!buffer.Allocate(kCopyBufferSize)) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("複写バッファ(書庫作成)"), kCopyBufferSize);
    return 0;
  }
  switch (StreamCopy(source.stream, output, source.size, buffer.data(), kCopyBufferSize)) {
    case StreamCopyResult::kDone:
      break;
    case StreamCopyResult::kReadFailed:
      ArchiveRecordNamed(errorContext, source.wholeFile ? changed : SJIS_TEXT("メンバーが読み込めません"),
                         source);
      return 0;
    case StreamCopyResult::kWriteFailed:
      ErrorContextSetError(errorContext, WriteFailedText());
      return 0;
  }
  // A file that grew during the copy still delivers all the bytes asked for, so only this second
  // look at its size reveals the change. By then the bytes are already in output.
  if (source.wholeFile && (!StreamSize(source.stream, &size) || size != source.size)) {
    ArchiveRecordNamed(errorContext, changed, source);
    return 0;
  }
  return 1;
}

}  // namespace norvane
