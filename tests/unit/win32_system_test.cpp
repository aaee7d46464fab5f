// The Windows system services against the real system (under wine here): the
// registry, the shell, started processes, links and the script run on top.
#ifdef _WIN32

#include "sfx/win32/win32_system.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_dir.h"
#include "sfx/logic/front_end_state.h"
#include "sfx/logic/script.h"
#include "support/common.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using test::CoreName;
using test::TempDir;

// Both types hold 16-bit units on Windows, so the text is passed on without conversion. The
// pointer belongs to the string: a temporary such as W(root + u"\\gone") lives to the end of the
// full expression, so it suits a call argument but must not be stored.
const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
// Copies up to the first zero, so the result outlives the buffer it came from. The pointer must
// not be null.
std::u16string U(const wchar_t* s) { return reinterpret_cast<const char16_t*>(s); }

// For failure messages only. Each UTF-16 unit outside ASCII becomes one '?', so a surrogate pair
// shows as two.
std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 128 ? char(c) : '?';
  return out;
}

// A value name of this process alone, so that parallel runs share nothing.
std::u16string UniqueName(const char* stem) {
  // The stem must be ASCII, since each char is widened by itself. In process 1234, "App" gives
  // "App1234". The same stem gives the same name again within one process, so a test that stores
  // something under it has to remove it.
  std::string name = std::string(stem) + std::to_string(GetCurrentProcessId());
  return std::u16string(name.begin(), name.end());
}

// Removes the value but leaves the key, which may hold values of other runs. A missing key or
// value is no error here.
void DeleteSavedValue(const std::u16string& name) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, W(kSavedPathKey), 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    RegDeleteValueW(key, W(name));
    RegCloseKey(key);
  }
}

// An empty result stands for failure, so a comparison with an expected folder then fails visibly.
std::u16string Current(WindowsSystem& system) {
  wchar buffer[kNameCap];
  return system.CurrentFolder(buffer, kNameCap) ? std::u16string(buffer) : u"";
}

// Makes `folder` current for one scope.
class EnterScope {
 public:
  // previous_ is read through system_ before the folder changes. A failed change is reported but
  // does not stop the test, because a fatal assertion cannot be used in a constructor.
  explicit EnterScope(const std::u16string& folder) : previous_(Current(system_)) {
    uint32_t error = 0;
    EXPECT_TRUE(system_.EnterFolder(folder.c_str(), error)) << error;
  }
  // Windows does not remove a folder that is some process's current one, so the old folder must be
  // back before a TempDir cleans up. That holds as long as the TempDir is declared before the
  // EnterScope and therefore destroyed after it.
  ~EnterScope() {
    uint32_t error = 0;
    system_.EnterFolder(previous_.c_str(), error);
  }

 private:
  // Must stay declared before previous_: members are initialised in declaration order, and the
  // initialiser of previous_ calls this one.
  WindowsSystem system_;
  std::u16string previous_;
};

