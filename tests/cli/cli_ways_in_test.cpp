// Every way into the tree decides by what a path is, not by how it is spelled: names the system
// allows but another one would not, links into what a run leaves out, plans whose folders were
// swapped since, two runs over one tree at once, a journal place that is another user's, and the
// journal's damaged runs as a script reads them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/run_report.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_snapshot.h"

namespace tovr::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using nlohmann::json;

const std::string kInstall = "file:///C:/Program%20Files/kelv/";
const std::string kRelative = "../../kelv/";

class CliWaysIn : public ::testing::Test {
 protected:
  ProgramEnd Cli(std::vector<std::string> args) {
    return RunProgram({.Program = TOVR_CLI_PATH,
                       .Args = std::move(args),
                       .SetEnvironment = {"XDG_STATE_HOME=" + state_.Root()},
                       .WatchedTree = site_.Root()});
  }
  std::string PlanFile() const { return work_.Path("plan.json"); }
  json ReadPlan() const { return json::parse(ReadBytes(PlanFile())); }
  void WritePlan(const json& plan) const {
    std::ofstream(PlanFile(), std::ios::binary | std::ios::trunc) << plan.dump(1);
  }

  TempTree site_;
  TempTree state_;
  TempTree work_;
};

// Names that are ordinary on this system: each is rewritten, recorded, planned and applied, and
// undone byte for byte.
class CliNames : public CliWaysIn, public ::testing::WithParamInterface<const char*> {};

TEST_P(CliNames, AreRecordedPlannedAppliedAndUndone) {
  const std::string name = GetParam();
  site_.Write(name, "a=" + kInstall + "\n");
  site_.Write("plain.html", "b=" + kInstall + "\n");
  const TreeSnapshot before = SnapshotTree(site_.Root());

  const ProgramEnd dry = Cli({"--dry-run", "--plan", PlanFile(), site_.Root()});
  ASSERT_EQ(dry.Status(), 0) << Describe(dry);
  const ProgramEnd applied = Cli({"--apply", PlanFile()});
  ASSERT_EQ(applied.Status(), 0) << Describe(applied);
  EXPECT_EQ(site_.Read(name), "a=" + kRelative + "\n");

  const ProgramEnd runs = Cli({"--runs"});
  EXPECT_EQ(runs.Status(), 0) << Describe(runs);
  const ProgramEnd undone = Cli({"--undo"});
  EXPECT_EQ(undone.Status(), 0) << Describe(undone);
  EXPECT_EQ(SnapshotTree(site_.Root()), before);

  // A plain run of the same tree, and its undo.
  const ProgramEnd run = Cli({site_.Root()});
  ASSERT_EQ(run.Status(), 0) << Describe(run);
  EXPECT_EQ(site_.Read(name), "a=" + kRelative + "\n");
  const ProgramEnd run_undone = Cli({"--undo"});
  EXPECT_EQ(run_undone.Status(), 0) << Describe(run_undone);
  EXPECT_EQ(SnapshotTree(site_.Root()), before);
}

INSTANTIATE_TEST_SUITE_P(Names, CliNames,
                         ::testing::Values("Special:Search.html", "back\\slash.html",
                                           "sub:dir/page.html", "caf\xe9/caf\xe9.html"),
                         [](const auto& info) { return std::to_string(info.index); });

