// sample_dialog: a small dialog that the GUI tests drive to check their own
// tools (tests/gui/tooling_test.sh). Caption and label are Chinese, in the
// dialog font "MS Shell Dlg", as in the module's dialogs; it has the kinds of
// controls the module's dialogs have: an edit box, a drop-down combo box with
// an edit field, a static text that changes by itself (a counter, every
// 100 ms), a picture (a 32x24 bitmap), and a message box behind Cancel.
//
//   sample_dialog [OUTFILE]
//
// Exit code: the id of the button that closed the dialog (1 OK, 2 Cancel,
// after the message box's OK). On OK the texts of the edit box and of the
// combo box are written to OUTFILE in UTF-8, one a line, so that a test sees
// what the program itself read.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int kLabelId = 100;
constexpr int kEditId = 101;
constexpr int kComboId = 102;
constexpr int kCounterId = 103;
constexpr int kPictureId = 104;
constexpr UINT_PTR kTimerId = 1;
constexpr wchar_t kCaption[] = L"示例对话框";
constexpr wchar_t kLabel[] = L"请输入文件夹名称:";
constexpr wchar_t kInitialText[] = L"初始文本";

const wchar_t* outputFile = nullptr;
int counter = 0;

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
    case WM_INITDIALOG: {
      SetDlgItemTextW(dialog, kEditId, kInitialText);
      SetDlgItemTextW(dialog, kComboId, L"C:\\目标");
      SetDlgItemTextW(dialog, kCounterId, L"计数 0");
      HBITMAP bitmap = CreateBitmap(32, 24, 1, 32, nullptr);
      SendDlgItemMessageW(dialog, kPictureId, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
      SetTimer(dialog, kTimerId, 100, nullptr);
      return TRUE;
    }
    case WM_TIMER:
      SetDlgItemTextW(dialog, kCounterId, (L"计数 " + std::to_wstring(++counter)).c_str());
      return TRUE;
    case WM_COMMAND: {
      int id = LOWORD(wParam);
      if (id != IDOK && id != IDCANCEL) return FALSE;
      if (id == IDCANCEL &&
          MessageBoxW(dialog, L"确定要取消吗?", L"确认", MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
        return TRUE;
      if (id == IDOK && outputFile != nullptr) {
        wchar_t edit[1024] = {}, combo[1024] = {};
        GetDlgItemTextW(dialog, kEditId, edit, 1024);
        GetDlgItemTextW(dialog, kComboId, combo, 1024);
        std::wstring text = std::wstring(edit) + L"\n" + combo + L"\n";
        char utf8[8192];
        int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8, sizeof utf8,
                                       nullptr, nullptr);
        HANDLE file = CreateFileW(outputFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
          DWORD written = 0;
          WriteFile(file, utf8, size, &written, nullptr);
          CloseHandle(file);
        }
      }
      KillTimer(dialog, kTimerId);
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
  dialog.Word(7);  // items
  dialog.Word(0), dialog.Word(0), dialog.Word(220), dialog.Word(110);
  dialog.Word(0);  // no menu
  dialog.Word(0);  // standard dialog class
  dialog.Text(kCaption);
  dialog.Word(9);
  dialog.Text(L"MS Shell Dlg");
  dialog.Item(SS_LEFT, 10, 10, 200, 12, kLabelId, 0x0082, kLabel);
  dialog.Item(ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 10, 26, 200, 14, kEditId, 0x0081, L"");
  dialog.Item(CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP, 10, 44, 200, 60, kComboId, 0x0085, L"");
  dialog.Item(SS_LEFT, 10, 64, 80, 12, kCounterId, 0x0082, L"");
  dialog.Item(SS_BITMAP, 100, 62, 20, 20, kPictureId, 0x0082, L"");
  dialog.Item(BS_DEFPUSHBUTTON | WS_TABSTOP, 104, 88, 50, 14, IDOK, 0x0080, L"确定");
  dialog.Item(BS_PUSHBUTTON | WS_TABSTOP, 160, 88, 50, 14, IDCANCEL, 0x0080, L"取消");

  INT_PTR result = DialogBoxIndirectParamW(instance, static_cast<LPCDLGTEMPLATEW>(dialog.Data()), nullptr,
                                           DialogProc, 0);
  if (argv != nullptr) LocalFree(argv);
  return result < 0 ? 3 : static_cast<int>(result);
}
