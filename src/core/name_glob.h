// Member names matched against the user's patterns, as the games' own file
// systems compare names: without regard to case (ASCII and full-width
// letters), '*' for any run of characters ('\' included), '?' for one
// character (a double-byte one counts as one), '/' the same as '\'.
#pragma once

#include <cstdint>

#include "core/memory.h"
#include "core/output_settings.h"

namespace norvane {

// The longest pattern, in characters.
constexpr uint32_t kNamePatternLimit = 255;

// Adds a pattern (Shift-JIS) to a list of the selection; 0 when it is longer
// than the limit or memory ran out.
[[nodiscard]] int NameSelectionAdd(MemVector<TextHolder>* patterns, const char* pattern);

// A member and everything inside it are selected when the member's name
// path, or the path of a member it lies in, matches an "only" pattern (or
// there is none) and none of them matches an "exclude" pattern.
struct NameVerdict {
  bool selected;  // the member itself is taken
  // Something inside the member (were it an archive) could be taken.
  bool mayHoldSelected;
};
[[nodiscard]] NameVerdict NameSelectionCheck(const NameSelection* selection,
                                             const char* namePath);
// The same for an item found at index (depth levels) in input file number
// input, which the chosen items of the selection decide too.
[[nodiscard]] NameVerdict NameSelectionCheckAt(const NameSelection* selection,
                                               const char* namePath, uint32_t input,
                                               const uint32_t* index, uint32_t depth);

}  // namespace norvane
