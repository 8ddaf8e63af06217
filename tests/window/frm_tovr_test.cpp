// FrmTovr against a fake view: the window's behaviour without any toolkit.
#include "window/frm_tovr.h"

#include <gtest/gtest.h>

#include "window/window_place.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/fault_injection.h"
#include "engine/file_system.h"
#include "engine/undo_run.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_snapshot.h"
#include "tests/window/gated_run.h"

namespace tovr {
namespace {

using ::tovr::testing::GatedRun;
using ::tovr::testing::NamesBelow;
using ::tovr::testing::RecordingView;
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
  void SetCheck2(bool checked) override { Check2 = checked; }
  void SetCheck3(bool checked) override { Check3 = checked; }
  void ShowRelFold(std::optional<TextBox> beside) override { RelFoldBeside = beside; }
  void SetInputEnabled(bool enabled) override { InputEnabled = enabled; }
  void SetOption1(int index) override { Option1 = index; }
  void AppendListLines(std::span<const std::string> lines) override {
    Log.push_back(busy ? "append while busy" : "append");
    List1.insert(List1.end(), lines.begin(), lines.end());
  }
  void ClearList() override {
    List1.clear();
    Checks.clear();
  }
  std::optional<std::string> ChooseFolder(const std::string& start) override {
    Log.push_back("choose");
    ChooserStarts.push_back(start);
    std::optional<std::string> answer = ChooserAnswers.front();
    ChooserAnswers.pop_front();
    return answer;
  }
  std::optional<std::string> ChoosePairsFile(const std::string& start) override {
    Log.push_back("choose pairs");
    ChooserStarts.push_back(start);
    std::optional<std::string> answer = ChooserAnswers.front();
    ChooserAnswers.pop_front();
    return answer;
  }
  void SetTwoTextsEnabled(bool enabled) override { TwoTextsEnabled = enabled; }
  void Tell(const std::string& message) override { Told.push_back(message); }
  void BeginBusy() override {
    Log.push_back("begin busy");
    busy = true;
  }
  void EndBusy() override {
    Log.push_back("end busy");
    busy = false;
  }
  void SetCaption(Button button, const std::string& caption) override {
    Captions[static_cast<int>(button)] = caption;
  }
  void SetTimer1(bool enabled) override { Timer1 = enabled; }
  // The run's thread calls it; the test's thread waits for it in WaitForPostedTick.
  void PostTick() override {
    std::lock_guard lock(post_mutex);
    tick_posted = true;
    post_changed.notify_all();
  }
  void Unload() override { Log.push_back("unload"); }
  bool Confirm(const std::string& question) override {
    Questions.push_back(question);
    return ConfirmAnswer;
  }
  void SetListChecks(std::size_t first, std::span<const LineCheck> checks) override {
    if (Checks.size() < first + checks.size()) Checks.resize(first + checks.size());
    std::copy(checks.begin(), checks.end(), Checks.begin() + static_cast<std::ptrdiff_t>(first));
  }
  void SetResultLabel(const std::string& text) override {
    std::lock_guard lock(post_mutex);
    ResultLabel = text;
    Labels.push_back(text);
  }
  void ShowChanges(const FileChanges& changes) override { Changes = changes; }
  void CloseChanges() override { Changes.reset(); }
  void FocusBox(TextBox box) override { Focus = box; }
  std::optional<FormValues> LoadValues() override { return Kept ? *Kept : std::nullopt; }
  void SaveValues(const FormValues& values) override {
    if (Kept) *Kept = values;
  }

  // Bounded: a run that never ends fails the test in seconds instead of hanging it.
  void WaitForPostedTick() {
    std::unique_lock lock(post_mutex);
    const bool posted =
        post_changed.wait_for(lock, std::chrono::seconds(60), [this] { return tick_posted; });
    tick_posted = false;
    if (!posted) ADD_FAILURE() << "the run never said it had ended";
  }
  bool Busy() const { return busy; }

  const std::string& Text(TextBox box) const { return Texts[static_cast<int>(box)]; }
  bool IsEnabled(Button button) const { return Enabled[static_cast<int>(button)]; }

  std::string Texts[4] = {"?", "?", "?", "?"};
  bool Enabled[kButtonCount] = {false, true, true, true, true};
  bool Check1 = false;
  bool Check2 = !kKeepLineEndingsByDefault;
  bool Check3 = true;
  bool InputEnabled = true;
  int Option1 = -1;
  std::string Captions[kButtonCount] = {"?", "?", "?", "?", "?"};
  std::optional<TextBox> RelFoldBeside = TextBox::Text4;
  std::optional<TextBox> Focus;
  bool Timer1 = false;
  Lines List1 = {"left over"};
  std::deque<std::optional<std::string>> ChooserAnswers;
  std::vector<std::string> ChooserStarts;
  // Where the values are kept between starts of the program; none by default.
  std::optional<FormValues>* Kept = nullptr;
  std::vector<std::string> Log;
  std::vector<std::string> Questions;
  bool ConfirmAnswer = true;
  bool TwoTextsEnabled = false;
  std::vector<std::string> Told;
  std::vector<LineCheck> Checks;  // as many as List1 has lines once a preview showed its boxes
  std::string ResultLabel = "?";
  std::vector<std::string> Labels;  // every text the label was given, in turn
  std::optional<FileChanges> Changes;

 private:
  bool busy = false;
  std::mutex post_mutex;
  std::condition_variable post_changed;
  bool tick_posted = false;
};

class FrmTovrTest : public ::testing::Test {
 protected:
  FrmTovrTest() { form.Form_Load(); }

  // Asserts that FrmTovr and its view agree on every control, so each test can check FrmTovr's
  // state alone.
  void ExpectViewShowsForm() const {
    // Loaded pairs show in place of the two texts, which the form keeps for the way back.
    const bool pairs = !form.Pairs().empty();
    EXPECT_EQ(pairs, !form.PairsSummary().empty());
    EXPECT_EQ(view.TwoTextsEnabled, !pairs);
    for (TextBox box : {TextBox::Text1, TextBox::Text2, TextBox::Text3, TextBox::Text4}) {
      const std::string shown = !pairs                  ? form.Text(box)
                                : box == TextBox::Text2 ? form.PairsSummary()
                                : box == TextBox::Text3 ? std::string(kPairsToText)
                                                        : form.Text(box);
      EXPECT_EQ(view.Text(box), shown) << "text box " << static_cast<int>(box);
    }
    EXPECT_EQ(view.Captions[static_cast<int>(Button::CmdPairs)], form.Caption(Button::CmdPairs));
    EXPECT_EQ(form.Caption(Button::CmdPairs), pairs ? kTwoTextsCaption : kPairsCaption);
    // During a run only START (STOP) looks as if it took input.
    const bool idle = form.State() == RunState::Idle;
    for (Button button : {Button::CmdSetFold, Button::CmdStart, Button::CmdListCr,
                          Button::CmdPreview, Button::CmdRelFold, Button::CmdPairs}) {
      EXPECT_EQ(view.IsEnabled(button),
                form.Enabled(button) && (idle || button == Button::CmdStart))
          << "button " << static_cast<int>(button);
    }
    EXPECT_EQ(view.InputEnabled, idle);
    EXPECT_EQ(view.Check1, form.Check1());
    EXPECT_EQ(view.Check2, form.Check2());
    EXPECT_EQ(view.Check3, form.Check3());
    // "..." stands beside the box that names the folder of "Relative per page", and only then.
    const std::optional<TextBox> folder_box =
        form.Check3() ? std::optional(form.Option1() == 0 ? TextBox::Text3 : TextBox::Text2)
                      : std::nullopt;
    EXPECT_EQ(view.RelFoldBeside, folder_box);
    EXPECT_EQ(form.Enabled(Button::CmdRelFold), folder_box.has_value());
    EXPECT_EQ(view.Option1, form.Option1());
    EXPECT_EQ(view.List1, form.List1());
    EXPECT_EQ(view.Captions[static_cast<int>(Button::CmdStart)], form.Caption(Button::CmdStart));
    EXPECT_EQ(view.ResultLabel, form.ResultLabel());
    // The view holds no box the form does not; lines it never gave boxes have none.
    std::vector<LineCheck> shown = view.Checks;
    shown.resize(view.List1.size(), LineCheck::None);
    EXPECT_EQ(shown, form.LineChecks());
  }

