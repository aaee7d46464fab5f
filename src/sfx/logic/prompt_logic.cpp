#include "sfx/logic/prompt_logic.h"

#include "support/fs.h"
#include "support/text.h"

namespace kiv {
namespace {

// The wide name, or the narrow one converted when the wide one is empty.
void PromptName(const char* narrowName, const wchar* wideName, wchar* name) {
  if (wideName != nullptr && wideName[0] != 0) {
    CopyBounded(name, wideName, kNameCap);
  } else {
    ToWideBounded(narrowName != nullptr ? narrowName : "", name, kNameCap);
  }
}

}  // namespace

char RunReplacePrompt(FrontEndState& state, PromptDialogs& dialogs, char* narrowName, wchar* wideName,
                      uint32_t newSizeLow, uint32_t newSizeHigh, uint32_t newDosTime) {
  uint64_t newSize = (uint64_t(newSizeHigh) << 32) | newSizeLow;
  wchar name[kNameCap];
  PromptName(narrowName, wideName, name);

  char answer = 'N';
  for (bool asking = true; asking;) {
    asking = false;
    int result = state.overwriteAll ? kReplaceYes
                 : state.skipAll    ? kReplaceNo
                                    : dialogs.ReplaceDialog(name, newSize, newDosTime);
    switch (result) {
      case kReplaceYesToAll:
        state.overwriteAll = true;
        [[fallthrough]];
      case kReplaceYes:
        ClearAttributes(nullptr, name);
        answer = 'Y';
        break;
      case kReplaceNoToAll:
        state.skipAll = true;
        answer = 'N';
        break;
      case kReplaceCancel:
        state.flags.stopRequested = true;
        answer = 'C';
        break;
      case kReplaceRename:
        // Cancel in the rename dialog asks the replace question again.
        if (dialogs.RenameDialog(name)) {
          answer = 'R';
        } else {
          asking = true;
        }
        break;
      default:  // kReplaceNo, or the dialog could not be created
        answer = 'N';
        break;
    }
  }
  if (wideName != nullptr && wideName[0] != 0) CopyBounded(wideName, name, kNameCap);
  if (narrowName != nullptr && narrowName[0] != 0) ToNarrowBounded(name, narrowName, kNameCap);
  return answer;
}

bool RunPasswordPrompt(FrontEndState& state, PromptDialogs& dialogs, int mode, const char* narrowName,
                       const wchar* wideName, wchar* password, size_t capacity) {
  if (capacity == 0) return false;
  if (state.passwordOverride[0] != 0) {
    CopyBounded(password, state.passwordOverride, capacity);
    return password[0] != 0;
  }
  password[0] = 0;
  bool cancelled = false;
  if (state.typedPassword[0] == 0) {
    wchar name[kNameCap];
    PromptName(narrowName, wideName, name);
    // A dialog that could not be created counts as OK with nothing typed.
    if (dialogs.PasswordDialog(mode == 2, name, state.typedPassword) == 0) {
      state.flags.stopRequested = true;
      cancelled = true;
    }
  }
  if (!cancelled) CopyBounded(password, state.typedPassword, capacity);
  // Later prompts, in either mode, use it without asking.
  if (password[0] != 0) CopyBounded(state.passwordOverride, password, kPasswordCap);
  return password[0] != 0;
}

bool RunNextVolumePrompt(FrontEndState& state, PromptDialogs& dialogs, char* narrowName, wchar* wideName) {
  (void)state;
  wchar name[kNameCap];
  PromptName(narrowName, wideName, name);
  // A dialog that could not be created gives a non-zero result: try the name
  // unchanged.
  int result = dialogs.NextVolumeDialog(name);
  CopyBounded(wideName, name, kNameCap);
  ToNarrowBounded(name, narrowName, kNameCap);
  return result != 0;
}

void FormatFileSize(uint64_t value, wchar separator, wchar* out, size_t capacity) {
  if (capacity == 0) return;
  wchar digits[24];
  int count = 0;
  do {
    digits[count++] = wchar('0' + value % 10);
    value /= 10;
  } while (value != 0);
  size_t n = 0;
  for (int i = count - 1; i >= 0 && n + 1 < capacity; --i) {
    out[n++] = digits[i];
    if (separator != 0 && i > 0 && i % 3 == 0 && n + 1 < capacity) out[n++] = separator;
  }
  out[n] = 0;
}

}  // namespace kiv
