// What a module hands to the output stage when it writes an item's file
// itself (a sound made from its samples): the content and the messages that
// name the module in its failures.
#pragma once

#include <cstdint>

#include "core/error_context.h"
#include "core/output_settings.h"
#include "core/picture.h"
#include "core/stream.h"

namespace norvane {

// The messages of one kind of output, each naming its module. Texts ending
// in '/' or ": " are followed by a path.
struct OutputTexts {
  const char* streamFailed;    // the file stream could not be made
  const char* nameFailed;      // no free name could be made
  bool nameFailedWithName;     // nameFailed is followed by the item's name
  const char* createFailed;    // the file could not be made or finished (+ its path)
};

class ContentWriter {
 public:
  virtual ~ContentWriter() = default;
  // Writes the whole content into output, an open stream at its start. 1,
  // or 0 with a message recorded.
  virtual int Write(Stream* output, ErrorContext* errorContext) = 0;
  // The extension the file gets, with its dot.
  virtual const char* Extension() const = 0;
  virtual const OutputTexts& Texts() const = 0;
  // What the file is, for a plan; content a module writes itself is a sound
  // made from its samples.
  virtual PlannedKind Kind() const { return PlannedKind::kSound; }
  // The file's size as a plan reports it without writing: kSizeByWriting
  // when writing it to a counter costs little more than the walk (a BMP, a
  // WAV), kPlannedSizeUnknown when only encoding would tell.
  virtual int64_t PlannedSize() const { return kSizeByWriting; }
  static constexpr int64_t kSizeByWriting = -2;
  // A picture file's pixels as decoded (before the writer drops an alpha
  // that does not vary); none for other content or when they cannot be read.
  virtual const Picture* DecodedPicture() { return nullptr; }
  // A picture file's size and bit count as written, from what the writer
  // holds already; 0 when it is no picture or it cannot tell.
  virtual int PictureShape(PlannedPicture* /*shape*/) { return 0; }

 protected:
  ContentWriter() = default;
};

}  // namespace norvane
