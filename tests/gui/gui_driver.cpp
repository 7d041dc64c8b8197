// Test-only helper that drives the running norvane.exe from outside, in the
// same Wine prefix: it finds the main window by its caption, reads and checks
// its controls, sends it commands and fills its file and folder choosers.
// One action per run; output is UTF-8 on standard output, and the exit code
// is 0 on success, 1 on a failed check or a time-out, 2 on bad usage.
//
//   gui_driver find [seconds]            wait for the main window
//   gui_driver layout                    check every control against the layout
//   gui_driver state                     print "id enabled checked text" per control
//   gui_driver text ID                   print a control's text
//   gui_driver list                      print the log's lines, newest first
//   gui_driver send ID                   send a command and wait until it is handled
//   gui_driver post ID                   post a command (for those that open a chooser)
//   gui_driver click ID                  click a button as the user would (radio buttons)
//   gui_driver select ID INDEX           select an item of a drop-down list
//   gui_driver wait-text ID TEXT [s]     wait until a control shows TEXT
//   gui_driver choose-folder PATH        fill and confirm the folder chooser
//   gui_driver choose-file PATH          fill and confirm the open-file chooser
//   gui_driver message [s]               print the text of an owned message box, press OK
//   gui_driver close                     ask the window to close
//   gui_driver wait-gone [s]             wait until the main window is gone
//   gui_driver drop PATH...              drop files or folders on the window
//   gui_driver focus                     print the id of the control with the focus
//   gui_driver key tab|enter             press a key on the control with the focus
//   gui_driver rect                      print the window's size and its DPI
//   gui_driver tips                      print how many tools the path tooltip has
//   gui_driver dpi-change DPI            tell the window its monitor changed to DPI
//   gui_driver dump                      print the controls of the dialog it owns
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

const wchar_t kCaption[] = L"「NORVANE」変換ツール";
constexpr DWORD kPollMs = 20;
constexpr DWORD kDefaultSeconds = 60;
constexpr UINT kSendTimeoutMs = 20000;
// The name box of the shell's item dialog.
constexpr int kItemDialogNameBox = 1152;

void Print(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  bytes += '\n';
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
            &written, nullptr);
}

int Fail(const std::wstring& why) {
  Print(L"gui_driver: " + why);
  return 1;
}

// Polls condition until it holds or the time is up.
template <class F>
bool WaitFor(DWORD seconds, F&& condition) {
  const ULONGLONG deadline = GetTickCount64() + seconds * 1000ull;
  for (;;) {
    if (condition()) return true;
    if (GetTickCount64() > deadline) return false;
    Sleep(kPollMs);
  }
}

HWND MainWindow() {
  HWND window = FindWindowW(L"#32770", kCaption);
  return window != nullptr && IsWindowVisible(window) ? window : nullptr;
}

std::wstring WindowText(HWND window) {
  wchar_t buffer[4096] = {};
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer), SMTO_NORMAL,
                           kSendTimeoutMs, &length)) {
    return L"<no answer>";
  }
  return std::wstring(buffer, length);
}

std::wstring ClassName(HWND window) {
  wchar_t buffer[256] = {};
  GetClassNameW(window, buffer, 256);
  return buffer;
}

struct DialogSearch {
  HWND owner;
  const wchar_t* childClass;
  HWND found;
};

struct ChildSearch {
  const wchar_t* name;
  bool found;
};

BOOL CALLBACK FindChild(HWND child, LPARAM data) {
  auto* search = reinterpret_cast<ChildSearch*>(data);
  if (ClassName(child) == search->name) search->found = true;
  return search->found ? FALSE : TRUE;
}

BOOL CALLBACK FindDialog(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<DialogSearch*>(data);
  if (window == search->owner || !IsWindowVisible(window) ||
      GetWindow(window, GW_OWNER) != search->owner || ClassName(window) != L"#32770") {
    return TRUE;
  }
  if (search->childClass[0] != L'\0') {
    ChildSearch child{search->childClass, false};
    EnumChildWindows(window, FindChild, reinterpret_cast<LPARAM>(&child));
    if (!child.found) return TRUE;
  }
  search->found = window;
  return FALSE;
}

