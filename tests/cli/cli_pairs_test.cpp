// Many pairs in one run, as a script meets them: one pass, one journal entry and one undo; the
// dry run, its diff, plan and check; which pair did what in the JSON; and pairs files that are
// refused before anything is done.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/run_report.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_snapshot.h"

namespace tovr::testing {
namespace {

using nlohmann::json;

// The first pair's FROM; the site holds it once, in a.html.
const std::string kInstall = "file:///C:/Program%20Files/kelv/";
// The second pair's FROM, also the start of the first pair's TO; the site holds it twice, in
// a.html and sub/b.js.
const std::string kInstall86 = "file:///C:/Program%20Files%20(x86)/kelv/";

class CliPairs : public ::testing::Test {
 protected:
  // The first pair touches only a.html; the second touches a.html and sub/b.js; sub/c.html matches
  // neither and is never rewritten.
  CliPairs() {
    site_.Write("a.html",
                "<a href=\"" + kInstall + "a.htm\">\n<a href=\"" + kInstall86 + "b.htm\">\n");
    site_.Write("sub/b.js", "var u = '" + kInstall86 + "';\n");
    site_.Write("sub/c.html", "nothing\n");
    // The first pair's TO holds the second's FROM: it must not be rewritten again.
    work_.Write("moves.txt", "# moved in 2026\n" + kInstall + "\t" + kInstall86 + "old/\n" +
                                 kInstall86 + "\t../../kelv/\n");
  }
  // Every run keeps its journal in state_, so --runs and --undo see only this test's runs; the
  // watched site lets a failure's report show what the run did.
  ProgramEnd Cli(std::vector<std::string> args) {
    return RunProgram({.Program = TOVR_CLI_PATH,
                       .Args = std::move(args),
                       .SetEnvironment = {"XDG_STATE_HOME=" + state_.Root()},
                       .WatchedTree = site_.Root()});
  }
  std::string Moves() const { return work_.Path("moves.txt"); }

