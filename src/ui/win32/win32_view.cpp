/*
 * Carries out the dialog's view operations on the real controls, turning Shift-JIS texts into
 * UTF-16 on the way in and back on the way out. Operations that need an answer or must take effect
 * before returning mostly go through OnDialogThread, which runs them at once on the thread that
 * called Attach and otherwise sends them there and waits, so their lambdas can write results into
 * the caller's locals. Attach has to come first, since it records the window and thread the others
 * rely on. NoteWindowRect keeps the restored rectangle that CurrentPlace later reports for the
 * settings.
 */
#include "ui/win32/win32_view.h"

#include <commctrl.h>
#include <commdlg.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <memory>

#include "core/memory.h"
#include "platform/platform.h"
#include "ui/dialog_ids.h"

namespace norvane {

namespace {

constexpr DWORD kFileBufferCharacters = 32768;
// The monitors looked at when placing the window.
constexpr size_t kMonitorLimit = 16;
constexpr int kDefaultDpi = 96;
// Room after the longest log line, so that its last letter is not on the edge.
constexpr int kLogExtentSlack = 8;
// A settings file is a few hundred bytes; anything far larger is not ours.
constexpr DWORD kSettingsLimit = 1u << 20;

// Releases with MemFree, so a WideHolder may own only blocks from MemAlloc or the platform
// converters. Strings handed out by the shell need CoTaskMemFree instead.
struct WideDeleter {
  void operator()(wchar_t* text) const { MemFree(text); }
};
using WideHolder = std::unique_ptr<wchar_t, WideDeleter>;

// The UTF-16 form of a Shift-JIS text; an empty text when it cannot be had,
// so that a control never receives a null pointer. Texts shown in controls
// keep their '/' (the separator of nested item names).
class Wide {
 public:
  explicit Wide(const char* sjis, uint32_t flags = 0)
      : text_(platform::WideFromSjis(sjis != nullptr ? sjis : "", flags)) {}
  const wchar_t* c_str() const { return text_ != nullptr ? text_.get() : L""; }
  // Tells a failed conversion from a text that is really empty, which c_str() alone cannot.
  // OpenFolder and CopyText check it before acting.
  bool ok() const { return text_ != nullptr; }

 private:
  WideHolder text_;
};

// A call of one view operation, carried to the dialog's thread.
struct PostedCall {
  // Casts function back to the callable's real type and calls it; OnDialogThread makes both
  // members together, so they must not be mixed.
  void (*invoke)(void* function);
  // Points into the waiting thread's stack, so it is valid only until that thread's SendMessageW
  // returns.
  void* function;
};

// Converts a UTF-16 list of zero-terminated texts ended by an empty one into
// the same list in Shift-JIS; none when memory runs out.
char* SjisList(const wchar_t* list) {
  // The first pass only measures, starting at 1 for the closing empty text. The list "C:\a",
  // "b.bin" takes 1 + 5 + 6 = 12 bytes.
  size_t total = 1;
  for (const wchar_t* p = list; *p != L'\0'; p += std::wcslen(p) + 1) {
    TextHolder piece(platform::SjisFromWide(p, platform::kTextPath));
    if (piece == nullptr) return nullptr;
    total += std::strlen(piece.get()) + 1;
  }
  TextHolder result(static_cast<char*>(MemAlloc(total)));
  if (result == nullptr) return nullptr;
  char* o = result.get();
  for (const wchar_t* p = list; *p != L'\0'; p += std::wcslen(p) + 1) {
    // Converted again with the same flag as in the measuring pass: the lengths must match, or the
    // copy would not fit the block.
    TextHolder piece(platform::SjisFromWide(p, platform::kTextPath));
    if (piece == nullptr) return nullptr;
    const size_t length = std::strlen(piece.get()) + 1;
    std::memcpy(o, piece.get(), length);
    o += length;
  }
  *o = '\0';
  // From here the caller owns the block; on the earlier returns the holder frees it.
  return result.release();
}

// The UTF-16 form of a Shift-JIS list of zero-terminated texts ended by an
// empty one.
class WideList {
 public:
  // Measures, then copies, as SjisList does, but the list itself must not be null. A filter of
  // "All" and "*.*" takes 1 + 4 + 4 = 9 characters.
  explicit WideList(const char* list) {
    size_t total = 1;
    for (const char* p = list; *p != '\0'; p += std::strlen(p) + 1) {
      Wide piece(p);
      total += std::wcslen(piece.c_str()) + 1;
    }
    text_.reset(static_cast<wchar_t*>(MemAlloc(total * sizeof(wchar_t))));
    if (text_ == nullptr) return;
    wchar_t* o = text_.get();
    for (const char* p = list; *p != '\0'; p += std::strlen(p) + 1) {
      Wide piece(p);
      const size_t length = std::wcslen(piece.c_str()) + 1;
      std::wmemcpy(o, piece.c_str(), length);
      o += length;
    }
    *o = L'\0';
  }
  // With no block this is two zeros, still a properly ended empty list.
  const wchar_t* get() const { return text_ != nullptr ? text_.get() : L"\0"; }

