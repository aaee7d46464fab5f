// The elevated copy's side of the restart channel against the real system
// (under wine here): what it takes from the memory, that it never reads
// beyond it, and the signal it gives.
#ifdef _WIN32

#include "sfx/win32/elevated_restart.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace kiv::win {
namespace {

std::wstring Environment(const wchar_t* name) {
  wchar_t value[4096] = {};
  DWORD n = GetEnvironmentVariableW(name, value, 4096);
  return n > 0 && n < 4096 ? value : L"<unset>";
}

// What a first copy makes: the memory of `bytes` bytes holding `units`, and
// the signal.
struct FirstCopySide {
  FirstCopySide(const wchar_t* name, DWORD bytes, const std::u16string& units) {
    memory = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes, name);
    auto* view = static_cast<char16_t*>(MapViewOfFile(memory, FILE_MAP_WRITE, 0, 0, bytes));
    std::copy(units.begin(), units.end(), view);
    UnmapViewOfFile(view);
    wchar_t signalName[96];
    RestartSignalName(reinterpret_cast<const wchar*>(name), signalName, 96);
    signal = CreateEventW(nullptr, TRUE, FALSE, signalName);
  }
  ~FirstCopySide() {
    CloseHandle(memory);
    CloseHandle(signal);
  }
  bool Signalled() const { return WaitForSingleObject(signal, 0) == WAIT_OBJECT_0; }
  HANDLE memory;
  HANDLE signal;
};

void Channel(FrontEndState& state, const char16_t* name) {
  state.elevatedRestart = true;
  std::u16string(name).copy(state.restartChannel, kRestartChannelCap - 1);
}

TEST(ElevatedRestartTest, TheCopyTakesCommandLineAndPasswordAndSignals) {
  std::u16string memory = u"\"C:\\dl\\setup.exe\" -s2 \"-dC:\\Program Files\\App\" -psecret";
  memory.resize(kChannelCommandBytes / 2, u'\0');
  memory += u"s3cr\"t pass";
  SetEnvironmentVariableW(L"sfxcmd", nullptr);
  FirstCopySide first(L"kivsfx-test-read", kChannelBytes, memory);
  FrontEndFlags flags;
  FrontEndState state(flags);
  Channel(state, u"kivsfx-test-read");
  ASSERT_TRUE(ReadRestartChannel(state));
  EXPECT_EQ(Environment(L"sfxcmd"), L"\"C:\\dl\\setup.exe\" -s2 \"-dC:\\Program Files\\App\" -psecret");
  EXPECT_EQ(std::u16string(state.passwordOverride), u"s3cr\"t pass");
  EXPECT_TRUE(first.Signalled());
}

TEST(ElevatedRestartTest, NothingIsReadBeyondTheMemory) {
  // A memory of one page, full of text without an end: no "sfxcmd", no
  // password, and no read past the page (which would crash).
  SetEnvironmentVariableW(L"sfxcmd", nullptr);
  FirstCopySide first(L"kivsfx-test-short", 4096, std::u16string(2048, u'x'));
  FrontEndFlags flags;
  FrontEndState state(flags);
  Channel(state, u"kivsfx-test-short");
  EXPECT_TRUE(ReadRestartChannel(state));
  EXPECT_EQ(Environment(L"sfxcmd"), L"<unset>");
  EXPECT_EQ(state.passwordOverride[0], 0);
  EXPECT_TRUE(first.Signalled());
}

TEST(ElevatedRestartTest, WithoutAChannelOrWithoutElNothingIsTaken) {
  SetEnvironmentVariableW(L"sfxcmd", nullptr);
  FrontEndFlags flags;
  FrontEndState state(flags);
  Channel(state, u"kivsfx-no-such-channel");
  EXPECT_FALSE(ReadRestartChannel(state));
  FirstCopySide first(L"kivsfx-test-noel", kChannelBytes, u"cmd");
  FrontEndState plain(flags);
  std::u16string(u"kivsfx-test-noel").copy(plain.restartChannel, kRestartChannelCap - 1);
  EXPECT_FALSE(ReadRestartChannel(plain));  // -m alone is not honoured
  EXPECT_FALSE(first.Signalled());
  EXPECT_EQ(Environment(L"sfxcmd"), L"<unset>");
}

TEST(ElevatedRestartTest, AFailedStartLeavesNoCopy) {
  FrontEndFlags flags;
  FrontEndState state(flags);
  std::u16string(u"C:\\no\\such\\module.exe").copy(state.moduleFileName, kNameCap - 1);
  EXPECT_EQ(StartElevatedCopy(state, u"C:\\dest", L"module.exe -s2", L"open"), nullptr);
  // A destination that cannot pass whole is never started.
  std::u16string(u"C:\\windows\\system32\\hostname.exe").copy(state.moduleFileName, kNameCap - 1);
  EXPECT_EQ(StartElevatedCopy(state, std::u16string(1100, u'd').c_str(), L"module.exe", L"open"), nullptr);
}

}  // namespace
}  // namespace kiv::win

#endif  // _WIN32
