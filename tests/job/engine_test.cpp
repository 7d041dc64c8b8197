// The engine a front end holds, over the samples: a listing is the
// conversion's own walk (the same names it then writes, nothing written),
// each item decodes to exactly what the conversion writes of it, and a
// chosen set converts to exactly those files.
#include "job/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/stream.h"
#include "output/bitmap.h"
#include "support/test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

class EngineTest : public ::testing::Test {
 protected:
  // Every sample file, in the selection buffer's folder form.
  JobRequest Request(uint32_t jobs = 1) {
    selection_ = test::SjisFromNative(fs::path(NORVANE_SAMPLES)) + '\0';
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(NORVANE_SAMPLES)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) selection_ += name + '\0';
    selection_ += '\0';
    root_ = out_.sjis();
    JobRequest request;
    request.selection = selection_.c_str();
    request.outputRoot = root_.c_str();
    request.jobs = jobs;
    return request;
  }

  const EngineItem* Named(const EngineListing& listing, const std::string& input,
                          const std::string& member) {
    for (const EngineItem& item : listing.items) {
      const std::string own = listing.inputs[item.input].get();
      if (own.size() < input.size() || own.substr(own.size() - input.size()) != input) continue;
      if (member.empty() ? item.index.empty() : std::string(item.name.get()) == member) {
        return &item;
      }
    }
    ADD_FAILURE() << "no item " << input << " " << member;
    return nullptr;
  }

  uint32_t NumberOf(const EngineListing& listing, const EngineItem* item) {
    return static_cast<uint32_t>(item - listing.items.data());
  }

  test::TempFolder out_{"engine-out"};
  std::string selection_;
  std::string root_;
};

// The outputs a listing names are exactly the files a conversion then
// writes, it writes nothing itself, and one thread lists what eight do.
TEST_F(EngineTest, AListingNamesWhatTheConversionWritesAndWritesNothing) {
  EngineListing listing;
  ASSERT_EQ(EngineList(Request(), &listing), 1);
  EXPECT_TRUE(listing.allReadable);
  EXPECT_TRUE(test::ListTree(out_.native()).empty());
  std::vector<std::string> named;
  for (const EngineItem& item : listing.items) {
    for (const TextHolder& output : item.outputs) {
      std::string path = test::Utf8(output.get());
      std::replace(path.begin(), path.end(), '\\', '/');
      named.push_back(path);
    }
  }
  std::sort(named.begin(), named.end());
  test::RecordingSink recorder;
  ASSERT_EQ(JobRun(Request(), &recorder), JobStatus::kStarted);
  EXPECT_EQ(named, test::ListTree(out_.native()));

  EngineListing parallel;
  test::TempFolder other{"engine-other"};
  JobRequest request = Request(8);
  const std::string otherRoot = other.sjis();
  request.outputRoot = otherRoot.c_str();
  ASSERT_EQ(EngineList(request, &parallel), 1);
  ASSERT_EQ(parallel.items.size(), listing.items.size());
  for (size_t k = 0; k < listing.items.size(); ++k) {
    EXPECT_STREQ(parallel.items[k].name.get(), listing.items[k].name.get());
    EXPECT_EQ(parallel.items[k].kind, listing.items[k].kind);
    EXPECT_EQ(parallel.items[k].outputs.size(), listing.items[k].outputs.size());
    EXPECT_EQ(parallel.items[k].parent, listing.items[k].parent);
  }
}

// Each item says what it is: archives hold their members, pictures their
// size and frames, sounds their format, files their size.
TEST_F(EngineTest, ItemsSayWhatTheyAre) {
  EngineListing listing;
  ASSERT_EQ(EngineList(Request(), &listing), 1);
  struct Case {
    std::string input;
    std::string member;
    EngineItemKind kind;
    uint32_t frames;
  };
  const std::vector<Case> cases = {
      {"event.aos", "", EngineItemKind::kArchive, 0},
      {"event.aos", "readme.txt", EngineItemKind::kFile, 0},
      {"event.aos", "bg01.dat", EngineItemKind::kPicture, 1},
      {"voice.dpk", "extra.dpk", EngineItemKind::kArchive, 0},
      {"voice.dpk", "extra.dpk\\deeper.dpk\\note.txt", EngineItemKind::kFile, 0},
      {"voice.dpk", "line01.dwv", EngineItemKind::kSound, 0},
      {"abm_images.aos", "abm001.abm", EngineItemKind::kPicture, 3},
      {"abm_images.aos", "abm018.abm", EngineItemKind::kPicture, 1},
      {"abm003.abm", "", EngineItemKind::kPicture, 3},
      {"tone.dwv", "", EngineItemKind::kSound, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " " + c.member);
    const EngineItem* item = Named(listing, c.input, c.member);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->kind, c.kind);
    EXPECT_EQ(item->frames, c.frames);
    if (c.kind == EngineItemKind::kPicture && c.member != "bg01.dat") {
      EXPECT_GT(item->picture.width, 0u);
      EXPECT_GT(item->picture.height, 0u);
    }
    if (c.kind == EngineItemKind::kSound) {
      EXPECT_GT(item->sound.sampleRate, 0u);
      EXPECT_GT(item->sound.dataBytes, 0u);
    }
    if (!item->index.empty()) {
      EXPECT_GT(item->size, 0u);
      ASSERT_NE(item->parent, kEngineNoParent);
      EXPECT_EQ(listing.items[item->parent].kind, EngineItemKind::kArchive);
    }
  }
}