// A visible dialog owned by the main window with a child of the given
// class somewhere inside (empty: any dialog).
HWND OwnedDialog(HWND owner, const wchar_t* childClass) {
  DialogSearch search{owner, childClass, nullptr};
  EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool SendCommand(HWND window, int id) {
  DWORD_PTR result = 0;
  return SendMessageTimeoutW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0, SMTO_NORMAL,
                             kSendTimeoutMs, &result) != 0;
}

// ---- The layout the window must have ----

enum Kind { kButton, kRadio, kCheck, kPushCheck, kGroup, kCombo, kList, kProgress, kLeft, kCentre };

struct Control {
  int id;  // -1: a label without an id
  Kind kind;
  const wchar_t* text;
  int x, y, width, height;  // dialog units
};

// In template order. 1021 shows the text set at start-up.
const Control kLayout[] = {
    {1002, kButton, L"変換", 43, 95, 39, 19},
    {1027, kButton, L"一括変換", 92, 95, 39, 19},
    {1020, kPushCheck, L"一時停止", 190, 95, 39, 19},
    {1003, kButton, L"中止", 141, 95, 39, 19},
    {1011, kRadio, L"全てBMPで出力", 13, 134, 181, 14},
    {1012, kRadio, L"全てPNGで出力", 13, 151, 180, 16},
    {1013, kRadio, L"αチャンネル付きはPNGで出力(他はBMPで出力)", 13, 168, 180, 16},
    {1026, kCombo, L"9", 227, 201, 33, 71},
    {1004, kButton, L"ログ保存", 77, 362, 39, 19},
    {1007, kButton, L"ログ消去", 155, 362, 39, 19},
    {1014, kList, L"", 7, 307, 259, 52},
    {1000, kProgress, L"", 46, 47, 218, 8},
    {1001, kProgress, L"", 46, 81, 218, 8},
    {1009, kLeft, L"", 47, 28, 218, 14},
    {1010, kLeft, L"", 47, 62, 218, 14},
    {1005, kCentre, L"0", 7, 44, 38, 13},
    {1006, kCentre, L"0/0", 7, 78, 38, 13},
    {-1, kCentre, L"変換先", 7, 28, 38, 13},
    {-1, kCentre, L"変換元", 7, 62, 38, 13},
    {-1, kGroup, L"画像の出力フォーマット指定", 7, 122, 259, 63},
    {1021, kCentre, L"変換ボタンを押してファイルを選択して下さい", 53, 7, 165, 16},
    {-1, kGroup, L"PNG圧縮の指定", 7, 189, 259, 31},
    {-1, kLeft, L"圧縮レベルの設定", 13, 199, 103, 17},
    {-1, kGroup, L"一括変換のオプション", 7, 225, 259, 31},
    {1028, kCheck, L"下位フォルダを含む", 14, 237, 102, 14},
    {-1, kGroup, L"出力先", 7, 259, 259, 45},
    {1029, kLeft, nullptr, 13, 270, 247, 14},
    {1030, kButton, L"参照…", 13, 286, 45, 14},
    {1031, kButton, L"プログラムと同じフォルダ", 62, 286, 100, 14},
    {1032, kButton, L"出力先を開く", 200, 286, 60, 14},
};
// The log and its buttons sit below the output folder's row.
constexpr int kClientWidth = 273, kClientHeight = 389;

