#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/sjis.h"
#include "platform/temporary_files.h"
#include "support/test_support.h"

#ifdef _WIN32
#include <process.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sched.h>
#endif

namespace norvane::platform {
namespace {

std::string Take(char* text) {
  EXPECT_NE(text, nullptr);
  if (text == nullptr) return std::string();
  std::string result(text);
  MemFree(text);
  return result;
}

std::string ToSjis(const std::string& utf8, uint32_t flags = 0) {
  return Take(SjisFromUtf8(utf8.c_str(), flags));
}
std::string ToUtf8(const std::string& sjis, uint32_t flags = 0) {
  return Take(Utf8FromSjis(sjis.c_str(), flags));
}

#ifdef _WIN32
std::wstring TakeWide(wchar_t* text) {
  EXPECT_NE(text, nullptr);
  if (text == nullptr) return std::wstring();
  std::wstring result(text);
  MemFree(text);
  return result;
}
#endif

std::filesystem::path U8Path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// True when every byte above 0x7F belongs to a pair in the user-defined area.
bool OnlyEscapes(const std::string& sjis) {
  for (size_t i = 0; i < sjis.size(); ++i) {
    const auto byte = static_cast<uint8_t>(sjis[i]);
    if (byte < 0x80) continue;
    if (byte < 0xF0 || byte > 0xF9 || i + 1 >= sjis.size()) return false;
    ++i;
  }
  return true;
}

// ---- Text conversion ----

struct ConversionCase {
  const char* label;
  std::string utf8;
  std::string sjis;  // the exact inside form; empty: carried by escapes
  bool validUtf8 = true;
};
// Test names show the label, not the bytes of the case.
inline void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.label; }

const ConversionCase kConversionCases[] = {
    {"ascii", "Readme_1.txt", "Readme_1.txt"},
    {"japanese", "日本語", "\x93\xFA\x96\x7B\x8C\xEA"},
    {"trail5c", "表ソ", "\x95\x5C\x83\x5C"},
    {"halfwidth", "ｱｲ", "\xB1\xB2"},
    {"latin", "Müller", ""},
    {"hangul", "한글", ""},
    {"emoji", "😀", ""},
    {"private_use", "\xEE\x80\x80", ""},   // U+E000, which code page 932 puts at F040
    {"invalid_bytes", "\xFF\xFE", "", false},
    {"truncated", "a\xC3", "", false},
    {"overlong_slash", "\xC0\xAF", "", false},
    {"surrogate", "\xED\xA0\x80", "", false},
    {"latin1_name", "M\xFCller", "", false},
};

class ConversionTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, RoundTripsLosslessly) {
  const ConversionCase& c = GetParam();
  const std::string sjis = ToSjis(c.utf8);
  if (!c.sjis.empty()) {
    EXPECT_EQ(sjis, c.sjis);
  } else {
    EXPECT_TRUE(OnlyEscapes(sjis)) << testing::PrintToString(sjis);
  }
  EXPECT_EQ(ToUtf8(sjis), c.utf8);
  EXPECT_EQ(ToSjis(ToUtf8(sjis)), sjis);

  // The same name inside a path keeps its separators apart from its bytes.
  const std::string path = ToSjis("/dir/" + c.utf8 + "/x", kTextPath);
  EXPECT_EQ(path.substr(0, 5), "\\dir\\");
  EXPECT_EQ(SjisFindFirst(path.c_str(), '/'), -1);
  EXPECT_EQ(SjisFindLast(path.c_str(), '\\'), static_cast<int64_t>(path.size()) - 2);
#ifdef _WIN32
  EXPECT_EQ(ToUtf8(path, kTextPath), "\\dir\\" + c.utf8 + "\\x");
  // UTF-16 cannot hold bytes that are not UTF-8; every character survives.
  if (c.validUtf8) {
    const std::wstring wide = TakeWide(WideFromSjis(sjis.c_str(), 0));
    EXPECT_EQ(Take(SjisFromWide(wide.c_str(), 0)), sjis);
  }
#else
  EXPECT_EQ(ToUtf8(path, kTextPath), "/dir/" + c.utf8 + "/x");
#endif
}

INSTANTIATE_TEST_SUITE_P(Texts, ConversionTest, testing::ValuesIn(kConversionCases),
                         [](const testing::TestParamInfo<ConversionCase>& info) {
                           return std::string(info.param.label);
                         });

// Inside texts that no conversion made, as archives may hold them: each still
// gives a name, never a separator or a dot the bytes did not spell, and the
// name converts back to itself.
TEST(ConversionTest, InvalidShiftJisStillGivesASafeName) {
  const std::string cases[] = {
      "\x85\x40",                  // unassigned pair
      "\x85\x5C",                  // unassigned pair whose second byte is '\'
      "ab\x81",                    // lone lead byte at the end
      "\xA0\xFD\xFE\xFF",          // bytes code page 932 does not use
      "\xF9\xFC",                  // user-defined pair that is no escape
      "\xF0\x6E\xF0\x6E\xF0\x6F",  // escapes forged to spell "../"
      "\xF6\xD9\xF0\x6E",          // long escape forged to spell "."
  };
  for (const std::string& sjis : cases) {
    SCOPED_TRACE(testing::PrintToString(sjis));
    const std::string utf8 = ToUtf8(sjis, kTextPath);
    EXPECT_FALSE(utf8.empty());
    EXPECT_EQ(utf8.find_first_of("/."), std::string::npos);
    EXPECT_EQ(ToUtf8(ToSjis(utf8, kTextPath), kTextPath), utf8);
#ifdef _WIN32
    const std::wstring wide = TakeWide(WideFromSjis(sjis.c_str(), kTextPath));
    EXPECT_FALSE(wide.empty());
    EXPECT_EQ(wide.find_first_of(L"\\/.:"), std::wstring::npos);
    EXPECT_EQ(TakeWide(WideFromSjis(Take(SjisFromWide(wide.c_str(), kTextPath)).c_str(), kTextPath)),
              wide);
#endif
  }
}