// COM from ole32 loaded at run time: the test program does not import it, so
// that its death-test children start without it.
template <typename Function>
Function Ole32(const char* name) {
  // One static per Function type, so the library may be loaded several times. That only raises its
  // reference count, and it stays loaded until the process ends. Callers name the type with
  // decltype(&...), which is unevaluated and so creates no import. Nothing checks that the type
  // fits the name.
  static HMODULE module = LoadLibraryW(L"ole32.dll");
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// COM for one test, as the module's main sets it up.
class ComScope {
 public:
  // S_FALSE, given when COM is already set up on the thread, counts as success too and also needs
  // its CoUninitialize. After a failure there must be none, which is why the result is kept for
  // the destructor.
  ComScope() : ok_(SUCCEEDED(Ole32<decltype(&CoInitialize)>("CoInitialize")(nullptr))) {}
  ~ComScope() {
    if (ok_) Ole32<decltype(&CoUninitialize)>("CoUninitialize")();
  }

 private:
  bool ok_;
};

struct LinkContents {
  std::u16string path, arguments, description, icon;
  // Starts at -1 so that the index 0 the shortcut test expects has to come from the link itself.
  int iconIndex = -1;
};

// Needs COM on the calling thread, so the test must hold a ComScope. Fields of `out` are written
// only after the file has loaded; on failure it keeps what it had.
bool ReadLink(const std::u16string& file, LinkContents& out) {
  IShellLinkW* link = nullptr;
  if (FAILED(Ole32<decltype(&CoCreateInstance)>("CoCreateInstance")(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return false;
  IPersistFile* persist = nullptr;
  // The file is loaded only once the second interface has been obtained. If that query fails,
  // persist stays null, hence the check before its release.
  bool ok = SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
            SUCCEEDED(persist->Load(W(file), STGM_READ));
  if (ok) {
    wchar_t text[MAX_PATH] = {};
    // Asks for the path as stored, with environment variables left unexpanded.
    link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH);
    out.path = U(text);
    // One buffer serves all the getters. Emptying it before each call keeps the previous field's
    // text from showing up as this one's when a getter writes nothing.
    text[0] = 0;
    link->GetArguments(text, MAX_PATH);
    out.arguments = U(text);
    text[0] = 0;
    link->GetDescription(text, MAX_PATH);
    out.description = U(text);
    text[0] = 0;
    link->GetIconLocation(text, MAX_PATH, &out.iconIndex);
    out.icon = U(text);
  }
  if (persist) persist->Release();
  link->Release();
  return ok;
}

void WriteText(const fs::path& path, const std::string& text) {
  // Binary mode keeps the \r\n of the command files as given; text mode would turn each into
  // \r\r\n.
  FILE* file = _wfopen(path.c_str(), L"wb");
  // Ends only this helper, not the calling test, which goes on with a failure recorded.
  ASSERT_NE(file, nullptr);
  fwrite(text.data(), 1, text.size(), file);
  fclose(file);
}

// Polls every 50 ms, so 10000 allows up to 200 sleeps. Only the sleeps are counted, so the real
// wait can be a little longer. The check after the loop catches a file that appears during the
// last sleep.
bool WaitForFile(const fs::path& path, int ms) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fs::exists(path);
}

// --- folders and names ---------------------------------------------------------

TEST(WindowsSystemTest, FoldersAndNames) {
  WindowsSystem system;
  wchar out[kNameCap];

  ASSERT_TRUE(system.ProgramFilesFolder(out, kNameCap));
  EXPECT_NE(out[0], 0);
  EXPECT_EQ(system.QueryPath(out), PathKind::kFolder) << Narrow(out);

  ASSERT_TRUE(system.TempFolder(out, kNameCap));
  EXPECT_EQ(system.QueryPath(out), PathKind::kFolder) << Narrow(out);

  TempDir dir;
  const std::u16string root = CoreName(dir.Root());
  {
    // The system names a temporary folder that is not there: none.
    wchar_t tmp[MAX_PATH] = {}, temp[MAX_PATH] = {};
    // Both values are saved before either is changed. A length of 0 is later treated as "not set".
    DWORD hasTmp = GetEnvironmentVariableW(L"TMP", tmp, MAX_PATH);
    DWORD hasTemp = GetEnvironmentVariableW(L"TEMP", temp, MAX_PATH);
    // Both variables name the missing folder, so neither can supply one that exists.
    SetEnvironmentVariableW(L"TMP", W(root + u"\\gone"));
    SetEnvironmentVariableW(L"TEMP", W(root + u"\\gone"));
    EXPECT_FALSE(system.TempFolder(out, kNameCap));
    // The check above is a non-fatal EXPECT, so this restoring code is reached even when it fails.
    // A null value removes the variable instead of setting it empty.
    SetEnvironmentVariableW(L"TMP", hasTmp ? tmp : nullptr);
    SetEnvironmentVariableW(L"TEMP", hasTemp ? temp : nullptr);
  }
  test::WriteTestFile(dir.Root() / "f.txt", 3);
  fs::create_directory(dir.Root() / "sub");
  EXPECT_EQ(system.QueryPath((root + u"\\f.txt").c_str()), PathKind::kFile);
  EXPECT_EQ(system.QueryPath((root + u"\\sub").c_str()), PathKind::kFolder);
  EXPECT_EQ(system.QueryPath((root + u"\\none").c_str()), PathKind::kMissing);

  {
    // The inner block makes the folder current only for this check and leaves it before `dir` is
    // destroyed.
    EnterScope enter(root + u"\\sub");
    EXPECT_EQ(Current(system), root + u"\\sub");
  }
  uint32_t error = 0;
  EXPECT_FALSE(system.EnterFolder((root + u"\\none").c_str(), error));
  EXPECT_TRUE(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) << error;

  // Environment values: as they stand, cut to the buffer, set-but-empty is set.
  const std::u16string name = UniqueName("KIVTEST_ENV_");
  ASSERT_TRUE(SetEnvironmentVariableW(W(name), L"C:/a;b"));
  ASSERT_TRUE(system.GetEnvironmentValue(name.c_str(), out, kNameCap));
  EXPECT_EQ(std::u16string(out), u"C:/a;b");
  // Room for three characters and the zero: "C:/a;b" comes back as "C:/", and the call still
  // reports success.
  wchar small[4];
  ASSERT_TRUE(system.GetEnvironmentValue(name.c_str(), small, 4));
  EXPECT_EQ(std::u16string(small), u"C:/");
  ASSERT_TRUE(SetEnvironmentVariableW(W(name), L""));
  // A leftover mark: the zero checked below must have been written by the call, not left from
  // before.
  out[0] = u'x';
  EXPECT_TRUE(system.GetEnvironmentValue(name.c_str(), out, kNameCap));
  EXPECT_EQ(out[0], 0);
  // Null removes the variable, whereas the empty string above kept it set. Only the removed one is
  // reported as absent.
  ASSERT_TRUE(SetEnvironmentVariableW(W(name), nullptr));
  EXPECT_FALSE(system.GetEnvironmentValue(name.c_str(), out, kNameCap));
}

TEST(WindowsSystemTest, MakeFoldersSucceedsWhenTheFoldersExistAfterwards) {
  WindowsSystem system;
  TempDir dir;
  const std::u16string root = CoreName(dir.Root());
  // New and already existing folders alike.
  EXPECT_TRUE(system.MakeFolders((root + u"\\a\\b\\c").c_str(), false));
  EXPECT_TRUE(fs::is_directory(dir.Root() / "a" / "b" / "c"));
  EXPECT_TRUE(system.MakeFolders((root + u"\\a\\b\\c").c_str(), false));
  // With true, the last part counts as a file name: x and y are created, file.txt is not.
  EXPECT_TRUE(system.MakeFolders((root + u"\\x\\y\\file.txt").c_str(), true));
  EXPECT_TRUE(fs::is_directory(dir.Root() / "x" / "y"));
  EXPECT_FALSE(fs::exists(dir.Root() / "x" / "y" / "file.txt"));
  // A file in the way: a failure with the system's reason.
  test::WriteTestFile(dir.Root() / "plain", 1);
  // Cleared first, so that a nonzero code afterwards comes from the failed call and not from an
  // earlier one.
  SetLastError(0);
  EXPECT_FALSE(system.MakeFolders((root + u"\\plain\\deeper").c_str(), false));
  EXPECT_NE(GetLastError(), 0u);
}

TEST(WindowsSystemTest, CreateTempDestinationTakesTheNextFreeName) {
  WindowsSystem system;
  TempDir dir;
  const std::u16string root = CoreName(dir.Root());
  fs::create_directory(dir.Root() / "KivSFX0");
  fs::create_directory(dir.Root() / "KivSFX1");
  test::WriteTestFile(dir.Root() / "KivSFX2", 1);  // a file takes the name as well
  wchar folder[kNameCap];
  std::u16string first = root + u"\\KivSFX0";
  // The buffer is input and output at once: it goes in with the first name to try and comes back
  // with the name taken. The + 1 copies the terminating zero as well.
  std::copy(first.c_str(), first.c_str() + first.size() + 1, folder);
  ASSERT_TRUE(system.CreateTempDestination(folder, kNameCap));
  // 0 and 1 are folders and 2 is a file, so the count goes on to 3.
  EXPECT_EQ(std::u16string(folder), root + u"\\KivSFX3");
  EXPECT_TRUE(fs::is_directory(dir.Root() / "KivSFX3"));
  // An existing folder is passed over, even an empty one, and nothing is put into it.
  EXPECT_TRUE(fs::is_empty(dir.Root() / "KivSFX0"));

  // A free name is created as it is; a missing parent fails with its reason.
  std::u16string fresh = root + u"\\KivSFX7";
  std::copy(fresh.c_str(), fresh.c_str() + fresh.size() + 1, folder);
  ASSERT_TRUE(system.CreateTempDestination(folder, kNameCap));
  EXPECT_EQ(std::u16string(folder), fresh);
  std::u16string orphan = root + u"\\missing\\KivSFX0";
  std::copy(orphan.c_str(), orphan.c_str() + orphan.size() + 1, folder);
  EXPECT_FALSE(system.CreateTempDestination(folder, kNameCap));
  // A taken name leads to the next number, but a missing parent would fail for each number, so the
  // call has to give up with this code.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
}

// --- the SavePath store ----------------------------------------------------------

TEST(WindowsSystemTest, SavedPathsRoundTripThroughTheRegistry) {
  WindowsSystem system;
  // The percent signs are ordinary characters of the value name. The direct registry query below
  // uses the same spelling and so shows that they are stored literally.
  const std::u16string name = UniqueName("C%%kivtest%");
  wchar out[kNameCap];
  EXPECT_FALSE(system.ReadSavedPath(name.c_str(), out, kNameCap));

  system.WriteSavedPath(name.c_str(), u"D:\\Apps\\First");
  // A second write under the same name replaces the first.
  system.WriteSavedPath(name.c_str(), u"D:\\Apps\\Second");
  ASSERT_TRUE(system.ReadSavedPath(name.c_str(), out, kNameCap));
  EXPECT_EQ(std::u16string(out), u"D:\\Apps\\Second");

  // Stored as a string with its terminating zero.
  DWORD type = 0, bytes = 0;
  HKEY key;
  // The key is spelled out here instead of using kSavedPathKey, so a change of that constant makes
  // this test fail.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Kivtool SFX", 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
  // The null data pointer asks for the type and size alone.
  EXPECT_EQ(RegQueryValueExW(key, W(name), nullptr, &type, nullptr, &bytes), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, DWORD(REG_SZ));
  // The path has 14 characters; with the zero that is 15 units of 2 bytes, 30 in all.
  EXPECT_EQ(bytes, DWORD((std::u16string(u"D:\\Apps\\Second").size() + 1) * 2));

  DeleteSavedValue(name);
  EXPECT_FALSE(system.ReadSavedPath(name.c_str(), out, kNameCap));
}

// --- deleting ------------------------------------------------------------------------

TEST(WindowsSystemTest, FilesAndTreesAreRemoved) {
  WindowsSystem system;
  TempDir dir;
  const std::u16string root = CoreName(dir.Root());
  fs::create_directories(dir.Root() / "tree" / "deep" / "deeper");
  test::WriteTestFile(dir.Root() / "tree" / "deep" / "deeper" / "f", 10);
  test::WriteTestFile(dir.Root() / "tree" / "ro.txt", 10);
  // DeleteFileW refuses read-only files, so removing the tree has to deal with the attribute
  // first. ro2.txt below checks the same for a single file.
  SetFileAttributesW((dir.Root() / "tree" / "ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  test::WriteTestFile(dir.Root() / "keep.txt", 10);
  test::WriteTestFile(dir.Root() / "ro2.txt", 10);
  SetFileAttributesW((dir.Root() / "ro2.txt").c_str(), FILE_ATTRIBUTE_READONLY);

  // The scan gives full names and says which are folders.
  std::vector<std::pair<std::u16string, bool>> seen;
  // The callback is a plain function pointer, so the lambda can capture nothing and gets `seen`
  // through the context argument. It returns true for each entry to keep the scan going.
  system.ForEachMatch((root + u"\\*").c_str(), [](const wchar* name, bool isFolder, void* context) {
    static_cast<decltype(seen)*>(context)->push_back({name, isFolder});
    return true;
  }, &seen);
  // The file system promises no order. The expected list also shows that "." and ".." are left out
  // and that the scan does not descend into tree.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<std::u16string, bool>>{
                      {root + u"\\keep.txt", false}, {root + u"\\ro2.txt", false}, {root + u"\\tree", true}}));

  EXPECT_TRUE(system.RemoveFile((root + u"\\ro2.txt").c_str()));  // read-only
  EXPECT_FALSE(fs::exists(dir.Root() / "ro2.txt"));
  system.DeleteFolderTree((root + u"\\tree").c_str());
  EXPECT_FALSE(fs::exists(dir.Root() / "tree"));
  EXPECT_TRUE(fs::exists(dir.Root() / "keep.txt"));

  // Renaming never replaces; the restart list takes the name without touching the file now.
  test::WriteTestFile(dir.Root() / "other.txt", 1);
  // The target exists, so this must fail and leave keep.txt under its old name; the next rename
  // depends on that.
  EXPECT_FALSE(system.RenameFile((root + u"\\keep.txt").c_str(), (root + u"\\other.txt").c_str()));
  EXPECT_TRUE(system.RenameFile((root + u"\\keep.txt").c_str(), (root + u"\\keep.1.tmp").c_str()));
  system.DeleteAtRestart((root + u"\\keep.1.tmp").c_str());
  EXPECT_TRUE(fs::exists(dir.Root() / "keep.1.tmp"));
  HKEY key;
  // The list is checked only where the key and the value can be read; otherwise this part is
  // passed over.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager", 0, KEY_QUERY_VALUE,
                    &key) == ERROR_SUCCESS) {
    std::vector<wchar_t> pending(65536, 0);
    // Keeps the last two units, 4 bytes, out of the query's reach, so the data is followed by
    // zeros even if it was stored without them.
    DWORD bytes = DWORD(pending.size() * 2 - 4);
    LONG status = RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr,
                                   reinterpret_cast<BYTE*>(pending.data()), &bytes);
    RegCloseKey(key);
    if (status == ERROR_SUCCESS) {
      // Built with an explicit length because the value is a list of zero-separated strings. A
      // plain C string would end after the first entry.
      std::u16string list(reinterpret_cast<const char16_t*>(pending.data()), bytes / 2);
      EXPECT_NE(list.find(u"keep.1.tmp"), std::u16string::npos);
    }
  }
}

