// The real Win32 window, driven through its controls' own messages as the system would drive them
// for a user.
#include "window/win32/frm_tovr_win32.h"

#include <commdlg.h>
#include <gtest/gtest.h>
#include <richedit.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/run_journal.h"
#include "tests/support/temp_tree.h"
#include "tests/window/view_contract.h"
#include "tests/window/win32/list_box_lines.h"

namespace tovr {
namespace {

using ::tovr::testing::Control;
using ::tovr::testing::kLocalText;
using ::tovr::testing::kNetworkText;
using ::tovr::testing::Lines;
using ::tovr::testing::TempTree;

// The window with the folder and pairs file choosers answered from a script instead of the
// shell's dialogs, and its messages read instead of shown.
class AnsweringWindow : public FrmTovrWin32 {
 public:
  // values_key names the registry key below HKEY_CURRENT_USER that the window reads its start
  // values from and writes its last values to. The default empty key keeps nothing, as
  // AWindowGivenNoKeyKeepsNothing checks. The module handle is that of the test program's own
  // executable.
  explicit AnsweringWindow(std::wstring values_key = {})
      : FrmTovrWin32(GetModuleHandleA(nullptr), std::move(values_key)) {}
  // Answers for ChooseFolder, taken front first, one per call. A test must queue one answer per
  // click on Target Folder. An empty optional plays a cancelled dialog.
  std::deque<std::optional<std::string>> ChooserAnswers;
  // Counts ChooseFolder calls, so a test can check that each click opened the chooser exactly
  // once.
  int ChooserCalls = 0;
  // Each question the form asked through Confirm, in order; its size tells how many times the user
  // was asked.
  std::vector<std::string> Questions;
  // The answer every Confirm gives until a test changes it; false plays the user declining.
  bool ConfirmAnswer = false;
  // Paths for ChoosePairsFile, taken front first; once none are left, the chooser answers as if
  // cancelled.
  std::deque<std::string> PairsAnswers;
  // Every message the form would have shown the user, in order, kept for the test to read.
  std::vector<std::string> Told;