bool KindMatches(Kind kind, HWND control, std::wstring* why) {
  const std::wstring name = ClassName(control);
  const LONG style = GetWindowLongW(control, GWL_STYLE);
  const LONG button = style & BS_TYPEMASK;
  const LONG stat = style & SS_TYPEMASK;
  bool ok = false;
  switch (kind) {
    case kButton: ok = name == L"Button" && (button == BS_PUSHBUTTON || button == BS_DEFPUSHBUTTON); break;
    case kRadio: ok = name == L"Button" && button == BS_AUTORADIOBUTTON; break;
    case kCheck: ok = name == L"Button" && button == BS_AUTOCHECKBOX; break;
    case kPushCheck: ok = name == L"Button" && button == BS_CHECKBOX && (style & BS_PUSHLIKE) != 0; break;
    case kGroup: ok = name == L"Button" && button == BS_GROUPBOX; break;
    case kCombo: ok = name == L"ComboBox" && (style & 3) == CBS_DROPDOWNLIST; break;
    case kList:
      // The dialog manager turns a child's border into a sunken edge, and the
      // scroll bar's style bit comes and goes with the need for it.
      ok = name == L"ListBox" && (style & LBS_NOSEL) != 0 && (style & LBS_SORT) == 0 &&
           ((style & WS_BORDER) != 0 || (GetWindowLongW(control, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0);
      break;
    case kProgress: ok = name == L"msctls_progress32" && (style & PBS_SMOOTH) != 0; break;
    case kLeft: ok = name == L"Static" && stat == SS_LEFT && (style & SS_CENTERIMAGE) != 0; break;
    case kCentre: ok = name == L"Static" && stat == SS_CENTER && (style & SS_CENTERIMAGE) != 0; break;
  }
  // Paths end in an ellipsis in their middle when they do not fit.
  const int id = GetDlgCtrlID(control);
  if (ok && (id == 1009 || id == 1010 || id == 1029 || id == 1021)) {
    ok = (style & SS_ELLIPSISMASK) == SS_PATHELLIPSIS;
  }
  if (!ok) *why = L"class " + name + L", style " + std::to_wstring(style);
  return ok;
}

// The dialog's base units from its font, as the dialog manager computes them.
bool BaseUnits(int* x, int* y) {
  HDC dc = GetDC(nullptr);
  if (dc == nullptr) return false;
  HFONT font = CreateFontW(-MulDiv(9, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, FALSE,
                           FALSE, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"ＭＳ Ｐゴシック");
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW metrics{};
  SIZE size{};
  const wchar_t alphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const bool ok = GetTextMetricsW(dc, &metrics) && GetTextExtentPoint32W(dc, alphabet, 52, &size);
  SelectObject(dc, old);
  DeleteObject(font);
  ReleaseDC(nullptr, dc);
  *x = (size.cx / 26 + 1) / 2;
  *y = metrics.tmHeight;
  return ok && *x > 0 && *y > 0;
}

int CheckLayout(HWND main) {
  int baseX = 0, baseY = 0;
  if (!BaseUnits(&baseX, &baseY)) return Fail(L"no base units");
  int failures = 0;
  HWND control = GetWindow(main, GW_CHILD);
  for (const Control& expected : kLayout) {
    const std::wstring label = L"control " + std::to_wstring(expected.id) + L" \"" +
                               (expected.text != nullptr ? expected.text : L"") + L"\": ";
    if (control == nullptr) {
      Print(label + L"missing");
      ++failures;
      continue;
    }
    const int id = GetDlgCtrlID(control);
    std::wstring why;
    if ((expected.id != -1 && id != expected.id) || (expected.id == -1 && id != 0xFFFF && id != -1)) {
      Print(label + L"found id " + std::to_wstring(id));
      ++failures;
    } else if (!KindMatches(expected.kind, control, &why)) {
      Print(label + why);
      ++failures;
    }
    const std::wstring text = WindowText(control);
    if (expected.kind != kList && expected.kind != kProgress && expected.text != nullptr &&
        text != expected.text) {
      Print(label + L"shows \"" + text + L"\"");
      ++failures;
    }
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&rect), 2);
    const int x = MulDiv(expected.x, baseX, 4), y = MulDiv(expected.y, baseY, 8);
    const int w = MulDiv(expected.width, baseX, 4), h = MulDiv(expected.height, baseY, 8);
    // A closed drop-down list is as high as its edit part, not its template height.
    const bool heightCounts = expected.kind != kCombo;
    if (rect.left != x || rect.top != y || rect.right - rect.left != w ||
        (heightCounts && rect.bottom - rect.top != h)) {
      Print(label + L"at " + std::to_wstring(rect.left) + L"," + std::to_wstring(rect.top) + L" " +
            std::to_wstring(rect.right - rect.left) + L"x" + std::to_wstring(rect.bottom - rect.top) +
            L", expected " + std::to_wstring(x) + L"," + std::to_wstring(y) + L" " + std::to_wstring(w) +
            L"x" + std::to_wstring(h));
      ++failures;
    }
    control = GetWindow(control, GW_HWNDNEXT);
  }
  if (control != nullptr) {
    Print(L"more controls than the layout has");
    ++failures;
  }
  const LONG style = GetWindowLongW(main, GWL_STYLE);
  if ((style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX)) != (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX) ||
      (style & (WS_THICKFRAME | WS_MAXIMIZEBOX)) != 0) {
    Print(L"window style " + std::to_wstring(style));
    ++failures;
  }
  RECT client{};
  GetClientRect(main, &client);
  if (client.right != MulDiv(kClientWidth, baseX, 4) || client.bottom != MulDiv(kClientHeight, baseY, 8)) {
    Print(L"client area " + std::to_wstring(client.right) + L"x" + std::to_wstring(client.bottom));
    ++failures;
  }
  Print(failures == 0 ? L"layout ok" : L"layout: " + std::to_wstring(failures) + L" differences");
  return failures == 0 ? 0 : 1;
}

