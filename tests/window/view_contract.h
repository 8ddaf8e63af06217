// What the Qt view and the Win32 view do alike, written once. Each view's test program gives a
// driver that plays the user on its own toolkit and reads what its window shows, and instantiates
// these tests over it; what only one view does stays in that view's own tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/exchange_run.h"
#include "engine/file_system.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_snapshot.h"
#include "tests/window/gated_run.h"
#include "window/frm_tovr.h"

namespace tovr::testing {

inline constexpr char kNetworkText[] = "file:///C:/Program%20Files/kelv/";
inline constexpr char kLocalText[] = "../../kelv/";

using Lines = std::vector<std::string>;

// The form's controls by their names, for either view to find in its own way.
enum class Control {
  Text1,
  Text2,
  Text3,
  Text4,
  Option1_0,
  Option1_1,
  Check1,
  Check2,
  CmdSetFold,
  CmdStart,
  CmdListCr,
  CmdPreview,
  Check3,
  CmdRelFold,
  Label5,
  List1,
  CmdPairs,
};

// A control's place in the window's client area, or a window's on the screen, in pixels.
struct Place {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  int Right() const { return Left + Width; }
  int Bottom() const { return Top + Height; }
  friend bool operator==(const Place&, const Place&) = default;
};
inline std::ostream& operator<<(std::ostream& out, const Place& place) {
  return out << place.Left << "," << place.Top << " " << place.Width << "x" << place.Height;
}

// A view's window as a test sees it. Input comes the way the toolkit brings it to the window, so
// that what the view itself does with it (drop it during a run, keep the focus) is tested too.
class ViewDriver {
 public:
  virtual ~ViewDriver() = default;
  virtual FrmTovr& Form() = 0;

  // The user at an idle window; each step is taken in before the call returns.
  virtual void Type(Control box, const std::string& text) = 0;  // the box's whole text replaced
  virtual void TypeKey(Control box, char key) = 0;  // one key in the box; '\b' is Backspace
  virtual void Click(Control control) = 0;
  virtual void Focus(Control control) = 0;
  virtual void PressEnter(Control control) = 0;  // the control has the focus
  // The user at a window in any state: a click, a key or the wheel as the mouse and the keyboard
  // give them, taken in through the program's own loop before the call returns.
  virtual void UserClick(Control control) = 0;
  virtual void UserKey(Control box, char key) = 0;
  virtual void ScrollUp() = 0;  // the wheel turned once over List1's lines
  // Input queued while the window's thread is busy; ProcessInput takes it in afterwards.
  virtual void PostClick(Control control) = 0;
  virtual void PostKey(Control box, char key) = 0;
  virtual void ProcessInput() = 0;
  // Runs the window's event loop until `done` says so; false when it never did, so that a fault
  // fails the test instead of hanging it.
  virtual bool RunUntil(const std::function<bool()>& done) = 0;

  // What the window shows.
  virtual std::string TextOf(Control control) = 0;  // a box's text, a button's caption
  virtual bool IsChecked(Control control) = 0;
  virtual bool IsEnabled(Control control) = 0;
  virtual bool HasFocus(Control control) = 0;
  virtual bool HasSelectedText(Control box) = 0;
  virtual Lines List1() = 0;
  // Whether List1 is scrolled down to its last line, which is whole in view.
  virtual bool ShowsTheNewestLine() = 0;
  virtual int ScrollPosition() = 0;
  enum class Cursor { Usual, Wait, Other };
  virtual Cursor CursorShown() = 0;
  virtual Place PlaceOf(Control control) = 0;
  virtual bool IsShown(Control control) = 0;
  // Whether a label's whole text is seen, on as many lines as it has.
  virtual bool TextFits(Control label) = 0;
  // The changes view's place on the screen; nothing shown gives an empty place.
  virtual Place ChangesPlace() = 0;
  // The part of the window's screen that windows may take.
  virtual Place ScreenWork() = 0;
  virtual Place WindowPlace() = 0;

  // The window's own steps, which the user has no control for.
  // Shown and made the window with the keyboard, as the program's start does.
  virtual void Activate() = 0;
  // The client area made larger (or smaller) by so many pixels, as dragging its edge does.
  virtual void Resize(int wider, int taller) = 0;
  virtual void MoveTo(int left, int top) = 0;
  virtual void SetLabelText(Control label, const std::string& text) = 0;
  // A preview's file line chosen, to show its changes.
  virtual void ShowChangesOf(std::size_t line) = 0;
  // The next pairs file chooser the window opens is answered with `path`.
  virtual void AnswerPairsChooser(const std::string& path) = 0;
  virtual void BeginBusy() = 0;
  virtual void EndBusy() = 0;
  virtual void Enable(Control control) = 0;
  // A close asked by the user: whether the window went at once.
  virtual bool Close() = 0;
  virtual bool IsOpen() = 0;
  // Whether the window closed, and with it what the view ends along with its window: the
  // program's message loop where that loop is the view's own.
  [[nodiscard]] virtual bool WaitUntilClosed() = 0;