 protected:
  // Records the question and gives the scripted answer instead of showing a message box.
  bool Confirm(const std::string& question) override {
    Questions.push_back(question);
    return ConfirmAnswer;
  }
  std::optional<std::string> ChoosePairsFile(const std::string& /*start*/) override {
    // An empty queue gives nullopt, so an unscripted call behaves like the user cancelling rather
    // than failing.
    if (PairsAnswers.empty()) return std::nullopt;
    std::string answer = std::move(PairsAnswers.front());
    PairsAnswers.pop_front();
    return answer;
  }
  // Messages are collected instead of shown, so a test never blocks on a modal box.
  void Tell(const std::string& message) override { Told.push_back(message); }
  // Counts the call, then takes the next scripted answer; the start folder is ignored.
  std::optional<std::string> ChooseFolder(const std::string& /*start*/) override {
    ++ChooserCalls;
    std::optional<std::string> answer = ChooserAnswers.front();
    ChooserAnswers.pop_front();
    return answer;
  }
};

// The real Win32 window, played through its controls' messages: what the system sends a control
// when the user changes it, and input posted to the thread's queue and taken from there by the
// program's own message loop, as the mouse and the keyboard give it.
class Win32View : public ::tovr::testing::ViewDriver {
 public:
  // Maps the contract's Control to this window's control id. The table is indexed by the Control's
  // underlying value, so its order must follow the enumerators' order; kIds[2] must be kText3 when
  // Control's third value is Text3.
  static int IdOf(Control control) {
    static constexpr int kIds[] = {kText1,     kText2,      kText3,  kText4,      kOption1_0,
                                   kOption1_1, kCheck1,     kCheck2, kCmdSetFold, kCmdStart,
                                   kCmdListCr, kCmdPreview, kCheck3, kCmdRelFold, kLabel5,
                                   kList1,     kCmdPairs};
    return kIds[static_cast<int>(control)];
  }
  // Looks the control up among the window's children; a missing id fails the test but still
  // returns null, so later calls simply act on no window.
  HWND Item(int id) {
    HWND control = GetDlgItem(window.Handle(), id);
    if (control == nullptr) ADD_FAILURE() << "no control " << id;
    return control;
  }
  std::string TextOf(int id) {
    // A 1024-character buffer; longer text is cut short by GetWindowTextA, which always terminates
    // it.
    char text[1024] = {};
    GetWindowTextA(Item(id), text, sizeof(text));
    return text;
  }
  // What the system does when the user changes a box: the new text, then EN_CHANGE to the form.
  void Type(int id, const std::string& text) { SetWindowTextA(Item(id), text.c_str()); }
  // BM_CLICK is sent, not posted, so the button's handler has run by the time Click returns,
  // without the message loop.
  void Click(int id) { SendMessageA(Item(id), BM_CLICK, 0, 0); }
  // Only BST_CHECKED counts; an indeterminate state reads as unchecked.
  bool IsChecked(int id) { return SendMessageA(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
  bool IsEnabled(int id) { return IsWindowEnabled(Item(id)) != FALSE; }
  // The program's own message loop, for one message: it waits for the next one (Timer1's, or the
  // run's word that it has ended), and drops input the busy window does not take.
  bool DispatchNext() {
    MSG message{};
    // GetMessageA returns 0 for WM_QUIT and -1 on error; either means the loop would have ended,
    // which a waiting test treats as failure.
    if (GetMessageA(&message, nullptr, 0, 0) <= 0) {
      ADD_FAILURE() << "the window asked the program to end";
      return false;
    }
    // Each message goes through the program's own dispatch with the main window's handle, so
    // dialog keys and busy-time filtering apply just as in the real program.
    FrmTovrWin32::Dispatch(handle_, message);
    return true;
  }
  // Posted input, through the program's message loop.
  void PumpInput() {
    MSG message{};
    // Drains everything already queued without waiting, so posted input is handled before the test
    // looks, and nothing further is awaited.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      FrmTovrWin32::Dispatch(handle_, message);
    }
  }
  // A click as the mouse gives it: posted to the control's queue, pressed and released inside it.
  void PostClick(int id) {
    // Coordinates (5, 5) are in the control's client area, so press and release both land inside
    // it and the button sees a full click.
    PostMessageA(Item(id), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    PostMessageA(Item(id), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  }
  void PostEnter(int id) {
    // Key down and up both go to the control, so the program's loop sees Enter as a keyboard would
    // deliver it to the focused control.
    PostMessageA(Item(id), WM_KEYDOWN, VK_RETURN, 0);
    PostMessageA(Item(id), WM_KEYUP, VK_RETURN, 0);
  }

  // The platform-neutral form behind the window, for contract checks that read state rather than
  // controls.
  FrmTovr& Form() override { return window.Form(); }
  void Type(Control box, const std::string& text) override { Type(IdOf(box), text); }
  void TypeKey(Control box, char key) override {
    // The character goes straight to the box's window procedure, so it edits at the caret as
    // typing would; it does not pass through the message loop.
    SendMessageA(Item(IdOf(box)), WM_CHAR, key == '\b' ? VK_BACK : key, 0);
  }
  void Click(Control control) override { Click(IdOf(control)); }
  void Focus(Control control) override { SetFocus(Item(IdOf(control))); }
  void PressEnter(Control control) override {
    // Posted, then pumped, so Enter reaches the program's loop and its dialog-key handling instead
    // of going straight to the control.
    PostEnter(IdOf(control));
    PumpInput();
  }
  void UserClick(Control control) override {
    // The same posted press and release as PostClick, handled at once by draining the queue.
    PostClick(control);
    PumpInput();
  }
  void UserKey(Control box, char key) override {
    PostKey(box, key);
    PumpInput();
  }
  void ScrollUp() override {
    // The wheel message carries screen coordinates, so the point is the centre of the list's
    // screen rectangle; WHEEL_DELTA in the high word is one notch away from the user, that is, up.
    HWND list = Item(kList1);
    RECT rows{};
    GetWindowRect(list, &rows);
    PostMessageA(list, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA),
                 MAKELPARAM((rows.left + rows.right) / 2, (rows.top + rows.bottom) / 2));
    PumpInput();
  }
  void PostClick(Control control) override { PostClick(IdOf(control)); }
  void PostKey(Control box, char key) override {
    // The key-down message carries a virtual-key code, and for letters that is the uppercase
    // character, hence toupper; the WM_CHAR that follows carries the character as typed.
    PostMessageA(Item(IdOf(box)), WM_KEYDOWN, static_cast<WPARAM>(std::toupper(key)), 0);
    PostMessageA(Item(IdOf(box)), WM_CHAR, static_cast<WPARAM>(key), 0);
  }
  void ProcessInput() override { PumpInput(); }
  // Hands one message at a time to the program's loop until done holds. It blocks in GetMessageA
  // when nothing is queued, so done must become true through some message, such as a timer's or
  // the run's end.
  bool RunUntil(const std::function<bool()>& done) override {
    while (!done()) {
      if (!DispatchNext()) return false;
    }
    return true;
  }

  std::string TextOf(Control control) override { return TextOf(IdOf(control)); }
  bool IsChecked(Control control) override { return IsChecked(IdOf(control)); }
  bool IsEnabled(Control control) override { return IsEnabled(IdOf(control)); }
  bool HasFocus(Control control) override { return GetFocus() == Item(IdOf(control)); }
  // EM_GETSEL writes the selection's start and end positions; equal positions mean only a caret,
  // with nothing selected.
  bool HasSelectedText(Control box) override {
    DWORD first = 0;
    DWORD last = 0;
    SendMessageA(Item(IdOf(box)), EM_GETSEL, reinterpret_cast<WPARAM>(&first),
                 reinterpret_cast<LPARAM>(&last));
    return first != last;
  }
  Lines List1() override {
    // Once the window is gone its list is too, so the lines saved by WaitUntilClosed stand in for
    // it.
    return IsOpen() ? ::tovr::testing::ListBoxLines(Item(kList1)) : closed_with_;
  }
  bool ShowsTheNewestLine() override {
    HWND list = Item(kList1);
    // A list with no lines gives count 0, and index -1 then makes LB_GETITEMRECT fail, leaving
    // last all zero.
    const LRESULT count = SendMessageA(list, LB_GETCOUNT, 0, 0);
    RECT last{};
    RECT rows{};
    SendMessageA(list, LB_GETITEMRECT, count - 1, reinterpret_cast<LPARAM>(&last));
    GetClientRect(list, &rows);
    // Both conditions are needed: a top index above 0 shows the list has scrolled, and the last
    // line's rectangle must lie wholly inside the client area. With three lines that all fit, the
    // top index stays 0 and this is false.
    return SendMessageA(list, LB_GETTOPINDEX, 0, 0) > 0 && last.top >= rows.top &&
           last.bottom <= rows.bottom;
  }
  int ScrollPosition() override {
    return static_cast<int>(SendMessageA(Item(kList1), LB_GETTOPINDEX, 0, 0));
  }
  Cursor CursorShown() override {
    // LoadCursor with a null instance gives the shared system cursor, so comparing handles tells
    // whether the wait cursor is the one shown.
    return GetCursor() == LoadCursor(nullptr, IDC_WAIT) ? Cursor::Wait : Cursor::Usual;
  }

  static ::tovr::testing::Place PlaceFrom(const RECT& rect) {
    // Turns a RECT's edges into left, top, width and height; a rect (10, 20, 110, 70) gives width
    // 100 and height 50.
    return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
  }
  ::tovr::testing::Place PlaceOf(Control control) override {
    RECT place{};
    GetWindowRect(Item(IdOf(control)), &place);
    // A RECT is two POINTs in a row, so one call maps both corners from screen to the window's
    // client coordinates.
    MapWindowPoints(nullptr, handle_, reinterpret_cast<POINT*>(&place), 2);
    return PlaceFrom(place);
  }
  // The test's window is not on the screen; the control's own style says whether it would be seen.
  bool IsShown(Control control) override {
    return (GetWindowLongA(Item(IdOf(control)), GWL_STYLE) & WS_VISIBLE) != 0;
  }
  bool TextFits(Control control) override {
    HWND label = Item(IdOf(control));
    RECT room{};
    GetClientRect(label, &room);
    // The length plus one leaves room for the terminator; the resize then drops the terminator and
    // any unused room, keeping only the characters copied.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(label)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(label, text.data(), static_cast<int>(text.size()))));
    HDC dc = GetDC(label);
    // The label's own font must be selected into the DC, or the measure would use the DC's default
    // font and differ from what the label draws.
    HGDIOBJ before =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(label, WM_GETFONT, 0, 0)));
    // Width fixed at the label's client width and height 0: DT_CALCRECT with DT_WORDBREAK wraps
    // the text to that width and returns the height it needs in bottom.
    RECT needed{0, 0, room.right, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    // The old font goes back before the DC is released, so the label's DC is left as it was found.
    SelectObject(dc, before);
    ReleaseDC(label, dc);
    // The text fits only if the wrapped text is no wider than the label and its height fits; a
    // text that needs three lines in a two-line label fails on bottom.
    return needed.right <= room.right && needed.bottom <= room.bottom;
  }
  ::tovr::testing::Place ChangesPlace() override {
    HWND changes = window.ChangesWindow();
    // No changes window, or a hidden one, reads as an empty place, so the contract can tell "not
    // shown" from a real position.
    if (changes == nullptr || (GetWindowLongA(changes, GWL_STYLE) & WS_VISIBLE) == 0) return {};
    RECT place{};
    GetWindowRect(changes, &place);
    return PlaceFrom(place);
  }
  ::tovr::testing::Place ScreenWork() override {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    // The work area is the monitor's size less the taskbar; the window's nearest monitor is used
    // even when the window is off screen.
    GetMonitorInfoA(MonitorFromWindow(handle_, MONITOR_DEFAULTTONEAREST), &monitor);
    return PlaceFrom(monitor.rcWork);
  }
  ::tovr::testing::Place WindowPlace() override {
    RECT place{};
    GetWindowRect(handle_, &place);
    return PlaceFrom(place);
  }
  void Activate() override {
    // Showing, bringing to the foreground and activating all happen before pumping, so the
    // activation messages they queue are handled here.
    ShowWindow(handle_, SW_SHOW);
    SetForegroundWindow(handle_);
    SetActiveWindow(handle_);
    PumpInput();
  }
  void Resize(int wider, int taller) override {
    RECT outer{};
    GetWindowRect(handle_, &outer);
    // The window's current outer size plus the change; the window itself may limit how small it
    // gets, as the resizing test checks.
    SetWindowPos(handle_, nullptr, 0, 0, outer.right - outer.left + wider,
                 outer.bottom - outer.top + taller, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  void MoveTo(int left, int top) override {
    SetWindowPos(handle_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  void SetLabelText(Control, const std::string& text) override {
    // The Control argument is ignored: this view has one result label, set through the view
    // interface that the form drives.
    static_cast<FrmTovrView&>(window).SetResultLabel(text);
  }
  // Queued for the next ChoosePairsFile call, which takes it instead of a shell dialog.
  void AnswerPairsChooser(const std::string& path) override { window.PairsAnswers.push_back(path); }
  void ShowChangesOf(std::size_t line) override {
    HWND list = Item(kList1);
    // The caret index is set by message so that the posted Enter applies to that line; FALSE keeps
    // the list from scrolling.
    SendMessageA(list, LB_SETCARETINDEX, line, FALSE);
    PostMessageA(list, WM_KEYDOWN, VK_RETURN, 0);
    PumpInput();
  }

  void BeginBusy() override { window.BeginBusy(); }
  void EndBusy() override { window.EndBusy(); }
  void Enable(Control control) override { EnableWindow(Item(IdOf(control)), TRUE); }
  bool Close() override {
    // Sent, so the close handling has run by return; the result tells whether the window agreed to
    // close.
    SendMessageA(handle_, WM_CLOSE, 0, 0);
    return !IsOpen();
  }
  bool IsOpen() override { return IsWindow(handle_) != FALSE; }
  // The window's end ends the program's message loop. The window goes with its list, whose lines
  // are kept as it closes, for the test to read after.
  bool WaitUntilClosed() override {
    MSG message{};
    // Keeps running the program's loop until the window has been destroyed, handling whatever the
    // closing needs in between.
    while (IsOpen()) {
      if (GetMessageA(&message, nullptr, 0, 0) <= 0) {
        ADD_FAILURE() << "the program was asked to end before the window had closed";
        return false;
      }
      // The list's lines are read before WM_CLOSE is dispatched, while the list still exists;
      // List1 returns them afterwards.
      if (message.hwnd == handle_ && message.message == WM_CLOSE) closed_with_ = List1();
      FrmTovrWin32::Dispatch(handle_, message);
    }
    // Closing the window should have posted WM_QUIT; finding and removing it both proves that and
    // leaves the queue clean for the next window.
    return PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
  }

  // Public so tests can script the choosers and call the window directly.
  AnsweringWindow window;

 private:
  // Initialized from window, so it relies on window being declared, and thus constructed, before
  // it.
  HWND handle_ = window.Handle();
  Lines closed_with_;
};

// Inherits the view protected, so tests call its helpers and window directly, each with a fresh
// window.
class Win32WindowTest : public ::testing::Test, protected Win32View {
 protected:
  // A click on List1's line, past where a preview's box would be, with Shift or Ctrl held or not.
  void PostLineClick(std::size_t line, WPARAM keys = 0) {
    RECT row{};
    // LB_GETITEMRECT gives the line's rectangle in the list's client coordinates, which is what
    // mouse messages carry.
    SendMessageA(Item(kList1), LB_GETITEMRECT, line, reinterpret_cast<LPARAM>(&row));
    // Sixty pixels right of the line's left edge misses the tick box of a preview line, and the
    // vertical middle keeps the click inside the row.
    const LPARAM at = MAKELPARAM(row.left + 60, (row.top + row.bottom) / 2);
    // The keys go in both the press's and the release's wParam, which the list box reads to extend
    // or toggle the selection.
    PostMessageA(Item(kList1), WM_LBUTTONDOWN, MK_LBUTTON | keys, at);
    PostMessageA(Item(kList1), WM_LBUTTONUP, keys, at);
  }
  std::vector<int> SelectedLines() {
    std::vector<int> lines;
    const LRESULT count = SendMessageA(Item(kList1), LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      // LB_GETSEL returns a positive value for a selected line, 0 for an unselected one and a
      // negative value on error.
      if (SendMessageA(Item(kList1), LB_GETSEL, i, 0) > 0) lines.push_back(static_cast<int>(i));
    }
    return lines;
  }
  // A key pressed on a control while Ctrl is held as the thread sees it (a posted key does not
  // change the keyboard state the control reads), and released after.
  void PostCtrlKey(int id, WPARAM key) {
    // Starts from the thread's whole current keyboard state so that only Ctrl is changed.
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    // The high bit, 0x80, marks a key as down; both the generic and the left Ctrl codes are set so
    // either kind of check sees it.
    keys[VK_CONTROL] = keys[VK_LCONTROL] = 0x80;
    SetKeyboardState(keys);
    PostMessageA(Item(id), WM_KEYDOWN, key, 0);
    // Ctrl with a letter types a control character: 'C' - 'A' + 1 gives 3, and 'A' gives 1.
    PostMessageA(Item(id), WM_CHAR, key - 'A' + 1, 0);
    // The posted keys are handled while Ctrl reads as down; pumping after the reset would lose the
    // modifier.
    PumpInput();
    // Ctrl is released afterwards, so later input is not read as Ctrl-modified.
    keys[VK_CONTROL] = keys[VK_LCONTROL] = 0;
    SetKeyboardState(keys);
  }
  std::wstring ClipboardText() {
    std::wstring text;
    // Failing to open the clipboard, as when another window holds it, gives empty text rather than
    // failing outright.
    if (!OpenClipboard(window.Handle())) return text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
      // The text is copied into the wstring before GlobalUnlock, after which the pointer may no
      // longer be used.
      text = static_cast<const wchar_t*>(GlobalLock(data));
      GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
  }
};

TEST_F(Win32WindowTest, IsASizableWindowWithItsCaptionAndClientArea) {
  char class_name[64] = {};
  GetClassNameA(window.Handle(), class_name, sizeof(class_name));
  EXPECT_STREQ(class_name, "FrmTovr");
  char caption[64] = {};
  GetWindowTextA(window.Handle(), caption, sizeof(caption));
  EXPECT_STREQ(caption, "KELV : local <-> Network");

  // Only the listed bits must be present; any other style bits the window has are allowed.
  const LONG_PTR style = GetWindowLongPtrA(window.Handle(), GWL_STYLE);
  const LONG_PTR wanted = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
  EXPECT_EQ(style & wanted, wanted);

  RECT client{};
  GetClientRect(window.Handle(), &client);
  // Pixels converts twips to pixels at the window's resolution; the client area is 6180 by 6675
  // twips.
  EXPECT_EQ(client.right, window.Pixels(6180));
  EXPECT_EQ(client.bottom, window.Pixels(6675));
}

TEST_F(Win32WindowTest, EveryControlIsItsWindowsControlAtItsPlace) {
  // Each row is one control: its class name, the style bits it must have, its starting text and
  // its place in twips.
  struct Control {
    int id;
    const char* kind;
    DWORD style;  // bits that must be set
    const char* text;
    int left, top, width, height;  // twips in the window's client area
  };
  // Every edit box is checked only for horizontal auto-scrolling.
  constexpr DWORD kEdit = ES_AUTOHSCROLL;
  const Control controls[] = {
      {kFrame1, "Button", BS_GROUPBOX, "Choose", 1485, 90, 2130, 915},
      {kOption1_0, "Button", BS_AUTORADIOBUTTON | WS_GROUP, "Option1", 1755, 360, 285, 240},
      {kOption1_1, "Button", BS_AUTORADIOBUTTON, "Option1", 1755, 630, 285, 240},
      {kLabel1_0, "Static", SS_LEFT, "for Network use", 2115, 360, 1365, 240},
      {kLabel1_1, "Static", SS_LEFT, "for local use ", 2115, 675, 1140, 240},
      {kCmdStart, "Button", BS_PUSHBUTTON, "START", 4995, 180, 1050, 810},
      {kCmdPairs, "Button", BS_PUSHBUTTON, "Pairs...", 90, 735, 1365, 255},
      {kLabel3, "Static", SS_RIGHT, "Exchange from : ", 90, 1125, 1365, 240},
      {kText2, "Edit", kEdit, kNetworkText, 1485, 1080, 4560, 285},
      {kLabel2, "Static", SS_RIGHT, "to  : ", 90, 1440, 1365, 195},
      {kText3, "Edit", kEdit, kLocalText, 1485, 1395, 4560, 285},
      {kCmdSetFold, "Button", BS_PUSHBUTTON, "Target Folder", 90, 1710, 1395, 255},
      {kText1, "Edit", kEdit, "", 1485, 1710, 4575, 270},
      {kCheck1, "Button", BS_AUTOCHECKBOX, "Subfolders", 1485, 2025, 1140, 180},
      {kCheck2, "Button", BS_AUTOCHECKBOX, "Keep line endings", 2760, 2025, 1560, 180},
      {kCheck3, "Button", BS_AUTOCHECKBOX, "Relative per page", 4380, 2025, 1680, 180},
      {kLabel4, "Static", SS_RIGHT, "Target files : ", 90, 2340, 1365, 240},
      {kText4, "Edit", kEdit, "*.html | *.js | *.vbs", 1485, 2295, 4560, 270},
      {kCmdPreview, "Button", BS_PUSHBUTTON, "Preview", 3585, 2745, 1215, 255},
      {kCmdListCr, "Button", BS_PUSHBUTTON, "Clear", 4860, 2745, 1215, 255},
      // As many lines as its text needs, up to two, the last in the row of Preview and Clear.
      {kLabel5, "Static", SS_LEFT, "Result :", 135, 2610, 3405, 420},
      {kList1, "ListBox", LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_EXTENDEDSEL, "", 90, 3060, 5985,
       3375},
  };
  // Each control is checked for its parent, its class, its style, its text and its place.
  for (const Control& c : controls) {
    SCOPED_TRACE(c.text);
    HWND control = Item(c.id);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(GetParent(control), window.Handle());
    char kind[32] = {};
    GetClassNameA(control, kind, sizeof(kind));
    EXPECT_STREQ(kind, c.kind);
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrA(control, GWL_STYLE));
    // Button kinds and static alignments are values in the low bits, not flags.
    const DWORD type_mask = c.kind[0] == 'B' ? BS_TYPEMASK : c.kind[0] == 'S' ? SS_TYPEMASK : 0;
    // The kind under the mask must match exactly.
    EXPECT_EQ(style & type_mask, c.style & type_mask);
    // The remaining wanted bits, as flags, must all be set.
    EXPECT_EQ(style & (c.style & ~type_mask), c.style & ~type_mask);
    EXPECT_EQ(TextOf(c.id), c.text);

    RECT place{};
    GetWindowRect(control, &place);
    MapWindowPoints(nullptr, window.Handle(), reinterpret_cast<POINT*>(&place), 2);
    EXPECT_EQ(place.left, window.Pixels(c.left));
    // Label5's height follows its text, so its top is only checked to be below the table's top,
    // while its bottom stays on the row of Preview and Clear.
    if (c.id == kLabel5) {
      EXPECT_GT(place.top, window.Pixels(c.top));
      EXPECT_EQ(place.bottom, window.Pixels(c.top + c.height));
      continue;
    }
    EXPECT_EQ(place.top, window.Pixels(c.top));
    EXPECT_EQ(place.right, window.Pixels(c.left + c.width));
    EXPECT_EQ(place.bottom, window.Pixels(c.top + c.height));
  }
  // An unsorted list keeps the run's order.
  EXPECT_EQ(GetWindowLongPtrA(Item(kList1), GWL_STYLE) & LBS_SORT, 0);
}

TEST_F(Win32WindowTest, EveryCaptionButTheOptionButtonsFitsItsControl) {
  // The option buttons are left out; their caption "Option1" is not measured here.
  const int captioned[] = {kLabel1_0,   kLabel1_1, kCmdStart,  kLabel3, kLabel2,
                           kCmdSetFold, kCheck1,   kCheck2,    kCheck3, kLabel4,
                           kCmdListCr,  kLabel5,   kCmdPreview};
  // One DC from the window is reused for all the measurements; each control's font is selected in
  // and taken out again before the next.
  HDC screen = GetDC(window.Handle());
  for (int id : captioned) {
    const std::string text = TextOf(id);
    SCOPED_TRACE(text);
    HGDIOBJ before =
        SelectObject(screen, reinterpret_cast<HFONT>(SendMessageA(Item(id), WM_GETFONT, 0, 0)));
    SIZE extent{};
    // The extent is the single-line size of the caption in the control's own font.
    GetTextExtentPoint32A(screen, text.c_str(), static_cast<int>(text.size()), &extent);
    SelectObject(screen, before);
    RECT client{};
    GetClientRect(Item(id), &client);
    // The check box draws its box and a gap before the caption.
    const bool check_box = id == kCheck1 || id == kCheck2 || id == kCheck3;
    // A check box's caption starts after the check mark's width and four more pixels, so only the
    // rest of its width is room for text.
    const int room = client.right - (check_box ? GetSystemMetrics(SM_CXMENUCHECK) + 4 : 0);
    EXPECT_LE(extent.cx, room);
    EXPECT_LE(extent.cy, client.bottom);
  }
  ReleaseDC(window.Handle(), screen);
}

TEST_F(Win32WindowTest, TheFolderChooserFillsText1OrLeavesItOnCancel) {
  struct Step {
    std::optional<std::string> answer;
    const char* text1;
    bool start_enabled;
  };
  // The steps run in order on the same window, each one's expectation depending on the last.
  // Cancel keeps the previous folder, a file is taken as given, and an empty answer clears Text1
  // and disables START again.
  const Step steps[] = {
      {std::nullopt, "", false},
      {"C:\\web", "C:\\web", true},
      {std::nullopt, "C:\\web", true},
      {"C:\\web\\page.html", "C:\\web\\page.html", true},  // a file chosen beside the folders
      {"", "", false},                                     // an item outside the file system
  };
  for (const Step& step : steps) {
    // One answer is queued per click, since ChooseFolder always takes the front answer.
    window.ChooserAnswers.push_back(step.answer);
    Click(kCmdSetFold);
    EXPECT_EQ(TextOf(kText1), step.text1);
    // The box and the form's own value must agree, showing that the chooser's answer reached the
    // form and not only the control.
    EXPECT_EQ(window.Form().Text(TextBox::Text1), step.text1);
    EXPECT_EQ(IsEnabled(kCmdStart), step.start_enabled);
  }
  // Five steps, five clicks, five chooser calls.
  EXPECT_EQ(window.ChooserCalls, 5);
}

// List1's context menu: Copy puts the selected line, or every line, on the clipboard as text;
// Undo this run asks once, then puts the files back and shows the undo's lines.
TEST_F(Win32WindowTest, List1MenuCopiesLinesAndUndoesTheRunAfterOneQuestion) {
  TempTree tree;
  TempTree state;
  const std::string page = std::string("<img src=\"") + kNetworkText + "i.png\">\r\n";
  tree.Write("a.html", page);
  tree.Write("img/c.html", page);
  // The run's journal goes into a scratch directory, which the undo later reads.
  window.Form().SetJournal(JournalPlace{state.Path("runs")});
  Type(kText1, tree.Root());
  Start();
  const Lines lines{"    a.html", "*\\img", "    c.html"};
  ASSERT_EQ(List1(), lines);

  const auto clipboard = [&] { return ClipboardText(); };
  // No line is selected yet, so Copy takes every line, each ended by CR LF.
  window.List1MenuCommand(FrmTovrWin32::List1Command::Copy);
  EXPECT_EQ(clipboard(), L"    a.html\r\n*\\img\r\n    c.html\r\n");
  // LB_SETSEL takes TRUE to select and the line's index, here 2, in lParam.
  SendMessageA(Item(kList1), LB_SETSEL, TRUE, 2);
  window.List1MenuCommand(FrmTovrWin32::List1Command::Copy);
  EXPECT_EQ(clipboard(), L"    c.html\r\n");

  // Declining the one question must leave the files as the run left them.
  window.ConfirmAnswer = false;
  window.List1MenuCommand(FrmTovrWin32::List1Command::Undo);
  EXPECT_EQ(window.Questions.size(), 1u);
  EXPECT_NE(tree.Read("a.html"), page);
  window.ConfirmAnswer = true;
  // Accepting starts the undo; the question count reaching 2 shows each Undo asked exactly once.
  window.List1MenuCommand(FrmTovrWin32::List1Command::Undo);
  // The undo goes on beside the window, as a run does.
  WaitForRunEnd();
  EXPECT_EQ(window.Questions.size(), 2u);
  EXPECT_EQ(tree.Read("a.html"), page);
  EXPECT_EQ(tree.Read("img/c.html"), page);
  // After the undo the list shows the undo's lines, which name the same files as the run's.
  EXPECT_EQ(List1(), lines);
}

TEST_F(Win32WindowTest, APreviewTicksItsFilesShowsTheirChangesAndApplyTakesTheTickedOnes) {
  TempTree tree;
  const std::string old_line = std::string("x=") + kNetworkText + "\r\n";
  tree.Write("a.html", old_line);
  tree.Write("b.js", old_line);
  Type(kText1, tree.Root());
  // Preview runs beside the window, as a run does, so the test waits for its end.
  Click(kCmdPreview);
  WaitForRunEnd();
  const Lines lines = List1();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(TextOf(kCmdStart), "Apply");
  EXPECT_EQ(TextOf(kLabel5), "Result : 2 files in 1 folder, 2 to rewrite");
  EXPECT_EQ(window.Form().LineChecks(), std::vector<LineCheck>(2, LineCheck::Ticked));
  // The two files' order in the list is not assumed; b.js's line is found from the text, and the
  // other line is 1 - b_line.
  const std::size_t b_line = lines[0] == "    b.js" ? 0 : 1;

  // Space on b.js's line unticks it; a click on its box ticks it, and Space again unticks it.
  HWND list = Item(kList1);
  SetFocus(list);
  // The caret line is what Space toggles; the list has focus so the posted key is handled by it.
  SendMessageA(list, LB_SETCARETINDEX, b_line, FALSE);
  PostMessageA(list, WM_KEYDOWN, VK_SPACE, 0);
  PumpInput();
  EXPECT_EQ(window.Form().LineChecks()[b_line], LineCheck::Unticked);
  RECT row{};
  SendMessageA(list, LB_GETITEMRECT, b_line, reinterpret_cast<LPARAM>(&row));
  // Four pixels into the row hits the tick box, unlike PostLineClick's sixty.
  const LPARAM on_box = MAKELPARAM(row.left + 4, (row.top + row.bottom) / 2);
  PostMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, on_box);
  PostMessageA(list, WM_LBUTTONUP, 0, on_box);
  PumpInput();
  EXPECT_EQ(window.Form().LineChecks()[b_line], LineCheck::Ticked);
  SendMessageA(list, LB_SETCARETINDEX, b_line, FALSE);
  PostMessageA(list, WM_KEYDOWN, VK_SPACE, 0);
  PumpInput();
  EXPECT_EQ(window.Form().LineChecks()[b_line], LineCheck::Unticked);

  // Enter on a line shows its changes beside the window, the old and the new text.
  SendMessageA(list, LB_SETCARETINDEX, 1 - b_line, FALSE);
  PostMessageA(list, WM_KEYDOWN, VK_RETURN, 0);
  PumpInput();
  ASSERT_NE(window.ChangesWindow(), nullptr);
  EXPECT_TRUE(IsWindowVisible(window.ChangesWindow()));
  HWND changes = GetDlgItem(window.ChangesWindow(), kChangesText);
  const std::vector<std::wstring>& shown = window.ChangesLines();
  // The list box and ChangesLines must hold the same number of lines.
  ASSERT_EQ(SendMessageW(changes, LB_GETCOUNT, 0, 0), static_cast<LRESULT>(shown.size()));
  // Finds a line's index in the shown diff; a missing line fails the test and gives shown.size().
  const auto line_of = [&](const std::wstring& text) {
    const auto found = std::find(shown.begin(), shown.end(), text);
    EXPECT_NE(found, shown.end()) << ::testing::PrintToString(text);
    return static_cast<std::size_t>(found - shown.begin());
  };
  const std::size_t removed = line_of(L"-x=file:///C:/Program%20Files/kelv/^M");
  const std::size_t added = line_of(L"+x=../../kelv/^M");
  // The occurrences are marked, and drawn on the marked background; nothing else is.
  using Marks = std::vector<std::pair<int, int>>;
  // Each mark is a start and a length in characters: the removed URL starts after the 3 characters
  // of "-x=" and is 32 long, and the relative path that replaces it is 11.
  EXPECT_EQ(window.ChangesMarks()[removed], (Marks{{3, 32}}));
  EXPECT_EQ(window.ChangesMarks()[added], (Marks{{3, 11}}));
  // Draws one diff line into an off-screen bitmap through the window's owner-draw code and counts
  // the pixels on the row's bottom edge that have the mark colour.
  const auto marked_pixels = [&](std::size_t line) {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // The bitmap is made compatible with the screen so that GetPixel returns real colours; 1200
    // pixels is wider than any of these lines.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 1200, window.ChangesRowHeight());
    HGDIOBJ before = SelectObject(dc, bitmap);
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_LISTBOX;
    item.itemID = static_cast<UINT>(line);
    item.hDC = dc;
    item.rcItem = {0, 0, 1200, window.ChangesRowHeight()};
    window.DrawChangesLine(item);
    int marked = 0;
    for (int x = 0; x < 1200; ++x)
      marked += GetPixel(dc, x, window.ChangesRowHeight() - 1) == RGB(255, 230, 120);
    // The old bitmap is selected back in before the new one is deleted, because a bitmap still
    // selected into a DC cannot be deleted.
    SelectObject(dc, before);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return marked;
  };
  EXPECT_GT(marked_pixels(removed), marked_pixels(added));
  EXPECT_GT(marked_pixels(added), 0);
  EXPECT_EQ(marked_pixels(0), 0);  // the diff's header

  // In a preview START reads Apply; it rewrites only the ticked files, and b.js was left unticked.
  Click(kCmdStart);
  WaitForRunEnd();
  EXPECT_EQ(TextOf(kCmdStart), "START");
  EXPECT_EQ(List1(), Lines{"    a.html"});
  EXPECT_EQ(tree.Read("a.html"), std::string("x=") + kLocalText + "\r\n");
  EXPECT_EQ(tree.Read("b.js"), old_line);
}

// Every control's place, as the window shows it, in the window's client area.
std::vector<RECT> PlacesOf(HWND window) {
  std::vector<RECT> places;
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    RECT place{};
    GetWindowRect(child, &place);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&place), 2);
    places.push_back(place);
  }
  return places;
}

// The list takes the room the window gains (the boxes its width, as the contract shows), the rest
// of the form stays where it was measured, and the form is the smallest the window gets.
TEST_F(Win32WindowTest, TheListTakesTheRoomTheWindowGainsAndTheFormIsTheSmallest) {
  RECT outer{};
  GetWindowRect(window.Handle(), &outer);
  // The window's starting outer size is also its smallest allowed size.
  const SIZE smallest{outer.right - outer.left, outer.bottom - outer.top};
  const std::vector<RECT> before = PlacesOf(window.Handle());
  RECT list_before{};
  GetWindowRect(Item(kList1), &list_before);
  MapWindowPoints(nullptr, window.Handle(), reinterpret_cast<POINT*>(&list_before), 2);

  struct Case {
    int wider, taller;     // asked of the window's outer size
    int grown_x, grown_y;  // what the client area and List1 gain
  };
  // The asked change and the expected gain in the client area and List1. Shrinking below the start
  // is refused: -100 by -80 gains nothing, and 200 by -50 gains 200 in width and nothing in
  // height.
  const Case cases[] = {
      {300, 200, 300, 200}, {150, 0, 150, 0},   {0, 400, 0, 400},
      {-100, -80, 0, 0},    {200, -50, 200, 0}, {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.wider << " x " << c.taller);
    // Each case sizes the window from the smallest size, not from the last case's size.
    SetWindowPos(window.Handle(), nullptr, 0, 0, smallest.cx + c.wider, smallest.cy + c.taller,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client{};
    GetClientRect(window.Handle(), &client);
    EXPECT_EQ(client.right, window.Pixels(6180) + c.grown_x);
    EXPECT_EQ(client.bottom, window.Pixels(6675) + c.grown_y);

    const std::vector<RECT> after = PlacesOf(window.Handle());
    ASSERT_EQ(after.size(), before.size());
    std::size_t i = 0;
    // The same z-order walk as PlacesOf, so i indexes the same control in before and after.
    for (HWND child = GetWindow(window.Handle(), GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT), ++i) {
      const int id = GetDlgCtrlID(child);
      // These controls grow or move with the width, which the view contract checks; every other
      // control must keep its place.
      if (id == kText1 || id == kText2 || id == kText3 || id == kText4 || id == kLabel5 ||
          id == kCmdStart || id == kCmdListCr || id == kCmdPreview || id == kCmdRelFold)
        continue;
      RECT wanted = before[i];
      // List1 is found by matching its earlier rectangle, and it alone grows with the window.
      if (EqualRect(&before[i], &list_before)) {
        wanted.right += c.grown_x;
        wanted.bottom += c.grown_y;
      }
      EXPECT_TRUE(EqualRect(&after[i], &wanted))
          << "control " << i << ": " << after[i].left << "," << after[i].top << " "
          << after[i].right << "," << after[i].bottom;
    }
  }
}

TEST_F(Win32WindowTest, KeepLineEndingsReachesTheRun) {
  struct Case {
    bool keep;
    std::string lf_page_after;  // an LF page with one occurrence, after the run
  };
  // The page has no line ending of its own; each case adds a single LF.
  const std::string old_line = std::string("<img src=\"") + kNetworkText + "i.png\">";
  const std::string new_line = std::string("<img src=\"") + kLocalText + "i.png\">";
  // With Check2 set, the LF page keeps its LF. Without it, the page ends as "\n\r\n": the
  // rewritten line gets CR LF, and the LF left before it stays. The third case sets the check
  // again after it was cleared.
  const Case cases[] = {
      {true, new_line + "\n"},
      {false, new_line + "\n\r\n"},
      {true, new_line + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    TempTree tree;
    tree.Write("a.html", old_line + "\n");
    // BM_CLICK toggles the box, so it is clicked only when its state differs from the wanted one.
    if (IsChecked(kCheck2) != c.keep) Click(kCheck2);
    EXPECT_EQ(window.Form().Check2(), c.keep);
    Type(kText1, tree.Root());
    Start();
    EXPECT_EQ(List1(), Lines{"    a.html"});
    EXPECT_EQ(tree.Read("a.html"), c.lf_page_after);
  }
}

// Three lines to select among, from a run.
class Win32ListSelectionTest : public Win32WindowTest {
 protected:
  Win32ListSelectionTest() {
    // Two pages, one at the root and one in img, give three lines: a.html, the folder line and
    // c.html.
    tree.Write("a.html", std::string(kNetworkText) + "\r\n");
    tree.Write("img/c.html", std::string(kNetworkText) + "\r\n");
    Type(kText1, tree.Root());
    Start();
  }
  TempTree tree;
};

TEST_F(Win32ListSelectionTest, ClicksWithShiftAndCtrlSelectTheLinesCtrlCCopies) {
  ASSERT_EQ(List1(), (Lines{"    a.html", "*\\img", "    c.html"}));
  struct Click {
    std::size_t line;
    WPARAM keys;
  };
  struct Case {
    const char* name;
    std::vector<Click> clicks;
    std::vector<int> selected;
    std::wstring copied;
  };
  // Each case begins with a plain click, which clears the previous selection, so the cases do not
  // depend on each other. Shift selects the range from the anchor, and Ctrl toggles a single line.
  const Case cases[] = {
      {"one line", {{2, 0}}, {2}, L"    c.html\r\n"},
      {"Ctrl adds a line", {{0, 0}, {2, MK_CONTROL}}, {0, 2}, L"    a.html\r\n    c.html\r\n"},
      {"Shift takes the lines between",
       {{2, 0}, {0, MK_SHIFT}},
       {0, 1, 2},
       L"    a.html\r\n*\\img\r\n    c.html\r\n"},
      {"Ctrl takes a line off", {{0, 0}, {1, MK_SHIFT}, {0, MK_CONTROL}}, {1}, L"*\\img\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All clicks are posted first and then handled together, in the order posted.
    for (const Click& click : c.clicks) PostLineClick(click.line, click.keys);
    PumpInput();
    EXPECT_EQ(SelectedLines(), c.selected);
    // Ctrl+C on the list copies the selected lines, one per line with CR LF.
    PostCtrlKey(kList1, 'C');
    EXPECT_EQ(ClipboardText(), c.copied);
  }
}

TEST_F(Win32ListSelectionTest, CtrlASelectsEveryLineAndCopyWithoutASelectionTakesThemAll) {
  const std::wstring every_line = L"    a.html\r\n*\\img\r\n    c.html\r\n";
  PostLineClick(1);
  PumpInput();
  ASSERT_EQ(SelectedLines(), std::vector<int>{1});
  PostCtrlKey(kList1, 'A');
  EXPECT_EQ(SelectedLines(), (std::vector<int>{0, 1, 2}));
  // The list box searches lines by the characters typed; Ctrl+A's is none of theirs.
  EXPECT_EQ(List1(), (Lines{"    a.html", "*\\img", "    c.html"}));
  PostCtrlKey(kList1, 'C');
  EXPECT_EQ(ClipboardText(), every_line);

  // LB_SETSEL with FALSE and index -1 clears every selection.
  SendMessageA(Item(kList1), LB_SETSEL, FALSE, -1);
  window.List1MenuCommand(FrmTovrWin32::List1Command::Copy);
  EXPECT_EQ(ClipboardText(), every_line);
}

TEST_F(Win32ListSelectionTest, ARightClickKeepsASelectionItFallsOnAndCopyTakesIt) {
  struct Case {
    std::size_t line;  // right-clicked
    std::vector<int> selected;
    std::wstring copied;
  };
  // Lines 0 and 2 are selected before each.
  const Case cases[] = {
      {2, {0, 2}, L"    a.html\r\n    c.html\r\n"},
      {0, {0, 2}, L"    a.html\r\n    c.html\r\n"},
      {1, {1}, L"*\\img\r\n"},  // an unselected line is selected alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    PostLineClick(0);
    PostLineClick(2, MK_CONTROL);
    PumpInput();
    ASSERT_EQ(SelectedLines(), (std::vector<int>{0, 2}));
    RECT row{};
    SendMessageA(Item(kList1), LB_GETITEMRECT, c.line, reinterpret_cast<LPARAM>(&row));
    // Only the press: the release opens the menu, which waits for the user.
    PostMessageA(Item(kList1), WM_RBUTTONDOWN, MK_RBUTTON,
                 MAKELPARAM(row.left + 60, (row.top + row.bottom) / 2));
    PumpInput();
    // A right click on a line already selected keeps the selection, while one on another line
    // selects it alone.
    EXPECT_EQ(SelectedLines(), c.selected);
    window.List1MenuCommand(FrmTovrWin32::List1Command::Copy);
    EXPECT_EQ(ClipboardText(), c.copied);
  }
}

// Enter starts from an option button or a check box too, as from a box; the Qt view's buttons
// leave Enter alone.
TEST_F(Win32WindowTest, EnterOnAnOptionButtonOrACheckBoxStartsToo) {
  // Each is focused in turn, then Enter is posted to it through the program's loop.
  for (const int id : {kCheck2, kOption1_0}) {
    SCOPED_TRACE(id);
    TempTree tree;
    tree.Write("a.html", std::string(kNetworkText) + "\r\n");
    Type(kText1, tree.Root());
    SetFocus(Item(id));
    ASSERT_EQ(GetFocus(), Item(id));
    PostEnter(id);
    PumpInput();
    WaitForRunEnd();
    EXPECT_EQ(tree.Read("a.html"), std::string(kLocalText) + "\r\n");
    EXPECT_EQ(List1(), Lines{"    a.html"});
    // Clearing the list between the two passes keeps the second pass's List1 check to its own run.
    window.Form().CmdListCr_Click();
  }
}

// A click on START given while the window's thread is busy is dropped with the rest of its input,
// where the Qt view lets it through to be STOP's.
TEST_F(Win32WindowTest, AClickOnStartGivenWhileBusyIsDropped) {
  TempTree tree;
  tree.Write("a.html", std::string(kNetworkText) + "\r\n");
  Type(kText1, tree.Root());
  // The click is posted while the window is busy and only handled after EndBusy; it must still be
  // dropped, leaving the form idle, the list empty and the page untouched.
  window.BeginBusy();
  PostClick(kCmdStart);
  window.EndBusy();
  PumpInput();
  EXPECT_EQ(window.Form().State(), RunState::Idle);
  EXPECT_EQ(List1(), Lines{});
  EXPECT_EQ(tree.Read("a.html"), std::string(kNetworkText) + "\r\n");
}

// A scratch key of this test program's own below HKEY_CURRENT_USER, never tovr.exe's.
class Win32KeptValuesTest : public ::testing::Test {
 protected:
  // The process id makes the key unique to this run; it is deleted before each test, so no earlier
  // values leak in, and again afterwards.
  Win32KeptValuesTest() : key_(L"Software\\tovr-test-" + std::to_wstring(GetCurrentProcessId())) {
    RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
  }
  ~Win32KeptValuesTest() override { RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }

  static std::wstring Wide(HWND window, int id) {
    HWND control = GetDlgItem(window, id);
    // Reads the control as UTF-16, so text outside the code page would come back as set rather
    // than lost.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
  }
  static bool Checked(HWND window, int id) { return IsDlgButtonChecked(window, id) == BST_CHECKED; }
  void SetString(const wchar_t* name, const std::wstring& text) {
    // REG_SZ sizes are in bytes and include the terminating null: three characters are stored as 8
    // bytes.
    RegSetKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name, REG_SZ, text.c_str(),
                    static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  void SetNumber(const wchar_t* name, DWORD number) {
    RegSetKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name, REG_DWORD, &number, sizeof(number));
  }
  std::optional<DWORD> Number(const wchar_t* name) {
    DWORD number = 0;
    DWORD bytes = sizeof(number);
    // RRF_RT_REG_DWORD fails for a value of any other type, so a value of the wrong kind reads as
    // missing.
    if (RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), name, RRF_RT_REG_DWORD, nullptr, &number,
                     &bytes) != ERROR_SUCCESS)
      return std::nullopt;
    return number;
  }
  std::optional<std::wstring> String(const wchar_t* name) {
    wchar_t text[512] = {};
    // The size is in bytes, as RegGetValueW expects; 512 wide characters give 1024.
    DWORD bytes = sizeof(text);
    if (RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), name, RRF_RT_REG_SZ, nullptr, text, &bytes) !=
        ERROR_SUCCESS)
      return std::nullopt;
    // RegGetValueW terminates the string it returns, so the wide string stops at its end.
    return std::wstring(text);
  }
  // The window's end takes the program's message loop with it; the next window needs it.
  static void DropQuit() {
    MSG message{};
    // Removes every WM_QUIT that a closed window posted, so the next window's loop is not ended at
    // once.
    while (PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
  }

  std::wstring key_;
};

TEST_F(Win32KeptValuesTest, TheNextWindowStartsWithTheValuesTheLastOneEndedWith) {
  TempTree tree;
  // "é" is in the code page (1252); the box and the key keep it in UTF-16 all the same.
  const std::wstring folder = std::wstring(tree.Root().begin(), tree.Root().end()) + L"\\caf\u00e9";
  // The same folder is created through the narrow API, whose byte 0xE9 in code page 1252 is é.
  tree.Write("caf\xE9/x.txt", "x");
  struct Case {
    const char* name;
    bool by_start;  // else by closing the window
  };
  // The values must be kept both when START is pressed and when the window is closed without a
  // run.
  for (const Case& c : {Case{"ended by START", true}, Case{"ended by closing", false}}) {
    SCOPED_TRACE(c.name);
    {
      AnsweringWindow first(key_);
      HWND handle = first.Handle();
      // These clicks and texts differ from the start values: Option1 moves to the second button,
      // Check1 is cleared and Check2 is set, by one toggle each.
      SendDlgItemMessageA(handle, kOption1_1, BM_CLICK, 0, 0);
      SetDlgItemTextW(handle, kText2, L"http://h/\u00e9/");
      SetDlgItemTextW(handle, kText3, L"../");
      SetDlgItemTextW(handle, kText4, L"*.htm");
      SetDlgItemTextW(handle, kText1, folder.c_str());
      SendDlgItemMessageA(handle, kCheck1, BM_CLICK, 0, 0);
      SendDlgItemMessageA(handle, kCheck2, BM_CLICK, 0, 0);
      if (c.by_start) {
        SendDlgItemMessageA(handle, kCmdStart, BM_CLICK, 0, 0);
        MSG message{};
        // Runs the program's loop until the run started by START is over, or the loop would end.
        while (first.Form().State() != RunState::Idle && GetMessageA(&message, nullptr, 0, 0) > 0)
          FrmTovrWin32::Dispatch(handle, message);
      } else {
        // Closing without a run must still keep the values; the window is gone once WM_CLOSE has
        // been handled.
        SendMessageA(handle, WM_CLOSE, 0, 0);
        EXPECT_FALSE(IsWindow(handle));
        DropQuit();
      }
    }
    // The key is read after the first window is destroyed at the end of its scope, showing the
    // values were written by then.
    EXPECT_EQ(String(L"Text1"), folder);
    EXPECT_EQ(String(L"Text2"), L"http://h/\u00e9/");
    EXPECT_EQ(Number(L"Option1"), 1u);
    EXPECT_EQ(Number(L"Check1"), 0u);
    EXPECT_EQ(Number(L"Check2"), 1u);

    AnsweringWindow second(key_);
    HWND handle = second.Handle();
    EXPECT_EQ(Wide(handle, kText1), folder);
    EXPECT_EQ(Wide(handle, kText2), L"http://h/\u00e9/");
    EXPECT_EQ(Wide(handle, kText3), L"../");
    EXPECT_EQ(Wide(handle, kText4), L"*.htm");
    EXPECT_TRUE(Checked(handle, kOption1_1));
    EXPECT_FALSE(Checked(handle, kOption1_0));
    EXPECT_FALSE(Checked(handle, kCheck1));
    EXPECT_TRUE(Checked(handle, kCheck2));
    // The form holds the text in the code page, where é is the single byte 0xE9.
    EXPECT_EQ(second.Form().Text(TextBox::Text2), "http://h/\xE9/");
    EXPECT_EQ(second.Form().Option1(), 1);
    EXPECT_FALSE(second.Form().Check1());
    EXPECT_TRUE(second.Form().Check2());
    // A folder came with it, so START may be pressed at once.
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(handle, kCmdStart)));
    // The key is cleared so the next case starts from no kept values.
    RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
  }
}

