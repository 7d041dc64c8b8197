// The patch, tried as modders use it, over archives shaped as game archives
// are: converted and packed back unedited, each archive comes back member
// for member; with any one file edited, exactly that file's member changes
// and converts to the edit. The listing names exactly the files the
// conversion writes. Pictures come back as editors save them (BMP headers
// of 108 and 124 bytes, a PNG beside the BMP).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "abm_writer.h"
#include "aos_writer.h"
#include "dbm_writer.h"
#include "dpk_writer.h"
#include "image_readers.h"
#include "pack_harness.h"
#include "support/test_support.h"

namespace norvane {
namespace {

using fixtures::ArchiveMember;

// Size and layout stay fixed and only the seed varies, so that pictures stored under one name can
// still be told apart by their content.
std::vector<uint8_t> Abm18(uint32_t seed) {
  return fixtures::AbmWrite018(fixtures::AbmPatternPicture(5, 3, seed, false));
}

std::vector<uint8_t> Dbm0(uint32_t seed) {
  fixtures::DbmPicture picture;
  picture.width = 4;
  picture.height = 3;
  picture.pixels = fixtures::DbmRows24(fixtures::DbmPhotoLike(4, 3, seed));
  return fixtures::DbmBuildType0(picture);
}

// A 32-bit BMP member whose fourth bytes are all alpha (all 0 or all 255:
// the conversion writes it as 24 bits) or vary.
std::vector<uint8_t> Bmp32(uint8_t alpha, bool vary) {
  test::BmpLayout layout;
  layout.width = 3;
  layout.height = 2;
  layout.bitCount = 32;
  std::vector<uint32_t> values;
  for (uint32_t k = 0; k < 6; ++k) {
    // With vary set the alpha argument is ignored and the six pixels get 0, 40, 80, 120, 160 and
    // 200, all within a byte.
    const uint32_t a = vary ? 40 * k : alpha;
    // The product is taken before the mask: the colours run from 0x102030 to 0x60C120, so they
    // never reach into the alpha byte.
    values.push_back((a << 24) | (0x102030u * (k + 1) & 0xFFFFFF));
  }
  layout.pixelData = test::PackRows(3, 2, 32, false, values);
  return test::BuildBmp(layout);
}

// Members of one name whose texts carry their position ("copy 0 of x.txt", "copy 1 of x.txt"), so
// an edit that lands in the wrong copy shows up as a difference.
std::vector<ArchiveMember> Repeated(const std::string& name, int copies) {
  std::vector<ArchiveMember> members;
  for (int k = 0; k < copies; ++k) {
    members.emplace_back(name, Bytes("copy " + std::to_string(k) + " of " + name + "\n"));
  }
  return members;
}

// A DPK nested levels deep, each level holding a note and the next level.
ArchiveMember Nested(int levels) {
  std::vector<ArchiveMember> inner = {ArchiveMember("bottom.txt", Bytes("the bottom\n"))};
  // Built from the inside out: the pass for level k wraps what exists so far in dk.dpk and puts
  // nk.txt beside it. Nested(2) is d1.dpk holding n2.txt and d2.dpk, which holds bottom.txt;
  // Nested(1) skips the loop and holds bottom.txt alone.
  for (int level = levels; level > 1; --level) {
    inner = {ArchiveMember("n" + std::to_string(level) + ".txt", Bytes("level\n")),
             fixtures::DpkMember("d" + std::to_string(level) + ".dpk", inner)};
  }
  return fixtures::DpkMember("d1.dpk", inner);
}

// One archive to try: what labels the failure trace, and file is both the name on disk and,
// through its extension, the source of the output folder's name.
struct Shape {
  const char* what;
  std::string file;
  std::vector<uint8_t> bytes;
};

// Each shape strains the way back from a written file to its member: names that repeat, names that
// cannot be used as paths, nesting, and bytes that belong to no member. A new shape needs a file
// name of its own, since the test derives its working folder from it.
std::vector<Shape> Shapes() {
  std::vector<Shape> shapes;
  shapes.push_back({"a name twice", "twice.dpk", fixtures::DpkBuild(Repeated("x.txt", 2))});
  shapes.push_back({"a name 11 times", "eleven.aos", fixtures::AosV2Build(Repeated("x.txt", 11))});
  // Twelve copies plus a member that already owns a name with a leading underscore, so names
  // chosen for the copies must also keep clear of stored ones.
  std::vector<ArchiveMember> twelve = Repeated("x.txt", 12);
  twelve.emplace_back("_x.txt", Bytes("a member of the underscore name itself\n"));
  shapes.push_back({"a name 12 times and its underscore form", "twelve.aos",
                    fixtures::AosV2Build(twelve)});
  shapes.push_back({"pictures of one name", "pictures.aos",
                    fixtures::AosV2Build({ArchiveMember("p.abm", Abm18(1)),
                                          ArchiveMember("p.abm", Abm18(2)),
                                          ArchiveMember("q.abm", Abm18(3))})});
  shapes.push_back({"DBM pictures of one name", "pictures.dpk",
                    fixtures::DpkBuild({ArchiveMember("d.dbm", Dbm0(1)),
                                        ArchiveMember("d.dbm", Dbm0(2))})});
  // Both a.dpk members hold an in.txt with different text. Their files must stay distinct on disk,
  // and each must return to its own nested archive.
  shapes.push_back(
      {"nested archives sharing a folder", "shared.dpk",
       fixtures::DpkBuild({fixtures::DpkMember("a.dpk", {ArchiveMember("in.txt", Bytes("first\n"))}),
                           fixtures::DpkMember("a.dpk", {ArchiveMember("in.txt", Bytes("second\n"))}),
                           fixtures::DpkMember("a.b.dpk", {ArchiveMember("ab.txt", Bytes("dots\n"))}),
                           fixtures::DpkMember("a_b.dpk", {ArchiveMember("ab.txt", Bytes("line\n"))})})});
  // Leading, doubled and trailing separators, both kinds of slash, and dot components: the file on
  // disk cannot carry the stored name as it stands, so the patch has to find the member in some
  // other way than by comparing names.
  shapes.push_back({"names the writer cleans", "cleaned.aos",
                    fixtures::AosV2Build({ArchiveMember("\\lead.txt", Bytes("lead\n")),
                                          ArchiveMember("a//b.txt", Bytes("a b\n")),
                                          ArchiveMember("a\\b.txt", Bytes("a b again\n")),
                                          ArchiveMember("dir\\", Bytes("no name\n")),
                                          ArchiveMember("dir\\", Bytes("no name again\n")),
                                          ArchiveMember("p\\..\\q.txt", Bytes("q\n")),
                                          ArchiveMember("s\\.\\t.txt", Bytes("t\n"))})});
  // In Shift-JIS a trail byte starts at 0x40, so 0x81 before a dot and 0x85 before 0x20 form no
  // character. F041 and F9FC lie in the user-defined range of the Windows code page, and the last
  // name consists of valid pairs.
  shapes.push_back({"names outside Shift-JIS", "outside.dpk",
                    fixtures::DpkBuild({ArchiveMember("bad\x81.txt", Bytes("lone lead\n")),
                                        ArchiveMember("pair\x85\x20.txt", Bytes("no pair\n")),
                                        ArchiveMember("user\xF0\x41.txt", Bytes("F0\n")),
                                        ArchiveMember("user\xF9\xFC.txt", Bytes("F9\n")),
                                        ArchiveMember("\x93\xfa\x96\x7b.txt", Bytes("kanji\n"))})});
  // One level more than the 16 that get opened: d16.dpk is still unpacked, while d17.dpk inside it
  // stays a plain file.
  shapes.push_back({"17 levels of nesting", "deep.dpk", fixtures::DpkBuild({Nested(17)})});
  shapes.push_back({"32-bit BMP members", "alpha.dpk",
                    fixtures::DpkBuild({ArchiveMember("opaque.bmp", Bmp32(255, false)),
                                        ArchiveMember("clear.bmp", Bmp32(0, false)),
                                        ArchiveMember("varied.bmp", Bmp32(0, true))})});
  fixtures::DpkOptions slack;
  slack.trailing = 5;
  fixtures::AosV2Options gaps;
  gaps.gapBeforeData = 7;
  gaps.trailing = 3;
  // The slack options serve both the inner and the outer archive. The inner 5 bytes are part of a
  // member, the outer 5 follow the whole archive, and an unedited patch must reproduce both.
  shapes.push_back(
      {"slack after nested archives", "slack.dpk",
       fixtures::DpkBuild({fixtures::DpkMember("inner.dpk", {ArchiveMember("i.txt", Bytes("i\n"))},
                                               slack),
                           ArchiveMember("o.txt", Bytes("o\n"))},
                          slack)});
  shapes.push_back({"an index with gaps and slack", "gaps.aos",
                    fixtures::AosV2Build({ArchiveMember("g.txt", Bytes("g\n")),
                                          ArchiveMember("h.abm", Abm18(4))},
                                         gaps)});
  return shapes;
}

// The leaves of an archive's bytes, nested archives opened as the conversion
// opens them (16 levels), each with its index path.
void Leaves(const std::vector<uint8_t>& bytes, const std::string& path, int depth,
            std::map<std::string, std::vector<uint8_t>>* leaves) {
  const ArchiveMembers members = MembersOf(bytes);
  for (size_t k = 0; k < members.size(); ++k) {
    // Keys are positions, not names, because names may repeat: "/2/0" is the first member of the
    // archive stored third.
    const std::string own = path + "/" + std::to_string(k);
    // The archive being listed has depth 0, so members are opened from depths 0 to 15 and anything
    // found at depth 16 is a leaf. A .dpk that yields no members, such as one that cannot be read,
    // also counts as a leaf with its stored bytes.
    const bool opened = depth < 16 && members[k].first.size() > 4 &&
                        members[k].first.substr(members[k].first.size() - 4) == ".dpk" &&
                        !MembersOf(members[k].second).empty();
    // An opened archive gets no entry of its own; otherwise one edit inside it would count as a
    // change at every level above.
    if (opened) {
      Leaves(members[k].second, own, depth + 1, leaves);
    } else {
      (*leaves)[own] = members[k].second;
    }
  }
}

std::map<std::string, std::vector<uint8_t>> LeavesOf(const fs::path& archive) {
  std::map<std::string, std::vector<uint8_t>> leaves;
  Leaves(test::ReadFileBytes(archive), "", 0, &leaves);
  return leaves;
}

// The file edited as an editor would: a text gains a line; a picture's
// bottom-left pixel changes (within the palette of an 8-bit one).
void Edit(const fs::path& file) {
  std::vector<uint8_t> bytes = test::ReadFileBytes(file);
  test::BmpHeaders headers;
  test::Picture picture;
  // Whether the file parses as a BMP decides how it is edited, not its extension; everything else
  // gains a line at its end.
  if (test::ReadBmp(bytes, &headers, &picture)) {
    uint8_t& first = bytes[headers.pixelOffset];
    if (headers.bitCount == 8) {
      // A stored colour count of 0 means the full palette of 256 in an 8-bit BMP.
      const uint32_t colours = headers.clrUsed != 0 ? headers.clrUsed : 256;
      // The index moves to the next colour and wraps at the end, so it stays within the palette:
      // with 16 colours, 14 becomes 15 and 15 becomes 0. The palette needs at least two colours
      // for the byte to change.
      first = static_cast<uint8_t>(first + 1u < colours ? first + 1u : 0u);
    } else {
      // XOR with a nonzero value changes the byte whatever it was, so the edit cannot turn out to
      // be none.
      first ^= 0x5A;
    }
  } else {
    const std::vector<uint8_t> line = Bytes("edited\n");
    bytes.insert(bytes.end(), line.begin(), line.end());
  }
  test::WriteFileBytes(file, bytes);
}

class PackPatchTest : public NorvanePackTest {
 protected:
  // The folders a conversion of file wrote into root: its own and the
  // numbered ones beside it.
  std::vector<std::string> FoldersOf(const std::string& root, const std::string& file) {
    // Only the last dot is replaced: twice.dpk gives twice_dpk, and its numbered neighbours are
    // twice_dpk01, twice_dpk02 and so on.
    const std::string folder = file.substr(0, file.rfind('.')) + "_" + file.substr(file.rfind('.') + 1);
    std::vector<std::string> folders = {folder};
    // Every number up to 99 is tried, so a gap in the numbering does not hide later folders; two
    // digits and the terminator just fill the buffer.
    for (int number = 1; number < 100; ++number) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02d", number);
      if (fs::is_directory(Path(root + "/" + folder + digits))) folders.push_back(folder + digits);
    }
    return folders;
  }
};

TEST_F(PackPatchTest, AnUneditedPatchIsTheArchiveAndEachEditChangesItsMemberAlone) {
  for (const Shape& shape : Shapes()) {
    SCOPED_TRACE(shape.what);
    ASSERT_FALSE(shape.bytes.empty());
    Write(shape.file, shape.bytes);
    // All shapes share one temporary folder, so each keeps its output under a folder named after
    // its own file.
    const std::string run = "run-" + shape.file;
    ASSERT_EQ(Convert({"-q", "-o", run + "/first", shape.file}).status, 0);
    const std::vector<std::string> folders = FoldersOf(run + "/first", shape.file);
    const std::string folder = run + "/first/" + folders[0];

    // --list names exactly what the conversion wrote.
    std::string listing;
    // The output folder passed here must not come into being, since listing is expected to write
    // nothing; that is checked below.
    ASSERT_EQ(RunWithOutput(NORVANE_CONVERT_PATH, {"--list", "-o", run + "/nothing", shape.file},
                            &listing)
                  .status,
              0);
    std::vector<std::string> listed;
    for (size_t at = 0; at < listing.size();) {
      const size_t end = listing.find('\n', at);
      // The path is the part of a line before its first tab, so every line needs one. A last line
      // without a newline is still taken.
      listed.push_back(listing.substr(at, listing.find('\t', at) - at));
      at = end == std::string::npos ? listing.size() : end + 1;
    }
    // Sorting leaves the order of the listing unchecked, but a missing, extra or repeated name
    // still fails the comparison.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, test::ListTree(Path(run + "/first")));
    EXPECT_FALSE(fs::exists(Path(run + "/nothing")));

    // Unedited, in both picture formats: the archive itself.
    for (const char* format : {"bmp", "png"}) {
      // The conversion made above already is the BMP case, as no format was asked for there; only
      // PNG needs a second run.
      const std::string from = std::string(format) == "bmp" ? run + "/first" : run + "/png";
      if (from != run + "/first") {
        ASSERT_EQ(Convert({"-q", "-f", format, "-o", from, shape.file}).status, 0);
      }
      const std::string patched = run + "/same-" + format + shape.file;
      const Result same = Pack({"--base", shape.file, "-o", patched, from + "/" + folders[0]});
      ASSERT_EQ(same.status, 0) << format << ": " << same.err;
      // The whole file is compared, not its members, so gaps and trailing bytes have to survive
      // too.
      EXPECT_EQ(test::ReadFileBytes(Path(patched)), shape.bytes) << format;
    }

    // Each file edited alone: its member alone changes, and converts to it.
    const auto before = LeavesOf(Path(shape.file));
    int edits = 0;
    // Each pass edits one file in a fresh copy, so edits never add up and a change can be traced
    // to a single file.
    for (const std::string& top : folders) {
      for (const std::string& file : test::ListTree(Path(run + "/first/" + top))) {
        SCOPED_TRACE(top + "/" + file);
        const std::string work = run + "/edit" + std::to_string(++edits);
        fs::create_directories(Path(work));
        // The numbered folders are copied along because the pack call names only the first one;
        // the edits in its neighbours can be found only if they stand beside it.
        for (const std::string& copied : folders) {
          fs::copy(Path(run + "/first/" + copied), Path(work + "/" + copied),
                   fs::copy_options::recursive);
        }
        const fs::path edited = Path(work + "/" + top) / fs::path(std::u8string(file.begin(), file.end()));
        Edit(edited);
        const std::string patched = work + "/new-" + shape.file;
        const Result packed = Pack({"--base", shape.file, "-o", patched, work + "/" + folders[0]});
        ASSERT_EQ(packed.status, 0) << packed.err;
        const auto after = LeavesOf(Path(patched));
        ASSERT_EQ(after.size(), before.size());
        int changed = 0;
        // With equal sizes, at() finding every old path proves that both archives have the same
        // leaves; a missing path throws and fails the test.
        for (const auto& [path, bytes] : before) changed += after.at(path) != bytes ? 1 : 0;
        EXPECT_EQ(changed, 1);
        const std::string again = work + "/again";
        ASSERT_EQ(Convert({"-q", "-o", again, patched}).status, 0);
        // The folder name follows the patched file: new-twice.dpk converts into new-twice_dpk.
        // Below, the number is cut from the old folder name and added, so twice_dpk01 is compared
        // with new-twice_dpk01.
        const std::string stem = "new-" + shape.file.substr(0, shape.file.rfind('.')) + "_" +
                                 shape.file.substr(shape.file.rfind('.') + 1);
        for (const std::string& copied : folders) {
          // The whole folder is compared, which shows both that the edit came back and that its
          // neighbours did not move.
          ExpectSameConversion(Path(work + "/" + copied),
                               Path(again + "/" + stem + copied.substr(folders[0].size())));
        }
      }
    }
    // Guards against passing without a check: a conversion that wrote no files would skip the
    // loops above.
    EXPECT_GT(edits, 0);
  }
}

// A parts table edited so that the decoder would read another table than
// the one stored (its count no longer its size), or grown: refused, naming
// the table's file, and nothing is written.
TEST_F(PackPatchTest, PartsTablesThatNoLongerFitAreRefusedByTheirFile) {
  fs::copy_file(std::string(NORVANE_SAMPLES) + "gallery.dpk", Path("gallery.dpk"));
  ASSERT_EQ(Convert({"-q", "-o", "first", "gallery.dpk"}).status, 0);
  const fs::path table = Path("first/gallery_dpk/room_dbm00000");
  const std::vector<uint8_t> original = test::ReadFileBytes(table);
  // The cases change the byte at offset 2 and copy bytes 4 to 67 as one part, so the table must
  // hold at least that much.
  ASSERT_GE(original.size(), 4u + 64u);
  struct Case {
    const char* what;
    std::vector<uint8_t> table;
    std::string message;
  };
  std::vector<uint8_t> miscounted = original;
  miscounted[2] = static_cast<uint8_t>(miscounted[2] + 1);
  std::vector<uint8_t> grown = original;
  // The extra part is copied from original, not from grown, because a vector must not insert a
  // range of its own elements. The count is raised to match, so this table agrees with itself and
  // only the comparison with the stored size can refuse it.
  grown.insert(grown.end(), original.begin() + 4, original.begin() + 68);
  grown[2] = static_cast<uint8_t>(grown[2] + 1);
  const std::vector<Case> cases = {
      {"a count that is not its size", miscounted, "パーツ情報の数が大きさと合わない"},
      {"a table with one more part", grown, "パーツ情報の大きさが元と違う"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteFileBytes(table, c.table);
    // Taken after the altered table is written, so the only difference that could appear is
    // something the refused run left behind.
    const std::vector<std::string> before = Everything();
    const Result packed = Pack({"--base", "gallery.dpk", "-o", "new.dpk", "first/gallery_dpk"});
    EXPECT_EQ(packed.status, 1);
    EXPECT_NE(packed.err.find(c.message + "(DBMエンコード)(" + table.string() + ")"),
              std::string::npos)
        << packed.err;
    EXPECT_EQ(Everything(), before);
  }
  test::WriteFileBytes(table, original);
}

// Damaged archives: a base cut short is refused with what did not fit; a
// nested archive cut short is kept as stored, and an edit among what its
// salvage wrote is refused rather than lost.
TEST_F(PackPatchTest, DamagedArchivesAreKeptAsStoredAndTheirSalvageIsNoEdit) {
  const std::vector<uint8_t> whole =
      fixtures::DpkBuild({ArchiveMember("a.txt", Bytes("first\n")),
                          ArchiveMember("b.txt", std::vector<uint8_t>(4000, 'b'))});
  // The 4000 bytes of b.txt make up most of the archive, so cutting it in half leaves that member
  // incomplete while a.txt can still be salvaged.
  const std::vector<uint8_t> cut(whole.begin(), whole.begin() + whole.size() / 2);
  Write("cut.dpk", cut);
  Write("outer.dpk", fixtures::DpkBuild({ArchiveMember("inner.dpk", cut),
                                         ArchiveMember("o.txt", Bytes("o\n"))}));
  // Status 1 reports the damage, yet the conversion still writes what it could save, and the steps
  // below rely on those folders.
  ASSERT_EQ(Convert({"-q", "-o", "first", "cut.dpk", "outer.dpk"}).status, 1);
  const std::vector<std::string> before = Everything();
  const Result base = Pack({"--base", "cut.dpk", "-o", "new.dpk", "first/cut_dpk"});
  EXPECT_EQ(base.status, 1);
  EXPECT_NE(base.err.find("ファイルが途中で切れている(DPKインデックス読み込み)(" +
                          Path("cut.dpk").string() + ")"),
            std::string::npos)
      << base.err;
  EXPECT_EQ(Everything(), before);

  // The files salvaged from inner.dpk are fewer than its index promises; unedited, they must not
  // count as a change, and the cut bytes go back as they were.
  const Result same = Pack({"--base", "outer.dpk", "-o", "same.dpk", "first/outer_dpk"});
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(test::ReadFileBytes(Path("same.dpk")), test::ReadFileBytes(Path("outer.dpk")));
  // a.txt was written from the damaged inner archive, which is only ever put back as stored, so
  // there is no place for this edit to go.
  Edit(Path("first/outer_dpk/inner_dpk/a.txt"));
  const Result edited = Pack({"--base", "outer.dpk", "-o", "edited.dpk", "first/outer_dpk"});
  EXPECT_EQ(edited.status, 1);
  EXPECT_NE(edited.err.find("壊れた書庫の中のファイルは戻せません(" +
                            Path("first/outer_dpk/inner_dpk/a.txt").string() + ")"),
            std::string::npos)
      << edited.err;
  EXPECT_FALSE(fs::exists(Path("edited.dpk")));
}

// Pictures come back from whichever file holds the edit: a PNG saved beside
// the unedited BMP (or the reverse) is the edit; two edited files of one
// picture are refused, naming both; a picture extension on a member's stem
// is that member's file, never a new member.
TEST_F(PackPatchTest, APictureSavedInTheOtherFormatIsTheEdit) {
  fs::copy_file(std::string(NORVANE_SAMPLES) + "abm_images.aos", Path("abm_images.aos"));
  ASSERT_EQ(Convert({"-q", "-o", "bmp", "abm_images.aos"}).status, 0);
  ASSERT_EQ(Convert({"-q", "-f", "png", "-o", "png", "abm_images.aos"}).status, 0);
  const std::string picture = "abm018";
  // The converted PNG of an edited BMP: its pixels, written by the tool.
  fs::copy(Path("bmp"), Path("edited"), fs::copy_options::recursive);
  Edit(Path("edited/abm_images_aos/" + picture + ".bmp"));
  // Without --base a single picture is packed into a file of its own. Converting that file to PNG
  // gives an edited PNG with the same pixels as the edited BMP, so both formats can be checked
  // against one expected result.
  ASSERT_EQ(Pack({"-o", "edited.abm", "edited/abm_images_aos/" + picture + ".bmp"}).status, 0);
  ASSERT_EQ(Convert({"-q", "-f", "png", "-o", "edited-png", "edited.abm"}).status, 0);
  const fs::path editedPng = Path("edited-png/convert/edited.png");
  const fs::path editedBmp = Path("edited/abm_images_aos/" + picture + ".bmp");
  struct Case {
    const char* what;
    std::string from;            // the unedited conversion copied
    std::vector<std::pair<std::string, fs::path>> files;  // put in the folder
    std::string removed;         // taken out of the folder first
    int status;
    bool edited;                 // the member comes back edited
  };
  // The files of the "both edited" case show the same picture, since the PNG was made from the
  // BMP. It is refused all the same: what counts is that each differs from its own conversion, not
  // whether they agree. In the last case the PNG equals what the conversion would write, so it is
  // no edit.
  const std::vector<Case> cases = {
      {"an edited PNG beside the BMP", "bmp", {{picture + ".png", editedPng}}, "", 0, true},
      {"an edited BMP beside the PNG", "png", {{picture + ".bmp", editedBmp}}, "", 0, true},
      {"an edited PNG in place of the BMP", "bmp", {{picture + ".png", editedPng}},
       picture + ".bmp", 0, true},
      {"both edited", "bmp", {{picture + ".bmp", editedBmp}, {picture + ".png", editedPng}}, "",
       1, false},
      {"an unedited PNG beside the BMP", "bmp",
       {{picture + ".png", Path("png/abm_images_aos/" + picture + ".png")}}, "", 0, false},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string work = "case" + std::to_string(++run);
    fs::copy(Path(c.from), Path(work), fs::copy_options::recursive);
    if (!c.removed.empty()) fs::remove(Path(work + "/abm_images_aos/" + c.removed));
    for (const auto& [name, source] : c.files) {
      // Overwriting is needed where the folder already holds the name, as with the BMP of the
      // "both edited" case; without it the copy would throw.
      fs::copy_file(source, Path(work + "/abm_images_aos/" + name),
                    fs::copy_options::overwrite_existing);
    }
    const Result packed =
        Pack({"--base", "abm_images.aos", "-o", work + "/new.aos", work + "/abm_images_aos"});
    ASSERT_EQ(packed.status, c.status) << packed.err;
    if (c.status != 0) {
      // The message names the BMP first and the PNG second, whichever was put in the folder last.
      EXPECT_NE(packed.err.find("同じ画像の二つのファイルがどちらも変換結果と違います(" +
                                Path(work + "/abm_images_aos/" + picture + ".bmp").string() +
                                ", " +
                                Path(work + "/abm_images_aos/" + picture + ".png").string() + ")"),
                std::string::npos)
          << packed.err;
      EXPECT_FALSE(fs::exists(Path(work + "/new.aos")));
      continue;
    }
    const ArchiveMembers before = Members(Path("abm_images.aos"));
    const ArchiveMembers after = Members(Path(work + "/new.aos"));
    // A PNG taken for a new file instead of the picture's other format would show up here as an
    // extra member.
    ASSERT_EQ(after.size(), before.size()) << "no member added";
    for (size_t k = 0; k < before.size(); ++k) {
      const bool isEdited = before[k].first == picture + ".abm";
      // Compares two truths: a member must differ exactly when it is the picture and the case
      // carries an edit, so a lost edit fails as well as a stray change.
      EXPECT_EQ(after[k].second != before[k].second, isEdited && c.edited) << before[k].first;
    }
    if (c.edited) {
      ASSERT_EQ(Convert({"-q", "-o", work + "/back", work + "/new.aos"}).status, 0);
      // The back conversion writes BMP even where the edit came from a PNG, so its file must equal
      // the edited BMP byte for byte.
      EXPECT_EQ(test::ReadFileBytes(Path(work + "/back/new_aos/" + picture + ".bmp")),
                test::ReadFileBytes(editedBmp));
    }
  }
}

}  // namespace
}  // namespace norvane