 private:
  WideHolder text_;
};

// Restores the current folder, which the open-file dialog may change.
class CurrentFolderKeeper {
 public:
  CurrentFolderKeeper() {
    // With no buffer the call returns the length needed, its terminator included. If any step
    // fails, folder_ stays empty and the destructor leaves the current folder alone.
    const DWORD length = GetCurrentDirectoryW(0, nullptr);
    if (length == 0) return;
    folder_.reset(static_cast<wchar_t*>(MemAlloc((length + 1) * sizeof(wchar_t))));
    if (folder_ != nullptr && GetCurrentDirectoryW(length + 1, folder_.get()) == 0) folder_.reset();
  }
  ~CurrentFolderKeeper() {
    if (folder_ != nullptr) SetCurrentDirectoryW(folder_.get());
  }

 private:
  WideHolder folder_;
};

// A COM interface pointer released at the end of its scope.
template <class T>
class ComHolder {
 public:
  ComHolder() = default;
  ~ComHolder() {
    if (p_ != nullptr) p_->Release();
  }
  // Not copyable, because two holders of one pointer would release the same reference twice.
  ComHolder(const ComHolder&) = delete;
  ComHolder& operator=(const ComHolder&) = delete;
  // For filling an empty holder through a COM out parameter; a pointer already held would be
  // overwritten without being released.
  T** out() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// The user's settings file, %APPDATA%\norvane\norvane.ini, and its folder.
struct SettingsPath {
  WideHolder folder;
  WideHolder file;
};

bool FindSettingsPath(SettingsPath* path) {
  PWSTR roaming = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming))) return false;
  const size_t length = std::wcslen(roaming);
  static constexpr wchar_t kFolder[] = L"\\norvane";
  static constexpr wchar_t kFile[] = L"\\norvane.ini";
  // std::size counts the terminator of each literal. For a roaming path of 30 characters the
  // folder gets 30 + 9 = 39 and the file 30 + 9 + 13 = 52.
  path->folder.reset(static_cast<wchar_t*>(MemAlloc((length + std::size(kFolder)) * sizeof(wchar_t))));
  path->file.reset(static_cast<wchar_t*>(
      MemAlloc((length + std::size(kFolder) + std::size(kFile)) * sizeof(wchar_t))));
  if (path->folder != nullptr && path->file != nullptr) {
    std::wmemcpy(path->folder.get(), roaming, length);
    std::wmemcpy(path->folder.get() + length, kFolder, std::size(kFolder));
    // Copies the folder without its terminator, so that kFile continues the path; kFile then
    // brings the terminator of the whole.
    std::wmemcpy(path->file.get(), path->folder.get(), length + std::size(kFolder) - 1);
    std::wmemcpy(path->file.get() + length + std::size(kFolder) - 1, kFile, std::size(kFile));
  }
  CoTaskMemFree(roaming);
  return path->folder != nullptr && path->file != nullptr;
}

