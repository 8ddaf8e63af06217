// Plans, as a script meets them: a dry run's plan edited and applied, a file edited in between,
// plans damaged or written by someone hostile, and the totals and exit statuses that tell
// "changed" from "nothing to do".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/run_report.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_snapshot.h"

namespace tovr::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The default run replaces kInstall by kRelative, as the applied files below show.
const std::string kInstall = "file:///C:/Program%20Files/kelv/";
const std::string kRelative = "../../kelv/";

// Each test gets its own site, journal folder and work folder, so no run sees another test's
// journal or plan.
class CliPlan : public ::testing::Test {
 protected:
  // Started in `folder` when one is given.
  ProgramEnd Cli(std::vector<std::string> args, const std::string& folder = {}) {
    // An empty folder leaves the working directory as it is; the site is watched so a failure's
    // report shows what the run did to it.
    return RunProgram({.Program = TOVR_CLI_PATH,
                       .Args = std::move(args),
                       .SetEnvironment = {"XDG_STATE_HOME=" + state_.Root()},
                       .WorkingDirectory = folder,
                       .WatchedTree = site_.Root()});
  }
  // A dry run's plan of the site, as a document.
  json MakePlan() {
    // No --from or --to, so the plan holds the default pair; it is written to work_, outside the
    // target, so it is never among the files the run looks at.
    const ProgramEnd dry = Cli({"--dry-run", "--plan", PlanFile(), site_.Root()});
    EXPECT_EQ(dry.Status(), 0) << Describe(dry);
    return json::parse(ReadBytes(PlanFile()));
  }
  // Binary mode writes the text byte for byte, so a plan that is cut short or built by hand
  // reaches the program exactly as given.
  void WritePlan(const std::string& text) { std::ofstream(PlanFile(), std::ios::binary) << text; }
  std::string PlanFile() const { return work_.Path("plan.json"); }

  TempTree site_;
  TempTree state_;
  TempTree work_;
};

TEST_F(CliPlan, AnEditedPlanRewritesExactlyTheFilesLeftInItAndCanBeUndone) {
  // Three pages with the default find text and CR LF endings, two of them in sub.
  site_.Write("a.html", "x=" + kInstall + "\r\n");
  site_.Write("sub/b.js", "y=" + kInstall + "\r\n");
  site_.Write("sub/c.vbs", "z=" + kInstall + "\r\n");
  const TreeSnapshot before = SnapshotTree(site_.Root());
  json plan = MakePlan();
  // The dry run wrote nothing; its plan is the user's alone and names every file it would rewrite.
  EXPECT_EQ(SnapshotTree(site_.Root()), before);
  // Mode 0600: only the owner may read or write the plan.
  EXPECT_EQ(work_.Mode("plan.json") & 0777, 0600u);
  // The target is kept as an absolute path whatever form the folder was given in.
  EXPECT_EQ(plan["target"], fs::absolute(site_.Root()).string());
  std::vector<std::string> paths;
  for (const json& file : plan["files"]) paths.push_back(file["path"]);
  // Paths are relative to the target, with / between parts, in the order the dry run met them.
  EXPECT_EQ(paths, (std::vector<std::string>{"a.html", "sub/b.js", "sub/c.vbs"}));

  // The user leaves one file out.
  json& files = plan["files"];
  // Drops sub/b.js, the second entry.
  files.erase(files.begin() + 1);
  WritePlan(plan.dump(2));
  const ProgramEnd applied = Cli({"--apply", PlanFile()});
  EXPECT_EQ(applied.Status(), 0) << Describe(applied);
  // The sub header still shows, because c.vbs below it is rewritten.
  EXPECT_EQ(applied.Out, "    a.html\n*/sub\n    c.vbs\n") << Describe(applied);
  EXPECT_EQ(site_.Read("a.html"), "x=" + kRelative + "\r\n");
  // The file left out of the plan keeps its text.
  EXPECT_EQ(site_.Read("sub/b.js"), "y=" + kInstall + "\r\n");
  EXPECT_EQ(site_.Read("sub/c.vbs"), "z=" + kRelative + "\r\n");

  // An apply is a run of the journal like any other.
  const ProgramEnd undone = Cli({"--undo"});
  EXPECT_EQ(undone.Status(), 0) << Describe(undone);
  EXPECT_EQ(SnapshotTree(site_.Root()), before);
}