TEST(ConversionTest, SeparatorsFollowTheSystem) {
  EXPECT_EQ(ToSjis("a/b"), "a/b");  // not a path: left alone
#ifdef _WIN32
  EXPECT_EQ(ToSjis("C:/a/b", kTextPath), "C:\\a\\b");
  EXPECT_EQ(ToUtf8("C:\\a\\b", kTextPath), "C:\\a\\b");
  EXPECT_EQ(TakeWide(WideFromSjis("C:\\\x95\x5C/x", kTextPath)), L"C:\\\u8868\\x");
  EXPECT_EQ(Take(SjisFromWide(L"C:/\u8868\\x", kTextPath)), "C:\\\x95\x5C\\x");
  // A lone surrogate, which Windows names may hold, survives.
  const std::wstring lone = L"a\xD800z";
  EXPECT_EQ(TakeWide(WideFromSjis(Take(SjisFromWide(lone.c_str(), 0)).c_str(), 0)), lone);
#else
  // A leading '\' is the root.
  EXPECT_EQ(ToUtf8("\\tmp\\\x95\x5C", kTextPath), "/tmp/表");
  EXPECT_EQ(ToSjis("/tmp/表", kTextPath), "\\tmp\\\x95\x5C");
  // A '\' inside a POSIX name is part of the name, not a separator.
  const std::string sjis = ToSjis("/a\\b", kTextPath);
  EXPECT_EQ(SjisFindLast(sjis.c_str(), '\\'), 0);
  EXPECT_EQ(ToUtf8(sjis, kTextPath), "/a\\b");
  EXPECT_EQ(ToSjis("a\\b"), "a\\b");
#endif
}

TEST(ConversionTest, NoneGivesNone) {
  EXPECT_EQ(SjisFromUtf8(nullptr, 0), nullptr);
  EXPECT_EQ(Utf8FromSjis(nullptr, 0), nullptr);
  EXPECT_EQ(ToSjis(""), "");
}

// ---- Files ----

class PlatformFileTest : public testing::Test {
 protected:
  std::string Path(const std::string& utf8Name) const { return folder_.sjis() + ToSjis(utf8Name, kTextPath); }
  bool ExistsNatively(const std::string& utf8Name) const {
    return std::filesystem::exists(folder_.native() / U8Path(utf8Name));
  }

  test::TempFolder folder_{"platform"};
};

TEST_F(PlatformFileTest, WritesReadsAndSeeksFilesWithAnyName) {
  for (const std::string name : {"日本語.bin", "Müller_한글😀.bin"}) {
    SCOPED_TRACE(name);
    const std::string path = Path(name);
    FileHandle file = FileOpen(path.c_str(), kFileAccessWrite, kFileShareRead,
                               FileDisposition::kCreateAlways, false);
    ASSERT_NE(file, nullptr);
    uint32_t done = 0;
    ASSERT_TRUE(FileWrite(file, "hello world", 11, &done));
    EXPECT_EQ(done, 11u);
    EXPECT_TRUE(FileFlush(file));
    FileClose(file);
    EXPECT_TRUE(ExistsNatively(name));

    file = FileOpen(path.c_str(), kFileAccessRead, kFileShareRead, FileDisposition::kMustExist, true);
    ASSERT_NE(file, nullptr);
    uint64_t size = 0;
    ASSERT_TRUE(FileSize(file, &size));
    EXPECT_EQ(size, 11u);
    char buffer[16] = {};
    ASSERT_TRUE(FileRead(file, buffer, 5, &done));
    EXPECT_EQ(std::string(buffer, done), "hello");
    uint64_t position = 0;
    ASSERT_TRUE(FileSeek(file, -5, 2, &position));
    EXPECT_EQ(position, 6u);
    ASSERT_TRUE(FileSeek(file, -1, 1, &position));
    EXPECT_EQ(position, 5u);
    ASSERT_TRUE(FileRead(file, buffer, sizeof buffer, &done));
    EXPECT_EQ(std::string(buffer, done), " world");
    ASSERT_TRUE(FileRead(file, buffer, sizeof buffer, &done));  // the end: success, nothing read
    EXPECT_EQ(done, 0u);
    EXPECT_FALSE(FileSeek(file, -1, 0, nullptr));
    EXPECT_FALSE(FileSeek(file, 0, 3, nullptr));
    FileClose(file);

    const uint32_t attributes = FileAttributes(path.c_str());
    EXPECT_NE(attributes, kAttributesInvalid);
    EXPECT_EQ(attributes & kAttributeDirectory, 0u);
    EXPECT_TRUE(FileDelete(path.c_str()));
    EXPECT_FALSE(ExistsNatively(name));
    EXPECT_EQ(FileAttributes(path.c_str()), kAttributesInvalid);
    EXPECT_FALSE(FileDelete(path.c_str()));
  }
}

