#include "ui/win32/dialog_main.h"

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstring>
#include <cwchar>
#include <memory>

#include "core/memory.h"
#include "core/message.h"
#include "platform/platform.h"
#include "ui/dialog.h"
#include "ui/win32/win32_view.h"

namespace norvane {

namespace {

struct WideDeleter {
  void operator()(wchar_t* wide) const { MemFree(wide); }
};
using WideHolder = std::unique_ptr<wchar_t, WideDeleter>;

// The path texts that end in an ellipsis when they do not fit; a tooltip
// shows each whole.
constexpr int kPathTexts[] = {NORVANE_ID_DESTINATION, NORVANE_ID_SOURCE, NORVANE_ID_OUTPUT_FOLDER,
                              NORVANE_ID_STATUS};
constexpr int kTemplateFontPoints = 9;
constexpr int kDefaultDpi = 96;
constexpr int kTipWidthAt96 = 480;
// The program's icon in its resources (the lowest identifier, Explorer's).
constexpr int kProgramIcon = 1;

// ---- DPI, through functions that older systems lack ----

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using SetDialogDpiChangeBehaviorFn = BOOL(WINAPI*)(HWND, DIALOG_DPI_CHANGE_BEHAVIORS,
                                                   DIALOG_DPI_CHANGE_BEHAVIORS);
using SetDialogControlDpiChangeBehaviorFn = BOOL(WINAPI*)(HWND, DIALOG_CONTROL_DPI_CHANGE_BEHAVIORS,
                                                          DIALOG_CONTROL_DPI_CHANGE_BEHAVIORS);

template <class F>
F User32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

// The window's DPI: its monitor's on Windows 10, the system's before.
int WindowDpi(HWND window) {
  static const auto getDpiForWindow = User32Function<GetDpiForWindowFn>("GetDpiForWindow");
  if (getDpiForWindow != nullptr) {
    const UINT dpi = getDpiForWindow(window);
    if (dpi != 0) return static_cast<int>(dpi);
  }
  HDC dc = GetDC(window);
  const int dpi = dc != nullptr ? GetDeviceCaps(dc, LOGPIXELSY) : kDefaultDpi;
  if (dc != nullptr) ReleaseDC(window, dc);
  return dpi > 0 ? dpi : kDefaultDpi;
}

// A control's place in the layout the dialog manager made at start-up.
struct Placed {
  HWND control;
  RECT rect;  // in the dialog's client coordinates
};

// What the dialog procedure works on, handed over with WM_INITDIALOG.
struct DialogWindow {
  Win32View view;
  Dialog dialog;
  HWND tips = nullptr;
  WideHolder tipText;
  // The layout as made at startDpi; a new DPI scales it from there, so that
  // moving between monitors never accumulates rounding.
  int startDpi = kDefaultDpi;
  int dpi = kDefaultDpi;
  MemVector<Placed> layout;
  LOGFONTW startFont{};
  bool haveFont = false;
  HFONT font = nullptr;  // made for a later DPI; the template's font is the dialog's
  HICON bigIcon = nullptr;
  HICON smallIcon = nullptr;

  ~DialogWindow() {
    if (font != nullptr) DeleteObject(font);
    if (bigIcon != nullptr) DestroyIcon(bigIcon);
    if (smallIcon != nullptr) DestroyIcon(smallIcon);
  }
};

void AddPathTips(DialogWindow* self, HWND window) {
  self->tips = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
  if (self->tips == nullptr) return;
  for (int id : kPathTexts) {
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window;
    tool.uId = reinterpret_cast<UINT_PTR>(GetDlgItem(window, id));
    // Asked for when shown, so the tip is always the control's current text.
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    SendMessageW(self->tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
  SendMessageW(self->tips, TTM_SETMAXTIPWIDTH, 0, MulDiv(kTipWidthAt96, self->dpi, kDefaultDpi));
}

// The caption and the task bar show the program's icon, at the sizes the
// system asks for.
void SetIcons(DialogWindow* self, HWND window) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  self->bigIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kProgramIcon), IMAGE_ICON,
                                                GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  self->smallIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kProgramIcon), IMAGE_ICON,
                                                  GetSystemMetrics(SM_CXSMICON),
                                                  GetSystemMetrics(SM_CYSMICON), 0));
  if (self->bigIcon != nullptr) SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(self->bigIcon));
  if (self->smallIcon != nullptr) {
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(self->smallIcon));
  }
}

