#include "cli/cli_text.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace norvane::cli {
namespace {

std::string Format(const char* messageUtf8, const char* nameUtf8) {
  const std::string message = messageUtf8 != nullptr ? test::Sjis(messageUtf8) : "";
  const std::string name = nameUtf8 != nullptr ? test::SjisPath(nameUtf8) : "";
  std::string line;
  if (!FormatLogLine(messageUtf8 != nullptr ? message.c_str() : nullptr,
                     nameUtf8 != nullptr ? name.c_str() : nullptr, &line)) {
    return "<nothing>";
  }
  return line;
}

TEST(CliTextTest, LogLinesAreShownAsTheDialogShowsThem) {
  const struct {
    const char* message;
    const char* name;
    const char* expected;
  } cases[] = {
      {"対応していないファイルです", "/data/Müller_한글/x.bin",
       "対応していないファイルです(/data/Müller_한글/x.bin)"},
      {"ユーザによる中断が発生しました", nullptr, "ユーザによる中断が発生しました"},
      {nullptr, "/a/b", "(/a/b)"},
      {nullptr, nullptr, "<nothing>"},
      {"前\r\n後", nullptr, "前\n後"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    std::string expected = c.expected;
#ifdef _WIN32
    // Paths are shown in their native form.
    for (char& ch : expected) ch = ch == '/' ? '\\' : ch;
#endif
    EXPECT_EQ(Format(c.message, c.name), expected);
  }
}

// The output messages that end in the path of the file they could not write
// show it in the system's form, as the name in parentheses is shown.
TEST(CliTextTest, PathsInsideMessagesAreShownNatively) {
  const struct {
    const char* message;
    const char* path;
  } cases[] = {
      {"出力ファイルストリームのオープンエラー(画像出力): ", "/tmp/out/convert/表.bmp"},
      {"ストリームへの出力エラー(画像出力): ", "/tmp/out/ev_aos/ソ/a.png"},
      {"出力ファイル作成エラー(DWV展開)/", "/tmp/out/convert/sub/tone.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string message = test::Sjis(c.message) + test::SjisPath(c.path);
    const std::string name = test::SjisPath("/tmp/in/x.abm");
    std::string line;
    ASSERT_TRUE(FormatLogLine(message.c_str(), name.c_str(), &line));
    std::string path = c.path;
    std::string shownName = "/tmp/in/x.abm";
#ifdef _WIN32
    for (std::string* text : {&path, &shownName}) {
      for (char& ch : *text) ch = ch == '/' ? '\\' : ch;
    }
#endif
    EXPECT_EQ(line, c.message + path + "(" + shownName + ")");
  }
}

// Every result is a valid JSON string in valid UTF-8, whatever the text held.
TEST(CliTextTest, JsonStringsEscapeAndStayValidUtf8) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"", "\"\""},
      {"plain.txt", "\"plain.txt\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"line\nfeed\r\t", "\"line\\nfeed\\r\\t\""},
      {std::string("nul\0bell\x07" "del\x7f", 13), "\"nul\\u0000bell\\u0007del\\u007f\""},
      {"台詞", "\"台詞\""},
      {"\xF0\x9F\x8E\xB5", "\"\xF0\x9F\x8E\xB5\""},
      // Bytes that are no valid UTF-8: a stray byte, a cut sequence, an
      // overlong form, a surrogate, a code point beyond U+10FFFF.
      {"a\x81z", "\"a\xEF\xBF\xBDz\""},
      {"\xE5\x8F", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.text;
}

TEST(CliTextTest, DisplayWidthCountsWideCharacters) {
  EXPECT_EQ(DisplayWidth("abc"), 3);
  EXPECT_EQ(DisplayWidth("表示"), 4);
  EXPECT_EQ(DisplayWidth("Müller_한글"), 11);
  EXPECT_EQ(DisplayWidth("\xff\xfe"), 2);  // stray bytes count one each
}

TEST(CliTextTest, TheProgressLineFitsTheTerminal) {
  ProgressState state;
  state.filesDone = 3;
  state.fileTotal = 10;
  state.itemsDone = 20;
  state.itemTotal = 45;
  state.filesWritten = 18;
  state.source = "/data/short.aos";
  EXPECT_EQ(FormatProgressLine(state, 120), "files 3/10  items 20/45  written 18  /data/short.aos");

  state.source = "/data/" + std::string(200, 'x') + "/表示名.aos";
  for (int width : {80, 60, 45, 20}) {
    SCOPED_TRACE(width);
    const std::string line = FormatProgressLine(state, width);
    EXPECT_LE(DisplayWidth(line), width - 1);
    EXPECT_EQ(line.rfind("files 3/10", 0), 0u);
    if (width >= 60) {
      EXPECT_NE(line.find("...x"), std::string::npos);
      EXPECT_NE(line.find("表示名.aos"), std::string::npos);
    }
  }

  state.source = "/a\nb\033c";
  EXPECT_EQ(FormatProgressLine(state, 120), "files 3/10  items 20/45  written 18  /a?b?c");
}

// Where a path lies against a folder, name by name as the file system
// compares names: on Windows a name in another case is the same name.
TEST(CliTextTest, PathsArePlacedInFoldersAsTheFileSystemComparesNames) {
#ifdef _WIN32
  constexpr bool kIgnoresCase = true;
#else
  constexpr bool kIgnoresCase = false;
#endif
  const PathPlace caseDirectly = kIgnoresCase ? PathPlace::kDirectly : PathPlace::kOutside;
  const PathPlace caseDeeper = kIgnoresCase ? PathPlace::kDeeper : PathPlace::kOutside;
  const struct {
    const char* path;
    const char* folder;
    PathPlace place;
  } cases[] = {
      {"C:\\data\\in\\event.aos", "C:\\data\\in", PathPlace::kDirectly},
      {"C:\\data\\in\\sub\\event.aos", "C:\\data\\in", PathPlace::kDeeper},
      {"C:\\data\\in", "C:\\data\\in", PathPlace::kSame},
      {"C:\\data\\input\\event.aos", "C:\\data\\in", PathPlace::kOutside},
      {"C:\\data\\event.aos", "C:\\data\\in", PathPlace::kOutside},
      {"C:\\DATA\\In\\Event.AOS", "c:\\data\\in", caseDirectly},
      {"C:\\data\\IN\\sub\\x", "C:\\data\\in", caseDeeper},
      {"\\\\server\\share\\in\\x", "\\\\server\\share\\in", PathPlace::kDirectly},
      {"\\data\\in\\x", "\\data\\in\\", PathPlace::kDirectly},
      // A trail byte 0x5C (表) is no separator: 表 is one name.
      {"\\d\\\x95\x5C\\x", "\\d\\\x95", PathPlace::kOutside},
      {"\\d\\\x95\x5C\\x", "\\d\\\x95\x5C", PathPlace::kDirectly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + c.folder);
    EXPECT_EQ(PlaceInFolder(c.path, c.folder), c.place);
  }
}

}  // namespace
}  // namespace norvane::cli
