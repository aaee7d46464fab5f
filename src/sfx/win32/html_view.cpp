/*
 * Shows a page from memory in the system's browser control and falls back to plain text if that
 * fails. Show creates a child window, and the whole browser start and page load run inside its
 * WM_CREATE, so `loaded_` holds the outcome when CreateWindowExW returns. Destroying the window
 * takes the reverse path: WM_DESTROY runs CloseBrowser, which disconnects the events and gives up
 * the COM references. The BrowserSite between view and browser is reference counted and may be
 * held by both. Show, the window procedure and the destructor belong on one thread, the one on
 * which OLE was initialised.
 */
#include "sfx/win32/html_view.h"

#include <commctrl.h>
#include <docobj.h>
#include <exdispid.h>
#include <mshtmdid.h>
#include <new>
#include <shellapi.h>

#include "sfx/logic/html_text.h"
#include "sfx/win32/message_wait.h"
#include "sfx/win32/text_view.h"
#include "sfx/win32/win32_text.h"
#include "support/text.h"

namespace kiv::win {
namespace {

constexpr wchar_t kClassName[] = L"KivHtmlClassName";
// Limits two separate waits, one for the document in LoadPage and one for the ready state in
// ApplyZoom.
constexpr DWORD kWaitMilliseconds = 10000;
// One fixed zoom for any display scale above 100: 125 and 200 percent both get 150.
constexpr int kZoomPercent = 150;

// A non-null result carries a reference that the caller must release. A null object gives null, so
// callers can pass on an unchecked pointer.
template <typename T>
T* Query(IUnknown* object, REFIID iid) {
  void* out = nullptr;
  if (object == nullptr || FAILED(object->QueryInterface(iid, &out))) return nullptr;
  return static_cast<T*>(out);
}

// A VARIANT_BOOL parameter given by reference, or null.
VARIANT_BOOL* BoolReference(VARIANTARG& argument) {
  return argument.vt == (VT_BYREF | VT_BOOL) ? argument.pboolVal : nullptr;
}

// A string parameter, given directly or through a variant reference.
const wchar_t* StringArgument(const VARIANTARG& argument) {
  // The returned text still belongs to the event's argument: it is neither copied nor to be freed,
  // and is good for the duration of the event call.
  if (argument.vt == VT_BSTR) return argument.bstrVal;
  if (argument.vt == (VT_BYREF | VT_BSTR) && argument.pbstrVal != nullptr) return *argument.pbstrVal;
  if (argument.vt == (VT_BYREF | VT_VARIANT) && argument.pvarVal != nullptr && argument.pvarVal->vt == VT_BSTR)
    return argument.pvarVal->bstrVal;
  return nullptr;
}

// The view's answer to a page about to be left for `url`: cancelled, and web
// or mail links handed to the user's own programs.
void AnswerLeaving(const wchar_t* url, VARIANT_BOOL* cancel) {
  NavigationAnswer answer = AnswerNavigation(url != nullptr ? K(url) : nullptr);
  // Every answer but kAllow cancels, so a link opened outside also leaves the view on its page.
  if (cancel != nullptr) *cancel = answer == NavigationAnswer::kAllow ? VARIANT_FALSE : VARIANT_TRUE;
  // Without a cancel flag the navigation cannot be stopped, and the link would open outside while
  // the view followed it too.
  if (answer == NavigationAnswer::kOpenOutside && cancel != nullptr)
    ShellExecuteW(nullptr, L"open", url, nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace

DWORD PageDownloadControl() {
  return DLCTL_NO_SCRIPTS | DLCTL_NO_JAVA | DLCTL_NO_RUNACTIVEXCTLS | DLCTL_NO_DLACTIVEXCTLS |
         DLCTL_NO_FRAMEDOWNLOAD | DLCTL_NO_BEHAVIORS | DLCTL_NO_CLIENTPULL | DLCTL_NOFRAMES | DLCTL_SILENT |
         DLCTL_FORCEOFFLINE;
}

HGLOBAL MakePageBlock(const wchar* page, size_t* used) {
  size_t length = 0;
  while (page[length] != 0) ++length;
  // UTF-8 takes at most three bytes per UTF-16 unit, so six leave ample room after the 3-byte
  // mark. Ten characters give 69 bytes: 3 for the mark and 66 for at most 30 bytes of text and its
  // zero.
  size_t size = length * 6 + 9;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  if (block == nullptr) return nullptr;
  auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
  if (bytes == nullptr) {
    GlobalFree(block);
    return nullptr;
  }
  bytes[0] = 0xEF;
  bytes[1] = 0xBB;
  bytes[2] = 0xBF;
  size_t count = 0;
  if (WideToUtf8(page, reinterpret_cast<char*>(bytes + 3), size - 3)) {
    // The count starts behind the mark and so includes it: the page "ab" gives 5. The scan ends at
    // the zero that follows the text.
    count = 3;
    while (bytes[count] != 0) ++count;
  } else {
    // A failed conversion may have left part of the text, so the whole block is cleared, mark
    // included, and `used` becomes 0.
    for (size_t i = 0; i < size; ++i) bytes[i] = 0;
  }
  GlobalUnlock(block);
  if (used != nullptr) *used = count;
  return block;
}

// --- the site ------------------------------------------------------------------

BrowserSite* BrowserSite::Create(HWND hostWindow) {
  // The module keeps the C++ allocation runtime out: the process heap.
  void* memory = HeapAlloc(GetProcessHeap(), 0, sizeof(BrowserSite));
  // Built in place on heap memory, so the object must never be freed with delete; Release undoes
  // both steps by hand.
  return memory != nullptr ? new (memory) BrowserSite(hostWindow) : nullptr;
}

// The bases have different addresses, so each interface needs its own cast. IUnknown is answered
// through IOleClientSite every time, because COM compares that pointer to tell whether two
// interfaces belong to one object. The event interface has no methods of its own beyond IDispatch
// and shares its pointer.
STDMETHODIMP BrowserSite::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite)) {
    *out = static_cast<IOleClientSite*>(this);
  } else if (IsEqualIID(iid, IID_IOleInPlaceSite)) {
    *out = static_cast<IOleInPlaceSite*>(this);
  } else if (IsEqualIID(iid, IID_IOleInPlaceFrame)) {
    *out = static_cast<IOleInPlaceFrame*>(this);
  } else if (IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID_DWebBrowserEvents2)) {
    *out = static_cast<IDispatch*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) BrowserSite::AddRef() { return ULONG(InterlockedIncrement(&refCount_)); }

STDMETHODIMP_(ULONG) BrowserSite::Release() {
  // The result of the decrement is kept in a local, since the object and its counter may be gone
  // by the return.
  LONG count = InterlockedDecrement(&refCount_);
  if (count == 0) {
    // Covers a site that still holds its browser at the end. CloseBrowser clears the pointer after
    // its own release, so the reference is not given up twice.
    if (browserObject_ != nullptr) browserObject_->Release();
    browserObject_ = nullptr;
    this->~BrowserSite();
    HeapFree(GetProcessHeap(), 0, this);
  }
  return ULONG(count);
}

STDMETHODIMP BrowserSite::GetContainer(IOleContainer** out) {
  if (out != nullptr) *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP BrowserSite::GetWindow(HWND* window) {
  if (window == nullptr) return E_POINTER;
  if (!IsWindow(hostWindow_)) {
    *window = nullptr;
    return S_FALSE;
  }
  *window = hostWindow_;
  return S_OK;
}

STDMETHODIMP BrowserSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                           LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO frameInfo) {
  if (frame != nullptr) {
    *frame = static_cast<IOleInPlaceFrame*>(this);
    // The frame pointer handed out is a new reference, which the browser releases.
    AddRef();
  }
  // A null document window tells the browser that the frame and the document window are the same.
  if (document != nullptr) *document = nullptr;
  RECT client = {};
  GetClientRect(hostWindow_, &client);
  if (position != nullptr) *position = client;
  if (clip != nullptr) *clip = client;
  if (frameInfo != nullptr) {
    frameInfo->cb = sizeof(OLEINPLACEFRAMEINFO);
    frameInfo->fMDIApp = FALSE;
    frameInfo->hwndFrame = hostWindow_;
    frameInfo->haccel = nullptr;
    frameInfo->cAccelEntries = 0;
  }
  return S_OK;
}

STDMETHODIMP BrowserSite::GetIDsOfNames(REFIID, LPOLESTR*, UINT names, LCID, DISPID* ids) {
  if (ids != nullptr && names > 0) ids[0] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

// Serves both the browser's questions about its surroundings and its events. Arguments are stored
// last to first, so parameter p of n, counted from 1, is at index n - p: in a seven-parameter
// event the URL, second, is at 5 and the cancel flag, seventh, at 0. The count is checked before
// any index is used.
STDMETHODIMP BrowserSite::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT* result,
                                 EXCEPINFO*, UINT*) {
  UINT count = parameters != nullptr ? parameters->cArgs : 0;
  VARIANTARG* arguments = parameters != nullptr ? parameters->rgvarg : nullptr;
  switch (id) {
    case DISPID_AMBIENT_DLCONTROL:
      // Asked before the page loads: what the page may do.
      if (result == nullptr) return E_POINTER;
      result->vt = VT_I4;
      result->lVal = LONG(PageDownloadControl());
      return S_OK;
    case DISPID_BEFORENAVIGATE2:
      // (browser, URL, flags, target frame, post data, headers, cancel),
      // given in reverse order.
      if (count < 7 || arguments == nullptr) return E_INVALIDARG;
      AnswerLeaving(StringArgument(arguments[5]), BoolReference(arguments[0]));
      return S_OK;
    case DISPID_NEWWINDOW2:
      // (browser, cancel): no window of its own for the page.
      if (count < 2 || arguments == nullptr) return E_INVALIDARG;
      if (VARIANT_BOOL* cancel = BoolReference(arguments[0])) *cancel = VARIANT_TRUE;
      return S_OK;
    case DISPID_NEWWINDOW3:
      // (browser, cancel, flags, URL of the page, URL): as a link.
      if (count < 5 || arguments == nullptr) return E_INVALIDARG;
      if (VARIANT_BOOL* cancel = BoolReference(arguments[3])) {
        // AnswerLeaving may write "not cancelled" for an allowed address, so the flag is set again
        // afterwards: no new window opens for any answer.
        AnswerLeaving(StringArgument(arguments[0]), cancel);
        *cancel = VARIANT_TRUE;
      }
      return S_OK;
  }
  return DISP_E_MEMBERNOTFOUND;
}

// --- the view ------------------------------------------------------------------

HtmlView::~HtmlView() {
  // The window goes first, because its WM_DESTROY releases COM objects, which must happen before
  // OLE is shut down.
  DestroyWindow();
  if (oleInitialized_) OleUninitialize();
}

void HtmlView::DestroyWindow() {
  // The dialog may already have destroyed this child along with itself; CloseBrowser has then run
  // from that WM_DESTROY, and only the stale handle is left to clear.
  if (window_ != nullptr && IsWindow(window_)) ::DestroyWindow(window_);
  window_ = nullptr;
}

bool HtmlView::Show(HWND host, const wchar* text) {
  if (host == nullptr) return false;
  if (!oleInitialized_) {
    OleInitialize(nullptr);
    INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&classes);
    oleInitialized_ = true;
  }
  // Must be reset before the window is created, as LoadPage sets it during that call.
  loaded_ = false;
  ShowWindow(host, SW_HIDE);
  auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(host, GWLP_HINSTANCE));
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_SAVEBITS | CS_OWNDC | CS_DBLCLKS;
  windowClass.lpfnWndProc = Procedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = kClassName;
  RegisterClassExW(&windowClass);  // already registered: fine
  // The view's own copy: the caller's text may go while the page is shown.
  text_.Assign(text);

  HWND parent = GetParent(host);
  RECT r = {};
  GetWindowRect(host, &r);
  // A child window is placed in its parent's client coordinates, while GetWindowRect gives screen
  // coordinates.
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  // The old browser has to be closed before a new window is made, since CreateBrowser overwrites
  // `site_` and `browser_` without releasing them.
  DestroyWindow();
  // Passes `this` to the window procedure and leaves one pixel free on the left and right: a host
  // 200 wide gets a view 198 wide. `window_` is not yet set to the new handle while WM_CREATE
  // runs, hence the handle parameter of CreateBrowser.
  window_ = CreateWindowExW(0, kClassName, L"", WS_CHILD, r.left + 1, r.top, r.right - r.left - 2, r.bottom - r.top,
                            parent, nullptr, instance, this);
  if (window_ != nullptr) {
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
  }
  // A window without a loaded page counts as failure, and ShowFallback removes it again.
  if (window_ != nullptr && loaded_) {
    if (displayScale_ > 100) ApplyZoom();
    return true;
  }
  ShowFallback(host);
  return false;
}