  // The run's end reaches the window through its event loop, as a tick.
  void WaitForRunEnd() {
    ASSERT_TRUE(RunUntil([this] { return Form().State() == RunState::Idle; }))
        << "the run never ended";
  }
  void Start() {
    Click(Control::CmdStart);
    WaitForRunEnd();
  }
};

// List1's line for a folder below the target ("" for the target itself), in the system's
// spelling.
inline std::string FolderLine(std::string_view below) {
  std::string line = "*";
  if (!below.empty()) line.append(1, kPathSeparator);
  for (const char c : below) line += c == '/' ? kPathSeparator : c;
  return line;
}

template <typename View>
class ViewContract : public ::testing::Test {
 protected:
  static constexpr char kOld[] = "<img src=\"file:///C:/Program%20Files/kelv/a.png\">\r\n";
  static constexpr char kNew[] = "<img src=\"../../kelv/a.png\">\r\n";
  // More than two batches of files put in place together, so that a stop at the first line lands
  // in the middle of the pattern's pass.
  static constexpr int kPages = 2100;

  void WritePages(int pages = kPages) {
    expected_names.clear();
    for (int page = 0; page < pages; ++page) {
      std::string name = "p";
      name.append(std::to_string(page)).append(".html");
      tree.Write(name, kOld);
      expected_names.push_back(std::move(name));
    }
    std::sort(expected_names.begin(), expected_names.end());
  }

  // A run that rewrites one page and lists it, which enables Clear.
  void RunOverOnePage() {
    tree.Write("a.html", std::string(kNetworkText) + "\r\n");
    view.Type(Control::Text1, tree.Root());
    view.Start();
    ASSERT_EQ(view.List1(), Lines{"    a.html"});
    ASSERT_TRUE(view.IsEnabled(Control::CmdListCr));
  }

  // STOP clicked during a run: the run is asked to end, and STOP is greyed until it has.
  void ClickStop() {
    view.UserClick(Control::CmdStart);
    EXPECT_EQ(view.Form().State(), RunState::Stopping);
    EXPECT_EQ(view.TextOf(Control::CmdStart), "STOP");
    EXPECT_FALSE(view.IsEnabled(Control::CmdStart));
  }

  // Three pages for two patterns, the second one's in the target itself, as they were before a
  // run.
  void WriteTwoPatterns() {
    tree.Write("a.html", kOld);
    tree.Write("sub/c.html", kOld);
    tree.Write("d.js", kOld);
    view.Type(Control::Text4, "*.html | *.js");
  }

  // Whether the run started over `tree`; it then holds where `gate` says.
  [[nodiscard]] bool StartHeld(GatedRun& gate) {
    view.Type(Control::Text1, tree.Root());
    view.Form().SetRunFunction(gate.Function());
    view.Click(Control::CmdStart);
    if (view.Form().State() != RunState::Running) return false;
    gate.WaitUntilHeld();
    return true;
  }

  // Every page is whole, old or new, nothing else is in the folder, and the list names exactly
  // the new ones; returns how many were rewritten.
  int ExpectConsistentTree() {
    EXPECT_EQ(NamesBelow(tree.Root()), expected_names);
    int rewritten = 0;
    Lines lines;
    for (const std::string& name : expected_names) {
      const std::string bytes = tree.Read(name);
      if (bytes == kNew) {
        ++rewritten;
        lines.push_back("    " + name);
      } else {
        EXPECT_EQ(bytes, kOld) << name;
      }
    }
    Lines shown = view.List1();
    std::sort(shown.begin(), shown.end());
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(shown, lines);
    EXPECT_EQ(view.Form().ChangedCount(), rewritten);
    return rewritten;
  }