// The tooltip's text: the whole text of the control it belongs to.
void AnswerTip(DialogWindow* self, NMTTDISPINFOW* info) {
  if ((info->uFlags & TTF_IDISHWND) == 0) return;
  const auto control = reinterpret_cast<HWND>(info->hdr.idFrom);
  const int length = GetWindowTextLengthW(control);
  self->tipText.reset(static_cast<wchar_t*>(MemAlloc((static_cast<size_t>(length) + 1) * sizeof(wchar_t))));
  if (self->tipText == nullptr) return;
  self->tipText.get()[0] = L'\0';
  GetWindowTextW(control, self->tipText.get(), length + 1);
  info->lpszText = self->tipText.get();
}

BOOL CALLBACK RememberControl(HWND control, LPARAM data) {
  auto* self = reinterpret_cast<DialogWindow*>(data);
  if (GetParent(control) != self->view.window()) return TRUE;
  Placed placed{control, {}};
  GetWindowRect(control, &placed.rect);
  MapWindowPoints(nullptr, self->view.window(), reinterpret_cast<POINT*>(&placed.rect), 2);
  (void)self->layout.PushBack(placed);
  return TRUE;
}

// The dialog manager scales the template for the DPI the window starts at;
// a later change (another monitor, another scale) is ours to follow.
void RememberLayout(DialogWindow* self, HWND window) {
  self->startDpi = self->dpi = WindowDpi(window);
  static const auto setDialogBehaviour =
      User32Function<SetDialogDpiChangeBehaviorFn>("SetDialogDpiChangeBehavior");
  static const auto setControlBehaviour =
      User32Function<SetDialogControlDpiChangeBehaviorFn>("SetDialogControlDpiChangeBehavior");
  if (setDialogBehaviour != nullptr) setDialogBehaviour(window, DDC_DISABLE_ALL, DDC_DISABLE_ALL);
  EnumChildWindows(window, RememberControl, reinterpret_cast<LPARAM>(self));
  if (setControlBehaviour != nullptr) {
    const auto both = static_cast<DIALOG_CONTROL_DPI_CHANGE_BEHAVIORS>(DCDC_DISABLE_FONT_UPDATE |
                                                                       DCDC_DISABLE_RELAYOUT);
    for (size_t i = 0; i < self->layout.size(); ++i) setControlBehaviour(self->layout[i].control, both, both);
  }
  auto dialogFont = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
  self->haveFont = dialogFont != nullptr && GetObjectW(dialogFont, sizeof self->startFont, &self->startFont) != 0;
  if (!self->haveFont) {
    // The template's font at the start DPI, as the dialog manager made it.
    self->startFont.lfHeight = -MulDiv(kTemplateFontPoints, self->startDpi, 72);
    self->startFont.lfCharSet = SHIFTJIS_CHARSET;
    std::wcscpy(self->startFont.lfFaceName, L"ＭＳ Ｐゴシック");
    self->haveFont = true;
  }
}

