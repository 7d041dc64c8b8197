// The operations the main dialog needs from a window system. The dialog's
// logic (dialog.h) uses nothing else, so it runs headless over a fake view
// in the tests and a second window system only has to provide these.
//
// Every text is Shift-JIS. The progress callbacks call the control
// operations from the extraction thread: an implementation must apply each
// change before it returns (the Win32 view runs them on the dialog's thread
// and waits), so that log lines appear in the order they were logged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/dialog_layout.h"

namespace norvane {

enum class DialogChoice {
  kChosen,       // *result holds a new block (MemFree it)
  kCancelled,    // the user closed the chooser without a choice
  kFailed,       // the file chooser itself failed
  kNoMemory,     // the choice could not be converted for lack of memory
  kNoAllocator,  // the folder chooser's allocator is not available
  kNoPath,       // the chosen folder has no file-system path
};

class DialogView {
 public:
  virtual void SetCaption(const char* text) = 0;
  virtual void SetText(int id, const char* text) = 0;
  virtual void Enable(int id, bool enabled) = 0;
  // Gives a control the keyboard focus (a push button also becomes the
  // default one, so Enter presses it).
  virtual void Focus(int id) = 0;
  virtual bool IsChecked(int id) = 0;
  virtual void SetChecked(int id, bool checked) = 0;

  virtual void ProgressSetRange(int id, int low, int high) = 0;
  virtual void ProgressSetPosition(int id, int position) = 0;

  // Drop-down list.
  [[nodiscard]] virtual bool ChoiceAdd(int id, const char* text) = 0;
  [[nodiscard]] virtual bool ChoiceSelect(int id, int index) = 0;
  // -1 when nothing is selected.
  virtual int ChoiceSelected(int id) = 0;

  // List box. Count and length are -1 when they cannot be read; the length
  // is that of the line's Shift-JIS bytes without the terminator.
  virtual int ListCount(int id) = 0;
  virtual int64_t ListLineLength(int id, int index) = 0;
  // Copies the line and its terminator; false when it does not fit or fails.
  [[nodiscard]] virtual bool ListLineText(int id, int index, char* buffer, size_t size) = 0;
  // Whether the user has selected line index.
  virtual bool ListIsSelected(int id, int index) = 0;
  virtual void ListInsertFirst(int id, const char* text) = 0;
  virtual void ListDelete(int id, int index) = 0;
  virtual void ListClear(int id) = 0;

  // Queue a command or a close request to the dialog itself; they arrive
  // later through DialogCommand and DialogCloseRequest.
  virtual void PostCommand(int id) = 0;
  virtual void PostClose() = 0;

  // An OK-only message box, owned by the dialog when owned is true.
  virtual void ShowMessage(bool owned, const char* text, const char* title) = 0;

  // The open-file chooser: several files, which must exist. filter is a
  // list of zero-terminated texts (name, pattern, name, pattern...) ended
  // by an empty one; start is the folder it opens in (none: its own
  // choice). On kChosen, *selection is a selection buffer in the form
  // InputListParse reads. The current folder is the same afterwards.
  virtual DialogChoice ChooseFiles(const char* title, const char* filter, const char* start,
                                   char** selection) = 0;
  // The folder chooser (file-system folders only), opening in start (none:
  // its own choice). On kChosen, *folder is the chosen folder's path.
  virtual DialogChoice ChooseFolder(const char* title, const char* start, char** folder) = 0;

  // Shows a folder in the system's file manager; false when it cannot.
  [[nodiscard]] virtual bool OpenFolder(const char* path) = 0;

  // Puts text on the clipboard (as the system's text); false when it cannot.
  [[nodiscard]] virtual bool CopyText(const char* text) = 0;

  // Opens the window where DialogPlaceChoose puts it among the monitors
  // there are, from places (the most recent first, possibly none).
  virtual void PlaceWindow(const DialogPlace* places, size_t count) = 0;
  // The window's place now (its restored rectangle when it is maximised or
  // minimised); false when it cannot be had.
  [[nodiscard]] virtual bool CurrentPlace(DialogPlace* place) = 0;

  // The user's settings: the bytes of the settings file as a new block
  // (MemFree it), none when there is none or it cannot be read; and their
  // replacement, false when they cannot be stored.
  virtual char* LoadSettings() = 0;
  [[nodiscard]] virtual bool StoreSettings(const char* text) = 0;

  // Destroys the window and ends the message loop with exit code 0.
  virtual void DestroyAndQuit() = 0;

 protected:
  DialogView() = default;
  ~DialogView() = default;
};

}  // namespace norvane