  View view;
  TempTree tree;
  std::vector<std::string> expected_names;
};

TYPED_TEST_SUITE_P(ViewContract);

TYPED_TEST_P(ViewContract, StartsWithTheNetworkPresetAndNothingToRunOrClear) {
  auto& view = this->view;
  EXPECT_TRUE(view.IsChecked(Control::Option1_0));
  EXPECT_FALSE(view.IsChecked(Control::Option1_1));
  EXPECT_TRUE(view.IsChecked(Control::Check1));
  EXPECT_EQ(view.IsChecked(Control::Check2), kKeepLineEndingsByDefault);
  EXPECT_EQ(view.Form().Check2(), kKeepLineEndingsByDefault);
  EXPECT_EQ(view.TextOf(Control::Text1), "");
  EXPECT_EQ(view.TextOf(Control::Text2), kNetworkText);
  EXPECT_EQ(view.TextOf(Control::Text3), kLocalText);
  EXPECT_TRUE(view.IsEnabled(Control::CmdSetFold));
  EXPECT_FALSE(view.IsEnabled(Control::CmdStart));
  EXPECT_FALSE(view.IsEnabled(Control::CmdListCr));
  EXPECT_EQ(view.List1(), Lines{});
}

TYPED_TEST_P(ViewContract, EitherOptionButtonFillsItsPresetOverTypedTexts) {
  auto& view = this->view;
  struct Case {
    Control option;
    const char* find_text;
    const char* replace_text;
  };
  const Case cases[] = {
      {Control::Option1_1, kLocalText, kNetworkText},
      {Control::Option1_0, kNetworkText, kLocalText},
      {Control::Option1_0, kNetworkText, kLocalText},  // the selected one again
      {Control::Option1_1, kLocalText, kNetworkText},
  };
  for (const Case& c : cases) {
    const bool first = c.option == Control::Option1_0;
    SCOPED_TRACE(first ? "Option1_0" : "Option1_1");
    view.Type(Control::Text2, "typed from");
    view.Type(Control::Text3, "typed to");
    ASSERT_EQ(view.TextOf(Control::Text2), "typed from");
    ASSERT_EQ(view.Form().Text(TextBox::Text2), "typed from");
    ASSERT_EQ(view.Form().Text(TextBox::Text3), "typed to");
    view.Click(c.option);
    EXPECT_EQ(view.TextOf(Control::Text2), c.find_text);
    EXPECT_EQ(view.TextOf(Control::Text3), c.replace_text);
    EXPECT_EQ(view.Form().Text(TextBox::Text2), c.find_text);
    EXPECT_EQ(view.Form().Text(TextBox::Text3), c.replace_text);
    EXPECT_EQ(view.IsChecked(Control::Option1_0), first);
    EXPECT_EQ(view.IsChecked(Control::Option1_1), !first);
  }
}

TYPED_TEST_P(ViewContract, StartIsEnabledExactlyWhileText1HoldsText) {
  auto& view = this->view;
  const std::pair<const char*, bool> steps[] = {
      {"/t", true}, {"/tw", true}, {"", false}, {" ", true}, {"", false}};
  for (const auto& [text, enabled] : steps) {
    view.Type(Control::Text1, text);
    EXPECT_EQ(view.IsEnabled(Control::CmdStart), enabled) << '"' << text << '"';
  }
  // Keys in the box itself, then deleting the last one.
  view.Focus(Control::Text1);
  view.TypeKey(Control::Text1, '/');
  view.TypeKey(Control::Text1, 't');
  EXPECT_TRUE(view.IsEnabled(Control::CmdStart));
  view.TypeKey(Control::Text1, '\b');
  EXPECT_TRUE(view.IsEnabled(Control::CmdStart));
  view.TypeKey(Control::Text1, '\b');
  EXPECT_EQ(view.TextOf(Control::Text1), "");
  EXPECT_FALSE(view.IsEnabled(Control::CmdStart));
  // Only Text1 decides.
  view.Type(Control::Text2, "x");
  view.Type(Control::Text4, "");
  EXPECT_FALSE(view.IsEnabled(Control::CmdStart));
}

TYPED_TEST_P(ViewContract, StartRunsOverTheTreeAndListsTheRewrittenFiles) {
  auto& view = this->view;
  struct Case {
    const char* name;
    bool trailing_separator;
    bool subfolders;
    Lines lines;
    int changed;
  };
  const Case cases[] = {
      {"target as chosen",
       false,
       true,
       {"    a.html", FolderLine("img"), "    c.html", "    b.js", FolderLine("img/lib"),
        "    f.vbs"},
       4},
      {"target with a trailing separator",
       true,
       true,
       {FolderLine(""), "    a.html", FolderLine("img"), "    c.html", FolderLine(""), "    b.js",
        FolderLine("img/lib"), "    f.vbs"},
       4},
      {"without subfolders", false, false, {"    a.html", "    b.js"}, 2},
  };
  const std::string old_line = std::string("<img src=\"") + kNetworkText + "i.png\">";
  const std::string new_line = std::string("<img src=\"") + kLocalText + "i.png\">";
  // An LF line's end is the one thing the form's default for line endings decides here.
  const std::string lf_end = kKeepLineEndingsByDefault ? "\n" : "\n\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.Write("a.html", old_line + "\n");
    tree.Write("b.js", old_line);
    tree.Write("d.html", "nothing to change\r\n");
    tree.Write("img/c.html", old_line + "\r\n" + old_line + "\r\n");
    tree.Write("img/e.txt", old_line);
    tree.Write("img/lib/f.vbs", std::string("base = \"") + kNetworkText + "\"\r\n");

    if (view.IsChecked(Control::Check1) != c.subfolders) view.Click(Control::Check1);
    view.Type(Control::Text1,
              tree.Root() + (c.trailing_separator ? std::string(1, kPathSeparator) : ""));
    view.Start();

    EXPECT_EQ(view.List1(), c.lines);
    EXPECT_EQ(view.Form().List1(), c.lines);
    EXPECT_TRUE(view.IsEnabled(Control::CmdListCr));
    EXPECT_EQ(view.Form().ChangedCount(), c.changed);
    EXPECT_EQ(tree.Read("a.html"), new_line + lf_end);
    EXPECT_EQ(tree.Read("d.html"), "nothing to change\r\n");
    EXPECT_EQ(tree.Read("img/c.html"), c.subfolders ? new_line + "\r\n" + new_line + "\r\n"
                                                    : old_line + "\r\n" + old_line + "\r\n");
    EXPECT_EQ(tree.Read("img/e.txt"), old_line);
    EXPECT_EQ(tree.Read("img/lib/f.vbs"),
              std::string("base = \"") + (c.subfolders ? kLocalText : kNetworkText) + "\"\r\n");
  }
}

