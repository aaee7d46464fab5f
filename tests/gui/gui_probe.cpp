// gui_probe: looks at and drives the windows of another program running in
// the same wine prefix, for the GUI tests (tests/gui/*.sh).
//
//   gui_probe wait-window [--any] CAPTION|--class CLASS [TIMEOUT-MS]
//                                  prints the HWND of a top-level window
//   gui_probe wait-gone HWND [TIMEOUT-MS]
//   gui_probe windows              every top-level window: hwnd, class, caption
//   gui_probe caption HWND
//   gui_probe client-size HWND     WIDTH HEIGHT of the window's client area
//   gui_probe exstyle HWND         GWL_EXSTYLE in hex
//   gui_probe text HWND ID         a control's text (UTF-8)
//   gui_probe wait-text HWND ID PREFIX [TIMEOUT-MS]
//                                  waits until the control's text starts
//                                  with PREFIX, prints the text
//   gui_probe set-text HWND ID TEXT
//   gui_probe click HWND ID        the button's command, as a click sends it
//   gui_probe close HWND           the close box (WM_CLOSE)
//   gui_probe style HWND ID        GWL_STYLE in hex
//   gui_probe image-size HWND ID   WIDTHxHEIGHT of a static control's bitmap
//   gui_probe rect HWND ID         LEFT TOP RIGHT BOTTOM of the control in the
//                                  window's client area, in pixels
//   gui_probe enabled HWND ID      1 or 0
//   gui_probe visible HWND ID      1 or 0
//   gui_probe list HWND            children: id, class, visible, enabled, text
//
// HWNDs are printed and read in hex (0x...). Exit code 0 on success, 1 when
// the window or control is not there (or the wait timed out), 2 on usage
// errors. Texts cross the process border by message (WM_GETTEXT/WM_SETTEXT),
// which wine marshals; GetWindowTextW would only see another process's
// window captions. Commands are posted, never sent: the program under test
// may run a whole extraction inside its command handler.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

void WriteOut(HANDLE handle, const std::wstring& text) {
  if (text.empty()) return;
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string utf8(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size,
                      nullptr, nullptr);
  DWORD written = 0;
  WriteFile(handle, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

void Print(const std::wstring& line) { WriteOut(GetStdHandle(STD_OUTPUT_HANDLE), line + L"\n"); }
int Fail(const std::wstring& line, int code = 1) {
  WriteOut(GetStdHandle(STD_ERROR_HANDLE), L"gui_probe: " + line + L"\n");
  return code;
}

std::wstring Hex(unsigned long long value) {
  wchar_t buffer[32];
  swprintf(buffer, 32, L"0x%llx", value);
  return buffer;
}

std::wstring HwndText(HWND window) { return Hex(reinterpret_cast<unsigned long long>(window)); }

bool ParseNumber(const wchar_t* text, long long& value) {
  wchar_t* end = nullptr;
  value = wcstoll(text, &end, 0);
  return end != text && *end == 0;
}

HWND ParseHwnd(const wchar_t* text) {
  wchar_t* end = nullptr;
  unsigned long long value = wcstoull(text, &end, 16);
  if (end == text || *end != 0) return nullptr;
  return reinterpret_cast<HWND>(value);
}

// Text of any window of any process, by message.
bool ReadText(HWND window, std::wstring& text) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return false;
  std::vector<wchar_t> buffer(length + 2, 0);
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                           SMTO_ABORTIFHUNG, 5000, &copied))
    return false;
  text.assign(buffer.data(), copied < buffer.size() ? copied : buffer.size() - 1);
  return true;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

struct FindRequest {
  const wchar_t* caption = nullptr;
  const wchar_t* className = nullptr;
  bool anyVisibility = false;
  HWND found = nullptr;
};

BOOL CALLBACK FindTopLevel(HWND window, LPARAM param) {
  auto* request = reinterpret_cast<FindRequest*>(param);
  if (!request->anyVisibility && !IsWindowVisible(window)) return TRUE;
  if (request->className != nullptr) {
    if (ClassOf(window) != request->className) return TRUE;
  } else {
    std::wstring caption;
    if (!ReadText(window, caption) || caption != request->caption) return TRUE;
  }
  request->found = window;
  return FALSE;
}

