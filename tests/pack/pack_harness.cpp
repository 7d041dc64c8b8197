/*
 * Starts the programs under test through the shell and turns what they leave behind into values a
 * test can compare. Run and RunWithOutput build one quoted command line, wait for it to end and
 * read the redirected streams back from a second temporary folder. ExpectSameConversion compares
 * two output trees, while Members and MembersOf open an archive with the decoders and collect its
 * members. Mismatches are reported through GoogleTest, so the comparisons belong inside a running
 * test.
 */
#include "pack_harness.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/stream.h"
#include "formats/aos/aos.h"
#include "formats/dpk/dpk.h"
#include "image_readers.h"

namespace norvane {

namespace {

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  // A single quote cannot be escaped inside single quotes, so it closes them, adds an escaped
  // quote and opens them again: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

Result NorvanePackTest::Run(const char* program, const std::vector<std::string>& args) {
  return RunWithOutput(program, args, nullptr);
}

Result NorvanePackTest::RunWithOutput(const char* program, const std::vector<std::string>& args,
                                      std::string* out) {
  // The cd makes relative arguments resolve in the temporary folder; if it fails, && keeps the
  // program from starting.
  std::string command = "cd " + Quote(temp_.native().string()) + " && " + Quote(program);
  for (const std::string& arg : args) command += " " + Quote(arg);
  // The captured streams stay outside temp_, or Everything() would count them among the files a
  // program wrote.
  const fs::path err = capture_.native() / "err.txt";
  const fs::path output = capture_.native() / "out.txt";
  command += " >" + (out != nullptr ? Quote(output.string()) : std::string("/dev/null")) + " 2>" +
             Quote(err.string()) + " </dev/null";
  Result result;
  const int raw = std::system(command.c_str());
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.err = ReadText(err);
  if (out != nullptr) *out = ReadText(output);
  return result;
}

void NorvanePackTest::Write(const std::string& utf8, const std::vector<uint8_t>& bytes) {
  fs::create_directories(Path(utf8).parent_path());
  test::WriteFileBytes(Path(utf8), bytes);
}

void ExpectSameConversion(const fs::path& first, const fs::path& second) {
  const std::vector<std::string> files = test::ListTree(first);
  // A failed ASSERT ends only this function; the calling test carries on.
  ASSERT_EQ(files, test::ListTree(second));
  for (const std::string& file : files) {
    const fs::path relative(std::u8string(file.begin(), file.end()));
    const std::vector<uint8_t> a = test::ReadFileBytes(first / relative);
    const std::vector<uint8_t> b = test::ReadFileBytes(second / relative);
    if (file.size() > 4 && file.substr(file.size() - 4) == ".png") {
      test::PngFile pa;
      test::PngFile pb;
      ASSERT_TRUE(test::ReadPng(a, &pa) && test::ReadPng(b, &pb)) << file;
      EXPECT_EQ(pa.picture.width, pb.picture.width) << file;
      EXPECT_EQ(pa.picture.Rgba(), pb.picture.Rgba()) << file;
    } else {
      EXPECT_EQ(a, b) << file;
    }
  }
}

ArchiveMembers MembersOf(const std::vector<uint8_t>& archive) {
  ArchiveMembers members;
  std::vector<uint8_t> copy = archive;
  StreamHolder stream(MemoryStreamCreate(copy.data(), copy.size(), StreamAccessRead));
  if (stream == nullptr || copy.empty()) return members;
  auto errors = test::MakeErrorContext();
  DecoderObject* decoder =
      AosDecoderCreate("a", stream.get(), kWholeStream, nullptr, errors.get());
  // The failed AOS attempt may have moved the stream, so it is rewound before the DPK decoder
  // tries the same bytes.
  if (decoder == nullptr) {
    (void)StreamSeek(stream.get(), 0, StreamSeekBegin);
    decoder = DpkDecoderCreate("a", stream.get(), kWholeStream, nullptr, errors.get());
  }
  if (decoder == nullptr) return members;
  for (uint32_t i = 0; i < DecoderObjectItemCount(decoder); ++i) {
    TextHolder name(DecoderObjectItemName(decoder, i));
    Item item;
    EXPECT_EQ(DecoderObjectExtractItem(decoder, i, &item, errors.get()), 1);
    std::vector<uint8_t> bytes;
    uint8_t piece[65536];
    for (uint32_t n; (n = StreamRead(item.stream.get(), piece, sizeof piece)) > 0;) {
      bytes.insert(bytes.end(), piece, piece + n);
    }
    members.emplace_back(name.get(), bytes);
  }
  EXPECT_EQ(DecoderDestroy(decoder, errors.get()), 1);
  return members;
}

ArchiveMembers Members(const fs::path& archive) {
  const ArchiveMembers members = MembersOf(test::ReadFileBytes(archive));
  // An archive without members gives the same empty list as foreign bytes, so it fails here too.
  if (members.empty()) ADD_FAILURE() << "not an archive: " << archive;
  return members;
}

}  // namespace norvane