TEST_F(PlatformFileTest, DispositionsDecideCreationAndTruncation) {
  const std::string path = Path("表.dat");
  EXPECT_EQ(FileOpen(path.c_str(), kFileAccessRead, 0, FileDisposition::kMustExist, false), nullptr);

  FileHandle file = FileOpen(path.c_str(), kFileAccessWrite, 0, FileDisposition::kOpenAlways, false);
  ASSERT_NE(file, nullptr);
  uint32_t done = 0;
  ASSERT_TRUE(FileWrite(file, "abc", 3, &done));
  FileClose(file);

  uint64_t size = 0;
  file = FileOpen(path.c_str(), kFileAccessRead | kFileAccessWrite, 0, FileDisposition::kOpenAlways, false);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(FileSize(file, &size));
  EXPECT_EQ(size, 3u);  // kept
  FileClose(file);

  file = FileOpen(path.c_str(), kFileAccessWrite, 0, FileDisposition::kCreateAlways, false);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(FileSize(file, &size));
  EXPECT_EQ(size, 0u);  // replaced
  FileClose(file);

  const FileTime time{0x12345678u, 0x01D00000u};
#ifdef _WIN32
  EXPECT_TRUE(FileSetCreationTime(path.c_str(), time));
#else
  EXPECT_FALSE(FileSetCreationTime(path.c_str(), time));
#endif
}

TEST_F(PlatformFileTest, FoldersAreNotFiles) {
  const std::string path = Path("Müller");
  EXPECT_TRUE(CreateFolder(path.c_str()));
  EXPECT_FALSE(CreateFolder(path.c_str()));
  EXPECT_TRUE(ExistsNatively("Müller"));
  EXPECT_EQ(FileAttributes(path.c_str()) & kAttributeDirectory, kAttributeDirectory);
  EXPECT_EQ(FileOpen(path.c_str(), kFileAccessRead, kFileShareRead, FileDisposition::kMustExist, false),
            nullptr);
  EXPECT_FALSE(FileDelete(path.c_str()));
  EXPECT_FALSE(CreateFolder(Path("missing/child").c_str()));
  EXPECT_EQ(FileAttributes(Path("missing").c_str()), kAttributesInvalid);
  EXPECT_EQ(FileOpen(nullptr, kFileAccessRead, 0, FileDisposition::kMustExist, false), nullptr);
}

// One file has one identity whatever name leads to it, even while it is held
// open for writing; another file has another.
TEST_F(PlatformFileTest, AFileIsKnownByItsIdentityNotItsName) {
  const std::string path = Path("表.log");
  FileHandle file = FileOpen(path.c_str(), kFileAccessWrite, kFileShareRead,
                             FileDisposition::kOpenAlways, false);
  ASSERT_NE(file, nullptr);
  FileIdentity held{};
  ASSERT_TRUE(FileGetIdentity(file, &held));
  std::filesystem::create_hard_link(folder_.native() / U8Path("表.log"),
                                    folder_.native() / "other.name");
  std::filesystem::create_directories(folder_.native() / "sub");
  for (const std::string& name : {path, Path("other.name"), Path("sub/../表.log")}) {
    SCOPED_TRACE(name);
    FileIdentity identity{};
    ASSERT_TRUE(PathGetIdentity(name.c_str(), &identity));
    EXPECT_TRUE(SameFile(identity, held));
  }
  test::WriteFileBytes(folder_.native() / "sub/another", {1});
  FileIdentity another{};
  ASSERT_TRUE(PathGetIdentity(Path("sub/another").c_str(), &another));
  EXPECT_FALSE(SameFile(another, held));
  FileIdentity none{};
  EXPECT_FALSE(PathGetIdentity(Path("missing").c_str(), &none));
  EXPECT_FALSE(FileGetIdentity(nullptr, &none));
  FileClose(file);
}

