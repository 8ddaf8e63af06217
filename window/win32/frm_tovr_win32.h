// The native Windows view of FrmTovr, on the Windows API alone: builds the controls, forwards the
// user's actions to FrmTovr and shows what it decides. It does no file work of its own.
#pragma once

#include <windows.h>
// The item dialog's interfaces build on the types windows.h declares.
#include <shobjidl.h>

#include <atomic>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "window/frm_tovr.h"

namespace tovr {

// Control identifiers, for GetDlgItem. They start above IDOK and IDCANCEL, which the dialog
// keyboard handling sends on Enter and Escape.
enum ControlId : int {
  kFrame1 = 100,
  kOption1_0,
  kOption1_1,
  kLabel1_0,
  kLabel1_1,
  kCmdStart,
  kLabel3,
  kText2,
  kLabel2,
  kText3,
  kCmdSetFold,
  kText1,
  kCheck1,
  kLabel4,
  kText4,
  kCmdListCr,
  kLabel5,
  kList1,
  kCmdPreview,
  kCheck2,
  kCheck3,
  kChangesText,  // in the changes window
  kCmdRelFold,
  kCmdPairs,
};

inline constexpr char kFrmTovrClassName[] = "FrmTovr";
inline constexpr char kFrmTovrCaption[] = "KELV : local <-> Network";
// tovr.exe's key below HKEY_CURRENT_USER for the values kept from one start to the next.
inline constexpr wchar_t kFrmTovrValuesKey[] = L"Software\\tovr";

class FrmTovrWin32 : public FrmTovrView {
 public:
  // Creates the window with its controls in their start state, not yet shown. The program's
  // thread must have called CoInitialize for the folder chooser. `values_key`: the key below
  // HKEY_CURRENT_USER that keeps the values set up from one start to the next; none when empty,
  // as in tests.
  explicit FrmTovrWin32(HINSTANCE instance, std::wstring values_key = {});
  ~FrmTovrWin32() override;
  FrmTovrWin32(const FrmTovrWin32&) = delete;
  FrmTovrWin32& operator=(const FrmTovrWin32&) = delete;

  HWND Handle() const { return window_; }
  FrmTovr& Form() { return form_; }
  // The window beside the form that shows a preview line's changes; null until one was shown.
  HWND ChangesWindow() const { return changes_window_; }
  // What it shows: its lines, and the marked occurrences of each (start and length in the line).
  const std::vector<std::wstring>& ChangesLines() const { return changes_lines_; }
  const std::vector<std::vector<std::pair<int, int>>>& ChangesMarks() const {
    return changes_marks_;
  }
  int ChangesRowHeight() const { return changes_row_height_; }
  // Draws one of its lines, the occurrences on a marked background.
  void DrawChangesLine(const DRAWITEMSTRUCT& item) const;

  // Twips of the form to pixels of this screen.
  int Pixels(int twips) const;

  // Runs the window's messages until it is closed; returns the exit code to give the system.
  static int RunMessageLoop(HWND window);
  // Handles one message of the thread's queue as the message loop does: input the busy window
  // does not take is dropped here, the rest goes through the dialog keyboard and on to its window.
  static void Dispatch(HWND window, MSG& message);

  // FrmTovrView, public so that tests can bracket their own input with a busy period.
  void BeginBusy() override;
  void EndBusy() override;

  // List1's context menu, the window's only menu, so that undo adds no control to the layout.
  enum class List1Command { Copy = 1, Undo = 2 };
  // What choosing an entry of the menu does; public so that tests choose without the menu.
  void List1MenuCommand(List1Command command);

