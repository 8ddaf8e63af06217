// The window's boxes are wide and read exactly: a text the code page cannot represent gives one "!"
// line and no run, never a run with a look-alike. Built twice, with and without tovr.exe's
// manifest, so that both edit controls a box may be served by are tried.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/file_system.h"
#include "tests/support/temp_tree.h"
#include "tests/window/win32/list_box_lines.h"
#include "window/win32/frm_tovr_win32.h"

namespace tovr {
namespace {

using ::tovr::testing::ListBoxLines;
using ::tovr::testing::TempTree;
using Lines = std::vector<std::string>;

std::wstring Wide(const std::string& narrow) {
  std::wstring wide;
  EXPECT_TRUE(WideFromNarrow(narrow, wide)) << narrow;
  return wide;
}

// START runs on a thread of its own: the window's message loop goes on until the run has ended.
void RunToEnd(FrmTovrWin32& window) {
  MSG message{};
  while (window.Form().State() != RunState::Idle && GetMessageW(&message, nullptr, 0, 0) > 0)
    FrmTovrWin32::Dispatch(window.Handle(), message);
}

TEST(Win32WindowText, ATextTheCodePageLacksGivesOneLineAndNoRun) {
  if (GetACP() != 1252) GTEST_SKIP() << "the table is for code page 1252";
  struct Case {
    int box;
    std::wstring text;  // "*" stands for the target folder
    std::string shown;
  };
  const std::string refused =
      " : has characters that code page 1252 cannot represent; nothing was run";
  const Case cases[] = {
      {kText2, L"\x03b1", "<U+03B1>"},
      // A control character pasted with it is shown escaped, never sent on as it is.
      {kText2, L"\x1b[31m\x03b1", "\\x1b[31m<U+03B1>"},
      {kText3, L"\x03ba\x03ad\x03bb\x03b2", "<U+03BA><U+03AD><U+03BB><U+03B2>"},
      {kText4, L"*.\xff48tml", "*.<U+FF48>tml"},
      // A pasted address whose U+00F3 the code page has (as byte 0xF3, written in octal where a
      // "d" follows, which a hex escape would swallow) and whose U+0141 and U+017A it lacks.
      {kText2, L"file:///\u0141\u00f3d\u017a/", "file:///<U+0141>\363d<U+017A>/"},
      {kText1, L"*\\\x03a3ite", "*\\<U+03A3>ite"},
      // A folder the chooser could name only by its stand-in.
      {kText1, L"*\\<U+03A3>ite", "*\\<U+03A3>ite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    TempTree tree;
    tree.Write("Site/a.html", "a\r\n");
    FrmTovrWin32 window(GetModuleHandleA(nullptr));
    HWND form = window.Handle();
    SetWindowTextW(GetDlgItem(form, kText1), Wide(tree.Root()).c_str());
    SetWindowTextA(GetDlgItem(form, kText2), "a");
    SetWindowTextA(GetDlgItem(form, kText3), "b");
    SetWindowTextA(GetDlgItem(form, kText4), "*.html");
    std::wstring text = c.text;
    if (text.front() == L'*') text = Wide(tree.Root()) + text.substr(1);
    SetWindowTextW(GetDlgItem(form, c.box), text.c_str());
    std::string shown = c.shown;
    if (shown.front() == '*') shown = tree.Root() + shown.substr(1);
    SendMessageA(GetDlgItem(form, kCmdStart), BM_CLICK, 0, 0);
    RunToEnd(window);
    EXPECT_EQ(ListBoxLines(GetDlgItem(form, kList1)), Lines{"!   " + shown + refused});
    EXPECT_EQ(tree.Read("Site/a.html"), "a\r\n");
  }
}

std::wstring WideText(HWND control) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return text;
}

// How a user's text reaches a box.
enum class Way { Set, Paste, Type };

void GiveText(HWND form, HWND box, Way way, const std::wstring& text) {
  switch (way) {
    case Way::Set:
      SetWindowTextW(box, text.c_str());
      return;
    case Way::Paste: {
      // Over the box's whole text, from the clipboard in UTF-16, as Ctrl+V gives it.
      HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
      ASSERT_NE(memory, nullptr);
      auto* copy = static_cast<wchar_t*>(GlobalLock(memory));
      std::copy(text.begin(), text.end(), copy);
      copy[text.size()] = L'\0';
      GlobalUnlock(memory);
      ASSERT_TRUE(OpenClipboard(form));
      EmptyClipboard();
      if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
      CloseClipboard();
      SetFocus(box);
      SendMessageW(box, EM_SETSEL, 0, -1);
      SendMessageW(box, WM_PASTE, 0, 0);
      return;
    }
    case Way::Type: {
      // Each UTF-16 unit as the keyboard's WM_CHAR, through the program's own message loop.
      SetWindowTextW(box, L"");
      SetFocus(box);
      for (const wchar_t unit : text) PostMessageW(box, WM_CHAR, unit, 1);
      MSG message{};
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        FrmTovrWin32::Dispatch(form, message);
      return;
    }
  }
}

TEST(Win32WindowText, EveryBoxKeepsWhatTheUserGaveAndFrmTovrGetsItExactlyOrItsStandIn) {
  if (GetACP() != 1252) GTEST_SKIP() << "the table is for code page 1252";
  struct Case {
    Way way;
    TextBox box;
    std::wstring given;
    std::string received;
  };
  // "\363" is U+00F3 in code page 1252, in octal: a hex escape would swallow the "d" after it.
  const std::wstring lodz = L"file:///\u0141\u00f3d\u017a/";
  const std::string lodz_stand_in = "file:///<U+0141>\363d<U+017A>/";
  const Case cases[] = {
      {Way::Set, TextBox::Text2, lodz, lodz_stand_in},
      {Way::Paste, TextBox::Text1, lodz, lodz_stand_in},
      {Way::Paste, TextBox::Text3, lodz, lodz_stand_in},
      {Way::Type, TextBox::Text4, lodz, lodz_stand_in},
      {Way::Set, TextBox::Text3, L"file:///\u00f3d/", "file:///\363d/"},
      {Way::Paste, TextBox::Text2, L"caf\x00e9 \x20ac", "caf\xe9 \x80"},
      {Way::Type, TextBox::Text1, L"C:\\caf\x00e9", "C:\\caf\xe9"},
      // A character beyond the first 65,536, two UTF-16 units, is one stand-in.
      {Way::Paste, TextBox::Text4, L"*.\xD83D\xDE00", "*.<U+1F600>"},
      {Way::Type, TextBox::Text2, L"\xD83D\xDE00\x00e9", "<U+1F600>\xe9"},
  };
  const int ids[] = {kText1, kText2, kText3, kText4};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.received);
    FrmTovrWin32 window(GetModuleHandleA(nullptr));
    HWND box = GetDlgItem(window.Handle(), ids[static_cast<int>(c.box)]);
    EXPECT_TRUE(IsWindowUnicode(box));
    GiveText(window.Handle(), box, c.way, c.given);
    EXPECT_EQ(window.Form().Text(c.box), c.received);
    // The box goes on showing the user's own characters: the stand-in is FrmTovr's alone.
    EXPECT_EQ(WideText(box), c.given);
  }
}

TEST(Win32WindowText, ATextInTheCodePageIsTakenExactly) {
  if (GetACP() != 1252) GTEST_SKIP() << "the text is in code page 1252";
  TempTree tree;
  tree.Write("a.html", "caf\xe9 cafe\r\n");
  FrmTovrWin32 window(GetModuleHandleA(nullptr));
  HWND form = window.Handle();
  SetWindowTextW(GetDlgItem(form, kText1), Wide(tree.Root()).c_str());
  SetWindowTextW(GetDlgItem(form, kText2), L"caf\x00e9");
  SetWindowTextW(GetDlgItem(form, kText3), L"th\x00e9");
  SetWindowTextA(GetDlgItem(form, kText4), "*.html");
  SendMessageA(GetDlgItem(form, kCmdStart), BM_CLICK, 0, 0);
  RunToEnd(window);
  EXPECT_EQ(ListBoxLines(GetDlgItem(form, kList1)), Lines{"    a.html"});
  EXPECT_EQ(tree.Read("a.html"), "th\xe9 cafe\r\n");
}

}  // namespace
}  // namespace tovr