  // What the window's thread does while a run goes on: it waits for the run's word that it has
  // ended, then ticks; that tick shows the last lines and ends the run.
  void FinishRun() {
    while (form.State() != RunState::Idle && !HasFailure()) {
      view.WaitForPostedTick();
      form.Timer1_Tick();
    }
  }
  void Start() {
    form.CmdStart_Click();
    FinishRun();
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
  EXPECT_EQ(view.Focus, TextBox::Text1);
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

TEST_F(FrmTovrTest, ChooserOpensAtTheTypedFolder) {
  view.ChooserAnswers = {std::nullopt, std::nullopt};
  form.CmdSetFold_Click();
  Type(TextBox::Text1, "/srv/www");
  form.CmdSetFold_Click();
  // The view opens the user's home for a text that is no folder, the empty one included.
  EXPECT_EQ(view.ChooserStarts, (Lines{"", "/srv/www"}));
}

// Without a text to look for, START would rewrite every selected file for its line endings alone.
TEST_F(FrmTovrTest, EmptyFindTextAsksOnceAndNoLeavesEveryFile) {
  constexpr char kPage[] = "one\ntwo\n";
  for (const bool answer : {false, true}) {
    SCOPED_TRACE(answer ? "Yes" : "No");
    TempTree tree;
    tree.Write("a.html", kPage);
    Type(TextBox::Text1, tree.Root());
    Type(TextBox::Text2, "");
    view.Check2 = false;
    form.UserSetsCheck2(false);
    view.Questions.clear();
    view.ConfirmAnswer = answer;
    Start();
    EXPECT_EQ(view.Questions, Lines{std::string(kEmptyFindQuestion)}) << form.ResultLabel();
    EXPECT_EQ(tree.Read("a.html") == kPage, !answer);
    EXPECT_EQ(form.List1(), answer ? Lines{"    a.html"} : Lines{}) << form.ResultLabel();
    ExpectViewShowsForm();
  }
  // With line endings kept an empty text changes nothing, so there is nothing to ask.
  view.Questions.clear();
  view.Check2 = true;
  form.UserSetsCheck2(true);
  Start();
  EXPECT_EQ(view.Questions, Lines{});
}

// Copy takes the selected lines in the list's order, or every line when none is selected.
TEST_F(FrmTovrTest, CopyTakesTheSelectionOrEveryLine) {
  TempTree tree;
  for (const char* name : {"a.html", "b.html", "sub/c.html"})
    tree.Write(name, "file:///C:/Program%20Files/kelv/\r\n");
  Type(TextBox::Text1, tree.Root());
  Start();
  // The folder's files come in the order the system lists them.
  const Lines& lines = form.List1();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(form.List1CopyText({3, 0, 3}), lines[0] + "\n" + lines[3] + "\n");
  EXPECT_EQ(form.List1CopyText({}),
            lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n");
  EXPECT_EQ(form.List1CopyText({9}), "");
}

TEST_F(FrmTovrTest, EnterStartsWhereStartMayBePressed) {
  TempTree tree;
  tree.Write("a.html", "file:///C:/Program%20Files/kelv/\r\n");
  form.UserPressesEnter();  // no folder yet: START is disabled
  EXPECT_EQ(form.State(), RunState::Idle);
  Type(TextBox::Text1, tree.Root());
  form.UserPressesEnter();
  EXPECT_NE(form.State(), RunState::Idle);
  // Enter during the run does not stop it, as a click on STOP would.
  form.UserPressesEnter();
  EXPECT_NE(form.State(), RunState::Stopping);
  FinishRun();
  EXPECT_EQ(form.List1(), Lines{"    a.html"});
}

// The values set up are there again at the next start of the program.
TEST_F(FrmTovrTest, ValuesAreKeptFromOneStartToTheNext) {
  std::optional<FormValues> kept;
  TempTree tree;
  {
    FakeView first_view;
    first_view.Kept = &kept;
    FrmTovr first{first_view};
    first.Form_Load();
    first.UserSelectsOption1(1);
    first.UserEditsText(TextBox::Text1, tree.Root());
    first.UserEditsText(TextBox::Text3, "file:///D:/kelv/");
    first.UserEditsText(TextBox::Text4, "*.htm");
    first.UserSetsCheck1(false);
    first.UserSetsCheck2(!kKeepLineEndingsByDefault);
    first.CmdStart_Click();
    while (first.State() != RunState::Idle) {
      first_view.WaitForPostedTick();
      first.Timer1_Tick();
    }
    // Changed after the run, and kept when the window closes.
    first.UserEditsText(TextBox::Text2, "../kelv/");
    ASSERT_TRUE(first.Form_QueryUnload());
  }
  FakeView second_view;
  second_view.Kept = &kept;
  FrmTovr second{second_view};
  second.Form_Load();
  EXPECT_EQ(second.Option1(), 1);
  EXPECT_EQ(second.Text(TextBox::Text1), tree.Root());
  EXPECT_EQ(second.Text(TextBox::Text2), "../kelv/");
  EXPECT_EQ(second.Text(TextBox::Text3), "file:///D:/kelv/");
  EXPECT_EQ(second.Text(TextBox::Text4), "*.htm");
  EXPECT_FALSE(second.Check1());
  EXPECT_EQ(second.Check2(), !kKeepLineEndingsByDefault);
  EXPECT_TRUE(second.Enabled(Button::CmdStart));
  EXPECT_EQ(second_view.Text(TextBox::Text1), tree.Root());
  EXPECT_EQ(second_view.Option1, 1);
  EXPECT_EQ(second_view.Check2, !kKeepLineEndingsByDefault);
}

// "Keep line endings": ticked, a run changes the text alone, every other byte staying; unticked,
// the CR LF rules apply, as tovr-cli --crlf applies them. On Windows it starts unticked.
TEST_F(FrmTovrTest, KeepLineEndingsBoxReachesTheRunAndThePreview) {
  EXPECT_EQ(form.Check2(), kKeepLineEndingsByDefault);
#ifdef _WIN32
  EXPECT_FALSE(form.Check2());
#else
  EXPECT_TRUE(form.Check2());
#endif
  const std::string from = "file:///C:/Program%20Files/kelv/";
  const struct {
    const char* name;
    std::string page;
  } kPages[] = {
      {"LF", "<a href=\"" + from + "x\">\nend\n"},
      {"CR LF", "<a href=\"" + from + "x\">\r\nend\r\n"},
      {"lone CR", "<a href=\"" + from + "x\">\rend\r"},
      {"mixed", "<a href=\"" + from + "x\">\r\nmid\nend\r"},
  };
  for (const auto& page : kPages) {
    for (const bool keep : {true, false}) {
      SCOPED_TRACE(std::string(page.name) + (keep ? ", kept" : ", CR LF rules"));
      TempTree tree;
      TempTree headless;
      tree.Write("a.html", page.page);
      headless.Write("a.html", page.page);
      Type(TextBox::Text1, tree.Root());
      view.Check2 = keep;
      form.UserSetsCheck2(keep);
      // The preview shows the same bytes Apply then writes.
      form.CmdPreview_Click();
      FinishRun();
      ASSERT_EQ(form.LineChecks(), std::vector<LineCheck>{LineCheck::Ticked});
      form.List1_Select(0);
      ASSERT_TRUE(view.Changes.has_value());
      EXPECT_EQ(view.Changes->Text.find("^M") != std::string::npos,
                keep ? page.page.find('\r') != std::string::npos : true)
          << view.Changes->Text;
      Start();
      ExchangeRequest request;
      request.TargetText = headless.Root();
      request.PatternList = "*.html";
      request.FindText = from;
      request.ReplaceText = "../../kelv/";
      ExchangeOptions options;
      options.KeepLineEndings = keep;
      testing::RunRequest(request, options);
      EXPECT_EQ(tree.Read("a.html"), headless.Read("a.html"));
      if (keep) {
        std::string expected = page.page;
        expected.replace(expected.find(from), from.size(), "../../kelv/");
        EXPECT_EQ(tree.Read("a.html"), expected);
      }
    }
  }
}

// "Relative per page": the relative text names a folder, each page gets its own path to it, and the
// way back finds it at every depth; a folder that cannot be one is said, and nothing is written.
TEST_F(FrmTovrTest, RelativePerPageGivesEachPageItsOwnPathAndFindsItBack) {
  TempTree tree;
  const std::string address = "file:///C:/Program%20Files/kelv/";
  const std::string page = "<img src=\"" + address + "i.png\">\n";
  tree.Write("site/top.html", page);
  tree.Write("site/a/b/deep.html", page);
  tree.MakeFolder("kelv");
  Type(TextBox::Text1, tree.Path("site"));
  // Line endings kept on every system, so that the way back gives the pages back byte for byte.
  view.Check2 = true;
  form.UserSetsCheck2(true);
  view.Check3 = true;
  form.UserSetsCheck3(true);
  Type(TextBox::Text3, tree.Path("kelv"));
  // The preview shows what START writes, page by page; Apply writes it.
  form.CmdPreview_Click();
  FinishRun();
  ASSERT_EQ(form.LineChecks().size(), 3u);  // two file lines and a folder's header
  EXPECT_EQ(tree.Read("site/top.html"), page);
  form.CmdStart_Click();
  FinishRun();
  EXPECT_EQ(tree.Read("site/top.html"), "<img src=\"../kelv/i.png\">\n");
  EXPECT_EQ(tree.Read("site/a/b/deep.html"), "<img src=\"../../../kelv/i.png\">\n");
  ExpectViewShowsForm();

  // The way back: for local use the folder is in "Exchange from".
  Select(1);
  Type(TextBox::Text2, tree.Path("kelv"));
  Type(TextBox::Text3, address);
  Start();
  EXPECT_EQ(tree.Read("site/top.html"), page);
  EXPECT_EQ(tree.Read("site/a/b/deep.html"), page);

  // A file is no folder to link to: one line, and the pages stay as they are.
  Type(TextBox::Text2, tree.Path("site/top.html"));
  Start();
  ASSERT_EQ(form.List1().size(), 1u);
  EXPECT_TRUE(form.List1()[0].starts_with("!   " + tree.Path("site/top.html") + " : "))
      << form.List1()[0];
  EXPECT_EQ(tree.Read("site/top.html"), page);
  ExpectViewShowsForm();
}

// A window has no current folder a user could know: a relative folder is read from the target, a
// folder that is not there is said with nothing written, and switching the use keeps the folder.
TEST_F(FrmTovrTest, RelativePerPageReadsARelativeFolderFromTheTargetAndKeepsItAcrossUses) {
  TempTree tree;
  const std::string address = "file:///C:/Program%20Files/kelv/";
  const std::string page = "<img src=\"" + address + "i.png\">\n";
  tree.Write("site/a/p.html", page);
  tree.MakeFolder("kelv");
  Type(TextBox::Text1, tree.Path("site"));
  view.Check2 = true;
  form.UserSetsCheck2(true);
  view.Check3 = true;
  form.UserSetsCheck3(true);

  // The preset's own "../../kelv/" is no folder beside this target.
  Start();
  ASSERT_EQ(form.List1().size(), 1u);
  EXPECT_EQ(form.List1()[0],
            "!   ../../kelv/ : there is no such folder (a relative path is read from the target "
            "folder)");
  EXPECT_EQ(tree.Read("site/a/p.html"), page);

  Type(TextBox::Text3, "../kelv");
  Start();
  EXPECT_EQ(tree.Read("site/a/p.html"), "<img src=\"../../kelv/i.png\">\n");

  Select(1);
  EXPECT_EQ(form.Text(TextBox::Text2), "../kelv");
  EXPECT_EQ(form.Text(TextBox::Text3), address);
  Start();
  EXPECT_EQ(tree.Read("site/a/p.html"), page);
  Select(0);
  EXPECT_EQ(form.Text(TextBox::Text3), "../kelv");
  ExpectViewShowsForm();
}

// "..." beside the box that names the folder chooses it: the chooser opens where the run would read
// the typed folder (below the target), else at the target, and the folder chosen is the one the
// pages link to.
TEST_F(FrmTovrTest, RelativePerPageFolderIsChosenBesideItsBox) {
  TempTree tree;
  const std::string page = "<img src=\"file:///C:/Program%20Files/kelv/i.png\">\n";
  tree.Write("site/a/p.html", page);
  tree.MakeFolder("kelv");
  Type(TextBox::Text1, tree.Path("site"));
  view.Check2 = true;
  form.UserSetsCheck2(true);
  ExpectViewShowsForm();
  view.Check3 = true;
  form.UserSetsCheck3(true);
  ExpectViewShowsForm();

  view.ChooserAnswers = {std::nullopt, tree.Path("kelv"), std::nullopt};
  form.CmdRelFold_Click();  // cancelled: the preset stays
  EXPECT_EQ(form.Text(TextBox::Text3), "../../kelv/");
  form.CmdRelFold_Click();
  EXPECT_EQ(form.Text(TextBox::Text3), tree.Path("kelv"));
  Type(TextBox::Text3, "../kelv");
  form.CmdRelFold_Click();
  EXPECT_EQ(form.Text(TextBox::Text3), "../kelv");
  // The preset names no folder beside this target, so the chooser started at the target.
  EXPECT_EQ(view.ChooserStarts, (Lines{tree.Path("site"), tree.Path("site"), tree.Path("kelv")}));
  Start();
  EXPECT_EQ(tree.Read("site/a/p.html"), "<img src=\"../../kelv/i.png\">\n");

  // For local use it stands beside "Exchange from"; unticked, it goes and does nothing.
  Select(1);
  ExpectViewShowsForm();
  view.Check3 = false;
  form.UserSetsCheck3(false);
  ExpectViewShowsForm();
  form.CmdRelFold_Click();
  EXPECT_EQ(view.ChooserStarts.size(), 3u);
}

// A "!" piece of "Target files" leaves folders and files out, as tovr-cli --exclude does; a glob
// that cannot be one is said and nothing is written.
TEST_F(FrmTovrTest, TargetFilesLeaveOutWhatAnExclamationMarkNames) {
  TempTree tree;
  const std::string page = "file:///C:/Program%20Files/kelv/\r\n";
  for (const char* name : {"a.html", "node_modules/m.html", "docs/old/o.html", "docs/new.html"})
    tree.Write(name, page);
  Type(TextBox::Text1, tree.Root());
  Type(TextBox::Text4, "*.html | !node_modules | !docs/old");
  Start();
  EXPECT_NE(tree.Read("a.html"), page);
  EXPECT_NE(tree.Read("docs/new.html"), page);
  EXPECT_EQ(tree.Read("node_modules/m.html"), page);
  EXPECT_EQ(tree.Read("docs/old/o.html"), page);

  tree.Write("a.html", page);
  Type(TextBox::Text4, "*.html | !cache[");
  Start();
  ASSERT_EQ(form.List1().size(), 1u);
  EXPECT_TRUE(form.List1()[0].starts_with("!   ")) << form.List1()[0];
  EXPECT_EQ(tree.Read("a.html"), page);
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
  Start();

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
  Start();
  EXPECT_EQ(form.List1(), Lines{"    a.js"});
  EXPECT_EQ(tree.Read("sub/b.js"), "file:///C:/Program%20Files/kelv/\r\n");
  ExpectViewShowsForm();
}

TEST_F(FrmTovrTest, ClearEmptiesTheListButKeepsChangedCount) {
  TempTree tree;
  tree.Write("a.vbs", "x = \"file:///C:/Program%20Files/kelv/\"\r\n");
  Type(TextBox::Text1, tree.Root());
  Start();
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
  Start();
  ASSERT_TRUE(form.Enabled(Button::CmdListCr));

  // The same run again finds nothing left to rewrite.
  Start();
  EXPECT_EQ(form.List1(), Lines{});
  EXPECT_EQ(form.ChangedCount(), 0);
  EXPECT_FALSE(form.Enabled(Button::CmdListCr));
  ExpectViewShowsForm();
}

// A target that cannot be listed is said in the list, with the reason the command line gives, so
// that it does not look like a run that found nothing.
TEST_F(FrmTovrTest, UnlistableTargetIsSaidInTheList) {
  TempTree tree;
  tree.Write("a.html", "file:///C:/Program%20Files/kelv/\r\n");
  Type(TextBox::Text1, tree.Root());
  Start();
  ASSERT_EQ(form.List1(), Lines{"    a.html"});

  // The reason is the system's own, as the engine gives it to the command line too.
  const auto reason = [](const std::string& target) {
    ExchangeRequest request;
    request.TargetText = target;
    request.PatternList = "*.html";
    request.FindText = "x";
    return testing::RunRequest(request).summary.TargetError.message();
  };
  const struct {
    std::string Target;
    std::string Reason;
  } kCases[] = {
      {tree.Path("missing"), reason(tree.Path("missing"))},
      {tree.Path("a.html"), reason(tree.Path("a.html"))},
  };
  ASSERT_FALSE(kCases[0].Reason.empty());
  for (const auto& c : kCases) {
    Type(TextBox::Text1, c.Target);
    Start();
    EXPECT_EQ(form.List1(), Lines{"!   " + c.Target + " : " + c.Reason});
    EXPECT_NE(form.ResultLabel().find("1 \"!\""), std::string::npos) << form.ResultLabel();
    ExpectViewShowsForm();
  }
  // A preview says it too.
  form.CmdPreview_Click();
  FinishRun();
  EXPECT_EQ(form.List1(), Lines{"!   " + kCases[1].Target + " : " + kCases[1].Reason});
  EXPECT_EQ(form.ChangedCount(), 0);
  EXPECT_TRUE(form.Enabled(Button::CmdListCr));
  ExpectViewShowsForm();
}

// A run over two patterns whose first pattern's lines are all shown before the second pattern
// starts: the run is held at the first of them.
class RunningFormTest : public FrmTovrTest {
 protected:
  RunningFormTest() {
    tree.Write("a.html", kNetwork);
    tree.Write("sub/c.html", kNetwork);
    tree.Write("d.js", kNetwork);
    Type(TextBox::Text1, tree.Root());
    Type(TextBox::Text4, "*.html | *.js");
    form.SetRunFunction(gate.Function());
  }

  // Starts the run and waits until it holds with its first line handed over.
  [[nodiscard]] bool StartAndHold() {
    form.CmdStart_Click();
    if (form.State() != RunState::Running) return false;
    gate.WaitUntilHeld();
    return true;
  }

  static constexpr char kNetwork[] = "file:///C:/Program%20Files/kelv/\r\n";
  static constexpr char kLocal[] = "../../kelv/\r\n";
  const std::string sub_header = std::string("*") + kPathSeparator + "sub";
  TempTree tree;
  GatedRun gate{1};
};

TEST_F(RunningFormTest, LinesAppearWhileTheRunGoesOn) {
  ASSERT_TRUE(StartAndHold());
  EXPECT_EQ(form.State(), RunState::Running);
  EXPECT_TRUE(view.Busy());
  EXPECT_TRUE(view.Timer1);
  EXPECT_EQ(form.Caption(Button::CmdStart), "STOP");
  EXPECT_TRUE(form.Enabled(Button::CmdStart));
  ExpectViewShowsForm();

  form.Timer1_Tick();
  EXPECT_EQ(form.List1(), Lines{"    a.html"});
  EXPECT_EQ(form.State(), RunState::Running);
  ExpectViewShowsForm();

  gate.Open();
  FinishRun();
  EXPECT_EQ(form.List1(), (Lines{"    a.html", sub_header, "    c.html", "    d.js"}));
  EXPECT_EQ(form.ChangedCount(), 3);
  EXPECT_EQ(form.Caption(Button::CmdStart), "START");
  EXPECT_TRUE(form.Enabled(Button::CmdStart));
  EXPECT_TRUE(form.Enabled(Button::CmdListCr));
  EXPECT_FALSE(view.Busy());
  EXPECT_FALSE(view.Timer1);
  EXPECT_EQ(view.Log, (Lines{"begin busy", "append while busy", "append while busy", "end busy"}));
  ExpectViewShowsForm();
}

TEST_F(RunningFormTest, StopEndsTheRunBetweenTwoFilesAndKeepsWhatWasDone) {
  ASSERT_TRUE(StartAndHold());
  form.CmdStart_Click();
  EXPECT_EQ(form.State(), RunState::Stopping);
  EXPECT_EQ(form.Caption(Button::CmdStart), "STOP");
  EXPECT_FALSE(form.Enabled(Button::CmdStart));
  // More clicks while stopping change nothing.
  form.CmdStart_Click();
  EXPECT_EQ(form.State(), RunState::Stopping);

  gate.Open();
  FinishRun();
  EXPECT_EQ(form.List1(), (Lines{"    a.html", sub_header, "    c.html"}));
  EXPECT_EQ(form.ChangedCount(), 2);
  EXPECT_TRUE(form.Enabled(Button::CmdListCr));
  EXPECT_EQ(form.Caption(Button::CmdStart), "START");
  EXPECT_TRUE(form.Enabled(Button::CmdStart));
  ExpectViewShowsForm();
  EXPECT_EQ(tree.Read("a.html"), kLocal);
  EXPECT_EQ(tree.Read("sub/c.html"), kLocal);
  EXPECT_EQ(tree.Read("d.js"), kNetwork);
  EXPECT_EQ(NamesBelow(tree.Root()), (Lines{"a.html", "d.js", "sub", "sub/c.html"}));

  // START after a stop starts a whole new run.
  form.SetRunFunction(ExchangeRun);
  Start();
  EXPECT_EQ(form.List1(), Lines{"    d.js"});
  EXPECT_EQ(tree.Read("d.js"), kLocal);
}

TEST_F(RunningFormTest, ClosingDuringARunStopsItAndClosesOnceItHasEnded) {
  EXPECT_TRUE(form.Form_QueryUnload()) << "an idle window closes at once";
  EXPECT_EQ(view.Log, Lines{});

  ASSERT_TRUE(StartAndHold());
  EXPECT_FALSE(form.Form_QueryUnload());
  EXPECT_EQ(form.State(), RunState::Stopping);
  EXPECT_FALSE(form.Form_QueryUnload()) << "asking again changes nothing";
  gate.Open();
  FinishRun();
  EXPECT_EQ(view.Log, (Lines{"begin busy", "append while busy", "end busy", "unload"}));
  EXPECT_EQ(tree.Read("d.js"), kNetwork);
  EXPECT_EQ(NamesBelow(tree.Root()), (Lines{"a.html", "d.js", "sub", "sub/c.html"}));
}

TEST_F(RunningFormTest, OtherControlsDoNothingDuringARun) {
  // A first run leaves lines and Clear enabled.
  form.SetRunFunction(ExchangeRun);
  Type(TextBox::Text4, "*.js");
  Start();
  ASSERT_EQ(form.List1(), Lines{"    d.js"});
  ASSERT_TRUE(form.Enabled(Button::CmdListCr));

  form.SetRunFunction(gate.Function());
  Select(1);  // back to network use
  Type(TextBox::Text4, "*.js | *.html");
  view.Log.clear();
  ASSERT_TRUE(StartAndHold());
  form.Timer1_Tick();
  form.CmdListCr_Click();
  form.CmdSetFold_Click();  // no chooser is scripted: it must not be asked
  EXPECT_EQ(form.List1(), Lines{"    d.js"});
  EXPECT_EQ(form.Text(TextBox::Text1), tree.Root());
  EXPECT_EQ(view.Log, (Lines{"begin busy", "append while busy"}));

  gate.Open();
  FinishRun();
  EXPECT_EQ(form.List1(), Lines{"    d.js"});
  EXPECT_EQ(tree.Read("d.js"), kNetwork);
}

// The run on its own thread, the window ticking as fast as it can meanwhile (so the lines come in
// many small batches), ends as the same run made headless on an identical tree: the same lines in
// the same order, Clear, ChangedCount and files.
TEST_F(FrmTovrTest, EndStateMatchesAHeadlessRun) {
  struct Case {
    const char* name;
    const char* patterns;
    bool subfolders;
    // Counted by hand from the tree below: 3 folders of 400 pages, of which the 57 numbered
    // 3, 10, ... 395 hold nothing, a script in each folder's subfolder, two pages at the top and
    // one script that cannot be opened.
    std::int32_t changed;
    std::int32_t failures;
  };
  const Case cases[] = {
      {"three patterns, more files than one batch", "*.html | *.js | *.vbs", true,
       3 * (400 - 57) + 3 + 2, 1},
      {"one pattern, target folder alone", "*.html", false, 1, 0},
      {"nothing selected", "*.css", true, 0, 0},
  };
  const auto make_tree = [](const TempTree& tree) {
    const std::string text = "<a href=\"file:///C:/Program%20Files/kelv/x\">\r\n";
    for (int folder = 0; folder < 3; ++folder) {
      // Appended piece by piece: GCC 12 gives a false -Wrestrict alarm for "f" + std::string.
      std::string dir = "f";
      dir += std::to_string(folder);
      for (int file = 0; file < 400; ++file) {
        std::string name = dir;
        name.append("/p").append(std::to_string(file)).append(".html");
        tree.Write(name, file % 7 == 3 ? "plain\r\n" : text);
      }
      tree.Write(dir + "/deep/s.js", text);
    }
    tree.Write("top.html", text);
    tree.Write("top.vbs", text);
    tree.Write("locked.js", text);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree headless_tree;
    TempTree window_tree;
    make_tree(headless_tree);
    make_tree(window_tree);

    RecordingView headless;
    std::int32_t headless_changed = -1;
    InjectFault(FaultPoint::OpenFile, EACCES, 0, "locked.js");
    ExchangeRun({headless_tree.Root(), c.patterns, "file:///C:/Program%20Files/kelv/",
                 "../../kelv/", c.subfolders},
                headless, headless_changed);

    InjectFault(FaultPoint::OpenFile, EACCES, 0, "locked.js");
    Type(TextBox::Text1, window_tree.Root());
    Type(TextBox::Text4, c.patterns);
    if (form.Check1() != c.subfolders) Tick(c.subfolders);
    form.CmdStart_Click();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (form.State() != RunState::Idle) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the run never ended";
      form.Timer1_Tick();
      std::this_thread::yield();
    }
    ClearFaults();

    EXPECT_EQ(form.List1(), headless.Lines);
    EXPECT_EQ(form.ChangedCount(), headless_changed);
    EXPECT_EQ(headless_changed, c.changed);
    EXPECT_EQ(std::count_if(headless.Lines.begin(), headless.Lines.end(),
                            [](const std::string& line) { return line.starts_with("!"); }),
              c.failures);
    EXPECT_EQ(form.Enabled(Button::CmdListCr), headless.ClearEnabled.value_or(false));
    ExpectViewShowsForm();
    for (const std::string& name : NamesBelow(headless_tree.Root())) {
      if (std::filesystem::is_directory(headless_tree.Path(name))) continue;
      ASSERT_EQ(window_tree.Read(name), headless_tree.Read(name)) << name;
    }
    EXPECT_EQ(NamesBelow(window_tree.Root()), NamesBelow(headless_tree.Root()));
  }
}

TEST_F(FrmTovrTest, UndoThisRunAsksOnceThenPutsTheFilesBackAndShowsItsLines) {
  TempTree tree;
  TempTree state;
  const std::string network = "<a href=\"file:///C:/Program%20Files/kelv/x.html\">\r\n";
  tree.Write("a.html", network);
  tree.Write("sub/c.js", network);
  form.SetJournal(JournalPlace{state.Path("runs")});
  EXPECT_FALSE(form.CanUndo());
  Type(TextBox::Text1, tree.Root());
  Start();
  const Lines run_lines{"    a.html", std::string("*") + kPathSeparator + "sub", "    c.js"};
  ASSERT_EQ(form.List1(), run_lines);
  ASSERT_NE(tree.Read("a.html"), network);
  EXPECT_TRUE(form.CanUndo());

  // Declined: nothing happens, and the run can still be undone.
  view.ConfirmAnswer = false;
  form.UndoRun_Click();
  EXPECT_NE(tree.Read("a.html"), network);
  EXPECT_EQ(form.List1(), run_lines);
  EXPECT_TRUE(form.CanUndo());

  view.ConfirmAnswer = true;
  view.Log.clear();
  form.UndoRun_Click();
  // The question says how many files go back, and where.
  EXPECT_EQ(view.Questions.back(), "Put back the 2 files this run rewrote in " + tree.Root() +
                                       ", as they were before the run?");
  // The undo goes on beside the window as a run does.
  EXPECT_EQ(form.Caption(Button::CmdStart), kStopCaption);
  FinishRun();
  EXPECT_EQ(view.Questions.size(), 2u);
  EXPECT_EQ(tree.Read("a.html"), network);
  EXPECT_EQ(tree.Read("sub/c.js"), network);
  EXPECT_EQ(form.List1(), run_lines);
  EXPECT_EQ(view.Log, (Lines{"begin busy", "append while busy", "end busy"}));
  EXPECT_EQ(form.ResultLabel(), "Result : 2 files put back");
  EXPECT_FALSE(form.CanUndo());
  EXPECT_TRUE(form.Enabled(Button::CmdListCr));
  ExpectViewShowsForm();
}

// STOP during an undo ends it between two files, each file whole; undoing again does the rest.
#ifndef _WIN32
// Another run holds the folder: the label says the run waits for it, and the run goes on once it is
// let go.
TEST_F(FrmTovrTest, ARunWaitingForAnotherRunOverItsFolderSaysSo) {
  TempTree tree;
  tree.Write("a.html", "file:///C:/Program%20Files/kelv/");
  const int held = ::open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  Type(TextBox::Text1, tree.Root());
  form.CmdStart_Click();
  const std::string waiting = std::string(kResultLabel) + " " + std::string(kWaitingLabel);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (form.ResultLabel() != waiting && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    form.Timer1_Tick();
  }
  EXPECT_EQ(form.ResultLabel(), waiting);
  EXPECT_EQ(tree.Read("a.html"), "file:///C:/Program%20Files/kelv/");
  ::close(held);
  FinishRun();
  EXPECT_EQ(form.List1(), std::vector<std::string>{"    a.html"});
  EXPECT_EQ(tree.Read("a.html"), "../../kelv/");
}
#endif

TEST_F(FrmTovrTest, StopEndsAnUndoBetweenTwoFilesAndAnotherUndoDoesTheRest) {
  TempTree tree;
  TempTree state;
  const std::string network = "file:///C:/Program%20Files/kelv/\r\n";
  for (const char* name : {"a.html", "b.html", "c.html"}) tree.Write(name, network);
  const JournalPlace place{state.Path("runs")};
  form.SetJournal(place);
  Type(TextBox::Text1, tree.Root());
  Start();
  ASSERT_EQ(form.List1().size(), 3u);

  // The undo's first read waits until the user has pressed STOP.
  std::mutex mutex;
  std::condition_variable changed;
  bool reading = false;
  bool stopped = false;
  SetAfterOpenHook([&](const std::string& path) {
    if (path.rfind(tree.Root(), 0) != 0) return;
    std::unique_lock lock(mutex);
    if (reading) return;
    reading = true;
    changed.notify_all();
    changed.wait(lock, [&] { return stopped; });
  });
  form.UndoRun_Click();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return reading; }));
  }
  form.CmdStart_Click();
  EXPECT_EQ(form.State(), RunState::Stopping);
  {
    std::lock_guard lock(mutex);
    stopped = true;
  }
  changed.notify_all();
  FinishRun();
  SetAfterOpenHook({});
  int back = 0;
  for (const char* name : {"a.html", "b.html", "c.html"}) {
    const std::string text = tree.Read(name);
    EXPECT_TRUE(text == network || text == "../../kelv/\r\n") << name << ": " << text;
    back += text == network;
  }
  EXPECT_EQ(back, 1);
  EXPECT_EQ(form.List1().size(), 1u);

  RecordingView rest;
  std::error_code error;
  const UndoSummary undone = UndoRun(place, {}, rest, error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(undone.RestoredCount, 2);
  EXPECT_EQ(rest.Lines.size(), 2u);
  for (const char* name : {"a.html", "b.html", "c.html"}) EXPECT_EQ(tree.Read(name), network);
}