// --- programs ----------------------------------------------------------------------------

std::u16string CmdExe() {
  // The full path makes the start independent of the search path and of the current folder.
  wchar_t folder[MAX_PATH];
  UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  return U(folder).substr(0, n) + u"\\cmd.exe";
}

TEST(WindowsSystemTest, StartedProgramsAreWaitedFor) {
  WindowsSystem system;
  ProcessHandle process = nullptr;
  ASSERT_TRUE(system.StartProgram(CmdExe().c_str(), u"/c exit 7", false, true, process));
  ASSERT_NE(process, nullptr);
  system.WaitForInputIdle(process, 2000);
  system.WaitForProcess(process);
  DWORD code = 0;
  // Code 7 proves two things: the parameters reached the program, and it had ended, since a
  // running process would give STILL_ACTIVE. The handle has to stay open until this has been read.
  ASSERT_TRUE(GetExitCodeProcess(static_cast<HANDLE>(process), &code));
  EXPECT_EQ(code, 7u);
  system.CloseProcess(process);

  // A quiet start of a missing program fails and gives no process.
  TempDir dir;
  // Preset to a non-null value, so that the null checked below must have been written by the
  // failed start.
  process = reinterpret_cast<ProcessHandle>(1);
  EXPECT_FALSE(system.StartProgram((CoreName(dir.Root()) + u"\\missing.exe").c_str(), u"", false, true, process));
  EXPECT_EQ(process, nullptr);
}