// An item decoded into memory is what the conversion writes of it: a
// picture's BMP, a sound's WAVE file, a file's first bytes.
TEST_F(EngineTest, AnItemDecodesToWhatTheConversionWrites) {
  EngineListing listing;
  ASSERT_EQ(EngineList(Request(), &listing), 1);
  test::RecordingSink recorder;
  ASSERT_EQ(JobRun(Request(), &recorder), JobStatus::kStarted);
  struct Case {
    std::string input;
    std::string member;
    uint32_t frame;
    std::string written;  // below the output root
  };
  const std::vector<Case> cases = {
      {"abm_images.aos", "abm018.abm", 0, "abm_images_aos/abm018.bmp"},
      {"abm_images.aos", "abm001.abm", 2, "abm_images_aos/abm001_abm00002.bmp"},
      {"gallery.dpk", "photo.dbm", 0, "gallery_dpk/photo.bmp"},
      {"abm008.abm", "", 0, "convert/abm008.bmp"},
      {"voice.dpk", "line01.dwv", 0, "voice_dpk/line01.wav"},
      {"voice.dpk", "extra.dpk\\deeper.dpk\\note.txt", 0, "voice_dpk/extra_dpk/deeper_dpk/note.txt"},
      {"event.aos", "readme.txt", 0, "event_aos/readme.txt"},
  };
  // A PNG member decodes to its pixels.
  {
    const EngineItem* png = Named(listing, "event.aos", "bg01.dat");
    ASSERT_NE(png, nullptr);
    EngineDecoded decoded;
    auto errors = test::MakeErrorContext();
    ASSERT_EQ(EngineDecode(listing, NumberOf(listing, png), 0, 0, 16, &decoded, errors.get()), 1);
    EXPECT_EQ(decoded.kind, EngineItemKind::kPicture);
    EXPECT_GT(decoded.picture.width, 0u);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    const EngineItem* item = Named(listing, c.input, c.member);
    ASSERT_NE(item, nullptr);
    EngineDecoded decoded;
    auto errors = test::MakeErrorContext();
    ASSERT_EQ(EngineDecode(listing, NumberOf(listing, item), c.frame, 0, 1 << 20, &decoded,
                           errors.get()),
              1)
        << test::Utf8(ErrorContextMessage(errors.get()));
    const std::vector<uint8_t> written = test::ReadFileBytes(out_.native() / c.written);
    std::vector<uint8_t> got;
    if (decoded.kind == EngineItemKind::kPicture) {
      MemBuffer bytes;
      StreamHolder bmp(GrowingMemoryStreamCreate(&bytes));
      ASSERT_EQ(PictureWriteBmp(bmp.get(), decoded.picture), 1);
      bmp.reset();
      got.assign(bytes.data(), bytes.data() + bytes.size());
    } else {
      got.assign(decoded.bytes.data(), decoded.bytes.data() + decoded.bytes.size());
    }
    EXPECT_EQ(got, written);
  }
  // A frame past the last is refused with the module's words.
  const EngineItem* single = Named(listing, "abm_images.aos", "abm018.abm");
  ASSERT_NE(single, nullptr);
  EngineDecoded none;
  auto errors = test::MakeErrorContext();
  EXPECT_EQ(EngineDecode(listing, NumberOf(listing, single), 5, 0, 16, &none, errors.get()), 0);
  EXPECT_TRUE(ErrorContextHasError(errors.get()));
}

// Converting a chosen set writes those items (everything in a chosen
// archive) under the names a whole conversion gives them, and nothing else.
TEST_F(EngineTest, AChosenSetConvertsToExactlyItsFiles) {
  EngineListing listing;
  ASSERT_EQ(EngineList(Request(), &listing), 1);
  const std::vector<const EngineItem*> chosen = {
      Named(listing, "event.aos", "readme.txt"), Named(listing, "voice.dpk", "extra.dpk"),
      Named(listing, "tone.dwv", "")};
  std::vector<uint32_t> numbers;
  std::vector<std::string> expected;
  for (const EngineItem* item : chosen) {
    ASSERT_NE(item, nullptr);
    numbers.push_back(NumberOf(listing, item));
  }
  for (const EngineItem& item : listing.items) {
    // The chosen ones, and everything below the chosen archive.
    bool taken = false;
    for (uint32_t number : numbers) {
      for (uint32_t at = NumberOf(listing, &item); at != kEngineNoParent && !taken;
           at = listing.items[at].parent) {
        taken = at == number;
      }
    }
    if (!taken) continue;
    for (const TextHolder& output : item.outputs) {
      std::string path = test::Utf8(output.get());
      std::replace(path.begin(), path.end(), '\\', '/');
      expected.push_back(path);
    }
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(expected.size(), 4u);
  test::RecordingSink recorder;
  ASSERT_EQ(EngineConvert(Request(), listing, numbers.data(),
                          static_cast<uint32_t>(numbers.size()), &recorder),
            JobStatus::kStarted);
  EXPECT_EQ(test::ListTree(out_.native()), expected);
}

}  // namespace
}  // namespace norvane