// A folder left out stays left out whatever path leads into it: a link among the pages, or a plan
// whose page became such a link after the dry run.
TEST_F(CliWaysIn, ALinkIntoWhatARunLeavesOutIsRefusedByARunAndByAnApply) {
  site_.Write(".git/config.html", "url=" + kInstall + "\n");
  site_.Write("old/p.html", "old=" + kInstall + "\n");
  site_.Write("skip/q.html", "skip=" + kInstall + "\n");
  site_.Write("secret.html", "secret=" + kInstall + "\n");
  site_.Write("page.html", "page=" + kInstall + "\n");
  fs::create_symlink(".git/config.html", site_.Path("x.html"));
  fs::create_symlink(site_.Path("old/p.html"), site_.Path("y.html"));
  fs::create_symlink("skip/../skip/q.html", site_.Path("z.html"));
  fs::create_symlink("secret.html", site_.Path("w.html"));
  const TreeSnapshot before = SnapshotTree(site_.Root());

  const Lines args = {"-p", "*.html | !old | !secret.html", "--exclude", "skip", site_.Root()};
  Lines dry_args = {"--dry-run"};
  dry_args.insert(dry_args.end(), args.begin(), args.end());
  const ProgramEnd dry = Cli(dry_args);
  EXPECT_EQ(dry.Status(), 1) << Describe(dry);
  const Lines expected = {"    page.html", "!   w.html : it leads into what the run leaves out",
                          "!   x.html : it leads into what the run leaves out",
                          "!   y.html : it leads into what the run leaves out",
                          "!   z.html : it leads into what the run leaves out"};
  Lines out = SplitLines(dry.Out);
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, expected) << Describe(dry);

  const ProgramEnd run = Cli(args);
  EXPECT_EQ(run.Status(), 1) << Describe(run);
  EXPECT_EQ(site_.Read(".git/config.html"), "url=" + kInstall + "\n");
  EXPECT_EQ(site_.Read("old/p.html"), "old=" + kInstall + "\n");
  EXPECT_EQ(site_.Read("skip/q.html"), "skip=" + kInstall + "\n");
  EXPECT_EQ(site_.Read("secret.html"), "secret=" + kInstall + "\n");
  const ProgramEnd undone = Cli({"--undo"});
  ASSERT_EQ(undone.Status(), 0) << Describe(undone);
  EXPECT_EQ(SnapshotTree(site_.Root()), before);

  // A plan made while v.htm was a page of its own; then v.htm becomes a link to the left-out
  // file holding the very text the plan read.
  site_.Write("v.htm", "url=" + kInstall + "\n");
  Lines plan_args = {"--dry-run", "--plan", PlanFile(), "-p", "*.htm", site_.Root()};
  const ProgramEnd planned = Cli(plan_args);
  ASSERT_EQ(planned.Status(), 0) << Describe(planned);
  fs::remove(site_.Path("v.htm"));
  fs::create_symlink(".git/config.html", site_.Path("v.htm"));
  const ProgramEnd applied = Cli({"--apply", PlanFile()});
  EXPECT_EQ(applied.Status(), 2) << Describe(applied);
  EXPECT_NE(applied.Err.find("leads into what the plan's run leaves out"), std::string::npos)
      << Describe(applied);
  EXPECT_EQ(site_.Read(".git/config.html"), "url=" + kInstall + "\n");
}

// The plan's target path now leads to another folder holding the same pages: nothing is written
// there.
TEST_F(CliWaysIn, APlanWhoseTargetWasSwappedForALinkIsRefused) {
  site_.Write("site/a.html", "a=" + kInstall + "\n");
  site_.Write("elsewhere/a.html", "a=" + kInstall + "\n");
  const ProgramEnd dry = Cli({"--dry-run", "--plan", PlanFile(), site_.Path("site")});
  ASSERT_EQ(dry.Status(), 0) << Describe(dry);
  fs::rename(site_.Path("site"), site_.Path("site.old"));
  fs::create_symlink(site_.Path("elsewhere"), site_.Path("site"));
  const ProgramEnd applied = Cli({"--apply", PlanFile()});
  EXPECT_EQ(applied.Status(), 2) << Describe(applied);
  EXPECT_NE(applied.Err.find("is not the folder it was made of"), std::string::npos)
      << Describe(applied);
  EXPECT_EQ(site_.Read("elsewhere/a.html"), "a=" + kInstall + "\n");
  EXPECT_EQ(site_.Read("site.old/a.html"), "a=" + kInstall + "\n");
}

// A plan may say a file was rewritten by several patterns, never by more than its run had.
TEST_F(CliWaysIn, APlanClaimingMorePassesThanItsPatternsIsRefused) {
  site_.Write("a.html", "a=" + kInstall + "\n");
  const ProgramEnd dry =
      Cli({"--dry-run", "--plan", PlanFile(), "-p", "*.html | !old", site_.Root()});
  ASSERT_EQ(dry.Status(), 0) << Describe(dry);
  json plan = ReadPlan();
  plan["files"][0]["passes"] = 2;
  WritePlan(plan);
  const ProgramEnd applied = Cli({"--apply", PlanFile()});
  EXPECT_EQ(applied.Status(), 2) << Describe(applied);
  EXPECT_NE(applied.Err.find("number of passes no run makes"), std::string::npos)
      << Describe(applied);
  EXPECT_EQ(site_.Read("a.html"), "a=" + kInstall + "\n");
}

