/*
 * Reads the archive's setup script line by line and carries out its commands. RunScript is called
 * once for each phase and goes through the whole text again; a keyword acts only in the phase its
 * case names, though Silent, Overwrite and Update act in every pass. ReadScriptLine splits a line
 * into key and value, SplitParameter cuts the value into parameters, and Dispatch picks the
 * handler. Passes share nothing but FrontEndState, so the first pass must come before the dialog
 * setup pass, which reads savePath.
 */
#include "sfx/logic/script.h"

#include <cstring>

#include "sfx/logic/setup_program.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/text_format.h"

namespace kiv {
namespace {

// Keywords in table order; the index selects the handler.
enum Command {
  kDelete,
  kText,
  kTitle,
  kPath,
  kSilent,
  kOverwrite,
  kSetup,
  kTempMode,
  kLicense,
  kPresetup,
  kShortcut,
  kSavePath,
  kUpdate,
  // Must stay last: it sizes kKeywords and ends the search loop in ScriptRun::Run. A new command
  // needs its keyword at the same index, or a null pointer reaches the comparison.
  kCommandCount
};
const wchar* const kKeywords[kCommandCount] = {u"Delete",   u"Text",     u"Title",    u"Path",    u"Silent",
                                               u"Overwrite", u"Setup",    u"TempMode", u"License", u"Presetup",
                                               u"Shortcut", u"SavePath", u"Update"};

// TempMode's question is cut to this many characters.
constexpr size_t kQuestionLimit = 2048;

// Changes only a to z, so the result does not depend on the locale.
wchar Upper(wchar c) { return c >= 'a' && c <= 'z' ? wchar(c - 'a' + 'A') : c; }

// Appends `text` to `out` (kNameCap elements); false when it did not fit.
bool AppendBounded(wchar* out, const wchar* text) {
  size_t at = WideLength(out);
  size_t n = WideLength(text);
  // The test is made before copying and leaves room for the final zero, so on failure `out` is
  // unchanged.
  if (at + n >= kNameCap) return false;
  std::memcpy(out + at, text, (n + 1) * sizeof(wchar));
  return true;
}

// Pointers into the storage that Run allocates; they are valid only while Run is active.
struct Buffers {
  wchar* key;
  wchar* value;
  wchar* parameter[6];
};

// One pass over the script for one phase. The object lives only for that pass, so whatever a later
// pass needs has to be kept in FrontEndState.
class ScriptRun {
 public:
  ScriptRun(ScriptDialog& dialog, SystemServices& system, FrontEndState& state, ScriptPhase phase)
      : dialog_(dialog), system_(system), state_(state), phase_(phase) {}

  void Run();

 private:
  void Dispatch(int command, const ScriptLine& line);
  void DoDelete(const wchar* mask);
  void DoPath(const wchar* value);
  void DoTempFolder(const wchar* value);
  void DoShortcut();