DialogRect FromRect(const RECT& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

// A monitor's DPI where the system tells it (Windows 8.1 on), else the
// window's.
int MonitorDpi(HMONITOR monitor, int fallback) {
  using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  // Looked up once, at the first call, and kept; null where the system lacks the function, and
  // then the fallback is returned.
  static const auto getDpiForMonitor =
      Win32SystemFunction<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
  UINT x = 0, y = 0;
  // MDT_EFFECTIVE_DPI, the scale the user chose.
  if (getDpiForMonitor != nullptr && SUCCEEDED(getDpiForMonitor(monitor, 0, &x, &y)) && y != 0) {
    return static_cast<int>(y);
  }
  return fallback;
}

// The monitors there are, with the window's sizes at each one's DPI.
struct MonitorList {
  Win32WindowSizes* sizes;
  int windowDpi;
  DialogMonitor monitors[kMonitorLimit];
  // Runs parallel to monitors: the same index means the same monitor. DialogPlaceChoose sees only
  // monitors, and its answer is turned back into a handle here.
  HMONITOR handles[kMonitorLimit];
  size_t count = 0;
};

BOOL CALLBACK AddMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* list = reinterpret_cast<MonitorList*>(data);
  // Returning FALSE ends the enumeration, so monitors beyond the sixteenth are ignored and the
  // arrays are not overrun.
  if (list->count == kMonitorLimit) return FALSE;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  // A monitor that cannot be described is passed over, and TRUE lets the enumeration go on to the
  // next.
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  DialogMonitor& m = list->monitors[list->count];
  m.monitor = FromRect(info.rcMonitor);
  m.work = FromRect(info.rcWork);
  m.dpi = MonitorDpi(monitor, list->windowDpi);
  m.minimum = list->sizes->WindowSize(m.dpi, false);
  m.preferred = list->sizes->WindowSize(m.dpi, true);
  // Counted only once the entry is complete, so count covers filled entries alone.
  list->handles[list->count++] = monitor;
  return TRUE;
}

// The width of a text in a control's font, in pixels.
int TextWidth(HWND control, const wchar_t* text) {
  HDC dc = GetDC(control);
  if (dc == nullptr) return 0;
  // A fresh device context does not carry the control's font, so it is selected before measuring.
  // A null answer means the control uses the system font, and the context is left as it came.
  auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  HGDIOBJ old = font != nullptr ? SelectObject(dc, font) : nullptr;
  SIZE size{};
  GetTextExtentPoint32W(dc, text, static_cast<int>(std::wcslen(text)), &size);
  if (old != nullptr) SelectObject(dc, old);
  ReleaseDC(control, dc);
  return size.cx;
}

}  // namespace

// Tries three sources in turn: GetDpiForWindow, whose 0 means an invalid window, then the device
// context's vertical DPI, and last 96.
int Win32WindowDpi(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow =
      Win32SystemFunction<GetDpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
  if (getDpiForWindow != nullptr) {
    const UINT dpi = getDpiForWindow(window);
    if (dpi != 0) return static_cast<int>(dpi);
  }
  HDC dc = GetDC(window);
  const int dpi = dc != nullptr ? GetDeviceCaps(dc, LOGPIXELSY) : kDefaultDpi;
  if (dc != nullptr) ReleaseDC(window, dc);
  return dpi > 0 ? dpi : kDefaultDpi;
}

void Win32View::Attach(HWND window, Win32WindowSizes* sizes) {
  window_ = window;
  // OnDialogThread compares with this id, so Attach must run on the thread whose loop serves the
  // window.
  thread_ = GetCurrentThreadId();
  sizes_ = sizes;
  // Comes after window_ is set, as NoteWindowRect does nothing without it.
  NoteWindowRect();
}

void Win32View::NoteWindowRect() {
  // The rectangle of a minimised or maximised window is not the one it restores to, so the last
  // normal one is kept.
  if (window_ == nullptr || IsIconic(window_) || IsZoomed(window_)) return;
  haveNormal_ = GetWindowRect(window_, &normal_) != 0;
}

namespace {

// The call the extraction thread is waiting on. Any process can send the
// window this message; only the pointer this process handed over runs.
std::atomic<LPARAM> expectedCall{0};

}  // namespace

void Win32View::RunPosted(LPARAM call) {
  // The exchange empties the slot as it accepts, so a token runs at most once and a repeated
  // message is ignored. Zero is refused first, because it is the empty slot's own value and would
  // match.
  if (call == 0 || !expectedCall.compare_exchange_strong(call, 0)) return;
  const auto* posted = reinterpret_cast<const PostedCall*>(call);
  posted->invoke(posted->function);
}