// Only files on disk open: a device would swallow what is written to it, and
// a FIFO would block the job.
TEST_F(PlatformFileTest, DevicesAndPipesAreNotFiles) {
#ifdef _WIN32
  for (const char* device : {"NUL", "CON"}) {
    EXPECT_EQ(FileOpen(Path(device).c_str(), kFileAccessWrite, 0, FileDisposition::kCreateAlways, false),
              nullptr)
        << device;
  }
#else
  EXPECT_EQ(FileOpen("\\dev\\null", kFileAccessWrite, 0, FileDisposition::kCreateAlways, false), nullptr);
  const std::string fifo = Path("pipe");
  ASSERT_EQ(mkfifo((folder_.native() / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(FileOpen(fifo.c_str(), kFileAccessRead, 0, FileDisposition::kMustExist, false), nullptr);
#endif
}

// Outputs are created exclusively and renamed without replacing: a taken
// name fails with kExists and what has it stays as it was.
TEST_F(PlatformFileTest, CreationAndRenamingNeverReplace) {
  const std::string first = Path("表.new");
  const std::string second = Path("ソ.new");
  FileHandle file = FileOpen(first.c_str(), kFileAccessWrite, kFileShareRead | kFileShareDelete,
                             FileDisposition::kCreateNew, false);
  ASSERT_NE(file, nullptr);
  uint32_t done = 0;
  ASSERT_TRUE(FileWrite(file, "one", 3, &done));
  FileClose(file);
  EXPECT_EQ(FileOpen(first.c_str(), kFileAccessWrite, 0, FileDisposition::kCreateNew, false), nullptr);
  EXPECT_EQ(TakeFileError(), FileError::kExists);
  EXPECT_EQ(TakeFileError(), FileError::kNone);  // taken once
  test::WriteFileBytes(folder_.native() / U8Path("ソ.new"), {'t', 'w', 'o'});

  EXPECT_FALSE(FileRenameNoReplace(first.c_str(), second.c_str()));
  EXPECT_EQ(TakeFileError(), FileError::kExists);
  EXPECT_EQ(test::ReadFileBytes(folder_.native() / U8Path("ソ.new")), (std::vector<uint8_t>{'t', 'w', 'o'}));
  EXPECT_EQ(test::ReadFileBytes(folder_.native() / U8Path("表.new")), (std::vector<uint8_t>{'o', 'n', 'e'}));
  const std::string third = Path("能.new");
  EXPECT_TRUE(FileRenameNoReplace(first.c_str(), third.c_str()));
  EXPECT_FALSE(ExistsNatively("表.new"));
  EXPECT_EQ(test::ReadFileBytes(folder_.native() / U8Path("能.new")), (std::vector<uint8_t>{'o', 'n', 'e'}));
  EXPECT_FALSE(FileRenameNoReplace(first.c_str(), Path("x.new").c_str()));
  EXPECT_EQ(TakeFileError(), FileError::kMissing);

  const std::string folder = Path("十");
  EXPECT_TRUE(CreateFolder(folder.c_str()));
  EXPECT_FALSE(CreateFolder(folder.c_str()));
  EXPECT_EQ(TakeFileError(), FileError::kExists);
  EXPECT_EQ(FileOpen(folder.c_str(), kFileAccessWrite, 0, FileDisposition::kCreateNew, false), nullptr);
  EXPECT_EQ(TakeFileError(), FileError::kExists);
  EXPECT_FALSE(CreateFolder(Path("missing/child").c_str()));
  EXPECT_EQ(TakeFileError(), FileError::kMissing);
}

TEST_F(PlatformFileTest, EntryKindsAndRemovingEmptyFolders) {
  const std::string folder = Path("予");
  ASSERT_TRUE(CreateFolder(folder.c_str()));
  const std::string inside = Path("予/a.bin");
  test::WriteFileBytes(folder_.native() / U8Path("予/a.bin"), {1});
  EXPECT_EQ(FileEntryKind(folder.c_str()), EntryKind::kFolder);
  EXPECT_EQ(FileEntryKind(inside.c_str()), EntryKind::kFile);
  EXPECT_EQ(FileEntryKind(Path("nothing").c_str()), EntryKind::kNone);
  EXPECT_EQ(TakeFileError(), FileError::kMissing);
  EXPECT_FALSE(RemoveFolder(folder.c_str()));  // not empty
  EXPECT_EQ(TakeFileError(), FileError::kExists);
  EXPECT_TRUE(FileDelete(inside.c_str()));
  EXPECT_TRUE(RemoveFolder(folder.c_str()));
  EXPECT_FALSE(ExistsNatively("予"));
}

#ifndef _WIN32
// A link of any kind is an entry of its own: never followed by a creation,
// a rename or a look at its kind.
TEST_F(PlatformFileTest, LinksAreTakenAndNeverFollowed) {
  test::TempFolder outside("platform-outside");
  std::filesystem::create_symlink(outside / "missing", folder_.native() / "dangling");
  std::filesystem::create_symlink(outside.native(), folder_.native() / "folder");
  for (const char* name : {"dangling", "folder"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FileEntryKind(Path(name).c_str()), EntryKind::kLink);
    EXPECT_EQ(FileOpen(Path(name).c_str(), kFileAccessWrite, 0, FileDisposition::kCreateNew, false), nullptr);
    EXPECT_EQ(TakeFileError(), FileError::kExists);
    EXPECT_FALSE(CreateFolder(Path(name).c_str()));
    EXPECT_EQ(TakeFileError(), FileError::kExists);
    test::WriteFileBytes(folder_.native() / "from", {1});
    EXPECT_FALSE(FileRenameNoReplace(Path("from").c_str(), Path(name).c_str()));
    EXPECT_EQ(TakeFileError(), FileError::kExists);
    EXPECT_TRUE(std::filesystem::is_symlink(folder_.native() / name));
  }
  EXPECT_TRUE(std::filesystem::is_empty(outside.native()));
}
#endif

// A run that ends at once deletes every file it was writing, open or not,
// however many: none that was dropped, and none of a name whose file it did
// not make itself. After that end no file can be added.
TEST_F(PlatformFileTest, TemporaryFilesAreRemovedOnRequest) {
  constexpr int kFiles = 40;  // more than any fixed table would hold
  std::vector<FileHandle> open;
  std::vector<TemporaryFileHandle> added;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = Path("開" + std::to_string(i) + ".tmp");
    added.push_back(TemporaryFileAdd(path.c_str()));
    ASSERT_NE(added.back(), nullptr);
    open.push_back(FileOpen(path.c_str(), kFileAccessWrite, kFileShareRead | kFileShareDelete,
                            FileDisposition::kCreateNew, false));
    ASSERT_NE(open.back(), nullptr);
    TemporaryFileMade(added.back(), true);
  }
  // Dropped: it has its final name now.
  TemporaryFileDrop(added[7]);
  // Another's file of the name: the exclusive create fails and it is not ours.
  test::WriteFileBytes(folder_.native() / U8Path("他.tmp"), {1});
  TemporaryFileHandle theirs = TemporaryFileAdd(Path("他.tmp").c_str());
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(FileOpen(Path("他.tmp").c_str(), kFileAccessWrite, 0, FileDisposition::kCreateNew,
                     false),
            nullptr);
  TemporaryFileMade(theirs, false);
  // A dropped entry is taken again by the next file.
  TemporaryFileHandle again = TemporaryFileAdd(Path("再.tmp").c_str());
  EXPECT_EQ(again, added[7]);
  TemporaryFileMade(again, true);
  test::WriteFileBytes(folder_.native() / U8Path("再.tmp"), {2});

  RemoveTemporaryFiles();
  for (FileHandle file : open) FileClose(file);
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(ExistsNatively("開" + std::to_string(i) + ".tmp"), i == 7) << i;
  }
  EXPECT_TRUE(ExistsNatively("他.tmp"));
  EXPECT_FALSE(ExistsNatively("再.tmp"));
  EXPECT_EQ(TemporaryFileAdd(Path("後.tmp").c_str()), nullptr);
  EXPECT_EQ(TakeFileError(), FileError::kOther);
}

// An end that meets a file being made waits until the writer says whether it
// made it, then removes it; the writers are never the thread that ends.
TEST(TemporaryFileListTest, TheEndWaitsForAFileBeingMade) {
  // The list never frees its entries; the test's own blocks go with it.
  std::vector<std::unique_ptr<std::max_align_t[]>> blocks;
  const auto allocate = [&blocks](size_t size) -> void* {
    blocks.emplace_back(new std::max_align_t[size / sizeof(std::max_align_t) + 1]);
    return blocks.back().get();
  };
  TemporaryFileList<char> list;
  auto* entry = list.Add("pending", 7, allocate);
  ASSERT_NE(entry, nullptr);
  struct Ending {
    TemporaryFileList<char>* list = nullptr;
    std::atomic<bool> waiting{false};
    std::vector<std::string> removed;
  } ending;
  ending.list = &list;
  ThreadHandle thread = ThreadCreate(
      [](void* user) {
        auto* self = static_cast<Ending*>(user);
        self->list->RemoveAll([self](const char* path) { self->removed.emplace_back(path); },
                              [self] {
                                self->waiting.store(true);
                                SleepMs(1);
                              });
      },
      &ending);
  ASSERT_NE(thread, nullptr);
  while (!ending.waiting.load()) SleepMs(1);
  list.Made(entry, true);
  ThreadJoin(thread);
  EXPECT_EQ(ending.removed, std::vector<std::string>{"pending"});
  // Once the end has begun, nothing more is added.
  EXPECT_EQ(list.Add("late", 4, allocate), nullptr);
}

// The real path: links resolved and "." and ".." gone, a name not there yet
// kept after its folder's real path; none when the folder is missing.
TEST_F(PlatformFileTest, RealPathsResolveLinksAndKeepANewName) {
  test::WriteFileBytes(folder_.native() / U8Path("表/x.bin"), {1});
  const std::string root = Take(RealPath(folder_.sjis().substr(0, folder_.sjis().size() - 1).c_str()));
  ASSERT_FALSE(root.empty());
  const std::string x = root + "\\" + ToSjis("表") + "\\x.bin";
  struct Case {
    std::string path;
    std::string real;  // empty: none
  };
  std::vector<Case> cases = {
      {Path("表/x.bin"), x},
      {Path("表/../表/./x.bin"), x},
      {Path("表/new.txt"), root + "\\" + ToSjis("表") + "\\new.txt"},
      {Path("missing/new.txt"), ""},
  };
#ifndef _WIN32
  std::filesystem::create_symlink(folder_.native() / U8Path("表/x.bin"), folder_.native() / "file");
  std::filesystem::create_directory_symlink(U8Path("表"), folder_.native() / "folder");
  std::filesystem::create_symlink(U8Path("表/later.txt"), folder_.native() / "dangling");
  cases.push_back({Path("file"), x});
  cases.push_back({Path("folder/x.bin"), x});
  cases.push_back({Path("folder/new.txt"), root + "\\" + ToSjis("表") + "\\new.txt"});
  cases.push_back({Path("dangling"), root + "\\" + ToSjis("表") + "\\later.txt"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char* real = RealPath(c.path.c_str());
    if (c.real.empty()) {
      EXPECT_EQ(real, nullptr);
      MemFree(real);
    } else {
      EXPECT_EQ(Take(real), c.real);
    }
  }
}

// Names compare as the file system compares them: byte for byte on POSIX
// systems, without regard to case on Windows (full-width letters too).
TEST(FileNameTest, NamesCompareAsTheFileSystemDoes) {
  const struct {
    const char* a;
    const char* b;
    bool posix;
    bool windows;
  } cases[] = {
      {"event.aos", "event.aos", true, true},
      {"Event.AOS", "event.aos", false, true},
      {"in\\Sub\\x", "IN\\sub\\X", false, true},
      {"\x82\x60", "\x82\x81", false, true},  // full-width A and a
      {"\x95\x5C", "\x95\x5C", true, true},
      {"event.aos", "event.ao", false, false},
      {"a.txt", "b.txt", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
#ifdef _WIN32
    const bool expected = c.windows;
#else
    const bool expected = c.posix;
#endif
    EXPECT_EQ(SameFileName(c.a, std::strlen(c.a), c.b, std::strlen(c.b)), expected);
  }
}

// Reads at an offset leave the position alone (POSIX systems) and copies
// between two files happen inside the system within one file system; across
// file systems, and on Windows, the copy declines with nothing copied, and a
// source that ends early stops it short.
TEST_F(PlatformFileTest, ReadsAtOffsetsAndCopiesRanges) {
  std::vector<uint8_t> bytes(3 * 1024 * 1024 + 17);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + i / 509);
  test::WriteFileBytes(folder_.native() / "source.bin", bytes);
  FileHandle source = FileOpen(Path("source.bin").c_str(), kFileAccessRead, kFileShareRead,
                               FileDisposition::kMustExist, true);
  ASSERT_NE(source, nullptr);
  ASSERT_TRUE(FileSeek(source, 5, 0, nullptr));
  std::vector<uint8_t> part(100);
  uint32_t done = 0;
  ASSERT_TRUE(FileReadAt(source, 1000, part.data(), 100, &done));
  EXPECT_EQ(done, 100u);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), bytes.begin() + 1000));
  ASSERT_TRUE(FileReadAt(source, bytes.size() - 10, part.data(), 100, &done));
  EXPECT_EQ(done, 10u);
  ASSERT_TRUE(FileReadAt(source, bytes.size() + 10, part.data(), 100, &done));
  EXPECT_EQ(done, 0u);
