#include "platform/text_codec.h"

#include <cstring>

#include "platform/platform.h"
#include "platform/sjis_char.h"

namespace norvane::platform::codec {

namespace {

constexpr uint8_t kEscapeLeadFirst = 0xF0;
constexpr uint8_t kEscapeLeadLast = 0xF9;
constexpr uint32_t kTrailsPerLead = 188;
constexpr uint32_t kByteValues = 256;          // 0 to 255: one outside byte
constexpr uint32_t kShortFirst = 256;          // one code point from U+0080
constexpr uint32_t kShortBase = 0x80;
constexpr uint32_t kShortEnd = 0x480;
constexpr uint32_t kLongFirst = 1280;          // first of two pairs
constexpr uint32_t kLongModulus = 1880;        // values one pair can hold
constexpr uint32_t kLongLeads = 593;           // ceil(0x110000 / 1880)
constexpr uint32_t kMaxCodePoint = 0x10FFFF;

#ifdef _WIN32
constexpr bool kBackslashIsNameChar = false;
#else
// On POSIX systems '\' may be part of a name; only '/' separates.
constexpr bool kBackslashIsNameChar = true;
#endif

// Length and code point of the well-formed UTF-8 sequence at text; 0 when
// the bytes there are not one (overlong forms and surrogates are not).
size_t DecodeUtf8(const uint8_t* text, uint32_t* codePoint) {
  const uint8_t b0 = text[0];
  auto cont = [&](size_t i) { return (text[i] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return 0;
    *codePoint = (b0 & 0x1Fu) << 6 | (text[1] & 0x3Fu);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    const uint32_t cp = (b0 & 0x0Fu) << 12 | (text[1] & 0x3Fu) << 6 | (text[2] & 0x3Fu);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    *codePoint = cp;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    const uint32_t cp = (b0 & 0x07u) << 18 | (text[1] & 0x3Fu) << 12 | (text[2] & 0x3Fu) << 6 |
                        (text[3] & 0x3Fu);
    if (cp < 0x10000 || cp > 0x10FFFF) return 0;
    *codePoint = cp;
    return 4;
  }
  return 0;
}

char* EncodeUtf8(char* out, uint32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | cp >> 6);
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | cp >> 12);
    *out++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | cp >> 18);
    *out++ = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

bool IsEscapeLead(uint8_t byte) { return byte >= kEscapeLeadFirst && byte <= kEscapeLeadLast; }

char* AppendEscape(char* out, uint32_t value) {
  const uint32_t trail = value % kTrailsPerLead;
  *out++ = static_cast<char>(kEscapeLeadFirst + value / kTrailsPerLead);
  *out++ = static_cast<char>(trail < 63 ? 0x40 + trail : 0x80 + (trail - 63));
  return out;
}

uint32_t EscapeValue(uint8_t lead, uint8_t trail) {
  const uint32_t index = trail <= 0x7E ? trail - 0x40u : trail - 0x80u + 63u;
  return (lead - kEscapeLeadFirst) * kTrailsPerLead + index;
}

// A unit the tables may hold: not ASCII (single bytes keep their ASCII
// meaning whatever the system's converter says about 0x5C or 0x7E), not a
// surrogate and not private use (that area is the escape's).
bool TableUnit(uint16_t unit) {
  return unit >= 0x80 && !(unit >= 0xD800 && unit <= 0xF8FF);
}

// Both directions of code page 932, built once from the system's own
// converter. decode is indexed by the single byte or by lead << 8 | trail;
// encode by the UTF-16 unit and gives a single byte (below 0x100) or a pair.
struct Tables {
  uint16_t decode[0x10000];
  uint16_t encode[0x10000];

  Tables() {
    std::memset(decode, 0, sizeof decode);
    std::memset(encode, 0, sizeof encode);
    for (uint32_t byte = 0xA1; byte <= 0xDF; ++byte) {
      const uint8_t bytes[1] = {static_cast<uint8_t>(byte)};
      Add(byte, SystemCp932ToUnit(bytes, 1));
    }
    for (uint32_t lead = 0x81; lead <= 0xFC; ++lead) {
      if (!SjisIsLead(static_cast<uint8_t>(lead)) || IsEscapeLead(static_cast<uint8_t>(lead))) {
        continue;
      }
      for (uint32_t trail = 0x40; trail <= 0xFC; ++trail) {
        if (!SjisIsTrail(static_cast<uint8_t>(trail))) continue;
        const uint8_t bytes[2] = {static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)};
        Add(lead << 8 | trail, SystemCp932ToUnit(bytes, 2));
      }
    }
  }

