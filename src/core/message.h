// The system's messages are fixed Japanese texts held as Shift-JIS bytes.
// They are written readably (UTF-8) in the source and converted once, on
// first use, by the platform's text conversion.
#pragma once

#include "core/memory.h"

namespace norvane {

// Keeps the Shift-JIS form of one UTF-8 literal for the process's lifetime.
class SjisLiteral {
 public:
  explicit SjisLiteral(const char* utf8);
  SjisLiteral(const SjisLiteral&) = delete;
  SjisLiteral& operator=(const SjisLiteral&) = delete;
  const char* c_str() const { return text_ != nullptr ? text_.get() : ""; }

 private:
  TextHolder text_;
};

}  // namespace norvane

// SJIS_TEXT("メッセージ") is a const char* to the Shift-JIS bytes of the text.
// Each use converts once; the function-local static is thread-safe.
#define SJIS_TEXT(utf8)                                     \
  ([]() -> const char* {                                    \
    static const ::norvane::SjisLiteral literal_(utf8);     \
    return literal_.c_str();                                \
  }())