// Global because the window procedure has no parameter through which the test could pass its own
// list. The test empties it before use.
std::vector<UINT> gDispatched;

LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Creating and destroying the window sends messages here too; recording WM_APP alone keeps the
  // expected list exact.
  if (message == WM_APP) gDispatched.push_back(message);
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST(WindowsSystemTest, WaitingDispatchesMessagesAndKeepsAQuit) {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = RecordingProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"KivWaitTestWindow";
  RegisterClassW(&windowClass);
  // A message-only window is never shown and receives no broadcasts.
  HWND window = CreateWindowW(L"KivWaitTestWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              windowClass.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  gDispatched.clear();

  WindowsSystem system;
  ProcessHandle process = nullptr;
  ASSERT_TRUE(system.StartProgram(CmdExe().c_str(), u"/c exit 0", false, true, process));
  ASSERT_NE(process, nullptr);
  // Posted before the wait, and nothing else in the test dispatches messages until the list is
  // checked. A wait that merely blocked would leave gDispatched empty.
  PostMessageW(window, WM_APP, 0, 0);
  // The quit is pending during the wait too. A wait that took it and did not post it again would
  // leave the program's own message loop running for good. The 42 identifies this quit afterwards.
  PostQuitMessage(42);
  system.WaitForProcess(process);
  // With a timeout of 0 this only asks whether the process has already ended, which shows that the
  // quit did not cut the wait short.
  EXPECT_EQ(WaitForSingleObject(static_cast<HANDLE>(process), 0), WAIT_OBJECT_0);
  system.CloseProcess(process);

  // The window's message went to it during the wait; the quit is there again.
  EXPECT_EQ(gDispatched, std::vector<UINT>{WM_APP});
  MSG message;
  // Also takes the quit off the thread's queue, so that later tests do not meet it.
  ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, UINT(WM_QUIT));
  EXPECT_EQ(message.wParam, WPARAM(42));
  DestroyWindow(window);
}