TEST_F(FrmTovrTest, WithoutAJournalNoRunCanBeUndone) {
  TempTree tree;
  tree.Write("a.html", "file:///C:/Program%20Files/kelv/");
  Type(TextBox::Text1, tree.Root());
  Start();
  ASSERT_EQ(form.List1(), Lines{"    a.html"});
  EXPECT_FALSE(form.CanUndo());
  form.UndoRun_Click();
  EXPECT_TRUE(view.Questions.empty());
  EXPECT_EQ(form.List1(), Lines{"    a.html"});
}

// A preview of the running fixture's tree: a.html, sub/c.html and d.js hold the text.
class PreviewTest : public RunningFormTest {
 protected:
  PreviewTest() { form.SetRunFunction(ExchangeRun); }
  void PreviewAll() {
    form.CmdPreview_Click();
    FinishRun();
  }
  // The List1 line that says `line`.
  std::size_t LineOf(const std::string& line) const {
    const auto found = std::find(form.List1().begin(), form.List1().end(), line);
    EXPECT_NE(found, form.List1().end()) << line;
    return static_cast<std::size_t>(found - form.List1().begin());
  }
  // The checks a fresh preview of the whole tree shows: a box on each file line, none on a header.
  std::vector<LineCheck> AllTicked() const {
    return {LineCheck::Ticked, LineCheck::None, LineCheck::Ticked, LineCheck::Ticked};
  }
};