template <class F>
void Win32View::OnDialogThread(F&& f) {
  // On the dialog's own thread the call is direct and leaves the slot alone, so view operations
  // may be nested inside one another.
  if (GetCurrentThreadId() == thread_) {
    f();
    return;
  }
  // F must be deduced from a temporary, as with the lambdas passed here; for a named callable F
  // would be a reference, and F* would not compile.
  PostedCall call{[](void* function) { (*static_cast<F*>(function))(); }, &f};
  const auto token = reinterpret_cast<LPARAM>(&call);
  // Stored before the message is sent, since RunPosted checks it on the other side. There is one
  // slot, so only one thread at a time may be waiting here.
  expectedCall.store(token);
  // Returns only after the dialog's thread has handled the message, which is what keeps call and f
  // alive while they are used.
  SendMessageW(window_, kWin32ViewRunMessage, 0, token);
  LPARAM unused = token;  // not run (the window was gone): forget it
  // After a normal run the slot is already 0 and this changes nothing. Otherwise it removes a
  // pointer to a stack frame that is about to vanish.
  expectedCall.compare_exchange_strong(unused, 0);
}

void Win32View::SetCaption(const char* text) {
  OnDialogThread([&] { SetWindowTextW(window_, Wide(text).c_str()); });
}

void Win32View::SetText(int id, const char* text) {
  OnDialogThread([&] { SetDlgItemTextW(window_, id, Wide(text).c_str()); });
}

void Win32View::Enable(int id, bool enabled) {
  OnDialogThread([&] { EnableWindow(GetDlgItem(window_, id), enabled ? TRUE : FALSE); });
}

// Takes effect only after the return, when the message loop reaches the message. The final TRUE
// says that the first parameter is a control's handle.
void Win32View::Focus(int id) {
  // Posted, as the dialog manager asks: it also makes a push button the
  // default one, so that Enter presses it.
  PostMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(window_, id)), TRUE);
}

bool Win32View::IsChecked(int id) {
  bool checked = false;
  // Only BST_CHECKED counts; the indeterminate state of a three-state box reads as unchecked.
  OnDialogThread([&] { checked = IsDlgButtonChecked(window_, id) == BST_CHECKED; });
  return checked;
}

void Win32View::SetChecked(int id, bool checked) {
  OnDialogThread([&] { CheckDlgButton(window_, id, checked ? BST_CHECKED : BST_UNCHECKED); });
}

void Win32View::ProgressSetRange(int id, int low, int high) {
  // The 32-bit message takes both limits whole, where PBM_SETRANGE would cut them to 16 bits.
  OnDialogThread([&] { SendDlgItemMessageW(window_, id, PBM_SETRANGE32, low, high); });
}

void Win32View::ProgressSetPosition(int id, int position) {
  OnDialogThread([&] { SendDlgItemMessageW(window_, id, PBM_SETPOS, position, 0); });
}

bool Win32View::ChoiceAdd(int id, const char* text) {
  LRESULT result = CB_ERR;
  OnDialogThread([&] {
    Wide wide(text);
    result = SendDlgItemMessageW(window_, id, CB_ADDSTRING, 0,
                                 reinterpret_cast<LPARAM>(wide.c_str()));
  });
  // Success is the new item's index, from 0; both CB_ERR and CB_ERRSPACE are negative.
  return result >= 0;
}

bool Win32View::ChoiceSelect(int id, int index) {
  LRESULT result = CB_ERR;
  OnDialogThread([&] { result = SendDlgItemMessageW(window_, id, CB_SETCURSEL, index, 0); });
  // An index of -1 clears the selection, but the control answers CB_ERR for that too, so false is
  // returned then.
  return result != CB_ERR;
}

int Win32View::ChoiceSelected(int id) {
  LRESULT result = CB_ERR;
  OnDialogThread([&] { result = SendDlgItemMessageW(window_, id, CB_GETCURSEL, 0, 0); });
  return result == CB_ERR ? -1 : static_cast<int>(result);
}

