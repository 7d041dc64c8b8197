// Every place where a path enters the system, over names that end in or
// contain a double-byte character whose second byte is 0x5C ('\') or 0x7C
// ('|'): the current folder, a relative and an absolute PATH (on Windows also
// "\x" and "C:x"), -o, --log, a listed folder and its subfolder, the
// executable's folder, nested archive names and output names. The programs
// run as a user runs them, with such a folder as their current folder.
//
// Fixture recipe: one DPK (tools/dpk_writer) whose members are a file whose
// name contains the character, one whose name ends in it, and two nested
// archives named with it, copied under every input name the run needs.
#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/sjis.h"
#include "dpk_writer.h"
#include "platform/text_codec.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace norvane {
namespace {

namespace fs = std::filesystem;
using fixtures::ArchiveMember;

std::filesystem::path FromUtf8(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string ToUtf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Every character of code page 932 with the second byte 0x5C or 0x7C, as
// the system converts it (the lead bytes 0xF0 to 0xF9 carry its escapes).
std::vector<std::string> TrailCharacters() {
  std::vector<std::string> found;
  for (const int trail : {0x5C, 0x7C}) {
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
      if (!SjisIsLead(static_cast<uint8_t>(lead))) continue;
      const uint8_t bytes[3] = {static_cast<uint8_t>(lead), static_cast<uint8_t>(trail), 0};
      platform::codec::Piece piece;
      const uint8_t* next = platform::codec::NextPiece(bytes, &piece);
      if (piece.kind == platform::codec::Piece::kCodePoint && next == bytes + 2) {
        found.emplace_back(reinterpret_cast<const char*>(bytes), 2);
      }
    }
  }
  return found;
}

#ifdef _WIN32
// A program start under Wine costs a few tenths of a second: there, the
// first and the last character of each lead-byte range for each trail byte,
// and the most common ones in folder names.
std::vector<std::string> CharactersToRun() {
  const std::vector<std::string> all = TrailCharacters();
  std::vector<std::string> chosen;
  const auto range = [](uint8_t lead) { return lead <= 0x9F ? 0 : lead <= 0xEF ? 1 : 2; };
  for (size_t i = 0; i < all.size(); ++i) {
    const auto lead = static_cast<uint8_t>(all[i][0]);
    const bool first = i == 0 || all[i - 1][1] != all[i][1] ||
                       range(static_cast<uint8_t>(all[i - 1][0])) != range(lead);
    const bool last = i + 1 == all.size() || all[i + 1][1] != all[i][1] ||
                      range(static_cast<uint8_t>(all[i + 1][0])) != range(lead);
    if (first || last) chosen.push_back(all[i]);
  }
  for (const char* common : {"表", "ソ", "能", "十", "予", "ポ"}) {
    const std::string sjis = test::Sjis(common);
    if (std::find(chosen.begin(), chosen.end(), sjis) == chosen.end()) chosen.push_back(sjis);
  }
  return chosen;
}
#else
std::vector<std::string> CharactersToRun() { return TrailCharacters(); }
#endif

struct Outcome {
  int status = -1;
  std::string err;
};

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

#ifdef _WIN32
fs::path ProgramPath(const char* buildPath) { return fs::absolute(fs::path(buildPath)); }

// Runs program in folder with stdout and stderr in capture.
Outcome RunIn(const fs::path& folder, const fs::path& program,
              const std::vector<std::string>& args, const fs::path& capture) {
  std::wstring command = L"\"" + program.wstring() + L"\"";
  for (const std::string& arg : args) command += L" \"" + FromUtf8(arg).wstring() + L"\"";
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE output = CreateFileW(capture.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  Outcome outcome;
  if (output == INVALID_HANDLE_VALUE) return outcome;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION process{};
  const std::wstring where = folder.wstring();
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, where.c_str(),
                     &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(process.hProcess, &code)) outcome.status = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(output);
  outcome.err = ReadText(capture);
  return outcome;
}
#else
fs::path ProgramPath(const char* buildPath) { return fs::path(buildPath); }

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

Outcome RunIn(const fs::path& folder, const fs::path& program,
              const std::vector<std::string>& args, const fs::path& capture) {
  std::string command = "cd " + Quote(folder.string()) + " && " + Quote(program.string());
  for (const std::string& arg : args) command += " " + Quote(arg);
  command += " >" + Quote(capture.string()) + " 2>&1 </dev/null";
  const int raw = std::system(command.c_str());
  Outcome outcome;
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  outcome.err = ReadText(capture);
  return outcome;
}
#endif

ArchiveMember Text(const std::string& name, const std::string& text) {
  return {name, std::vector<uint8_t>(text.begin(), text.end())};
}

// The archive's members for the character c (Shift-JIS) and the files they
// become below the archive's folder (UTF-8).
std::vector<uint8_t> Archive(const std::string& c) {
  return fixtures::DpkBuild({
      Text("b" + c + "c.txt", "contains"),
      Text("a" + c, "ends"),
      fixtures::DpkMember("d" + c, {Text("note.txt", "nested, ends")}),
      fixtures::DpkMember("e" + c + ".dpk", {Text("f" + c, "nested, contains")}),
  });
}

std::vector<std::string> ArchiveOutputs(const std::string& folder, const std::string& u) {
  return {folder + "/b" + u + "c.txt", folder + "/a" + u, folder + "/d" + u + "/note.txt",
          folder + "/e" + u + "_dpk/f" + u};
}

void Place(const fs::path& path, const std::vector<uint8_t>& bytes) {
  test::WriteFileBytes(path, bytes);
}

TEST(PathEntryTest, NamesWithTrailBytes0x5CAnd0x7CKeepEveryFolder) {
  const fs::path convert = ProgramPath(NORVANE_CONVERT_PATH);
  const fs::path probe = ProgramPath(NORVANE_PATH_PROBE_PATH);
  const std::string probeName = ToUtf8(probe.filename());
  test::TempFolder capture("norvane-paths-capture");
  const std::vector<std::string> characters = CharactersToRun();
  ASSERT_FALSE(characters.empty());
  for (const std::string& c : characters) {
    const std::string u = test::Utf8(c);
    SCOPED_TRACE("character " + u);
    test::TempFolder work("norvane-paths");
    // The current folder ends in the character; every other name the run
    // uses ends in it or contains it.
    const std::string current = "変換" + u;
    const fs::path cwd = work / current;
    const std::string in = "in" + u;
    const std::vector<uint8_t> archive = Archive(c);
    Place(cwd / FromUtf8(in + "/a" + u + ".dpk"), archive);
    Place(cwd / FromUtf8(in + "/b" + u + "c.dpk"), archive);
    Place(cwd / FromUtf8("L" + u + "/s" + u + "/a" + u + ".dpk"), archive);

    std::vector<std::string> args = {"-q", "-o", "o" + u, "--log", "log" + u,
                                     in + "/a" + u + ".dpk",
                                     ToUtf8(cwd) + "/" + in + "/b" + u + "c.dpk", "L" + u};
    std::vector<std::string> expected = {
        current + "/" + in + "/a" + u + ".dpk", current + "/" + in + "/b" + u + "c.dpk",
        current + "/L" + u + "/s" + u + "/a" + u + ".dpk", current + "/log" + u};
    const std::string out = current + "/o" + u;
    for (const std::string& folder : {"a" + u + "_dpk", "b" + u + "c_dpk", "s" + u + "/a" + u + "_dpk"}) {
      for (const std::string& file : ArchiveOutputs(out + "/" + folder, u)) expected.push_back(file);
    }
#ifdef _WIN32
    // "\x" from the current drive's root, "C:x" from the drive's current folder.
    const std::string native = ToUtf8(cwd);
    Place(cwd / FromUtf8(in + "/r" + u + ".dpk"), archive);
    Place(cwd / FromUtf8(in + "/q" + u + ".dpk"), archive);
    args.push_back(native.substr(2) + "\\" + in + "\\r" + u + ".dpk");
    args.push_back(native.substr(0, 2) + in + "\\q" + u + ".dpk");
    expected.push_back(current + "/" + in + "/r" + u + ".dpk");
    expected.push_back(current + "/" + in + "/q" + u + ".dpk");
    for (const std::string& folder : {"r" + u + "_dpk", "q" + u + "_dpk"}) {
      for (const std::string& file : ArchiveOutputs(out + "/" + folder, u)) expected.push_back(file);
    }
#endif
    const Outcome converted = RunIn(cwd, convert, args, capture / "convert.txt");
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.err, "");

    // The executable's folder is the output root when none is given.
    const std::string probeFolder = current + "/p" + u;
    fs::create_directories(work / probeFolder);
    std::error_code linked;
    fs::create_hard_link(probe, work / probeFolder / probeName, linked);
    if (linked) fs::copy_file(probe, work / probeFolder / probeName);
    const Outcome probed = RunIn(cwd, work / probeFolder / probeName,
                                 {ToUtf8(cwd) + "/" + in + "/a" + u + ".dpk"}, capture / "probe.txt");
    EXPECT_EQ(probed.status, 0) << probed.err;
    EXPECT_EQ(probed.err, "");
    expected.push_back(probeFolder + "/" + probeName);
    for (const std::string& file : ArchiveOutputs(probeFolder + "/a" + u + "_dpk", u)) {
      expected.push_back(file);
    }

    // Everything in its place, and nothing beside the current folder.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::ListTree(work.native()), expected);
    EXPECT_EQ(ReadText(work / (current + "/log" + u)), "");
  }
}

}  // namespace
}  // namespace norvane