void HtmlView::ShowFallback(HWND host) {
  DestroyWindow();
  ShowWindow(host, SW_SHOW);
  ShowPlainText(host, text_.Str());
}

LRESULT CALLBACK HtmlView::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_NCCREATE comes before WM_CREATE, so the view is known by the time the browser is made.
  // Messages that arrive earlier find null and get the default handling.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* view = reinterpret_cast<HtmlView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (view != nullptr) {
    switch (message) {
      case WM_CREATE:
        // The result is not passed on: the window is created even when the browser fails, and Show
        // learns of it from `loaded_`.
        view->CreateBrowser(window);
        break;
      case WM_SIZE:
        if (view->site_ != nullptr) {
          view->site_->SetRect(LOWORD(lParam), HIWORD(lParam));
          // An embedded control is told its new rectangle through COM. If CreateBrowser stopped
          // early, Browser() is null, Query gives null and just the size is stored.
          if (auto* inPlace = Query<IOleInPlaceObject>(view->site_->Browser(), IID_IOleInPlaceObject)) {
            inPlace->SetObjectRects(&view->site_->Rect(), &view->site_->Rect());
            inPlace->Release();
          }
        }
        break;
      case WM_DESTROY:
        // At this point the window and its children still exist, which the browser needs in order
        // to deactivate in an orderly way.
        view->CloseBrowser();
        break;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Whether the system can make HTML documents at all. Without that the
// browser control still comes up, but never brings a document, and the view
// would wait its full ten seconds for nothing.
bool DocumentsCanBeMade() {
  // The HTML document class of the system's browser engine.
  constexpr CLSID kHtmlDocument = {0x25336920, 0x03F9, 0x11CF, {0x8F, 0xD0, 0x00, 0xAA, 0x00, 0x68, 0x6F, 0x13}};
  IUnknown* document = nullptr;
  if (FAILED(CoCreateInstance(kHtmlDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                              reinterpret_cast<void**>(&document))))
    return false;
  document->Release();
  return true;
}

void HtmlView::CreateBrowser(HWND window) {
  site_ = BrowserSite::Create(window);
  // An early return here or below leaves what was made so far in the members; CloseBrowser
  // releases it when the window goes.
  if (site_ == nullptr || !DocumentsCanBeMade()) return;
  CLSID id;
  IUnknown* browserObject = nullptr;
  if (FAILED(CLSIDFromString(L"Shell.Explorer", &id)) ||
      FAILED(CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                              reinterpret_cast<void**>(&browserObject)))) {
    return;
  }
  // The site takes over the reference from CoCreateInstance without adding one; CloseBrowser gives
  // it up.
  site_->SetBrowser(browserObject);
  auto* oleObject = Query<IOleObject>(browserObject, IID_IOleObject);
  if (oleObject == nullptr) return;
  // The site must be known before the control is initialised and activated, because the control
  // asks it for the window, the rectangle and the download flags.
  oleObject->SetClientSite(site_);
  if (auto* persist = Query<IPersistStreamInit>(browserObject, IID_IPersistStreamInit)) {
    persist->InitNew();
    persist->Release();
  }
  RECT rect = site_->Rect();
  HRESULT activated = S_OK;
  for (LONG verb : {OLEIVERB_INPLACEACTIVATE, OLEIVERB_SHOW, OLEIVERB_UIACTIVATE}) {
    HRESULT result = oleObject->DoVerb(verb, nullptr, site_, 0, window, &rect);
    // Only the in-place activation decides; a failure of the two later verbs is tolerated.
    if (verb == OLEIVERB_INPLACEACTIVATE) activated = result;
  }
  oleObject->Release();
  if (FAILED(activated)) return;
  // A second reference to the same browser, released separately from the one that the site holds.
  browser_ = Query<IWebBrowser2>(browserObject, IID_IWebBrowser2);
  if (browser_ == nullptr) return;
  browser_->put_Offline(VARIANT_TRUE);
  // The browser's events come to the site, which keeps every link outside.
  if (auto* points = Query<IConnectionPointContainer>(browser_, IID_IConnectionPointContainer)) {
    IConnectionPoint* point = nullptr;
    if (SUCCEEDED(points->FindConnectionPoint(DIID_DWebBrowserEvents2, &point))) {
      // A cookie of zero stands for "not connected" and makes CloseBrowser skip the disconnection.
      if (FAILED(point->Advise(static_cast<IDispatch*>(site_), &eventCookie_))) eventCookie_ = 0;
      point->Release();
    }
    points->Release();
  }
  LoadPage();
}