// A target named relative to the folder the dry run started in is kept as the folder it named: an
// apply started in another folder, beside a tree of the same name, rewrites the tree the plan was
// made of and never the other one.
TEST_F(CliPlan, ARelativeTargetNamesTheSameTreeWhereverThePlanIsApplied) {
  const fs::path site = site_.Root();
  // The site's own folder name, which the other tree is given too.
  const std::string name = site.filename().string();
  site_.Write("a.html", "x=" + kInstall + "\r\n");
  TempTree elsewhere;
  elsewhere.Write(name + "/a.html", "x=" + kInstall + "\r\n");
  const ProgramEnd dry =
      Cli({"--dry-run", "--plan", PlanFile(), name}, site.parent_path().string());
  ASSERT_EQ(dry.Status(), 0) << Describe(dry);
  // The relative name was resolved then and kept as the site's absolute path.
  EXPECT_EQ(json::parse(ReadBytes(PlanFile()))["target"], site.string());
  // Started in elsewhere, where the same name would lead to the other tree.
  const ProgramEnd applied = Cli({"--apply", PlanFile()}, elsewhere.Root());
  EXPECT_EQ(applied.Status(), 0) << Describe(applied);
  EXPECT_EQ(site_.Read("a.html"), "x=" + kRelative + "\r\n");
  // The tree of the same name is never touched.
  EXPECT_EQ(elsewhere.Read(name + "/a.html"), "x=" + kInstall + "\r\n");
}

TEST_F(CliPlan, AFileEditedAfterThePlanIsLeftAndTheRestApplied) {
  site_.Write("a.html", "x=" + kInstall + "\r\n");
  site_.Write("b.html", "y=" + kInstall + "\r\n");
  MakePlan();
  // An editor saves the page between the plan and its apply, still holding the text.
  site_.Write("b.html", "y=" + kInstall + "\r\nedited\r\n");
  const ProgramEnd applied = Cli({"--apply", PlanFile()});
  // Status 1 for the one refused file; the other file is still rewritten.
  EXPECT_EQ(applied.Status(), 1) << Describe(applied);
  // In the plan's order, which is the order the dry run met them in.
  const std::string a_line = "    a.html\n";
  const std::string b_line = "!   b.html : changed since the plan\n";
  // Both orders pass, since the order a.html and b.html are listed in is the system's.
  EXPECT_TRUE(applied.Out == a_line + b_line || applied.Out == b_line + a_line)
      << Describe(applied);
  EXPECT_EQ(site_.Read("a.html"), "x=" + kRelative + "\r\n");
  EXPECT_EQ(site_.Read("b.html"), "y=" + kInstall + "\r\nedited\r\n");
}

TEST_F(CliPlan, AFileTwoPatternsRewriteInTurnGetsWhatTheRunWouldGiveIt) {
  // The second pattern finds an occurrence that only the first one's rewrite made.
  const std::vector<std::string> values{
      "--from", "ab", "--to", "b", "--files", "*.html | p.*", "--keep-line-endings"};
  TempTree direct;
  // The same page in the tree the plan is applied to and in the tree run directly.
  for (TempTree* tree : {&site_, &direct}) tree->Write("p.html", "aab\n");
  std::vector<std::string> dry = values;
  // The same options with --dry-run and --plan, then the plan file and the site.
  for (const char* arg : {"--dry-run", "--plan"}) dry.push_back(arg);
  dry.push_back(PlanFile());
  dry.push_back(site_.Root());
  const ProgramEnd planned = Cli(dry);
  ASSERT_EQ(planned.Status(), 0) << Describe(planned);
  const ProgramEnd applied = Cli({"--apply", PlanFile()});
  EXPECT_EQ(applied.Status(), 0) << Describe(applied);
  std::vector<std::string> run = values;
  run.push_back(direct.Root());
  const ProgramEnd direct_run = Cli(run);
  ASSERT_EQ(direct_run.Status(), 0) << Describe(direct_run);
  // aab: the first pattern turns its ab into b, which leaves ab; the second pattern turns that
  // into b.
  EXPECT_EQ(direct.Read("p.html"), "b\n");
  // The plan's apply must give what both passes gave, not only the first.
  EXPECT_EQ(site_.Read("p.html"), direct.Read("p.html"));
}

