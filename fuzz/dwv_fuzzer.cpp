// Fuzz target for the DWV module: recognition inside a window of a larger
// stream, and the writing of the RIFF WAVE image into memory.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/error_context.h"
#include "core/stream.h"
#include "formats/dwv/dwv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte places the sound: how many bytes come before its window
  // and whether the window is bounded or runs to the end of the stream.
  if (size < 1) return 0;
  const uint32_t prefix = data[0] & 0x0F;
  const bool bounded = (data[0] & 0x10) != 0;
  std::vector<uint8_t> bytes(prefix, 0x5A);
  bytes.insert(bytes.end(), data + 1, data + size);
  const uint64_t length = bounded ? (size - 1) / 2 + (size - 1) % 2 : norvane::kWholeStream;

  norvane::Stream* input =
      norvane::MemoryStreamCreate(bytes.data(), bytes.size(), norvane::StreamAccessRead);
  norvane::ErrorContextHolder holder(norvane::ErrorContextCreate(0));
  norvane::ErrorContext* errors = holder.get();
  if (input == nullptr || errors == nullptr) __builtin_trap();
  if (!norvane::StreamSeek(input, prefix, norvane::StreamSeekBegin)) __builtin_trap();

  norvane::DwvDecoder* decoder =
      norvane::DwvDecoderCreate("fuzz.dwv", input, length, nullptr, errors);
  uint64_t position = 0;
  if (!norvane::StreamTell(input, &position) || position != prefix) __builtin_trap();
  if (decoder != nullptr) {
    // The WAVE file is at most a few bytes longer than the sound it holds.
    std::vector<uint8_t> block(bytes.size() + 64);
    norvane::Stream* output =
        norvane::MemoryStreamCreate(block.data(), block.size(), norvane::StreamAccessWrite);
    if (output == nullptr) __builtin_trap();
    if (!norvane::DwvDecoderExtractItem(decoder, 0, output, errors)) __builtin_trap();
    uint64_t written = 0;
    if (!norvane::StreamTell(output, &written) || written < 44 ||
        std::memcmp(block.data(), "RIFF", 4) != 0) {
      __builtin_trap();
    }
    const uint32_t riffSize =
        block[4] | (block[5] << 8) | (block[6] << 16) | (static_cast<uint32_t>(block[7]) << 24);
    if (uint64_t{riffSize} + 8 != written) __builtin_trap();
    norvane::StreamDestroy(output);
    if (norvane::DecoderDestroy(decoder, errors) != 1) __builtin_trap();
  }
  norvane::StreamDestroy(input);
  return 0;
}