#ifndef _WIN32
  uint64_t position = 0;
  ASSERT_TRUE(FileSeek(source, 0, 1, &position));
  EXPECT_EQ(position, 5u);
#endif

  const auto copyInto = [&](const std::filesystem::path& folder, uint64_t offset, uint64_t count,
                            uint64_t* copied) {
    const std::string target = test::SjisFromNative(folder / "target.bin");
    FileHandle out = FileOpen(target.c_str(), kFileAccessWrite, kFileShareRead,
                              FileDisposition::kCreateAlways, false);
    EXPECT_NE(out, nullptr);
    const bool all = FileCopyRange(source, offset, out, count, copied);
    uint64_t at = 0;
    EXPECT_TRUE(FileSeek(out, 0, 1, &at));
    EXPECT_EQ(at, *copied);
    FileClose(out);
    return all;
  };
  uint64_t copied = 99;
  const uint64_t length = 2 * 1024 * 1024 + 3;
#ifndef _WIN32
  ASSERT_TRUE(copyInto(folder_.native(), 1000, length, &copied));
  EXPECT_EQ(copied, length);
  const std::vector<uint8_t> target = test::ReadFileBytes(folder_.native() / "target.bin");
  EXPECT_TRUE(target.size() == length && std::equal(target.begin(), target.end(), bytes.begin() + 1000));
  ASSERT_TRUE(FileSeek(source, 0, 1, &position));
  EXPECT_EQ(position, 5u);
  // The source ends before the count: what there was arrived.
  EXPECT_FALSE(copyInto(folder_.native(), 1000, bytes.size(), &copied));
  EXPECT_EQ(copied, bytes.size() - 1000);
  // Another file system, when /dev/shm is one.
  struct stat here {};
  struct stat there {};
  const std::filesystem::path shm = "/dev/shm/norvane-copy-" + std::to_string(getpid());
  std::error_code ignored;
  if (stat(folder_.native().c_str(), &here) == 0 && stat("/dev/shm", &there) == 0 &&
      here.st_dev != there.st_dev && std::filesystem::create_directory(shm, ignored)) {
    EXPECT_FALSE(copyInto(shm, 1000, length, &copied));
    EXPECT_EQ(copied, 0u);
    std::filesystem::remove_all(shm, ignored);
  }