TEST_F(PreviewTest, ShowsWhatStartWouldRewriteWithABoxOnEachFileAndWritesNothing) {
  const auto before = tovr::testing::SnapshotTree(tree.Root());
  PreviewAll();
  EXPECT_EQ(form.List1(), (Lines{"    a.html", sub_header, "    c.html", "    d.js"}));
  EXPECT_EQ(form.LineChecks(), AllTicked());
  EXPECT_TRUE(form.Previewing());
  EXPECT_EQ(form.Caption(Button::CmdStart), "Apply");
  EXPECT_TRUE(form.Enabled(Button::CmdStart));
  EXPECT_EQ(form.ResultLabel(), "Result : 3 files in 2 folders, 3 to rewrite");
  EXPECT_EQ(tovr::testing::SnapshotTree(tree.Root()), before);
  ExpectViewShowsForm();
}

TEST_F(PreviewTest, ApplyRewritesTheTickedFilesAloneAndLeavesOneEditedSince) {
  PreviewAll();
  // Space on d.js's line, then a click that unticks and ticks again: still unticked at the end.
  form.UserTogglesLine(LineOf("    d.js"));
  form.UserTicksLine(LineOf("    c.html"), false);
  form.UserTicksLine(LineOf("    c.html"), true);
  // A header has no box to tick.
  form.UserTogglesLine(LineOf(sub_header));
  EXPECT_EQ(form.LineChecks(), (std::vector<LineCheck>{LineCheck::Ticked, LineCheck::None,
                                                       LineCheck::Ticked, LineCheck::Unticked}));
  // The count follows the ticks: it is what Apply would rewrite.
  EXPECT_EQ(form.ResultLabel(), "Result : 3 files in 2 folders, 2 to rewrite");
  ExpectViewShowsForm();
  // An editor saves c.html between the preview and Apply, the text still in it.
  tree.Write("sub/c.html", std::string(kNetwork) + "edited\r\n");

  Start();
  EXPECT_FALSE(form.Previewing());
  EXPECT_EQ(form.Caption(Button::CmdStart), "START");
  EXPECT_EQ(form.List1(),
            (Lines{"    a.html", sub_header, "!   c.html : changed since the preview"}));
  EXPECT_EQ(form.LineChecks(), std::vector<LineCheck>(3, LineCheck::None));
  EXPECT_EQ(tree.Read("a.html"), kLocal);
  EXPECT_EQ(tree.Read("sub/c.html"), std::string(kNetwork) + "edited\r\n");
  EXPECT_EQ(tree.Read("d.js"), kNetwork);
  EXPECT_EQ(form.ChangedCount(), 1);
  EXPECT_EQ(form.ResultLabel(), "Result : 2 files, 1 rewritten, 1 \"!\"");
  ExpectViewShowsForm();
}

