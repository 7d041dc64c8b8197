#include "core/name_glob.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvane {
namespace {

struct MatchCase {
  std::string pattern;
  std::string text;
  bool matches;
};

// A name selected by one "only" pattern is one that the pattern matches.
TEST(NameGlob, MatchesAsTheGamesFileSystemsCompare) {
  const MatchCase cases[] = {
      {"bg*", "bg01.abm", true},
      {"bg*", "BG01.ABM", true},
      {"BG*", "bg01.abm", true},
      {"bg*", "ev01.abm", false},
      {"*.abm", "bg01.abm", true},
      {"*.abm", "bg01.abmx", false},
      {"*.abm", "sub\\bg01.abm", true},  // '*' takes folders too
      {"se\\*.dwv", "se\\chime.dwv", true},
      {"se/*.dwv", "SE\\Chime.DWV", true},
      {"se\\*.dwv", "se/chime.dwv", true},
      {"se\\*.dwv", "bgm\\chime.dwv", false},
      {"bg0?.abm", "bg01.abm", true},
      {"bg0?.abm", "bg011.abm", false},
      {"?", "", false},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"a**b", "ab", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      // A double-byte character is one character, and its second byte
      // (here 0x5C, '\') is no separator.
      {"?.txt", "\x95\x5C.txt", true},
      {"\x95*", "\x95\x5C", false},
      {"*\\x", "\x95\x5Cx", false},
      // Full-width letters compare without regard to case: Ａ and ａ.
      {"\x82\x60*", "\x82\x81.txt", true},
      {"\x82\x81*", "\x82\x60.txt", true},
      // Other double-byte characters compare as they are.
      {"\x88\x9F", "\x88\xA0", false},
  };
  for (const MatchCase& c : cases) {
    NameSelection selection;
    ASSERT_EQ(NameSelectionAdd(&selection.only, c.pattern.c_str()), 1);
    EXPECT_EQ(NameSelectionCheck(&selection, c.text.c_str()).selected, c.matches)
        << "'" << c.pattern << "' against '" << c.text << "'";
  }
}

TEST(NameGlob, PatternsLongerThanTheLimitAreRefused) {
  MemVector<TextHolder> patterns;
  EXPECT_EQ(NameSelectionAdd(&patterns, std::string(kNamePatternLimit, '?').c_str()), 1);
  EXPECT_EQ(NameSelectionAdd(&patterns, std::string(kNamePatternLimit + 1, '?').c_str()), 0);
  EXPECT_EQ(patterns.size(), 1u);
}

struct VerdictCase {
  std::vector<std::string> only;
  std::vector<std::string> exclude;
  std::string path;
  bool selected;
  bool mayHoldSelected;
};

// A member goes with the archive it lies in: what selects or leaves out a
// nested archive does so for everything inside it.
TEST(NameSelection, AMemberGoesWithTheArchivesItLiesIn) {
  const VerdictCase cases[] = {
      {{}, {}, "a.abm", true, true},
      {{"*.wav"}, {}, "voice.dpk", false, true},
      {{"*.wav"}, {}, "voice.dpk\\line.wav", true, true},
      {{"voice.dpk"}, {}, "voice.dpk", true, true},
      {{"voice.dpk"}, {}, "voice.dpk\\line.ogg", true, true},
      {{"voice.dpk"}, {}, "voices.dpk", false, false},
      {{"voice.dpk\\l*"}, {}, "voice.dpk", false, true},
      {{"voice.dpk\\l*"}, {}, "other.dpk", false, false},
      {{"a?c"}, {}, "abc\\d", true, true},
      {{}, {"voice.dpk"}, "voice.dpk\\line.wav", false, false},
      {{}, {"voice.dpk"}, "voice.dpk", false, false},
      {{}, {"voice.dpk\\*.ogg"}, "voice.dpk", true, true},
      {{}, {"voice.dpk\\*.ogg"}, "voice.dpk\\a.ogg", false, false},
      {{"*.wav"}, {"se*"}, "se\\a.wav", false, false},
      {{"*.wav"}, {"se*"}, "bgm\\a.wav", true, true},
  };
  for (const VerdictCase& c : cases) {
    NameSelection selection;
    for (const std::string& p : c.only) ASSERT_EQ(NameSelectionAdd(&selection.only, p.c_str()), 1);
    for (const std::string& p : c.exclude) {
      ASSERT_EQ(NameSelectionAdd(&selection.exclude, p.c_str()), 1);
    }
    const NameVerdict verdict = NameSelectionCheck(&selection, c.path.c_str());
    EXPECT_EQ(verdict.selected, c.selected) << c.path;
    EXPECT_EQ(verdict.mayHoldSelected, c.mayHoldSelected) << c.path;
  }
}

}  // namespace
}  // namespace norvane