TYPED_TEST_P(ViewContract, ClearEmptiesTheListAndTheNextRunStartsAfresh) {
  auto& view = this->view;
  TempTree& tree = this->tree;
  const std::string page = std::string(kNetworkText) + "\r\n";
  tree.Write("img/a.html", page);
  tree.Write("b.js", page);
  view.Type(Control::Text1, tree.Root());
  view.Type(Control::Text4, "*.html");
  view.Start();
  ASSERT_EQ(view.List1(), (Lines{FolderLine("img"), "    a.html"}));

  view.Focus(Control::CmdListCr);
  view.Click(Control::CmdListCr);
  EXPECT_EQ(view.List1(), Lines{});
  EXPECT_FALSE(view.IsEnabled(Control::CmdListCr));
  // The keyboard is not left on a disabled button.
  EXPECT_FALSE(view.HasFocus(Control::CmdListCr));
  EXPECT_EQ(view.Form().ChangedCount(), 1);

  // The local preset turns the file back, and the list shows that run alone.
  view.Click(Control::Option1_1);
  view.Start();
  EXPECT_EQ(view.List1(), (Lines{FolderLine("img"), "    a.html"}));
  EXPECT_EQ(tree.Read("img/a.html"), page);

  view.Click(Control::Option1_0);
  view.Type(Control::Text4, "*.js");
  view.Start();
  EXPECT_EQ(view.List1(), Lines{"    b.js"});
}

TYPED_TEST_P(ViewContract, ARunThatRewritesNothingEmptiesTheListAndDisablesClear) {
  auto& view = this->view;
  ASSERT_NO_FATAL_FAILURE(this->RunOverOnePage());
  view.Start();
  EXPECT_EQ(view.List1(), Lines{});
  EXPECT_FALSE(view.IsEnabled(Control::CmdListCr));
  EXPECT_EQ(view.Form().ChangedCount(), 0);
}

TYPED_TEST_P(ViewContract, UncheckedSubfoldersAndTypedPatternsReachTheRun) {
  auto& view = this->view;
  TempTree& tree = this->tree;
  tree.Write("a.htm", "../../kelv/\r\n");
  tree.Write("a.html", "../../kelv/\r\n");
  tree.Write("sub/b.htm", "../../kelv/\r\n");

  view.Type(Control::Text1, tree.Root());
  view.Click(Control::Option1_1);
  view.Click(Control::Check1);
  view.Type(Control::Text4, "*.htm");
  view.Start();

  EXPECT_EQ(view.List1(), Lines{"    a.htm"});
  EXPECT_EQ(tree.Read("a.htm"), "file:///C:/Program%20Files/kelv/\r\n");
  EXPECT_EQ(tree.Read("a.html"), "../../kelv/\r\n");
  EXPECT_EQ(tree.Read("sub/b.htm"), "../../kelv/\r\n");
}

TYPED_TEST_P(ViewContract, EnterInABoxStartsWhereStartMayBePressed) {
  auto& view = this->view;
  struct Case {
    const char* name;
    Control focus;
    bool with_folder;  // Text1 names the tree
    bool runs;
  };
  const Case cases[] = {
      {"Text1", Control::Text1, true, true},
      {"Text2", Control::Text2, true, true},
      {"Text3", Control::Text3, true, true},
      {"Text4", Control::Text4, true, true},
      // START is not to be pressed without a folder.
      {"Text2 without a folder", Control::Text2, false, false},
      // A command button is pressed with Space, not Enter.
      {"Clear", Control::CmdListCr, true, false},
  };
  const std::string page = std::string(kNetworkText) + "\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.Write("a.html", page);
    view.Type(Control::Text1, c.with_folder ? tree.Root() : "");
    if (c.focus == Control::CmdListCr) view.Enable(Control::CmdListCr);
    view.Focus(c.focus);
    ASSERT_TRUE(view.HasFocus(c.focus));
    view.PressEnter(c.focus);
    view.WaitForRunEnd();
    EXPECT_EQ(tree.Read("a.html"), c.runs ? std::string(kLocalText) + "\r\n" : page);
    EXPECT_EQ(view.List1(), c.runs ? Lines{"    a.html"} : Lines{});
    view.Form().CmdListCr_Click();
  }
}

// Input that arrives while the window's thread is busy is dropped, not replayed after it.
TYPED_TEST_P(ViewContract, BusyWindowShowsTheWaitCursorAndDropsInput) {
  auto& view = this->view;
  ASSERT_NO_FATAL_FAILURE(this->RunOverOnePage());

  view.BeginBusy();
  EXPECT_EQ(view.CursorShown(), ViewDriver::Cursor::Wait);
  // A click on Clear and a key, given while the thread is busy, wait in its queue.
  view.PostClick(Control::CmdListCr);
  view.PostKey(Control::Text1, 'X');
  view.EndBusy();
  view.ProcessInput();
  EXPECT_EQ(view.CursorShown(), ViewDriver::Cursor::Usual);
  EXPECT_EQ(view.List1(), Lines{"    a.html"});
  EXPECT_EQ(view.TextOf(Control::Text1), this->tree.Root());

  // The same click outside a run does reach the button.
  view.PostClick(Control::CmdListCr);
  view.ProcessInput();
  EXPECT_EQ(view.List1(), Lines{});
}

