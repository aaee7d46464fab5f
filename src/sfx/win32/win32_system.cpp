/*
 * Carries out the core's requests to the system with Win32 calls, handing over UTF-16 names by a
 * pointer cast. Registry and environment reads copy into the caller's buffer. Shell and COM entry
 * points are looked up on first use, and a service whose entry point is missing gives up quietly.
 * A process handle from StartProgram goes on to the waiting and exit-code methods and ends in
 * CloseProcess. MakeFolders and CreateTempDestination leave the reason for a failure in the
 * thread's last error.
 */
#include "sfx/win32/win32_system.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cwchar>
#include <cstring>

#include "sfx/logic/setup_program.h"
#include "sfx/win32/message_wait.h"
#include "support/memory.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/text.h"

// The pointer casts in W below rely on both types having the same size.
static_assert(sizeof(wchar_t) == sizeof(kiv::wchar), "UTF-16 wchar_t expected");

namespace kiv {
namespace {

const wchar_t* W(const wchar* s) { return reinterpret_cast<const wchar_t*>(s); }
wchar_t* W(wchar* s) { return reinterpret_cast<wchar_t*>(s); }
HANDLE H(ProcessHandle process) { return static_cast<HANDLE>(process); }

// The shell and COM libraries are loaded, by their full name in the system
// folder, only when a service needs them: most runs never do, and a program
// that imports them pays for loading them at every start.
HMODULE SystemLibrary(const wchar_t* name) {
  wchar_t path[MAX_PATH];
  UINT length = GetSystemDirectoryW(path, MAX_PATH);
  size_t nameLength = wcslen(name);
  // The 2 stands for the backslash and the closing zero: a folder of 19 characters and
  // "shell32.dll" with 11 need 32 elements, well within MAX_PATH.
  if (length == 0 || length + nameLength + 2 > MAX_PATH) return nullptr;
  path[length] = L'\\';
  wcscpy(path + length + 1, name);
  return LoadLibraryExW(path, nullptr, 0);
}

// Gives null when the library or the entry point is missing, so callers test the pointer before
// the call.
template <typename Function>
Function SystemFunction(const wchar_t* library, const char* name) {
  HMODULE module = SystemLibrary(library);
  return module == nullptr ? nullptr
                           : reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Defines a local pointer such as SHChangeNotifyFn, typed from the header's declaration without
// importing the function. Being static, it is looked up once, when control first reaches the line,
// and a null result is kept too. The library is never freed here, so the pointer stays valid.
#define KIV_SYSTEM_FUNCTION(library, function) \
  static const auto function##Fn = SystemFunction<decltype(&::function)>(library, #function)

constexpr const wchar_t* kWindowsVersionKey = L"Software\\Microsoft\\Windows\\CurrentVersion";
// The program-files value is read into at most this many bytes.
constexpr DWORD kProgramFilesBytes = 2048;

// A REG_SZ value of an open key, cut to capacity - 1 characters; false when
// the value is missing, of another type or larger than `maxBytes`.
bool ReadStringValue(HKEY key, const wchar_t* name, DWORD maxBytes, wchar* out, size_t capacity) {
  // One element more than maxBytes needs: 2048 bytes give 1025 elements, so the closing zero
  // written at index bytes / 2 fits even after a full read.
  GrowArray<wchar_t> buffer(maxBytes / sizeof(wchar_t) + 1);
  std::memset(buffer.Data(), 0, buffer.Count() * sizeof(wchar_t));
  DWORD type = 0;
  DWORD bytes = maxBytes;
  // A value larger than the buffer makes the query fail, so it is refused here rather than cut.
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.Data()), &bytes) != ERROR_SUCCESS ||
      type != REG_SZ)
    return false;
  // The stored value need not end in a zero.
  buffer[bytes / sizeof(wchar_t)] = 0;
  CopyBounded(out, reinterpret_cast<const wchar*>(buffer.Data()), capacity);
  return true;
}

bool IsFolder(const wchar* name) {
  DWORD attributes = GetFileAttributesW(W(name));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The unused pointer is the context that TempFolderName's callback signature asks for.
bool Exists(const wchar* name, void*) { return GetFileAttributesW(W(name)) != INVALID_FILE_ATTRIBUTES; }

// Removes the thread's pending messages, dispatching all but WM_QUIT, which is
// noted in `quit` / `quitCode`.
}  // namespace