// One way to damage a sound plan, with a part of the reason standard error must hold.
struct HostilePlan {
  const char* what;
  // Turns a sound plan (as a document, and as its text) into the plan the test applies.
  std::function<std::string(json plan, const std::string& text)> make;
  const char* said;  // part of what standard error says
};

void PrintTo(const HostilePlan& c, std::ostream* out) { *out << c.what; }

// Replaces only the first entry's path; a plan made of a site with one page has no other entry.
json WithPath(json plan, const std::string& path) {
  plan["files"][0]["path"] = path;
  return plan;
}

class HostilePlans : public CliPlan, public ::testing::WithParamInterface<HostilePlan> {};

TEST_P(HostilePlans, AreRefusedWholeAndNothingIsWritten) {
  const HostilePlan& c = GetParam();
  // The only page when the plan is made, so the plan's one entry is a.html.
  site_.Write("a.html", "x=" + kInstall + "\r\n");
  TempTree outside;
  // The same bytes as the site's a.html, so the files outside match the plan entry's hashes.
  outside.Write("a.html", "x=" + kInstall + "\r\n");
  outside.Write("passwd", "x=" + kInstall + "\r\n");
  const json plan = MakePlan();
  // The links are made after the plan, so the dry run never met them: out leads to the outside
  // folder, and p.html to its passwd file.
  fs::create_directory_symlink(outside.Root(), site_.Path("out"));
  fs::create_symlink(outside.Path("passwd"), site_.Path("p.html"));
  // The hashes of a file outside are those of a page inside: only the paths keep it out.
  std::string text = c.make(plan, plan.dump(1));
  WritePlan(text);
  // Both trees are snapshotted so that neither the site nor the outside folder may change.
  const TreeSnapshot site = SnapshotTree(site_.Root());
  const TreeSnapshot other = SnapshotTree(outside.Root());
  const ProgramEnd applied = Cli({"--apply", PlanFile()});
  // Status 2 with nothing on standard output: the plan is refused before any entry is applied.
  EXPECT_EQ(applied.Status(), 2) << c.what << "\n" << Describe(applied);
  EXPECT_EQ(applied.Out, "") << c.what << "\n" << Describe(applied);
  EXPECT_NE(applied.Err.find(c.said), std::string::npos) << c.what << "\n" << Describe(applied);
  EXPECT_NE(applied.Err.find("nothing was written"), std::string::npos) << Describe(applied);
  EXPECT_EQ(SnapshotTree(site_.Root()), site) << c.what;
  EXPECT_EQ(SnapshotTree(outside.Root()), other) << c.what;
  // Nor was a run kept.
  const ProgramEnd runs = Cli({"--runs"});
  // No run was kept, so --runs prints nothing.
  EXPECT_EQ(runs.Out, "") << Describe(runs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostilePlans,
    ::testing::Values(
        HostilePlan{"an absolute path",
                    [](json p, const std::string&) {
                      // The target plus /a.html names the site's own page, yet as an absolute path
                      // it is refused.
                      return WithPath(p, p["target"].get<std::string>() + "/a.html").dump();
                    },
                    "is not a plain path below the target folder"},
        HostilePlan{"a way up",
                    [](json p, const std::string&) { return WithPath(p, "../a.html").dump(); },
                    "is not a plain path below the target folder"},
        HostilePlan{"a way up and down again",
                    [](json p, const std::string&) { return WithPath(p, "out/../a.html").dump(); },
                    "is not a plain path below the target folder"},
        HostilePlan{"a folder that is a link out",
                    [](json p, const std::string&) { return WithPath(p, "out/a.html").dump(); },
                    "does not stay inside the target folder"},
        HostilePlan{"a file that is a link out",
                    [](json p, const std::string&) { return WithPath(p, "p.html").dump(); },
                    "does not stay inside the target folder"},
        HostilePlan{"a path listed twice",
                    [](json p, const std::string&) {
                      // The plan's first entry a second time, unchanged.
                      p["files"].push_back(p["files"][0]);
                      return p.dump();
                    },
                    "is listed twice"},
        HostilePlan{"a hash that is a number",
                    [](json p, const std::string&) {
                      // A number where the old bytes' hash should be a string.
                      p["files"][0]["old"] = 12;
                      return p.dump();
                    },
                    "of the wrong type"},
        HostilePlan{"no target",
                    [](json p, const std::string&) {
                      // Without a target the plan names no tree at all.
                      p.erase("target");
                      return p.dump();
                    },
                    "missing or of the wrong type"},
        HostilePlan{"cut short",
                    [](json, const std::string& text) { return text.substr(0, text.size() / 2); },
                    "not JSON"},
        HostilePlan{"nested deep",
                    [](json, const std::string&) {
                      // Well-formed brackets, 100000 levels deep.
                      return std::string(100000, '[') + std::string(100000, ']');
                    },
                    "nested deeper"},
        HostilePlan{"another program's JSON",
                    [](json, const std::string&) { return std::string("{\"files\": []}"); },
                    "not a plan of this program"}));

TEST_F(CliPlan, APlanThatCannotBeReadIsWrongUsage) {
  // A folder where the plan file should be, so reading it fails; this counts as wrong usage,
  // status 2.
  fs::create_directory(PlanFile());
  const ProgramEnd applied = Cli({"--apply", PlanFile()});
  EXPECT_EQ(applied.Status(), 2) << Describe(applied);
  EXPECT_NE(applied.Err.find("cannot read the plan"), std::string::npos) << Describe(applied);
}

// A tree to fill the site with, the status a dry run with --check must give, and the totals it
// must show.
struct CheckCase {
  const char* what;
  // Writes the case's files into the site before either dry run.
  std::function<void(TempTree&)> fill;
  int check_status;    // with --dry-run --check
  const char* totals;  // the --summary line, up to its time
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.what; }

class CheckAndSummary : public CliPlan, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckAndSummary, TellChangedFromNothingToDo) {
  const CheckCase& c = GetParam();
  c.fill(site_);
  const TreeSnapshot before = SnapshotTree(site_.Root());
  // The same dry run without --check or --summary; the check's standard output must equal its
  // output.
  const ProgramEnd plain = Cli({"--dry-run", site_.Root()});
  const ProgramEnd check = Cli({"--dry-run", "--check", "--summary", site_.Root()});
  EXPECT_EQ(check.Status(), c.check_status) << c.what << "\n" << Describe(check);
  // The lines are those of the dry run without them; the totals come last on standard error.
  EXPECT_EQ(check.Out, plain.Out) << c.what << "\n" << Describe(check) << Describe(plain);
  // rfind starts one byte before the final newline, so the cut starts at the last line; with a
  // single line, npos + 1 wraps to 0 and the whole text is kept.
  const std::string last = check.Err.substr(check.Err.rfind('\n', check.Err.size() - 2) + 1);
  // The totals are matched as they stand: a "?" in them is no regular expression's.
  const std::string totals =
      std::regex_replace(std::string(c.totals), std::regex(R"([.?*+()])"), R"(\$&)");
  // For example "tovr-cli: <totals>, 0.01 s": the seconds always have two decimals.
  EXPECT_TRUE(std::regex_match(last, std::regex("tovr-cli: " + totals + ", [0-9]+\\.[0-9]{2} s\n")))
      << c.what << "\n"
      << Describe(check);
  EXPECT_EQ(SnapshotTree(site_.Root()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, CheckAndSummary,
    ::testing::Values(
        CheckCase{
            "nothing to do",
            [](TempTree& t) {
              // a.html holds only the replacement text and b.js no occurrence, so nothing would
              // change and the status is 0; the two folders are the target and sub.
              t.Write("a.html", "x=" + kRelative + "\r\n");
              t.Write("sub/b.js", "none\r\n");
            },
            0,
            "2 folders and 2 files looked at, 0 files would be rewritten, 0 occurrences would "
            "be replaced, 0 \"!\" lines"},
        CheckCase{"some file would change",
                  [](TempTree& t) {
                    // Two occurrences in one file; sub/c.txt holds the text too but is not one of
                    // the two files looked at.
                    t.Write("a.html", "x=" + kInstall + " " + kInstall + "\r\n");
                    t.Write("sub/b.js", "none\r\n");
                    t.Write("sub/c.txt", kInstall);
                  },
                  1,
                  "2 folders and 2 files looked at, 1 file would be rewritten, 2 occurrences would "
                  "be replaced, 0 \"!\" lines"},
        CheckCase{
            "a file that is not text",
            [](TempTree& t) {
              t.Write("a.html", "x=" + kInstall + "\r\n");
              // A NUL byte means b.html is not text: it gives one "!" line and status 4, while
              // a.html would still be rewritten.
              t.Write("b.html", std::string("\0", 1) + kInstall);
            },
            4,
            "1 folder and 2 files looked at, 1 file would be rewritten, 1 occurrence would be "
            "replaced, 1 \"!\" line"},
        CheckCase{
            "nothing to do but another spelling left",
            [](TempTree& t) {
              t.Write("a.html", "x=" + kRelative + "\r\n");
              // A lowercase spelling with a plain space is not the find text, so nothing would be
              // rewritten, yet it gives one "?" line and status 5.
              t.Write("sub/b.html", "x=file:///c:/program files/kelv/\r\n");
            },
            5,
            "2 folders and 2 files looked at, 0 files would be rewritten, 0 occurrences would "
            "be replaced, 0 \"!\" lines, 1 \"?\" line"}));

TEST_F(CliPlan, CheckKeepsTheStatusesOfWrongUsageAndAnUnlistableFolder) {
  // --check without --dry-run is wrong usage; a missing target keeps status 3 under --check;
  // --apply cannot take --from or a folder.
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{"--check", site_.Root()}, 2},
      {{"--dry-run", "--check", site_.Path("missing")}, 3},
      {{"--apply", PlanFile(), "--from", "x"}, 2},
      {{"--apply", PlanFile(), site_.Root()}, 2},
  };
  for (const auto& [args, status] : cases) {
    const ProgramEnd end = Cli(args);
    EXPECT_EQ(end.Status(), status) << Describe(end);
  }
}

