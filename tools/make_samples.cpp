// norvane-make-samples DIR: writes the sample set that the repository keeps
// in samples/, so that the convert command can be shown on real files. Each
// format adds one function here; members that are standard files come from
// tools/sample-members/ (made by tools/make-sample-members.sh). Every file the
// set converts to is listed in tests/formats/protocol/samples-expected-tree.txt,
// which the end-to-end test compares with the converted tree.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "abm_writer.h"
#include "aos_writer.h"
#include "dbm_writer.h"
#include "dpk_writer.h"
#include "dwv_writer.h"

namespace {

using norvane::fixtures::ArchiveMember;

std::string MembersFolder() {
  std::string here = __FILE__;
  const size_t slash = here.find_last_of("/\\");
  return (slash == std::string::npos ? std::string(".") : here.substr(0, slash)) +
         "/sample-members/";
}

// A member whose bytes are one of the encoder-made files.
bool FileMember(const std::string& memberName, const std::string& fileName, ArchiveMember* out) {
  std::ifstream in(MembersFolder() + fileName, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s%s\n", MembersFolder().c_str(), fileName.c_str());
    return false;
  }
  out->name = memberName;
  out->data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool Report(bool ok, const std::string& path) {
  if (!ok) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return ok;
}

// event.aos (V2): members whose content decides their extension, one of
// them in a subfolder. legacy.aos (V1): two index blocks.
bool WriteAosSamples(const std::string& dir) {
  ArchiveMember bg, bgm, se, readme, title, note, chime;
  if (!FileMember("bg01.dat", "tile.png", &bg) || !FileMember("bgm01", "tone.ogg", &bgm) ||
      !FileMember("se/chime.wav", "chime.wav", &se) ||
      !FileMember("readme.txt", "note.txt", &readme) ||
      !FileMember("title.png", "tile.png", &title) || !FileMember("note.txt", "note.txt", &note) ||
      !FileMember("chime.wav", "chime.wav", &chime)) {
    return false;
  }
  const std::string v2 = dir + "/event.aos";
  const std::string v1 = dir + "/legacy.aos";
  return Report(norvane::fixtures::AosV2WriteFile(v2, {bg, bgm, se, readme}), v2) &&
         Report(norvane::fixtures::AosV1WriteFile(v1, {{{title, note}}, {{chime}}}), v1);
}

// voice.dpk: plain members, a nested archive holding another one and a sound.
bool WriteDpkSamples(const std::string& dir) {
  ArchiveMember chime, note, tone, deepNote;
  if (!FileMember("chime.wav", "chime.wav", &chime) || !FileMember("note.txt", "note.txt", &note) ||
      !FileMember("tone.ogg", "tone.ogg", &tone) ||
      !FileMember("note.txt", "note.txt", &deepNote)) {
    return false;
  }
  const ArchiveMember deeper = norvane::fixtures::DpkMember("deeper.dpk", {deepNote});
  const ArchiveMember extra = norvane::fixtures::DpkMember("extra.dpk", {tone, deeper});
  const std::string path = dir + "/voice.dpk";
  // line01.dwv is a DWV sound: it becomes line01.wav in the archive's folder.
  const ArchiveMember line = norvane::fixtures::DwvSampleMember("line01.dwv");
  return Report(norvane::fixtures::DpkWriteFile(path, {chime, extra, note, line}), path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: norvane-make-samples DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;
  ok = WriteAosSamples(dir) && ok;
  ok = WriteDpkSamples(dir) && ok;
  ok = norvane::fixtures::WriteDbmSamples(dir) && ok;
  ok = norvane::fixtures::WriteAbmSamples(dir) && ok;
  ok = norvane::fixtures::WriteDwvSamples(dir) && ok;
  return ok ? 0 : 1;
}