  void Add(uint32_t code, uint16_t unit) {
    if (!TableUnit(unit)) return;
    decode[code] = unit;
    if (encode[unit] == 0) {
      encode[unit] = static_cast<uint16_t>(code);
      return;
    }
    // Code page 932 holds some characters twice (NEC and IBM rows); the
    // system's converter decides which form is the usual one.
    uint8_t bytes[2];
    const size_t count = SystemUnitToCp932(unit, bytes);
    const uint32_t usual = count == 1 ? bytes[0] : count == 2 ? (bytes[0] << 8 | bytes[1]) : 0;
    if (usual == code) encode[unit] = static_cast<uint16_t>(code);
  }
};

const Tables& GetTables() {
  // Built on first use; a function-local static is initialised once even
  // when several threads convert at the same time.
  static const Tables tables;
  return tables;
}

}  // namespace

char* AppendCodePoint(char* out, uint32_t codePoint) {
  if (codePoint > kMaxCodePoint) codePoint = 0xFFFD;
  if (codePoint < 0x10000) {
    const uint16_t code = GetTables().encode[codePoint];
    if (code != 0 && code < 0x100) {
      *out++ = static_cast<char>(code);
      return out;
    }
    if (code != 0) {
      *out++ = static_cast<char>(code >> 8);
      *out++ = static_cast<char>(code & 0xFF);
      return out;
    }
  }
  if (codePoint >= kShortBase && codePoint < kShortEnd) {
    return AppendEscape(out, kShortFirst + (codePoint - kShortBase));
  }
  out = AppendEscape(out, kLongFirst + codePoint / kLongModulus);
  return AppendEscape(out, codePoint % kLongModulus);
}

char* AppendByte(char* out, uint8_t byte) { return AppendEscape(out, byte); }

const uint8_t* NextPiece(const uint8_t* text, Piece* piece) {
  const uint8_t first = text[0];
  piece->kind = Piece::kByte;
  piece->bytes[0] = first;
  piece->byteCount = 1;
  piece->value = first;
  if (first < 0x80) {
    piece->kind = Piece::kCodePoint;
    return text + 1;
  }
  const Tables& tables = GetTables();
  if (!SjisIsLead(first)) {
    if (tables.decode[first] != 0) {
      piece->kind = Piece::kCodePoint;
      piece->value = tables.decode[first];
    }
    return text + 1;
  }
  const uint8_t second = text[1];
  if (!SjisIsTrail(second)) return text + 1;  // a lone lead byte
  piece->bytes[1] = second;
  piece->byteCount = 2;
  if (!IsEscapeLead(first)) {
    const uint16_t unit = tables.decode[first << 8 | second];
    if (unit != 0) {
      piece->kind = Piece::kCodePoint;
      piece->value = unit;
    }
    return text + 2;
  }
  const uint32_t value = EscapeValue(first, second);
  if (value < kByteValues) {
    // Only the values the encoder makes; an ASCII byte other than '\' here
    // could turn an archive's name into a path.
    if (value >= 0x80 || value == '\\') {
      piece->byteCount = 1;
      piece->bytes[0] = static_cast<uint8_t>(value);
      piece->value = value;
    }
    return text + 2;
  }
  if (value < kLongFirst) {
    piece->kind = Piece::kCodePoint;
    piece->value = kShortBase + (value - kShortFirst);
    return text + 2;
  }
  if (value < kLongFirst + kLongLeads && IsEscapeLead(text[2]) && SjisIsTrail(text[3])) {
    const uint32_t codePoint = (value - kLongFirst) * kLongModulus + EscapeValue(text[2], text[3]);
    if (codePoint >= 0x80 && codePoint <= kMaxCodePoint) {
      piece->kind = Piece::kCodePoint;
      piece->value = codePoint;
      return text + 4;
    }
  }
  return text + 2;  // not an escape this system makes: its two bytes
}