// A repository below the target: a run over every file leaves its own folder exactly as it was, so
// that git still finds every object and ref where it put them.
TEST_F(CliPlan, ARepositoryBelowTheTargetIsLeftWholeUnlessAskedFor) {
  // Skipped when git cannot be run at all.
  if (RunProgram({.Program = "git", .Args = {"--version"}}).Status() != 0)
    GTEST_SKIP() << "git is not installed (tools/setup installs it)";
  site_.Write("repo/page.html", "x=" + kInstall + "\n");
  const auto git = [&](std::vector<std::string> args) {
    // -C runs git in the repository; the name and email given with -c let commit work where no
    // user is configured.
    args.insert(args.begin(),
                {"-C", site_.Path("repo"), "-c", "user.name=t", "-c", "user.email=t@example.org"});
    return RunProgram({.Program = "git", .Args = std::move(args)});
  };
  // A repository holding page.html, committed, so .git has HEAD, refs, logs and objects.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"init", "-q"},
                                               {"add", "page.html"},
                                               {"commit", "-q", "-m", "pages"}}) {
    const ProgramEnd end = git(args);
    ASSERT_EQ(end.Status(), 0) << Describe(end);
  }
  // .git as the commit left it; every run below must leave it this way.
  const TreeSnapshot repository = SnapshotTree(site_.Path("repo/.git"));
  // "refs/heads" is in HEAD and in the logs: text a rewrite of .git would break.
  const ProgramEnd looked = Cli({"--dry-run", "--include-vcs", "--files", "*.*", "--from",
                                 "refs/heads", "--to", "refs/x", site_.Root()});
  EXPECT_NE(looked.Out.find("    HEAD\n"), std::string::npos) << Describe(looked);

  // Without --include-vcs the same run rewrites nothing and shows no line.
  const ProgramEnd run =
      Cli({"--files", "*.*", "--from", "refs/heads", "--to", "refs/x", site_.Root()});
  EXPECT_EQ(run.Status(), 0) << Describe(run);
  EXPECT_EQ(run.Out, "") << Describe(run);
  // With the default pair the page in the repository's work tree is rewritten, while .git stays as
  // the snapshot has it.
  const ProgramEnd pages = Cli({"--files", "*.*", site_.Root()});
  EXPECT_EQ(pages.Out, "*/repo\n    page.html\n") << Describe(pages);
  EXPECT_EQ(SnapshotTree(site_.Path("repo/.git")), repository);
  // --strict makes git check every object and ref it finds.
  const ProgramEnd fsck = git({"fsck", "--strict"});
  EXPECT_EQ(fsck.Status(), 0) << Describe(fsck);
}

