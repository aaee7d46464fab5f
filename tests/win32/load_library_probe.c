// Loads each library named on the command line the unprotected way (plain
// LoadLibraryW, default search order, the program's folder first), so that a
// test can show that a planted copy would run. Never shipped. It imports the
// module's system libraries and carries the module's manifest, so that with
// no names it shows what those libraries alone load when a program starts.
// Exit code: the number of names that did not load.
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>
#include <shellapi.h>

// One entry point of each library the module imports, so that the import
// table holds the same libraries; none of them is called.
void* volatile gImported[] = {
    (void*)&GetStockObject, (void*)&GetDC, (void*)&InitCommonControlsEx, (void*)&ShellExecuteExW,
    (void*)&OleInitialize, (void*)&SysFreeString, (void*)&RegCloseKey,
};

int wmain(int argc, wchar_t** argv) {
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    if (LoadLibraryW(argv[i]) == NULL) ++failed;
  }
  return failed;
}
