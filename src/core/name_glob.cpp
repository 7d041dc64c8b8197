/*
 * Decides which member paths a selection takes. A pattern is compiled to tokens and run over the
 * path as a set of simultaneous states, so no backtracking is needed however many stars it has.
 * Patterns and paths go through the same character reader, which makes case and slash folding
 * agree on both sides. The verdicts of the single patterns are then combined, and finally narrowed
 * by the items chosen by index.
 */
#include "core/name_glob.h"

#include <bitset>
#include <cstring>

#include "core/sjis.h"

namespace norvane {

namespace {

// Both lie above 0xFFFF, the highest code two bytes can form, so no character read from a text
// equals them.
constexpr uint32_t kStar = 0x10000;
constexpr uint32_t kAnyOne = 0x10001;

// Full-width letters of code page 932.
constexpr uint32_t kWideUpperA = 0x8260;
constexpr uint32_t kWideUpperZ = 0x8279;
constexpr uint32_t kWideLowerA = 0x8281;

// Reads one character of text at *at, folded to one case and '/' made '\'.
uint32_t NextCharacter(const char* text, size_t* at) {
  const auto* p = reinterpret_cast<const uint8_t*>(text + *at);
  // A trail byte can have the value of '\' or of an ASCII letter, so a pair must be taken whole
  // before any folding.
  if (SjisIsLead(p[0]) && SjisIsTrail(p[1])) {
    *at += 2;
    uint32_t code = (uint32_t{p[0]} << 8) | p[1];
    if (code >= kWideUpperA && code <= kWideUpperZ) code += kWideLowerA - kWideUpperA;
    return code;
  }
  *at += 1;
  uint32_t code = p[0];
  if (code >= 'A' && code <= 'Z') code += 'a' - 'A';
  if (code == '/') code = '\\';
  return code;
}

struct Pattern {
  uint32_t tokens[kNamePatternLimit];
  uint32_t count = 0;
};

bool Compile(const char* text, Pattern* pattern) {
  pattern->count = 0;
  for (size_t at = 0; text[at] != '\0';) {
    // Checked before the store: 255 tokens fit, and a further character makes the pattern fail.
    if (pattern->count == kNamePatternLimit) return false;
    const char c = text[at];
    if (c == '*' || c == '?') {
      ++at;
      pattern->tokens[pattern->count++] = c == '*' ? kStar : kAnyOne;
    } else {
      pattern->tokens[pattern->count++] = NextCharacter(text, &at);
    }
  }
  return true;
}

using States = std::bitset<kNamePatternLimit + 1>;

// The states a '*' reaches without taking a character.
void Close(const Pattern& pattern, States* states) {
  // Ascending order settles a run of stars in one pass: for "**", state 0 sets 1, then 1 sets 2.
  for (uint32_t i = 0; i < pattern.count; ++i) {
    if ((*states)[i] && pattern.tokens[i] == kStar) states->set(i + 1);
  }
}

States Step(const Pattern& pattern, const States& states, uint32_t code) {
  // State i means that the first i tokens are matched. For "a*b" on "axb" the sets are {0}, {1,2},
  // {1,2} and {1,2,3}; 3 is the token count, so the path matches.
  States next;
  for (uint32_t i = 0; i < pattern.count; ++i) {
    if (!states[i]) continue;
    const uint32_t token = pattern.tokens[i];
    if (token == kStar) {
      next.set(i);
    } else if (token == kAnyOne || token == code) {
      next.set(i + 1);
    }
  }
  Close(pattern, &next);
  return next;
}

// What one pattern says of a name path.
struct PatternVerdict {
  bool prefixMatches;  // the path or a member path it lies in matches
  bool mayMatchInside;  // a name below the path could match
};

PatternVerdict Check(const char* patternText, const char* path) {
  PatternVerdict verdict{false, false};
  Pattern pattern;
  if (!Compile(patternText, &pattern)) return verdict;
  States states;
  states.set(0);
  Close(pattern, &states);
  for (size_t at = 0; path[at] != '\0';) {
    const uint32_t code = NextCharacter(path, &at);
    // Looked at before the '\' is taken: "data" matches "data\a.txt" here, through the member that
    // holds it.
    if (code == '\\' && states[pattern.count]) verdict.prefixMatches = true;
    states = Step(pattern, states, code);
    if (states.none()) break;
  }
  if (states[pattern.count]) verdict.prefixMatches = true;
  // Tries one more '\' after the path: with "data\*.bmp" and the path "data" some state survives,
  // so the member is worth opening.
  verdict.mayMatchInside = Step(pattern, states, '\\').any();
  return verdict;
}

}  // namespace

int NameSelectionAdd(MemVector<TextHolder>* patterns, const char* pattern) {
  if (patterns == nullptr || pattern == nullptr) return 0;
  Pattern compiled;
  // Compiled just to check the length; the text is what is kept, and Check compiles it again for
  // each path.
  if (!Compile(pattern, &compiled)) return 0;
  TextHolder copy(TextDuplicate(pattern));
  return copy != nullptr && patterns->PushBack(std::move(copy)) ? 1 : 0;
}

NameVerdict NameSelectionCheck(const NameSelection* selection, const char* namePath) {
  if (selection == nullptr || namePath == nullptr) return {true, true};
  bool selected = selection->only.empty();
  bool mayHold = selected;
  for (const TextHolder& pattern : selection->only) {
    const PatternVerdict verdict = Check(pattern.get(), namePath);
    selected = selected || verdict.prefixMatches;
    mayHold = mayHold || verdict.prefixMatches || verdict.mayMatchInside;
  }
  for (const TextHolder& pattern : selection->exclude) {
    // An exclude match overrides the "only" patterns and closes the member's inside too.
    if (Check(pattern.get(), namePath).prefixMatches) return {false, false};
  }
  return {selected, mayHold};
}

NameVerdict NameSelectionCheckAt(const NameSelection* selection, const char* namePath,
                                 uint32_t input, const uint32_t* index, uint32_t depth) {
  const NameVerdict byName = NameSelectionCheck(selection, namePath);
  if (selection == nullptr || selection->chosen.empty()) return byName;
  bool selected = false;
  bool mayHold = false;
  for (const ChosenItem& chosen : selection->chosen) {
    if (chosen.input != input) continue;
    // Only the levels both paths have are compared. With {2,5} chosen, the item {2} may hold it,
    // {2,5,1} is selected, and {3} is neither. An empty index agrees with everything in its input.
    const size_t common = chosen.index.size() < depth ? chosen.index.size() : depth;
    bool same = true;
    for (size_t k = 0; k < common && same; ++k) same = chosen.index[k] == index[k];
    if (!same) continue;
    // The chosen item holds this one, or this one holds the chosen item.
    if (chosen.index.size() <= depth) selected = true;
    mayHold = true;
  }
  return {byName.selected && selected, (byName.selected || byName.mayHoldSelected) && mayHold};
}

}  // namespace norvane