// Writes the inside form of a zero-terminated outside text; out needs room
// for twice its length plus the terminator. Returns the length written.
size_t SjisFromUtf8Into(const char* utf8, uint32_t flags, char* out) {
  const bool path = (flags & kTextPath) != 0;
  const auto* p = reinterpret_cast<const uint8_t*>(utf8);
  char* o = out;
  while (*p != 0) {
    if (*p < 0x80) {
      if (path && *p == '/') {
        *o++ = '\\';
      } else if (path && kBackslashIsNameChar && *p == '\\') {
        // A '\' inside a POSIX name is a character, not a separator.
        o = AppendByte(o, '\\');
      } else {
        *o++ = static_cast<char>(*p);
      }
      ++p;
      continue;
    }
    uint32_t cp = 0;
    const size_t length = DecodeUtf8(p, &cp);
    if (length == 0) {
      o = AppendByte(o, *p++);
    } else {
      o = AppendCodePoint(o, cp);
      p += length;
    }
  }
  *o = '\0';
  return static_cast<size_t>(o - out);
}


bool ResultSize(size_t count, size_t factor, size_t* result) {
  if (count > (SIZE_MAX - 1) / factor) return false;
  *result = count * factor + 1;
  return true;
}

}  // namespace norvane::platform::codec

namespace norvane::platform {

char* SjisFromUtf8(const char* utf8, uint32_t flags) {
  if (utf8 == nullptr) return nullptr;
  size_t room = 0;
  if (!codec::ResultSize(std::strlen(utf8), 2, &room)) return nullptr;
  auto* result = static_cast<char*>(HeapAllocate(room));
  if (result == nullptr) return nullptr;
  codec::SjisFromUtf8Into(utf8, flags, result);
  return result;
}

char* Utf8FromSjis(const char* sjis, uint32_t flags) {
  if (sjis == nullptr) return nullptr;
  const bool path = (flags & kTextPath) != 0;
  size_t room = 0;
  if (!codec::ResultSize(std::strlen(sjis), 3, &room)) return nullptr;
  auto* result = static_cast<char*>(HeapAllocate(room));
  if (result == nullptr) return nullptr;
  char* o = result;
  const auto* p = reinterpret_cast<const uint8_t*>(sjis);
  while (*p != 0) {
    codec::Piece piece;
    p = codec::NextPiece(p, &piece);
    if (piece.kind == codec::Piece::kCodePoint) {
      if (path && codec::kBackslashIsNameChar && piece.value == '\\') {
        *o++ = '/';
      } else {
        o = codec::EncodeUtf8(o, piece.value);
      }
    } else {
      // Escaped outside bytes come back as they were, and bytes that are not
      // Shift-JIS stay as they are: a POSIX file name can hold any of them.
      for (int i = 0; i < piece.byteCount; ++i) *o++ = static_cast<char>(piece.bytes[i]);
    }
  }
  *o = '\0';
  return result;
}

char* codec::FolderWithBackslash(const char* folder) {
  const size_t length = std::strlen(folder);
  auto* result = static_cast<char*>(HeapAllocate(length + 2));
  if (result == nullptr) return nullptr;
  std::memcpy(result, folder, length + 1);
  // Walked character by character: only a single-byte '\' ends the folder.
  const auto* p = reinterpret_cast<const uint8_t*>(result);
  size_t last = length;  // start of the last character
  for (size_t i = 0; i < length; i += (SjisIsLead(p[i]) && SjisIsTrail(p[i + 1])) ? 2 : 1) {
    last = i;
  }
  if (length != 0 && !(last == length - 1 && p[last] == '\\')) {
    result[length] = '\\';
    result[length + 1] = '\0';
  }
  return result;
}

uint32_t codec::CopyTruncated(const char* text, char* buffer, uint32_t size) {
  const size_t full = std::strlen(text);
  if (full < size) {
    std::memcpy(buffer, text, full + 1);
    return static_cast<uint32_t>(full);
  }
  std::memcpy(buffer, text, size - 1);
  buffer[size - 1] = '\0';
  return size;
}

}  // namespace norvane::platform
