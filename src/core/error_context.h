// The job's first error message and its stack of nested item names.
#pragma once

#include <cstdint>

namespace norvane {

struct ErrorContext {
  char* message;           // owned; the empty text when none
  uint32_t messageCapacity;
  char** names;            // owned array of owned texts; entry 0 stays none
  uint32_t top;
  uint32_t nameSlots;
  bool error;
};

// Only the low 16 bits of the capacity count; 0 means 1024.
[[nodiscard]] ErrorContext* ErrorContextCreate(uint32_t messageCapacity);
void ErrorContextDestroy(ErrorContext* context);
void ErrorContextClearError(ErrorContext* context);
int ErrorContextHasError(const ErrorContext* context);
const char* ErrorContextMessage(const ErrorContext* context);
void ErrorContextSetError(ErrorContext* context, const char* text);
void ErrorContextSetError2(ErrorContext* context, const char* first, const char* second);
// "メモリの確保に失敗(用途: %s, size:%lu[Byte])"; a none use is "データ用領域".
void ErrorContextSetMemoryError(ErrorContext* context, const char* use, uint32_t size);
[[nodiscard]] int ErrorContextPushName(ErrorContext* context, const char* name);
// New top = current top (empty when none) + "/" + name.
[[nodiscard]] int ErrorContextPushJoinedName(ErrorContext* context, const char* name);
[[nodiscard]] int ErrorContextPopName(ErrorContext* context);
const char* ErrorContextTopName(const ErrorContext* context);
void ErrorContextClearNames(ErrorContext* context);

}  // namespace norvane
