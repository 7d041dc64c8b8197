/*
 * Checks how ParseCommandLine turns arguments into an action and a set of options, without running
 * any job. The tests for accepted input first assert the action, then compare the options; the
 * last test feeds in refused input and asks for an error text. Several limits are tested from both
 * sides, the largest accepted value in one test and the next one up among the usage errors.
 */
#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

#include <string>
#include <vector>

namespace norvane::cli {
namespace {

// One line mixes short and long options with paths. After "--" even "-dash.bin" is a path, and the
// non-ASCII name must come through unchanged.
TEST(CliOptionsTest, ParsesEveryOption) {
  const CliParse parse =
      ParseCommandLine({"-o", "out dir", "-f", "alpha", "-l", "3", "--no-recursive", "--log",
                        "log.txt", "-q", "--max-pixels", "300000000", "-j", "5", "a.aos", "Müller_한글", "--",
                        "-dash.bin"});
  ASSERT_EQ(parse.action, CliAction::kRun);
  const CliOptions& o = parse.options;
  EXPECT_EQ(o.outputDir, "out dir");
  EXPECT_EQ(o.imageFormat, 2);
  EXPECT_EQ(o.pngLevel, 3);
  EXPECT_FALSE(o.recursive);
  EXPECT_EQ(o.logFile, "log.txt");
  EXPECT_TRUE(o.quiet);
  EXPECT_EQ(o.maxPixels, 300000000u);
  EXPECT_EQ(o.jobs, 5u);
  EXPECT_EQ(o.paths, (std::vector<std::string>{"a.aos", "Müller_한글", "-dash.bin"}));
  EXPECT_FALSE(o.list || o.json || o.raw || o.noNested);
  EXPECT_TRUE(o.only.empty() && o.exclude.empty());
}

// A repeated --only adds to the list in the order given, while other options stand between. The
// pattern of 255 characters is the longest accepted; UsageErrors has 256 refused.
TEST(CliOptionsTest, ListingAndSelectionOptions) {
  const CliParse parse =
      ParseCommandLine({"--list", "--only", "bg*", "--json", "--exclude", "se\\*.dwv", "--only",
                        "*.abm", "--raw", "--no-nested", "--only", std::string(255, '?'), "a.aos"});
  ASSERT_EQ(parse.action, CliAction::kRun) << parse.error;
  const CliOptions& o = parse.options;
  EXPECT_TRUE(o.list && o.json && o.raw && o.noNested);
  EXPECT_EQ(o.only, (std::vector<std::string>{"bg*", "*.abm", std::string(255, '?')}));
  EXPECT_EQ(o.exclude, (std::vector<std::string>{"se\\*.dwv"}));
  EXPECT_EQ(o.paths, (std::vector<std::string>{"a.aos"}));
}

TEST(CliOptionsTest, DefaultsAnswerAsTheDialogDoes) {
  const CliParse parse = ParseCommandLine({"x.bin"});
  ASSERT_EQ(parse.action, CliAction::kRun);
  EXPECT_EQ(parse.options.outputDir, "");
  EXPECT_EQ(parse.options.imageFormat, 0);
  EXPECT_EQ(parse.options.pngLevel, 9);
  EXPECT_TRUE(parse.options.recursive);
  EXPECT_FALSE(parse.options.quiet);
  EXPECT_EQ(parse.options.maxPixels, 0u);  // the job's default limit
  // The default depends on the machine, so it is compared with the platform's count and not with a
  // fixed number.
  EXPECT_EQ(parse.options.jobs, platform::ProcessorCount());
}

// Both spellings are covered, and 4294967295 is the largest 32-bit value; UsageErrors refuses the
// next number, 4294967296.
TEST(CliOptionsTest, ThreadCounts) {
  const struct {
    const char* option;
    const char* value;
    uint32_t jobs;
  } cases[] = {{"-j", "1", 1}, {"--jobs", "8", 8}, {"-j", "4294967295", 4294967295u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.option << " " << c.value);
    const CliParse parse = ParseCommandLine({c.option, c.value, "x"});
    ASSERT_EQ(parse.action, CliAction::kRun);
    EXPECT_EQ(parse.options.jobs, c.jobs);
  }
}

TEST(CliOptionsTest, ImageFormats) {
  const struct {
    const char* word;
    int format;
  } cases[] = {{"bmp", 0}, {"png", 1}, {"alpha", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const CliParse parse = ParseCommandLine({"-f", c.word, "x"});
    ASSERT_EQ(parse.action, CliAction::kRun);
    EXPECT_EQ(parse.options.imageFormat, c.format);
  }
}

TEST(CliOptionsTest, HelpAndVersionWinOverEverythingAfterThem) {
  EXPECT_EQ(ParseCommandLine({"--help"}).action, CliAction::kHelp);
  // The bad format word after -h is never judged, so help wins over a usage error. No path is
  // needed for help or version either.
  EXPECT_EQ(ParseCommandLine({"-h", "-f", "nonsense"}).action, CliAction::kHelp);
  EXPECT_EQ(ParseCommandLine({"--version"}).action, CliAction::kVersion);
}

TEST(CliOptionsTest, UsageErrors) {
  // Most rows carry the path "x", so that they fail for the option under test and not for a
  // missing path; {}, {"-q"} and {"--list"} test just that lack. 18446744073709551616 is 2 to the
  // 64th, one more than 64 bits hold.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"-q"},
      {"-f", "jpg", "x"},
      {"-l", "10", "x"},
      {"-l", "", "x"},
      {"-l", "-1", "x"},
      {"-o"},
      {"x", "-o"},
      {"-o", "", "x"},
      {"--log", "", "x"},
      {"-z", "x"},
      {"--recursive", "x"},
      {"--max-pixels", "0", "x"},
      {"--max-pixels", "-5", "x"},
      {"--max-pixels", "+5", "x"},
      {"--max-pixels", "12k", "x"},
      {"--max-pixels", "", "x"},
      {"--max-pixels", "18446744073709551616", "x"},
      {"x", "--max-pixels"},
      {"-j", "0", "x"},
      {"--jobs", "0", "x"},
      {"-j", "many", "x"},
      {"-j", "", "x"},
      {"-j", "-2", "x"},
      {"-j", "+2", "x"},
      {"-j", "2k", "x"},
      {"-j", " 2", "x"},
      {"-j", "4294967296", "x"},
      {"x", "-j"},
      {"x", "--jobs"},
      {"-j4", "x"},
      {""},
      {"x", "--only"},
      {"--only", "", "x"},
      {"--exclude", "", "x"},
      {"--only", std::string(256, '?'), "x"},
      {"--exclude", std::string(128, 'a') + std::string(128, 'b'), "x"},
      {"--list"},
  };
  for (const auto& args : cases) {
    std::string joined;
    // The brackets make empty arguments visible in a failure: {"-l", "", "x"} is shown as
    // [-l][][x].
    for (const auto& a : args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    const CliParse parse = ParseCommandLine(args);
    EXPECT_EQ(parse.action, CliAction::kUsageError);
    EXPECT_FALSE(parse.error.empty());
  }
}

}  // namespace
}  // namespace norvane::cli
