// Windows' path forms as pure functions, run on every platform: the
// extended-length form of long, UNC and drive-relative paths, device names,
// and the folder components Windows would change.
#include "platform/windows_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace norvane::platform {
namespace {

std::u16string Extended(const std::u16string& path) {
  // Exactly the room the contract asks for, so a sanitizer sees any overrun.
  std::vector<char16_t> out(path.size() + windows::kExtendedPathExtra, u'#');
  const size_t length = windows::ExtendedLengthPath(path.data(), path.size(), out.data());
  EXPECT_EQ(out[length], u'\0') << "terminated";
  return std::u16string(out.data(), length);
}

TEST(ExtendedLengthPath, AbsolutePathsGetThePrefixOthersStayAsTheyAre) {
  std::u16string deep = u"C:\\game";
  for (int i = 0; i < 40; ++i) deep += u"\\level_dpk";
  deep += u"\\表.bmp";
  ASSERT_GT(deep.size(), 260u);
  struct Case {
    std::u16string path;
    std::u16string expected;
  };
  const Case cases[] = {
      {deep, u"\\\\?\\" + deep},
      {u"C:\\out\\表\\x.bmp", u"\\\\?\\C:\\out\\表\\x.bmp"},
      {u"c:\\", u"\\\\?\\c:\\"},
      // The system takes the extended form literally: it must be normalised.
      {u"C:/a//b/./c/../d", u"\\\\?\\C:\\a\\b\\d"},
      {u"C:\\a\\", u"\\\\?\\C:\\a\\"},
      {u"C:\\..\\..\\x", u"\\\\?\\C:\\x"},
      {u"C:\\a\\..", u"\\\\?\\C:\\"},
      {u"C:\\dir\\*", u"\\\\?\\C:\\dir\\*"},
      {u"\\\\server\\share\\dir\\f.txt", u"\\\\?\\UNC\\server\\share\\dir\\f.txt"},
      {u"\\\\server\\share", u"\\\\?\\UNC\\server\\share"},
      {u"//server/share/../x", u"\\\\?\\UNC\\server\\share\\x"},
      // Not absolute: relative, drive-relative, root-relative, incomplete UNC.
      {u"x\\y", u"x\\y"},
      {u"C:x", u"C:x"},
      {u"C:", u"C:"},
      {u"\\x", u"\\x"},
      {u"\\\\server", u"\\\\server"},
      {u"\\\\server\\", u"\\\\server\\"},
      {u"", u""},
      // Already in a form of its own.
      {u"\\\\?\\C:\\a\\..\\b", u"\\\\?\\C:\\a\\..\\b"},
      {u"\\\\?\\UNC\\s\\h\\x", u"\\\\?\\UNC\\s\\h\\x"},
      {u"\\\\.\\NUL", u"\\\\.\\NUL"},
      // Names that only the plain form reads as a device or strips.
      {u"C:\\out\\NUL", u"C:\\out\\NUL"},
      {u"C:\\out\\con.txt\\x", u"C:\\out\\con.txt\\x"},
      {u"C:\\a.\\b", u"C:\\a.\\b"},
      {u"C:\\a \\b", u"C:\\a \\b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Extended(c.path), c.expected) << std::string(c.path.begin(), c.path.end());
  }
  std::vector<wchar_t> wide(8 + windows::kExtendedPathExtra);
  EXPECT_EQ(windows::ExtendedLengthPath(L"D:\\x\\.\\y", 8, wide.data()), 10u);
  EXPECT_EQ(std::wstring(wide.data()), L"\\\\?\\D:\\x\\y");
}

TEST(DeviceNames, AreTheSameInAnyCaseAndWithAnExtension) {
  for (const char* name : {"CON", "prn", "Aux", "NUL", "COM1", "com9", "LPT1", "lpt9",
                           "nul.txt", "CON.tar.gz", "AUX  .x", "NUL "}) {
    EXPECT_TRUE(windows::IsDeviceName(name, std::string(name).size())) << name;
  }
  for (const char* name : {"", "CO", "CONX", "NUL_", "_NUL", "COM0", "COM10", "LPT", "x.NUL",
                           "\x83N\x83UL"}) {
    EXPECT_FALSE(windows::IsDeviceName(name, std::string(name).size())) << name;
  }
  EXPECT_TRUE(windows::IsDeviceName(u"Nul.dpk", 7));
}

std::string Safe(const std::string& component) {
  std::string out(component.size() + 1, '#');
  out.resize(windows::SafeFolderComponent(component.data(), component.size(), out.data()));
  return out;
}

TEST(SafeFolderComponent, DevicesAndTrailingDotsAndSpacesBecomeNamesOfTheirOwn) {
  struct Case {
    std::string component;
    std::string expected;
  };
  const Case cases[] = {
      {"NUL", "_NUL"},
      {"con", "_con"},
      {"com3.dpk", "_com3.dpk"},
      {"sp ", "sp_"},
      {"a. .", "a___"},
      {"...", "___"},
      // A lone lead byte must not pair with the '_' that follows it.
      {"\x81 ", "__"},
      {"\x95\x5C.", "\x95\x5C_"},
      {"\x95\x5C", "\x95\x5C"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Safe(c.component), c.expected) << c.component;
    std::string system(c.component.size() + 1, '#');
    system.resize(SystemFolderComponent(c.component.data(), c.component.size(), system.data()));
#ifdef _WIN32
    EXPECT_EQ(system, c.expected) << c.component;
#else
    // POSIX systems keep every name as it is.
    EXPECT_EQ(system, c.component);
#endif
  }
}

}  // namespace
}  // namespace norvane::platform
