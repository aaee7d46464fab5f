// Loads each library named on the command line the unprotected way (plain
// LoadLibraryW, default search order, the program's folder first), so that a
// test can show that a planted copy would run. Never shipped. Exit code: the
// number of names that did not load.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    if (LoadLibraryW(argv[i]) == NULL) ++failed;
  }
  return failed;
}
