// The window's boxes are read wide and converted exactly: a text the code page cannot represent
// gives one "!" line and no run, never a run with a look-alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/file_system.h"
#include "tests/support/temp_tree.h"
#include "window/win32/frm_tovr_win32.h"

namespace tovr {
namespace {

using ::tovr::testing::TempTree;
using Lines = std::vector<std::string>;

std::wstring Wide(const std::string& narrow) {
  std::wstring wide;
  EXPECT_TRUE(WideFromNarrow(narrow, wide)) << narrow;
  return wide;
}

Lines ListLines(HWND list) {
  Lines lines;
  const LRESULT count = SendMessageA(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    std::string line(static_cast<std::size_t>(SendMessageA(list, LB_GETTEXTLEN, i, 0)), '\0');
    SendMessageA(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line.data()));
    lines.push_back(line.c_str());
  }
  return lines;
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
      {kText3, L"\x03ba\x03ad\x03bb\x03b2", "<U+03BA><U+03AD><U+03BB><U+03B2>"},
      {kText4, L"*.\xff48tml", "*.<U+FF48>tml"},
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
    EXPECT_EQ(ListLines(GetDlgItem(form, kList1)), Lines{"!   " + shown + refused});
    EXPECT_EQ(tree.Read("Site/a.html"), "a\r\n");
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
  EXPECT_EQ(ListLines(GetDlgItem(form, kList1)), Lines{"    a.html"});
  EXPECT_EQ(tree.Read("a.html"), "th\xe9 cafe\r\n");
}

}  // namespace
}  // namespace tovr