// The target's path leads to another folder by the time of Apply, one holding the very same
// pages: the preview's folder is the one it applies to, or none.
TEST_F(PreviewTest, ApplyRefusesAnotherFolderPutAtTheTargetsPath) {
  PreviewAll();
  const std::string moved = tree.Root() + ".moved";
  std::filesystem::rename(tree.Root(), moved);
  std::filesystem::copy(moved, tree.Root(), std::filesystem::copy_options::recursive);
  const auto copy = tovr::testing::SnapshotTree(tree.Root());
  Start();
  ASSERT_EQ(form.List1().size(), 1u);
  EXPECT_NE(form.List1()[0].find("the folder there now is not the folder the plan was made of"),
            std::string::npos)
      << form.List1()[0];
  EXPECT_EQ(tovr::testing::SnapshotTree(tree.Root()), copy);
  EXPECT_EQ(tovr::testing::ReadBytes(moved + "/a.html"), kNetwork);
  std::filesystem::remove_all(moved);
}

TEST_F(PreviewTest, NothingTickedCannotBeApplied) {
  PreviewAll();
  for (const char* line : {"    a.html", "    c.html", "    d.js"})
    form.UserTogglesLine(LineOf(line));
  EXPECT_FALSE(form.Enabled(Button::CmdStart));
  form.CmdStart_Click();
  EXPECT_EQ(form.State(), RunState::Idle);
  form.UserTogglesLine(LineOf("    d.js"));
  EXPECT_TRUE(form.Enabled(Button::CmdStart));
}