int PrintState(HWND main) {
  for (const Control& c : kLayout) {
    if (c.id == -1) continue;
    HWND control = GetDlgItem(main, c.id);
    DWORD_PTR checked = 0;
    SendMessageTimeoutW(control, BM_GETCHECK, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &checked);
    Print(std::to_wstring(c.id) + L" " + (IsWindowEnabled(control) ? L"1" : L"0") + L" " +
          (c.kind == kRadio || c.kind == kCheck || c.kind == kPushCheck ? std::to_wstring(checked) : L"-") +
          L" " + WindowText(control));
  }
  return 0;
}

int PrintList(HWND main) {
  HWND list = GetDlgItem(main, 1014);
  DWORD_PTR count = 0;
  if (!SendMessageTimeoutW(list, LB_GETCOUNT, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &count)) {
    return Fail(L"no line count");
  }
  for (DWORD_PTR i = 0; i < count; ++i) {
    DWORD_PTR length = 0;
    SendMessageTimeoutW(list, LB_GETTEXTLEN, i, 0, SMTO_NORMAL, kSendTimeoutMs, &length);
    std::vector<wchar_t> line(length + 1, L'\0');
    DWORD_PTR got = 0;
    SendMessageTimeoutW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line.data()), SMTO_NORMAL,
                        kSendTimeoutMs, &got);
    Print(std::wstring(line.data()));
  }
  return 0;
}

// Memory in another process, for the messages whose pointers must point
// into the receiver's own address space.
class RemoteBlock {
 public:
  RemoteBlock(HWND window, SIZE_T size) : size_(size) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_VM_READ, FALSE, process);
    if (process_ != nullptr) {
      address_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    }
  }
  ~RemoteBlock() {
    if (address_ != nullptr) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    if (process_ != nullptr) CloseHandle(process_);
  }
  RemoteBlock(const RemoteBlock&) = delete;
  RemoteBlock& operator=(const RemoteBlock&) = delete;

  bool ok() const { return address_ != nullptr; }
  char* at(SIZE_T offset) const { return static_cast<char*>(address_) + offset; }
  bool Write(SIZE_T offset, const void* data, SIZE_T size) const {
    return offset + size <= size_ && WriteProcessMemory(process_, at(offset), data, size, nullptr);
  }
  bool Read(SIZE_T offset, void* data, SIZE_T size) const {
    return offset + size <= size_ && ReadProcessMemory(process_, at(offset), data, size, nullptr);
  }

 private:
  HANDLE process_ = nullptr;
  void* address_ = nullptr;
  SIZE_T size_;
};

