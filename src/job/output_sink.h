// Where every output of a run goes: one interface, chosen once when the run
// starts, that the item loop and the output stage call without asking which
// it is. The serial sink writes each output on the calling thread; the
// pipelined one (pipeline.h) names it there and writes it on its workers,
// committing in job order, so that both write exactly the same files.
#pragma once

#include <cstdint>

#include "core/content_writer.h"
#include "core/file_time.h"
#include "core/picture.h"
#include "formats/protocol/decoder_object.h"
#include "job/run_context.h"

namespace norvane {

class WorkerPool;

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // A decoded picture, taken over. 1 when it is written or on its way (a
  // later failure is logged when it is committed); 0 with the message
  // recorded in the run's errors.
  [[nodiscard]] virtual int Picture(RunContext& run, const char* itemName,
                                    norvane::Picture&& picture, const FileTime* itemTime,
                                    const char* moduleName) = 0;
  // A member's bytes, taken over: copied under its sniffed extension, or a
  // bitmap written as a picture. As Picture.
  [[nodiscard]] virtual int Copy(RunContext& run, const char* itemName, Item&& item,
                                 const FileTime* itemTime, const char* moduleName) = 0;
  // Content a module writes itself (a sound), with nothing in flight.
  [[nodiscard]] virtual int Written(RunContext& run, const char* itemName, ContentWriter& writer,
                                    const FileTime* itemTime) = 0;
  // Commits everything begun, in job order.
  virtual void Settle() {}
  // The user stopped the run: what is in flight goes, committed nowhere.
  virtual void Abort() {}
  // Inputs are shown only once what came before is committed (a plan's
  // rows name the input shown last).
  virtual bool OrdersSources() const { return false; }
  // The pool that makes picture decoders and extracts their items ahead of
  // the job's thread, and how many items of one archive or batch may be
  // ahead; none and 0 without one.
  virtual WorkerPool* DecodePool() { return nullptr; }
  virtual uint32_t DecodeWindow() const { return 0; }
  // Decoders working ahead: one more (+1) or one less (-1).
  virtual void CountAhead(int /*change*/) {}
  // Whether the pictures in flight leave room for one more to be decoded
  // ahead; what is decoded ahead counts in (+) until it is taken (-).
  virtual bool RoomAhead() const { return false; }
  virtual void CountAheadBytes(int64_t /*change*/) {}

 protected:
  OutputSink() = default;
};

// The sink of a run on workers threads: the pipelined one for two or more
// (orderSources as OrdersSources says; budget 0: DefaultPictureBudget), the
// serial one for fewer or when no pipeline could be had. Destroy it with OutputSinkDestroy, which commits
// what is pending first.
[[nodiscard]] OutputSink* OutputSinkCreate(uint32_t workers, ProgressSink* reporter,
                                           bool orderSources, uint64_t budget);

// The bytes of pictures a run may hold in flight when nobody says: a
// quarter of the machine's memory, and at most 1 GiB where the address
// space is 32 bits.
uint64_t DefaultPictureBudget();
void OutputSinkDestroy(OutputSink* sink);

}  // namespace norvane