TEST_F(PreviewTest, ChangingAnyValueOrClearDropsThePreview) {
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"Exchange from", [&] { Type(TextBox::Text2, "other"); }},
      {"to", [&] { Type(TextBox::Text3, "other"); }},
      {"Target files", [&] { Type(TextBox::Text4, "*.html"); }},
      {"the folder typed", [&] { Type(TextBox::Text1, tree.Root() + kPathSeparator); }},
      {"the folder chosen",
       [&] {
         view.ChooserAnswers.push_back(tree.Root());
         form.CmdSetFold_Click();
       }},
      {"Subfolders", [&] { Tick(!form.Check1()); }},
      {"a preset", [&] { Select(1 - form.Option1()); }},
      {"Clear", [&] { form.CmdListCr_Click(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Type(TextBox::Text1, tree.Root());
    Select(0);
    Tick(true);
    Type(TextBox::Text4, "*.html | *.js");
    PreviewAll();
    ASSERT_TRUE(form.Previewing());
    c.change();
    EXPECT_FALSE(form.Previewing());
    EXPECT_EQ(form.Caption(Button::CmdStart), "START");
    EXPECT_EQ(form.LineChecks(), std::vector<LineCheck>(form.List1().size(), LineCheck::None));
    ExpectViewShowsForm();
  }
  // START now makes a run of its own, with the values as they are.
  Start();
  EXPECT_EQ(tree.Read("a.html"), kLocal);
}

TEST_F(PreviewTest, ALineShowsItsFilesChangesWithTheOccurrencesMarked) {
  tree.Write("a.html", std::string("one\r\n") + kNetwork + "two " + kNetwork);
  PreviewAll();
  form.List1_Select(LineOf("    a.html"));
  ASSERT_TRUE(view.Changes.has_value());
  const FileChanges& changes = *view.Changes;
  EXPECT_EQ(changes.Title, "a.html");
  EXPECT_EQ(
      changes.Text,
      "--- a/a.html\n+++ b/a.html\n@@ -1,3 +1,3 @@\n one^M\n-file:///C:/Program%20Files/kelv/^M\n"
      "-two file:///C:/Program%20Files/kelv/^M\n"
      "+../../kelv/^M\n+two ../../kelv/^M\n")
      << changes.Text;
  std::vector<std::string> marked;
  for (const auto& [first, last] : changes.Marks)
    marked.push_back(changes.Text.substr(first, last - first));
  EXPECT_EQ(marked, (Lines{"file:///C:/Program%20Files/kelv/", "file:///C:/Program%20Files/kelv/",
                           "../../kelv/", "../../kelv/"}));

  // A header shows nothing; a file edited since says so instead of showing a guess.
  view.Changes.reset();
  form.List1_Select(LineOf(sub_header));
  EXPECT_FALSE(view.Changes.has_value());
  tree.Write("sub/c.html", "gone\r\n");
  form.List1_Select(LineOf("    c.html"));
  ASSERT_TRUE(view.Changes.has_value());
  EXPECT_EQ(view.Changes->Text, "!   sub/c.html : changed since the preview");
}

// Changes shown are those of the preview on the screen: whatever drops that preview closes them,
// even those of a file left unticked, which no Apply writes.
TEST_F(PreviewTest, TheChangesShownGoWithTheirPreview) {
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"Apply", [&] { Start(); }},
      {"a new preview", [&] { PreviewAll(); }},
      {"Clear", [&] { form.CmdListCr_Click(); }},
      {"a value changed", [&] { Type(TextBox::Text2, "other"); }},
  };
  for (const auto& [what, action] : cases) {
    SCOPED_TRACE(what);
    for (const char* name : {"a.html", "sub/c.html", "d.js"}) tree.Write(name, kNetwork);
    Select(0);
    PreviewAll();
    form.UserTicksLine(LineOf("    d.js"), false);
    form.List1_Select(LineOf("    d.js"));
    ASSERT_TRUE(view.Changes.has_value());
    action();
    EXPECT_FALSE(view.Changes.has_value());
  }
}

