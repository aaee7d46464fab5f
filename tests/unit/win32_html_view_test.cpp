// The dialogs' HTML view and localisation against the real system (under wine
// here): the container's answers to the browser, the page bytes, the plain
// fallback in the host control, translated and scaled dialogs.
#ifdef _WIN32

#include "sfx/win32/html_view.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <exdispid.h>
#include <mshtmdid.h>
#include <olectl.h>

#include <chrono>
#include <string>
#include <vector>

#include "sfx/logic/message_catalog.h"
#include "sfx/win32/dialog_hook.h"
#include "sfx/win32/display_scale.h"
#include "sfx/win32/text_view.h"

namespace kiv::win {
namespace {

// The buffer starts zeroed, so a window without text gives an empty string; text beyond 2047
// characters is cut.
std::wstring WindowText(HWND window) {
  wchar_t text[2048] = {};
  GetWindowTextW(window, text, 2048);
  return text;
}

// A plain top-level window with an edit control, as a dialog's text area.
class HostWindow {
 public:
  // The parent is created without WS_VISIBLE, so no window appears during a run. The edit control
  // carries the style itself but stays off screen with its parent.
  HostWindow() {
    parent = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 10, 10, 300, 200, parent,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  // Destroying the parent destroys the edit control with it, so a test may also destroy the edit
  // control earlier by itself.
  ~HostWindow() { DestroyWindow(parent); }
  HWND parent;
  HWND edit;
};

// COM lets a caller compare IUnknown pointers to tell whether two interfaces belong to one object,
// so every route to IUnknown must give the same address, and references taken through different
// interfaces must add to one count.
TEST(BrowserSiteTest, InterfacesShareOneIdentityAndOneCount) {
  HostWindow host;
  BrowserSite* site = BrowserSite::Create(host.parent);
  ASSERT_NE(site, nullptr);
  IUnknown* identity = nullptr;
  ASSERT_EQ(site->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  const std::pair<const IID*, bool> cases[] = {
      {&IID_IOleClientSite, true}, {&IID_IOleInPlaceSite, true}, {&IID_IOleInPlaceFrame, true},
      {&IID_IDispatch, true},      {&IID_IStream, false},        {&IID_IOleContainer, false},
  };
  for (const auto& [iid, offered] : cases) {
    // The pointer starts as a non-null dummy, so the null check below proves that a refused
    // request really cleared it.
    void* out = reinterpret_cast<void*>(1);
    HRESULT result = site->QueryInterface(*iid, &out);
    EXPECT_EQ(result, offered ? S_OK : E_NOINTERFACE);
    if (!offered) {
      EXPECT_EQ(out, nullptr);
      continue;
    }
    // Every interface leads back to the same object.
    IUnknown* back = nullptr;
    // The cast from void* works for each offered interface, because a COM interface begins with
    // the three IUnknown methods.
    ASSERT_EQ(static_cast<IUnknown*>(out)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
    EXPECT_EQ(back, identity);
    back->Release();
    static_cast<IUnknown*>(out)->Release();
  }
  EXPECT_EQ(site->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  identity->Release();
  // The references taken above have been given back, so only the one from Create is left: 1 goes
  // to 2, back to 1, then to 0. After the last call the pointer must not be used.
  EXPECT_EQ(site->AddRef(), 2u);
  EXPECT_EQ(site->Release(), 1u);
  EXPECT_EQ(site->Release(), 0u);  // freed
}

TEST(BrowserSiteTest, WindowAndFrameAnswers) {
  HostWindow host;
  BrowserSite* site = BrowserSite::Create(host.edit);
  ASSERT_NE(site, nullptr);
  HWND window = nullptr;
  // GetWindow comes from IOleWindow, the base of both in-place interfaces. It is called through
  // the site interface here and through the frame interface at the end.
  EXPECT_EQ(static_cast<IOleInPlaceSite*>(site)->GetWindow(&window), S_OK);
  EXPECT_EQ(window, host.edit);
  IOleInPlaceFrame* frame = nullptr;
  // Another non-null dummy: the answer must set it to null, which tells the browser that there is
  // no separate document window.
  IOleInPlaceUIWindow* document = reinterpret_cast<IOleInPlaceUIWindow*>(1);
  RECT position = {}, clip = {};
  OLEINPLACEFRAMEINFO info = {};
  ASSERT_EQ(site->GetWindowContext(&frame, &document, &position, &clip, &info), S_OK);
  EXPECT_EQ(frame, static_cast<IOleInPlaceFrame*>(site));
  EXPECT_EQ(document, nullptr);
  RECT client = {};
  GetClientRect(host.edit, &client);
  EXPECT_TRUE(EqualRect(&position, &client) && EqualRect(&clip, &client));
  EXPECT_EQ(info.cb, sizeof(OLEINPLACEFRAMEINFO));
  EXPECT_EQ(info.hwndFrame, host.edit);
  EXPECT_FALSE(info.fMDIApp);
  // GetWindowContext hands out the frame with a reference of its own. Without this release the one
  // at the end of the test would not be the last.
  frame->Release();
  // The window goes while the site still lives; from then on GetWindow has to report S_FALSE
  // instead of handing out a dead handle.
  DestroyWindow(host.edit);
  EXPECT_EQ(static_cast<IOleInPlaceFrame*>(site)->GetWindow(&window), S_FALSE);
  site->Release();
}

TEST(BrowserSiteTest, ThePageMayNotRunAnythingNorLeave) {
  // No host window is needed here, as these answers come from Invoke and GetIDsOfNames alone.
  BrowserSite* site = BrowserSite::Create(nullptr);
  ASSERT_NE(site, nullptr);
  // The ambient download control: no scripts, Java, ActiveX, downloads.
  VARIANT result = {};
  DISPPARAMS none = {};
  ASSERT_EQ(site->Invoke(DISPID_AMBIENT_DLCONTROL, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                         nullptr),
            S_OK);
  ASSERT_EQ(result.vt, VT_I4);
  DWORD flags = DWORD(result.lVal);
  // The flags are checked one at a time so that a failure prints the missing one in hexadecimal.
  for (DWORD off : {DWORD(DLCTL_NO_SCRIPTS), DWORD(DLCTL_NO_JAVA), DWORD(DLCTL_NO_RUNACTIVEXCTLS),
                    DWORD(DLCTL_NO_DLACTIVEXCTLS), DWORD(DLCTL_NO_FRAMEDOWNLOAD), DWORD(DLCTL_NO_BEHAVIORS),
                    DWORD(DLCTL_FORCEOFFLINE)})
    EXPECT_EQ(flags & off, off) << std::hex << off;
  EXPECT_EQ(flags & DWORD(DLCTL_DLIMAGES | DLCTL_VIDEOS | DLCTL_BGSOUNDS), 0u);
  // Any other property or name is unknown.
  EXPECT_EQ(site->Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                         nullptr),
            DISP_E_MEMBERNOTFOUND);
  // The starting value 7 differs from DISPID_UNKNOWN, so the check below shows that the call wrote
  // the id.
  DISPID id = 7;
  LPOLESTR name = const_cast<LPOLESTR>(L"anything");
  EXPECT_EQ(site->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);

  // Before the page is left: (browser, URL, flags, frame, post data, headers,
  // cancel), in reverse order. Only the blank page passes; a file link and a
  // script link are cancelled (web links are cancelled too and go to the
  // user's browser, which a test cannot start here).
  for (const auto& [url, cancelled] : {std::pair<const wchar_t*, bool>{L"about:blank", false},
                                       {L"file:///C:/windows/notepad.exe", true},
                                       {L"javascript:alert(1)", true}}) {
    VARIANT address = {};
    address.vt = VT_BSTR;
    address.bstrVal = SysAllocString(url);
    // The URL arrives as a reference to a VARIANT that holds the string, not as the string itself,
    // so the test wraps it in the same two layers.
    VARIANT addressReference = {};
    addressReference.vt = VT_BYREF | VT_VARIANT;
    addressReference.pvarVal = &address;
    // Cancel starts as false. For about:blank it must stay so, and for the other links the handler
    // has to write VARIANT_TRUE through the pointer.
    VARIANT_BOOL cancel = VARIANT_FALSE;
    // Seven zeroed arguments are VT_EMPTY until set. With the order reversed, the URL, second of
    // seven, lands at index 5 and cancel, the last, at index 0.
    std::vector<VARIANTARG> arguments(7);
    arguments[0].vt = VT_BYREF | VT_BOOL;
    arguments[0].pboolVal = &cancel;
    arguments[5] = addressReference;
    DISPPARAMS parameters = {arguments.data(), nullptr, 7, 0};
    EXPECT_EQ(site->Invoke(DISPID_BEFORENAVIGATE2, IID_NULL, 0, DISPATCH_METHOD, &parameters, nullptr, nullptr,
                           nullptr),
              S_OK);
    EXPECT_EQ(cancel, cancelled ? VARIANT_TRUE : VARIANT_FALSE);
    // The string belongs to the test, which frees it once Invoke has returned; addressReference
    // only points at it.
    SysFreeString(address.bstrVal);
  }
  // No new window for the page.
  VARIANT_BOOL cancel = VARIANT_FALSE;
  // This event has two arguments, the new browser object and cancel. Reversed, cancel is again at
  // index 0; the object stays empty.
  std::vector<VARIANTARG> arguments(2);
  arguments[0].vt = VT_BYREF | VT_BOOL;
  arguments[0].pboolVal = &cancel;
  DISPPARAMS parameters = {arguments.data(), nullptr, 2, 0};
  site->Invoke(DISPID_NEWWINDOW2, IID_NULL, 0, DISPATCH_METHOD, &parameters, nullptr, nullptr, nullptr);
  EXPECT_EQ(cancel, VARIANT_TRUE);
  site->Release();
}

TEST(HtmlViewTest, PageBytesAreUtf8BehindAByteOrderMark) {
  const wchar page[] = u"<p>é 中\U0001F600</p>";
  size_t used = 0;
  HGLOBAL block = MakePageBlock(page, &used);
  ASSERT_NE(block, nullptr);
  // Three bytes of mark, then é in two bytes, 中 in three and the emoji, a surrogate pair in the
  // source, in four: 20 bytes in all.
  const std::string expected = "\xEF\xBB\xBF<p>\xC3\xA9 \xE4\xB8\xAD\xF0\x9F\x98\x80</p>";
  EXPECT_EQ(used, expected.size());
  size_t length = std::char_traits<char16_t>::length(page);
  // The page is 12 UTF-16 units long, as the emoji counts twice, so the block must hold at least
  // 12 * 6 + 9 = 81 bytes.
  EXPECT_GE(GlobalSize(block), length * 6 + 9);
  auto* bytes = static_cast<const char*>(GlobalLock(block));
  EXPECT_EQ(std::string(bytes, used), expected);
  // Bytes 20 to 80 must be zero, so whatever follows the page in the block is never stray memory.
  // The loop stops at the first byte that is not.
  for (size_t i = used; i < length * 6 + 9; ++i) ASSERT_EQ(bytes[i], 0) << i;
  GlobalUnlock(block);
  GlobalFree(block);
}

TEST(HtmlViewTest, WithoutABrowserTheHostShowsThePlainTextAtOnce) {
  // wine has no browser engine (and the test prefixes turn its HTML library
  // off): the view falls back to the host control.
  HostWindow host;
  HtmlView view(100);
  std::u16string text = u"<b>Read</b> me&nbsp;<br>now</p>after";
  // A steady clock is used, so a change of the system time during the wait cannot distort the
  // measured seconds.
  auto start = std::chrono::steady_clock::now();
  bool shown = view.Show(host.edit, text.c_str());
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(shown);
  EXPECT_LT(seconds, 9.0);  // no ten-second wait for a document that cannot come
  EXPECT_EQ(view.Window(), nullptr);
  EXPECT_TRUE(IsWindowVisible(host.edit) || !IsWindowVisible(host.parent));
  // IsWindowVisible also looks at the parents, and this parent is hidden, so the control's own
  // style bit is what shows that it was not left hidden.
  EXPECT_TRUE(GetWindowLongPtrW(host.edit, GWL_STYLE) & WS_VISIBLE);
  // The tags are gone, the space from &nbsp; before the break is dropped, <br> gives one line
  // break and </p> gives two, which leaves an empty line.
  EXPECT_EQ(WindowText(host.edit), L"Read me\r\nnow\r\n\r\nafter");
  // The view kept its own copy: the caller's text may go.
  text.assign(text.size(), u'x');
  TextView area;
  area.Attach(host.edit);
  // Three line breaks in a row come out as two, so at most one empty line stays between the
  // paragraphs.
  EXPECT_FALSE(area.Show(u"Plain\r\n\r\n\r\ntext"));
  EXPECT_EQ(WindowText(host.edit), L"Plain\r\n\r\ntext");
  area.Clear();
  EXPECT_EQ(WindowText(host.edit), L"");
}

// A dialog made from a template in memory: a caption, a button and a label.
class TemplateDialog {
 public:
  // Builds the binary DLGTEMPLATE layout as a run of 16-bit words: header, menu, class, title and
  // font, then one record for each control. The system reads it by position, so no word may be
  // left out or moved.
  explicit TemplateDialog(const wchar_t* caption) {
    std::vector<WORD> t;
    // The low word goes first, as a 32-bit value lies in memory on Windows.
    auto dword = [&](DWORD v) { t.push_back(LOWORD(v)), t.push_back(HIWORD(v)); };
    auto text = [&](const wchar_t* s) {
      for (; *s; ++s) t.push_back(WORD(*s));
      t.push_back(0);
    };
    // Each control record must begin on a 32-bit boundary. The vector counts 16-bit words, so an
    // odd count needs one word of padding.
    auto align = [&] {
      if (t.size() % 2) t.push_back(0);
    };
    // DS_SETFONT makes the system expect a point size and a font name after the title. WS_VISIBLE
    // is absent, so the dialogs stay hidden.
    dword(WS_POPUP | WS_CAPTION | DS_SETFONT);
    dword(0);
    // This count must match the number of control() calls below, or the system would read too few
    // records or run past the end.
    t.push_back(2);  // controls
    for (WORD v : {10, 10, 200, 100}) t.push_back(v);
    t.push_back(0);  // menu
    t.push_back(0);  // class
    text(caption);
    t.push_back(8);
    text(L"MS Shell Dlg");
    auto control = [&](WORD cls, DWORD style, std::initializer_list<WORD> box, WORD id, const wchar_t* s) {
      align();
      dword(style | WS_CHILD | WS_VISIBLE);
      dword(0);
      for (WORD v : box) t.push_back(v);
      t.push_back(id);
      // 0xFFFF announces that a number for a predefined window class follows instead of a class
      // name: 0x0080 is a button, 0x0082 a static label.
      t.push_back(0xFFFF);
      t.push_back(cls);
      text(s);
      // The closing zero says that the control has no creation data.
      t.push_back(0);
    };
    control(0x0080, BS_PUSHBUTTON, {20, 60, 50, 14}, IDOK, L"Install");
    control(0x0082, SS_LEFT, {20, 20, 100, 10}, 101, L"Folder");
    templ_ = t;
  }
  // The dialog is modeless and has no owner, so the call returns at once and the caller must
  // destroy the window. One template can make several dialogs, before and after a catalogue
  // change.
  HWND Create(DLGPROC procedure) {
    return CreateDialogIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(templ_.data()),
                                      nullptr, procedure, 0);
  }

 private:
  std::vector<WORD> templ_;
};

// Keys are computed with the catalogue's own functions instead of being written out, so the
// entries in the tests stay in step with the lookup.
std::u16string Key(char kind, const char16_t* context, const char16_t* text) {
  wchar hex[9];
  FormatCatalogKey(CatalogKey(kind, context, text), hex);
  return hex;
}

// The hook sees each message before the procedure answers. The name given here must equal the
// context in the tests' keys, otherwise no entry would match.
INT_PTR CALLBACK HookedProcedure(HWND dialog, UINT message, WPARAM, LPARAM) {
  DialogHook(dialog, message, u"TESTDLG");
  return message == WM_INITDIALOG;
}

class LocaliseTest : public ::testing::Test {
 protected:
  // The catalogue outlives a single test, so it is emptied after each one; otherwise its entries
  // would change the dialogs of the next.
  ~LocaliseTest() override { Catalog().Clear(); }
  void LoadBlock(const std::u16string& text) {
    std::u16string block = u"\r\n" + text;
    Catalog().LoadBlockText(block.c_str(), block.size());
  }
  static SIZE ClientSize(HWND window) {
    RECT r = {};
    GetClientRect(window, &r);
    return {r.right, r.bottom};
  }
  // GetWindowRect answers in screen coordinates. Mapping the rectangle as two points turns both
  // corners into the dialog's client coordinates, which can be compared between dialogs in
  // different places.
  static RECT ChildRect(HWND dialog, int id) {
    RECT r = {};
    GetWindowRect(GetDlgItem(dialog, id), &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }
};

TEST_F(LocaliseTest, TextsAreTranslatedAndTheDialogScaledInProportion) {
  TemplateDialog plain(L"Caption");
  // The reference dialog is created while the catalogue is still empty, so it keeps its original
  // texts and size for the comparisons.
  HWND reference = plain.Create(HookedProcedure);
  ASSERT_NE(reference, nullptr);
  // The entry with an empty text holds the scale in percent, width before height: 150*200 makes a
  // client area of 300 by 150 pixels about 450 by 300.
  LoadBlock(Key('$', u"TESTDLG", u"Caption") + u"=\"Setup\"\r\n" + Key('$', u"TESTDLG", u"Install") +
            u"=\"Go\"\r\n" + Key('$', u"TESTDLG", u"") + u"=\"150*200\"\r\n");
  HWND scaled = plain.Create(HookedProcedure);
  ASSERT_NE(scaled, nullptr);
  EXPECT_EQ(WindowText(scaled), L"Setup");
  EXPECT_EQ(WindowText(GetDlgItem(scaled, IDOK)), L"Go");
  EXPECT_EQ(WindowText(GetDlgItem(scaled, 101)), L"Folder");  // no entry: unchanged
  SIZE before = ClientSize(reference), after = ClientSize(scaled);
  EXPECT_NEAR(after.cx, before.cx * 3 / 2, 3);
  EXPECT_NEAR(after.cy, before.cy * 2, 3);
  // Position and size are checked separately, since a control that grew without moving would no
  // longer fit the enlarged dialog. The margins allow for rounding.
  RECT button = ChildRect(reference, IDOK), moved = ChildRect(scaled, IDOK);
  EXPECT_NEAR(moved.left, button.left * 3 / 2, 4);
  EXPECT_NEAR(moved.top, button.top * 2, 4);
  EXPECT_NEAR(moved.right - moved.left, (button.right - button.left) * 3 / 2, 3);
  EXPECT_NEAR(moved.bottom - moved.top, (button.bottom - button.top) * 2, 3);
  DestroyWindow(scaled);

  // A scale of 0 or an absurd one is ignored; the texts are still translated.
  for (const char16_t* value : {u"0*0", u"150*1000", u"49*100"}) {
    LoadBlock(Key('$', u"TESTDLG", u"Install") + u"=\"Go\"\r\n" + Key('$', u"TESTDLG", u"") + u"=\"" + value +
              u"\"\r\n");
    EXPECT_FALSE(UsableDialogScale(u"TESTDLG").Scaled());
    HWND ignored = plain.Create(HookedProcedure);
    SIZE size = ClientSize(ignored);
    EXPECT_EQ(size.cx, before.cx);
    EXPECT_EQ(size.cy, before.cy);
    EXPECT_EQ(WindowText(GetDlgItem(ignored, IDOK)), L"Go");
    DestroyWindow(ignored);
  }
  DestroyWindow(reference);
}

TEST_F(LocaliseTest, RightToLeftWhenTheCatalogueAsksForIt) {
  TemplateDialog plain(L"Caption");
  // Created before the entry is loaded, this dialog shows that the layout is left to right by
  // default.
  HWND left = plain.Create(HookedProcedure);
  EXPECT_EQ(GetWindowLongPtrW(left, GWL_EXSTYLE) & WS_EX_LAYOUTRTL, 0);
  LoadBlock(Key('$', u"LTR", u"LTR") + u"=\"RTL\"\r\n");
  // The direction is worked out after the block is loaded and before the dialog is created, as the
  // dialog takes the direction in force at its creation.
  Catalog().SetTextDirection(false);
  HWND right = plain.Create(HookedProcedure);
  EXPECT_NE(GetWindowLongPtrW(right, GWL_EXSTYLE) & WS_EX_LAYOUTRTL, 0);
  DestroyWindow(left);
  DestroyWindow(right);
  // The direction is set again from the emptied catalogue, so that right-to-left layout does not
  // carry over into later tests.
  Catalog().Clear();
  Catalog().SetTextDirection(false);
}

TEST(DisplayScaleTest, StretchKeepsTheProportionWithinTheLimit) {
  HDC screen = GetDC(nullptr);
  HBITMAP source = CreateCompatibleBitmap(screen, 40, 20);
  ReleaseDC(nullptr, screen);
  const struct {
    int width, limit, expectWidth, expectHeight;
  } cases[] = {{50, 100, 50, 25}, {80, 30, 80, 30}, {40, 20, 40, 20}};
  for (const auto& c : cases) {
    HBITMAP copy = StretchBitmap(source, c.width, c.limit);
    ASSERT_NE(copy, nullptr);
    BITMAP info = {};
    GetObjectW(copy, sizeof info, &info);
    EXPECT_EQ(info.bmWidth, c.expectWidth);
    EXPECT_EQ(info.bmHeight, c.expectHeight);
    DeleteObject(copy);
  }
  EXPECT_EQ(StretchBitmap(nullptr, 10, 10), nullptr);
  DeleteObject(source);
  // The scale follows the screen's dots per inch (96 in a plain prefix).
  EXPECT_EQ(DisplayScaleX(100) > 124 || DisplayScaleY(100) > 124, IsHighDpi());
}

}  // namespace
}  // namespace kiv::win

#endif  // _WIN32