// Runs held by a gate at their first line, so that the test looks at the window while the run is
// surely going on. A stop lets the batch under way be put in place, and the run's next pattern
// never starts.
TYPED_TEST_P(ViewContract, LinesArriveDuringTheRunAndOnlyStopTakesInput) {
  auto& view = this->view;
  TempTree& tree = this->tree;
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "STOP clicked" : "to the end");
    this->WriteTwoPatterns();
    GatedRun gate(1);
    ASSERT_TRUE(this->StartHeld(gate));
    ASSERT_TRUE(view.RunUntil([&] { return !view.List1().empty(); }));
    EXPECT_EQ(view.List1(), Lines{"    a.html"});
    EXPECT_EQ(view.Form().State(), RunState::Running);
    EXPECT_EQ(view.TextOf(Control::CmdStart), "STOP");
    EXPECT_TRUE(view.IsEnabled(Control::CmdStart));
    EXPECT_EQ(view.CursorShown(), ViewDriver::Cursor::Wait);

    // The other controls take nothing meanwhile.
    view.UserKey(Control::Text4, 'x');
    view.UserClick(Control::Option1_1);
    view.UserClick(Control::CmdListCr);
    EXPECT_EQ(view.TextOf(Control::Text4), "*.html | *.js");
    EXPECT_TRUE(view.IsChecked(Control::Option1_0));
    EXPECT_EQ(view.TextOf(Control::Text2), kNetworkText);
    EXPECT_EQ(view.List1(), Lines{"    a.html"});

    if (stop) this->ClickStop();
    gate.Open();
    view.WaitForRunEnd();
    Lines lines{"    a.html", FolderLine("sub"), "    c.html"};
    if (!stop) lines.push_back("    d.js");
    EXPECT_EQ(view.List1(), lines);
    EXPECT_EQ(view.TextOf(Control::CmdStart), "START");
    EXPECT_TRUE(view.IsEnabled(Control::CmdStart));
    EXPECT_TRUE(view.IsEnabled(Control::CmdListCr));
    EXPECT_EQ(view.CursorShown(), ViewDriver::Cursor::Usual);
    EXPECT_EQ(view.Form().ChangedCount(), stop ? 2 : 3);
    EXPECT_EQ(tree.Read("a.html"), this->kNew);
    EXPECT_EQ(tree.Read("sub/c.html"), this->kNew);
    EXPECT_EQ(tree.Read("d.js"), stop ? this->kOld : this->kNew);
    EXPECT_EQ(NamesBelow(tree.Root()), (Lines{"a.html", "d.js", "sub", "sub/c.html"}));
    // The next run's first line is then surely its own.
    view.Click(Control::CmdListCr);
  }
}

TYPED_TEST_P(ViewContract, StopEndsALongRunEarlyWithEveryFileWhole) {
  auto& view = this->view;
  this->WritePages();
  GatedRun gate(1);
  ASSERT_TRUE(this->StartHeld(gate));
  this->ClickStop();

  gate.Open();
  view.WaitForRunEnd();
  EXPECT_EQ(view.TextOf(Control::CmdStart), "START");
  EXPECT_TRUE(view.IsEnabled(Control::CmdStart));
  const int rewritten = this->ExpectConsistentTree();
  EXPECT_GT(rewritten, 0);
  EXPECT_LT(rewritten, this->kPages) << "the run was not stopped";
}

TYPED_TEST_P(ViewContract, ClosingDuringARunStopsItThenClosesLeavingNoTemporaryFile) {
  auto& view = this->view;
  this->WritePages();
  this->tree.Write("d.js", this->kOld);
  this->expected_names.insert(this->expected_names.begin(), "d.js");
  view.Type(Control::Text4, "*.html | *.js");
  GatedRun gate(1);
  ASSERT_TRUE(this->StartHeld(gate));
  EXPECT_FALSE(view.Close());
  EXPECT_TRUE(view.IsOpen());
  EXPECT_EQ(view.Form().State(), RunState::Stopping);

  gate.Open();
  ASSERT_TRUE(view.WaitUntilClosed());
  EXPECT_EQ(view.Form().State(), RunState::Idle);
  EXPECT_EQ(this->tree.Read("d.js"), this->kOld);
  const int rewritten = this->ExpectConsistentTree();
  EXPECT_LT(rewritten, this->kPages) << "the run was not stopped";
}

