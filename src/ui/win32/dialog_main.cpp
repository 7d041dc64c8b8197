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
#include "ui/dialog_layout.h"
#include "ui/win32/win32_view.h"

namespace norvane {

namespace {

struct WideDeleter {
  void operator()(wchar_t* wide) const { MemFree(wide); }
};
using WideHolder = std::unique_ptr<wchar_t, WideDeleter>;

// The path texts: drawn by the window so that their last folders stay in
// sight; a tooltip shows each whole.
constexpr int kPathTexts[] = {NORVANE_ID_DESTINATION, NORVANE_ID_SOURCE, NORVANE_ID_OUTPUT_FOLDER,
                              NORVANE_ID_STATUS};
constexpr int kTemplateFontPoints = 9;
constexpr int kDefaultDpi = 96;
constexpr int kTipWidthAt96 = 480;
// The program's icon in its resources (the lowest identifier, Explorer's).
constexpr int kProgramIcon = 1;
// Posted once the window is up, to open the paths of the command line.
constexpr UINT kOpenStartPathsMessage = WM_APP + 2;

// ---- DPI, through functions that older systems lack ----

using SetDialogDpiChangeBehaviorFn = BOOL(WINAPI*)(HWND, DIALOG_DPI_CHANGE_BEHAVIORS,
                                                   DIALOG_DPI_CHANGE_BEHAVIORS);
using SetDialogControlDpiChangeBehaviorFn = BOOL(WINAPI*)(HWND, DIALOG_CONTROL_DPI_CHANGE_BEHAVIORS,
                                                          DIALOG_CONTROL_DPI_CHANGE_BEHAVIORS);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

template <class F>
F User32Function(const char* name) {
  return Win32SystemFunction<F>(L"user32.dll", name);
}

// What the dialog procedure works on, handed over with WM_INITDIALOG.
struct DialogWindow final : Win32WindowSizes {
  Win32View view;
  Dialog dialog;
  HWND window = nullptr;
  HWND tips = nullptr;
  WideHolder tipText;
  // The dialog units at the DPI the window started at and the one it is at
  // now; the layout is computed from them and the client size.
  DialogUnits units;
  bool haveUnits = false;
  LOGFONTW startFont{};
  bool haveFont = false;
  HFONT font = nullptr;  // made for a later DPI; the template's font is the dialog's
  HICON bigIcon = nullptr;
  HICON smallIcon = nullptr;
  // The command line's paths, opened once the window is up.
  TextHolder startPaths;

  ~DialogWindow() {
    if (font != nullptr) DeleteObject(font);
    if (bigIcon != nullptr) DestroyIcon(bigIcon);
    if (smallIcon != nullptr) DestroyIcon(smallIcon);
  }