#else
  EXPECT_FALSE(copyInto(folder_.native(), 1000, length, &copied));
  EXPECT_EQ(copied, 0u);
#endif
  FileClose(source);
}

// ---- Folder search ----

class FindTest : public PlatformFileTest {
 protected:
  void SetUp() override {
    for (const char* name : {"Alpha.TXT", "beta.txt", "日本語.txt", "Müller.dat"}) {
      test::WriteFileBytes(folder_.native() / U8Path(name), {1});
    }
    std::filesystem::create_directory(folder_.native() / "sub");
  }

  // The names a search finds (UTF-8, sorted) and the folders among them.
  std::vector<std::string> Find(const std::string& pattern, std::vector<std::string>* folders = nullptr) {
    std::vector<std::string> names;
    FindData data;
    FindHandle handle = FindFirst(Path(pattern).c_str(), &data);
    if (handle == nullptr) return names;
    do {
      names.push_back(ToUtf8(data.name));
      if (folders != nullptr && (data.attributes & kAttributeDirectory) != 0) {
        folders->push_back(names.back());
      }
    } while (FindNext(handle, &data));
    EXPECT_EQ(LastError(), kErrorNoMoreFiles);
    FindClose(handle);
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(FindTest, MatchesWildcardsWithoutRegardToCase) {
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"*", {".", "..", "Alpha.TXT", "Müller.dat", "beta.txt", "sub", "日本語.txt"}},
      {"*.*", {".", "..", "Alpha.TXT", "Müller.dat", "beta.txt", "sub", "日本語.txt"}},
      {"*.txt", {"Alpha.TXT", "beta.txt", "日本語.txt"}},
      {"ALPHA.txt", {"Alpha.TXT"}},
      {"?eta.*", {"beta.txt"}},
      {"日本?.TXT", {"日本語.txt"}},
      {"m*.DAT", {"Müller.dat"}},
      {"a*.t?t", {"Alpha.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(Find(c.pattern), c.names);
  }
  std::vector<std::string> folders;
  EXPECT_EQ(Find("s?b", &folders), std::vector<std::string>{"sub"});
  EXPECT_EQ(folders, std::vector<std::string>{"sub"});
}

#ifndef _WIN32
TEST_F(FindTest, ALinkToAFolderIsAFolderAndAReparsePoint) {
  std::filesystem::create_directory_symlink(folder_.native() / "sub", folder_.native() / "link");
  for (const auto& [name, expected] : {std::pair<const char*, uint32_t>{"sub", kAttributeDirectory},
                                       {"link", kAttributeDirectory | kAttributeReparsePoint}}) {
    FindData data;
    FindHandle handle = FindFirst(Path(name).c_str(), &data);
    ASSERT_NE(handle, nullptr) << name;
    EXPECT_EQ(data.attributes & (kAttributeDirectory | kAttributeReparsePoint), expected) << name;
    FindClose(handle);
  }
}
#endif

TEST_F(FindTest, TellsNoMatchFromAMissingFolder) {
  FindData data;
  EXPECT_EQ(FindFirst(Path("nomatch*").c_str(), &data), nullptr);
  EXPECT_EQ(LastError(), kErrorFileNotFound);
  EXPECT_EQ(FindFirst(Path("sub/*.txt").c_str(), &data), nullptr);
  EXPECT_EQ(LastError(), kErrorFileNotFound);
  // Windows says ERROR_PATH_NOT_FOUND for a missing folder: not "no match".
  EXPECT_EQ(FindFirst(Path("missing/*").c_str(), &data), nullptr);
  EXPECT_EQ(LastError(), kErrorOther);
}

// ---- Process ----

TEST(ProcessTest, ExecutableFileNameFollowsTheTruncationContract) {
  char full[4096];
  const uint32_t length = ExecutableFileName(full, sizeof full);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, sizeof full);
  EXPECT_EQ(std::strlen(full), length);
  EXPECT_NE(std::string(full).find("platform_test"), std::string::npos);
#ifdef _WIN32
  EXPECT_EQ(full[1], ':');
#else
  EXPECT_EQ(full[0], '\\');
#endif

  std::vector<char> exact(length + 1);
  EXPECT_EQ(ExecutableFileName(exact.data(), length + 1), length);
  EXPECT_STREQ(exact.data(), full);

  std::vector<char> shorter(length, 'x');
  EXPECT_EQ(ExecutableFileName(shorter.data(), length), length);
  EXPECT_EQ(std::string(shorter.data()), std::string(full, length - 1));

  char one[1] = {'x'};
  EXPECT_EQ(ExecutableFileName(one, 1), 1u);
  EXPECT_EQ(one[0], '\0');
}

TEST(ProcessTest, CurrentFolderEndsInABackslash) {
  const std::string folder = Take(CurrentFolder());
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '\\');
  std::string expected = test::SjisFromNative(std::filesystem::current_path());
  if (expected.back() != '\\') expected += '\\';
  EXPECT_EQ(folder, expected);
}

