// The rows the format modules declare, as the registry lists them: what a
// new row can get wrong without any other test noticing at once (a nested
// name that no row has stops the nesting without a word; a packer slot left
// out is called all the same).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "formats/registry/format_registry.h"
#include "job/module_table.h"

namespace norvane {
namespace {

TEST(FormatRegistry, NamesExtensionsAndNestsAgree) {
  std::set<std::string> names;
  std::set<std::string> extensions;
  for (const FormatRow* row : FormatRows()) {
    ASSERT_NE(row->name, nullptr);
    SCOPED_TRACE(row->name);
    EXPECT_TRUE(names.insert(row->name).second) << "two rows of one name";
    EXPECT_NE(row->create, nullptr);
    EXPECT_FALSE(row->extensions.empty());
    for (const std::string extension : row->extensions) {
      EXPECT_TRUE(extensions.insert(extension).second) << "." << extension << " names two rows";
      // Lookups lower the given extension's case; a row's own must be lower.
      EXPECT_EQ(extension.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ."), std::string::npos)
          << extension;
      EXPECT_EQ(FindFormatByExtension(extension.c_str()), row);
    }
  }
  // Every nested name resolves, so the module tables offer all of them.
  const auto modules = TopLevelModules();
  ASSERT_EQ(modules.size(), FormatRows().size());
  for (size_t k = 0; k < modules.size(); ++k) {
    SCOPED_TRACE(modules[k].name);
    ASSERT_EQ(modules[k].offers.size(), FormatRows()[k]->nests.size());
    for (size_t j = 0; j < modules[k].offers.size(); ++j) {
      EXPECT_STREQ(modules[k].offers[j].module->name, FormatRows()[k]->nests[j].name);
    }
  }
}

TEST(FormatRegistry, EveryFormatThePackerWritesHasItsSlots) {
  for (const FormatRow* row : FormatRows()) {
    SCOPED_TRACE(row->name);
    const FormatPacking& pack = row->pack;
    switch (pack.input) {
      case PackInput::kNone:
        EXPECT_TRUE(pack.encode == nullptr && pack.writeArchive == nullptr);
        break;
      case PackInput::kFolder:
        EXPECT_EQ(row->group, ModuleGroup::kArchive);
        EXPECT_TRUE(pack.storedMember != nullptr && pack.checkArchive != nullptr &&
                    pack.writeArchive != nullptr);
        EXPECT_TRUE(pack.encode == nullptr && pack.reencode == nullptr);
        break;
      case PackInput::kPictures:
      case PackInput::kPicture:
      case PackInput::kSound:
        EXPECT_TRUE(pack.encode != nullptr && pack.reencode != nullptr);
        EXPECT_EQ(pack.writeArchive, nullptr);
        break;
    }
  }
}

}  // namespace
}  // namespace norvane