  DialogSize WindowSize(int32_t dpi, bool preferred) override {
    DialogUnits at = units;
    at.dpi = dpi;
    const DialogSize client = preferred ? DialogLayoutPreferred(at) : DialogLayoutMinimum(at);
    RECT rect{0, 0, client.width, client.height};
    const auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
    const auto exStyle = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
    static const auto adjustForDpi =
        User32Function<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
    if (adjustForDpi == nullptr || !adjustForDpi(&rect, style, FALSE, exStyle, static_cast<UINT>(dpi))) {
      AdjustWindowRectEx(&rect, style, FALSE, exStyle);
    }
    return {rect.right - rect.left, rect.bottom - rect.top};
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
  SendMessageW(self->tips, TTM_SETMAXTIPWIDTH, 0, MulDiv(kTipWidthAt96, self->units.dpi, kDefaultDpi));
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

// A control's whole text as UTF-16 (a new block); none when memory runs out.
wchar_t* ControlText(HWND control) {
  const int length = GetWindowTextLengthW(control);
  WideHolder text(static_cast<wchar_t*>(MemAlloc((static_cast<size_t>(length) + 1) * sizeof(wchar_t))));
  if (text == nullptr) return nullptr;
  text.get()[0] = L'\0';
  GetWindowTextW(control, text.get(), length + 1);
  return text.release();
}

// The tooltip's text: the whole text of the control it belongs to.
void AnswerTip(DialogWindow* self, NMTTDISPINFOW* info) {
  if ((info->uFlags & TTF_IDISHWND) == 0) return;
  self->tipText.reset(ControlText(reinterpret_cast<HWND>(info->hdr.idFrom)));
  if (self->tipText != nullptr) info->lpszText = self->tipText.get();
}

// The dialog manager made the controls for the DPI the window starts at,
// in dialog units of the template's font; the layout goes on from those.
// A later change of DPI (another monitor, another scale) is ours to follow.
void MeasureUnits(DialogWindow* self, HWND window) {
  self->units.startDpi = self->units.dpi = Win32WindowDpi(window);
  RECT base{0, 0, 4, 8};
  if (MapDialogRect(window, &base) && base.right > 0 && base.bottom > 0) {
    self->units.baseX = base.right;
    self->units.baseY = base.bottom;
  }
  self->haveUnits = true;
  static const auto setDialogBehaviour =
      User32Function<SetDialogDpiChangeBehaviorFn>("SetDialogDpiChangeBehavior");
  static const auto setControlBehaviour =
      User32Function<SetDialogControlDpiChangeBehaviorFn>("SetDialogControlDpiChangeBehavior");
  if (setDialogBehaviour != nullptr) setDialogBehaviour(window, DDC_DISABLE_ALL, DDC_DISABLE_ALL);
  if (setControlBehaviour != nullptr) {
    const auto both = static_cast<DIALOG_CONTROL_DPI_CHANGE_BEHAVIORS>(DCDC_DISABLE_FONT_UPDATE |
                                                                       DCDC_DISABLE_RELAYOUT);
    for (int id : kDialogControls) setControlBehaviour(GetDlgItem(window, id), both, both);
  }
  auto dialogFont = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
  self->haveFont = dialogFont != nullptr && GetObjectW(dialogFont, sizeof self->startFont, &self->startFont) != 0;
  if (!self->haveFont) {
    // The template's font at the start DPI, as the dialog manager made it.
    self->startFont.lfHeight = -MulDiv(kTemplateFontPoints, self->units.startDpi, 72);
    self->startFont.lfCharSet = SHIFTJIS_CHARSET;
    std::wcscpy(self->startFont.lfFaceName, L"ＭＳ Ｐゴシック");
    self->haveFont = true;
  }
}

// Every control where the layout puts it for the client area now.
void ApplyLayout(DialogWindow* self) {
  RECT client{};
  if (!self->haveUnits || !GetClientRect(self->window, &client) || client.right <= 0 ||
      client.bottom <= 0) {
    return;  // minimised
  }
  DialogPlaces places;
  DialogLayout(self->units, {client.right, client.bottom}, places);
  HDWP moves = BeginDeferWindowPos(static_cast<int>(kDialogControlCount));
  for (const DialogControlPlace& place : places) {
    HWND control = GetDlgItem(self->window, place.id);
    if (control == nullptr || moves == nullptr) continue;
    int height = place.rect.Height();
    // A drop-down list's window holds its open list too.
    if (place.id == NORVANE_ID_PNG_LEVEL) height += self->units.Y(kDialogDropDownUnits);
    moves = DeferWindowPos(moves, control, nullptr, place.rect.left, place.rect.top, place.rect.Width(),
                           height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (moves != nullptr) EndDeferWindowPos(moves);
  // Group boxes and the drawn paths paint anew at their new sizes.
  RedrawWindow(self->window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// Follows a new DPI: the font at that scale, and the window at the place
// Windows suggests, where the layout follows from its new size.
void FollowDpi(DialogWindow* self, HWND window, int dpi, const RECT* suggested) {
  if (dpi <= 0 || dpi == self->units.dpi) return;
  self->units.dpi = dpi;
  if (self->haveFont) {
    LOGFONTW scaled = self->startFont;
    scaled.lfHeight = MulDiv(self->startFont.lfHeight, dpi, self->units.startDpi);
    scaled.lfWidth = MulDiv(self->startFont.lfWidth, dpi, self->units.startDpi);
    HFONT font = CreateFontIndirectW(&scaled);
    if (font != nullptr) {
      for (int id : kDialogControls) {
        SendDlgItemMessageW(window, id, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
      }
      if (self->font != nullptr) DeleteObject(self->font);
      self->font = font;
      self->view.MeasureLog();
    }
  }
  if (suggested != nullptr) {
    SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ApplyLayout(self);
  if (self->tips != nullptr) {
    SendMessageW(self->tips, TTM_SETMAXTIPWIDTH, 0, MulDiv(kTipWidthAt96, dpi, kDefaultDpi));
  }
}

// ---- Drawing the path texts ----

struct PathBox {
  HDC dc;
  int width;
};

bool PathFits(void* user, const char* text) {
  const auto* box = static_cast<const PathBox*>(user);
  WideHolder wide(platform::WideFromSjis(text, 0));
  if (wide == nullptr) return true;
  SIZE size{};
  GetTextExtentPoint32W(box->dc, wide.get(), static_cast<int>(std::wcslen(wide.get())), &size);
  return size.cx <= box->width;
}

// A path text, cut so that its last folders show, vertically centred.
void DrawPathText(const DRAWITEMSTRUCT* item) {
  HDC dc = item->hDC;
  RECT rect = item->rcItem;
  FillRect(dc, &rect, GetSysColorBrush(COLOR_BTNFACE));
  WideHolder whole(ControlText(item->hwndItem));
  if (whole == nullptr) return;
  auto font = reinterpret_cast<HFONT>(SendMessageW(item->hwndItem, WM_GETFONT, 0, 0));
  HGDIOBJ old = font != nullptr ? SelectObject(dc, font) : nullptr;
  PathBox box{dc, static_cast<int>(rect.right - rect.left)};
  TextHolder sjis(platform::SjisFromWide(whole.get(), 0));
  TextHolder cut(sjis != nullptr ? DialogPathCut(sjis.get(), PathFits, &box) : nullptr);
  WideHolder shown(cut != nullptr ? platform::WideFromSjis(cut.get(), 0) : nullptr);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor((item->itemState & ODS_DISABLED) != 0 ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
  // Without memory for the cut, the whole text ends in an ellipsis instead.
  DrawTextW(dc, shown != nullptr ? shown.get() : whole.get(), -1, &rect,
            DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT | DT_END_ELLIPSIS);
  if (old != nullptr) SelectObject(dc, old);
}

// ---- Paths from outside: a drop, the command line ----

// Appends a path and its zero byte to a list of Shift-JIS paths; false
// when memory runs out.
bool AppendPath(MemBuffer* list, size_t* used, const wchar_t* wide) {
  TextHolder path(platform::SjisFromWide(wide, platform::kTextPath));
  if (path == nullptr) return false;
  const size_t size = std::strlen(path.get()) + 1;
  if (!list->Resize(*used + size + 1)) return false;
  std::memcpy(list->data() + *used, path.get(), size);
  *used += size;
  list->data()[*used] = 0;
  return true;
}

// The dropped paths as a list of Shift-JIS texts ended by an empty one (a
// new block); none when memory runs out.
char* DroppedPaths(HDROP drop) {
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  MemBuffer list;
  size_t used = 0;
  if (!list.Allocate(1)) return nullptr;
  list.data()[0] = 0;
  for (UINT i = 0; i < count; ++i) {
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    WideHolder wide(static_cast<wchar_t*>(MemAlloc((static_cast<size_t>(length) + 1) * sizeof(wchar_t))));
    if (wide == nullptr) return nullptr;
    if (DragQueryFileW(drop, i, wide.get(), length + 1) == 0) continue;
    if (!AppendPath(&list, &used, wide.get())) return nullptr;
  }
  return reinterpret_cast<char*>(list.Release());
}

// The paths the program was started with (files dropped on its icon, 送る),
// each made a full path, as a drop's list; none when there are none or
// memory runs out.
char* CommandLinePaths() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr) return nullptr;
  MemBuffer list;
  size_t used = 0;
  bool ok = count > 1 && list.Allocate(1);
  if (ok) list.data()[0] = 0;
  for (int i = 1; i < count && ok; ++i) {
    // A quoted path that ends in '\' ("C:\dir\") arrives ending in the
    // quote, its '\' taken for an escape.
    const size_t length = std::wcslen(args[i]);
    if (length > 0 && args[i][length - 1] == L'"') args[i][length - 1] = L'\\';
    const DWORD size = GetFullPathNameW(args[i], 0, nullptr, nullptr);
    WideHolder full(size != 0 ? static_cast<wchar_t*>(MemAlloc(size * sizeof(wchar_t))) : nullptr);
    const bool named = full != nullptr && GetFullPathNameW(args[i], size, full.get(), nullptr) != 0;
    // A name the system cannot make a full path of goes as it is, for the
    // job to name in the log.
    ok = AppendPath(&list, &used, named ? full.get() : args[i]);
  }
  LocalFree(args);
  return ok ? reinterpret_cast<char*>(list.Release()) : nullptr;
}

// A message box for the start-up failures, before any view exists.
void ShowStartupError(const char* text) {
  WideHolder wideText(platform::WideFromSjis(text, 0));
  WideHolder wideTitle(platform::WideFromSjis(SJIS_TEXT("エラー"), 0));
  MessageBoxW(nullptr, wideText != nullptr ? wideText.get() : L"",
              wideTitle != nullptr ? wideTitle.get() : L"", MB_OK);
}

bool IsPathText(int id) {
  for (int path : kPathTexts) {
    if (path == id) return true;
  }
  return false;
}

// Keys in the log: Ctrl+C copies the selected lines, Ctrl+A selects them
// all. The answer goes back to the list: -2 handled, -1 its own handling
// (a dialog procedure's 0 would move the list to its first line).
constexpr INT_PTR kListHandled = -2;
constexpr INT_PTR kListDefault = -1;

INT_PTR LogKey(DialogWindow* self, WPARAM wParam, HWND list) {
  if (self == nullptr || list != GetDlgItem(self->window, NORVANE_ID_LOG) ||
      GetKeyState(VK_CONTROL) >= 0) {
    return kListDefault;
  }
  switch (LOWORD(wParam)) {
    case 'C':
      DialogCommand(&self->dialog, NORVANE_ID_COPY_LOG);
      return kListHandled;
    case 'A':
      SendMessageW(list, LB_SETSEL, TRUE, -1);
      return kListHandled;
    default:
      return kListDefault;
  }
}

INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<DialogWindow*>(GetWindowLongPtrW(window, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      self = reinterpret_cast<DialogWindow*>(lParam);
      SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
      self->window = window;
      self->view.Attach(window, self);
      MeasureUnits(self, window);
      ApplyLayout(self);
      SetIcons(self, window);
      AddPathTips(self, window);
      DragAcceptFiles(window, TRUE);
      DialogInitialise(&self->dialog, &self->view);
      if (self->startPaths != nullptr) PostMessageW(window, kOpenStartPathsMessage, 0, 0);
      return TRUE;
    case kOpenStartPathsMessage:
      if (self != nullptr && self->startPaths != nullptr) {
        TextHolder paths(std::move(self->startPaths));
        DialogDrop(&self->dialog, paths.get());
      }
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
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item->CtlType != ODT_STATIC || !IsPathText(static_cast<int>(item->CtlID))) return FALSE;
      DrawPathText(item);
      return TRUE;
    }
    case WM_VKEYTOITEM:
      return LogKey(self, wParam, reinterpret_cast<HWND>(lParam));
    case WM_CHARTOITEM:
      // Some systems ask about characters too; the list searches its lines.
      return kListDefault;
    case WM_GETMINMAXINFO:
      // The smallest size shows every control whole.
      if (self != nullptr && self->haveUnits) {
        const DialogSize minimum = self->WindowSize(self->units.dpi, false);
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize = {minimum.width, minimum.height};
        return TRUE;
      }
      return FALSE;
    case WM_SIZE:
      if (self != nullptr) {
        self->view.NoteWindowRect();
        if (wParam != SIZE_MINIMIZED) ApplyLayout(self);
      }
      return FALSE;
    case WM_MOVE:
      if (self != nullptr) self->view.NoteWindowRect();
      return FALSE;
    case WM_DPICHANGED:
      if (self != nullptr) {
        FollowDpi(self, window, HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
        return TRUE;
      }
      return FALSE;
    case WM_COMMAND:
      // Clicks, access keys, the Enter key on the default button and posted
      // commands; the drop-down list's notifications are not commands.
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
  self.startPaths.reset(CommandLinePaths());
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
