// The job's first error message and its stack of nested item names.
#pragma once

#include <cstdint>
#include <memory>

#include "core/memory.h"

namespace norvane {

// What a module said of data it declined that began like its format and
// then did not fit. It is no error: the next module is still offered the
// data, and the note is told only when no module took it.
struct DamageNote {
  const char* message = nullptr;  // a fixed text; none: no note
  const char* module = nullptr;   // the stem of the module that noted it
  // The data carries the module's signature, which says more than a layout
  // that merely fits.
  bool signature = false;
  // The module's salvage can hand out what lies whole in the data.
  bool salvage = false;
  // The data may be a standard file that begins the same way (a bitmap
  // begins like an ABM image, and any file may fit a layout without a
  // signature): when the output stage's content checks take it for one,
  // it is one, and the note is not told.
  bool mayBeStandardFile = false;
};

struct ErrorContext {
  MemBuffer message;             // the text, zero-terminated; none when it could not be had
  MemVector<TextHolder> names;   // the name stack, the innermost name last
  bool error = false;
  DamageNote damage;  // cleared with the error
  // The most pixels one decoded picture may have; 0 means the default.
  // It travels with the job's ErrorContext because that is the one per-job
  // record every decoder is handed, at creation and at extraction alike.
  uint64_t pixelLimit = 0;
};

// 16384 × 16384: a picture above it is refused before its memory is asked for.
constexpr uint64_t kDefaultPixelLimit = uint64_t{16384} * 16384;

// Only the low 16 bits of the capacity count; 0 means 1024.
[[nodiscard]] ErrorContext* ErrorContextCreate(uint32_t messageCapacity);
void ErrorContextDestroy(ErrorContext* context);

struct ErrorContextDestroyer {
  void operator()(ErrorContext* context) const { ErrorContextDestroy(context); }
};
using ErrorContextHolder = std::unique_ptr<ErrorContext, ErrorContextDestroyer>;
// Clears the error and the damage note.
void ErrorContextClearError(ErrorContext* context);
int ErrorContextHasError(const ErrorContext* context);
const char* ErrorContextMessage(const ErrorContext* context);
void ErrorContextSetError(ErrorContext* context, const char* text);
void ErrorContextSetError2(ErrorContext* context, const char* first, const char* second);
// "メモリの確保に失敗(用途: %s, size:%lu[Byte])"; a none use is "データ用領域".
void ErrorContextSetMemoryError(ErrorContext* context, const char* use, uint32_t size);
// Keeps the first note since the last clear, except that a note made by a
// module whose signature the data carries replaces one that was not.
void ErrorContextNoteDamage(ErrorContext* context, const DamageNote& note);
// The note, or none.
const DamageNote* ErrorContextDamage(const ErrorContext* context);
[[nodiscard]] int ErrorContextPushName(ErrorContext* context, const char* name);
// New top = current top (empty when none) + "/" + name.
[[nodiscard]] int ErrorContextPushJoinedName(ErrorContext* context, const char* name);
[[nodiscard]] int ErrorContextPopName(ErrorContext* context);
const char* ErrorContextTopName(const ErrorContext* context);
void ErrorContextClearNames(ErrorContext* context);
// 0 restores the default.
void ErrorContextSetPixelLimit(ErrorContext* context, uint64_t pixels);
// The limit in force; the default for none.
uint64_t ErrorContextPixelLimit(const ErrorContext* context);

}  // namespace norvane
