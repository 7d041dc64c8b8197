// Writes DWV sounds straight from the layout description: "DW", two bytes
// nobody reads, the format block size W, the sample data size P, the W-byte
// format block (a WAVEFORMATEX) and the P sample bytes. Also small helpers
// that build format blocks and take the chunks out of a RIFF WAVE file made
// by a real encoder, so that tests can wrap its data in a DWV.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive_member.h"

namespace norvane::fixtures {

constexpr uint32_t kDwvHeaderSize = 12;

struct DwvOptions {
  uint16_t unexamined = 0;  // the two bytes after the signature
  uint32_t trailing = 0;    // bytes after the sample data
  bool badSignature = false;
  int64_t formatSizeDelta = 0;  // added to the true W stored in the header
  int64_t sampleSizeDelta = 0;  // added to the true P stored in the header
};

// A WAVEFORMATEX of `size` bytes (14, 16 or 18 and up; fields that do not
// fit are left out, bytes beyond 18 are zero). wBitsPerSample is stored as
// given and cbSize as size - 18 when there is room for it.
struct WaveFormat {
  uint16_t formatTag = 1;
  uint16_t channels = 1;
  uint32_t samplesPerSec = 22050;
  uint32_t avgBytesPerSec = 44100;
  uint16_t blockAlign = 2;
  uint16_t bitsPerSample = 16;
};
std::vector<uint8_t> WaveFormatBlock(const WaveFormat& format, uint32_t size = 18);
// The usual PCM description: blockAlign and avgBytesPerSec follow from the rest.
WaveFormat PcmFormat(uint16_t channels, uint32_t samplesPerSec, uint16_t bitsPerSample);

std::vector<uint8_t> DwvBuild(const std::vector<uint8_t>& formatBlock,
                              const std::vector<uint8_t>& samples, const DwvOptions& options = {});
// The same layout written to a file, the samples produced piece by piece.
bool DwvWriteFile(const std::string& path, const std::vector<uint8_t>& formatBlock,
                  const ArchiveMember& samples, const DwvOptions& options = {});
// A DPK/AOS member holding a whole DWV sound.
ArchiveMember DwvMember(std::string name, const std::vector<uint8_t>& formatBlock,
                        const std::vector<uint8_t>& samples);

// The "fmt " and "data" chunk bodies of a RIFF WAVE image; false when either
// is missing or runs past the end.
struct WaveChunks {
  std::vector<uint8_t> format;
  std::vector<uint8_t> data;
};
bool WaveSplit(const std::vector<uint8_t>& wave, WaveChunks* out);

// A short 16-bit mono tone at 22050 Hz, the sample set's sound.
std::vector<uint8_t> SampleTone(uint32_t sampleCount);
// The sample set's DWV member, for archives that carry one.
ArchiveMember DwvSampleMember(std::string name);
// Writes the sample set's DWV files into dir (which must exist); false when a
// file could not be written.
bool WriteDwvSamples(const std::string& dir);

}  // namespace norvane::fixtures