TYPED_TEST_P(ViewContract, TheListFollowsTheNewestLineUnlessScrolledUp) {
  auto& view = this->view;
  constexpr std::size_t kLines = 600;
  this->WritePages(kLines);
  {
    GatedRun gate(300);
    ASSERT_TRUE(this->StartHeld(gate));
    ASSERT_TRUE(view.RunUntil([&] { return view.List1().size() >= 300; }));
    EXPECT_TRUE(view.ShowsTheNewestLine());
    gate.Open();
    view.WaitForRunEnd();
    EXPECT_EQ(view.List1().size(), kLines);
    EXPECT_TRUE(view.ShowsTheNewestLine());
  }

  // The next run turns the pages back; the user scrolls up during it and stays where they are.
  view.Click(Control::CmdListCr);
  view.Click(Control::Option1_1);
  GatedRun gate(300);
  ASSERT_TRUE(this->StartHeld(gate));
  ASSERT_TRUE(view.RunUntil([&] { return view.List1().size() >= 300; }));
  view.ScrollUp();
  const int read_at = view.ScrollPosition();
  EXPECT_FALSE(view.ShowsTheNewestLine());
  gate.Open();
  view.WaitForRunEnd();
  EXPECT_EQ(view.List1().size(), kLines);
  EXPECT_EQ(view.ScrollPosition(), read_at);
  EXPECT_FALSE(view.ShowsTheNewestLine());
}

// Greyed while a run holds, whether it ends or is stopped, the controls come back with its end.
TYPED_TEST_P(ViewContract, TheInputControlsAreGreyedWhileTheRunHoldsAndComeBackAfter) {
  auto& view = this->view;
  const Control input[] = {Control::Text1,     Control::Text2,     Control::Text3,
                           Control::Text4,     Control::Option1_0, Control::Option1_1,
                           Control::Check1,    Control::Check2,    Control::CmdSetFold,
                           Control::CmdListCr, Control::CmdPreview};
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "STOP clicked" : "to the end");
    for (int i = 0; i < 4; ++i) this->tree.Write("p" + std::to_string(i) + ".html", this->kOld);
    GatedRun gate(1);
    ASSERT_TRUE(this->StartHeld(gate));
    for (const Control control : input) {
      EXPECT_FALSE(view.IsEnabled(control)) << static_cast<int>(control);
    }
    EXPECT_TRUE(view.IsEnabled(Control::CmdStart));
    if (stop) this->ClickStop();
    gate.Open();
    view.WaitForRunEnd();
    for (const Control control : input) {
      if (control == Control::CmdPreview) continue;
      // Clear, as the run listed lines.
      EXPECT_TRUE(view.IsEnabled(control)) << static_cast<int>(control);
    }
    EXPECT_EQ(view.IsEnabled(Control::CmdPreview), view.Form().Enabled(Button::CmdPreview));
  }
}

// The focus comes back where the user left it: in the box Enter was pressed in, or on STOP once
// clicked; never handed down the greyed controls to a box, nor left with a box's text selected.
TYPED_TEST_P(ViewContract, TheFocusStaysWhereTheUserLeftItThroughARun) {
  auto& view = this->view;
  TempTree& tree = this->tree;
  struct Case {
    const char* name;
    Control focus;  // where the user is when the run starts
    bool stop;      // STOP clicked, which takes the focus to START
    Control after;  // where the focus is once the run has ended
  };
  const Case cases[] = {
      {"Enter in a box", Control::Text3, false, Control::Text3},
      {"Enter in a box, then STOP", Control::Text2, true, Control::CmdStart},
      {"START, then STOP", Control::CmdStart, true, Control::CmdStart},
      {"START", Control::CmdStart, false, Control::CmdStart},
  };
  view.Type(Control::Text1, tree.Root());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    this->WriteTwoPatterns();
    GatedRun gate(1);
    view.Form().SetRunFunction(gate.Function());
    view.Focus(c.focus);
    ASSERT_TRUE(view.HasFocus(c.focus));
    if (c.focus == Control::CmdStart) {
      view.UserClick(Control::CmdStart);
    } else {
      view.PressEnter(c.focus);
    }
    ASSERT_EQ(view.Form().State(), RunState::Running);
    gate.WaitUntilHeld();
    EXPECT_FALSE(view.HasFocus(Control::Text2));
    if (c.stop) this->ClickStop();
    gate.Open();
    view.WaitForRunEnd();
    EXPECT_TRUE(view.HasFocus(c.after));
    EXPECT_FALSE(view.HasSelectedText(Control::Text2));
    EXPECT_FALSE(view.HasSelectedText(Control::Text3));
  }
}

// At the start, typing goes into the folder box: the first thing a user gives.
TYPED_TEST_P(ViewContract, TheKeyboardStartsInTheTargetFolderBox) {
  auto& view = this->view;
  view.Activate();
  EXPECT_TRUE(view.HasFocus(Control::Text1));
}

