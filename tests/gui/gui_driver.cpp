// Test-only helper that drives the running norvane.exe from outside, in the
// same Wine prefix: it finds the main window by its caption, reads and checks
// its controls, sends it commands and fills its file and folder choosers.
// One action per run; output is UTF-8 on standard output, and the exit code
// is 0 on success, 1 on a failed check or a time-out, 2 on bad usage.
//
//   gui_driver find [seconds]            wait for the main window
//   gui_driver layout                    check every control: kind, text, place
//   gui_driver fits                      check the window is inside the work area
//   gui_driver resize W H                size the window, print its sizes
//   gui_driver place X Y W H             move and size the window, print its sizes
//   gui_driver state                     print "id enabled checked text" per control
//   gui_driver text ID                   print a control's text
//   gui_driver control ID                print a control's place: "x y width height"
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
//   gui_driver tabs                      press Tab until the focus is back, print the ids
//   gui_driver line-point INDEX          print the screen point of a log line
//   gui_driver extent                    print the log's scroll width and its width
//   gui_driver selected                  print the indexes of the selected log lines
//   gui_driver clipboard                 print the clipboard's text
//   gui_driver file-filters              print the open-file chooser's filters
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

enum Kind { kButton, kRadio, kCheck, kPushCheck, kGroup, kCombo, kList, kProgress, kLeft, kCentre, kDrawn };

struct Control {
  int id;
  Kind kind;
  const wchar_t* text;  // none: it changes, or there is none to check
};

// In template order, which is the order Tab takes. Every button has an
// access key of its own.
const Control kControls[] = {
    {1002, kButton, L"変換(&C)"},
    {1027, kButton, L"一括変換(&B)"},
    {1003, kButton, L"中止(&A)"},
    {1020, kPushCheck, L"一時停止(&P)"},
    {1021, kDrawn, nullptr},
    {1040, kCentre, L"変換先"},
    {1009, kDrawn, nullptr},
    {1005, kCentre, nullptr},
    {1000, kProgress, nullptr},
    {1041, kCentre, L"変換元"},
    {1010, kDrawn, nullptr},
    {1006, kCentre, nullptr},
    {1001, kProgress, nullptr},
    {1042, kGroup, L"画像の出力フォーマット指定"},
    {1011, kRadio, L"全てBMPで出力(&M)"},
    {1012, kRadio, L"全てPNGで出力(&N)"},
    {1013, kRadio, L"αチャンネル付きはPNGで出力(他はBMPで出力)(&T)"},
    {1043, kGroup, L"PNG圧縮の指定"},
    {1044, kLeft, L"圧縮レベルの設定(&L)"},
    {1026, kCombo, nullptr},
    {1045, kGroup, L"一括変換のオプション"},
    {1028, kCheck, L"下位フォルダを含む(&I)"},
    {1046, kGroup, L"出力先"},
    {1029, kDrawn, nullptr},
    {1030, kButton, L"参照(&R)…"},
    {1031, kButton, L"プログラムと同じフォルダ(&G)"},
    {1032, kButton, L"出力先を開く(&O)"},
    {1014, kList, nullptr},
    {1004, kButton, L"ログ保存(&S)"},
    {1007, kButton, L"ログ消去(&E)"},
};

// Each group box and the controls it holds.
struct Group {
  int box;
  int members[4];  // 0: none
};
const Group kGroups[] = {
    {1042, {1011, 1012, 1013, 0}},
    {1043, {1044, 1026, 0, 0}},
    {1045, {1028, 0, 0, 0}},
    {1046, {1029, 1030, 1031, 1032}},
};