// Lays the window out for dpi: the font, every control, and the window at
// the place Windows suggests (or as large as the scaled client area needs).
void FollowDpi(DialogWindow* self, HWND window, int dpi, const RECT* suggested) {
  if (dpi <= 0 || dpi == self->dpi) return;
  self->dpi = dpi;
  if (self->haveFont) {
    LOGFONTW scaled = self->startFont;
    scaled.lfHeight = MulDiv(self->startFont.lfHeight, dpi, self->startDpi);
    scaled.lfWidth = MulDiv(self->startFont.lfWidth, dpi, self->startDpi);
    HFONT font = CreateFontIndirectW(&scaled);
    if (font != nullptr) {
      for (size_t i = 0; i < self->layout.size(); ++i) {
        SendMessageW(self->layout[i].control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
      }
      if (self->font != nullptr) DeleteObject(self->font);
      self->font = font;
    }
  }
  HDWP moves = BeginDeferWindowPos(static_cast<int>(self->layout.size()));
  for (size_t i = 0; i < self->layout.size() && moves != nullptr; ++i) {
    const RECT& r = self->layout[i].rect;
    const int x = MulDiv(r.left, dpi, self->startDpi), y = MulDiv(r.top, dpi, self->startDpi);
    const int w = MulDiv(r.right, dpi, self->startDpi) - x, h = MulDiv(r.bottom, dpi, self->startDpi) - y;
    moves = DeferWindowPos(moves, self->layout[i].control, nullptr, x, y, w, h,
                           SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (moves != nullptr) EndDeferWindowPos(moves);
  if (suggested != nullptr) {
    SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (self->tips != nullptr) {
    SendMessageW(self->tips, TTM_SETMAXTIPWIDTH, 0, MulDiv(kTipWidthAt96, dpi, kDefaultDpi));
  }
  InvalidateRect(window, nullptr, TRUE);
}

// The dropped paths as a list of Shift-JIS texts ended by an empty one (a
// new block); none when memory runs out.
char* DroppedPaths(HDROP drop) {
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  MemBuffer list;
  size_t used = 0;
  if (!list.Allocate(1)) return nullptr;
  for (UINT i = 0; i < count; ++i) {
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    WideHolder wide(static_cast<wchar_t*>(MemAlloc((static_cast<size_t>(length) + 1) * sizeof(wchar_t))));
    if (wide == nullptr) return nullptr;
    if (DragQueryFileW(drop, i, wide.get(), length + 1) == 0) continue;
    TextHolder path(platform::SjisFromWide(wide.get(), platform::kTextPath));
    if (path == nullptr) return nullptr;
    const size_t size = std::strlen(path.get()) + 1;
    if (!list.Resize(used + size + 1)) return nullptr;
    std::memcpy(list.data() + used, path.get(), size);
    used += size;
  }
  list.data()[used] = 0;
  return reinterpret_cast<char*>(list.Release());
}

// A message box for the start-up failures, before any view exists.
void ShowStartupError(const char* text) {
  struct Deleter {
    void operator()(wchar_t* wide) const { MemFree(wide); }
  };
  std::unique_ptr<wchar_t, Deleter> wideText(platform::WideFromSjis(text, 0));
  std::unique_ptr<wchar_t, Deleter> wideTitle(platform::WideFromSjis(SJIS_TEXT("エラー"), 0));
  MessageBoxW(nullptr, wideText != nullptr ? wideText.get() : L"",
              wideTitle != nullptr ? wideTitle.get() : L"", MB_OK);
}

INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<DialogWindow*>(GetWindowLongPtrW(window, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      self = reinterpret_cast<DialogWindow*>(lParam);
      SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
      self->view.Attach(window);
      RememberLayout(self, window);
      SetIcons(self, window);
      AddPathTips(self, window);
      DragAcceptFiles(window, TRUE);
      DialogInitialise(&self->dialog, &self->view);
      return TRUE;
    case WM_DROPFILES: {
      const auto drop = reinterpret_cast<HDROP>(wParam);
      TextHolder paths(DroppedPaths(drop));
      DragFinish(drop);
      if (self != nullptr && paths != nullptr) DialogDrop(&self->dialog, paths.get());
      return TRUE;
    }
    case WM_NOTIFY:
      if (self != nullptr && reinterpret_cast<NMHDR*>(lParam)->code == TTN_GETDISPINFOW) {
        AnswerTip(self, reinterpret_cast<NMTTDISPINFOW*>(lParam));
        return TRUE;
      }
      return FALSE;
    case WM_DPICHANGED:
      if (self != nullptr) {
        FollowDpi(self, window, HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
        return TRUE;
      }
      return FALSE;
    case WM_COMMAND:
      // Clicks, the Enter key on the default button and posted commands;
      // the drop-down list's notifications are not commands.
      if (self != nullptr && HIWORD(wParam) == BN_CLICKED) {
        DialogCommand(&self->dialog, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      if (self != nullptr) DialogCloseRequest(&self->dialog);
      return TRUE;
    case kWin32ViewRunMessage:
      Win32View::RunPosted(lParam);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

int DialogMain(HINSTANCE instance) {
  if (FAILED(CoInitialize(nullptr))) {
    ShowStartupError(SJIS_TEXT("COMの初期化に失敗しました"));
    return -1;
  }
  INITCOMMONCONTROLSEX controls{sizeof controls,
                                ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES | ICC_TAB_CLASSES};
  InitCommonControlsEx(&controls);

  DialogWindow self;
  HWND window = CreateDialogParamW(instance, MAKEINTRESOURCEW(NORVANE_DIALOG_TEMPLATE), nullptr,
                                   DialogProcedure, reinterpret_cast<LPARAM>(&self));
  if (window == nullptr) {
    ShowStartupError(SJIS_TEXT("ダイアログウィンドウの生成に失敗しました。"));
    CoUninitialize();
    return -1;
  }

  // GetMessage sleeps while no message is waiting; the dialog gets its
  // keyboard navigation through IsDialogMessage.
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (IsWindow(window) && IsDialogMessageW(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (IsWindow(window)) DestroyWindow(window);
  CoUninitialize();
  return 0;
}

}  // namespace norvane