// A wider window gives its width to the boxes, "Result" and the list, and the buttons at the right
// edge move with it; a taller one gives its height to the list.
TYPED_TEST_P(ViewContract, TheBoxesAndTheListTakeTheRoomTheWindowGains) {
  auto& view = this->view;
  const Control all[] = {Control::Text1,      Control::Text2,     Control::Text3,
                         Control::Text4,      Control::Option1_0, Control::Option1_1,
                         Control::Check1,     Control::Check2,    Control::Check3,
                         Control::CmdSetFold, Control::CmdStart,  Control::CmdListCr,
                         Control::CmdPreview, Control::Label5,    Control::List1};
  std::vector<Place> before;
  for (const Control control : all) before.push_back(view.PlaceOf(control));
  view.Resize(150, 100);
  for (std::size_t i = 0; i < std::size(all); ++i) {
    SCOPED_TRACE(static_cast<int>(all[i]));
    Place expected = before[i];
    switch (all[i]) {
      case Control::Text1:
      case Control::Text2:
      case Control::Text3:
      case Control::Text4:
      case Control::Label5:
        expected.Width += 150;
        break;
      case Control::CmdStart:
      case Control::CmdListCr:
      case Control::CmdPreview:
        expected.Left += 150;
        break;
      case Control::List1:
        expected.Width += 150;
        expected.Height += 100;
        break;
      default:
        break;
    }
    EXPECT_EQ(view.PlaceOf(all[i]), expected);
  }
  view.Resize(-150, -100);
  for (std::size_t i = 0; i < std::size(all); ++i) EXPECT_EQ(view.PlaceOf(all[i]), before[i]);
}

// "..." stands at the end of the box that names the folder of "Relative per page", in the room the
// box gives up, and only while that is ticked.
TYPED_TEST_P(ViewContract, TheFolderChooserOfRelativePerPageStandsBesideItsBox) {
  auto& view = this->view;
  const Place text2 = view.PlaceOf(Control::Text2);
  const Place text3 = view.PlaceOf(Control::Text3);
  EXPECT_FALSE(view.IsShown(Control::CmdRelFold));
  const auto expect_beside = [&](Control box, const Place& whole) {
    ASSERT_TRUE(view.IsShown(Control::CmdRelFold));
    const Place button = view.PlaceOf(Control::CmdRelFold);
    const Place narrowed = view.PlaceOf(box);
    EXPECT_EQ(button.Right(), whole.Right());
    EXPECT_EQ(button.Top, whole.Top);
    EXPECT_EQ(narrowed.Left, whole.Left);
    EXPECT_LT(narrowed.Right(), button.Left);
    EXPECT_GT(narrowed.Width, whole.Width * 4 / 5);
  };
  view.Click(Control::Check3);
  expect_beside(Control::Text3, text3);
  view.Click(Control::Option1_1);
  expect_beside(Control::Text2, text2);
  EXPECT_EQ(view.PlaceOf(Control::Text3), text3);
  view.Resize(100, 0);
  expect_beside(Control::Text2, Place{text2.Left, text2.Top, text2.Width + 100, text2.Height});
  view.Resize(-100, 0);
  view.Click(Control::Check3);
  EXPECT_FALSE(view.IsShown(Control::CmdRelFold));
  EXPECT_EQ(view.PlaceOf(Control::Text2), text2);
}

// The label's longest texts are seen whole at the window's smallest size: a stopped run's counts
// were cut to "1969 rewritte".
TYPED_TEST_P(ViewContract, ResultShowsTheLongestCountsWhole) {
  auto& view = this->view;
  const char* const texts[] = {
      "Result : 123456 files in 12345 folders, 123456 rewritten, 12345 \"!\", 12345 \"?\"",
      "Result : 123456 files in 12345 folders, 123456 to rewrite, 12345 \"!\"",
      "Result : 123455 of 123456 files put back, 1 \"!\"",
      "Result : waiting for another run over this folder to end",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    view.SetLabelText(Control::Label5, text);
    EXPECT_TRUE(view.TextFits(Control::Label5));
    // It stays above the list.
    EXPECT_LE(view.PlaceOf(Control::Label5).Bottom(), view.PlaceOf(Control::List1).Top);
  }
}

// The changes view opens whole on the screen, beside the window where there is room, and goes with
// its preview.
TYPED_TEST_P(ViewContract, TheChangesOpenWholeOnTheScreenAndGoWithTheirPreview) {
  auto& view = this->view;
  TempTree& tree = this->tree;
  tree.Write("a.html", this->kOld);
  view.Type(Control::Text1, tree.Root());
  const Place work = view.ScreenWork();
  const Place window = view.WindowPlace();
  // Near the screen's right edge, where the view opened partly off the screen before.
  view.MoveTo(work.Right() - window.Width - 20, work.Top + 10);
  view.Click(Control::CmdPreview);
  view.WaitForRunEnd();
  ASSERT_EQ(view.List1(), Lines{"    a.html"});
  view.ShowChangesOf(0);
  const Place changes = view.ChangesPlace();
  ASSERT_GT(changes.Width, 0);
  EXPECT_GE(changes.Left, work.Left) << changes << " on " << work;
  EXPECT_LE(changes.Right(), work.Right()) << changes << " on " << work;
  EXPECT_GE(changes.Top, work.Top) << changes << " on " << work;
  EXPECT_LE(changes.Bottom(), work.Bottom()) << changes << " on " << work;
  view.Click(Control::CmdListCr);
  EXPECT_EQ(view.ChangesPlace().Width, 0);
}