BOOL CALLBACK PrintTopLevel(HWND window, LPARAM) {
  std::wstring caption;
  ReadText(window, caption);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  Print(HwndText(window) + L"\t" + ClassOf(window) + L"\t" + (IsWindowVisible(window) ? L"visible" : L"hidden") +
        L"\tpid " + std::to_wstring(pid) + L"\t" + caption);
  return TRUE;
}

BOOL CALLBACK PrintChild(HWND child, LPARAM parent) {
  // Only direct children: a combo box's own edit field would repeat its text.
  if (GetParent(child) != reinterpret_cast<HWND>(parent)) return TRUE;
  std::wstring text;
  ReadText(child, text);
  Print(std::to_wstring(GetDlgCtrlID(child)) + L"\t" + ClassOf(child) + L"\t" +
        (IsWindowVisible(child) ? L"visible" : L"hidden") + L"\t" +
        (IsWindowEnabled(child) ? L"enabled" : L"disabled") + L"\t" + text);
  return TRUE;
}

int Usage() {
  return Fail(L"usage: gui_probe wait-window [--any] CAPTION|--class CLASS [TIMEOUT-MS] | wait-gone HWND "
              L"[TIMEOUT-MS] | windows | caption|client-size|exstyle HWND | text|style|image-size|rect|enabled|visible HWND ID | "
              L"wait-text HWND ID PREFIX [TIMEOUT-MS] | set-text HWND ID TEXT | click HWND ID | close HWND | list HWND",
              2);
}