TEST_F(PreviewTest, StopEndsAPreviewEarlyAndApplyTakesWhatItShowed) {
  form.SetRunFunction(gate.Function());
  form.CmdPreview_Click();
  gate.WaitUntilHeld();
  form.CmdStart_Click();
  EXPECT_EQ(form.State(), RunState::Stopping);
  gate.Open();
  FinishRun();
  EXPECT_EQ(form.List1(), Lines{"    a.html"});
  EXPECT_TRUE(form.Previewing());
  EXPECT_EQ(form.Caption(Button::CmdStart), "Apply");
  ExpectViewShowsForm();
  form.SetRunFunction(ExchangeRun);
  Start();
  EXPECT_EQ(tree.Read("a.html"), kLocal);
  EXPECT_EQ(tree.Read("sub/c.html"), kNetwork);
  EXPECT_EQ(tree.Read("d.js"), kNetwork);
}

TEST_F(PreviewTest, TheLabelCountsAsTheRunGoesAndEndsWithItsTotals) {
  GatedRun second_line{2};
  form.SetRunFunction(second_line.Function());
  form.CmdPreview_Click();
  second_line.WaitUntilHeld();
  // The top folder is done and its counts are in; the subfolder's header waits.
  form.Timer1_Tick();
  EXPECT_EQ(form.ResultLabel(), "Result : 1 file in 1 folder, 1 to rewrite");
  second_line.Open();
  FinishRun();
  EXPECT_EQ(form.ResultLabel(), "Result : 3 files in 2 folders, 3 to rewrite");
  ExpectViewShowsForm();
  form.CmdListCr_Click();
  EXPECT_EQ(form.ResultLabel(), "Result :");
  // A run's totals say what it did.
  form.SetRunFunction(ExchangeRun);
  Start();
  EXPECT_EQ(form.ResultLabel(), "Result : 3 files in 2 folders, 3 rewritten");
}

// The changes view opens whole on the screen: beside the form where there is room, else on its
// other side, else over it against the screen's edge.
// A pairs file moves two install folders at once; its pairs take the place of the two texts.
class PairsTest : public FrmTovrTest {
 protected:
  static constexpr char kPage[] =
      "<a href=\"file:///C:/Program%20Files/kelv/x.htm\">\r\n"
      "<img src=\"file:///C:/Program%20Files%20(x86)/kelv/y.png\">\r\n";
  static constexpr char kPageAfter[] =
      "<a href=\"../../kelv/x.htm\">\r\n<img src=\"../../kelv86/y.png\">\r\n";
  static constexpr char kScript[] = "var u = 'file:///C:/Program%20Files%20(x86)/kelv/';\n";
  static constexpr char kScriptAfter[] = "var u = '../../kelv86/';\n";
  static constexpr char kPairs[] =
      "# the two install folders\n"
      "file:///C:/Program%20Files/kelv/\t../../kelv/\n"
      "file:///C:/Program%20Files%20(x86)/kelv/\t../../kelv86/\n";

  PairsTest() {
    site.Write("a.html", kPage);
    site.Write("sub/b.js", kScript);
    site.Write("sub/c.html", "nothing here\r\n");
    files.Write("moves.txt", kPairs);
    Type(TextBox::Text1, site.Root());
    // The pages' own line endings on every system.
    view.Check2 = true;
    form.UserSetsCheck2(true);
  }
  // "Pairs..." clicked and `path` chosen.
  void Load(const std::string& path) {
    view.ChooserAnswers = {path};
    form.CmdPairs_Click();
  }
  void ExpectSiteAsBefore() {
    EXPECT_EQ(site.Read("a.html"), kPage);
    EXPECT_EQ(site.Read("sub/b.js"), kScript);
  }

  const std::string sub_header = std::string("*") + kPathSeparator + "sub";
  TempTree site;
  TempTree files;
};