// A plan chooses what root writes: one that another user owns or may write, or a link to one, is
// refused whole, as the journal would be.
TEST_F(CliWaysIn, APlanFileAnotherUserCouldHaveWrittenIsRefused) {
  site_.Write("a.html", "a=" + kInstall + "\n");
  const ProgramEnd dry = Cli({"--dry-run", "--plan", PlanFile(), site_.Root()});
  ASSERT_EQ(dry.Status(), 0) << Describe(dry);
  const std::string text = ReadBytes(PlanFile());
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"another user's",
       [](const std::string& path) { ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0); },
       "it belongs to another user"},
      {"writable by its group",
       [](const std::string& path) { fs::permissions(path, fs::perms(0660)); },
       "other users may write it"},
      {"a link to the user's own plan",
       [&](const std::string& path) {
         fs::remove(path);
         fs::create_symlink(PlanFile(), path);
       },
       "it is a link"},
  };
  for (const Case& c : cases) {
    const std::string path = work_.Path(std::string("plan-") + c.what);
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, fs::perms(0600));
    c.make(path);
    const ProgramEnd applied = Cli({"--apply", path});
    EXPECT_EQ(applied.Status(), 2) << c.what << "\n" << Describe(applied);
    EXPECT_NE(applied.Err.find(c.why), std::string::npos) << c.what << "\n" << Describe(applied);
    EXPECT_EQ(site_.Read("a.html"), "a=" + kInstall + "\n") << c.what;
  }
  const ProgramEnd applied = Cli({"--apply", PlanFile()});
  EXPECT_EQ(applied.Status(), 0) << Describe(applied);
}

// A folder below the target swapped for a link after the plan or the run: the apply and the undo
// reach files below the target as the run does, and write nothing where the link leads.
TEST_F(CliWaysIn, AFolderSwappedForALinkLeadsNeitherAnApplyNorAnUndoOutside) {
  site_.Write("site/sub/a.html", "a=" + kInstall + "\n");
  site_.Write("outside/a.html", "a=" + kInstall + "\n");
  const ProgramEnd dry = Cli({"--dry-run", "--plan", PlanFile(), site_.Path("site")});
  ASSERT_EQ(dry.Status(), 0) << Describe(dry);
  fs::rename(site_.Path("site/sub"), site_.Path("site/sub.old"));
  fs::create_symlink(site_.Path("outside"), site_.Path("site/sub"));
  const ProgramEnd applied = Cli({"--apply", PlanFile()});
  EXPECT_NE(applied.Status(), 0) << Describe(applied);
  EXPECT_EQ(site_.Read("outside/a.html"), "a=" + kInstall + "\n");

  // Put back, run, and swapped again with a copy of what the run wrote.
  fs::remove(site_.Path("site/sub"));
  fs::rename(site_.Path("site/sub.old"), site_.Path("site/sub"));
  const ProgramEnd run = Cli({site_.Path("site")});
  ASSERT_EQ(run.Status(), 0) << Describe(run);
  site_.Write("outside/a.html", "a=" + kRelative + "\n");
  fs::rename(site_.Path("site/sub"), site_.Path("site/sub.old"));
  fs::create_symlink(site_.Path("outside"), site_.Path("site/sub"));
  const ProgramEnd undone = Cli({"--undo"});
  EXPECT_NE(undone.Status(), 0) << Describe(undone);
  EXPECT_EQ(site_.Read("outside/a.html"), "a=" + kRelative + "\n");
}