bool IsGroupBox(int id) {
  for (const Group& group : kGroups) {
    if (group.box == id) return true;
  }
  return false;
}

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
      // Lines can be selected (for copying) and the keys reach the window.
      // The dialog manager turns a child's border into a sunken edge, and the
      // scroll bars' style bits come and go with the need for them.
      ok = name == L"ListBox" && (style & LBS_EXTENDEDSEL) != 0 && (style & LBS_NOSEL) == 0 &&
           (style & LBS_WANTKEYBOARDINPUT) != 0 && (style & LBS_SORT) == 0 &&
           ((style & WS_BORDER) != 0 || (GetWindowLongW(control, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0);
      break;
    case kProgress: ok = name == L"msctls_progress32" && (style & PBS_SMOOTH) != 0; break;
    case kLeft: ok = name == L"Static" && stat == SS_LEFT && (style & SS_CENTERIMAGE) != 0; break;
    case kCentre: ok = name == L"Static" && stat == SS_CENTER && (style & SS_CENTERIMAGE) != 0; break;
    // The paths are drawn by the window, which keeps their last folders in
    // sight; they take the mouse for their tooltips.
    case kDrawn: ok = name == L"Static" && stat == SS_OWNERDRAW && (style & SS_NOTIFY) != 0; break;
  }
  if (!ok) *why = L"class " + name + L", style " + std::to_wstring(style);
  return ok;
}

RECT ClientRectOf(HWND main, HWND control) {
  RECT rect{};
  GetWindowRect(control, &rect);
  MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

std::wstring RectText(const RECT& r) {
  return std::to_wstring(r.left) + L"," + std::to_wstring(r.top) + L" " + std::to_wstring(r.right - r.left) +
         L"x" + std::to_wstring(r.bottom - r.top);
}

// The controls in template order, each of its kind and (where it is fixed)
// text, visible, not empty and inside the client area; inside its group
// box; overlapping no other control. The window is resizable.
int CheckLayout(HWND main) {
  int failures = 0;
  auto failure = [&](const std::wstring& text) {
    Print(text);
    ++failures;
  };
  RECT client{};
  GetClientRect(main, &client);
  HWND control = GetWindow(main, GW_CHILD);
  for (const Control& expected : kControls) {
    const std::wstring label = L"control " + std::to_wstring(expected.id) + L": ";
    if (control == nullptr) {
      failure(label + L"missing");
      continue;
    }
    const int id = GetDlgCtrlID(control);
    std::wstring why;
    if (id != expected.id) {
      failure(label + L"found id " + std::to_wstring(id) + L" in its place");
    } else if (!KindMatches(expected.kind, control, &why)) {
      failure(label + why);
    }
    if (expected.text != nullptr && WindowText(control) != expected.text) {
      failure(label + L"shows \"" + WindowText(control) + L"\"");
    }
    const RECT rect = ClientRectOf(main, control);
    if (!IsWindowVisible(control) || rect.right <= rect.left || rect.bottom <= rect.top ||
        !Inside(rect, client)) {
      failure(label + L"at " + RectText(rect) + L", outside the client area " + RectText(client));
    }
    control = GetWindow(control, GW_HWNDNEXT);
  }
  if (control != nullptr) failure(L"more controls than the layout has");
  for (const Group& group : kGroups) {
    const RECT box = ClientRectOf(main, GetDlgItem(main, group.box));
    for (int member : group.members) {
      if (member == 0) continue;
      const RECT rect = ClientRectOf(main, GetDlgItem(main, member));
      if (!Inside(rect, box)) {
        failure(L"control " + std::to_wstring(member) + L" at " + RectText(rect) +
                L" is not inside its group " + RectText(box));
      }
    }
  }
  for (const Control& a : kControls) {
    for (const Control& b : kControls) {
      if (a.id >= b.id || IsGroupBox(a.id) != IsGroupBox(b.id)) continue;
      RECT both{};
      const RECT ra = ClientRectOf(main, GetDlgItem(main, a.id));
      const RECT rb = ClientRectOf(main, GetDlgItem(main, b.id));
      if (IntersectRect(&both, &ra, &rb)) {
        failure(L"controls " + std::to_wstring(a.id) + L" and " + std::to_wstring(b.id) + L" overlap");
      }
    }
  }
  const LONG style = GetWindowLongW(main, GWL_STYLE);
  const LONG wanted = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME;
  if ((style & wanted) != wanted) failure(L"window style " + std::to_wstring(style));
  Print(failures == 0 ? L"layout ok" : L"layout: " + std::to_wstring(failures) + L" differences");
  return failures == 0 ? 0 : 1;
}

// The window inside the work area of its monitor.
int CheckFits(HWND main) {
  RECT window{};
  GetWindowRect(main, &window);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(MonitorFromWindow(main, MONITOR_DEFAULTTONEAREST), &info)) return Fail(L"no monitor");
  if (!Inside(window, info.rcWork)) {
    return Fail(L"the window " + RectText(window) + L" is not inside the work area " + RectText(info.rcWork));
  }
  Print(L"fits " + RectText(window) + L" in " + RectText(info.rcWork));
  return 0;
}