// "Pairs..." stands in the free corner above "Exchange from", left of the option group, moving and
// covering nothing; the pairs it loads grey the two texts' controls, through a run too, until
// "Two texts" brings them back as they were.
TYPED_TEST_P(ViewContract, PairsStandAboveExchangeFromAndTakeThePlaceOfTheTwoTexts) {
  auto& view = this->view;
  TempTree& tree = this->tree;
  constexpr Control kOthers[] = {Control::Text1,      Control::Text2,     Control::Text3,
                                 Control::Text4,      Control::Option1_0, Control::Option1_1,
                                 Control::Check1,     Control::Check2,    Control::Check3,
                                 Control::CmdSetFold, Control::CmdStart,  Control::CmdListCr,
                                 Control::CmdPreview, Control::Label5,    Control::List1};
  constexpr Control kTwoTexts[] = {Control::Text2, Control::Text3, Control::Option1_0,
                                   Control::Option1_1, Control::Check3};
  std::vector<Place> places;
  for (const Control control : kOthers) places.push_back(view.PlaceOf(control));
  const Place pairs = view.PlaceOf(Control::CmdPairs);
  EXPECT_TRUE(view.IsShown(Control::CmdPairs));
  EXPECT_TRUE(view.IsEnabled(Control::CmdPairs));
  EXPECT_EQ(view.TextOf(Control::CmdPairs), "Pairs...");
  const Place from = view.PlaceOf(Control::Text2);
  EXPECT_GT(pairs.Width, 0);
  EXPECT_GT(pairs.Height, 0);
  EXPECT_LE(pairs.Right(), from.Left);
  EXPECT_LE(pairs.Bottom(), from.Top);
  for (std::size_t i = 0; i < std::size(kOthers); ++i) {
    const Place& other = places[i];
    EXPECT_TRUE(pairs.Right() <= other.Left || other.Right() <= pairs.Left ||
                pairs.Bottom() <= other.Top || other.Bottom() <= pairs.Top)
        << static_cast<int>(kOthers[i]) << " at " << other;
  }

  tree.Write("a.html", "file:///C:/a/ file:///C:/b/\r\n");
  tree.Write("moves.txt", "file:///C:/a/\t../a/\nfile:///C:/b/\t../b/\n");
  view.Type(Control::Text1, tree.Root());
  view.Type(Control::Text4, "*.html");
  view.AnswerPairsChooser(tree.Path("moves.txt"));
  view.Click(Control::CmdPairs);
  const auto expect_pairs = [&] {
    EXPECT_EQ(view.TextOf(Control::CmdPairs), "Two texts");
    EXPECT_EQ(view.TextOf(Control::Text2), "2 pairs from moves.txt");
    EXPECT_EQ(view.TextOf(Control::Text3), kPairsToText);
    for (const Control control : kTwoTexts)
      EXPECT_FALSE(view.IsEnabled(control)) << static_cast<int>(control);
    EXPECT_TRUE(view.IsEnabled(Control::Text1));
    EXPECT_TRUE(view.IsEnabled(Control::CmdPairs));
    for (std::size_t i = 0; i < std::size(kOthers); ++i)
      EXPECT_EQ(view.PlaceOf(kOthers[i]), places[i]) << static_cast<int>(kOthers[i]);
  };
  expect_pairs();
  view.Start();
  EXPECT_EQ(tree.Read("a.html"), "../a/ ../b/\r\n");
  EXPECT_EQ(view.List1(), Lines{"    a.html"});
  expect_pairs();

  view.Click(Control::CmdPairs);
  EXPECT_EQ(view.TextOf(Control::CmdPairs), "Pairs...");
  EXPECT_EQ(view.TextOf(Control::Text2), kNetworkText);
  EXPECT_EQ(view.TextOf(Control::Text3), kLocalText);
  for (const Control control : kTwoTexts)
    EXPECT_TRUE(view.IsEnabled(control)) << static_cast<int>(control);
}

REGISTER_TYPED_TEST_SUITE_P(
    ViewContract, StartsWithTheNetworkPresetAndNothingToRunOrClear,
    EitherOptionButtonFillsItsPresetOverTypedTexts, StartIsEnabledExactlyWhileText1HoldsText,
    StartRunsOverTheTreeAndListsTheRewrittenFiles, ClearEmptiesTheListAndTheNextRunStartsAfresh,
    ARunThatRewritesNothingEmptiesTheListAndDisablesClear,
    UncheckedSubfoldersAndTypedPatternsReachTheRun, EnterInABoxStartsWhereStartMayBePressed,
    BusyWindowShowsTheWaitCursorAndDropsInput, LinesArriveDuringTheRunAndOnlyStopTakesInput,
    StopEndsALongRunEarlyWithEveryFileWhole,
    ClosingDuringARunStopsItThenClosesLeavingNoTemporaryFile,
    TheListFollowsTheNewestLineUnlessScrolledUp,
    TheInputControlsAreGreyedWhileTheRunHoldsAndComeBackAfter,
    TheFocusStaysWhereTheUserLeftItThroughARun, TheKeyboardStartsInTheTargetFolderBox,
    TheBoxesAndTheListTakeTheRoomTheWindowGains,
    TheFolderChooserOfRelativePerPageStandsBesideItsBox, ResultShowsTheLongestCountsWhole,
    TheChangesOpenWholeOnTheScreenAndGoWithTheirPreview,
    PairsStandAboveExchangeFromAndTakeThePlaceOfTheTwoTexts);

}  // namespace tovr::testing
