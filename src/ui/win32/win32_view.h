// The main dialog's view over the real Win32 controls. Texts cross into the
// window as UTF-16, converted from and to Shift-JIS with code page 932 by the
// platform layer, so the program is right on a Windows of any language.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "ui/dialog_view.h"

namespace norvane {

// The message through which another thread has the dialog's thread run one
// view operation while it waits.
constexpr UINT kWin32ViewRunMessage = WM_APP + 1;

// A function of a system library that older systems may lack; none then.
template <class F>
F Win32SystemFunction(const wchar_t* library, const char* name) {
  HMODULE module = GetModuleHandleW(library);
  if (module == nullptr) module = LoadLibraryW(library);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// A window's DPI: its monitor's on Windows 10, the system's before.
int Win32WindowDpi(HWND window);

// What the view needs of the window's layout to place the window.
class Win32WindowSizes {
 public:
  // The window's outer size, the smallest or the preferred one, on a
  // monitor of dpi.
  virtual DialogSize WindowSize(int32_t dpi, bool preferred) = 0;

 protected:
  Win32WindowSizes() = default;
  ~Win32WindowSizes() = default;
};

class Win32View final : public DialogView {
 public:
  // Called on the dialog's thread when the window exists.
  void Attach(HWND window, Win32WindowSizes* sizes);
  HWND window() const { return window_; }
  // Handles kWin32ViewRunMessage (the dialog procedure passes it on).
  static void RunPosted(LPARAM call);
  // The window moved or changed its size: its restored rectangle is kept
  // for the settings.
  void NoteWindowRect();
  // Measures the log's lines again (its font changed), so that its
  // horizontal scroll reaches the end of the longest.
  void MeasureLog();

  void SetCaption(const char* text) override;
  void SetText(int id, const char* text) override;
  void Enable(int id, bool enabled) override;
  void Focus(int id) override;
  bool IsChecked(int id) override;
  void SetChecked(int id, bool checked) override;
  void ProgressSetRange(int id, int low, int high) override;
  void ProgressSetPosition(int id, int position) override;
  bool ChoiceAdd(int id, const char* text) override;
  bool ChoiceSelect(int id, int index) override;
  int ChoiceSelected(int id) override;
  int ListCount(int id) override;
  int64_t ListLineLength(int id, int index) override;
  bool ListLineText(int id, int index, char* buffer, size_t size) override;
  bool ListIsSelected(int id, int index) override;
  void ListInsertFirst(int id, const char* text) override;
  void ListDelete(int id, int index) override;
  void ListClear(int id) override;
  void PostCommand(int id) override;
  void PostClose() override;
  void ShowMessage(bool owned, const char* text, const char* title) override;
  DialogChoice ChooseFiles(const char* title, const char* filter, const char* start,
                           char** selection) override;
  DialogChoice ChooseFolder(const char* title, const char* start, char** folder) override;
  bool OpenFolder(const char* path) override;
  bool CopyText(const char* text) override;
  void PlaceWindow(const DialogPlace* places, size_t count) override;
  bool CurrentPlace(DialogPlace* place) override;
  char* LoadSettings() override;
  bool StoreSettings(const char* text) override;
  void DestroyAndQuit() override;

 private:
  // Runs f on the dialog's thread: at once there, otherwise through a sent
  // message, which returns once the change has been made.
  template <class F>
  void OnDialogThread(F&& f);
  // Line index of the log as Shift-JIS (a new block); none on failure.
  char* ListLine(int id, int index);
  // The folder chooser of older systems (a tree), when the modern one is
  // not there.
  DialogChoice ChooseFolderInTree(const char* title, char** folder);

  // Widens the log's horizontal scroll to a line of this text when needed.
  void FitLogExtent(HWND list, const wchar_t* line);

  HWND window_ = nullptr;
  DWORD thread_ = 0;
  Win32WindowSizes* sizes_ = nullptr;
  RECT normal_{};
  bool haveNormal_ = false;
};

}  // namespace norvane