// Moves and sizes the window as the user would, then prints its size and
// its client area's: "width height clientWidth clientHeight". A size below
// the smallest the window takes gives the smallest.
int PlaceWindow(HWND main, int x, int y, int width, int height, bool move) {
  if (!SetWindowPos(main, nullptr, x, y, width, height,
                    SWP_NOZORDER | SWP_NOACTIVATE | (move ? 0 : SWP_NOMOVE))) {
    return Fail(L"cannot place the window");
  }
  RECT rect{}, client{};
  GetWindowRect(main, &rect);
  GetClientRect(main, &client);
  Print(std::to_wstring(rect.right - rect.left) + L" " + std::to_wstring(rect.bottom - rect.top) + L" " +
        std::to_wstring(client.right) + L" " + std::to_wstring(client.bottom));
  return 0;
}

int PrintState(HWND main) {
  for (const Control& c : kControls) {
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

// The filters of the open-file chooser, one per line, then whether its
// read-only box shows; the chooser stays open.
int PrintFileFilters(HWND main) {
  HWND chooser = nullptr;
  if (!WaitFor(kDefaultSeconds,
               [&] { return (chooser = OwnedDialog(main, L"SHELLDLL_DefView")) != nullptr; })) {
    return Fail(L"no file chooser");
  }
  // cmb1, the file type box; chx1, the read-only box.
  HWND types = GetDlgItem(chooser, 0x470);
  if (types == nullptr) return Fail(L"no file type box");
  DWORD_PTR count = 0;
  SendMessageTimeoutW(types, CB_GETCOUNT, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &count);
  for (DWORD_PTR i = 0; i < count; ++i) {
    wchar_t item[512] = {};
    DWORD_PTR length = 0;
    SendMessageTimeoutW(types, CB_GETLBTEXTLEN, i, 0, SMTO_NORMAL, kSendTimeoutMs, &length);
    if (length >= 512) return Fail(L"a filter name is too long");
    SendMessageTimeoutW(types, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item), SMTO_NORMAL, kSendTimeoutMs,
                        &length);
    Print(item);
  }
  HWND readOnly = GetDlgItem(chooser, 0x410);
  Print(readOnly != nullptr && IsWindowVisible(readOnly) ? L"read-only box shown" : L"no read-only box");
  return 0;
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
  // A sent message overtakes posted ones, so only the focus tells when Tab
  // has been handled: it moves (the window has more than one tab stop).
  if (code == VK_TAB) {
    return WaitFor(kDefaultSeconds, [&] { return FocusedControl(main) != focus; }) ? 0
                                                                                  : Fail(L"tab not handled");
  }
  DWORD_PTR result = 0;
  return SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &result) ? 0
                                                                                       : Fail(L"no answer");
}

// Tab from the control with the focus, until the focus comes back to it:
// the ids on the way, on one line.
int WalkTabs(HWND main) {
  HWND start = FocusedControl(main);
  if (start == nullptr) return Fail(L"nothing has the focus");
  std::wstring visited;
  for (int i = 0; i < 60; ++i) {
    if (PressKey(main, L"tab") != 0) return 1;
    HWND focus = FocusedControl(main);
    visited += (visited.empty() ? L"" : L" ") + std::to_wstring(GetDlgCtrlID(focus));
    if (focus == start) {
      Print(visited);
      return 0;
    }
  }
  return Fail(L"the focus never came back: " + visited);
}