bool WindowsSystem::GetEnvironmentValue(const wchar* name, wchar* out, size_t capacity) {
  if (capacity == 0) return false;
  // The call returns 0 both for an empty and for a missing variable, and only the last error tells
  // them apart. Clearing it first keeps an older error from being taken for this call's.
  SetLastError(ERROR_SUCCESS);
  DWORD length = GetEnvironmentVariableW(W(name), W(out), DWORD(capacity));
  if (length == 0) {
    // An empty value is still a value.
    out[0] = 0;
    return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  }
  // The length leaves out the zero when the value fits and counts it when it doesn't. With a
  // capacity of 4, "abc" gives 3 and is done, while "abcd" gives 5 and goes on below.
  if (length < capacity) return true;
  // Too long for `out` (length counts the zero here): read it whole, then cut.
  GrowArray<wchar_t> whole(length + 1);
  // The variable may have changed since the first call; if it no longer fits, the read fails.
  DWORD again = GetEnvironmentVariableW(W(name), whole.Data(), DWORD(whole.Count()));
  if (again == 0 || again >= whole.Count()) return false;
  CopyBounded(out, reinterpret_cast<const wchar*>(whole.Data()), capacity);
  return true;
}

bool WindowsSystem::CurrentFolder(wchar* out, size_t capacity) {
  DWORD length = GetCurrentDirectoryW(DWORD(capacity), W(out));
  // When the buffer is too small the returned length is the size needed, which is not below
  // capacity, so one test covers both failures.
  return length != 0 && length < capacity;
}

// `error` is written only on failure.
bool WindowsSystem::EnterFolder(const wchar* folder, uint32_t& error) {
  if (SetCurrentDirectoryW(W(folder))) return true;
  error = GetLastError();
  return false;
}

bool WindowsSystem::ProgramFilesFolder(wchar* out, size_t capacity) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWindowsVersionKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  bool ok = ReadStringValue(key, L"ProgramFilesDir", kProgramFilesBytes, out, capacity);
  RegCloseKey(key);
  return ok;
}

bool WindowsSystem::TempFolder(wchar* out, size_t capacity) {
  if (capacity == 0) return false;
  DWORD length = GetTempPathW(DWORD(capacity), W(out));
  // A path that doesn't fit leaves `out` empty, whereas a path to a folder that doesn't exist
  // stays in `out` although the result is false.
  if (length == 0 || length >= capacity) {
    out[0] = 0;
    return false;
  }
  return IsFolder(out);
}

// Any failure to read the attributes counts as missing, not only a name that doesn't exist.
PathKind WindowsSystem::QueryPath(const wchar* name) {
  DWORD attributes = GetFileAttributesW(W(name));
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::kFolder : PathKind::kFile;
}

bool WindowsSystem::MakeFolders(const wchar* path, bool lastIsFile) {
  // The chain tells whether every folder was new; what matters here is that
  // they all exist afterwards.
  if (MakeFolderChain(nullptr, path, lastIsFile)) return true;
  // Saved now because the attribute query in IsFolder can replace the last error; it is put back
  // below for the caller.
  DWORD error = GetLastError();
  wchar folder[kNameCap];
  CopyBounded(folder, path, kNameCap);
  // Only the folders matter: "a\b\c.txt" is checked as "a\b\". A bare file name leaves nothing to
  // check and counts as success.
  if (lastIsFile) *NamePart(folder) = 0;
  if (folder[0] == 0 || IsFolder(folder)) return true;
  SetLastError(error != ERROR_SUCCESS ? error : ERROR_PATH_NOT_FOUND);
  return false;
}

// Tries at most 100 names, starting with the one in `folder`. Only a name already taken leads to
// another try; any other error returns at once with the system's last error in place.
bool WindowsSystem::CreateTempDestination(wchar* folder, size_t capacity) {
  // CreateDirectoryW never takes over an existing folder: one made by someone
  // else in the meantime is left alone and the next free name is used.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (CreateDirectoryW(W(folder), nullptr)) return true;
    DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) return false;
    wchar parent[kNameCap];
    CopyBounded(parent, folder, kNameCap);
    *NamePart(parent) = 0;
    // The free name found here can be taken before the next CreateDirectoryW, which is why the
    // creation itself decides and the loop goes on.
    if (!TempFolderName(parent, Exists, nullptr, folder, capacity)) break;
  }
  SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

