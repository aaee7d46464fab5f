#include "sfx/logic/setup_program.h"

#include "support/paths.h"
#include "support/text.h"
#include "support/text_format.h"

namespace kiv {

bool SplitSetupCommand(const wchar* command, bool presetup, const wchar* setupParameters, SetupCommand& out) {
  out = SetupCommand();
  size_t length = command ? WideLength(command) : 0;
  if (length == 0 || length >= kSetupCommandLimit) return false;

  wchar text[kSetupCommandLimit + 1];
  CopyBounded(text, command, kSetupCommandLimit + 1);
  const wchar* parameters = u"";
  for (wchar* p = text; *p != 0; ++p) {
    if (*p == u'"') {
      wchar* close = p + 1;
      while (*close != 0 && *close != u'"') ++close;
      // Without a closing mark the whole rest is the file.
      if (*close == 0) break;
      *close = u' ';
      p = close;
    }
    if (*p == u' ' || *p == u'\t') {
      *p = 0;
      parameters = p + 1;
      break;
    }
    // "setup.exe/q": the parameters start at the slash, but the file keeps
    // it (the scan stops here without cutting).
    if (p[1] == u'/') {
      parameters = p + 1;
      break;
    }
  }
  const wchar* file = text[0] == u'"' ? text + 1 : text;
  CopyBounded(out.file, file, kNameCap);
  bool useSwitch = !presetup && setupParameters != nullptr && setupParameters[0] != 0;
  CopyBounded(out.parameters, useSwitch ? setupParameters : parameters, kNameCap);
  const wchar* ext = ExtensionOf(out.file);
  out.installVerb = ext != nullptr && CompareNoCase(ext, u".inf") == 0;
  return true;
}

bool HasExeExtension(const wchar* file) {
  const wchar* ext = ExtensionOf(file);
  return ext != nullptr && CompareNoCase(ext, u".exe") == 0;
}

uint32_t SetupPauseMs(bool exeLike, bool presetup, bool tempMode) {
  if (exeLike) return 0;
  if (presetup) return 200;
  return tempMode ? 7000 : 1000;
}

bool TempFolderName(const wchar* tempFolder, NameExists exists, void* context, wchar* out, size_t capacity) {
  wchar base[kNameCap];
  CopyBounded(base, tempFolder, kNameCap);
  EnsureTrailingBackslash(base, kNameCap);
  for (uint32_t n = 0; n < 1000000; ++n) {
    wchar name[kNameCap];
    int written = FormatText(name, kNameCap, u"%sKivSFX%u", base, n);
    if (size_t(written) + 1 >= kNameCap || size_t(written) + 1 > capacity) return false;
    if (!exists(name, context)) {
      CopyBounded(out, name, capacity);
      return true;
    }
  }
  return false;
}

bool MayDeleteTempFolder(const wchar* currentFolder, bool tempModeDeclined) {
  if (tempModeDeclined || currentFolder == nullptr) return false;
  wchar folder[kNameCap];
  CopyBounded(folder, currentFolder, kNameCap);
  // A current folder reported with a trailing separator still names its last component.
  size_t length = WideLength(folder);
  while (length > 1 && IsSeparator(folder[length - 1])) folder[--length] = 0;
  return CompareNoCaseBounded(NamePart(folder), u"KivSFX", 6) == 0;
}

}  // namespace kiv
