#include "sfx/logic/front_end_state.h"

#include <cstring>

#include "support/error_state.h"

namespace kiv {

int32_t FinishExitCode(FrontEndState& state) {
  // volatile: the wipe must not be dropped as a dead store.
  volatile wchar* typed = state.typedPassword;
  for (size_t i = 0; i < kPasswordCap; ++i) typed[i] = 0;
  if (Errors().exitCode == 0 && state.flags.stopRequested) RecordExitCode(kExitUserBreak);
  state.flags.stopRequested = true;
  return Errors().exitCode;
}

}  // namespace kiv
