// FrmTovr against a fake view: the window's behaviour without any toolkit.
#include "window/frm_tovr.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "engine/file_system.h"
#include "tests/support/temp_tree.h"

namespace tovr {
namespace {

using ::tovr::testing::TempTree;
using Lines = std::vector<std::string>;

// Shows what FrmTovr told it, and answers the folder chooser from a script.
class FakeView : public FrmTovrView {
 public:
  void SetText(TextBox box, const std::string& text) override {
    Texts[static_cast<int>(box)] = text;
  }
  void SetEnabled(Button button, bool enabled) override {
    Enabled[static_cast<int>(button)] = enabled;
  }
  void SetCheck1(bool checked) override { Check1 = checked; }
  void SetOption1(int index) override { Option1 = index; }
  void AppendListLines(std::span<const std::string> lines) override {
    Log.push_back(busy ? "append while busy" : "append");
    List1.insert(List1.end(), lines.begin(), lines.end());
  }
  void ClearList() override { List1.clear(); }
  std::optional<std::string> ChooseFolder() override {
    Log.push_back("choose");
    std::optional<std::string> answer = ChooserAnswers.front();
    ChooserAnswers.pop_front();
    return answer;
  }
  void BeginBusy() override {
    Log.push_back("begin busy");
    busy = true;
  }
  void EndBusy() override {
    Log.push_back("end busy");
    busy = false;
  }

  const std::string& Text(TextBox box) const { return Texts[static_cast<int>(box)]; }
  bool IsEnabled(Button button) const { return Enabled[static_cast<int>(button)]; }

  std::string Texts[4] = {"?", "?", "?", "?"};
  bool Enabled[3] = {false, true, true};
  bool Check1 = false;
  int Option1 = -1;
  Lines List1 = {"left over"};
  std::deque<std::optional<std::string>> ChooserAnswers;
  std::vector<std::string> Log;

 private:
  bool busy = false;
};

class FrmTovrTest : public ::testing::Test {
 protected:
  FrmTovrTest() { form.Form_Load(); }

  // Asserts that FrmTovr and its view agree on every control, so each test can check FrmTovr's
  // state alone.
  void ExpectViewShowsForm() const {
    for (TextBox box : {TextBox::Text1, TextBox::Text2, TextBox::Text3, TextBox::Text4}) {
      EXPECT_EQ(view.Text(box), form.Text(box)) << "text box " << static_cast<int>(box);
    }
    for (Button button : {Button::CmdSetFold, Button::CmdStart, Button::CmdListCr}) {
      EXPECT_EQ(view.IsEnabled(button), form.Enabled(button))
          << "button " << static_cast<int>(button);
    }
    EXPECT_EQ(view.Check1, form.Check1());
    EXPECT_EQ(view.Option1, form.Option1());
    EXPECT_EQ(view.List1, form.List1());
  }

  // The user's own changes: the toolkit shows them before FrmTovr hears of them.
  void Type(TextBox box, const std::string& text) {
    view.SetText(box, text);
    form.UserEditsText(box, text);
  }
  void Tick(bool checked) {
    view.SetCheck1(checked);
    form.UserSetsCheck1(checked);
  }
  void Select(int option) {
    view.SetOption1(option);
    form.UserSelectsOption1(option);
  }