int Win32View::ListCount(int id) {
  LRESULT result = LB_ERR;
  OnDialogThread([&] { result = SendDlgItemMessageW(window_, id, LB_GETCOUNT, 0, 0); });
  return result == LB_ERR ? -1 : static_cast<int>(result);
}

// Reads the line on the dialog's thread and hands the caller a new Shift-JIS block to free. A bad
// index, lack of memory or a failed conversion gives null.
char* Win32View::ListLine(int id, int index) {
  char* line = nullptr;
  OnDialogThread([&] {
    const LRESULT length = SendDlgItemMessageW(window_, id, LB_GETTEXTLEN, index, 0);
    if (length == LB_ERR) return;
    // LB_GETTEXTLEN leaves out the terminator that LB_GETTEXT writes, hence the extra character.
    WideHolder wide(static_cast<wchar_t*>(MemAlloc((static_cast<size_t>(length) + 1) * sizeof(wchar_t))));
    if (wide == nullptr) return;
    if (SendDlgItemMessageW(window_, id, LB_GETTEXT, index, reinterpret_cast<LPARAM>(wide.get())) ==
        LB_ERR) {
      return;
    }
    wide.get()[length] = L'\0';
    line = platform::SjisFromWide(wide.get(), 0);
  });
  return line;
}

// Counts Shift-JIS bytes without the terminator: a line of "A" and one kanji gives 1 + 2 = 3.
// ListLineText needs a buffer of one more.
int64_t Win32View::ListLineLength(int id, int index) {
  TextHolder line(ListLine(id, index));
  return line != nullptr ? static_cast<int64_t>(std::strlen(line.get())) : -1;
}

bool Win32View::ListIsSelected(int id, int index) {
  LRESULT result = LB_ERR;
  OnDialogThread([&] { result = SendDlgItemMessageW(window_, id, LB_GETSEL, index, 0); });
  // Selected is positive, unselected 0 and a bad index LB_ERR, which is negative, so a bad index
  // reads as not selected.
  return result > 0;
}

void Win32View::FitLogExtent(HWND list, const wchar_t* line) {
  const int width = TextWidth(list, line) + kLogExtentSlack;
  if (width > SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0)) {
    SendMessageW(list, LB_SETHORIZONTALEXTENT, width, 0);
  }
}

void Win32View::MeasureLog() {
  OnDialogThread([&] {
    HWND list = GetDlgItem(window_, NORVANE_ID_LOG);
    // Starts from 0 because FitLogExtent never narrows; after a change to a smaller font the old
    // width would otherwise stay.
    SendMessageW(list, LB_SETHORIZONTALEXTENT, 0, 0);
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, i, 0);
      // A line that cannot be read is skipped, and the rest are still measured.
      if (length == LB_ERR) continue;
      WideHolder line(
          static_cast<wchar_t*>(MemAlloc((static_cast<size_t>(length) + 1) * sizeof(wchar_t))));
      if (line != nullptr &&
          SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line.get())) != LB_ERR) {
        FitLogExtent(list, line.get());
      }
    }
  });
}

bool Win32View::ListLineText(int id, int index, char* buffer, size_t size) {
  TextHolder line(ListLine(id, index));
  if (line == nullptr || buffer == nullptr) return false;
  const size_t length = std::strlen(line.get()) + 1;
  // All or nothing: size must include the terminator, so "abc" needs 4, and with 3 the buffer is
  // left untouched.
  if (length > size) return false;
  std::memcpy(buffer, line.get(), length);
  return true;
}