  ScriptDialog& dialog_;
  SystemServices& system_;
  FrontEndState& state_;
  ScriptPhase phase_;
  // The next unread character. Handlers that read a block move it past the block; it becomes null
  // when the block reaches the end of the script, which then ends Run's loop too.
  const wchar* position_ = nullptr;
  Buffers b_{};
};

void ScriptRun::Run() {
  if (state_.ScriptLength() == 0) return;
  // Eight working buffers of 4097 elements: too large for some stacks.
  GrowArray<wchar> storage(8 * kScriptBufferSize);
  b_.key = storage.Data();
  b_.value = b_.key + kScriptBufferSize;
  // One allocation is cut into eight equal parts: key at 0, value at 4097, the first parameter at
  // 8194 and so on.
  for (int i = 0; i < 6; ++i) b_.parameter[i] = b_.value + kScriptBufferSize * (i + 1);

  position_ = state_.scriptText.Str();
  for (;;) {
    ScriptLine line = ReadScriptLine(position_, b_.key, b_.value, kScriptLineLimit, &system_);
    if (line.next == nullptr) break;
    position_ = line.next;
    const wchar* at = b_.value;
    // All six are filled for every line: after the last parameter SplitParameter returns null, and
    // given null it stores an empty string. No parameter of an earlier line survives.
    for (int i = 0; i < 6; ++i) at = SplitParameter(at, b_.parameter[i]);
    for (int command = 0; command < kCommandCount; ++command) {
      if (CompareNoCase(b_.key, kKeywords[command]) == 0) {
        Dispatch(command, line);
        break;
      }
    }
  }
}

void ScriptRun::Dispatch(int command, const ScriptLine& line) {
  const wchar* value = b_.value;
  switch (command) {
    case kDelete:
      if (phase_ == ScriptPhase::kDeletePass) DoDelete(value);
      break;
    case kText:
      if (phase_ != ScriptPhase::kDialogSetup) break;
      // Several Text commands add up, with a line break between them.
      if (state_.accumulatedText.Exists()) state_.accumulatedText.Append(u"<br>");
      if (line.hadEquals) {
        state_.accumulatedText.Append(value);
      } else {
        // Without an equals sign the text follows on the next lines. position_ already stands
        // after the Text line, so the block starts there.
        WideText block = ReadScriptBlock(&position_);
        state_.accumulatedText.Append(block.Str(), block.Length());
      }
      break;
    case kTitle:
      if (phase_ == ScriptPhase::kDialogSetup) dialog_.SetStartDialogCaption(value);
      break;
    case kPath:
      // A destination override takes precedence over the script's Path; the script's path is then
      // neither stored nor offered.
      if (phase_ == ScriptPhase::kDialogSetup && state_.destinationOverride[0] == 0) DoPath(value);
      break;
    case kSilent:
      // Silent without a digit means 2, and "Silent=3" means 3. Once the mode is 1, no script line
      // can change it.
      if (state_.silentMode != 1) state_.silentMode = IsDigit(value[0]) ? value[0] - '0' : 2;
      break;
    case kOverwrite:
      switch (value[0]) {
        case 0:
        case '1':
          state_.overwriteAll = true;
          state_.skipAll = false;
          break;
        case '0':
          state_.overwriteAll = state_.skipAll = false;
          break;
        case '2':
          state_.skipAll = true;
          state_.overwriteAll = false;
          break;
        // Any other value leaves both flags as they were. The cases above never leave both set at
        // once.
        default:
          break;
      }
      break;
    case kSetup:
    case kPresetup: {
      // Set in every pass, not only when a program runs, so the script counts as an installer's
      // before its setup programs are started.
      state_.isInstaller = true;
      bool presetup = command == kPresetup;
      if (phase_ == (presetup ? ScriptPhase::kPresetupPass : ScriptPhase::kSetupPass))
        RunSetupProgram(dialog_, system_, state_, value, presetup);
      break;
    }
    case kTempMode:
      if (phase_ == ScriptPhase::kFirstPass) {
        state_.tempMode = true;
        // Temporary mode raises only a silent mode of 0; a mode already chosen stays.
        if (state_.silentMode == 0) state_.silentMode = 2;
      } else if (phase_ == ScriptPhase::kTempFolderPass) {
        DoTempFolder(value);
      }
      break;
    case kLicense:
      if (phase_ != ScriptPhase::kLicensePass) break;
      // An empty value keeps the caption the dialog already has.
      if (value[0] != 0) dialog_.SetLicenseDialogCaption(value);
      state_.licenseText = ReadScriptBlock(&position_);
      break;
    case kShortcut:
      if (phase_ == ScriptPhase::kShortcutPass) DoShortcut();
      break;
    case kSavePath:
      if (phase_ == ScriptPhase::kFirstPass) state_.savePath = true;
      break;
    case kUpdate: {
      wchar c = Upper(value[0]);
      // U and F each set one flag and leave the other alone, so two Update lines can combine them.
      // Any other value, an empty one included, clears both.
      if (c == 'U') {
        state_.flags.updateNewer = true;
      } else if (c == 'F') {
        state_.flags.freshenOnly = true;
      } else {
        state_.flags.updateNewer = state_.flags.freshenOnly = false;
      }
      break;
    }
    default:
      break;
  }
}

// A drive or share root (or anything as short): wildcard deletion of folders
// stops there.
bool IsRootFolder(const wchar* folder) {
  wchar root[kNameCap];
  RootOf(folder, root);
  size_t length = WideLength(folder);
  // "C:\" has length 3 and is caught by the first test; the second catches longer roots, where the
  // folder is no longer than its own root.
  return length < 4 || length <= WideLength(root);
}

// Delete acts only inside the destination: a mask that starts at a root, names
// a drive or climbs out with ".." is not a mask of the destination at all.
bool StaysInside(const wchar* mask) {
  // The test for a first character keeps an empty mask from being read past its end. An empty mask
  // passes here, so the caller has to refuse it first.
  if (IsSeparator(mask[0]) || (mask[0] != 0 && mask[1] == ':')) return false;
  for (const wchar* p = mask; *p != 0;) {
    const wchar* end = p;
    while (*end != 0 && !IsSeparator(*end)) ++end;
    // Only a whole component of two dots is refused: "logs\..\x" fails, while "a..b" passes.
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return false;
    p = *end != 0 ? end + 1 : end;
  }
  return true;
}

// What DoDelete hands to DeleteOne through the untyped context pointer. `current` points to
// DoDelete's local buffer.
struct DeleteRun {
  SystemServices& system;
  const wchar* current;
  bool wildcards;
};

bool DeleteOne(const wchar* name, bool isFolder, void* context) {
  DeleteRun& run = *static_cast<DeleteRun*>(context);
  if (isFolder && WindowsNtVersion() != 0x400) {
    if (IsRootFolder(run.current) && run.wildcards) return false;
    run.system.DeleteFolderTree(name);
  }
  // Folders come here too after the tree deletion: if the folder is gone the entry is finished,
  // otherwise it is treated like a file that could not be removed.
  if (run.system.QueryPath(name) == PathKind::kMissing || run.system.RemoveFile(name)) return true;
  // Still there: move it aside and have it removed at the next restart.
  for (int counter = 0;; ++counter) {
    wchar aside[kNameCap];
    size_t length = size_t(FormatText(aside, kNameCap, u"%s.%d.tmp", name, counter));
    // A name cut at the buffer's end would repeat forever.
    if (length + 1 >= kNameCap) break;
    // Looks for a free name by counting up: app.dll.0.tmp, then app.dll.1.tmp. The rename is tried
    // once, on the first free name, and only a file that was moved is registered for the restart.
    if (run.system.QueryPath(aside) != PathKind::kMissing) continue;
    if (run.system.RenameFile(name, aside)) run.system.DeleteAtRestart(aside);
    break;
  }
  return true;
}

void ScriptRun::DoDelete(const wchar* value) {
  wchar given[kNameCap];
  if (WideLength(value) >= kNameCap) return;
  CopyBounded(given, value, kNameCap);
  SlashesToBackslashes(given, nullptr, kNameCap);
  if (given[0] == 0 || !StaysInside(given)) return;
  wchar current[kNameCap];
  if (!system_.CurrentFolder(current, kNameCap)) return;
  wchar mask[kNameCap];
  CopyBounded(mask, current, kNameCap);
  // The mask is made absolute: "logs\*.tmp" with the current folder C:\App becomes
  // "C:\App\logs\*.tmp". If it does not fit, nothing is deleted, since a shortened mask could
  // match other files.
  if (!AppendBounded(mask, u"\\") || !AppendBounded(mask, given)) return;
  // Wildcards are looked for in the script's part only, not in the current folder's name.
  DeleteRun run{system_, current, HasWildcards(nullptr, given)};
  system_.ForEachMatch(mask, DeleteOne, &run);
}

// Turns the script's Path into a destination in one of three ways: ".\Foo" becomes the relative
// "Foo", a path with a leading backslash or a drive is taken as it is, and a plain "Foo" goes
// below the program files folder. Without that folder the plain name is used alone.
void ScriptRun::DoPath(const wchar* value) {
  wchar given[kNameCap];
  if (value[0] == '"') ++value;
  if (WideLength(value) >= kNameCap) return;
  CopyBounded(given, value, kNameCap);
  SlashesToBackslashes(given, nullptr, kNameCap);

  wchar result[kNameCap];
  if (given[0] == '.' && given[1] == '\\') {
    if (given[2] == 0) return;
    CopyBounded(result, given + 2, kNameCap);
  } else if (given[0] == '\\' || (given[0] != 0 && given[1] == ':')) {
    CopyBounded(result, given, kNameCap);
  } else {
    wchar programs[kNameCap];
    if (system_.ProgramFilesFolder(programs, kNameCap)) {
      size_t n = WideLength(programs);
      if (n == 0 || programs[n - 1] != '\\') AppendBounded(programs, u"\\");
      CopyBounded(result, programs, kNameCap);
      if (WideLength(programs) + WideLength(given) < kNameCap - 1) AppendBounded(result, given);
    } else {
      CopyBounded(result, given, kNameCap);
    }
  }
  size_t n = WideLength(result);
  // The opening quotation mark was skipped at the start; its partner is dropped here, after the
  // parts are joined.
  if (n > 0 && result[n - 1] == '"') result[n - 1] = 0;

  CopyBounded(state_.scriptPath, result, kNameCap);
  if (state_.savePath) {
    wchar valueName[kNameCap];
    wchar saved[kNameCap];
    SavePathValueName(state_.scriptPath, valueName);
    // A path saved earlier replaces only the destination shown. scriptPath keeps the script's own
    // path, from which the value name is formed.
    if (system_.ReadSavedPath(valueName, saved, kNameCap)) CopyBounded(result, saved, kNameCap);
  }
  dialog_.SetDestination(result);
  dialog_.AddDestinationChoice(state_.scriptPath);
  // The second choice is added only when it differs, so the list does not show the same path
  // twice.
  if (CompareWideExact(result, state_.scriptPath) != 0) dialog_.AddDestinationChoice(result);
}

bool ScriptPathExists(const wchar* name, void* context) {
  // The context must be a SystemServices pointer, as DoTempFolder passes it.
  return static_cast<SystemServices*>(context)->QueryPath(name) != PathKind::kMissing;
}

// Sets a fresh folder name below the temporary folder as destination, then asks the user the
// question in `value`, if there is one. A silent run from the command line skips the question but
// still gets the folder.
void ScriptRun::DoTempFolder(const wchar* value) {
  // Without a temporary folder the destination stays empty, and Install ends
  // as for a folder that cannot be used (never a KivSFX folder at the root).
  wchar base[kNameCap];
  wchar folder[kNameCap];
  folder[0] = 0;
  if (system_.TempFolder(base, kNameCap) && base[0] != 0 &&
      !TempFolderName(base, ScriptPathExists, &system_, folder, kNameCap))
    folder[0] = 0;
  dialog_.SetDestination(folder);

  if (value[0] == 0 || state_.silentFromCommandLine) return;
  GrowArray<wchar> text(kScriptBufferSize), caption(kScriptBufferSize);
  text[0] = caption[0] = 0;
  bool comma = false;
  for (const wchar* p = value; *p; ++p)
    if (*p == ',') comma = true;
  if (!comma) {
    const wchar* at = value;
    while (*at != 0 && *at != '@') ++at;
    size_t before = size_t(at - value);
    std::memcpy(text.Data(), value, before * sizeof(wchar));
    text[before] = 0;
    if (*at == '@') CopyBounded(caption.Data(), at + 1, kScriptBufferSize);
  }
  // "Go on?@Setup" was split at the @ above. With a comma, as in "Go on?,Setup", or without an @,
  // the caption is still empty here and both texts come from the first two parameters.
  if (caption[0] == 0) {
    CopyBounded(text.Data(), b_.parameter[0], kScriptBufferSize);
    CopyBounded(caption.Data(), b_.parameter[1], kScriptBufferSize);
  }
  UnescapeText(text.Data());
  // Cut after unescaping, so the limit counts the characters shown and no escape pair is split.
  if (WideLength(text.Data()) > kQuestionLimit) text[kQuestionLimit] = 0;
  if (!dialog_.AskYesNo(text.Data(), caption.Data())) {
    state_.tempModeDeclined = true;
    state_.flags.stopRequested = true;
    dialog_.EndStartDialog(1);
  }
}

// Parameters by index: 0 picks the special folder, 1 is the target with optional arguments, 2 a
// subfolder, 4 the link's name and 5 the icon. Parameter 3 is passed on to CreateShortcut
// unchanged, or as null when empty.
void ScriptRun::DoShortcut() {
  const wchar* where = b_.parameter[0];
  const wchar* written = b_.parameter[1];
  wchar target[kNameCap];
  GrowArray<wchar> arguments(kScriptBufferSize);
  arguments[0] = 0;

  // SplitParameter removes enclosing marks, so a leading mark is here only if the script doubled
  // it or never closed it. What follows the closing mark becomes the arguments, with its leading
  // blank.
  if (written[0] == '"') {
    const wchar* end = written + 1;
    while (*end != 0 && *end != '"') ++end;
    size_t n = size_t(end - written - 1);
    if (n >= kNameCap) n = kNameCap - 1;
    std::memcpy(target, written + 1, n * sizeof(wchar));
    target[n] = 0;
    if (*end == '"') CopyBounded(arguments.Data(), end + 1, kScriptBufferSize);
  } else {
    CopyBounded(target, written, kNameCap);
    if (QueryScriptPath(system_, written) == PathKind::kMissing) {
      // Try each blank and each slash right after the file name as its end;
      // the last split that names an existing file wins. A slash ends the name
      // only after a file (not a folder), so "/opt/app/run -x" does not become
      // "/opt/app" with the arguments "/run -x". No split: the whole text is
      // the target (it may be made later, by a setup program).
      size_t split = 0;
      // For "/opt/app/run -x" the slashes at 4 and 8 follow folders and are passed over; the blank
      // at 12 follows a file, so split is 12 and the arguments are "-x". The limit on i keeps the
      // prefix and its zero inside the buffer.
      for (size_t i = 1; written[i] != 0 && i < kNameCap - 1; ++i) {
        bool blank = IsBlank(written[i]);
        if (!blank && written[i] != '/') continue;
        wchar prefix[kNameCap];
        std::memcpy(prefix, written, i * sizeof(wchar));
        prefix[i] = 0;
        PathKind kind = QueryScriptPath(system_, prefix);
        if (kind == PathKind::kMissing || (!blank && kind != PathKind::kFile)) continue;
        const wchar* rest = written + i;
        if (blank)
          while (IsBlank(*rest)) ++rest;
        CopyBounded(arguments.Data(), rest, kScriptBufferSize);
        split = i;
      }
      if (split > 0) target[split] = 0;
    }
  }
  SlashesToBackslashes(target, nullptr, kNameCap);
  wchar fullTarget[kNameCap];
  FullPathOf(target, fullTarget);
  wchar icon[kNameCap];
  icon[0] = 0;
  if (b_.parameter[5][0] != 0) {
    wchar given[kNameCap];
    CopyBounded(given, b_.parameter[5], kNameCap);
    SlashesToBackslashes(given, nullptr, kNameCap);
    FullPathOf(given, icon);
  }

  ShortcutFolder kind;
  switch (Upper(where[0])) {
    case 'P': kind = ShortcutFolder::kPrograms; break;
    case 'S': kind = ShortcutFolder::kStartMenu; break;
    case 'T': kind = ShortcutFolder::kStartup; break;
    default: kind = ShortcutFolder::kDesktop; break;
  }
  wchar folder[kNameCap];
  // Without the special folder the link would land in the root folder.
  if (!system_.SpecialFolderPath(kind, folder, kNameCap) || folder[0] == 0) return;
  EnsureTrailingBackslash(folder);
  if (b_.parameter[2][0] != 0) {
    wchar sub[kNameCap];
    CopyBounded(sub, b_.parameter[2], kNameCap);
    SlashesToBackslashes(sub, nullptr, kNameCap);
    if (!AppendBounded(folder, sub) || !AppendBounded(folder, u"\\")) return;
  }

  // The name comes from parameter 4, else from parameter 1 as written,
  // arguments included.
  const wchar* source = b_.parameter[4][0] != 0 ? b_.parameter[4] : written;
  const wchar* name = source;
  for (const wchar* p = source; *p; ++p)
    if (IsSeparator(*p)) name = p + 1;
  wchar path[kNameCap];
  CopyBounded(path, folder, kNameCap);
  if (!AppendBounded(path, name)) return;
  size_t n = WideLength(path);
  // The length test comes first because path + n - 4 would point before the buffer for a shorter
  // path.
  if (n < 4 || CompareNoCase(path + n - 4, u".lnk") != 0) {
    if (!AppendBounded(path, u".lnk")) return;
  }

  system_.MakeFolders(path, true);
  system_.CreateShortcut(fullTarget, path, b_.parameter[3][0] ? b_.parameter[3] : nullptr, icon[0] ? icon : nullptr,
                         arguments[0] ? arguments.Data() : nullptr);
  system_.NotifyFolderChanged(folder);
}

}  // namespace

// Copies `text` and replaces each %NAME% that is set. Inserted values are not scanned again, so a
// percent sign in a value stays. Output that does not fit is dropped without notice, and the
// result is the length written; with a capacity of 0 nothing is written, not even the zero.
size_t ExpandEnvironmentText(const wchar* text, wchar* out, size_t capacity, EnvironmentSource& environment) {
  if (capacity == 0) return 0;
  size_t n = 0;
  auto put = [&](wchar c) {
    if (n + 1 < capacity) out[n++] = c;
  };
  const wchar* p = text;
  while (*p != 0) {
    if (*p == '%') {
      const wchar* end = p + 1;
      while (*end != 0 && *end != '%') ++end;
      // An empty name, as in "%%", is no variable, and a name too long for the buffer below is
      // left as text.
      if (*end == '%' && end > p + 1 && size_t(end - p) < kScriptBufferSize) {
        wchar name[kScriptBufferSize];
        size_t length = size_t(end - p - 1);
        std::memcpy(name, p + 1, length * sizeof(wchar));
        name[length] = 0;
        GrowArray<wchar> found(kScriptBufferSize);
        if (environment.GetEnvironmentValue(name, found.Data(), kScriptBufferSize)) {
          for (const wchar* v = found.Data(); *v != 0; ++v) put(*v);
          p = end + 1;
          continue;
        }
      }
      // Not a variable that is set: the percent sign stays and the scan goes
      // on after it, so "%x%PATH%" still expands PATH.
    }
    put(*p++);
  }
  out[n] = 0;
  return n;
}

// Reads one line; `next` stays null only at the end of the script, so an empty line still counts
// as read. `key` needs limit + 1 elements. With `value` null, as for text blocks, equals signs are
// ordinary characters; otherwise `environment` must not be null.
ScriptLine ReadScriptLine(const wchar* position, wchar* key, wchar* value, size_t limit,
                          EnvironmentSource* environment) {
  ScriptLine line;
  if (position == nullptr || *position == 0) return line;
  const wchar* p = position;
  size_t n = 0;
  size_t equals = 0;
  for (;;) {
    wchar c = *p;
    if (c == 0) break;  // ends the line and the script; the next call finds the zero
    if (c == '\r') {
      ++p;
      // The character after a carriage return is taken to be its line feed.
      if (*p != 0) ++p;
      break;
    }
    if (c == '\n') {
      ++p;
      break;
    }
    ++p;
    if (c == '=' && value != nullptr && !line.hadEquals) {
      line.hadEquals = true;
      // The sign is not stored: "Path=App" puts "PathApp" in key with equals at 4, and the end of
      // the function separates the two. Later equals signs belong to the value.
      equals = n;
      continue;
    }
    key[n++] = c;
    // Key and value count together. The rest of the line stays unread and comes back as the next
    // line.
    if (n == limit) {
      line.cut = true;
      break;
    }
  }
  key[n] = 0;
  line.next = p;
  if (value != nullptr) {
    value[0] = 0;
    if (line.hadEquals) {
      GrowArray<wchar> expanded(kScriptLineLimit);
      ExpandEnvironmentText(key + equals, expanded.Data(), kScriptLineLimit, *environment);
      CopyBounded(value, expanded.Data(), kScriptLineLimit);
      // Only now may the key be ended, because the value was still being read from the same
      // buffer.
      key[equals] = 0;
    }
  }
  return line;
}

// Copies one parameter and returns where the next begins, or null after the last. `a, "b,c",d`
// gives a, then b,c, then d: blanks after a comma are skipped and a comma inside quotation marks
// does not separate. `parameter` must have kScriptBufferSize elements; longer text is cut.
const wchar* SplitParameter(const wchar* position, wchar* parameter) {
  parameter[0] = 0;
  if (position == nullptr || *position == 0) return nullptr;
  const wchar* start = position;
  const wchar* p = position;
  size_t n = 0;
  bool inQuotes = false;
  auto put = [&](wchar c) {
    if (n < kScriptBufferSize - 1) parameter[n++] = c;
  };
  while (*p != 0) {
    wchar c = *p;
    if (c == ',' && !inQuotes) {
      parameter[n] = 0;
      ++p;
      while (IsBlank(*p)) ++p;
      return p;
    }
    if (c == '"') {
      if (p[1] == '"') {
        // At the very start, "" before a comma or the end is an empty
        // quoted parameter; elsewhere a pair stands for one mark.
        if (!(p == start && (p[2] == ',' || p[2] == 0))) put('"');
        p += 2;
        continue;
      }
      if (inQuotes) {
        inQuotes = false;
        ++p;
        continue;
      }
      // A mark opens quotes only if another one follows; otherwise it is plain text, so `5" disk`
      // keeps its mark and later commas still separate.
      const wchar* closing = p + 1;
      while (*closing != 0 && *closing != '"') ++closing;
      if (*closing == '"') {
        inQuotes = true;
        ++p;
        continue;
      }
    }
    put(c);
    ++p;
  }
  parameter[n] = 0;
  return nullptr;
}

// Collects the lines up to one that starts with "}" or to the end of the script, and leaves the
// position after what it read, or null at the end. The closing line is consumed but not part of
// the text.
WideText ReadScriptBlock(const wchar** position) {
  WideText text;
  text.Create();
  GrowArray<wchar> line(kScriptBufferSize);
  for (;;) {
    ScriptLine read = ReadScriptLine(*position, line.Data(), nullptr, kScriptLineLimit, nullptr);
    if (read.next == nullptr) {
      *position = nullptr;
      break;
    }
    *position = read.next;
    // An opening brace is skipped only while nothing has been collected; after that it is text.
    if (line[0] == '{' && text.Length() == 0) continue;
    if (line[0] == '}') break;
    size_t length = WideLength(line.Data());
    if (text.Length() + length > kScriptBlockLimit) break;
    text.Append(line.Data(), length);
    // Blanks at the end are removed before the line break is added; afterwards the break would
    // hide them.
    size_t kept = text.Length();
    while (kept > 0 && text.Str()[kept - 1] == ' ') --kept;
    text.Truncate(kept);
    // A line cut at the length limit joins its continuation.
    if (!read.cut) text.Append(u"\r\n");
  }
  return text;
}

// Works in place, which is possible because the output never gets longer than what was read. The
// double backslash is tested first, so two backslashes and an n give a backslash and an n, not a
// line break. Any other backslash stays.
void UnescapeText(wchar* text) {
  wchar* out = text;
  for (const wchar* p = text; *p != 0; ++p) {
    if (*p == '\\' && p[1] == '\\') {
      *out++ = '\\';
      ++p;
    } else if (*p == '\\' && p[1] == 'n') {
      *out++ = '\n';
      ++p;
    } else {
      *out++ = *p;
    }
  }
  *out = 0;
}

// Makes a value name without separators: "C:\App" becomes "C%%App".
void SavePathValueName(const wchar* scriptPath, wchar* out) {
  CopyBounded(out, scriptPath, kNameCap);
  for (wchar* p = out; *p != 0; ++p)
    if (*p == ':' || *p == '\\' || *p == '/') *p = '%';
}

void RunScript(ScriptDialog& dialog, SystemServices& system, FrontEndState& state, ScriptPhase phase) {
  ScriptRun(dialog, system, state, phase).Run();
}

// Works on a copy, so the caller's text keeps its slashes; DoShortcut still needs them to split
// off the arguments.
PathKind QueryScriptPath(SystemServices& system, const wchar* name) {
  wchar path[kNameCap];
  CopyBounded(path, name, kNameCap);
  SlashesToBackslashes(path, nullptr, kNameCap);
  return system.QueryPath(path);
}

}  // namespace kiv