// --- shortcuts ---------------------------------------------------------------------------

TEST(WindowsSystemTest, SpecialFoldersExistAndNest) {
  WindowsSystem system;
  std::u16string folders[4];
  // The order gives the indexes used below: 0 programs, 1 start menu, 2 startup, 3 desktop.
  const ShortcutFolder kinds[] = {ShortcutFolder::kPrograms, ShortcutFolder::kStartMenu, ShortcutFolder::kStartup,
                                  ShortcutFolder::kDesktop};
  for (int i = 0; i < 4; ++i) {
    wchar out[kNameCap];
    ASSERT_TRUE(system.SpecialFolderPath(kinds[i], out, kNameCap)) << i;
    folders[i] = out;
    EXPECT_EQ(system.QueryPath(out), PathKind::kFolder) << Narrow(folders[i]);
  }
  // The programs menu lies in the start menu and the startup folder in it.
  EXPECT_EQ(folders[0].rfind(folders[1] + u"\\", 0), 0u) << Narrow(folders[0]);
  // rfind from position 0 matches only at the start, so this is a prefix test. The added backslash
  // keeps a sibling whose name merely begins the same from passing.
  EXPECT_EQ(folders[2].rfind(folders[0] + u"\\", 0), 0u) << Narrow(folders[2]);
  EXPECT_NE(folders[3], folders[1]);
}