void Win32View::ListInsertFirst(int id, const char* text) {
  OnDialogThread([&] {
    Wide wide(text);
    HWND list = GetDlgItem(window_, id);
    // Goes in at index 0, so the newest line is on top and every older line's index grows by one.
    SendMessageW(list, LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    // A line wider than the list can be scrolled to its end.
    FitLogExtent(list, wide.c_str());
  });
}

void Win32View::ListDelete(int id, int index) {
  // Later lines move up by one index, so several deletions should go from the highest index down.
  // The scroll width stays, even when the longest line goes, until MeasureLog or ListClear.
  OnDialogThread([&] { SendDlgItemMessageW(window_, id, LB_DELETESTRING, index, 0); });
}

void Win32View::ListClear(int id) {
  OnDialogThread([&] {
    SendDlgItemMessageW(window_, id, LB_RESETCONTENT, 0, 0);
    SendDlgItemMessageW(window_, id, LB_SETHORIZONTALEXTENT, 0, 0);
  });
}

void Win32View::PostCommand(int id) {
  // Looks like a button click but without a control handle, and is posted, so the handler runs
  // later and not inside this call.
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
}

void Win32View::PostClose() { PostMessageW(window_, WM_CLOSE, 0, 0); }

void Win32View::ShowMessage(bool owned, const char* text, const char* title) {
  OnDialogThread([&] {
    // Blocks until the box is closed, and a calling worker thread waits as long. An owned box
    // disables the dialog meanwhile; an unowned one does not.
    MessageBoxW(owned ? window_ : nullptr, Wide(text).c_str(), Wide(title).c_str(), MB_OK);
  });
}

DialogChoice Win32View::ChooseFiles(const char* title, const char* filter, const char* start,
                                    char** selection) {
  *selection = nullptr;
  WideHolder buffer(static_cast<wchar_t*>(MemAlloc(kFileBufferCharacters * sizeof(wchar_t))));
  if (buffer == nullptr) return DialogChoice::kNoMemory;
  // All zero, so the list ends inside the buffer whatever the dialog writes
  // after a single path (the last character is never handed to it).
  MemFill(buffer.get(), 0, kFileBufferCharacters * sizeof(wchar_t));
  // These three must outlive GetOpenFileNameW, as the structure below only points to their texts.
  const Wide wideTitle(title);
  const WideList wideFilter(filter);
  const Wide wideStart(start, platform::kTextPath);

  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = window_;
  dialog.lpstrFilter = wideFilter.get();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = buffer.get();
  dialog.nMaxFile = kFileBufferCharacters - 1;
  dialog.lpstrInitialDir = wideStart.c_str();
  dialog.lpstrTitle = wideTitle.c_str();
  // Nothing is written to the chosen files, so there is no read-only box.
  dialog.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST |
                 OFN_HIDEREADONLY;
  BOOL chosen = FALSE;
  {
    // Its own scope, so the folder is put back as soon as the dialog closes, on every path after
    // it.
    CurrentFolderKeeper keeper;
    chosen = GetOpenFileNameW(&dialog);
  }
  // FALSE stands for both cancelling and failing; only an extended error other than 0 marks a
  // failure.
  if (!chosen) return CommDlgExtendedError() != 0 ? DialogChoice::kFailed : DialogChoice::kCancelled;
  // One file gives its full path and an empty text, several the folder and
  // the names: the selection buffer's two forms, as they are.
  *selection = SjisList(buffer.get());
  return *selection != nullptr ? DialogChoice::kChosen : DialogChoice::kNoMemory;
}

// Needs COM initialised on the calling thread. If the modern dialog cannot be created or set to
// pick folders, the tree takes over; later failures give kNoPath instead of a second dialog.
DialogChoice Win32View::ChooseFolder(const char* title, const char* start, char** folder) {
  *folder = nullptr;
  ComHolder<IFileOpenDialog> chooser;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFileOpenDialog, reinterpret_cast<void**>(chooser.out())))) {
    return ChooseFolderInTree(title, folder);
  }
  DWORD options = 0;
  // The dialog's own options are read first and added to, so its defaults stay.
  // FOS_FORCEFILESYSTEM keeps out items without a file system path, which is asked for below.
  if (FAILED(chooser->GetOptions(&options)) ||
      FAILED(chooser->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM |
                                 FOS_PATHMUSTEXIST))) {
    return ChooseFolderInTree(title, folder);
  }
  const Wide wideTitle(title);
  (void)chooser->SetTitle(wideTitle.c_str());
  // A start folder that cannot be resolved is ignored, and the dialog opens where it would by
  // default.
  if (start != nullptr) {
    const Wide wideStart(start, platform::kTextPath);
    ComHolder<IShellItem> startItem;
    if (SUCCEEDED(SHCreateItemFromParsingName(wideStart.c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(startItem.out())))) {
      (void)chooser->SetFolder(startItem.get());
    }
  }
  const HRESULT shown = chooser->Show(window_);
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return DialogChoice::kCancelled;
  ComHolder<IShellItem> chosen;
  PWSTR path = nullptr;
  // The order matters: chosen is used only once GetResult has filled it, and GetResult is asked
  // only after a successful Show.
  if (FAILED(shown) || FAILED(chooser->GetResult(chosen.out())) ||
      FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
    return DialogChoice::kNoPath;
  }
  *folder = platform::SjisFromWide(path, platform::kTextPath);
  CoTaskMemFree(path);
  return *folder != nullptr ? DialogChoice::kChosen : DialogChoice::kNoMemory;
}

