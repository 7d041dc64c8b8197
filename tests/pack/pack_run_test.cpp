// The packer's refusals that norvane-pack's own checks never let through
// (its library takes any request): what they say is made of the format
// rows, and says what it always said.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/pack.h"
#include "support/test_support.h"

namespace norvane {
namespace {

// Collects what the packer says: `user` is the vector given in the PackListener, and a name, when
// there is one, follows in parentheses, so "m" with "n" is kept as "m(n)".
void Remember(void* user, const char* message, const char* name) {
  auto* said = static_cast<std::vector<std::string>*>(user);
  std::string line = test::Utf8(message);
  if (name != nullptr) line.append("(").append(test::Utf8(name)).append(")");
  said->push_back(line);
}

TEST(PackRun, RefusalsTheCommandLineNeverAsksSayWhatDoesNotFit) {
  test::TempFolder folder;
  // Real bitmaps, so no refusal below can come from a missing input.
  test::WriteFileBytes(folder / "a.bmp", test::StandardBitmapFile(2, 2, 24, 0x40));
  test::WriteFileBytes(folder / "b.bmp", test::StandardBitmapFile(2, 2, 24, 0x80));
  const std::string at = folder.sjis();
  const std::string a = at + "a.bmp";
  const std::string b = at + "b.bmp";
  struct Case {
    const char* output;
    std::vector<std::string> inputs;
    int abmType;
    std::string message;
  };
  // Each row breaks one rule. 0x18 is a listed type but the output is a DBM; 0x07 is unlisted
  // though the output is an ABM.
  const std::vector<Case> cases = {
      {"x.zip", {a}, kPackAbmTypeDefault,
       "出力先の拡張子は .aos .dpk .abm .dbm .dwv のどれかです"},
      {"x.dbm", {a, b}, kPackAbmTypeDefault, "DBMにする画像は一つです"},
      {"x.dwv", {a, b}, kPackAbmTypeDefault, "DWVにするWAVEファイルは一つです"},
      {"x.dbm", {a}, 0x18, "ABMの種類は 01 02 03 08 18 20 F8 のどれかで、出力がABMのときだけです"},
      {"x.abm", {a}, 0x07, "ABMの種類は 01 02 03 08 18 20 F8 のどれかで、出力がABMのときだけです"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output + std::string(" ") + c.message);
    const std::string output = at + c.output;
    // The request holds bare pointers, so `output`, `inputs` and the strings of the case must
    // outlive the PackRun call.
    std::vector<const char*> inputs;
    for (const std::string& input : c.inputs) inputs.push_back(input.c_str());
    PackRequest request;
    request.output = output.c_str();
    request.inputs = inputs.data();
    request.inputCount = static_cast<uint32_t>(inputs.size());
    request.abmType = c.abmType;
    std::vector<std::string> said;
    EXPECT_EQ(PackRun(request, PackListener{Remember, &said}), 0);
    // Comparing the whole list demands exactly one message, with no name attached.
    EXPECT_EQ(said, std::vector<std::string>{c.message});
  }
  // Checked after all cases: a refused run leaves neither an output nor a leftover file beside the
  // inputs.
  EXPECT_EQ(test::ListTree(folder.native()), (std::vector<std::string>{"a.bmp", "b.bmp"}));
}

}  // namespace
}  // namespace norvane