TEST_F(PairsTest, PairsTakeThePlaceOfTheTwoTextsInRunUndoAndPreviewUntilTheTwoTextsComeBack) {
  TempTree state;
  form.SetJournal(JournalPlace{state.Path("runs")});
  const FormValues values = form.Values();
  Load(files.Path("moves.txt"));
  // The chooser opens at the target folder; the boxes keep the user's texts for the way back.
  EXPECT_EQ(view.ChooserStarts, Lines{site.Root()});
  ASSERT_EQ(form.Pairs().size(), 2u);
  EXPECT_EQ(form.Pairs()[1].From, "file:///C:/Program%20Files%20(x86)/kelv/");
  EXPECT_EQ(form.Pairs()[1].Line, 3u);
  EXPECT_EQ(form.PairsSummary(), "2 pairs from moves.txt");
  EXPECT_EQ(form.Values(), values);
  EXPECT_EQ(view.Told, Lines{});
  ExpectViewShowsForm();

  const Lines lines{"    a.html", sub_header, "    b.js"};
  Start();
  EXPECT_EQ(site.Read("a.html"), kPageAfter);
  EXPECT_EQ(site.Read("sub/b.js"), kScriptAfter);
  EXPECT_EQ(form.List1(), lines);
  EXPECT_EQ(form.ChangedCount(), 2);
  EXPECT_EQ(form.ResultLabel(), "Result : 3 files in 2 folders, 2 rewritten");
  // Still the pairs after the run: the two texts stay greyed.
  ExpectViewShowsForm();
  ASSERT_TRUE(form.CanUndo());

  form.UndoRun_Click();
  FinishRun();
  ExpectSiteAsBefore();
  EXPECT_EQ(form.ResultLabel(), "Result : 2 files put back");

  form.CmdPreview_Click();
  FinishRun();
  EXPECT_TRUE(form.Previewing());
  EXPECT_EQ(form.List1(), lines);
  ExpectSiteAsBefore();
  // The changes mark each pair's FROM where it goes and its TO where it comes.
  form.List1_Select(0);  // "    a.html"
  ASSERT_TRUE(view.Changes.has_value());
  std::vector<std::string> marked;
  for (const auto& [first, last] : view.Changes->Marks)
    marked.push_back(view.Changes->Text.substr(first, last - first));
  EXPECT_EQ(marked,
            (Lines{"file:///C:/Program%20Files/kelv/", "file:///C:/Program%20Files%20(x86)/kelv/",
                   "../../kelv/", "../../kelv86/"}));
  Start();  // Apply
  EXPECT_EQ(site.Read("a.html"), kPageAfter);
  EXPECT_EQ(site.Read("sub/b.js"), kScriptAfter);
  ExpectViewShowsForm();

  // "Two texts": no chooser, no question; the boxes show the user's texts again, and a run
  // takes them.
  form.CmdPairs_Click();
  EXPECT_TRUE(form.Pairs().empty());
  EXPECT_EQ(view.ChooserStarts.size(), 1u);
  EXPECT_EQ(view.Questions.size(), 1u);  // the undo's
  EXPECT_EQ(form.Values(), values);
  ExpectViewShowsForm();
  site.Write("a.html", kPage);
  Start();
  EXPECT_EQ(site.Read("a.html"),
            "<a href=\"../../kelv/x.htm\">\r\n"
            "<img src=\"file:///C:/Program%20Files%20(x86)/kelv/y.png\">\r\n");
}

// A bad file is told by its path and, where a line is at fault, that line; the window stays as
// it was, its preview included.
TEST_F(PairsTest, AFileThatCannotBeUsedIsToldWithItsLineAndChangesNothing) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string why;
  };
  const Case cases[] = {
      {"no-tab.txt", "# moved\nfile:///C:/a/\t../a/\nfile:///C:/b/ ../b/\n",
       "line 3: no tab between FROM and TO"},
      {"twice.txt", "a\tb\na\tc\n", "line 2: the same FROM as line 1"},
      {"comments.txt", "# none yet\n", "no pairs"},
      {"large.txt", std::string(kMostPairsFileBytes + 1, 'a'), "it is larger than 4 MiB"},
      {"folder", "", "it is not a file"},
  };
  form.CmdPreview_Click();
  FinishRun();
  ASSERT_TRUE(form.Previewing());
  const FormValues values = form.Values();
  const Lines list = form.List1();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = files.Path(c.name);
    if (c.why == "it is not a file") {
      files.Write(std::string(c.name) + "/inside.txt", kPairs);
    } else {
      files.Write(c.name, c.bytes);
    }
    view.Told.clear();
    Load(path);
    EXPECT_EQ(view.Told, Lines{"The pairs file " + path + " cannot be used: " + c.why +
                               ". Nothing was changed."});
    EXPECT_TRUE(form.Pairs().empty());
    EXPECT_TRUE(form.Previewing());
    EXPECT_EQ(form.Values(), values);
    EXPECT_EQ(form.List1(), list);
    ExpectViewShowsForm();
  }
  ExpectSiteAsBefore();
}

// "Relative per page" makes one of the two texts a folder, and a preset is a pair of texts:
// neither has a meaning with pairs, so each refuses the other instead of dropping the user's
// choice unseen.
TEST_F(PairsTest, RelativePerPageAndThePresetsDoNotMixWithPairs) {
  view.Check3 = true;
  form.UserSetsCheck3(true);
  form.CmdPairs_Click();
  EXPECT_EQ(view.Told, Lines{std::string(kPairsNotRelative)});
  EXPECT_EQ(view.Log, Lines{});  // refused before the chooser
  EXPECT_TRUE(form.Pairs().empty());
  ExpectViewShowsForm();
  view.Check3 = false;
  form.UserSetsCheck3(false);

  view.ChooserAnswers = {std::nullopt};
  form.CmdPairs_Click();
  EXPECT_TRUE(form.Pairs().empty());
  Load(files.Path("moves.txt"));
  ASSERT_EQ(form.Pairs().size(), 2u);

  // The controls of the two texts are greyed; should an event come through, it changes nothing.
  const FormValues values = form.Values();
  const std::function<void()> strays[] = {
      [&] { Select(1); },
      [&] {
        view.Check3 = true;
        form.UserSetsCheck3(true);
      },
      [&] { Type(TextBox::Text2, "typed"); },
      [&] { Type(TextBox::Text3, "typed"); },
  };
  for (const auto& stray : strays) {
    stray();
    EXPECT_EQ(form.Values(), values);
    EXPECT_EQ(form.Pairs().size(), 2u);
    ExpectViewShowsForm();
  }
  Start();
  EXPECT_EQ(site.Read("a.html"), kPageAfter);
}

TEST(PlaceBesideTest, OpensWholeOnTheScreenBesideTheFormWhereItCan) {
  const ScreenRect screen{0, 0, 1280, 800};
  struct Case {
    const char* what;
    ScreenRect form;
    int width, height;
    ScreenRect work;
    ScreenRect expected;
  };
  const Case cases[] = {
      {"room on the right", {100, 50, 412, 445}, 560, 445, screen, {520, 50, 560, 445}},
      // The form near the right edge: the view opened 136 px past it before.
      {"room on the left only", {700, 50, 412, 445}, 560, 445, screen, {132, 50, 560, 445}},
      {"no room on either side", {400, 50, 412, 445}, 560, 445, screen, {720, 50, 560, 445}},
      {"the form low on the screen", {100, 600, 412, 445}, 560, 445, screen, {520, 355, 560, 445}},
      {"a screen smaller than the view",
       {0, 0, 412, 445},
       560,
       445,
       {0, 0, 500, 400},
       {0, 0, 500, 400}},
      {"a second screen to the left",
       {-1000, 100, 412, 445},
       560,
       445,
       {-1280, 0, 1280, 1024},
       {-580, 100, 560, 445}},
      {"a form partly off the screen", {-300, -20, 412, 445}, 560, 445, screen, {120, 0, 560, 445}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScreenRect placed = PlaceBeside(c.form, c.width, c.height, c.work, 8);
    EXPECT_EQ(placed, c.expected) << placed.Left << "," << placed.Top << " " << placed.Width << "x"
                                  << placed.Height;
    EXPECT_GE(placed.Left, c.work.Left);
    EXPECT_LE(placed.Left + placed.Width, c.work.Left + c.work.Width);
    EXPECT_GE(placed.Top, c.work.Top);
    EXPECT_LE(placed.Top + placed.Height, c.work.Top + c.work.Height);
  }
}

}  // namespace
}  // namespace tovr