// The screen point a little inside the left end of log line index (the
// list scrolled to its top).
int PrintLinePoint(HWND main, int index) {
  HWND list = GetDlgItem(main, 1014);
  DWORD_PTR height = 0;
  if (!SendMessageTimeoutW(list, LB_GETITEMHEIGHT, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &height) ||
      height == 0) {
    return Fail(L"no line height");
  }
  POINT point{8, static_cast<LONG>(index * height + height / 2)};
  ClientToScreen(list, &point);
  Print(std::to_wstring(point.x) + L" " + std::to_wstring(point.y));
  return 0;
}

// "extent width": how far the log scrolls sideways, and its inside width.
int PrintExtent(HWND main) {
  HWND list = GetDlgItem(main, 1014);
  DWORD_PTR extent = 0;
  SendMessageTimeoutW(list, LB_GETHORIZONTALEXTENT, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &extent);
  RECT client{};
  GetClientRect(list, &client);
  Print(std::to_wstring(extent) + L" " + std::to_wstring(client.right));
  return 0;
}

// The indexes of the selected log lines, on one line.
int PrintSelected(HWND main) {
  HWND list = GetDlgItem(main, 1014);
  DWORD_PTR count = 0;
  SendMessageTimeoutW(list, LB_GETCOUNT, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &count);
  std::wstring selected;
  for (DWORD_PTR i = 0; i < count; ++i) {
    DWORD_PTR on = 0;
    SendMessageTimeoutW(list, LB_GETSEL, i, 0, SMTO_NORMAL, kSendTimeoutMs, &on);
    if (on == 0 || on == static_cast<DWORD_PTR>(LB_ERR)) continue;
    selected += (selected.empty() ? L"" : L" ") + std::to_wstring(i);
  }
  Print(selected);
  return 0;
}

int PrintClipboard() {
  // The clipboard is one for all; another program may hold it a moment.
  if (!WaitFor(10, [] { return OpenClipboard(nullptr) != 0; })) return Fail(L"cannot open the clipboard");
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  const auto* text = data != nullptr ? static_cast<const wchar_t*>(GlobalLock(data)) : nullptr;
  const std::wstring copied = text != nullptr ? text : L"";
  if (text != nullptr) GlobalUnlock(data);
  CloseClipboard();
  if (text == nullptr) return Fail(L"no text on the clipboard");
  // One output line per copied line, without the carriage returns.
  std::wstring lines;
  for (wchar_t c : copied) {
    if (c != L'\r') lines += c;
  }
  Print(lines);
  return 0;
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
  if (action == L"fits") return CheckFits(main);
  if (action == L"tabs") return WalkTabs(main);
  if (action == L"extent") return PrintExtent(main);
  if (action == L"clipboard") return PrintClipboard();
  if (action == L"selected") return PrintSelected(main);
  if (action == L"file-filters") return PrintFileFilters(main);
  if (args.size() < 3) return 2;
  if (action == L"text") {
    Print(WindowText(GetDlgItem(main, id)));
    return 0;
  }
  if (action == L"control") {
    const RECT rect = ClientRectOf(main, GetDlgItem(main, id));
    Print(std::to_wstring(rect.left) + L" " + std::to_wstring(rect.top) + L" " +
          std::to_wstring(rect.right - rect.left) + L" " + std::to_wstring(rect.bottom - rect.top));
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
  if (action == L"line-point") return PrintLinePoint(main, id);
  auto number = [&](size_t i) { return static_cast<int>(std::wcstol(args[i].c_str(), nullptr, 10)); };
  if (action == L"resize" && args.size() >= 4) return PlaceWindow(main, 0, 0, number(2), number(3), false);
  if (action == L"place" && args.size() >= 6) {
    return PlaceWindow(main, number(2), number(3), number(4), number(5), true);
  }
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
