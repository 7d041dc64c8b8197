// The job's input files: a base folder and names relative to it, parsed from
// a selection buffer (zero-terminated texts ended by an empty text).
#pragma once

#include <cstdint>

#include "core/memory.h"

namespace norvane {

struct InputList {
  TextHolder baseFolder;        // ends with '\', or is the empty text; none before parsing
  MemVector<TextHolder> names;  // relative to the base folder, in the buffer's order
};

// Both empty the list (destroying it does too).
void InputListInit(InputList* list);
void InputListRelease(InputList* list);
// Folder form: folder, names..., "". Single form: full path, "".
[[nodiscard]] int InputListParse(InputList* list, const char* buffer);
uint32_t InputListCount(const InputList* list);
int64_t InputListBaseLength(const InputList* list);
// New text: base folder + name i; none when i is out of range.
[[nodiscard]] char* InputListFullPath(const InputList* list, uint32_t i);

}  // namespace norvane
