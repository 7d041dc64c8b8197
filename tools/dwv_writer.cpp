/*
 * Produces sound files from a format block and sample bytes, and helps prepare both. The vector
 * and file builders go through one template that writes the header, block, samples and trailing
 * zeros in that order; only the callable that supplies the samples differs. Format blocks can be
 * built from a description or lifted out of a RIFF WAVE image, and the sample set combines built
 * blocks with generated tones.
 */
#include "dwv_writer.h"

#include <cmath>
#include <cstring>

namespace norvane::fixtures {
namespace {

uint32_t GetU32Le(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The 12-byte header: signature, the unexamined pair, W and P.
void PutHeader(uint8_t* header, uint64_t formatSize, uint64_t sampleSize,
               const DwvOptions& options) {
  header[0] = 'D';
  header[1] = options.badSignature ? 'V' : 'W';
  PutU16Le(header + 2, options.unexamined);
  // The sum is signed 64-bit and then cut to 32 bits, so a true 18 with a delta of -20 is stored
  // as 0xFFFFFFFE. Only the header changes; the bytes that follow keep their true length.
  PutU32Le(header + 4,
           static_cast<uint32_t>(static_cast<int64_t>(formatSize) + options.formatSizeDelta));
  PutU32Le(header + 8,
           static_cast<uint32_t>(static_cast<int64_t>(sampleSize) + options.sampleSizeDelta));
}

// The samples callable must write exactly sampleSize bytes: the header carrying that size goes out
// before the callable runs, and nothing compares the two afterwards.
template <class Samples>
bool WriteDwv(ByteSink& sink, const std::vector<uint8_t>& formatBlock, const Samples& samples,
              uint64_t sampleSize, const DwvOptions& options) {
  uint8_t header[kDwvHeaderSize];
  PutHeader(header, formatBlock.size(), sampleSize, options);
  sink.Write(header, sizeof header);
  sink.Write(formatBlock.data(), formatBlock.size());
  samples(sink);
  sink.Zeros(options.trailing);
  return sink.ok();
}

}  // namespace

std::vector<uint8_t> WaveFormatBlock(const WaveFormat& format, uint32_t size) {
  // At least 18 bytes are allocated so that the fixed offsets below stay in bounds, and the final
  // resize cuts the block down. A size of 14 thus drops the fields at 14 and 16.
  std::vector<uint8_t> block(size < 18 ? 18 : size, 0);
  PutU16Le(block.data() + 0, format.formatTag);
  PutU16Le(block.data() + 2, format.channels);
  PutU32Le(block.data() + 4, format.samplesPerSec);
  PutU32Le(block.data() + 8, format.avgBytesPerSec);
  PutU16Le(block.data() + 12, format.blockAlign);
  PutU16Le(block.data() + 14, format.bitsPerSample);
  PutU16Le(block.data() + 16, size >= 18 ? size - 18 : 0);
  block.resize(size);
  return block;
}

WaveFormat PcmFormat(uint16_t channels, uint32_t samplesPerSec, uint16_t bitsPerSample) {
  WaveFormat format;
  format.formatTag = 1;
  format.channels = channels;
  format.samplesPerSec = samplesPerSec;
  // Must be set before the byte rate, which uses it: 16-bit mono at 22050 Hz gives 2 and then
  // 44100. Bits are divided as integers, so 12 bits count as one byte.
  format.blockAlign = static_cast<uint16_t>(channels * (bitsPerSample / 8));
  format.avgBytesPerSec = samplesPerSec * format.blockAlign;
  format.bitsPerSample = bitsPerSample;
  return format;
}

std::vector<uint8_t> DwvBuild(const std::vector<uint8_t>& formatBlock,
                              const std::vector<uint8_t>& samples, const DwvOptions& options) {
  std::vector<uint8_t> out;
  ByteSink sink(&out);
  (void)WriteDwv(
      sink, formatBlock, [&](ByteSink& s) { s.Write(samples.data(), samples.size()); },
      samples.size(), options);
  return out;
}

bool DwvWriteFile(const std::string& path, const std::vector<uint8_t>& formatBlock,
                  const ArchiveMember& samples, const DwvOptions& options) {
  return WriteToFile(path, [&](ByteSink& sink) {
    return WriteDwv(
        sink, formatBlock, [&](ByteSink& s) { s.Member(samples); }, samples.Size(), options);
  });
}

ArchiveMember DwvMember(std::string name, const std::vector<uint8_t>& formatBlock,
                        const std::vector<uint8_t>& samples) {
  ArchiveMember member;
  member.name = std::move(name);
  member.data = DwvBuild(formatBlock, samples);
  return member;
}

// The chunks are copied out as they are met, so a false result may leave out partly filled. When a
// chunk type repeats, the last one wins.
bool WaveSplit(const std::vector<uint8_t>& wave, WaveChunks* out) {
  if (out == nullptr || wave.size() < 12 || std::memcmp(wave.data(), "RIFF", 4) != 0 ||
      std::memcmp(wave.data() + 8, "WAVE", 4) != 0) {
    return false;
  }
  bool haveFormat = false;
  bool haveData = false;
  // Requiring a whole 8-byte chunk head also keeps wave.size() - body from wrapping. If a final
  // odd chunk lacks its pad byte, at lands one past the end and the loop stops.
  for (size_t at = 12; at + 8 <= wave.size();) {
    const uint32_t size = GetU32Le(wave.data() + at + 4);
    const size_t body = at + 8;
    if (size > wave.size() - body) return false;
    if (std::memcmp(wave.data() + at, "fmt ", 4) == 0) {
      out->format.assign(wave.begin() + body, wave.begin() + body + size);
      haveFormat = true;
    } else if (std::memcmp(wave.data() + at, "data", 4) == 0) {
      out->data.assign(wave.begin() + body, wave.begin() + body + size);
      haveData = true;
    }
    // Chunks are padded to an even size.
    at = body + size + (size & 1);
  }
  return haveFormat && haveData;
}

std::vector<uint8_t> SampleTone(uint32_t sampleCount) {
  std::vector<uint8_t> samples(size_t{sampleCount} * 2);
  const double kPi = 3.14159265358979323846;
  for (uint32_t i = 0; i < sampleCount; ++i) {
    // A 440 Hz tone that fades out, so the sample is pleasant to play.
    const double fade = 1.0 - static_cast<double>(i) / sampleCount;
    // The peak of 12000 fits 16 bits, and the int16_t step keeps the two's complement pattern of
    // negative values.
    const double value = std::sin(2.0 * kPi * 440.0 * i / 22050.0) * 12000.0 * fade;
    PutU16Le(samples.data() + size_t{i} * 2,
             static_cast<uint16_t>(static_cast<int16_t>(std::lround(value))));
  }
  return samples;
}

ArchiveMember DwvSampleMember(std::string name) {
  return DwvMember(std::move(name), WaveFormatBlock(PcmFormat(1, 22050, 16)), SampleTone(2205));
}

bool WriteDwvSamples(const std::string& dir) {
  std::string folder = dir;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  // A 16-bit tone with the full 18-byte format block, and an 8-bit one whose
  // block stops after nBlockAlign, as the shortest files carry it.
  ArchiveMember tone;
  tone.data = SampleTone(2205);
  std::vector<uint8_t> quiet(1102);
  for (size_t i = 0; i < quiet.size(); ++i) {
    // 8-bit samples are centred on 128: 25 samples at 152, then 25 at 104, repeat every 50, about
    // 220 Hz at 11025 Hz.
    quiet[i] = static_cast<uint8_t>(128 + ((i / 25) % 2 == 0 ? 24 : -24));
  }
  ArchiveMember square;
  square.data = quiet;
  return DwvWriteFile(folder + "tone.dwv", WaveFormatBlock(PcmFormat(1, 22050, 16)), tone) &&
         DwvWriteFile(folder + "beep8.dwv", WaveFormatBlock(PcmFormat(1, 11025, 8), 14), square);
}

}  // namespace norvane::fixtures