  TempTree site_;
  TempTree state_;
  TempTree work_;
};

TEST_F(CliPairs, OneRunReplacesEveryPairOnceAndOneUndoPutsItAllBack) {
  const TreeSnapshot before = SnapshotTree(site_.Root());
  // A dry run with --check ends with 1 when some file would change, as here.
  const ProgramEnd check = Cli({"--pairs", Moves(), "--dry-run", "--check", site_.Root()});
  EXPECT_EQ(check.Status(), 1) << Describe(check);
  const ProgramEnd diff = Cli({"--pairs", Moves(), "--dry-run", "--diff", site_.Root()});
  EXPECT_EQ(diff.Status(), 0) << Describe(diff);
  // The diff shows the second pair's TO replacing its FROM in sub/b.js.
  EXPECT_NE(diff.Out.find("+var u = '../../kelv/';"), std::string::npos) << diff.Out;
  // Neither the check nor the diff wrote anything.
  EXPECT_EQ(SnapshotTree(site_.Root()), before);

  const ProgramEnd run = Cli({"--pairs", Moves(), "--json", "--summary", site_.Root()});
  ASSERT_EQ(run.Status(), 0) << Describe(run);
  // The first link becomes the first pair's TO and keeps it, even though that TO begins with the
  // second FROM; only the second link takes the second pair's TO.
  EXPECT_EQ(site_.Read("a.html"),
            "<a href=\"" + kInstall86 + "old/a.htm\">\n<a href=\"../../kelv/b.htm\">\n");
  EXPECT_EQ(site_.Read("sub/b.js"), "var u = '../../kelv/';\n");
  const std::vector<std::string> lines = SplitLines(run.Out);
  // The result lines come first and the summary last; four in all for these two rewritten files.
  ASSERT_EQ(lines.size(), 4u) << run.Out;
  EXPECT_EQ(json::parse(lines[0])["pairs"],
            json::parse(R"([{"line":2,"replacements":1},{"line":3,"replacements":1}])"));
  const json summary = json::parse(lines.back());
  // 3 = 1 from the first pair in a.html, plus 2 from the second in a.html and sub/b.js.
  EXPECT_EQ(summary["replacements"], 3);
  EXPECT_EQ(summary["pairs"][0]["line"], 2);
  EXPECT_EQ(summary["pairs"][0]["files"], 1);
  EXPECT_EQ(summary["pairs"][1]["from"], kInstall86);
  EXPECT_EQ(summary["pairs"][1]["files"], 2);
  EXPECT_EQ(summary["pairs"][1]["replacements"], 2);
  EXPECT_NE(run.Err.find("3 occurrences (of 2 pairs) replaced"), std::string::npos) << run.Err;

  const ProgramEnd runs = Cli({"--runs"});
  // Both pairs are kept as one run of the journal, which counts each of the two rewritten files
  // once.
  EXPECT_NE(runs.Out.find("  2 pairs  2 files"), std::string::npos) << runs.Out;
  // A single undo with no run id reverses both pairs at once.
  const ProgramEnd undo = Cli({"--undo"});
  ASSERT_EQ(undo.Status(), 0) << Describe(undo);
  EXPECT_EQ(SnapshotTree(site_.Root()), before);
}

TEST_F(CliPairs, APlanOfPairsIsAppliedAsTheDryRunSawIt) {
  const std::string plan = work_.Path("plan.json");
  // The dry run's plan records both pairs with its files.
  const ProgramEnd dry = Cli({"--pairs", Moves(), "--dry-run", "--plan", plan, site_.Root()});
  ASSERT_EQ(dry.Status(), 0) << Describe(dry);
  EXPECT_EQ(json::parse(ReadBytes(plan))["pairs"].size(), 2u);
  // --apply takes no folder, since the plan names its target.
  const ProgramEnd apply = Cli({"--apply", plan, "--json"});
  ASSERT_EQ(apply.Status(), 0) << Describe(apply);
  EXPECT_EQ(site_.Read("sub/b.js"), "var u = '../../kelv/';\n");
  // The second pair's totals are the same as a direct run gives: 2 replacements.
  EXPECT_EQ(json::parse(SplitLines(apply.Out).back())["pairs"][1]["replacements"], 2);
}

// One pairs file or command line that must be refused, with a part of the reason standard error
// must hold.
struct RefusedCase {
  const char* what;
  std::string pairs;  // the file's text; empty: `args` alone
  std::vector<std::string> args;
  std::string said;
};

// Names each case by `what` in the test's name instead of printing its bytes.
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.what; }

class CliPairsRefused : public CliPairs, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(CliPairsRefused, NothingIsDoneAndTheReasonIsSaid) {
  const RefusedCase& c = GetParam();
  std::vector<std::string> args = c.args;
  // A non-empty text is written to bad.txt, and that file alone is then given with --pairs.
  if (!c.pairs.empty()) {
    work_.Write("bad.txt", c.pairs);
    args = {"--pairs", work_.Path("bad.txt")};
  }
  // The text "link" marks this case: bad.txt is swapped for a symbolic link to the sound
  // moves.txt, so only its being a link can cause the refusal.
  if (c.pairs == "link") {
    ASSERT_EQ(::unlink(work_.Path("bad.txt").c_str()), 0);
    ASSERT_EQ(::symlink(Moves().c_str(), work_.Path("bad.txt").c_str()), 0);
  }
  // MOVES stands for the pairs file's path, which is known only once the fixture has made its
  // temporary folder.
  for (std::string& arg : args)
    if (arg == "MOVES") arg = Moves();
  args.push_back(site_.Root());
  const ProgramEnd end = Cli(args);
  // Status 2: refused before anything is done, with nothing on standard output and the watched
  // tree as it was.
  EXPECT_EQ(end.Status(), 2) << Describe(end);
  EXPECT_NE(end.Err.find(c.said), std::string::npos) << end.Err;
  EXPECT_EQ(end.Out, "");
  EXPECT_EQ(end.TreeBefore, end.TreeAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliPairsRefused,
    ::testing::Values(
        RefusedCase{"a line without a tab",
                    "a\tb\n\nab\n",
                    {},
                    "bad.txt: line 3: no tab between FROM and TO; nothing was done"},
        RefusedCase{"the same FROM twice", "a\tb\na\tc\n", {}, "line 2: the same FROM as line 1"},
        RefusedCase{"an empty file", "\n", {}, "bad.txt: no pairs"},
        RefusedCase{"a link at the file's name", "link", {}, "it is a link"},
        RefusedCase{"with --from", "", {"--pairs", "MOVES", "--from", "x"}, "--pairs"},
        RefusedCase{
            "with --to-relative", "", {"--pairs", "MOVES", "--to-relative", "/srv"}, "--pairs"},
        RefusedCase{"with --any-spelling", "", {"--pairs", "MOVES", "--any-spelling"}, "--pairs"}));

}  // namespace
}  // namespace tovr::testing