TEST(WindowsSystemTest, ShortcutsSaveWhatTheyWereGiven) {
  // Declared first, so COM is shut down only after everything else in the test has been destroyed.
  ComScope com;
  WindowsSystem system;
  TempDir dir;
  const std::u16string root = CoreName(dir.Root());
  test::WriteTestFile(dir.Root() / "app.exe", 1);
  test::WriteTestFile(dir.Root() / "app.ico", 1);

  const std::u16string full = root + u"\\full.lnk";
  // The quotes in the parameters must survive as they are, since the target program needs them to
  // keep "a b" together.
  ASSERT_TRUE(system.CreateShortcut((root + u"\\app.exe").c_str(), full.c_str(), u"An app",
                                    (root + u"\\app.ico").c_str(), u"-min \"a b\""));
  LinkContents link;
  ASSERT_TRUE(ReadLink(full, link));
  EXPECT_EQ(link.path, root + u"\\app.exe");
  EXPECT_EQ(link.arguments, u"-min \"a b\"");
  EXPECT_EQ(link.description, u"An app");
  EXPECT_EQ(link.icon, root + u"\\app.ico");
  EXPECT_EQ(link.iconIndex, 0);

  const std::u16string bare = root + u"\\bare.lnk";
  // Null for the description, icon and parameters is allowed; the description and parameters then
  // read back empty.
  ASSERT_TRUE(system.CreateShortcut((root + u"\\app.exe").c_str(), bare.c_str(), nullptr, nullptr, nullptr));
  // The assignment empties the structure before the call, so values of the first link cannot pass
  // for those of the second.
  ASSERT_TRUE(ReadLink(bare, link = {}));
  EXPECT_EQ(link.path, root + u"\\app.exe");
  EXPECT_EQ(link.arguments, u"");
  EXPECT_EQ(link.description, u"");

  // A folder that does not exist: nothing saved.
  EXPECT_FALSE(system.CreateShortcut((root + u"\\app.exe").c_str(), (root + u"\\no\\x.lnk").c_str(), nullptr,
                                     nullptr, nullptr));
  // Gives no result to check; the test only shows that the call returns.
  system.NotifyFolderChanged(root.c_str());
}

// --- the script on the real system --------------------------------------------------------

class RecordingDialog : public ScriptDialog {
 public:
  // Calls are kept in order, and tests compare the whole list, so an extra, missing or misplaced
  // call fails as well.
  std::vector<std::u16string> log;
  void SetStartDialogCaption(const wchar* text) override { log.push_back(u"caption:" + std::u16string(text)); }
  void SetLicenseDialogCaption(const wchar* text) override { log.push_back(u"licence:" + std::u16string(text)); }
  void SetDestination(const wchar* destination) override { log.push_back(u"dest:" + std::u16string(destination)); }
  void AddDestinationChoice(const wchar* folder) override { log.push_back(u"choice:" + std::u16string(folder)); }
  void EndStartDialog(int result) override { log.push_back(u"end"); }
  // Answers yes to each question without logging it, so no script run stops to wait for a user.
  bool AskYesNo(const wchar* text, const wchar* caption) override { return true; }
  bool HideWhileWaiting() override {
    log.push_back(u"hide");
    return true;
  }
  void ShowAgain() override { log.push_back(u"show"); }
};