// The folder chooser (the shell's item dialog picking folders) takes the
// path in its name box and Open.
int ChooseFolder(HWND main, const std::wstring& path) {
  HWND chooser = nullptr;
  if (!WaitFor(kDefaultSeconds, [&] { return (chooser = OwnedDialog(main, L"ExplorerBrowserControl")) != nullptr; })) {
    return Fail(L"no folder chooser");
  }
  HWND name = GetDlgItem(chooser, kItemDialogNameBox);
  if (name == nullptr) return Fail(L"no name box");
  DWORD_PTR result = 0;
  SendMessageTimeoutW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()), SMTO_NORMAL,
                      kSendTimeoutMs, &result);
  if (!WaitFor(kDefaultSeconds, [&] { return WindowText(name) == path; })) return Fail(L"name not taken");
  PostMessageW(chooser, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(chooser, IDOK)));
  return WaitFor(kDefaultSeconds, [&] { return !IsWindow(chooser); }) ? 0 : Fail(L"the folder chooser stays open");
}

int ChooseFile(HWND main, const std::wstring& path) {
  HWND chooser = nullptr;
  if (!WaitFor(kDefaultSeconds, [&] { return (chooser = OwnedDialog(main, L"SHELLDLL_DefView")) != nullptr; })) {
    return Fail(L"no file chooser");
  }
  // The file name box: cmb13 (a combo box) in the Explorer-style dialog, or
  // edt1 in older templates.
  HWND name = GetDlgItem(chooser, 0x47C);
  if (name == nullptr) name = GetDlgItem(chooser, 0x480);
  if (name == nullptr) return Fail(L"no file name box");
  DWORD_PTR result = 0;
  SendMessageTimeoutW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()), SMTO_NORMAL,
                      kSendTimeoutMs, &result);
  if (!WaitFor(kDefaultSeconds, [&] { return WindowText(name) == path; })) return Fail(L"name not taken");
  PostMessageW(chooser, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(chooser, IDOK)));
  return WaitFor(kDefaultSeconds, [&] { return !IsWindow(chooser); }) ? 0 : Fail(L"the file chooser stays open");
}

int AnswerMessage(HWND main, DWORD seconds) {
  HWND box = nullptr;
  if (!WaitFor(seconds, [&] {
        box = OwnedDialog(main, L"");
        return box != nullptr && GetDlgItem(box, 0xFFFF) != nullptr;
      })) {
    return Fail(L"no message box");
  }
  Print(WindowText(box) + L": " + WindowText(GetDlgItem(box, 0xFFFF)));
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return WaitFor(kDefaultSeconds, [&] { return !IsWindow(box); }) ? 0 : Fail(L"the message box stays open");
}

// Drops paths on the window as the shell would: a DROPFILES block with the
// wide names. The block must be readable by the receiver, so it is made in
// the receiver's memory (Wine takes such a fixed block for an HDROP).
int Drop(HWND main, const std::vector<std::wstring>& paths) {
  std::vector<wchar_t> names;
  for (const std::wstring& path : paths) names.insert(names.end(), path.c_str(), path.c_str() + path.size() + 1);
  names.push_back(L'\0');
  DROPFILES header{};
  header.pFiles = sizeof header;
  header.fWide = TRUE;
  const SIZE_T size = sizeof header + names.size() * sizeof(wchar_t);
  RemoteBlock block(main, size);
  if (!block.ok() || !block.Write(0, &header, sizeof header) ||
      !block.Write(sizeof header, names.data(), names.size() * sizeof(wchar_t))) {
    return Fail(L"cannot place the drop in the window's process");
  }
  DWORD_PTR result = 0;
  // Sent, so the block stays until the window has taken the names.
  return SendMessageTimeoutW(main, WM_DROPFILES, reinterpret_cast<WPARAM>(block.at(0)), 0, SMTO_NORMAL,
                             kSendTimeoutMs, &result)
             ? 0
             : Fail(L"the drop was not handled in time");
}

HWND FocusedControl(HWND main) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