TEST(ProcessTest, FullPathTakesTheCurrentFolderAsTheSystemDoes) {
  const std::string current = Take(CurrentFolder());
  ASSERT_FALSE(current.empty());
  EXPECT_EQ(Take(FullPath("x.aos")), current + "x.aos");
#ifdef _WIN32
  // "\x" starts at the current drive's root, "C:x" in that drive's current folder.
  EXPECT_EQ(Take(FullPath("\\x.aos")), current.substr(0, 3) + "x.aos");
  EXPECT_EQ(Take(FullPath((current.substr(0, 2) + "x.aos").c_str())), current + "x.aos");
#else
  EXPECT_EQ(Take(FullPath("\\abs\\x.aos")), "\\abs\\x.aos");
#endif
  EXPECT_EQ(FullPath(nullptr), nullptr);
}

// ---- Events and threads ----

TEST(EventTest, ManualResetWithTimedWaits) {
  EventHandle event = EventCreate(false);
  ASSERT_NE(event, nullptr);
  EXPECT_FALSE(EventWait(event, 0));
  EXPECT_FALSE(EventWait(event, 20));
  EventSet(event);
  EXPECT_TRUE(EventWait(event, 0));
  EXPECT_TRUE(EventWait(event, 20));  // stays signalled until reset
  EventReset(event);
  EXPECT_FALSE(EventWait(event, 1));
  EventDestroy(event);

  EventHandle signalled = EventCreate(true);
  ASSERT_NE(signalled, nullptr);
  EXPECT_TRUE(EventWait(signalled, 0));
  EventDestroy(signalled);
}

struct ThreadRecord {
  EventHandle started;
  EventHandle release;
  EventHandle done;
  int value;
};

void ThreadBody(void* argument) {
  auto* record = static_cast<ThreadRecord*>(argument);
  EventSet(record->started);
  // Waits in steps, as the job waits on its pause event.
  while (!EventWait(record->release, 5)) {
  }
  record->value = 42;
  SleepMs(1);
  EventSet(record->done);
}

TEST(EventTest, AThreadRunsItsEntryWithTheArgument) {
  ThreadRecord record{EventCreate(false), EventCreate(false), EventCreate(false), 0};
  ASSERT_TRUE(ThreadStart(ThreadBody, &record));
  ASSERT_TRUE(EventWait(record.started, 10000));
  EXPECT_FALSE(EventWait(record.done, 20));
  EventSet(record.release);
  ASSERT_TRUE(EventWait(record.done, 10000));
  EXPECT_EQ(record.value, 42);
  EventDestroy(record.started);
  EventDestroy(record.release);
  EventDestroy(record.done);
  EXPECT_FALSE(ThreadStart(nullptr, nullptr));
}