// Another run holds the tree: this one says so, waits, and runs once it is let go.
TEST_F(CliWaysIn, ASecondRunOverATreeWaitsForTheFirst) {
  site_.Write("a.html", "a=" + kInstall + "\n");
  const int held = ::open(site_.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  RunningProgram run({.Program = TOVR_CLI_PATH,
                      .Args = {site_.Root()},
                      .SetEnvironment = {"XDG_STATE_HOME=" + state_.Root()},
                      .WatchedTree = site_.Root()});
  // Long enough for a run of one page to have ended, had it not waited.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(site_.Read("a.html"), "a=" + kInstall + "\n");
  ::close(held);
  const ProgramEnd end = run.Wait();
  EXPECT_EQ(end.Status(), 0) << Describe(end);
  EXPECT_NE(end.Err.find("another run over this folder is under way; waiting for it to end"),
            std::string::npos)
      << Describe(end);
  EXPECT_EQ(site_.Read("a.html"), "a=" + kRelative + "\n");
}

// Two real runs started together over one tree: neither takes the other's new files for ones left
// by an interrupted run, and each run's record names only what it replaced.
TEST_F(CliWaysIn, TwoRunsStartedTogetherRunOneAfterTheOther) {
  for (int i = 0; i < 1500; ++i)
    site_.Write("d" + std::to_string(i % 15) + "/p" + std::to_string(i) + ".html",
                "x=" + kInstall + "\n");
  const auto start = [&](const std::string& from, const std::string& to) {
    return std::make_unique<RunningProgram>(
        ProgramStart{.Program = TOVR_CLI_PATH,
                     .Args = {"-f", from, "-t", to, site_.Root()},
                     .SetEnvironment = {"XDG_STATE_HOME=" + state_.Root()}});
  };
  auto first = start(kInstall, "A/");
  auto second = start("A/", "B/");
  const ProgramEnd one = first->Wait();
  const ProgramEnd two = second->Wait();
  for (const ProgramEnd* end : {&one, &two}) {
    EXPECT_EQ(end->Status(), 0) << Describe(*end);
    EXPECT_EQ(end->Out.find("interrupted"), std::string::npos) << Describe(*end);
  }
  // Whichever went first (the second finds nothing to do when it goes first, and keeps no run),
  // the undos give back the tree as it was, page for page.
  Cli({"--undo"});
  Cli({"--undo"});
  for (int i = 0; i < 1500; i += 97)
    EXPECT_EQ(site_.Read("d" + std::to_string(i % 15) + "/p" + std::to_string(i) + ".html"),
              "x=" + kInstall + "\n");
}

// su -m or sudo -E: the environment names another user's home. The journal is not made there; the
// run says where its journal is kept instead.
TEST_F(CliWaysIn, AJournalPlaceOfAnotherUserIsNeitherMadeNorTakenOver) {
  site_.Write("a.html", "a=" + kInstall + "\n");
  fs::permissions(site_.Root(), fs::perms::all);
  fs::permissions(site_.Path("a.html"), fs::perms::all);
  const std::string home = work_.Path("home");
  fs::create_directory(home);
  fs::permissions(home, fs::perms::all);
  ASSERT_EQ(::chown(home.c_str(), 1234, 1234), 0);
  fs::permissions(work_.Root(), fs::perms::all);
  const ProgramEnd end = RunProgram({.Program = TOVR_CLI_PATH,
                                     .Args = {site_.Root()},
                                     .SetEnvironment = {"HOME=" + home, "XDG_STATE_HOME="},
                                     .BeforeExec = [] { return DropToNobody(); },
                                     .WatchedTree = site_.Root()});
  EXPECT_NE(end.Err.find(home + "/.local/state/tovr/runs belongs to another user"),
            std::string::npos)
      << Describe(end);
  EXPECT_FALSE(fs::exists(home + "/.local"));
  // This user's own place (nobody's home does not exist) cannot be made: the run goes on without
  // a journal and says so.
  EXPECT_EQ(SplitLines(end.Out).at(0).rfind("!   journal : ", 0), 0u) << Describe(end);
  EXPECT_EQ(site_.Read("a.html"), "a=" + kRelative + "\n");
}

// A target folder's name is the user's text: said escaped whether a run or an apply cannot list it,
// so that a control character in it never reaches the terminal.
TEST_F(CliWaysIn, ATargetThatCannotBeListedIsNamedEscaped) {
  const std::string target = site_.Path("gone\x1b[31m");
  const ProgramEnd run = Cli({target});
  EXPECT_EQ(run.Status(), 3) << Describe(run);
  site_.Write("gone\x1b[31m/a.html", "a=" + kInstall + "\n");
  const ProgramEnd dry = Cli({"--dry-run", "--plan", PlanFile(), target});
  ASSERT_EQ(dry.Status(), 0) << Describe(dry);
  fs::remove_all(target);
  const ProgramEnd applied = Cli({"--apply", PlanFile()});
  for (const ProgramEnd* end : {&run, &applied}) {
    EXPECT_NE(end->Err.find("cannot list "), std::string::npos) << Describe(*end);
    EXPECT_EQ(end->Err.find('\x1b'), std::string::npos) << Describe(*end);
  }
}

// A damaged run among the journal's runs is a JSON record too, so that a script reading --runs
// --json parses every line.
TEST_F(CliWaysIn, RunsAsJsonGivesADamagedRunItsOwnRecord) {
  site_.Write("a.html", "a=" + kInstall + "\n");
  for (const Lines& args : {Lines{site_.Root()}, Lines{"-f", "../", "-t", "./", site_.Root()}}) {
    const ProgramEnd run = Cli(args);
    ASSERT_EQ(run.Status(), 0) << Describe(run);
  }
  const json first = json::parse(SplitLines(Cli({"--runs", "--json"}).Out).at(1));
  const std::string manifest =
      state_.Path("tovr/runs/" + first["id"].get<std::string>() + "/journal.jsonl");
  std::ofstream(manifest, std::ios::binary | std::ios::app) << "{\"run\":\"not ours\"}\n";

  const ProgramEnd runs = Cli({"--runs", "--json"});
  EXPECT_EQ(runs.Status(), 1) << Describe(runs);
  const Lines lines = SplitLines(runs.Out);
  ASSERT_EQ(lines.size(), 2u) << Describe(runs);
  EXPECT_EQ(json::parse(lines[0])["damaged"], false);
  const json damaged = json::parse(lines[1]);
  EXPECT_EQ(damaged["damaged"], true);
  EXPECT_EQ(damaged["id"], first["id"]);
}

}  // namespace
}  // namespace tovr::testing