// A key as the dialog's message loop gets it: posted to the control with
// the focus, where the loop's IsDialogMessage handles Tab and Enter.
int PressKey(HWND main, const std::wstring& key) {
  const UINT code = key == L"tab" ? VK_TAB : key == L"enter" ? VK_RETURN : 0;
  HWND focus = FocusedControl(main);
  if (code == 0) return 2;
  if (focus == nullptr) return Fail(L"nothing has the focus");
  PostMessageW(focus, WM_KEYDOWN, code, 1);
  PostMessageW(focus, WM_KEYUP, code, 0xC0000001);
  // Handled once a message sent after them comes back.
  DWORD_PTR result = 0;
  return SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &result) ? 0
                                                                                       : Fail(L"no answer");
}

struct TipSearch {
  HWND owner;
  HWND found;
};

BOOL CALLBACK FindTip(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<TipSearch*>(data);
  if (ClassName(window) != L"tooltips_class32" || GetWindow(window, GW_OWNER) != search->owner) return TRUE;
  search->found = window;
  return FALSE;
}

int PrintTips(HWND main) {
  TipSearch search{main, nullptr};
  EnumWindows(FindTip, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return Fail(L"no tooltip");
  DWORD_PTR count = 0;
  SendMessageTimeoutW(search.found, TTM_GETTOOLCOUNT, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &count);
  Print(std::to_wstring(count));
  return 0;
}

int WindowDpi(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  const auto get = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (get != nullptr && get(window) != 0) return static_cast<int>(get(window));
  HDC dc = GetDC(nullptr);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  return dpi;
}

// "x y width height dpi clientWidth clientHeight" of the main window.
int PrintRect(HWND main) {
  RECT rect{}, client{};
  GetWindowRect(main, &rect);
  GetClientRect(main, &client);
  Print(std::to_wstring(rect.left) + L" " + std::to_wstring(rect.top) + L" " +
        std::to_wstring(rect.right - rect.left) + L" " + std::to_wstring(rect.bottom - rect.top) + L" " +
        std::to_wstring(WindowDpi(main)) + L" " + std::to_wstring(client.right) + L" " +
        std::to_wstring(client.bottom));
  return 0;
}

// What Windows sends when the window moves to a monitor of another scale:
// the new DPI and the window's suggested place, scaled from the current one.
int ChangeDpi(HWND main, int dpi) {
  RECT rect{}, before{};
  GetWindowRect(main, &rect);
  GetClientRect(main, &before);
  const int from = WindowDpi(main);
  // The client area scaled; the frame stays as it is, since nothing else
  // under Wine changes its DPI.
  const int frameWidth = rect.right - rect.left - before.right;
  const int frameHeight = rect.bottom - rect.top - before.bottom;
  RECT suggested{rect.left, rect.top, rect.left + MulDiv(before.right, dpi, from) + frameWidth,
                 rect.top + MulDiv(before.bottom, dpi, from) + frameHeight};
  RemoteBlock block(main, sizeof suggested);
  if (!block.ok() || !block.Write(0, &suggested, sizeof suggested)) return Fail(L"cannot place the rectangle");
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(main, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(block.at(0)),
                           SMTO_NORMAL, kSendTimeoutMs, &result)) {
    return Fail(L"no answer");
  }
  // The log's place, scaled with everything else.
  RECT log{};
  GetWindowRect(GetDlgItem(main, 1014), &log);
  MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&log), 2);
  RECT client{};
  GetClientRect(main, &client);
  Print(std::to_wstring(client.right) + L" " + std::to_wstring(client.bottom) + L" " + std::to_wstring(log.left) +
        L" " + std::to_wstring(log.top) + L" " + std::to_wstring(log.right - log.left) + L" " +
        std::to_wstring(log.bottom - log.top));
  return 0;
}

BOOL CALLBACK DumpChild(HWND child, LPARAM) {
  Print(ClassName(child) + L" " + std::to_wstring(GetDlgCtrlID(child)) + L" " +
        (IsWindowVisible(child) ? L"v" : L"-") + L" \"" + WindowText(child) + L"\"");
  return TRUE;
}

// Every control of the dialog the main window owns, for finding one's way
// around a chooser.
int DumpOwned(HWND main) {
  HWND owned = nullptr;
  if (!WaitFor(kDefaultSeconds, [&] { return (owned = OwnedDialog(main, L"")) != nullptr; })) {
    return Fail(L"no owned dialog");
  }
  Print(L"dialog \"" + WindowText(owned) + L"\"");
  EnumChildWindows(owned, DumpChild, 0);
  return 0;
}

