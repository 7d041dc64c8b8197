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
  // 0x83 0x2F is not a pair (0x2F is no trail byte), so its '/' turns; the
  // lone lead byte 0x83 becomes '_', or it would make a pair (0x83 0x5C) of
  // the new '\' and the name would lose its separator.
  std::string text = "a/b\x83/c";
  SlashesToBackslashes(text.data());
  EXPECT_EQ(text, "a\\b_\\c");
  std::string pair = "d" + kTrail5C + "/e";
  SlashesToBackslashes(pair.data());
  EXPECT_EQ(pair, "d" + kTrail5C + "\\e");
}

TEST(SjisReplaceByte, NeverMakesAPairOfALoneLeadByte) {
  struct Case {
    std::string text;
    char from;
    char to;
    std::string expected;
  };
  const Case cases[] = {
      {"a.b", '.', '_', "a_b"},
      // '_' is a trail byte: after a lone lead byte it would pair.
      {"a\x81.b", '.', '_', "a__b"},
      // ';' is no trail byte, so the lone lead byte can stay.
      {"a\x81.b", '.', ';', "a\x81;b"},
      // The second byte of a pair is never replaced.
      {"\x81\x5F_", '_', '-', "\x81\x5F-"},
      {"\x81", '.', '_', "\x81"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    SjisReplaceByte(text.data(), c.from, c.to);
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

TEST(SjisAppendBackslash, EndsAFolderWithASeparatorOfItsOwn) {
  struct Case {
    std::string text;
    bool endsWithBackslash;
    std::string appended;
  };
  const Case cases[] = {
      {"dir", false, "dir\\"},
      {"dir\\", true, "dir\\"},
      {"", false, ""},
      // 表 ends in the byte 0x5C, which is no separator.
      {"\x95\x5C", false, "\x95\x5C\\"},
      {"\x95\x5C\\", true, "\x95\x5C\\"},
      // A lead byte at the end has no trail byte; the '\' must not become one.
      {"ab\x81", false, "ab_\\"},
      {"\x81", false, "_\\"},
      {"ab\x81\\", false, "ab\x81\\\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SjisEndsWithBackslash(c.text.c_str()), c.endsWithBackslash) << c.text;
    std::string text = c.text + '\0';
    (void)SjisAppendBackslash(text.data());
    EXPECT_EQ(std::string(text.c_str()), c.appended) << c.text;
  }
  EXPECT_FALSE(SjisEndsWithBackslash(nullptr));
  EXPECT_FALSE(SjisAppendBackslash(nullptr));
}

TEST(SjisCompareNoCase, FoldsAsciiLettersOnly) {
  EXPECT_EQ(SjisCompareNoCase("ABC.aos", "abc.AOS"), 0);
  EXPECT_NE(SjisCompareNoCase("a", "b"), 0);
  // 0x82 0x60 and 0x82 0x80 differ in a trail byte that folding must not touch.
  EXPECT_NE(SjisCompareNoCase("\x82\x41", "\x82\x61"), 0);
}

}  // namespace
}  // namespace norvane