DialogChoice Win32View::ChooseFolderInTree(const char* title, char** folder) {
  IMalloc* allocator = nullptr;
  if (FAILED(SHGetMalloc(&allocator)) || allocator == nullptr) return DialogChoice::kNoAllocator;

  const Wide wideTitle(title);
  wchar_t displayName[MAX_PATH] = {};
  BROWSEINFOW browse{};
  browse.hwndOwner = window_;
  browse.pidlRoot = nullptr;
  browse.pszDisplayName = displayName;
  browse.lpszTitle = wideTitle.c_str();
  browse.ulFlags = BIF_RETURNONLYFSDIRS;
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&browse);

  DialogChoice result = DialogChoice::kCancelled;
  if (chosen != nullptr) {
    wchar_t path[MAX_PATH + 1] = {};
    if (!SHGetPathFromIDListW(chosen, path)) {
      result = DialogChoice::kNoPath;
    } else {
      *folder = platform::SjisFromWide(path, platform::kTextPath);
      result = *folder != nullptr ? DialogChoice::kChosen : DialogChoice::kNoMemory;
    }
    // The item list comes from the shell's allocator, so it goes back there, also when it had no
    // path.
    allocator->Free(chosen);
  }
  allocator->Release();
  return result;
}

bool Win32View::OpenFolder(const char* path) {
  bool opened = false;
  OnDialogThread([&] {
    const Wide wide(path, platform::kTextPath);
    // ShellExecuteW returns a number dressed as a handle: above 32 is success, while 2, for
    // example, means file not found. ok() comes first, so a failed conversion does not open an
    // empty path.
    opened = wide.ok() && reinterpret_cast<INT_PTR>(ShellExecuteW(window_, L"open", wide.c_str(),
                                                                  nullptr, nullptr,
                                                                  SW_SHOWNORMAL)) > 32;
  });
  return opened;
}

bool Win32View::CopyText(const char* text) {
  bool copied = false;
  OnDialogThread([&] {
    const Wide wide(text);
    if (!wide.ok()) return;
    // Includes the terminator that CF_UNICODETEXT requires: "abc" takes (3 + 1) * 2 = 8 bytes.
    const size_t bytes = (std::wcslen(wide.c_str()) + 1) * sizeof(wchar_t);
    // The clipboard takes only a block of its own kind, which it then owns.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (block == nullptr) return;
    void* locked = GlobalLock(block);
    if (locked == nullptr) {
      GlobalFree(block);
      return;
    }
    std::memcpy(locked, wide.c_str(), bytes);
    GlobalUnlock(block);
    // The block is filled before the clipboard is opened, so running out of memory leaves the old
    // contents in place.
    if (!OpenClipboard(window_)) {
      GlobalFree(block);
      return;
    }
    EmptyClipboard();
    copied = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
    // Once SetClipboardData succeeds the block belongs to the system, and freeing it then would
    // break the clipboard; only a refused block is still ours.
    if (!copied) GlobalFree(block);
    CloseClipboard();
  });
  return copied;
}

