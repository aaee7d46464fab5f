// The HTML text area of the start and licence dialogs: the system's web
// browser control embedded in a child window over the dialog's text control,
// given the page from memory. When no browser can show the page, the text
// control shows a plain rendering instead.
#pragma once
#include <windows.h>
#include <exdisp.h>
#include <oleidl.h>

#include "sfx/logic/wide_text.h"
#include "support/common.h"

namespace kiv::win {

// The ambient download-control flags the site gives the browser: the page is
// shown, never run (no scripts, Java, ActiveX controls, behaviours, frames
// or downloads; offline and silent).
DWORD PageDownloadControl();

// The page as the browser reads it: a zero-filled movable block of six bytes
// per character plus 9, the UTF-8 byte-order mark, then the page in UTF-8
// (if the text cannot be encoded, the block starts with a zero byte).
// `used` gets the number of bytes that carry the page. Null when out of
// memory.
HGLOBAL MakePageBlock(const wchar* page, size_t* used);

// The container object the browser control talks to: one object, four
// interfaces; its identity is the client site. It also receives the
// browser's events, so that no link is followed inside the view.
class BrowserSite final : public IOleClientSite,
                          public IOleInPlaceSite,
                          public IOleInPlaceFrame,
                          public IDispatch {
 public:
  // Reference count 1; freed by its last Release.
  static BrowserSite* Create(HWND hostWindow);

  IUnknown* Browser() const { return browserObject_; }
  void SetBrowser(IUnknown* browser) { browserObject_ = browser; }
  const RECT& Rect() const { return rect_; }
  void SetRect(LONG width, LONG height) { rect_ = {0, 0, width, height}; }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IOleClientSite
  STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP GetContainer(IOleContainer** out) override;
  STDMETHODIMP ShowObject() override { return S_OK; }
  STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
  STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow (shared by the in-place site and the frame)
  STDMETHODIMP GetWindow(HWND* window) override;
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnUIActivate() override { return S_OK; }
  STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                LPRECT clip, LPOLEINPLACEFRAMEINFO frameInfo) override;
  STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
  STDMETHODIMP OnUIDeactivate(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP OnInPlaceDeactivate() override { return S_OK; }
  STDMETHODIMP DiscardUndoState() override { return E_NOTIMPL; }
  STDMETHODIMP DeactivateAndUndo() override { return E_NOTIMPL; }
  STDMETHODIMP OnPosRectChange(LPCRECT) override { return S_OK; }

  // IOleInPlaceUIWindow and IOleInPlaceFrame
  STDMETHODIMP GetBorder(LPRECT) override { return E_NOTIMPL; }
  STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
  STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
  STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return E_NOTIMPL; }
  STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
  STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveMenus(HMENU) override { return E_NOTIMPL; }
  STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
  STDMETHODIMP EnableModeless(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_OK; }

  // IDispatch: ambient properties and the browser's events.
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT names, LCID, DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO*,
                      UINT*) override;

 private:
  explicit BrowserSite(HWND hostWindow) : hostWindow_(hostWindow) {}
  ~BrowserSite() = default;

  LONG refCount_ = 1;
  HWND hostWindow_;
  IUnknown* browserObject_ = nullptr;
  RECT rect_ = {};
};

// One text area's view. Show may be called again; each call replaces the
// previous window and browser.
class HtmlView {
 public:
  // `displayScale`: horizontal display scale in percent (100 at 96 DPI).
  explicit HtmlView(int displayScale) : displayScale_(displayScale) {}
  ~HtmlView();
  HtmlView(const HtmlView&) = delete;
  HtmlView& operator=(const HtmlView&) = delete;

  // Shows `text` (HTML or plain) over `host`, a control of a dialog. The view
  // keeps its own copy of the text for as long as it shows it. Gives whether
  // the browser took the page (false: `host` shows the plain rendering).
  bool Show(HWND host, const wchar* text);
  // The browser goes; the host control stays as it is.
  void DestroyWindow();
  HWND Window() const { return window_; }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void CreateBrowser(HWND window);
  void CloseBrowser();
  void LoadPage();
  void ApplyZoom();
  void ShowFallback(HWND host);

  int displayScale_;
  HWND window_ = nullptr;
  BrowserSite* site_ = nullptr;
  IWebBrowser2* browser_ = nullptr;
  DWORD eventCookie_ = 0;
  WideText text_;
  bool oleInitialized_ = false;
  bool loaded_ = false;
};

}  // namespace kiv::win
