// What every format module's decoder shares: the head that fixes the window
// (ItemRange) of the stream it reads, the items it hands out and the three
// item operations.
#pragma once

#include <cstdint>

#include "core/content_writer.h"
#include "core/error_context.h"
#include "core/file_time.h"
#include "core/memory.h"
#include "core/picture.h"
#include "core/stream.h"

namespace norvane {

constexpr uint64_t kMemoryItemLimit = 4u * 1024u * 1024u;  // larger items stay in place

struct DecoderHead {
  TextHolder name;  // "noname" when the given name was empty
  Stream* stream = nullptr;  // not owned
  uint64_t start = 0;        // stream position at creation: the ItemRange's first byte
  uint64_t length = 0;       // clamped to the stream's end
  bool hasTime = false;
  FileTime time{};
  const char* stem = nullptr;  // the module's: "AOS", "DPK", "ABM", "DBM", "DWV"
};

// What an item is once handed out.
enum class ItemKind {
  kData,     // bytes: offered to the nested modules, then written as a file
  kPicture,  // a decoded picture, written as BMP or PNG
  kWritten,  // content the module writes itself (a sound)
};

// One item, owning everything it holds.
struct Item {
  ItemKind kind = ItemKind::kData;
  // kData: the bytes the stream reads, when they were read into memory.
  // Declared before the stream, which may read them, so it goes first.
  MemBuffer bytes;
  // kData: the item's own stream, at its first byte and exactly as long as
  // the item (a window on the decoder's stream, or on bytes).
  StreamHolder stream;
  Picture picture;                          // kPicture
  ContentWriter* writer = nullptr;          // kWritten: the decoder's, alive as long as it is

  // The kData size; 0 for the other kinds.
  uint64_t Size() const;
  void Reset();
};

// Makes item a kData item over bytes (taken over) through a stream of its
// own. When the stream cannot be made, records failureMessage; the bytes are
// freed then.
[[nodiscard]] int ItemSetBytes(Item* item, MemBuffer&& bytes, const char* failureMessage,
                               ErrorContext* errorContext);

// The record of slots every decoder fills. A decoder is made by its
// module's create function and destroyed by DecoderDestroy.
class DecoderObject {
 public:
  virtual ~DecoderObject() = default;

  // Fills item (reset first) with item i; on failure the item stays empty
  // and the message is recorded.
  virtual int ExtractItem(uint32_t i, Item* item, ErrorContext* errorContext) = 0;
  // New text with '/' turned into '\'; none when out of range.
  virtual char* ItemName(uint32_t i) = 0;
  virtual uint32_t ItemCount() = 0;
  // The message recorded when the stream cannot be put back at its start as
  // the decoder goes: "ストリーム位置の復元に失敗(<stem>デコーダ削除)" or the
  // module's own.
  virtual const char* DestroyMessage() const = 0;

  DecoderHead head{};

 protected:
  DecoderObject() = default;
};

[[nodiscard]] int DecoderObjectExtractItem(DecoderObject* decoder, uint32_t i, Item* item,
                                           ErrorContext* errorContext);
// The name of item i; none when out of range or memory ran out.
[[nodiscard]] TextHolder DecoderObjectItemName(DecoderObject* decoder, uint32_t i);
uint32_t DecoderObjectItemCount(DecoderObject* decoder);
// 1 with the decoder's time when it has one and i is valid.
int DecoderObjectItemTime(DecoderObject* decoder, FileTime* timeOut, uint32_t i);

// Puts the stream back at the ItemRange's start (recording the decoder's
// destroy message when that fails) and frees the decoder. 0 for none or a
// failed put-back.
int DecoderDestroy(DecoderObject* decoder, ErrorContext* errorContext);

// The usual owner of a decoder.
struct DecoderDestroyer {
  ErrorContext* errorContext = nullptr;
  void operator()(DecoderObject* decoder) const { (void)DecoderDestroy(decoder, errorContext); }
};
using DecoderHolder = std::unique_ptr<DecoderObject, DecoderDestroyer>;

// A module's create function. Three outcomes: a decoder; none with no error
// recorded (not this format); none with an error recorded (checking
// failed). The stream is always back at its entry position. length: all
// bits set means the rest of the stream.
using DecoderCreateFn = DecoderObject* (*)(const char* name, Stream* stream, uint64_t length,
                                           const FileTime* itemTime, ErrorContext* errorContext);

}  // namespace norvane
