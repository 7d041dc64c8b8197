#include "job/input_list.h"

#include <cstring>

#include "core/memory.h"
#include "core/sjis.h"

namespace norvane {

void InputListInit(InputList* list) {
  if (list == nullptr) return;
  list->count = 0;
  list->baseFolder = nullptr;
  list->names = nullptr;
}

void InputListRelease(InputList* list) {
  if (list == nullptr) return;
  MemFree(list->baseFolder);
  if (list->names != nullptr) {
    for (uint32_t i = 0; i < list->count; ++i) MemFree(list->names[i]);
    MemFree(list->names);
  }
  InputListInit(list);
}

int InputListParse(InputList* list, const char* buffer) {
  if (list == nullptr || buffer == nullptr) return 0;
  InputListRelease(list);

  const size_t firstLength = std::strlen(buffer);
  // Room for one more character: the '\' the folder form may append.
  auto* base = static_cast<char*>(MemAlloc(firstLength + 2));
  if (base == nullptr) return 0;
  std::memcpy(base, buffer, firstLength + 1);
  list->baseFolder = base;

  const char* rest = buffer + firstLength + 1;
  if (*rest != '\0') {
    // An empty folder stays empty: a lone '\' would name the system's root.
    const int64_t last = SjisFindLast(base, '\\');
    if (firstLength != 0 && last != static_cast<int64_t>(firstLength) - 1) {
      base[firstLength] = '\\';
      base[firstLength + 1] = '\0';
    }
    uint64_t count = 0;
    for (const char* p = rest; *p != '\0'; p += std::strlen(p) + 1) ++count;
    if (count > UINT32_MAX / sizeof(char*)) {
      InputListRelease(list);
      return 0;
    }
    auto** names = static_cast<char**>(MemAlloc(static_cast<size_t>(count) * sizeof(char*)));
    if (names == nullptr) {
      InputListRelease(list);
      return 0;
    }
    list->names = names;
    const char* p = rest;
    for (uint32_t i = 0; i < count; ++i, p += std::strlen(p) + 1) {
      names[i] = TextDuplicate(p);
      if (names[i] == nullptr) {
        // The names copied so far are freed with the list.
        list->count = i;
        InputListRelease(list);
        return 0;
      }
    }
    list->count = static_cast<uint32_t>(count);
    return 1;
  }

  // Single form: the name is what follows the last '\'.
  const int64_t last = SjisFindLast(base, '\\');
  auto** names = static_cast<char**>(MemAlloc(sizeof(char*)));
  if (names == nullptr) {
    InputListRelease(list);
    return 0;
  }
  list->names = names;
  names[0] = TextDuplicate(base + (last + 1));
  if (names[0] == nullptr) {
    InputListRelease(list);
    return 0;
  }
  list->count = 1;
  base[last + 1] = '\0';
  return 1;
}

uint32_t InputListCount(const InputList* list) {
  if (list == nullptr || list->names == nullptr) return 0;
  return list->count;
}

int64_t InputListBaseLength(const InputList* list) {
  if (list == nullptr || list->baseFolder == nullptr) return -1;
  return static_cast<int64_t>(std::strlen(list->baseFolder));
}

char* InputListFullPath(const InputList* list, uint32_t i) {
  if (list == nullptr || i >= InputListCount(list)) return nullptr;
  return TextConcat(list->baseFolder, list->names[i]);
}

}  // namespace norvane