class WindowsScriptTest : public ::testing::Test {
 protected:
  // `flags` is declared before `state` because the constructor of `state` is given it.
  WindowsScriptTest() : state(flags) {}
  // The log is cleared for each run, but `state` carries over within one test, so settings such as
  // savePath stay in force for later runs. Each test starts with a new fixture.
  std::vector<std::u16string> Run(const std::u16string& script, ScriptPhase phase) {
    dialog.log.clear();
    state.scriptText.Assign(script.c_str());
    RunScript(dialog, system, state, phase);
    return dialog.log;
  }
  FrontEndFlags flags;
  FrontEndState state;
  RecordingDialog dialog;
  WindowsSystem system;
};

TEST_F(WindowsScriptTest, PathAndSavePathUseTheRegistry) {
  wchar programs[kNameCap];
  ASSERT_TRUE(system.ProgramFilesFolder(programs, kNameCap));
  std::u16string base = programs;
  // The folder may already end in a backslash, as a drive root does, and a second one would spoil
  // the comparison.
  if (base.back() != u'\\') base += u'\\';
  EXPECT_EQ(Run(u"Path=Kiv Test App", ScriptPhase::kDialogSetup),
            (std::vector<std::u16string>{u"dest:" + base + u"Kiv Test App", u"choice:" + base + u"Kiv Test App"}));

  // With SavePath, the folder stored for this script path is offered first.
  const std::u16string path = u"Kiv Test " + UniqueName("App");
  wchar valueName[kNameCap];
  // The value name is derived from the full path, program files folder included, not from the text
  // written in the script.
  SavePathValueName((base + path).c_str(), valueName);
  system.WriteSavedPath(valueName, u"D:\\Elsewhere");
  state.savePath = true;
  // The stored folder becomes the destination, yet the script's own path stays the first choice in
  // the list and the stored one is added after it.
  EXPECT_EQ(Run(u"Path=" + path, ScriptPhase::kDialogSetup),
            (std::vector<std::u16string>{u"dest:D:\\Elsewhere", u"choice:" + base + path, u"choice:D:\\Elsewhere"}));
  // The comparison above is non-fatal, so the value is removed from the user's registry even if it
  // fails.
  DeleteSavedValue(valueName);
}