  FakeView view;
  FrmTovr form{view};
};

TEST_F(FrmTovrTest, LoadsTheStartState) {
  EXPECT_EQ(form.Text(TextBox::Text1), "");
  EXPECT_EQ(form.Text(TextBox::Text2), "file:///C:/Program%20Files/kelv/");
  EXPECT_EQ(form.Text(TextBox::Text3), "../../kelv/");
  EXPECT_EQ(form.Text(TextBox::Text4), "*.html | *.js | *.vbs");
  EXPECT_EQ(form.Option1(), 0);
  EXPECT_TRUE(form.Check1());
  EXPECT_TRUE(form.Enabled(Button::CmdSetFold));
  EXPECT_FALSE(form.Enabled(Button::CmdStart));
  EXPECT_FALSE(form.Enabled(Button::CmdListCr));
  EXPECT_EQ(form.List1(), Lines{});
  EXPECT_EQ(form.ChangedCount(), 0);
  ExpectViewShowsForm();
}

TEST_F(FrmTovrTest, EitherOptionFillsItsPresetOverTypedTexts) {
  struct Case {
    int option;
    const char* find_text;
    const char* replace_text;
  };
  const Case cases[] = {
      {1, "../../kelv/", "file:///C:/Program%20Files/kelv/"},
      {0, "file:///C:/Program%20Files/kelv/", "../../kelv/"},
      {0, "file:///C:/Program%20Files/kelv/", "../../kelv/"},  // the selected one again
      {1, "../../kelv/", "file:///C:/Program%20Files/kelv/"},
  };
  for (const Case& c : cases) {
    Type(TextBox::Text2, "typed from");
    Type(TextBox::Text3, "typed to");
    Select(c.option);
    EXPECT_EQ(form.Text(TextBox::Text2), c.find_text) << "option " << c.option;
    EXPECT_EQ(form.Text(TextBox::Text3), c.replace_text) << "option " << c.option;
    ExpectViewShowsForm();
  }
}

TEST_F(FrmTovrTest, StartIsEnabledExactlyWhileText1HoldsText) {
  const std::pair<const char*, bool> steps[] = {
      {"/", true}, {"/w", true}, {"", false}, {" ", true}, {"", false}};
  for (const auto& [text, enabled] : steps) {
    Type(TextBox::Text1, text);
    EXPECT_EQ(form.Enabled(Button::CmdStart), enabled) << '"' << text << '"';
    ExpectViewShowsForm();
  }
  // Only Text1 decides.
  Type(TextBox::Text2, "x");
  Type(TextBox::Text4, "");
  EXPECT_FALSE(form.Enabled(Button::CmdStart));
}

TEST_F(FrmTovrTest, CancelledChooserChangesNothing) {
  Type(TextBox::Text1, "/typed");
  view.ChooserAnswers = {std::nullopt};
  form.CmdSetFold_Click();
  EXPECT_EQ(view.Log, Lines{"choose"});
  EXPECT_EQ(form.Text(TextBox::Text1), "/typed");
  EXPECT_TRUE(form.Enabled(Button::CmdStart));
  ExpectViewShowsForm();
}

TEST_F(FrmTovrTest, ChosenPathReplacesText1AndRaisesItsChange) {
  view.ChooserAnswers = {"/srv/www", ""};
  form.CmdSetFold_Click();
  EXPECT_EQ(form.Text(TextBox::Text1), "/srv/www");
  EXPECT_TRUE(form.Enabled(Button::CmdStart));
  ExpectViewShowsForm();

  // A choice without a path empties the box, and START follows it.
  form.CmdSetFold_Click();
  EXPECT_EQ(form.Text(TextBox::Text1), "");
  EXPECT_FALSE(form.Enabled(Button::CmdStart));
  ExpectViewShowsForm();
}

TEST_F(FrmTovrTest, StartRunsOnTheFiveControlsAndShowsTheLinesInOneBatch) {
  TempTree tree;
  const std::string network = "<a href=\"file:///C:/Program%20Files/kelv/x.html\">\r\n";
  const std::string local = "<a href=\"../../kelv/x.html\">\r\n";
  tree.Write("a.html", local);
  tree.Write("b.txt", local);
  tree.Write("sub/c.html", local);
  tree.Write("sub/d.htm", local);

  // The local preset, one pattern of our own, and subfolders on: a.html and sub/c.html.
  Type(TextBox::Text1, tree.Root());
  Select(1);
  Type(TextBox::Text4, " *.html ");
  form.CmdStart_Click();

  EXPECT_EQ(form.List1(),
            (Lines{"    a.html", std::string("*") + kPathSeparator + "sub", "    c.html"}));
  EXPECT_EQ(form.ChangedCount(), 2);
  EXPECT_TRUE(form.Enabled(Button::CmdListCr));
  EXPECT_EQ(view.Log, (Lines{"begin busy", "append while busy", "end busy"}));
  ExpectViewShowsForm();
  EXPECT_EQ(tree.Read("a.html"), network);
  EXPECT_EQ(tree.Read("sub/c.html"), network);
  EXPECT_EQ(tree.Read("b.txt"), local);
  EXPECT_EQ(tree.Read("sub/d.htm"), local);
}

TEST_F(FrmTovrTest, UncheckedSubfoldersKeepTheRunInTheTarget) {
  TempTree tree;
  tree.Write("a.js", "file:///C:/Program%20Files/kelv/\r\n");
  tree.Write("sub/b.js", "file:///C:/Program%20Files/kelv/\r\n");
  Type(TextBox::Text1, tree.Root());
  Tick(false);
  form.CmdStart_Click();
  EXPECT_EQ(form.List1(), Lines{"    a.js"});
  EXPECT_EQ(tree.Read("sub/b.js"), "file:///C:/Program%20Files/kelv/\r\n");
  ExpectViewShowsForm();
}

TEST_F(FrmTovrTest, ClearEmptiesTheListButKeepsChangedCount) {
  TempTree tree;
  tree.Write("a.vbs", "x = \"file:///C:/Program%20Files/kelv/\"\r\n");
  Type(TextBox::Text1, tree.Root());
  form.CmdStart_Click();
  ASSERT_EQ(form.List1(), Lines{"    a.vbs"});

  form.CmdListCr_Click();
  EXPECT_EQ(form.List1(), Lines{});
  EXPECT_FALSE(form.Enabled(Button::CmdListCr));
  EXPECT_EQ(form.ChangedCount(), 1);
  ExpectViewShowsForm();
}

TEST_F(FrmTovrTest, RunThatRewritesNothingDisablesClearAndEmptiesTheList) {
  TempTree tree;
  tree.Write("a.html", "file:///C:/Program%20Files/kelv/\r\n");
  Type(TextBox::Text1, tree.Root());
  form.CmdStart_Click();
  ASSERT_TRUE(form.Enabled(Button::CmdListCr));

  // The same run again finds nothing left to rewrite.
  form.CmdStart_Click();
  EXPECT_EQ(form.List1(), Lines{});
  EXPECT_EQ(form.ChangedCount(), 0);
  EXPECT_FALSE(form.Enabled(Button::CmdListCr));
  ExpectViewShowsForm();
}

TEST_F(FrmTovrTest, MissingTargetEmptiesTheListAndLeavesClearAsItWas) {
  TempTree tree;
  tree.Write("a.html", "file:///C:/Program%20Files/kelv/\r\n");
  Type(TextBox::Text1, tree.Root());
  form.CmdStart_Click();
  ASSERT_EQ(form.List1(), Lines{"    a.html"});

  Type(TextBox::Text1, tree.Path("missing"));
  form.CmdStart_Click();
  EXPECT_EQ(form.List1(), Lines{});
  EXPECT_EQ(form.ChangedCount(), 0);
  EXPECT_TRUE(form.Enabled(Button::CmdListCr));
  ExpectViewShowsForm();
}

}  // namespace
}  // namespace tovr