TEST_F(Win32KeptValuesTest, AKeyThisProgramDidNotWriteAsItWouldGivesTheStartValues) {
  struct Case {
    const char* name;
    bool text1_a_number;
    bool check2_a_string;
    bool texts;  // Text1 to Text4 written
  };
  // In each case one value is of the wrong kind or some are missing, and the window then takes the
  // start values for everything, ignoring even the well-formed Option1 and Check1.
  const Case cases[] = {
      {"a text stored as a number", true, false, true},
      {"a check stored as a text", false, true, true},
      {"no texts", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
    if (c.texts) {
      for (const wchar_t* name : {L"Text1", L"Text2", L"Text3", L"Text4"}) SetString(name, L"C:\\");
    }
    if (c.text1_a_number) SetNumber(L"Text1", 7);
    if (c.check2_a_string) SetString(L"Check2", L"1");
    SetNumber(L"Option1", 1);
    SetNumber(L"Check1", 0);
    AnsweringWindow window(key_);
    // Text1 starts empty, Text2 with the network text, Option1 on its first button, Check1 set and
    // Check2 clear.
    EXPECT_EQ(Wide(window.Handle(), kText1), L"");
    EXPECT_EQ(window.Form().Text(TextBox::Text2), kNetworkText);
    EXPECT_EQ(window.Form().Option1(), 0);
    EXPECT_TRUE(window.Form().Check1());
    EXPECT_FALSE(window.Form().Check2());
  }
}

TEST_F(Win32KeptValuesTest, AWindowGivenNoKeyKeepsNothing) {
  // Whether the program's own key exists in the current user's hive; opening it only for queries
  // changes nothing.
  const auto tovr_key_exists = [] {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\tovr", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
    return true;
  };
  // The key may exist from the program's real use; its absence afterwards can only be checked when
  // it did not exist before.
  const bool existed = tovr_key_exists();
  TempTree tree;
  {
    AnsweringWindow window;
    SetDlgItemTextA(window.Handle(), kText1, tree.Root().c_str());
    // A whole run and a close, the two times a window with a key writes its values.
    SendDlgItemMessageA(window.Handle(), kCmdStart, BM_CLICK, 0, 0);
    MSG message{};
    while (window.Form().State() != RunState::Idle && GetMessageA(&message, nullptr, 0, 0) > 0)
      FrmTovrWin32::Dispatch(window.Handle(), message);
    SendMessageA(window.Handle(), WM_CLOSE, 0, 0);
    // The closed window's WM_QUIT is removed so that the next window can run.
    DropQuit();
  }
  if (!existed) {
    EXPECT_FALSE(tovr_key_exists());
  }
  AnsweringWindow next;
  // A window without a key reads nothing either: Text1 starts empty.
  EXPECT_EQ(next.Form().Text(TextBox::Text1), "");
}

}  // namespace

namespace testing {
// Runs every ViewContract test against the real Win32 window through Win32View.
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, ViewContract, ::testing::Types<Win32View>);
}  // namespace testing
}  // namespace tovr
