// The Windows self-extracting module: extracts the archive appended to its
// own file, driven by the script in the archive comment, with the start
// dialog as its window.
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include "sfx/logic/command_line.h"
#include "sfx/logic/message_catalog.h"
#include "sfx/win32/elevated_restart.h"
#include "sfx/win32/start_dialog.h"
#include "sfx/win32/system_factory.h"
#include "sfx/win32/system_library.h"
#include "sfx/win32/win32_text.h"
#include "support/error_state.h"
#include "support/platform/file_api.h"
#include "support/text.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  using namespace kiv;
  using namespace kiv::win;
  HardenLibrarySearch();
  OleInitialize(nullptr);
  InitLeadByteTable();

  WindowsStartDialog module(instance, WindowsSystemServices());
  FrontEndState& state = module.State();
  SetFrontEnd(&module);

  const wchar_t* commandLine = GetCommandLineW();
  if (commandLine != nullptr) {
    ParseCommandLine(K(commandLine), state);
    // The elevated copy takes "sfxcmd" (and the password) from its first
    // copy's channel instead.
    if (state.elevatedRestart)
      ReadRestartChannel(state);
    else
      SetEnvironmentVariableW(L"sfxcmd", commandLine);
  }
  DWORD length = GetModuleFileNameW(nullptr, W(state.moduleFileName), kNameCap);
  if (length >= kNameCap) state.moduleFileName[kNameCap - 1] = 0;
#ifdef KIV_TEST_ACCESS_PROBE_DENIED
  // Never shipped: a test build whose first copy finds its destination
  // unwritable (the write probe, its first file creation, fails with access
  // denied), so that the restart runs where no elevation exists.
  if (!state.elevatedRestart) {
    platform::Faults().armed = true;
    platform::Faults().failCreateAt = 1;
  }
#endif
  SetEnvironmentVariableW(L"sfxname", W(state.moduleFileName));

  HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(100));
  HBITMAP bitmap = LoadBitmapW(instance, MAKEINTRESOURCEW(101));
  module.SetImages(icon, bitmap);

  // The common controls load the image-blending library only when they first
  // draw a picture, through a search that may still look beside the module
  // (wine's does): taken from System32 now, it is found loaded then.
  HMODULE blending = LoadSystemLibrary(L"msimg32.dll");
  HMODULE richEdit32 = LoadSystemLibrary(L"riched32.dll");
  HMODULE richEdit20 = LoadSystemLibrary(L"riched20.dll");
  INITCOMMONCONTROLSEX classes = {sizeof classes, 0x7FF};
  InitCommonControlsEx(&classes);

  Catalog().Load(state.moduleFileName);
  Catalog().SetTextDirection(FindResourceW(instance, L"RTL", MAKEINTRESOURCEW(5)) != nullptr);  // RT_DIALOG

  // Everything happens inside the dialog: when it cannot even be made (no
  // window station, no display), nothing ran, which is no success.
  if (module.Run() == -1) RecordExitCode(kExitFatal);

  int32_t code = module.EndSequence();
  if (richEdit20 != nullptr) FreeLibrary(richEdit20);
  if (richEdit32 != nullptr) FreeLibrary(richEdit32);
  if (blending != nullptr) FreeLibrary(blending);
  if (icon != nullptr) DestroyIcon(icon);
  if (bitmap != nullptr) DeleteObject(bitmap);
  SetFrontEnd(nullptr);
  OleUninitialize();
  ExitProcess(UINT(code));
}
