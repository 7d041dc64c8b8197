#include "core/sjis.h"

#include <gtest/gtest.h>

#include <string>

namespace norvane {
namespace {

// 0x95 0x5C is one character (its second byte equals '\').
const std::string kTrail5C = "\x95\x5C";

struct FindCase {
  std::string text;
  char byte;
  int64_t first;
  int64_t last;
};

TEST(SjisFind, SkipsDoubleByteCharacters) {
  const FindCase cases[] = {
      {"a.b.c", '.', 1, 3},
      {"", '.', -1, -1},
      {kTrail5C, '\\', -1, -1},
      {"x" + kTrail5C + "\\y", '\\', 3, 3},
      {"C:\\a\\b", '\\', 2, 4},
      // A lead byte followed by no trail byte is one byte, and never compared.
      {"\x81" "a\\", '\\', 2, 2},
      {"\x81", '\x81', -1, -1},
      // The second byte of a pair is never compared, even when it is '.'.
      {"\x82\x2E", '.', 1, 1},
  };
  for (const FindCase& c : cases) {
    EXPECT_EQ(SjisFindFirst(c.text.c_str(), c.byte), c.first) << c.text;
    EXPECT_EQ(SjisFindLast(c.text.c_str(), c.byte), c.last) << c.text;
  }
  EXPECT_EQ(SjisFindFirst(nullptr, '.'), -1);
  EXPECT_EQ(SjisFindLast(nullptr, '.'), -1);
}

TEST(ReplaceExtension, ReplacesOrAppendsInLastComponent) {
  struct Case {
    std::string path;
    const char* extension;
    std::string expected;
  };
  const Case cases[] = {
      {"C:\\dir.x\\prog", "_log.txt", "C:\\dir.x\\prog_log.txt"},
      {"C:\\dir\\prog.exe", "_log.txt", "C:\\dir\\prog_log.txt"},
      {"a.b.c", ".bmp", "a.b.bmp"},
      {"name", ".png", "name.png"},
      {"x.abm", nullptr, "x"},
      {"d" + kTrail5C + "x", ".wav", "d" + kTrail5C + "x.wav"},
  };
  for (const Case& c : cases) {
    char buffer[64] = {};
    c.path.copy(buffer, c.path.size());
    ReplaceExtension(buffer, c.extension);
    EXPECT_EQ(std::string(buffer), c.expected) << c.path;
  }
}

TEST(SlashesToBackslashes, KeepsSecondBytes) {
  // 0x83 0x2F is not a pair (0x2F is no trail byte), so its '/' turns.
  std::string text = "a/b\x83/c";
  SlashesToBackslashes(text.data());
  EXPECT_EQ(text, "a\\b\x83\\c");
}

TEST(SjisCompareNoCase, FoldsAsciiLettersOnly) {
  EXPECT_EQ(SjisCompareNoCase("ABC.aos", "abc.AOS"), 0);
  EXPECT_NE(SjisCompareNoCase("a", "b"), 0);
  // 0x82 0x60 and 0x82 0x80 differ in a trail byte that folding must not touch.
  EXPECT_NE(SjisCompareNoCase("\x82\x41", "\x82\x61"), 0);
}

}  // namespace
}  // namespace norvane