void Win32View::PlaceWindow(const DialogPlace* places, size_t count) {
  OnDialogThread([&] {
    if (sizes_ == nullptr) return;
    MonitorList list{sizes_, Win32WindowDpi(window_), {}, {}, 0};
    EnumDisplayMonitors(nullptr, nullptr, AddMonitor, reinterpret_cast<LPARAM>(&list));
    if (list.count == 0) return;
    HMONITOR current = MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY);
    // Index of the monitor the window is on now, or 0 when that one is not in the list.
    size_t fallback = 0;
    for (size_t i = 0; i < list.count; ++i) {
      if (list.handles[i] == current) fallback = i;
    }
    const DialogPlacement placement =
        DialogPlaceChoose(places, count, list.monitors, list.count, fallback);
    const DialogRect& r = placement.window;
    // Onto another monitor first: its DPI may change the window's, after
    // which the size is the one for that DPI.
    if (list.handles[placement.monitor] != current) {
      SetWindowPos(window_, nullptr, r.left, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Sets the size again after any move, since a change of DPI on the way may have resized the
    // window.
    SetWindowPos(window_, nullptr, r.left, r.top, r.Width(), r.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
    // Before maximising, because NoteWindowRect ignores a maximised window and the restored
    // rectangle would be missed.
    NoteWindowRect();
    // Shown maximised at once; the dialog manager shows a visible dialog
    // no more.
    if (placement.maximised) ShowWindow(window_, SW_SHOWMAXIMIZED);
  });
}

bool Win32View::CurrentPlace(DialogPlace* place) {
  bool known = false;
  OnDialogThread([&] {
    if (!haveNormal_ || place == nullptr) return;
    MONITORINFO info{};
    info.cbSize = sizeof info;
    // Uses the restored rectangle, not the window's present one, so monitor and window in the
    // result belong together. Nothing is written to place before this last check.
    if (!GetMonitorInfoW(MonitorFromRect(&normal_, MONITOR_DEFAULTTONEAREST), &info)) return;
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    const bool restoresMaximised = GetWindowPlacement(window_, &placement) &&
                                   (placement.flags & WPF_RESTORETOMAXIMIZED) != 0;
    place->monitor = FromRect(info.rcMonitor);
    place->window = FromRect(normal_);
    place->dpi = Win32WindowDpi(window_);
    // A window minimised from the maximised state is iconic and not zoomed; the restore flag is
    // what still reports it as maximised.
    place->maximised = IsZoomed(window_) || (IsIconic(window_) && restoresMaximised);
    known = true;
  });
  return known;
}

// Returns a new zero-terminated block for the caller, or null when the file is absent, too large
// or not fully read. An empty file gives an empty text, not null.
char* Win32View::LoadSettings() {
  SettingsPath path;
  if (!FindSettingsPath(&path)) return nullptr;
  HANDLE file = CreateFileW(path.file.get(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  LARGE_INTEGER size{};
  TextHolder text;
  DWORD done = 0;
  // The limit also keeps the size within a DWORD, so the cast below loses nothing.
  if (GetFileSizeEx(file, &size) && size.QuadPart <= kSettingsLimit) {
    const auto count = static_cast<DWORD>(size.QuadPart);
    text.reset(static_cast<char*>(MemAlloc(count + 1)));
    // A short read counts as failure, so half a settings file is never returned.
    if (text != nullptr && (!ReadFile(file, text.get(), count, &done, nullptr) || done != count)) {
      text.reset();
    }
    if (text != nullptr) text.get()[count] = '\0';
  }
  CloseHandle(file);
  return text.release();
}

bool Win32View::StoreSettings(const char* text) {
  SettingsPath path;
  if (text == nullptr || !FindSettingsPath(&path)) return false;
  // The result is ignored because it also fails when the folder already exists; a folder that is
  // really missing shows up when the file is created.
  CreateDirectoryW(path.folder.get(), nullptr);
  HANDLE file = CreateFileW(path.file.get(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const auto count = static_cast<DWORD>(std::strlen(text));
  DWORD done = 0;
  const bool written = WriteFile(file, text, count, &done, nullptr) && done == count;
  // CloseHandle stands first so that it runs even after a failed write; the other way round the
  // handle would stay open.
  return CloseHandle(file) && written;
}

// Must run on the dialog's thread: DestroyWindow works only on the thread that made the window,
// and PostQuitMessage ends the loop of the calling thread. Clearing window_ afterwards turns
// NoteWindowRect into a no-op.
void Win32View::DestroyAndQuit() {
  DestroyWindow(window_);
  window_ = nullptr;
  PostQuitMessage(0);
}

}  // namespace norvane
