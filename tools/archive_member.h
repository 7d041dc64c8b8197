// A member of a fixture archive and the byte sinks the archive writers share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace norvane::fixtures {

// Either the bytes themselves or a size and a generator, so that a benchmark
// can write a gigabyte archive without holding it.
struct ArchiveMember {
  ArchiveMember() = default;
  ArchiveMember(std::string memberName, std::vector<uint8_t> bytes)
      : name(std::move(memberName)), data(std::move(bytes)) {}

  std::string name;  // raw bytes (Shift-JIS), stored as they are
  std::vector<uint8_t> data;
  uint64_t generatedSize = 0;
  // Fills out with count bytes starting at offset within the member.
  std::function<void(uint64_t offset, uint8_t* out, size_t count)> generate;

  uint64_t Size() const { return generate ? generatedSize : data.size(); }
};

// A member whose bytes are a repeating pattern seeded by seed.
inline ArchiveMember PatternMember(std::string name, uint64_t size, uint8_t seed) {
  ArchiveMember member;
  member.name = std::move(name);
  member.generatedSize = size;
  member.generate = [seed](uint64_t offset, uint8_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      out[i] = static_cast<uint8_t>((offset + i) * 131u + seed + ((offset + i) >> 12));
    }
  };
  return member;
}

inline void PutU16Le(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32Le(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Where a writer puts its bytes: a vector or a file.
class ByteSink {
 public:
  explicit ByteSink(std::vector<uint8_t>* out) : vector_(out) {}
  explicit ByteSink(std::FILE* file) : file_(file) {}

  void Write(const void* bytes, size_t count) {
    if (count == 0) return;
    if (vector_ != nullptr) {
      const auto* p = static_cast<const uint8_t*>(bytes);
      vector_->insert(vector_->end(), p, p + count);
    } else if (file_ != nullptr && ok_) {
      ok_ = std::fwrite(bytes, 1, count, file_) == count;
    }
  }
  void Zeros(uint64_t count) {
    static const uint8_t kZeros[4096] = {};
    while (count > 0) {
      const size_t n = count < sizeof kZeros ? static_cast<size_t>(count) : sizeof kZeros;
      Write(kZeros, n);
      count -= n;
    }
  }
  void Member(const ArchiveMember& member) {
    if (!member.generate) {
      Write(member.data.data(), member.data.size());
      return;
    }
    std::vector<uint8_t> piece(1u << 20);
    for (uint64_t done = 0; done < member.generatedSize;) {
      const uint64_t left = member.generatedSize - done;
      const size_t n = left < piece.size() ? static_cast<size_t>(left) : piece.size();
      member.generate(done, piece.data(), n);
      Write(piece.data(), n);
      done += n;
    }
  }
  bool ok() const { return ok_; }

 private:
  std::vector<uint8_t>* vector_ = nullptr;
  std::FILE* file_ = nullptr;
  bool ok_ = true;
};

// Copies a name into a fixed field of width bytes, zero-filled; false when
// it does not fit together with its terminating zero.
inline bool PutName(uint8_t* field, size_t width, const std::string& name) {
  if (name.size() >= width) return false;
  std::memset(field, 0, width);
  std::memcpy(field, name.data(), name.size());
  return true;
}

// Writes to a file through write(sink); false when the file could not be
// written completely.
template <class Writer>
bool WriteToFile(const std::string& path, Writer write) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  ByteSink sink(file);
  const bool built = write(sink);
  const bool closed = std::fclose(file) == 0;
  return built && closed && sink.ok();
}

}  // namespace norvane::fixtures