#ifdef _WIN32
// A program that returns while a thread of ThreadStart is still at work ends
// once the thread has: what the thread did last is there.
TEST(EventTest, AnEndingProgramWaitsForTheThreadsItStarted) {
  test::TempFolder folder;
  const std::filesystem::path written = folder / "written.txt";
  const std::wstring program = std::filesystem::absolute(NORVANE_THREAD_END_PROBE_PATH).wstring();
  const std::wstring quotedProgram = L"\"" + program + L"\"";
  const std::wstring quotedTarget = L"\"" + written.wstring() + L"\"";
  EXPECT_EQ(_wspawnl(_P_WAIT, program.c_str(), quotedProgram.c_str(), quotedTarget.c_str(), nullptr), 0);
  EXPECT_TRUE(std::filesystem::exists(written));
}
#endif

// ---- Joinable threads, locks, processors ----

struct Sleeper {
  uint32_t sleepMs;
  int value;
};

void SleepThenWrite(void* argument) {
  auto* sleeper = static_cast<Sleeper*>(argument);
  SleepMs(sleeper->sleepMs);
  sleeper->value = 7;  // a plain write: only the join makes it visible
}

TEST(ThreadTest, JoinWaitsForTheEntryToReturn) {
  Sleeper sleepers[3] = {{60, 0}, {1, 0}, {30, 0}};
  ThreadHandle threads[3];
  for (int i = 0; i < 3; ++i) {
    threads[i] = ThreadCreate(SleepThenWrite, &sleepers[i]);
    ASSERT_NE(threads[i], nullptr);
  }
  for (int i = 0; i < 3; ++i) {
    ThreadJoin(threads[i]);
    EXPECT_EQ(sleepers[i].value, 7) << i;
  }
  EXPECT_EQ(ThreadCreate(nullptr, nullptr), nullptr);
  ThreadJoin(nullptr);  // nothing to wait for
}

struct SharedCounter {
  Mutex mutex;
  uint64_t count = 0;  // plain: the mutex alone keeps the increments whole
};

constexpr int kCounterThreads = 8;
constexpr uint64_t kIncrementsPerThread = 20000;

void CountUnderTheMutex(void* argument) {
  auto* shared = static_cast<SharedCounter*>(argument);
  for (uint64_t i = 0; i < kIncrementsPerThread; ++i) {
    MutexLock lock(shared->mutex);
    const uint64_t seen = shared->count;
    shared->count = seen + 1;
  }
}

TEST(ThreadTest, AMutexKeepsACounterExactAcrossThreads) {
  SharedCounter shared;
  ThreadHandle threads[kCounterThreads];
  for (ThreadHandle& thread : threads) {
    thread = ThreadCreate(CountUnderTheMutex, &shared);
    ASSERT_NE(thread, nullptr);
  }
  for (ThreadHandle thread : threads) ThreadJoin(thread);
  EXPECT_EQ(shared.count, kCounterThreads * kIncrementsPerThread);
}

// Two threads take turns through one variable: each waits for its own turn
// and hands the other one the next.
struct Turns {
  Mutex mutex;
  ConditionVariable changed;
  int turn = 0;  // whose turn: 0 or 1
  std::vector<int> order;
};

constexpr int kRounds = 500;

template <int kMe>
void TakeTurns(void* argument) {
  auto* turns = static_cast<Turns*>(argument);
  for (int round = 0; round < kRounds; ++round) {
    MutexLock lock(turns->mutex);
    while (turns->turn != kMe) turns->changed.Wait(turns->mutex);
    turns->order.push_back(kMe);
    turns->turn = 1 - kMe;
    turns->changed.NotifyAll();
  }
}

TEST(ThreadTest, AConditionVariableHandsTurnsBackAndForth) {
  Turns turns;
  ThreadHandle second = ThreadCreate(TakeTurns<1>, &turns);
  ThreadHandle first = ThreadCreate(TakeTurns<0>, &turns);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(first, nullptr);
  ThreadJoin(first);
  ThreadJoin(second);
  ASSERT_EQ(turns.order.size(), 2u * kRounds);
  for (size_t i = 0; i < turns.order.size(); ++i) {
    ASSERT_EQ(turns.order[i], static_cast<int>(i % 2)) << i;
  }
}

struct Mailbox {
  Mutex mutex;
  ConditionVariable filled;
  bool full = false;
  int letter = 0;
  int received = -1;
};

void WaitForTheLetter(void* argument) {
  auto* mailbox = static_cast<Mailbox*>(argument);
  MutexLock lock(mailbox->mutex);
  while (!mailbox->full) mailbox->filled.Wait(mailbox->mutex);
  mailbox->received = mailbox->letter;
}

TEST(ThreadTest, AWaiterSleepsUntilNotified) {
  Mailbox mailbox;
  ThreadHandle reader = ThreadCreate(WaitForTheLetter, &mailbox);
  ASSERT_NE(reader, nullptr);
  SleepMs(30);
  {
    MutexLock lock(mailbox.mutex);
    EXPECT_EQ(mailbox.received, -1);  // still waiting
    mailbox.letter = 99;
    mailbox.full = true;
    mailbox.filled.NotifyOne();
  }
  ThreadJoin(reader);
  EXPECT_EQ(mailbox.received, 99);
}

TEST(ProcessorTest, CountsTheProcessorsThisProcessMayUse) {
  const uint32_t count = ProcessorCount();
  EXPECT_GE(count, 1u);
#ifdef __linux__
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(count, static_cast<uint32_t>(CPU_COUNT(&allowed)));

  // Narrowed to one processor (as taskset does), the count follows.
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const uint32_t narrowed = ProcessorCount();
  ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(narrowed, 1u);
#endif
}

}  // namespace
}  // namespace norvane::platform