TEST_F(WindowsScriptTest, DeleteStaysInTheDestination) {
  TempDir dir;
  fs::create_directories(dir.Root() / "d" / "old" / "deep");
  test::WriteTestFile(dir.Root() / "d" / "a.txt", 3);
  test::WriteTestFile(dir.Root() / "d" / "b.txt", 3);
  SetFileAttributesW((dir.Root() / "d" / "b.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  test::WriteTestFile(dir.Root() / "d" / "keep.dat", 3);
  test::WriteTestFile(dir.Root() / "d" / "old" / "deep" / "f", 3);
  test::WriteTestFile(dir.Root() / "outside.txt", 3);
  // Relative names in the script are resolved against the current folder, so d has to be current
  // before the run.
  EnterScope enter(CoreName(dir.Root() / "d"));

  // "*.txt" takes a.txt and the read-only b.txt, and "old" takes its whole tree. The two names
  // beginning with ".." must do nothing: outside.txt stays. keep.dat matches no pattern.
  Run(u"Delete=*.txt\r\nDelete=old\r\nDelete=..\\*\r\nDelete=..\\outside.txt", ScriptPhase::kDeletePass);
  EXPECT_FALSE(fs::exists(dir.Root() / "d" / "a.txt"));
  EXPECT_FALSE(fs::exists(dir.Root() / "d" / "b.txt"));
  EXPECT_FALSE(fs::exists(dir.Root() / "d" / "old"));
  EXPECT_TRUE(fs::exists(dir.Root() / "d" / "keep.dat"));
  EXPECT_TRUE(fs::exists(dir.Root() / "outside.txt"));
}

TEST_F(WindowsScriptTest, ShortcutLandsOnTheDesktopWithItsTarget) {
  ComScope com;
  TempDir dir;
  const std::u16string root = CoreName(dir.Root());
  test::WriteTestFile(dir.Root() / "app.exe", 1);
  EnterScope enter(root);
  // The link goes to the real desktop, so a subfolder named after the process keeps it apart from
  // the user's files and parallel runs, and can be removed as a whole.
  const std::u16string sub = UniqueName("KivTestLinks");
  wchar desktop[kNameCap];
  ASSERT_TRUE(system.SpecialFolderPath(ShortcutFolder::kDesktop, desktop, kNameCap));
  const fs::path folder = fs::path(reinterpret_cast<const wchar_t*>(desktop)) / W(sub);

  // The fields are the place (D for the desktop), the program with its parameters, the subfolder,
  // the description and the link name. "app.exe -min" is split into the target, completed with the
  // current folder, and "-min".
  Run(u"Shortcut=D,app.exe -min," + sub + u",Our app,My App", ScriptPhase::kShortcutPass);
  LinkContents link;
  // Non-fatal, so that the subfolder is still removed from the desktop when the link cannot be
  // read.
  EXPECT_TRUE(ReadLink(CoreName(folder / "My App.lnk"), link));
  EXPECT_EQ(link.path, root + u"\\app.exe");
  EXPECT_EQ(link.arguments, u"-min");
  EXPECT_EQ(link.description, u"Our app");
  std::error_code ec;
  fs::remove_all(folder, ec);
}

TEST_F(WindowsScriptTest, SetupAndPresetupStartCommandFiles) {
  TempDir dir;
  // The command files are named without a folder, and the started programs inherit this folder, so
  // their output lands here too.
  EnterScope enter(CoreName(dir.Root()));
  // No blank stands between %1 and the redirection; echo would write it to the file, and the exact
  // comparison would fail.
  WriteText(dir.Root() / "pre.cmd", "@echo %1> pre-ran.txt\r\n");
  // The marker appears whole, by a rename, so that it can be read as soon as it is there.
  WriteText(dir.Root() / "setup.cmd", "@echo %1> setup.tmp\r\n@ren setup.tmp setup-ran.txt\r\n");

  // Presetup hides the dialog and waits for the program.
  EXPECT_EQ(Run(u"Presetup=pre.cmd early", ScriptPhase::kPresetupPass), (std::vector<std::u16string>{u"hide", u"show"}));
  // Read at once, without WaitForFile: the file can be relied on only because the run waited for
  // the program.
  EXPECT_EQ(test::ReadTestFile(dir.Root() / "pre-ran.txt"), "early\r\n");

  // Setup outside temporary mode does not wait; -sp replaces its parameters.
  const std::u16string sp = u"late";
  // Must be in place before the run. The script's "ignored" then never reaches the program, and
  // the file holds "late".
  std::copy(sp.c_str(), sp.c_str() + sp.size() + 1, state.setupParameters);
  // An empty log means that the dialog was neither hidden nor shown again.
  EXPECT_TRUE(Run(u"Setup=setup.cmd ignored", ScriptPhase::kSetupPass).empty());
  // The program runs on after the script has returned, so the test has to wait for its result.
  ASSERT_TRUE(WaitForFile(dir.Root() / "setup-ran.txt", 10000));
  EXPECT_EQ(test::ReadTestFile(dir.Root() / "setup-ran.txt"), "late\r\n");
}

TEST_F(WindowsScriptTest, TempModeNamesAFreeFolderInTheTempFolder) {
  wchar temp[kNameCap];
  ASSERT_TRUE(system.TempFolder(temp, kNameCap));
  std::u16string base = temp;
  if (base.back() != u'\\') base += u'\\';
  // Gives the lowest number whose name is not in use, by a file or a folder, at the moment of the
  // call.
  auto freeName = [&] {
    for (int n = 0;; ++n) {
      std::string digits = std::to_string(n);
      std::u16string name = base + u"KivSFX" + std::u16string(digits.begin(), digits.end());
      if (GetFileAttributesW(W(name)) == INVALID_FILE_ATTRIBUTES) return name;
    }
  };
  // Take the first free name so that the script must skip it.
  const std::u16string taken = freeName();
  ASSERT_TRUE(CreateDirectoryW(W(taken), nullptr));
  // Has to come after the folder above is created. If KivSFX0 already exists and the rest are
  // free, `taken` is KivSFX1 and `expected` is KivSFX2.
  const std::u16string expected = freeName();
  auto log = Run(u"TempMode", ScriptPhase::kTempFolderPass);
  // Removed before the checks, so that the shared temporary folder is cleared of it whatever they
  // find.
  RemoveDirectoryW(W(taken));
  EXPECT_EQ(log, (std::vector<std::u16string>{u"dest:" + expected}));
  EXPECT_NE(expected, taken);
}

}  // namespace
}  // namespace kiv

#endif  // _WIN32