// Works on a half-built browser too, as every member is tested first. Events are disconnected at
// the start, while `browser_` is still there to reach the connection point.
void HtmlView::CloseBrowser() {
  if (browser_ != nullptr) {
    if (eventCookie_ != 0) {
      if (auto* points = Query<IConnectionPointContainer>(browser_, IID_IConnectionPointContainer)) {
        IConnectionPoint* point = nullptr;
        if (SUCCEEDED(points->FindConnectionPoint(DIID_DWebBrowserEvents2, &point))) {
          point->Unadvise(eventCookie_);
          point->Release();
        }
        points->Release();
      }
      eventCookie_ = 0;
    }
    browser_->Release();
    browser_ = nullptr;
  }
  if (site_ == nullptr) return;
  if (IUnknown* browserObject = site_->Browser()) {
    if (auto* oleObject = Query<IOleObject>(browserObject, IID_IOleObject)) {
      oleObject->Close(OLECLOSE_NOSAVE);
      // Makes the control drop its reference to the site; otherwise the two would keep each other
      // alive.
      oleObject->SetClientSite(nullptr);
      oleObject->Release();
    }
    if (auto* inPlace = Query<IOleInPlaceObject>(browserObject, IID_IOleInPlaceObject)) {
      inPlace->UIDeactivate();
      inPlace->InPlaceDeactivate();
      inPlace->Release();
    }
    browserObject->Release();
    site_->SetBrowser(nullptr);
  }
  // Gives up the view's own reference; the site frees itself once the browser holds none either.
  site_->Release();
  site_ = nullptr;
}

