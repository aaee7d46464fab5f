/*
 * Implements the system services for tests by answering from public fields that a test sets
 * beforehand and noting calls in `log` for it to compare afterwards. Lines are added before the
 * action is tried, so failed attempts show up as well. Starting programs, renaming, shortcuts and
 * saved paths stop at the log, while path queries, folder creation, scans and deletes go on to the
 * disk.
 */
#include "common/fake_system.h"

#include <filesystem>

#include "common/temp_dir.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/text.h"

namespace kiv::test {
namespace {

namespace fs = std::filesystem;

void Put(wchar* out, size_t capacity, const std::u16string& text) {
  CopyBounded(out, text.c_str(), capacity);
}

// Keeps a null argument distinguishable from an empty one in the log, and avoids building a string
// from null.
std::u16string Opt(const wchar* text) { return text ? std::u16string(text) : std::u16string(u"(none)"); }

fs::path NativeOf(const std::u16string& core) {
  std::u16string s = core;
  for (char16_t& c : s)
    if (c == u'\\') c = u'/';
  return fs::path(s);
}

}  // namespace

bool FakeSystem::GetEnvironmentValue(const wchar* name, wchar* out, size_t capacity) {
  auto it = environment.find(name);
  if (it == environment.end()) return false;
  Put(out, capacity, it->second);
  return true;
}

bool FakeSystem::CurrentFolder(wchar* out, size_t capacity) {
  log.push_back(u"current");
  Put(out, capacity, realCurrent ? CoreName(fs::current_path()) : current);
  return true;
}

// Without realCurrent each folder is accepted and `current` keeps its value. With it, a failed
// change sets error to 3; success leaves error untouched.
bool FakeSystem::EnterFolder(const wchar* folder, uint32_t& error) {
  log.push_back(u"enter:" + std::u16string(folder));
  if (!realCurrent) return true;
  std::error_code ec;
  fs::current_path(NativeOf(folder), ec);
  if (ec) error = 3;
  return !ec;
}

bool FakeSystem::ProgramFilesFolder(wchar* out, size_t capacity) {
  Put(out, capacity, programFiles);
  return hasProgramFiles;
}

// Clears the caller's buffer when there is no folder, whereas ProgramFilesFolder fills it even
// when it returns false.
bool FakeSystem::TempFolder(wchar* out, size_t capacity) {
  Put(out, capacity, hasTemp ? temp : u"");
  return hasTemp;
}

PathKind FakeSystem::QueryPath(const wchar* name) {
  // Names in `files` win over the disk and must match the spelling exactly. A status error below
  // counts as missing.
  if (files.count(name) != 0) return PathKind::kFile;
  std::error_code ec;
  fs::file_status status = fs::status(NativeOf(name), ec);
  if (ec || !fs::exists(status)) return PathKind::kMissing;
  return fs::is_directory(status) ? PathKind::kFolder : PathKind::kFile;
}

bool FakeSystem::MakeFolders(const wchar* path, bool lastIsFile) {
  return MakeFolderChain(nullptr, path, lastIsFile);
}

// Uses the name in `folder` as it stands. A folder that already exists makes create_directory
// return false, so the call fails then too.
bool FakeSystem::CreateTempDestination(wchar* folder, size_t) {
  log.push_back(u"mktemp:" + std::u16string(folder));
  std::error_code ec;
  return fs::create_directory(NativeOf(folder), ec);
}

bool FakeSystem::ReadSavedPath(const wchar* valueName, wchar* out, size_t capacity) {
  auto it = saved.find(valueName);
  if (it == saved.end()) return false;
  Put(out, capacity, it->second);
  return true;
}

// `saved` is not updated, so a later ReadSavedPath still returns what the test put there.
void FakeSystem::WriteSavedPath(const wchar* valueName, const wchar* folder) {
  log.push_back(u"save:" + std::u16string(valueName) + u"|" + folder);
}

void FakeSystem::ForEachMatch(const wchar* mask, MatchVisitor visit, void* context) {
  DirScanner scanner;
  scanner.StartScan(mask);
  ScanEntry entry;
  while (scanner.NextEntry(entry))
    if (!visit(entry.wideName, entry.isDirectory, context)) break;
}

bool FakeSystem::RemoveFile(const wchar* name) {
  log.push_back(u"remove:" + std::u16string(NamePart(name)));
  ClearAttributes(nullptr, name);
  // The qualifier is needed: inside the class the plain name finds this one-argument member and
  // hides the namespace's function.
  return kiv::RemoveFile(nullptr, name);
}

void FakeSystem::DeleteFolderTree(const wchar* folder) {
  log.push_back(u"deltree:" + std::u16string(folder));
  std::error_code ec;
  fs::remove_all(NativeOf(folder), ec);
}

bool FakeSystem::RenameFile(const wchar* from, const wchar* to) {
  log.push_back(u"rename:" + std::u16string(from) + u"|" + to);
  return true;
}

void FakeSystem::DeleteAtRestart(const wchar* name) { log.push_back(u"atrestart:" + std::u16string(name)); }

bool FakeSystem::StartProgram(const wchar* file, const wchar* parameters, bool installVerb, bool quiet,
                              ProcessHandle& process) {
  log.push_back(u"start:" + std::u16string(file) + u"|" + parameters + (installVerb ? u"|Install" : u"") +
                (quiet ? u"" : u"|loud"));
  process = nullptr;
  // A positive count is used up, so 2 means two failures and then success. A negative count is
  // never changed, so every start fails. After a failure process stays null.
  if (failingStarts != 0) {
    if (failingStarts > 0) --failingStarts;
    return false;
  }
  // Only the address matters: it gives callers a handle that is not null.
  static int someProcess;
  process = &someProcess;
  return true;
}

void FakeSystem::WaitForInputIdle(ProcessHandle, uint32_t ms) {
  // Writes whole seconds as one character, so 5000 becomes "idle:5s" and 1500 becomes "idle:1s".
  // Only values below 10000 give a digit.
  log.push_back(u"idle:" + std::u16string(1, char16_t(u'0' + ms / 1000)) + u"s");
}
void FakeSystem::WaitForProcess(ProcessHandle) { log.push_back(u"wait"); }
void FakeSystem::CloseProcess(ProcessHandle) { log.push_back(u"close"); }
bool FakeSystem::IsProgramImage(const wchar*) { return false; }

void FakeSystem::Sleep(uint32_t ms) {
  std::u16string digits;
  for (char c : std::to_string(ms)) digits += char16_t(c);
  log.push_back(u"sleep:" + digits);
}

bool FakeSystem::SpecialFolderPath(ShortcutFolder kind, wchar* out, size_t capacity) {
  lastKind = kind;
  log.push_back(u"special");
  Put(out, capacity, special);
  return !special.empty();
}

bool FakeSystem::CreateShortcut(const wchar* target, const wchar* shortcutPath, const wchar* description,
                                const wchar* iconFile, const wchar* arguments) {
  // target and shortcutPath must not be null, as they go straight into the string; the other three
  // may be.
  log.push_back(u"link:" + std::u16string(target) + u"|" + shortcutPath + u"|" + Opt(description) + u"|" +
                Opt(iconFile) + u"|" + Opt(arguments));
  return true;
}

void FakeSystem::NotifyFolderChanged(const wchar* folder) { log.push_back(u"notify:" + std::u16string(folder)); }

}  // namespace kiv::test
