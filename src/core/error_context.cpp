#include "core/error_context.h"

#include <cstdio>
#include <cstring>

#include "core/memory.h"
#include "core/message.h"

namespace norvane {

namespace {

constexpr uint32_t kDefaultCapacity = 1024;
constexpr uint32_t kMessageSlack = 1024;
constexpr uint32_t kNameSlotStep = 256;

// Makes room for needed bytes; on failure the message becomes empty (the
// caller has already set the error flag).
bool EnsureMessageRoom(ErrorContext* context, size_t needed) {
  if (needed <= context->messageCapacity && context->message != nullptr) return true;
  const size_t size = needed + kMessageSlack;
  auto* buffer = static_cast<char*>(MemAlloc(size));
  if (buffer == nullptr) {
    if (context->message != nullptr && context->messageCapacity > 0) context->message[0] = '\0';
    return false;
  }
  MemFree(context->message);
  context->message = buffer;
  context->messageCapacity = static_cast<uint32_t>(size);
  return true;
}

void RecordParts(ErrorContext* context, const char* first, const char* second) {
  if (context == nullptr || context->error) return;
  context->error = true;
  const size_t a = TextLength(first);
  const size_t b = TextLength(second);
  if (!EnsureMessageRoom(context, a + b + 1)) return;
  if (first != nullptr) std::memcpy(context->message, first, a);
  if (second != nullptr) std::memcpy(context->message + a, second, b);
  context->message[a + b] = '\0';
}

bool GrowNames(ErrorContext* context) {
  if (context->top < context->nameSlots) return true;
  const uint64_t slots = uint64_t{context->top} + kNameSlotStep;
  if (slots > UINT32_MAX / sizeof(char*)) return false;
  auto* names = static_cast<char**>(MemRealloc(context->names, slots * sizeof(char*)));
  if (names == nullptr) return false;
  for (uint64_t i = context->nameSlots; i < slots; ++i) names[i] = nullptr;
  context->names = names;
  context->nameSlots = static_cast<uint32_t>(slots);
  return true;
}

// Pushes an owned text (taken over even on failure).
int PushOwned(ErrorContext* context, char* text) {
  if (text == nullptr) return 0;
  ++context->top;
  if (!GrowNames(context)) {
    --context->top;
    MemFree(text);
    return 0;
  }
  context->names[context->top] = text;
  return 1;
}

}  // namespace

ErrorContext* ErrorContextCreate(uint32_t messageCapacity) {
  messageCapacity &= 0xFFFF;
  if (messageCapacity == 0) messageCapacity = kDefaultCapacity;
  auto* context = static_cast<ErrorContext*>(MemAlloc(sizeof(ErrorContext)));
  if (context == nullptr) return nullptr;
  MemFill(context, 0, sizeof(ErrorContext));
  context->message = static_cast<char*>(MemAlloc(messageCapacity));
  context->names = static_cast<char**>(MemAlloc(kNameSlotStep * sizeof(char*)));
  if (context->message == nullptr || context->names == nullptr) {
    MemFree(context->message);
    MemFree(context->names);
    MemFree(context);
    return nullptr;
  }
  context->message[0] = '\0';
  context->messageCapacity = messageCapacity;
  for (uint32_t i = 0; i < kNameSlotStep; ++i) context->names[i] = nullptr;
  context->nameSlots = kNameSlotStep;
  return context;
}

void ErrorContextDestroy(ErrorContext* context) {
  if (context == nullptr) return;
  ErrorContextClearNames(context);
  MemFree(context->names);
  MemFree(context->message);
  MemFree(context);
}

void ErrorContextClearError(ErrorContext* context) {
  if (context == nullptr) return;
  context->error = false;
  if (context->message != nullptr) context->message[0] = '\0';
}

int ErrorContextHasError(const ErrorContext* context) {
  return context != nullptr && context->error ? 1 : 0;
}

const char* ErrorContextMessage(const ErrorContext* context) {
  if (context == nullptr) return nullptr;
  return context->message != nullptr ? context->message : "";
}

void ErrorContextSetError(ErrorContext* context, const char* text) {
  RecordParts(context, text, nullptr);
}

void ErrorContextSetError2(ErrorContext* context, const char* first, const char* second) {
  if (first == nullptr && second == nullptr) return;
  RecordParts(context, first, second);
}

void ErrorContextSetMemoryError(ErrorContext* context, const char* use, uint32_t size) {
  if (context == nullptr || context->error) return;
  if (use == nullptr) use = SJIS_TEXT("データ用領域");
  const char* format = SJIS_TEXT("メモリの確保に失敗(用途: %s, size:%lu[Byte])");
  context->error = true;
  const size_t needed = TextLength(use) + TextLength(format) + 33;
  if (!EnsureMessageRoom(context, needed)) return;
  std::snprintf(context->message, context->messageCapacity, format, use,
                static_cast<unsigned long>(size));
}

int ErrorContextPushName(ErrorContext* context, const char* name) {
  if (context == nullptr || name == nullptr) return 0;
  return PushOwned(context, TextDuplicate(name));
}

int ErrorContextPushJoinedName(ErrorContext* context, const char* name) {
  if (context == nullptr || name == nullptr) return 0;
  return PushOwned(context, TextConcat(ErrorContextTopName(context), "/", name));
}

int ErrorContextPopName(ErrorContext* context) {
  if (context == nullptr) return 0;
  MemFree(context->names[context->top]);
  context->names[context->top] = nullptr;
  if (context->top == 0) return 0;
  --context->top;
  return 1;
}

const char* ErrorContextTopName(const ErrorContext* context) {
  if (context == nullptr) return nullptr;
  return context->names[context->top];
}

void ErrorContextClearNames(ErrorContext* context) {
  if (context == nullptr) return;
  for (uint32_t i = 0; i <= context->top; ++i) {
    MemFree(context->names[i]);
    context->names[i] = nullptr;
  }
  context->top = 0;
}

void ErrorContextSetPixelLimit(ErrorContext* context, uint64_t pixels) {
  if (context != nullptr) context->pixelLimit = pixels;
}

uint64_t ErrorContextPixelLimit(const ErrorContext* context) {
  if (context == nullptr || context->pixelLimit == 0) return kDefaultPixelLimit;
  return context->pixelLimit;
}

}  // namespace norvane