TEST_F(CliPlan, APlanKeepsWhatItsRunLeftOutAndRefusesEntriesThere) {
  site_.Write("a.html", "x=" + kInstall + "\r\n");
  site_.Write("node_modules/m.html", "x=" + kInstall + "\r\n");
  site_.Write("docs/old/o.html", "x=" + kInstall + "\r\n");
  // --exclude leaves docs/old out, and the ! piece of --files leaves node_modules out, so only
  // a.html would be rewritten.
  const ProgramEnd dry = Cli({"--dry-run", "--plan", PlanFile(), "--exclude", "docs/old", "--files",
                              "*.html | !node_modules", site_.Root()});
  ASSERT_EQ(dry.Status(), 0) << Describe(dry);
  EXPECT_EQ(dry.Out, "    a.html\n") << Describe(dry);
  json plan = json::parse(ReadBytes(PlanFile()));
  // The plan records the run's excludes; --include-vcs was not given, so the plan has no such key.
  EXPECT_EQ(plan["exclude"], json::array({"docs/old"}));
  EXPECT_EQ(plan.contains("include_vcs"), false);

  // Entries added for files the run left out: the plan no longer is what its run found.
  const TreeSnapshot before = SnapshotTree(site_.Root());
  // Each left-out page holds the same bytes as a.html, so a.html's hashes fit it, and only the
  // plan's record of what was left out can refuse it.
  for (const char* path : {"node_modules/m.html", "docs/old/o.html"}) {
    json edited = plan;
    edited["files"].push_back(
        {{"path", path}, {"old", plan["files"][0]["old"]}, {"new", plan["files"][0]["new"]}});
    WritePlan(edited.dump());
    const ProgramEnd applied = Cli({"--apply", PlanFile()});
    EXPECT_EQ(applied.Status(), 2) << path << "\n" << Describe(applied);
    EXPECT_NE(applied.Err.find(std::string("the path \"") + path +
                               "\" is in what the plan's run leaves out"),
              std::string::npos)
        << Describe(applied);
    // A refused apply leaves the site as it was, excluded pages included.
    EXPECT_EQ(SnapshotTree(site_.Root()), before);
  }
  // The sound plan, written back as it was made, still applies.
  WritePlan(plan.dump());
  const ProgramEnd applied = Cli({"--apply", PlanFile()});
  EXPECT_EQ(applied.Status(), 0) << Describe(applied);
  EXPECT_EQ(applied.Out, "    a.html\n") << Describe(applied);
}