int Run(int argc, wchar_t** argv) {
  if (argc < 2) return Usage();
  std::wstring command = argv[1];

  if (command == L"windows") {
    EnumWindows(PrintTopLevel, 0);
    return 0;
  }

  if (command == L"wait-window") {
    FindRequest request;
    int next = 2;
    if (next < argc && std::wstring(argv[next]) == L"--any") {
      request.anyVisibility = true;
      ++next;
    }
    if (next < argc && std::wstring(argv[next]) == L"--class") {
      if (++next >= argc) return Usage();
      request.className = argv[next++];
    } else if (next < argc) {
      request.caption = argv[next++];
    } else {
      return Usage();
    }
    long long timeout = 20000;
    if (next < argc && !ParseNumber(argv[next++], timeout)) return Usage();
    if (next != argc) return Usage();
    ULONGLONG start = GetTickCount64();
    for (;;) {
      request.found = nullptr;
      EnumWindows(FindTopLevel, reinterpret_cast<LPARAM>(&request));
      if (request.found != nullptr) {
        Print(HwndText(request.found));
        return 0;
      }
      if (GetTickCount64() - start > static_cast<ULONGLONG>(timeout)) break;
      Sleep(100);
    }
    return Fail(L"no window " + std::wstring(request.className ? L"of class " : L"captioned ") +
                (request.className ? request.className : request.caption) + L" within " +
                std::to_wstring(timeout) + L" ms");
  }

  if (argc < 3) return Usage();
  HWND window = ParseHwnd(argv[2]);
  if (window == nullptr) return Usage();
  if (command == L"wait-gone") {
    long long timeout = 20000;
    if (argc > 4 || (argc == 4 && !ParseNumber(argv[3], timeout))) return Usage();
    ULONGLONG start = GetTickCount64();
    while (IsWindow(window)) {
      if (GetTickCount64() - start > static_cast<ULONGLONG>(timeout))
        return Fail(L"window " + std::wstring(argv[2]) + L" still open after " + std::to_wstring(timeout) + L" ms");
      Sleep(100);
    }
    return 0;
  }
  if (!IsWindow(window)) return Fail(L"no window " + std::wstring(argv[2]));

  if (command == L"caption") {
    std::wstring text;
    if (argc != 3 || !ReadText(window, text)) return Usage();
    Print(text);
    return 0;
  }
  if (command == L"exstyle") {
    if (argc != 3) return Usage();
    Print(Hex(static_cast<unsigned long>(GetWindowLongW(window, GWL_EXSTYLE))));
    return 0;
  }
  if (command == L"client-size") {
    RECT rect = {};
    if (argc != 3 || !GetClientRect(window, &rect)) return Usage();
    Print(std::to_wstring(rect.right) + L" " + std::to_wstring(rect.bottom));
    return 0;
  }
  if (command == L"list") {
    if (argc != 3) return Usage();
    EnumChildWindows(window, PrintChild, reinterpret_cast<LPARAM>(window));
    return 0;
  }
  if (command == L"close") {
    if (argc != 3) return Usage();
    PostMessageW(window, WM_CLOSE, 0, 0);
    return 0;
  }

  if (argc < 4) return Usage();
  long long id = 0;
  if (!ParseNumber(argv[3], id)) return Usage();
  HWND control = GetDlgItem(window, static_cast<int>(id));
  if (control == nullptr) return Fail(L"window " + std::wstring(argv[2]) + L" has no control " + argv[3]);

  if (command == L"wait-text") {
    long long timeout = 20000;
    if (argc < 5 || argc > 6 || (argc == 6 && !ParseNumber(argv[5], timeout))) return Usage();
    std::wstring prefix = argv[4], text;
    ULONGLONG start = GetTickCount64();
    for (;;) {
      if (ReadText(control, text) && text.compare(0, prefix.size(), prefix) == 0) {
        Print(text);
        return 0;
      }
      if (!IsWindow(control) || GetTickCount64() - start > static_cast<ULONGLONG>(timeout)) break;
      Sleep(20);
    }
    return Fail(L"control " + std::wstring(argv[3]) + L" reads \"" + text + L"\", not \"" + prefix + L"...\"");
  }
  if (command == L"set-text") {
    if (argc != 5) return Usage();
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[4]), SMTO_ABORTIFHUNG, 5000,
                             &result) ||
        !result)
      return Fail(L"WM_SETTEXT failed");
    return 0;
  }
  if (argc != 4) return Usage();
  if (command == L"text") {
    std::wstring text;
    if (!ReadText(control, text)) return Fail(L"WM_GETTEXT failed");
    Print(text);
    return 0;
  }
  if (command == L"click") {
    // A disabled button cannot be pressed by a user either.
    if (!IsWindowEnabled(control) || !IsWindowVisible(control))
      return Fail(L"control " + std::wstring(argv[3]) + L" is disabled or hidden");
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(control));
    return 0;
  }
  if (command == L"style") {
    Print(Hex(static_cast<unsigned long>(GetWindowLongW(control, GWL_STYLE))));
    return 0;
  }
  if (command == L"enabled") {
    Print(IsWindowEnabled(control) ? L"1" : L"0");
    return 0;
  }
  if (command == L"visible") {
    Print(IsWindowVisible(control) ? L"1" : L"0");
    return 0;
  }
  if (command == L"rect") {
    RECT rect = {};
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
    Print(std::to_wstring(rect.left) + L" " + std::to_wstring(rect.top) + L" " + std::to_wstring(rect.right) + L" " +
          std::to_wstring(rect.bottom));
    return 0;
  }
  if (command == L"image-size") {
    DWORD_PTR handle = 0;
    if (!SendMessageTimeoutW(control, STM_GETIMAGE, IMAGE_BITMAP, 0, SMTO_ABORTIFHUNG, 5000, &handle) || handle == 0)
      return Fail(L"control " + std::wstring(argv[3]) + L" holds no bitmap");
    BITMAP bitmap = {};
    if (GetObjectW(reinterpret_cast<HGDIOBJ>(handle), sizeof bitmap, &bitmap) == sizeof bitmap) {
      Print(std::to_wstring(bitmap.bmWidth) + L"x" + std::to_wstring(std::abs(bitmap.bmHeight)));
      return 0;
    }
    // GDI handles are private to their process under wine: a static control
    // that shows a bitmap takes the bitmap's size unless it keeps its own.
    LONG style = GetWindowLongW(control, GWL_STYLE);
    if (style & SS_REALSIZECONTROL) return Fail(L"bitmap not readable from here and the control keeps its own size");
    RECT rect = {};
    GetClientRect(control, &rect);
    Print(std::to_wstring(rect.right - rect.left) + L"x" + std::to_wstring(rect.bottom - rect.top));
    return 0;
  }
  return Usage();
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return 2;
  int code = Run(argc, argv);
  LocalFree(argv);
  return code;
}
