#include "ui/win32/dialog_main.h"

#include <commctrl.h>
#include <objbase.h>

#include <memory>

#include "core/memory.h"
#include "core/message.h"
#include "platform/platform.h"
#include "ui/dialog.h"
#include "ui/win32/win32_view.h"

namespace norvane {

namespace {

// What the dialog procedure works on, handed over with WM_INITDIALOG.
struct DialogWindow {
  Win32View view;
  Dialog dialog;
};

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
      DialogInitialise(&self->dialog, &self->view);
      return TRUE;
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
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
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