bool WindowsSystem::ReadSavedPath(const wchar* valueName, wchar* out, size_t capacity) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, W(kSavedPathKey), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  bool ok = ReadStringValue(key, W(valueName), DWORD(kNameCap * sizeof(wchar_t)), out, capacity);
  RegCloseKey(key);
  return ok;
}

void WindowsSystem::WriteSavedPath(const wchar* valueName, const wchar* folder) {
  HKEY key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, W(kSavedPathKey), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return;
  // A REG_SZ size is in bytes and includes the zero: "C:\App" has 6 characters and is stored as 14
  // bytes.
  DWORD bytes = DWORD((WideLength(folder) + 1) * sizeof(wchar_t));
  RegSetValueExW(key, W(valueName), 0, REG_SZ, reinterpret_cast<const BYTE*>(folder), bytes);
  RegCloseKey(key);
}

// Hands each match to `visit` until the matches run out or the visitor returns false.
void WindowsSystem::ForEachMatch(const wchar* mask, MatchVisitor visit, void* context) {
  DirScanner scanner;
  scanner.StartScan(mask);
  ScanEntry entry;
  while (scanner.NextEntry(entry))
    if (!visit(entry.wideName, entry.isDirectory, context)) break;
}

bool WindowsSystem::RemoveFile(const wchar* name) {
  // Windows refuses to delete a read-only file, so the attributes are cleared first.
  ClearAttributes(nullptr, name);
  return kiv::RemoveFile(nullptr, name);
}

void WindowsSystem::DeleteFolderTree(const wchar* folder) {
  size_t length = WideLength(folder);
  if (length == 0) return;
  // The shell takes a list of names, each ending in a zero, the list in a
  // second one.
  GrowArray<wchar_t> names(length + 2);
  std::memset(names.Data(), 0, names.Count() * sizeof(wchar_t));
  std::memcpy(names.Data(), folder, length * sizeof(wchar_t));
  KIV_SYSTEM_FUNCTION(L"shell32.dll", SHFileOperationW);
  if (SHFileOperationWFn == nullptr) return;
  SHFILEOPSTRUCTW operation = {};
  operation.wFunc = FO_DELETE;
  operation.pFrom = names.Data();
  // Without FOF_ALLOWUNDO the tree is deleted for good and doesn't go to the recycle bin.
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
  SHFileOperationWFn(&operation);
}

// MoveFileW fails when `to` already exists, so nothing is overwritten.
bool WindowsSystem::RenameFile(const wchar* from, const wchar* to) { return MoveFileW(W(from), W(to)) != 0; }

// A null target together with the delay flag means deletion at the next start of Windows;
// registering it needs administrator rights.
void WindowsSystem::DeleteAtRestart(const wchar* name) { MoveFileExW(W(name), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT); }

bool WindowsSystem::StartProgram(const wchar* file, const wchar* parameters, bool installVerb, bool quiet,
                                 ProcessHandle& process) {
  process = nullptr;
  KIV_SYSTEM_FUNCTION(L"shell32.dll", ShellExecuteExW);
  if (ShellExecuteExWFn == nullptr) return false;
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  // SEE_MASK_NOCLOSEPROCESS makes the shell return a process handle, which the caller then owns
  // and must pass to CloseProcess. With `quiet`, the shell shows no error box when the start
  // fails.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_CONNECTNETDRV | SEE_MASK_FLAG_DDEWAIT |
               (quiet ? SEE_MASK_FLAG_NO_UI : 0);
  // A null verb lets the shell use the default action for the file's type.
  info.lpVerb = installVerb ? L"Install" : nullptr;
  info.lpFile = W(file);
  info.lpParameters = parameters != nullptr && parameters[0] != 0 ? W(parameters) : nullptr;
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExWFn(&info)) return false;
  // This can be null even on success, for example when a running program takes over the document.
  // WaitForProcess and CloseProcess ignore a null handle, and ProcessExitCode answers false.
  process = info.hProcess;
  return true;
}

// The leading :: selects the Win32 function; without it the name would find this method instead.
void WindowsSystem::WaitForInputIdle(ProcessHandle process, uint32_t ms) { ::WaitForInputIdle(H(process), ms); }

