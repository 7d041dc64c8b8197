// What the tests of norvane-pack share: the two programs run as a user runs
// them in a temporary folder, and the comparisons of what they write.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace norvane {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string err;
};

std::string Quote(const std::string& text);
std::vector<uint8_t> Bytes(const std::string& text);

class NorvanePackTest : public ::testing::Test {
 protected:
  // Runs program in the temporary folder, stdout thrown away; stdin empty.
  Result Run(const char* program, const std::vector<std::string>& args);
  Result Pack(const std::vector<std::string>& args) { return Run(NORVANE_PACK_PATH, args); }
  Result Convert(const std::vector<std::string>& args) { return Run(NORVANE_CONVERT_PATH, args); }
  // The same, stdout kept.
  Result RunWithOutput(const char* program, const std::vector<std::string>& args,
                       std::string* out);

  fs::path Path(const std::string& utf8) const { return temp_ / utf8; }
  void Write(const std::string& utf8, const std::vector<uint8_t>& bytes);
  // Every file of the temporary folder, to show that a refusal left nothing.
  std::vector<std::string> Everything() const { return test::ListTree(temp_.native()); }

  test::TempFolder temp_{"norvane-pack"};
  test::TempFolder capture_{"norvane-pack-err"};
};

// Reads both trees' files: BMP mode byte for byte; PNG files pixel for pixel
// (their time stamps differ between runs), every other file byte for byte.
void ExpectSameConversion(const fs::path& first, const fs::path& second);

using ArchiveMembers = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// The top-level members of an AOS or DPK archive (told apart by their
// content), names and bytes, as the product decoder lists them; empty for
// bytes that are neither.
ArchiveMembers MembersOf(const std::vector<uint8_t>& archive);
// The same for a file, which must be an archive.
ArchiveMembers Members(const fs::path& archive);

}  // namespace norvane