DWORD Seconds(const std::vector<std::wstring>& args, size_t index) {
  return args.size() > index ? static_cast<DWORD>(std::wcstoul(args[index].c_str(), nullptr, 10)) : kDefaultSeconds;
}

int Run(const std::vector<std::wstring>& args) {
  if (args.size() < 2) return 2;
  const std::wstring& action = args[1];
  if (action == L"find") {
    return WaitFor(Seconds(args, 2), [] { return MainWindow() != nullptr; }) ? 0 : Fail(L"no main window");
  }
  if (action == L"wait-gone") {
    return WaitFor(Seconds(args, 2), [] { return FindWindowW(L"#32770", kCaption) == nullptr; })
               ? 0
               : Fail(L"the main window is still there");
  }
  HWND main = MainWindow();
  if (main == nullptr) return Fail(L"no main window");
  const int id = args.size() > 2 ? static_cast<int>(std::wcstol(args[2].c_str(), nullptr, 10)) : 0;
  if (action == L"layout") return CheckLayout(main);
  if (action == L"state") return PrintState(main);
  if (action == L"list") return PrintList(main);
  if (action == L"close") return PostMessageW(main, WM_CLOSE, 0, 0) ? 0 : Fail(L"cannot post");
  if (action == L"message") return AnswerMessage(main, Seconds(args, 2));
  if (action == L"dump") return DumpOwned(main);
  if (action == L"focus") {
    Print(std::to_wstring(GetDlgCtrlID(FocusedControl(main))));
    return 0;
  }
  if (action == L"rect") return PrintRect(main);
  if (action == L"tips") return PrintTips(main);
  if (args.size() < 3) return 2;
  if (action == L"text") {
    Print(WindowText(GetDlgItem(main, id)));
    return 0;
  }
  if (action == L"send") return SendCommand(main, id) ? 0 : Fail(L"command not handled in time");
  if (action == L"post") {
    return PostMessageW(main, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0) ? 0 : Fail(L"cannot post");
  }
  if (action == L"click") {
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(GetDlgItem(main, id), BM_CLICK, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &result)
               ? 0
               : Fail(L"click not handled in time");
  }
  if (action == L"select" && args.size() >= 4) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(GetDlgItem(main, id), CB_SETCURSEL, std::wcstoul(args[3].c_str(), nullptr, 10), 0,
                        SMTO_NORMAL, kSendTimeoutMs, &result);
    return result == static_cast<DWORD_PTR>(CB_ERR) ? Fail(L"cannot select") : 0;
  }
  if (action == L"choose-folder") return ChooseFolder(main, args[2]);
  if (action == L"drop") return Drop(main, std::vector<std::wstring>(args.begin() + 2, args.end()));
  if (action == L"key") return PressKey(main, args[2]);
  if (action == L"dpi-change") return ChangeDpi(main, id);
  if (action == L"choose-file") return ChooseFile(main, args[2]);
  if (action == L"wait-text" && args.size() >= 4) {
    HWND control = GetDlgItem(main, id);
    std::wstring last;
    if (WaitFor(Seconds(args, 4), [&] { return (last = WindowText(control)) == args[3]; })) return 0;
    return Fail(L"control " + args[2] + L" shows \"" + last + L"\", not \"" + args[3] + L"\"");
  }
  return 2;
}

}  // namespace

int main() {
  // Sizes of the window as they are, not as scaled for a program unaware
  // of the DPI.
  using SetProcessDpiAwareFn = BOOL(WINAPI*)();
  const auto aware = reinterpret_cast<SetProcessDpiAwareFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDPIAware")));
  if (aware != nullptr) aware();
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return 2;
  std::vector<std::wstring> args(argv, argv + count);
  LocalFree(argv);
  const int result = Run(args);
  if (result == 2) Print(L"gui_driver: bad usage (see the comment at the top of gui_driver.cpp)");
  return result;
}
