// Selection buffers and path normalisation on arbitrary bytes. The input is
// made a well-formed buffer (two zeros at its end), as every producer of
// selection buffers guarantees.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/memory.h"
#include "core/path_manager.h"
#include "core/sjis.h"
#include "job/input_list.h"

namespace {

// No component of a path normalised without a root may be "." or "..".
void CheckNormalized(const char* text) {
  const size_t length = std::strlen(text);
  for (size_t start = 0; start <= length;) {
    const int64_t slash = norvane::SjisFindFirst(text + start, '\\');
    const size_t end = slash < 0 ? length : start + static_cast<size_t>(slash);
    const size_t size = end - start;
    if ((size == 1 && text[start] == '.') ||
        (size == 2 && text[start] == '.' && text[start + 1] == '.')) {
      __builtin_trap();
    }
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> buffer(data, data + size);
  buffer.push_back('\0');
  buffer.push_back('\0');

  norvane::InputList list;
  norvane::InputListInit(&list);
  if (norvane::InputListParse(&list, buffer.data())) {
    const uint32_t count = norvane::InputListCount(&list);
    const int64_t baseLength = norvane::InputListBaseLength(&list);
    for (uint32_t i = 0; i < count; ++i) {
      char* path = norvane::InputListFullPath(&list, i);
      if (path == nullptr) __builtin_trap();
      // The relative name the thread takes is the listed name.
      if (std::strcmp(path + baseLength, list.names[i].get()) != 0) __builtin_trap();
      norvane::MemFree(path);
    }
    if (norvane::InputListFullPath(&list, count) != nullptr) __builtin_trap();
  }
  norvane::InputListRelease(&list);

  // The first text, normalised both ways, in place and into a copy.
  const size_t first = std::strlen(buffer.data());
  std::vector<char> copy(first + 1);
  if (!norvane::NormalizePath(copy.data(), buffer.data(), 0)) __builtin_trap();
  if (std::strlen(copy.data()) > first) __builtin_trap();
  CheckNormalized(copy.data());
  if (!norvane::NormalizePath(buffer.data(), buffer.data(), 1)) __builtin_trap();
  if (std::strlen(buffer.data()) > first) __builtin_trap();
  return 0;
}
