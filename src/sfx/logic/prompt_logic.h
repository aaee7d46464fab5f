// The launchers of the prompts that the extraction asks through the front-end
// services: they apply the answers kept for all files, the password given
// once, and the rename loop, and turn the dialogs' results into the letters
// and flags the extraction expects. The dialogs themselves belong to each
// front end.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sfx/logic/front_end_state.h"
#include "support/common.h"

namespace kiv {

// Results of the replace dialog.
enum ReplaceDialogResult : int {
  kReplaceYes = 1,
  kReplaceNo = 2,
  kReplaceYesToAll = 3,
  kReplaceRename = 4,
  kReplaceCancel = 5,  // Cancel button or the close box
  kReplaceNoToAll = 6,
};

// Results of the other dialogs: 1 OK, 0 Cancel, and kDialogFailed when the
// dialog could not be created.
inline constexpr int kDialogFailed = -1;

class PromptDialogs {
 public:
  virtual ~PromptDialogs() = default;
  // Replace the existing file `name` by a new one of `newSize` bytes dated
  // `newDosTime`? One of ReplaceDialogResult, any other value when the dialog
  // could not be created.
  virtual int ReplaceDialog(const wchar* name, uint64_t newSize, uint32_t newDosTime) = 0;
  // Edits `name` (kNameCap elements, changed only on OK). True for OK.
  virtual bool RenameDialog(wchar* name) = 0;
  // Asks the password for `name`; OK writes it to `typed` (kPasswordCap
  // elements, at most 127 characters). `headerMode`: asked while the archive's
  // headers are read (the start dialog may not be visible yet).
  virtual int PasswordDialog(bool headerMode, const wchar* name, wchar* typed) = 0;
  // Shows the proposed volume `name` (kNameCap elements); OK and Browse may
  // change it.
  virtual int NextVolumeDialog(wchar* name) = 0;
};

// ReplacePrompt: 'Y' (the existing file's attributes cleared), 'N', 'R' (the
// new name in both buffers, kNameCap elements each) or 'C' (stopRequested
// set).
char RunReplacePrompt(FrontEndState& state, PromptDialogs& dialogs, char* narrowName, wchar* wideName,
                      uint32_t newSizeLow, uint32_t newSizeHigh, uint32_t newDosTime);

// PasswordPrompt: mode 2 while headers are read, 1 for a file. True with a
// non-empty password in `password`.
bool RunPasswordPrompt(FrontEndState& state, PromptDialogs& dialogs, int mode, const char* narrowName,
                       const wchar* wideName, wchar* password, size_t capacity);

// NextVolumePrompt: true with the name to try in both buffers.
bool RunNextVolumePrompt(FrontEndState& state, PromptDialogs& dialogs, char* narrowName, wchar* wideName);

// Decimal digits grouped by three with `separator` (0: no separator); the
// result is always terminated within `capacity` (50 in the dialogs).
void FormatFileSize(uint64_t value, wchar separator, wchar* out, size_t capacity);

}  // namespace kiv
