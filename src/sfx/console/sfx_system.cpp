/*
 * Carries out the extraction module's system requests with POSIX calls. Names arrive as UTF-16
 * with backslashes; SystemName turns them into UTF-8 paths with slashes before a call, and
 * CoreName converts paths going back. The unnamed helpers find per-user folders, read the
 * saved-path store, quote desktop entries and recognise programs. The class keeps no fields here:
 * saved paths live in a text file, and a started child is known only by the handle that
 * StartProgram fills and WaitForProcess takes.
 */
#include "sfx/console/sfx_system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sfx/logic/command_line.h"
#include "sfx/logic/setup_program.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/platform/last_error.h"
#include "support/platform/move_file.h"
#include "support/text.h"

// Handed to the spawned program, so it inherits this process's environment, including the sfxname
// and sfxcmd values that main sets.
extern char** environ;

namespace kiv {
namespace sfxsys {
namespace {

// Takes errno as a parameter, so callers must pass it before another call can overwrite it.
uint32_t Win32Error(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS: return platform::kErrorAccessDenied;
    case ENOENT:
    case ENOTDIR: return platform::kErrorPathNotFound;
    case EEXIST: return platform::kErrorAlreadyExists;
    default: return platform::kErrorAccessDenied + 1000u;  // any other failure
  }
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string Home() {
  std::string home = Env("HOME");
  return home.empty() ? "/" : home;
}

std::string XdgDir(const char* variable, const char* fallbackUnderHome) {
  std::string value = Env(variable);
  // Relative values are invalid for these variables and are ignored.
  if (!value.empty() && value[0] == '/') return value;
  return Home() + "/" + fallbackUnderHome;
}

// With XDG_CONFIG_HOME unset and HOME set to /home/u, this gives
// /home/u/.config/kivtool-sfx/saved-paths.
std::string SavedPathsFile() { return XdgDir("XDG_CONFIG_HOME", ".config") + "/kivtool-sfx/saved-paths"; }

// The non-empty lines of a text file; none when it cannot be read.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return lines;
  std::string line;
  // The character is held in an int so that a 0xFF byte stays distinct from EOF.
  for (int c; (c = std::fgetc(file)) != EOF;) {
    if (c != '\n') {
      line += char(c);
    } else if (!line.empty()) {
      lines.push_back(line);
      line.clear();
    }
  }
  // A last line without a newline still counts.
  if (!line.empty()) lines.push_back(line);
  std::fclose(file);
  return lines;
}

bool MakeDirs(const std::string& path, mode_t mode) {
  // Starts at 1 to step over a leading slash, then creates a folder at each later slash and at the
  // end: "/a/b" makes "/a", then "/a/b". EEXIST is accepted because the upper folders usually
  // exist already.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Desktop entry quoting: arguments with reserved characters in double quotes,
// with ", `, $ and \ escaped inside.
std::string DesktopQuote(const std::string& argument) {
  // An empty argument falls through to the quoting, giving "" in the entry; unquoted it would
  // vanish from the command.
  if (argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`") == std::string::npos && !argument.empty()) return argument;
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Values of a desktop entry are one line; escapes per the format.
std::string DesktopValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

// ELF images and "#!" scripts are programs; everything else is a document
// for the pause rule.
bool LooksExecutable(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The zeroed buffer and the length checks let files shorter than four bytes be tested without
  // reading undefined data. A file that cannot be opened counts as not a program.
  unsigned char head[4] = {};
  ssize_t n = read(fd, head, 4);
  close(fd);
  if (n >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') return true;
  return n >= 2 && head[0] == '#' && head[1] == '!';
}

bool FileExists(const wchar* coreName) {
  struct stat st;
  return stat(SystemName(coreName).c_str(), &st) == 0;
}

bool SetCore(const std::string& systemName, wchar* out, size_t capacity) {
  return CoreName(systemName.c_str(), out, capacity);
}

// FTW_DP marks a folder whose contents have already been visited, so rmdir can find it empty.
// Returning 0 keeps the walk going when one entry cannot be removed.
int RemoveEntry(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_DP)
    rmdir(path);
  else
    unlink(path);
  return 0;
}

}  // namespace

std::string Utf8Of(const wchar* text) {
  size_t units = text ? WideLength(text) : 0;
  // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
  // units, so this size plus the terminator is enough. The string is cut to its real length
  // afterwards.
  std::string out(units * 3 + 1, '\0');
  if (units) WideToUtf8(text, out.data(), out.size());
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string SystemName(const wchar* coreName) {
  std::string out = Utf8Of(coreName);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

bool CoreName(const char* systemName, wchar* out, size_t capacity) {
  if (capacity == 0) return false;
  bool ok = Utf8ToWide(systemName, out, capacity);
  for (wchar* p = out; *p; ++p)
    if (*p == u'/') *p = u'\\';
  return ok;
}

bool IsTerminal(int fd) { return isatty(fd) != 0; }

}  // namespace sfxsys

using namespace sfxsys;

bool LinuxSystem::GetEnvironmentValue(const wchar* name, wchar* out, size_t capacity) {
  // True means that the variable exists, even when it is empty; the result of the conversion is
  // not reported.
  const char* value = std::getenv(SystemName(name).c_str());
  if (value == nullptr) return false;
  Utf8ToWide(value, out, capacity);
  return true;
}

bool LinuxSystem::CurrentFolder(wchar* out, size_t capacity) {
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer) == nullptr) return false;
  return CoreName(buffer, out, capacity);
}

bool LinuxSystem::EnterFolder(const wchar* folder, uint32_t& error) {
  if (chdir(SystemName(folder).c_str()) == 0) return true;
  // The code goes both to the caller and into the last-error state. It is taken from errno before
  // anything else can change it.
  error = Win32Error(errno);
  platform::SetLastErrorCode(error);
  return false;
}

bool LinuxSystem::ProgramFilesFolder(wchar* out, size_t capacity) {
  std::string folder = Env("KIVSFX_PROGRAMS_DIR");
  // An empty variable is treated like an unset one. The effective user decides, so a process
  // running with root's rights gets /opt.
  if (folder.empty()) folder = geteuid() == 0 ? "/opt" : Home() + "/.local/opt";
  return SetCore(folder, out, capacity);
}

bool LinuxSystem::TempFolder(wchar* out, size_t capacity) {
  std::string folder = Env("TMPDIR");
  if (folder.empty()) folder = "/tmp";
  struct stat st;
  // stat follows links, so a link to a folder is accepted as the temporary folder.
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return SetCore(folder, out, capacity);
}

PathKind LinuxSystem::QueryPath(const wchar* name) {
  struct stat st;
  // Any stat failure counts as missing, which includes a dangling link and a path under a folder
  // that may not be searched.
  if (stat(SystemName(name).c_str(), &st) != 0) return PathKind::kMissing;
  return S_ISDIR(st.st_mode) ? PathKind::kFolder : PathKind::kFile;
}

bool LinuxSystem::MakeFolders(const wchar* path, bool lastIsFile) { return MakeFolderChain(nullptr, path, lastIsFile); }

// mkdir both tests and claims the name in one step, so its result decides. The existence check
// handed to TempFolderName only helps pick the next candidate, which another process may still
// take first; the loop then tries again, up to 100 times. On success, folder holds the name really
// created.
bool LinuxSystem::CreateTempDestination(wchar* folder, size_t capacity) {
  // Someone else may have taken the name since it was chosen; mkdir never
  // reuses an existing folder or follows a planted link.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (mkdir(SystemName(folder).c_str(), 0700) == 0) return true;
    if (errno != EEXIST) {
      platform::SetLastErrorCode(Win32Error(errno));
      return false;
    }
    wchar parent[kNameCap];
    // The parent is cut from a copy, because folder is overwritten with the next candidate.
    CopyBounded(parent, folder, kNameCap);
    *NamePart(parent) = 0;
    if (!TempFolderName(parent, [](const wchar* name, void*) { return FileExists(name); }, nullptr, folder,
                        capacity))
      break;
  }
  platform::SetLastErrorCode(platform::kErrorAccessDenied);
  return false;
}

// The tab is part of the compared prefix, so the value "App" does not match a line for "App2". The
// first matching line wins, and the rest of it is the folder.
bool LinuxSystem::ReadSavedPath(const wchar* valueName, wchar* out, size_t capacity) {
  // The value name has no separators (they became percent signs), so the
  // converted form compares exactly.
  std::string prefix = SystemName(valueName) + "\t";
  for (const std::string& line : ReadLines(SavedPathsFile()))
    if (line.compare(0, prefix.size(), prefix) == 0) return SetCore(line.substr(prefix.size()), out, capacity);
  return false;
}

void LinuxSystem::WriteSavedPath(const wchar* valueName, const wchar* folder) {
  std::string path = SavedPathsFile();
  std::string prefix = SystemName(valueName) + "\t";
  // The other values' lines are kept and the new one is appended, which drops an older line of the
  // same name.
  std::string kept;
  for (const std::string& line : ReadLines(path))
    if (line.compare(0, prefix.size(), prefix) != 0) kept += line + "\n";
  if (!MakeDirs(path.substr(0, path.rfind('/')), 0700)) return;
  kept += prefix + SystemName(folder) + "\n";
  // Replaced as a whole, so that a failed write leaves the old file.
  std::string temp = path + ".new";
  FILE* file = std::fopen(temp.c_str(), "w");
  if (file == nullptr) return;
  bool ok = std::fwrite(kept.data(), 1, kept.size(), file) == kept.size();
  // fclose stands first so that the file is closed even after a short write. It can also fail
  // itself, since buffered data may reach the disk only then. The new file sits beside the old
  // one, so the rename stays within one folder and replaces it in a single step.
  ok = std::fclose(file) == 0 && ok;
  if (ok)
    rename(temp.c_str(), path.c_str());
  else
    unlink(temp.c_str());
}

bool LinuxSystem::SpecialFolderPath(ShortcutFolder kind, wchar* out, size_t capacity) {
  std::string folder;
  switch (kind) {
    case ShortcutFolder::kPrograms:
    case ShortcutFolder::kStartMenu: folder = XdgDir("XDG_DATA_HOME", ".local/share") + "/applications"; break;
    case ShortcutFolder::kStartup: folder = XdgDir("XDG_CONFIG_HOME", ".config") + "/autostart"; break;
    // The fallback is the Desktop folder under the home folder when the variable is unset or
    // relative.
    case ShortcutFolder::kDesktop: folder = XdgDir("XDG_DESKTOP_DIR", "Desktop"); break;
  }
  return SetCore(folder, out, capacity);
}

bool LinuxSystem::CreateShortcut(const wchar* target, const wchar* shortcutPath, const wchar* description,
                    const wchar* iconFile, const wchar* arguments) {
  // The shown name is taken after ".lnk" is dropped and before ".desktop" is added:
  // "Menu\Tool.lnk" gives the name "Tool" and the file "Menu/Tool.desktop".
  std::string path = SystemName(shortcutPath);
  if (path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".lnk") == 0) path.resize(path.size() - 4);
  size_t slash = path.rfind('/');
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  path += ".desktop";

  std::string exec = DesktopQuote(SystemName(target));
  if (arguments != nullptr) {
    // The arguments are one command-line text; each token is quoted for the
    // desktop entry's own rules.
    wchar token[kNameCap];
    const wchar* p = arguments;
    while ((p = NextCommandLineToken(p, token)) != nullptr) exec += " " + DesktopQuote(Utf8Of(token));
  }
  // Exec passes through two layers, in this order: DesktopQuote for the command's arguments, then
  // DesktopValue for the file format. An argument a$b first becomes "a\$b" and is then written as
  // "a\\$b"; a reader undoes the layers in reverse.
  std::string text = "[Desktop Entry]\nType=Application\nName=" + DesktopValue(name) + "\nExec=" +
                     DesktopValue(exec) + "\n";
  if (description != nullptr) text += "Comment=" + DesktopValue(SystemName(description)) + "\n";
  if (iconFile != nullptr) text += "Icon=" + DesktopValue(SystemName(iconFile)) + "\n";
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  ok = std::fclose(file) == 0 && ok;
  // Desktop environments start only entries marked executable from the desktop.
  if (ok) chmod(path.c_str(), 0755);
  return ok;
}

// The visitor ends the scan early by returning false.
void LinuxSystem::ForEachMatch(const wchar* mask, MatchVisitor visit, void* context) {
  DirScanner scanner;
  scanner.StartScan(mask);
  ScanEntry entry;
  while (scanner.NextEntry(entry))
    if (!visit(entry.wideName, entry.isDirectory, context)) break;
}

bool LinuxSystem::RemoveFile(const wchar* name) {
  ClearAttributes(nullptr, name);
  // The kiv:: qualifier is needed, because the plain name would find this method and not the
  // two-argument function.
  return kiv::RemoveFile(nullptr, name);
}

void LinuxSystem::DeleteFolderTree(const wchar* folder) {
  std::string path = SystemName(folder);
  // An empty name or the root folder is refused before the recursive removal starts.
  if (path.empty() || path == "/") return;
  // FTW_DEPTH reports a folder after its contents, the order RemoveEntry relies on. The walk holds
  // at most 16 folders open at a time.
  nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool LinuxSystem::RenameFile(const wchar* from, const wchar* to) { return platform::MoveFileWide(from, to); }

bool LinuxSystem::StartProgram(const wchar* file, const wchar* parameters, bool, bool, ProcessHandle& process) {
  process = nullptr;
  std::string program = SystemName(file);
  struct stat st;
  wchar current[kNameCap];
  // Only a regular file lacking the owner's execute bit is considered, and failing to get the
  // current folder just skips this step. The slash added to the folder keeps "/tmp/a" from
  // matching "/tmp/ab/setup".
  if (stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) == 0 &&
      CurrentFolder(current, kNameCap)) {
    // A program extracted with the archive has no execute bit of its own.
    std::string inside = SystemName(current) + "/";
    if (program.compare(0, inside.size(), inside) == 0) chmod(program.c_str(), st.st_mode | S_IXUSR);
  }

  // By convention the first argument is the program's own name; the split parameters follow it.
  std::vector<std::string> arguments{program};
  wchar token[kNameCap];
  // Parameters are passed as written: no separator conversion.
  for (const wchar* p = parameters; (p = NextCommandLineToken(p, token)) != nullptr;)
    arguments.push_back(Utf8Of(token));
  std::vector<char*> argv;
  // These pointers refer to the strings' own buffers, so arguments must not grow or change from
  // here until the spawn.
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Pending output is written out first, so that it appears ahead of what the child prints to the
  // same terminal.
  std::fflush(nullptr);
  pid_t child = 0;
  // Names without a folder are looked up in PATH, as the system's program
  // search does for a plain name.
  bool started = program.find('/') == std::string::npos
                     ? posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0
                     : posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
  if (!started) return false;
  // The handle is the child's process id in pointer form, so there is nothing to close. It stays
  // null when the start fails.
  process = reinterpret_cast<ProcessHandle>(intptr_t(child));
  return true;
}

void LinuxSystem::WaitForProcess(ProcessHandle process) {
  pid_t child = pid_t(reinterpret_cast<intptr_t>(process));
  int status;
  // A signal can interrupt the wait, which is then resumed; any other error ends it. The exit
  // status is discarded, and a successful wait also reaps the child.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

bool LinuxSystem::IsProgramImage(const wchar* file) { return LooksExecutable(SystemName(file)); }

void LinuxSystem::Sleep(uint32_t ms) { usleep(useconds_t(ms) * 1000); }

}  // namespace kiv
