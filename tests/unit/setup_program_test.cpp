// Setup command splitting, the pause rule, the temporary folder's name and
// the checks before it is removed.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sfx/logic/setup_program.h"

namespace kiv {
namespace {

TEST(SetupProgram, SplitsFileAndParameters) {
  struct Case {
    const char16_t* command;
    bool presetup;
    const char16_t* switchParameters;  // -sp
    const char16_t* file;
    const char16_t* parameters;
    bool installVerb;
  } cases[] = {
      {u"setup.exe /q", false, u"", u"setup.exe", u"/q", false},
      // -sp replaces the parameters of Setup only.
      {u"setup.exe /q", false, u"/s", u"setup.exe", u"/s", false},
      {u"setup.exe /q", true, u"/s", u"setup.exe", u"/q", false},
      {u"setup.exe", false, u"/s", u"setup.exe", u"/s", false},
      // A quoted file with blanks, followed by parameters.
      // The closing mark becomes the blank that ends the file.
      {u"\"my setup.exe\" -a b", false, u"", u"my setup.exe", u" -a b", false},
      // An opening mark without a closing one: everything is the file.
      {u"\"setup.exe /q", false, u"", u"setup.exe /q", u"", false},
      // A slash right after the name starts the parameters; the file keeps it.
      {u"setup.exe/q", false, u"", u"setup.exe/q", u"/q", false},
      {u"driver.INF", false, u"", u"driver.INF", u"", true},
      {u"run\tnow", false, u"", u"run", u"now", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::u16string(c.command).size());
    SetupCommand out;
    ASSERT_TRUE(SplitSetupCommand(c.command, c.presetup, c.switchParameters, out));
    EXPECT_EQ(std::u16string(c.file), std::u16string(out.file));
    EXPECT_EQ(std::u16string(c.parameters), std::u16string(out.parameters));
    EXPECT_EQ(c.installVerb, out.installVerb);
  }
}

TEST(SetupProgram, IgnoresEmptyAndOverlongCommands) {
  SetupCommand out;
  EXPECT_FALSE(SplitSetupCommand(u"", false, u"", out));
  std::u16string limit(1013, u'a');
  EXPECT_TRUE(SplitSetupCommand(limit.c_str(), false, u"", out));
  limit += u'a';
  EXPECT_FALSE(SplitSetupCommand(limit.c_str(), false, u"", out));
}

TEST(SetupProgram, PausesOnlyAfterDocuments) {
  EXPECT_EQ(0u, SetupPauseMs(true, false, true));
  EXPECT_EQ(0u, SetupPauseMs(true, true, false));
  EXPECT_EQ(7000u, SetupPauseMs(false, false, true));
  EXPECT_EQ(1000u, SetupPauseMs(false, false, false));
  EXPECT_EQ(200u, SetupPauseMs(false, true, true));
  EXPECT_TRUE(HasExeExtension(u"dir.x\\Setup.EXE"));
  EXPECT_FALSE(HasExeExtension(u"setup.exe\\readme"));
  EXPECT_FALSE(HasExeExtension(u"setup.sh"));
}

TEST(SetupProgram, TempFolderNameTakesTheFirstFreeNumber) {
  std::set<std::u16string> taken = {u"\\tmp\\KivSFX0", u"\\tmp\\KivSFX1", u"\\tmp\\KivSFX3"};
  auto exists = [](const wchar* name, void* context) {
    return static_cast<std::set<std::u16string>*>(context)->count(name) != 0;
  };
  wchar out[kNameCap];
  ASSERT_TRUE(TempFolderName(u"\\tmp", exists, &taken, out, kNameCap));
  EXPECT_EQ(u"\\tmp\\KivSFX2", std::u16string(out));
  ASSERT_TRUE(TempFolderName(u"\\tmp\\", exists, &taken, out, kNameCap));
  EXPECT_EQ(u"\\tmp\\KivSFX2", std::u16string(out));
  // A base that leaves no room for the name gives no name at all.
  std::u16string deep(1015, u'd');
  EXPECT_FALSE(TempFolderName(deep.c_str(), exists, &taken, out, kNameCap));
}

TEST(SetupProgram, DeletesOnlyKivSfxFoldersNotDeclined) {
  EXPECT_TRUE(MayDeleteTempFolder(u"\\tmp\\KivSFX3", false));
  EXPECT_TRUE(MayDeleteTempFolder(u"\\tmp\\kivsfx12\\", false));
  EXPECT_TRUE(MayDeleteTempFolder(u"\\tmp\\KIVSFXother", false));
  EXPECT_FALSE(MayDeleteTempFolder(u"\\tmp\\KivSFX3", true));
  EXPECT_FALSE(MayDeleteTempFolder(u"\\home\\user\\Data", false));
  EXPECT_FALSE(MayDeleteTempFolder(u"\\KivSF", false));
  EXPECT_FALSE(MayDeleteTempFolder(u"\\KivSFX3\\sub", false));
}

}  // namespace
}  // namespace kiv
