/*
 * Splits a selection buffer into a base folder and names, and joins them again into full paths on
 * request. Parsing builds both parts in locals and moves them into the list only once every
 * allocation has succeeded, so a failed parse leaves the list empty.
 */
#include "job/input_list.h"

#include <cstring>
#include <utility>

#include "core/memory.h"
#include "core/sjis.h"

namespace norvane {

// The holders are reset, so the struct must already be constructed.
void InputListInit(InputList* list) { InputListRelease(list); }

void InputListRelease(InputList* list) {
  if (list == nullptr) return;
  list->baseFolder.reset();
  list->names.Reset();
}

int InputListParse(InputList* list, const char* buffer) {
  if (list == nullptr || buffer == nullptr) return 0;
  InputListRelease(list);

  const size_t firstLength = std::strlen(buffer);
  // Room for one more character: the '\' the folder form may append.
  TextHolder base(static_cast<char*>(MemAlloc(firstLength + 2)));
  if (base == nullptr) return 0;
  std::memcpy(base.get(), buffer, firstLength + 1);

  MemVector<TextHolder> names;
  // Reads past the first terminator, so even a lone path needs the second zero.
  const char* rest = buffer + firstLength + 1;
  if (*rest != '\0') {
    // An empty folder stays empty: a lone '\' would name the system's root.
    const int64_t last = SjisFindLast(base.get(), '\\');
    // "C:\in" has length 5 and its last '\' at 2, so '\' goes to index 5 and the zero to 6; "C:\"
    // stays.
    if (firstLength != 0 && last != static_cast<int64_t>(firstLength) - 1) {
      base.get()[firstLength] = '\\';
      base.get()[firstLength + 1] = '\0';
    }
    uint64_t count = 0;
    for (const char* p = rest; *p != '\0'; p += std::strlen(p) + 1) ++count;
    if (count > UINT32_MAX / sizeof(char*) || !names.Reserve(static_cast<size_t>(count))) return 0;
    for (const char* p = rest; *p != '\0'; p += std::strlen(p) + 1) {
      TextHolder name(TextDuplicate(p));
      // The room is there, so only the copy can fail.
      if (name == nullptr || !names.PushBack(std::move(name))) return 0;
    }
  } else {
    // Single form: the name is what follows the last '\'.
    const int64_t last = SjisFindLast(base.get(), '\\');
    if (!names.Reserve(1)) return 0;
    // Copied before the cut below overwrites the name's first character. Without a '\', last is
    // -1: the whole text is the name and the base becomes empty.
    TextHolder name(TextDuplicate(base.get() + (last + 1)));
    if (name == nullptr || !names.PushBack(std::move(name))) return 0;
    base.get()[last + 1] = '\0';
  }
  list->baseFolder = std::move(base);
  list->names = std::move(names);
  return 1;
}

uint32_t InputListCount(const InputList* list) {
  if (list == nullptr) return 0;
  return static_cast<uint32_t>(list->names.size());
}

int64_t InputListBaseLength(const InputList* list) {
  // -1 means not parsed; an empty base folder gives 0.
  if (list == nullptr || list->baseFolder == nullptr) return -1;
  return static_cast<int64_t>(std::strlen(list->baseFolder.get()));
}

char* InputListFullPath(const InputList* list, uint32_t i) {
  if (list == nullptr || i >= InputListCount(list)) return nullptr;
  return TextConcat(list->baseFolder.get(), list->names[i].get());
}

}  // namespace norvane
