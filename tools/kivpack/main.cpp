// kivpack: builds Kiv archives and self-extracting files.
#include <iostream>
#include <string>
#include <vector>

#include "kivpack/kivpack_cli.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "kivpack/name_encoding.h"
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args;
#ifdef _WIN32
  // The narrow argv is in the ANSI code page and loses characters; take the
  // wide command line and work in UTF-8 like on other hosts.
  (void)argc, (void)argv;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; wide && i < count; ++i) {
    const std::wstring w(wide[i]);
    args.push_back(kiv::pack::Utf16ToUtf8(std::u16string(w.begin(), w.end())));
  }
  LocalFree(wide);
  SetConsoleOutputCP(CP_UTF8);
#else
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
#endif
  return kiv::pack::RunKivpack(args, std::cout, std::cerr);
}
