// kivsfx: the self-extracting module for Linux. It extracts the archive
// appended to its own file, driven by the script in the archive comment.
#include <climits>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "sfx/console/sfx_system.h"
#include "sfx/console/sfx_terminal.h"
#include "sfx/logic/command_line.h"
#include "sfx/logic/message_catalog.h"
#include "support/error_state.h"
#include "support/platform/last_error.h"
#include "support/text.h"

int main(int argc, char** argv) {
  using namespace kiv;
  InitLeadByteTable();
  TerminalModule module;
  FrontEndState& state = module.State();
  SetFrontEnd(&module);

  char self[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return kExitOpen;
  self[length] = 0;
  sfxsys::CoreName(self, state.moduleFileName, kNameCap);

  // One command line, as the switches and "sfxcmd" expect it: the arguments
  // joined and quoted so that the parser gives them back.
  WideText commandLine;
  commandLine.Create();
  for (int i = 0; i < argc; ++i) {
    wchar argument[4 * kNameCap];
    Utf8ToWide(argv[i], argument, 4 * kNameCap);
    AppendCommandLineArgument(commandLine, argument);
  }
  ParseCommandLine(commandLine.Str(), state);
  setenv("sfxname", self, 1);
  setenv("sfxcmd", sfxsys::Utf8Of(commandLine.Str()).c_str(), 1);

  Catalog().Load(state.moduleFileName);
  Catalog().SetTextDirection(false);

  module.RunStartDialog();
  int32_t code = module.EndSequence();
  SetFrontEnd(nullptr);
  return code;
}
