// sample_dialog: a small dialog that the GUI tests drive to check their own
// tools (tests/gui/tooling_test.sh). Caption and label are Chinese, in the
// dialog font "MS Shell Dlg", as in the module's dialogs.
//
//   sample_dialog [OUTFILE]
//
// Exit code: the id of the button that closed the dialog (1 OK, 2 Cancel).
// On OK the edit box's text is written to OUTFILE in UTF-8, so that a test
// sees what the program itself read.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int kLabelId = 100;
constexpr int kEditId = 101;
constexpr wchar_t kCaption[] = L"示例对话框";
constexpr wchar_t kLabel[] = L"请输入文件夹名称:";
constexpr wchar_t kInitialText[] = L"初始文本";

const wchar_t* outputFile = nullptr;

// Builds a DLGTEMPLATE in memory; every item starts on a DWORD boundary.
class TemplateWriter {
 public:
  void Word(uint16_t value) { data_.push_back(value); }
  void Dword(uint32_t value) {
    Word(static_cast<uint16_t>(value & 0xFFFF));
    Word(static_cast<uint16_t>(value >> 16));
  }
  void Text(const wchar_t* text) {
    for (; *text; ++text) Word(static_cast<uint16_t>(*text));
    Word(0);
  }
  void Align() {
    if (data_.size() % 2) Word(0);
  }
  void Item(uint32_t style, short x, short y, short cx, short cy, uint16_t id, uint16_t atom, const wchar_t* text) {
    Align();
    Dword(style | WS_CHILD | WS_VISIBLE);
    Dword(0);  // extended style
    Word(x), Word(y), Word(cx), Word(cy);
    Word(id);
    Word(0xFFFF), Word(atom);  // predefined class
    Text(text);
    Word(0);  // no creation data
  }
  const void* Data() const { return data_.data(); }

 private:
  std::vector<uint16_t> data_;
};

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SetDlgItemTextW(dialog, kEditId, kInitialText);
      return TRUE;
    case WM_COMMAND: {
      int id = LOWORD(wParam);
      if (id != IDOK && id != IDCANCEL) return FALSE;
      if (id == IDOK && outputFile != nullptr) {
        wchar_t text[1024] = {};
        int length = GetDlgItemTextW(dialog, kEditId, text, 1024);
        char utf8[4096];
        int size = WideCharToMultiByte(CP_UTF8, 0, text, length, utf8, sizeof utf8, nullptr, nullptr);
        HANDLE file = CreateFileW(outputFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
          DWORD written = 0;
          WriteFile(file, utf8, size, &written, nullptr);
          CloseHandle(file);
        }
      }
      EndDialog(dialog, id);
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv != nullptr && argc > 1) outputFile = argv[1];

  TemplateWriter dialog;
  dialog.Dword(DS_MODALFRAME | DS_SETFONT | DS_SHELLFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU |
               WS_VISIBLE);
  dialog.Dword(0);
  dialog.Word(4);  // items
  dialog.Word(0), dialog.Word(0), dialog.Word(220), dialog.Word(80);
  dialog.Word(0);  // no menu
  dialog.Word(0);  // standard dialog class
  dialog.Text(kCaption);
  dialog.Word(9);
  dialog.Text(L"MS Shell Dlg");
  dialog.Item(SS_LEFT, 10, 10, 200, 12, kLabelId, 0x0082, kLabel);
  dialog.Item(ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 10, 26, 200, 14, kEditId, 0x0081, L"");
  dialog.Item(BS_DEFPUSHBUTTON | WS_TABSTOP, 104, 56, 50, 14, IDOK, 0x0080, L"确定");
  dialog.Item(BS_PUSHBUTTON | WS_TABSTOP, 160, 56, 50, 14, IDCANCEL, 0x0080, L"取消");

  INT_PTR result = DialogBoxIndirectParamW(instance, static_cast<LPCDLGTEMPLATEW>(dialog.Data()), nullptr,
                                           DialogProc, 0);
  if (argv != nullptr) LocalFree(argv);
  return result < 0 ? 3 : static_cast<int>(result);
}