void WindowsSystem::WaitForProcess(ProcessHandle process) {
  HANDLE handle = H(process);
  if (handle != nullptr) win::WaitDispatching(&handle, 1);
}

bool WindowsSystem::ProcessExitCode(ProcessHandle process, int32_t& code) {
  DWORD exitCode = 0;
  // STILL_ACTIVE (259) is what Windows reports for a running process, so it is not passed on as an
  // exit code and `code` stays as it was.
  if (process == nullptr || !GetExitCodeProcess(H(process), &exitCode) || exitCode == STILL_ACTIVE) return false;
  // The unsigned code is reread as signed: 0xFFFFFFFF becomes -1.
  code = int32_t(exitCode);
  return true;
}

void WindowsSystem::CloseProcess(ProcessHandle process) {
  if (process != nullptr) CloseHandle(H(process));
}

void WindowsSystem::Sleep(uint32_t ms) { ::Sleep(ms); }

bool WindowsSystem::SpecialFolderPath(ShortcutFolder kind, wchar* out, size_t capacity) {
  int csidl = CSIDL_DESKTOPDIRECTORY;
  switch (kind) {
    case ShortcutFolder::kPrograms: csidl = CSIDL_PROGRAMS; break;
    case ShortcutFolder::kStartMenu: csidl = CSIDL_STARTMENU; break;
    case ShortcutFolder::kStartup: csidl = CSIDL_STARTUP; break;
    case ShortcutFolder::kDesktop: csidl = CSIDL_DESKTOPDIRECTORY; break;
  }
  if (capacity == 0) return false;
  out[0] = 0;
  KIV_SYSTEM_FUNCTION(L"shell32.dll", SHGetSpecialFolderLocation);
  KIV_SYSTEM_FUNCTION(L"shell32.dll", SHGetPathFromIDListW);
  KIV_SYSTEM_FUNCTION(L"ole32.dll", CoTaskMemFree);
  // All three are required before the first call, since an item list that can't be freed or turned
  // into a path is of no use.
  if (SHGetSpecialFolderLocationFn == nullptr || SHGetPathFromIDListWFn == nullptr || CoTaskMemFreeFn == nullptr)
    return false;
  LPITEMIDLIST items = nullptr;
  if (FAILED(SHGetSpecialFolderLocationFn(nullptr, csidl, &items)) || items == nullptr) return false;
  // SHGetPathFromIDListW takes no buffer size and expects room for MAX_PATH characters, so the
  // path lands here first and is then cut to the caller's capacity.
  wchar_t path[MAX_PATH] = {};
  bool ok = SHGetPathFromIDListWFn(items, path) && path[0] != 0;
  // The shell allocates the item list and the caller must free it, whether or not the conversion
  // worked.
  CoTaskMemFreeFn(items);
  if (ok) CopyBounded(out, reinterpret_cast<const wchar*>(path), capacity);
  return ok;
}

bool WindowsSystem::CreateShortcut(const wchar* target, const wchar* shortcutPath, const wchar* description,
                                   const wchar* iconFile, const wchar* arguments) {
  KIV_SYSTEM_FUNCTION(L"ole32.dll", CoCreateInstance);
  IShellLinkW* link = nullptr;
  if (CoCreateInstanceFn == nullptr || FAILED(CoCreateInstanceFn(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return false;
  link->SetPath(W(target));
  // A null description, icon file or argument string leaves that property at the link's default.
  if (description != nullptr) link->SetDescription(W(description));
  if (iconFile != nullptr) link->SetIconLocation(W(iconFile), 0);
  if (arguments != nullptr) link->SetArguments(W(arguments));
  bool saved = false;
  IPersistFile* file = nullptr;
  // The link object writes itself to disk through its second interface, IPersistFile. Each
  // interface holds its own reference, so both are released.
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    saved = SUCCEEDED(file->Save(W(shortcutPath), TRUE));
    file->Release();
  }
  link->Release();
  return saved;
}

void WindowsSystem::NotifyFolderChanged(const wchar* folder) {
  KIV_SYSTEM_FUNCTION(L"shell32.dll", SHChangeNotify);
  // SHCNF_PATHW says that the item is a wide path and not an item list.
  if (SHChangeNotifyFn != nullptr) SHChangeNotifyFn(SHCNE_UPDATEDIR, SHCNF_PATHW, W(folder), nullptr);
}

}  // namespace kiv