// Starts a blank page so that the browser makes a document, then loads the real page into that
// document from a memory stream. Each early return leaves `loaded_` false, which leads Show to the
// plain rendering.
void HtmlView::LoadPage() {
  BSTR blank = SysAllocString(L"about:blank");
  if (blank == nullptr) return;
  // Zeroed variants have type VT_EMPTY and stand for optional arguments not given.
  VARIANT empty = {};
  HRESULT navigated = browser_->Navigate(blank, &empty, &empty, &empty, &empty);
  SysFreeString(blank);
  // A browser that cannot even start the blank page will not bring a
  // document either: no need to wait for one.
  if (FAILED(navigated)) return;

  WideText page = AssembleHtmlPage(text_.Str());
  if (!page.Exists()) return;
  size_t used = 0;
  HGLOBAL block = MakePageBlock(page.Str(), &used);
  if (block == nullptr) return;
  IStream* stream = nullptr;
  // TRUE makes the stream the owner of the block, which its last Release frees. Only if no stream
  // was made must the block be freed here.
  if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream))) {
    GlobalFree(block);
    return;
  }
  // The page ends where its bytes end, not with the block's zero tail.
  ULARGE_INTEGER size;
  size.QuadPart = used;
  stream->SetSize(size);

  IDispatch* document = nullptr;
  DWORD start = GetTickCount();
  // The call succeeds with a null document until the browser has one. Messages are dispatched
  // meanwhile because the navigation needs them to advance. The unsigned difference of tick counts
  // stays right when the counter wraps to zero.
  while (SUCCEEDED(browser_->get_Document(&document)) && document == nullptr &&
         GetTickCount() - start < kWaitMilliseconds) {
    DispatchPendingMessages();
    Sleep(10);
  }
  if (document != nullptr) {
    if (auto* persist = Query<IPersistStreamInit>(document, IID_IPersistStreamInit)) {
      // The document must accept InitNew before it can load. The page counts as shown if Load
      // takes the stream; full rendering is not awaited here.
      if (SUCCEEDED(persist->InitNew())) loaded_ = SUCCEEDED(persist->Load(stream));
      persist->Release();
    }
    document->Release();
  }
  stream->Release();
}

void HtmlView::ApplyZoom() {
  if (browser_ == nullptr) return;
  DWORD start = GetTickCount();
  READYSTATE state = READYSTATE_UNINITIALIZED;
  // The zoom command is meant for a finished page, so loading is awaited first; after the time
  // limit the command is sent anyway.
  while (SUCCEEDED(browser_->get_ReadyState(&state)) && state != READYSTATE_COMPLETE &&
         GetTickCount() - start < kWaitMilliseconds) {
    DispatchPendingMessages();
    Sleep(10);
  }
  VARIANT zoom = {};
  zoom.vt = VT_I4;
  zoom.lVal = kZoomPercent;
  // The result is ignored: if the zoom fails, the page stays at its normal size and still counts
  // as shown.
  browser_->ExecWB(OLECMDID_OPTICAL_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, &zoom, nullptr);
}

}  // namespace kiv::win