 protected:
  // The shell's item dialog picking one folder, or its older folder browser where no such dialog
  // can be had. Tests answer it themselves, or give the two below.
  std::optional<std::string> ChooseFolder(const std::string& start) override;
  // A new item dialog for ChooseFolder, or a failure where COM cannot make one (no COM on the
  // thread, a system before Windows Vista); tests give one of their own.
  virtual HRESULT NewFolderDialog(IFileOpenDialog** dialog);
  // The older chooser: the chosen item's path (empty for one outside the file system), or nothing
  // when the user cancelled. Its buffers hold MAX_PATH characters, as the shell expects of them.
  virtual std::optional<std::wstring> BrowseForFolder();
  // The window's one question (before an undo); tests answer it themselves.
  bool Confirm(const std::string& question) override;
  // The common file dialog picking one existing file; tests answer it themselves.
  std::optional<std::string> ChoosePairsFile(const std::string& start) override;
  // A message box with the window's caption; tests read it themselves.
  void Tell(const std::string& message) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // List1's own messages first: a click on a line's box and Space tick it, Enter shows its changes.
  static LRESULT CALLBACK ListProc(HWND list, UINT message, WPARAM wparam, LPARAM lparam);
  void DrawListLine(const DRAWITEMSTRUCT& item);
  int CheckBoxWidth() const;
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void OnCommand(int id, int code);
  void BuildControls();
  HWND Place(const char* kind, int id, const char* text, DWORD style, int left, int top, int width,
             int height);
  HWND Control(int id) const { return GetDlgItem(window_, id); }
  bool DropsInput(const MSG& message) const;
  // False when the item dialog could not be shown at all; `chosen` is then left alone.
  bool AskFolderDialog(const std::string& start, std::optional<std::wstring>& chosen);
  void ShowList1Menu(LPARAM at);
  void CopyList1Lines();
  // A right click leaves a selected line's selection as it is, and selects an unselected line
  // alone, so that the menu's Copy takes what the user sees selected.
  void SelectForMenu(LPARAM at);
  // Enter given to the window: from a box, an option button or a check box it starts.
  void OnEnter();
  // START's click and Enter: a box whose text the code page cannot hold gets no run.
  bool RefusesRun();
  void KeepFocusOf(HWND control);
  void GiveFocusBack();
  // Puts each control at its measured place, widened or moved by what the client area gained.
  void LayOut();
  // "Result" on as many lines as its text needs, the last one in the row of Preview and Clear.
  void PlaceLabel5();

  void SetText(TextBox box, const std::string& text) override;
  void SetEnabled(Button button, bool enabled) override;
  void SetCheck1(bool checked) override;
  void SetCheck2(bool checked) override;
  void SetCheck3(bool checked) override;
  void ShowRelFold(std::optional<TextBox> beside) override;
  void CloseChanges() override;
  void FocusBox(TextBox box) override;
  void SetInputEnabled(bool enabled) override;
  void SetTwoTextsEnabled(bool enabled) override;
  std::optional<FormValues> LoadValues() override;
  void SaveValues(const FormValues& values) override;
  void SetOption1(int index) override;
  void AppendListLines(std::span<const std::string> lines) override;
  void ClearList() override;
  void SetCaption(Button button, const std::string& caption) override;
  void SetTimer1(bool enabled) override;
  void PostTick() override;
  void Unload() override;
  void SetListChecks(std::size_t first, std::span<const LineCheck> checks) override;
  void SetResultLabel(const std::string& text) override;
  void ShowChanges(const FileChanges& changes) override;

  HWND window_ = nullptr;
  // The window as the run's thread sees it, to post to; empty once the window is gone.
  std::atomic<HWND> post_target_{nullptr};
  HFONT font_ = nullptr;
  HFONT fixed_font_ = nullptr;
  int row_height_ = 16;
  WNDPROC list_proc_ = nullptr;
  std::vector<LineCheck> checks_;  // List1's boxes, one a line; none past its end
  HWND changes_window_ = nullptr;
  std::vector<std::wstring> changes_lines_;
  std::vector<std::vector<std::pair<int, int>>> changes_marks_;
  int changes_row_height_ = 16;
  int changes_char_width_ = 8;
  int dpi_ = 96;
  int setting_text_ = 0;  // above 0 while the view itself changes a text box
  int busy_depth_ = 0;
  HCURSOR cursor_before_busy_ = nullptr;
  bool owner_destroys_ = false;      // the program ends when the user closes the window, not then
  SIZE smallest_{0, 0};              // the window's outer size at the form's measured client area
  HWND focus_before_run_ = nullptr;  // greyed with the focus; given it back once enabled
  std::optional<TextBox> rel_fold_beside_;
  bool two_texts_enabled_ = true;  // greyed while pairs take the two texts' place
  SIZE grown_{0, 0};               // what the client area gained over the form's measured size
  std::wstring values_key_;
  FrmTovr form_{*this};
};

}  // namespace tovr