TEST_F(CliPlan, AnExcludeThatIsNoGlobIsWrongUsageAndNothingIsWritten) {
  site_.Write("a.html", "x=" + kInstall + "\r\n");
  const TreeSnapshot before = SnapshotTree(site_.Root());
  // Each bad glob with the full reason the first line of standard error must hold.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--exclude", "cache["},
       "--exclude \"cache[\" is no glob to leave out by: its \"[\" at "
       "position 6 is not closed by \"]\""},
      {{"--exclude", "a/../b"},
       "--exclude \"a/../b\" is no glob to leave out by: a part of it is "
       "\"..\", which names no folder below the target"},
      {{"--exclude="}, "--exclude \"\" is no glob to leave out by: it is empty"},
      {{"--files", "*.html | !"},
       "the --files piece \"!\" is no glob to leave out by: it is empty"},
  };
  for (const auto& [args, reason] : cases) {
    std::vector<std::string> all = args;
    all.push_back(site_.Root());
    const ProgramEnd end = Cli(all);
    EXPECT_EQ(end.Status(), 2) << reason << "\n" << Describe(end);
    // The reason must be the whole first line of standard error, right after the program's name.
    EXPECT_TRUE(end.Err.starts_with("tovr-cli: " + reason + "\n")) << Describe(end);
    EXPECT_EQ(SnapshotTree(site_.Root()), before);
  }
}

}  // namespace
}  // namespace tovr::testing
