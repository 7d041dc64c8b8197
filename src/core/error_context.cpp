/*
 * Keeps one job's state in an ErrorContext that callers pass to each function: an error flag with
 * its text, a damage note, a stack of names and a pixel limit. The error setters let the first
 * error stand, so a later one is dropped until ErrorContextClearError runs. Damage notes follow
 * their own rule and never raise the error flag. Names are pushed and popped independently of
 * errors, and clearing an error leaves both them and the pixel limit alone.
 */
#include "core/error_context.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "core/memory.h"
#include "core/message.h"

namespace norvane {

namespace {

constexpr uint32_t kDefaultCapacity = 1024;
constexpr uint32_t kMessageSlack = 1024;
constexpr uint32_t kNameSlotStep = 256;

char* MessageText(ErrorContext* context) { return reinterpret_cast<char*>(context->message.data()); }

// Makes room for needed bytes; on failure the message becomes empty (the
// caller has already set the error flag).
bool EnsureMessageRoom(ErrorContext* context, size_t needed) {
  if (needed <= context->message.size() && !context->message.empty()) return true;
  // The old text is not carried over, because callers write the whole message afterwards. The old
  // block is given up only once the new one exists.
  MemBuffer larger;
  if (!larger.Allocate(needed + kMessageSlack)) {
    if (!context->message.empty()) MessageText(context)[0] = '\0';
    return false;
  }
  context->message = std::move(larger);
  return true;
}

void RecordParts(ErrorContext* context, const char* first, const char* second) {
  if (context == nullptr || context->error) return;
  // Set before room is sought, so an error whose text finds no memory still counts as an error,
  // with an empty message.
  context->error = true;
  const size_t a = TextLength(first);
  const size_t b = TextLength(second);
  // For "abc" and "de" this asks for 3 + 2 + 1 = 6 bytes, and the terminator lands at index 5.
  if (!EnsureMessageRoom(context, a + b + 1)) return;
  char* message = MessageText(context);
  if (first != nullptr) std::memcpy(message, first, a);
  if (second != nullptr) std::memcpy(message + a, second, b);
  message[a + b] = '\0';
}

// Pushes an owned text (freed on failure). The stack grows by a fixed step,
// as deep nesting is rare.
int PushOwned(ErrorContext* context, TextHolder text) {
  // Catches a failed copy or join, so the push functions need not check for it themselves.
  if (text == nullptr) return 0;
  MemVector<TextHolder>& names = context->names;
  if (names.size() == names.capacity()) {
    // Reserving here, 256 slots to 512 to 768, keeps PushBack from doubling the room itself.
    const uint64_t slots = uint64_t{names.capacity()} + kNameSlotStep;
    if (slots > UINT32_MAX / sizeof(char*) || !names.Reserve(static_cast<size_t>(slots))) return 0;
  }
  return names.PushBack(std::move(text)) ? 1 : 0;
}

}  // namespace

ErrorContext* ErrorContextCreate(uint32_t messageCapacity) {
  // 65536 becomes 0 here and so gets the default, while 65537 becomes 1.
  messageCapacity &= 0xFFFF;
  if (messageCapacity == 0) messageCapacity = kDefaultCapacity;
  MemObjectHolder<ErrorContext> context(MemNew<ErrorContext>());
  if (context == nullptr || !context->message.Allocate(messageCapacity) ||
      !context->names.Reserve(kNameSlotStep)) {
    return nullptr;
  }
  MessageText(context.get())[0] = '\0';
  return context.release();
}

void ErrorContextDestroy(ErrorContext* context) { MemDelete(context); }

void ErrorContextClearError(ErrorContext* context) {
  if (context == nullptr) return;
  context->error = false;
  context->damage = DamageNote{};
  if (!context->message.empty()) MessageText(context)[0] = '\0';
}

void ErrorContextNoteDamage(ErrorContext* context, const DamageNote& note) {
  if (context == nullptr || note.message == nullptr) return;
  const DamageNote& held = context->damage;
  // A note without a signature yields to one with it; after that, further notes are ignored until
  // the clear.
  if (held.message != nullptr && (held.signature || !note.signature)) return;
  context->damage = note;
}

const DamageNote* ErrorContextDamage(const ErrorContext* context) {
  if (context == nullptr || context->damage.message == nullptr) return nullptr;
  return &context->damage;
}

int ErrorContextHasError(const ErrorContext* context) {
  return context != nullptr && context->error ? 1 : 0;
}

const char* ErrorContextMessage(const ErrorContext* context) {
  if (context == nullptr) return nullptr;
  if (context->message.empty()) return "";
  return reinterpret_cast<const char*>(context->message.data());
}

void ErrorContextSetError(ErrorContext* context, const char* text) {
  RecordParts(context, text, nullptr);
}

void ErrorContextSetError2(ErrorContext* context, const char* first, const char* second) {
  // Records nothing at all, whereas ErrorContextSetError with no text still raises the flag.
  if (first == nullptr && second == nullptr) return;
  RecordParts(context, first, second);
}

void ErrorContextSetMemoryError(ErrorContext* context, const char* use, uint32_t size) {
  if (context == nullptr || context->error) return;
  if (use == nullptr) use = SJIS_TEXT("データ用領域");
  const char* format = SJIS_TEXT("メモリの確保に失敗(用途: %s, size:%lu[Byte])");
  context->error = true;
  // The number takes at most 10 digits, so the spare bytes also cover the terminator.
  const size_t needed = TextLength(use) + TextLength(format) + 33;
  if (!EnsureMessageRoom(context, needed)) return;
  std::snprintf(MessageText(context), context->message.size(), format, use,
                static_cast<unsigned long>(size));
}

int ErrorContextPushName(ErrorContext* context, const char* name) {
  if (context == nullptr || name == nullptr) return 0;
  return PushOwned(context, TextHolder(TextDuplicate(name)));
}

int ErrorContextPushJoinedName(ErrorContext* context, const char* name) {
  if (context == nullptr || name == nullptr) return 0;
  // Each entry holds the full joined path, so a pop brings back the parent's. "a" then "b" gives
  // "a/b"; on an empty stack "b" gives "/b".
  return PushOwned(context, TextHolder(TextConcat(ErrorContextTopName(context), "/", name)));
}

int ErrorContextPopName(ErrorContext* context) {
  if (context == nullptr || context->names.empty()) return 0;
  context->names.PopBack();
  return 1;
}

const char* ErrorContextTopName(const ErrorContext* context) {
  if (context == nullptr || context->names.empty()) return nullptr;
  // The text still belongs to the stack: growth moves only its holder, but popping or clearing the
  // entry frees it.
  return context->names.back().get();
}

void ErrorContextClearNames(ErrorContext* context) {
  if (context != nullptr) context->names.Clear();
}

void ErrorContextSetPixelLimit(ErrorContext* context, uint64_t pixels) {
  if (context != nullptr) context->pixelLimit = pixels;
}

uint64_t ErrorContextPixelLimit(const ErrorContext* context) {
  if (context == nullptr || context->pixelLimit == 0) return kDefaultPixelLimit;
  return context->pixelLimit;
}

}  // namespace norvane
