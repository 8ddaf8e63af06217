// Runs the built tovr-cli on fixture trees and holds it to what the engine gives the window.
#include <grp.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cli/cli_options.h"
#include "engine/exchange_run.h"
#include "tests/support/process.h"
#include "tests/support/run_report.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_snapshot.h"

namespace tovr::testing {
namespace {
namespace fs = std::filesystem;

const std::string kInstall(tovr::kNetworkPreset.FindText);
const std::string kRelative(tovr::kNetworkPreset.ReplaceText);
const std::string kDefaults(tovr::kDefaultPatternList);

enum class Output {
  File,        // standard output is kept for the test
  Full,        // every write fails as on a full disk
  ClosedPipe,  // a pipe nobody reads any more
};

// Starts the program with exactly `args` (no shell between), standard output and error kept
// apart. With `as_user`, the child takes that user's identity before exec, so that a test running
// as root can meet the refusals an ordinary user meets.
// The run journal goes to `state_home` (XDG_STATE_HOME), by default a folder of this call's own,
// so that no test ever writes to the real home.
// A failure's report shows what the run did to `watched`, by default the last of `args` that
// names a folder by its absolute path, which is the target wherever one is given.
ProgramEnd RunCli(const std::vector<std::string>& args, std::optional<uid_t> as_user = {},
                  Output output = Output::File, std::string state_home = {},
                  std::string watched = {}) {
  TempTree outputs;
  if (state_home.empty()) {
    state_home = outputs.Path("state");
    fs::create_directory(state_home);
    // Another user's run keeps its journal there too.
    fs::permissions(state_home, fs::perms::all);
  }
  for (auto arg = args.rbegin(); watched.empty() && arg != args.rend(); ++arg)
    if (arg->starts_with("/") && fs::is_directory(*arg)) watched = *arg;
  ProgramStart start{.Program = TOVR_CLI_PATH, .Args = args, .WatchedTree = watched};
  start.SetEnvironment = {"XDG_STATE_HOME=" + state_home};
  start.Output = output == Output::Full         ? Sink::FullDisk
                 : output == Output::ClosedPipe ? Sink::ClosedPipe
                                                : Sink::Capture;
  if (as_user) {
    // The build folder may lie where the other user cannot reach (a clone under /root).
    fs::permissions(outputs.Root(), fs::perms(0755));
    fs::copy_file(start.Program, outputs.Path("tovr-cli"));
    start.Program = outputs.Path("tovr-cli");
    const uid_t user = *as_user;
    start.BeforeExec = [user] {
      const gid_t group = static_cast<gid_t>(user);
      return setgroups(0, nullptr) == 0 && setgid(group) == 0 && setuid(user) == 0;
    };
  }
  return RunProgram(start);
}

// Everything a run could change about an entry, the time of last access aside (reading is what a
// dry run is for); with `with_times`, the modification and change times too. Every entry below
// `root` and the root itself, by path past the root.
TreeSnapshot Snapshot(const std::string& root, bool with_times) {
  return SnapshotTree(root, {.WithRoot = true, .Times = with_times});
}

// A small site in the shapes the run must handle: both address forms, every kind of line ending,
// files that patterns must skip, a read-only page, and folders at three depths.
void BuildSite(const TempTree& tree) {
  tree.Write("index.html", "<img src=\"" + kInstall + "a.png\"><img src=\"" + kInstall +
                               "b.png\">\r\n<p>kelv/</p>\r\n");
  tree.Write("menu.js", "var base = '" + kInstall + "';\nvar up = '" + kRelative + "';\n");
  tree.Write("setup.vbs", "path = \"" + kRelative + "\"\rother = \"" + kInstall + "\"");
  tree.Write("notes.txt", kInstall + "\r\n");
  tree.Write("README", "see " + kInstall + "\r\n\r\n");
  tree.Write("index.HTML", kInstall);
  tree.Write("empty.html", "");
  tree.Write("blank.html", "\r\n");
  tree.Write("plain.html", "nothing to see\r\n");
  tree.Write("read only.html", "<a href=\"" + kRelative + "x.html\">\n");
  fs::permissions(tree.Path("read only.html"), fs::perms(0444));
  tree.Write("img/gallery.html", kInstall + "1.png " + kRelative + "2.png");
  tree.Write("img/index.js", "// nothing\r\n");
  tree.Write("img/deep/photo.js", kInstall + "\r" + kInstall + "\r\n");
  tree.Write("img/deep/index.vbs", kRelative + "\n");
  tree.Write("js/lib.js", "a\r\n" + kRelative + "kelv.js\r\n");
  tree.Write("js/both.html", kRelative + kInstall);
  tree.MakeFolder("empty");
}

// One request, spelled once for the command line and once for the engine.
struct RunCase {
  const char* Name;
  std::string TargetSuffix;  // appended to the tree's root to make FOLDER
  std::vector<std::string> Options;
  ExchangeRequest Request;  // TargetText is filled in per tree
};

const RunCase kRunCases[] = {
    {"FolderAloneIsTheNetworkPreset", "", {}, {"", kDefaults, kInstall, kRelative, true}},
    {"LocalPreset", "", {"-l"}, {"", kDefaults, kRelative, kInstall, true}},
    {"TrailingSeparatorWithoutSubfolders",
     "/",
     {"--network", "--no-subfolders"},
     {"", kDefaults, kInstall, kRelative, false}},
    {"SubfolderAsTarget",
     "/img",
     {"--local", "-p", "*.js|*.vbs"},
     {"", "*.js|*.vbs", kRelative, kInstall, true}},
    // The empty last pattern selects every file again, and the replacement brings the text back,
    // so files are rewritten twice.
    {"TrailingBarAndReplacementHoldingTheText",
     "",
     {"-p", "*.html|", "-f", "kelv/", "-t", "kelv/kelv/"},
     {"", "*.html|", "kelv/", "kelv/kelv/", true}},
    {"EmptyFindTextRewritesEveryNonEmptyFile",
     "/",
     {"--from", "", "--files", "*.html | README"},
     {"", "*.html | README", "", kRelative, true}},
    {"EmptyReplacementByName",
     "",
     {"--to=", "-p", "index.* | * | *.*"},
     {"", "index.* | * | *.*", kInstall, "", true}},
    {"OwnTextsOverPreset",
     "/img/",
     {"-l", "--to=../kelv/", "-p*.vbs"},
     {"", "*.vbs", kRelative, "../kelv/", true}},
};

// Keeps the names ctest shows short: the case's name instead of its bytes.
template <typename Case>
void PrintCase(const Case& c, std::ostream* out) {
  *out << c.Name;
}
void PrintTo(const RunCase& c, std::ostream* out) { PrintCase(c, out); }

class CliRunTest : public ::testing::TestWithParam<RunCase> {};

// The dry run first: it must leave the tree exactly as built and show the lines the real run then
// shows, and the real run must show the engine's lines and leave the engine's files.
TEST_P(CliRunTest, DryRunThenRunMatchTheEngine) {
  const RunCase& c = GetParam();
  TempTree engine_tree;
  TempTree cli_tree;
  BuildSite(engine_tree);
  BuildSite(cli_tree);
  // The engine's own rules are the CR LF ones; --crlf asks the program for them on every system.
  std::vector<std::string> args = c.Options;
  args.insert(args.begin(), "--crlf");
  args.push_back(cli_tree.Root() + c.TargetSuffix);
  std::vector<std::string> dry_args = args;
  dry_args.insert(dry_args.begin(), "--dry-run");

  const auto built = Snapshot(cli_tree.Root(), /*with_times=*/true);
  const ProgramEnd dry = RunCli(dry_args);
  EXPECT_EQ(dry.Status(), 0) << Describe(dry);
  EXPECT_EQ(dry.Err, "") << Describe(dry);
  EXPECT_EQ(Snapshot(cli_tree.Root(), true), built);

  ExchangeRequest request = c.Request;
  request.TargetText = engine_tree.Root() + c.TargetSuffix;
  RecordingView view;
  std::int32_t changed_count = 0;
  const ExchangeSummary summary = ExchangeRun(request, view, changed_count);
  ASSERT_FALSE(summary.TargetError);
  ASSERT_FALSE(view.Lines.empty()) << "the case rewrites nothing and so proves little";

  const ProgramEnd run = RunCli(args);
  EXPECT_EQ(run.Status(), 0) << Describe(run);
  EXPECT_EQ(run.Err, "") << Describe(run);
  EXPECT_EQ(SplitLines(run.Out), view.Lines) << Describe(run);
  EXPECT_EQ(SplitLines(dry.Out), view.Lines) << Describe(dry);
  EXPECT_EQ(Snapshot(cli_tree.Root(), false), Snapshot(engine_tree.Root(), false));
}

INSTANTIATE_TEST_SUITE_P(Cases, CliRunTest, ::testing::ValuesIn(kRunCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The same site with its outcome spelled out by hand, so that a fault shared by the engine and the
// program still fails. Which lines a folder shows, and what every file holds afterwards, are
// written here; only the order the file system lists entries in is read from the system.
struct FolderBlock {
  std::string Folder;  // past the target, "" for the target itself
  std::vector<std::string> Names;
};

struct LiteralCase {
  const char* Name;
  std::vector<std::string> Args;                 // before FOLDER
  std::vector<std::vector<FolderBlock>> Passes;  // one list of folders for each pattern
  std::map<std::string, std::string> Changed;    // every file the run changes, with its bytes
};

// The lines a run shows for `passes`, walking folders and files in the order the system lists them.
std::vector<std::string> LinesInListingOrder(const std::string& root,
                                             const std::vector<std::vector<FolderBlock>>& passes) {
  std::vector<std::string> folders;
  std::function<void(const std::string&)> visit = [&](const std::string& relative) {
    folders.push_back(relative);
    for (const auto& entry : fs::directory_iterator(root + relative))
      if (entry.symlink_status().type() == fs::file_type::directory)
        visit(relative + "/" + entry.path().filename().string());
  };
  visit("");
  std::vector<std::string> lines;
  for (const auto& pass : passes) {
    for (const std::string& folder : folders) {
      for (const FolderBlock& block : pass) {
        if (block.Folder != folder) continue;
        if (!folder.empty()) lines.push_back("*" + folder);
        for (const auto& entry : fs::directory_iterator(root + folder)) {
          const std::string name = entry.path().filename().string();
          if (std::find(block.Names.begin(), block.Names.end(), name) != block.Names.end())
            lines.push_back("    " + name);
        }
      }
    }
  }
  return lines;
}

const std::string kI = std::string(tovr::kNetworkPreset.FindText);
const std::string kR = std::string(tovr::kNetworkPreset.ReplaceText);
const std::string kIk = "file:///C:/Program%20Files/kelv/kelv/";
const std::string kIkkk = "file:///C:/Program%20Files/kelv/kelv/kelv/kelv/";

const LiteralCase kLiteralCases[] = {
    {"NetworkPreset",
     {},
     {{{"", {"index.html"}}, {"/img", {"gallery.html"}}, {"/js", {"both.html"}}},
      {{"", {"menu.js"}}, {"/img/deep", {"photo.js"}}},
      {{"", {"setup.vbs"}}}},
     {{"/index.html",
       "<img src=\"../../kelv/a.png\"><img src=\"../../kelv/b.png\">\r\n<p>kelv/</p>\r\n"},
      {"/menu.js", "var base = '../../kelv/';\nvar up = '../../kelv/';\n\r\n"},
      {"/setup.vbs", "path = \"../../kelv/\"\r\nother = \"../../kelv/\"\r\n"},
      {"/img/gallery.html", "../../kelv/1.png ../../kelv/2.png\r\n"},
      {"/img/deep/photo.js", "../../kelv/\r\n../../kelv/\r\n"},
      {"/js/both.html", "../../kelv/../../kelv/\r\n"}}},
    {"TrailingBarRewritesTwice",
     {"-p", "*.html|", "-f", "kelv/", "-t", "kelv/kelv/"},
     {{{"", {"index.html", "read only.html"}}, {"/img", {"gallery.html"}}, {"/js", {"both.html"}}},
      {{"",
        {"index.HTML", "index.html", "read only.html", "menu.js", "README", "setup.vbs",
         "notes.txt"}},
       {"/img", {"gallery.html"}},
       {"/img/deep", {"photo.js", "index.vbs"}},
       {"/js", {"both.html", "lib.js"}}}},
     {{"/index.html", "<img src=\"" + kIkkk + "a.png\"><img src=\"" + kIkkk +
                          "b.png\">\r\n<p>kelv/kelv/kelv/kelv/</p>\r\n"},
      {"/index.HTML", kIk + "\r\n"},
      {"/read only.html", "<a href=\"../../kelv/kelv/kelv/kelv/x.html\">\n\r\n"},
      {"/menu.js", "var base = '" + kIk + "';\nvar up = '../../kelv/kelv/';\n\r\n"},
      {"/README", "see " + kIk + "\r\n\r\n"},
      {"/setup.vbs", "path = \"../../kelv/kelv/\"\r\nother = \"" + kIk + "\"\r\n"},
      {"/notes.txt", kIk + "\r\n"},
      {"/img/gallery.html", kIkkk + "1.png ../../kelv/kelv/kelv/kelv/2.png\r\n"},
      {"/img/deep/photo.js", kIk + "\r\n" + kIk + "\r\n"},
      {"/img/deep/index.vbs", "../../kelv/kelv/\n\r\n"},
      {"/js/lib.js", "a\r\n../../kelv/kelv/kelv.js\r\n"},
      {"/js/both.html", "../../kelv/kelv/kelv/kelv/" + kIkkk + "\r\n"}}},
};

void PrintTo(const LiteralCase& c, std::ostream* out) { PrintCase(c, out); }

class CliLiteralTest : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(CliLiteralTest, SiteEndsAsSpelledOut) {
  const LiteralCase& c = GetParam();
  TempTree tree;
  BuildSite(tree);
  auto expected = Snapshot(tree.Root(), false);
  for (const auto& [path, bytes] : c.Changed) {
    ASSERT_EQ(expected.count(path), 1u) << path;
    ASSERT_NE(expected[path].Bytes, bytes) << path << " is spelled out but does not change";
    expected[path].Bytes = bytes;
  }
  const std::vector<std::string> lines = LinesInListingOrder(tree.Root(), c.Passes);
  // Spelled out under the CR LF rules.
  std::vector<std::string> args = c.Args;
  args.insert(args.begin(), "--crlf");
  args.push_back(tree.Root());
  std::vector<std::string> dry_args = args;
  dry_args.insert(dry_args.begin(), "--dry-run");
  const auto built = Snapshot(tree.Root(), false);
  const ProgramEnd dry = RunCli(dry_args);
  EXPECT_EQ(SplitLines(dry.Out), lines) << Describe(dry);
  EXPECT_EQ(Snapshot(tree.Root(), false), built);
  const ProgramEnd run = RunCli(args);
  EXPECT_EQ(run.Status(), 0) << Describe(run);
  EXPECT_EQ(run.Err, "") << Describe(run);
  EXPECT_EQ(SplitLines(run.Out), lines) << Describe(run);
  EXPECT_EQ(Snapshot(tree.Root(), false), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CliLiteralTest, ::testing::ValuesIn(kLiteralCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A program that never ends fails the test that waits on it, with its report, and is killed: a
// hang never holds the suite until its timeout.
TEST(ProgramWaits, AProgramThatDoesNotEndIsKilledAndFailsTheTest) {
  ProgramEnd end;
  EXPECT_NONFATAL_FAILURE(end = RunProgram({.Program = "sleep", .Args = {"60"}, .WaitSeconds = 1}),
                          "the program did not end within 1 s and was killed");
  EXPECT_TRUE(end.Hung);
  EXPECT_EQ(end.Signal, SIGKILL);
}

TEST(CliRunTest, OutputEndsEveryLineWithANewlineOnly) {
  TempTree tree;
  BuildSite(tree);
  const ProgramEnd run = RunCli({"-p", "*.js", tree.Root() + "/"});
  EXPECT_EQ(run.Out, "*\n    menu.js\n*/img/deep\n    photo.js\n") << Describe(run);
}

// Enough result lines to fill any output buffer long before the run ends.
void BuildLargeSite(const TempTree& tree) {
  BuildSite(tree);
  for (int i = 0; i < 400; ++i) {
    tree.Write(
        "many/a-page-whose-name-is-long-enough-to-fill-buffers-" + std::to_string(i) + ".html",
        kInstall + "\r\n");
  }
}

// The files must not depend on whether anyone reads the lines: the run goes to its end, and the
// lost lines make it end with status 1.
// Off Windows a run keeps every line ending, as the LF pages there need; --crlf asks for the CR LF
// rules, which on an LF page add a CR before the page's last line end and a stray CR LF after it.
TEST(CliRunTest, LineEndingsAreKeptByDefaultOffWindowsAndCrLfAsksForTheRules) {
  const struct {
    const char* name;
    std::string page;
  } kPages[] = {
      {"LF", "<a href=\"" + kInstall + "x\">\nend\n"},
      {"CR LF", "<a href=\"" + kInstall + "x\">\r\nend\r\n"},
      {"lone CR", "<a href=\"" + kInstall + "x\">\rend\r"},
      {"mixed, no final line end", "<a href=\"" + kInstall + "x\">\r\nmid\nend\rlast"},
  };
  for (const auto& page : kPages) {
    SCOPED_TRACE(page.name);
    std::string kept = page.page;
    kept.replace(kept.find(kInstall), kInstall.size(), kRelative);
    TempTree by_rules;
    by_rules.Write("a.html", page.page);
    RecordingView view;
    std::int32_t changed_count = 0;
    ExchangeRun({by_rules.Root(), "*.html", kInstall, kRelative, true}, view, changed_count);
    const std::string ruled = by_rules.Read("a.html");
    for (const char* option : {"", "--crlf", "--keep-line-endings"}) {
      SCOPED_TRACE(option);
      TempTree tree;
      tree.Write("a.html", page.page);
      std::vector<std::string> args = {"--no-journal", tree.Root()};
      if (*option != '\0') args.insert(args.begin(), option);
      const ProgramEnd run = RunCli(args);
      ASSERT_EQ(run.Status(), 0) << Describe(run);
      const bool keep = std::string_view(option) == "--keep-line-endings" ||
                        (*option == '\0' && kKeepLineEndingsByDefault);
      EXPECT_EQ(tree.Read("a.html"), keep ? kept : ruled);
    }
  }
  // The rules spelled out on an LF page, so that the default is known to spare it something.
  TempTree lf;
  lf.Write("a.html", "<a href=\"" + kInstall + "x\">\nend\n");
  const ProgramEnd run = RunCli({"--crlf", "--no-journal", lf.Root()});
  ASSERT_EQ(run.Status(), 0) << Describe(run);
  EXPECT_EQ(lf.Read("a.html"), "<a href=\"" + kRelative + "x\">\nend\n\r\n");
}

TEST(CliRunTest, UnwritableOutputStillFinishesTheRun) {
  for (const Output output : {Output::Full, Output::ClosedPipe}) {
    TempTree engine_tree;
    TempTree cli_tree;
    BuildLargeSite(engine_tree);
    BuildLargeSite(cli_tree);
    RecordingView view;
    std::int32_t changed_count = 0;
    ExchangeOptions options;
    options.KeepLineEndings = kKeepLineEndingsByDefault;
    ExchangeRun({engine_tree.Root(), kDefaults, kInstall, kRelative, true}, view, changed_count,
                options);

    const ProgramEnd run = RunCli({cli_tree.Root()}, {}, output);
    EXPECT_EQ(run.Status(), 1) << Describe(run);
    EXPECT_EQ(run.Err, "tovr-cli: cannot write the result lines to standard output\n")
        << Describe(run);
    EXPECT_EQ(Snapshot(cli_tree.Root(), false), Snapshot(engine_tree.Root(), false));
  }
}

// A check whose lines could not be written failed as a check (4): a script reads 1 and 5 as
// findings it was shown.
TEST(CliRunTest, ACheckThatCannotWriteItsLinesFailsAsACheck) {
  for (const std::string& page :
       {"x=" + kInstall + "\r\n", std::string("x=file:///c:/program files/kelv/\r\n")}) {
    TempTree tree;
    tree.Write("a.html", page);
    for (const Output output : {Output::Full, Output::ClosedPipe}) {
      const ProgramEnd run = RunCli({"--dry-run", "--check", tree.Root()}, {}, output);
      EXPECT_EQ(run.Status(), 4) << page << Describe(run);
    }
    EXPECT_EQ(tree.Read("a.html"), page);
  }
}

TEST(CliRunTest, EmptyPatternListRunsNothingAndSucceeds) {
  TempTree tree;
  BuildSite(tree);
  const auto built = Snapshot(tree.Root(), true);
  const ProgramEnd run = RunCli({"--files", "", tree.Root()});
  EXPECT_EQ(run.Status(), 0) << Describe(run);
  EXPECT_EQ(run.Out, "") << Describe(run);
  EXPECT_EQ(run.Err, "") << Describe(run);
  EXPECT_EQ(Snapshot(tree.Root(), true), built);
}

// Exit status 3: the folder itself cannot be listed, whether or not a pattern would have tried.
struct ListingCase {
  const char* Name;
  std::string TargetSuffix;
  std::vector<std::string> Options;
  std::errc Reason;
};

void PrintTo(const ListingCase& c, std::ostream* out) { PrintCase(c, out); }

class CliCannotListTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(CliCannotListTest, NamesTheFolderAsGivenAndTheReason) {
  const ListingCase& c = GetParam();
  TempTree tree;
  BuildSite(tree);
  std::vector<std::string> args = c.Options;
  const std::string folder = tree.Root() + c.TargetSuffix;
  args.push_back(folder);
  const ProgramEnd run = RunCli(args);
  EXPECT_EQ(run.Status(), 3) << Describe(run);
  EXPECT_EQ(run.Out, "") << Describe(run);
  EXPECT_EQ(run.Err, "tovr-cli: cannot list " + folder + ": " +
                         std::make_error_code(c.Reason).message() + "\n")
      << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliCannotListTest,
    ::testing::Values(
        ListingCase{"Missing", "/missing", {}, std::errc::no_such_file_or_directory},
        ListingCase{"MissingWithSeparator",
                    "/missing/",
                    {"--dry-run"},
                    std::errc::no_such_file_or_directory},
        ListingCase{
            "MissingWithoutPatterns", "/missing", {"-p", ""}, std::errc::no_such_file_or_directory},
        ListingCase{"AFile", "/index.html", {"--no-subfolders"}, std::errc::not_a_directory},
        ListingCase{"AFileWithSeparator", "/index.html/", {}, std::errc::not_a_directory}),
    [](const auto& info) { return std::string(info.param.Name); });

// Exit status 1. Tests run as root, who may write anywhere; the run is made as the user nobody on
// folders owned by root instead (or, for an ordinary user, on folders closed to everyone).
struct FailureCase {
  const char* Name;
  std::string Folder;  // holds page.html with the text; closed to the running user
  unsigned RootMode;   // its mode when the test runs as root (and the run as nobody)
  unsigned OwnMode;    // its mode when the test runs as an ordinary user
  std::string TargetSuffix;
  std::vector<std::string> ExpectedLines;
};

void PrintTo(const FailureCase& c, std::ostream* out) { PrintCase(c, out); }

class CliFailureLineTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CliFailureLineTest, EndsWithStatusOneAndLeavesTheFile) {
  const FailureCase& c = GetParam();
  TempTree tree;
  const bool as_root = geteuid() == 0;
  constexpr uid_t kNobody = 65534;
  tree.Write(c.Folder + "/page.html", kInstall + "\r\n");
  // nobody must reach the tree through the test's own temporary folder.
  fs::permissions(tree.Root(), fs::perms(0755));
  fs::permissions(tree.Path(c.Folder), fs::perms(as_root ? c.RootMode : c.OwnMode));
  const auto built = Snapshot(tree.Root(), true);

  const ProgramEnd run = as_root ? RunCli({tree.Root() + c.TargetSuffix}, kNobody)
                                 : RunCli({tree.Root() + c.TargetSuffix});
  const auto after = Snapshot(tree.Root(), true);
  // An ordinary user could not remove the tree otherwise.
  fs::permissions(tree.Path(c.Folder), fs::perms(0755));

  EXPECT_EQ(run.Status(), 1) << Describe(run);
  EXPECT_EQ(run.Err, "") << Describe(run);
  EXPECT_EQ(SplitLines(run.Out), c.ExpectedLines) << Describe(run);
  EXPECT_EQ(after, built);
}

const std::string kDenied = std::make_error_code(std::errc::permission_denied).message();

INSTANTIATE_TEST_SUITE_P(
    Cases, CliFailureLineTest,
    ::testing::Values(
        FailureCase{"FileInAFolderItCannotWriteIn",
                    "locked",
                    0755,
                    0555,
                    "/locked",
                    {"!   page.html : " + kDenied}},
        FailureCase{"FolderItCannotWriteInBelowTheTarget",
                    "locked",
                    0755,
                    0555,
                    "",
                    {"*/locked", "!   page.html : " + kDenied}},
        // Each of the three default patterns walks the tree again and meets the folder again.
        FailureCase{
            "SubfolderItCannotList",
            "sealed",
            0700,
            0,
            "",
            {"!   /sealed : " + kDenied, "!   /sealed : " + kDenied, "!   /sealed : " + kDenied}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Exit status 2: nothing runs, and standard error holds the reason and the usage.
struct UsageCase {
  const char* Name;
  std::vector<std::string> ArgsBeforeFolder;
  bool WithFolder;
  std::vector<std::string> ArgsAfterFolder;
  std::string ReasonMentions;
};

void PrintTo(const UsageCase& c, std::ostream* out) { PrintCase(c, out); }

class CliWrongUsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(CliWrongUsageTest, ExplainsInOneLineAndRunsNothing) {
  const UsageCase& c = GetParam();
  TempTree tree;
  BuildSite(tree);
  std::vector<std::string> args = c.ArgsBeforeFolder;
  if (c.WithFolder) args.push_back(tree.Root());
  args.insert(args.end(), c.ArgsAfterFolder.begin(), c.ArgsAfterFolder.end());
  const auto built = Snapshot(tree.Root(), true);

  const ProgramEnd run = RunCli(args);
  EXPECT_EQ(run.Status(), 2) << Describe(run);
  EXPECT_EQ(run.Out, "") << Describe(run);
  const std::string usage = cli::UsageText();
  const std::size_t reason_end = run.Err.find('\n');
  ASSERT_NE(reason_end, std::string::npos) << run.Err;
  const std::string reason = run.Err.substr(0, reason_end);
  EXPECT_TRUE(reason.starts_with("tovr-cli: ")) << reason;
  EXPECT_NE(reason.find(c.ReasonMentions), std::string::npos) << reason;
  EXPECT_EQ(run.Err.substr(reason_end + 1), usage) << Describe(run);
  EXPECT_EQ(Snapshot(tree.Root(), true), built);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliWrongUsageTest,
    ::testing::Values(UsageCase{"UnknownOption", {"--bogus"}, true, {}, "--bogus"},
                      UsageCase{"BothPresets", {"-n", "-l"}, true, {}, "--local"},
                      UsageCase{"BothPresetsLong", {"--local"}, true, {"--network"}, "--local"},
                      UsageCase{"MissingFolder", {"-p", "*.html"}, false, {}, "FOLDER"},
                      UsageCase{"EmptyFolder", {""}, false, {}, "FOLDER"},
                      UsageCase{"ExtraArgument", {}, true, {"extra"}, "extra"},
                      UsageCase{"FilesWithoutList", {}, true, {"--files"}, "--files"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(CliPrintTest, VersionGoesToStandardOutput) {
  const ProgramEnd run = RunCli({"--version"});
  EXPECT_EQ(run.Status(), 0) << Describe(run);
  EXPECT_EQ(run.Out, std::string("tovr-cli ") + TOVR_VERSION + "\n") << Describe(run);
  EXPECT_EQ(run.Err, "") << Describe(run);
}

TEST(CliPrintTest, HelpShowsUsageAndExamplesAndRunsNothing) {
  for (const char* flag : {"-h", "--help"}) {
    TempTree tree;
    BuildSite(tree);
    const auto built = Snapshot(tree.Root(), true);
    const ProgramEnd run = RunCli({tree.Root(), flag});
    EXPECT_EQ(run.Status(), 0) << flag << "\n" << Describe(run);
    EXPECT_EQ(run.Err, "") << flag << "\n" << Describe(run);
    EXPECT_TRUE(run.Out.starts_with(cli::UsageText())) << Describe(run);
    EXPECT_NE(run.Out.find("tovr-cli --network /srv/www/kelv\n"), std::string::npos)
        << Describe(run);
    EXPECT_NE(run.Out.find("--dry-run /srv/www/kelv\n"), std::string::npos) << Describe(run);
    EXPECT_EQ(Snapshot(tree.Root(), true), built) << flag;
  }
}

// ---- The run journal, undo, the diff preview and JSON lines ----

// What undo must give back of each file: its bytes, mode, owner, and which other names it shares
// its inode with.
TreeSnapshot FilesBelow(const std::string& root) {
  return SnapshotTree(root, {.FilesOnly = true, .Owners = true});
}

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class CliJournalTest : public ::testing::Test {
 protected:
  CliJournalTest() {
    // Pages in the shapes undo must give back: another owner, a narrow mode, two hard-linked
    // names, CR LF and LF endings, UTF-16 with its mark, and a folder below.
    site_.Write("index.html", "<a href=\"" + kInstall + "x\">\r\nend\r\n");
    site_.Write("menu.js", "var base = '" + kInstall + "';\nvar up = 1;\n");
    fs::permissions(site_.Path("menu.js"), fs::perms(0640));
    EXPECT_EQ(chown(site_.Path("menu.js").c_str(), 65534, 65534), 0);
    site_.Write("deep/a.html", kInstall + "one");
    EXPECT_EQ(link(site_.Path("deep/a.html").c_str(), site_.Path("deep/a-link.txt").c_str()), 0);
    std::string utf16 = "\xFF\xFE";
    for (const char c : kInstall + "\r\n") utf16 += std::string{c, '\0'};
    site_.Write("deep/wide.html", utf16);
    site_.Write("deep/plain.js", "nothing here\n");
  }

  ProgramEnd Cli(std::vector<std::string> args) {
    return RunCli(args, {}, Output::File, state_.Root(), site_.Root());
  }

  TempTree site_;
  TempTree state_;
};

TEST_F(CliJournalTest, UndoGivesEveryFileBackByteForByteWithItsModeOwnerAndLinks) {
  const auto before = FilesBelow(site_.Root());
  const ProgramEnd run = Cli({site_.Root()});
  ASSERT_EQ(run.Status(), 0) << Describe(run);
  // Pattern by pattern: the html files, then the js file.
  const std::vector<std::string> rewritten{"    index.html", "*/deep", "    a.html",
                                           "    wide.html", "    menu.js"};
  ASSERT_EQ(SplitLines(run.Out), rewritten) << Describe(run);
  ASSERT_NE(FilesBelow(site_.Root()), before);

  const ProgramEnd undo = Cli({"--undo"});
  EXPECT_EQ(undo.Status(), 0) << Describe(undo);
  // The same lines as the run: undo lists what it put back as a run lists what it rewrote.
  EXPECT_EQ(SplitLines(undo.Out), rewritten) << Describe(undo);
  EXPECT_EQ(FilesBelow(site_.Root()), before);
  EXPECT_EQ(InodeOf(site_.Path("deep/a.html")), InodeOf(site_.Path("deep/a-link.txt")));

  // Undone twice changes nothing, and says so.
  site_.Write("deep/plain.js", "touched\n");
  const auto after_undo = FilesBelow(site_.Root());
  const ProgramEnd again = Cli({"--undo"});
  EXPECT_EQ(again.Status(), 0) << Describe(again);
  EXPECT_EQ(again.Out, "") << Describe(again);
  EXPECT_NE(again.Err.find("undone already"), std::string::npos) << Describe(again);
  EXPECT_EQ(FilesBelow(site_.Root()), after_undo);
}

TEST_F(CliJournalTest, FilesChangedOrGoneSinceTheRunAreRefusedAndKept) {
  const ProgramEnd run = Cli({site_.Root()});
  ASSERT_EQ(run.Status(), 0) << Describe(run);
  site_.Write("index.html", "edited by hand\n");
  fs::remove(site_.Path("deep/wide.html"));
  const std::string menu_before_undo = site_.Read("menu.js");

  const ProgramEnd undo = Cli({"--undo"});
  EXPECT_EQ(undo.Status(), 1) << Describe(undo);
  EXPECT_EQ(
      SplitLines(undo.Out),
      (std::vector<std::string>{"!   index.html : changed since the run", "*/deep", "    a.html",
                                "!   wide.html : no longer there", "    menu.js"}))
      << Describe(undo);
  EXPECT_EQ(site_.Read("index.html"), "edited by hand\n");
  EXPECT_NE(site_.Read("menu.js"), menu_before_undo);
  EXPECT_EQ(site_.Read("deep/a.html"), kInstall + "one");
}

TEST_F(CliJournalTest, RunsAreListedNewestFirstAndAnyOneCanBeUndone) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-p", "*.html", site_.Root()},
        {"-f", kInstall, "-t", "ABS/", "-p", "*.js", site_.Root()}}) {
    const ProgramEnd run = Cli(args);
    ASSERT_EQ(run.Status(), 0) << Describe(run);
  }
  const ProgramEnd runs = Cli({"--runs"});
  ASSERT_EQ(runs.Status(), 0) << Describe(runs);
  const std::vector<std::string> lines = SplitLines(runs.Out);
  ASSERT_EQ(lines.size(), 2u) << runs.Out;
  EXPECT_NE(lines[0].find("\"" + kInstall + "\" -> \"ABS/\"  1 file"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("\"" + kInstall + "\" -> \"" + kRelative + "\"  3 files"),
            std::string::npos)
      << lines[1];
  EXPECT_GT(lines[0].substr(0, lines[0].find(' ')), lines[1].substr(0, lines[1].find(' ')));

  // The older run, by its id: its html files come back, the newer run's js file stays.
  const std::string older = lines[1].substr(0, lines[1].find(' '));
  const std::string js = site_.Read("menu.js");
  const ProgramEnd undo = Cli({"--undo", older});
  EXPECT_EQ(undo.Status(), 0) << Describe(undo);
  EXPECT_EQ(site_.Read("index.html"), "<a href=\"" + kInstall + "x\">\r\nend\r\n");
  EXPECT_EQ(site_.Read("menu.js"), js);
  const ProgramEnd listed = Cli({"--runs"});
  EXPECT_NE(SplitLines(listed.Out).at(1).find("undone"), std::string::npos) << Describe(listed);
  EXPECT_EQ(SplitLines(listed.Out).at(0).find("undone"), std::string::npos) << Describe(listed);
}

TEST_F(CliJournalTest, AFileRewrittenByTwoPatternsComesBackToItsTextFromBeforeTheRun) {
  const auto before = FilesBelow(site_.Root());
  // "A" becomes "AB" under each pattern in turn: the file holds "ABB" after the run.
  site_.Write("twice.html", "A x A\n");
  const auto with_twice = FilesBelow(site_.Root());
  const ProgramEnd run = Cli({"-f", "A", "-t", "AB", "-p", "twice.html | *.html", site_.Root()});
  ASSERT_EQ(run.Status(), 0) << Describe(run);
  ASSERT_EQ(site_.Read("twice.html"),
            kKeepLineEndingsByDefault ? "ABB x ABB\n" : "ABB x ABB\n\r\n");
  const ProgramEnd undo = Cli({"--undo"});
  EXPECT_EQ(undo.Status(), 0) << Describe(undo);
  EXPECT_EQ(FilesBelow(site_.Root()), with_twice);
  EXPECT_NE(with_twice, before);
}

TEST_F(CliJournalTest, AFileRewrittenThroughTwoNamesGoesBackToItsTextFromBeforeTheRun) {
  site_.Write("twice.html", "Q7 x Q7\n");
  ASSERT_EQ(symlink("twice.html", site_.Path("twice.js").c_str()), 0);
  const auto before = FilesBelow(site_.Root());
  // Each pattern reaches the file by another name, so it is rewritten twice.
  const ProgramEnd run = Cli({"-f", "Q7", "-t", "Q7Z", "-p", "*.html | *.js", site_.Root()});
  ASSERT_EQ(SplitLines(run.Out), (std::vector<std::string>{"    twice.html", "    twice.js"}))
      << Describe(run);
  ASSERT_EQ(site_.Read("twice.html"),
            kKeepLineEndingsByDefault ? "Q7ZZ x Q7ZZ\n" : "Q7ZZ x Q7ZZ\n\r\n");
  const ProgramEnd undo = Cli({"--undo"});
  EXPECT_EQ(undo.Status(), 0) << Describe(undo);
  // One file, put back once, under the name the run first reached it by.
  EXPECT_EQ(SplitLines(undo.Out), std::vector<std::string>{"    twice.html"}) << Describe(undo);
  EXPECT_EQ(FilesBelow(site_.Root()), before);
  EXPECT_TRUE(fs::is_symlink(site_.Path("twice.js")));
}

TEST(CliJournalPlaceTest, AnUnwritableJournalIsSaidOnceFirstAndTheRunStillRuns) {
  TempTree site;
  TempTree plain;
  BuildSite(site);
  TempTree expected_site;
  BuildSite(expected_site);
  const ProgramEnd without = RunCli({"--no-journal", expected_site.Root()});
  // A file where the journal's folder would be.
  plain.Write("state", "not a folder");
  const ProgramEnd run = RunCli({site.Root()}, {}, Output::File, plain.Path("state"));
  std::vector<std::string> expected = SplitLines(without.Out);
  expected.insert(expected.begin(), "!   journal : Not a directory");
  EXPECT_EQ(SplitLines(run.Out), expected) << Describe(run);
  EXPECT_EQ(run.Status(), 1) << Describe(run);
  EXPECT_EQ(Snapshot(site.Root(), false), Snapshot(expected_site.Root(), false));
}

TEST(CliJournalPlaceTest, NoJournalKeepsNothing) {
  TempTree site;
  TempTree state;
  BuildSite(site);
  const ProgramEnd run = RunCli({"--no-journal", site.Root()}, {}, Output::File, state.Root());
  ASSERT_EQ(run.Status(), 0) << Describe(run);
  EXPECT_FALSE(fs::exists(state.Path("tovr")));
  const ProgramEnd undo = RunCli({"--undo"}, {}, Output::File, state.Root());
  EXPECT_EQ(undo.Status(), 1) << Describe(undo);
  EXPECT_NE(undo.Err.find("no run in the journal"), std::string::npos) << Describe(undo);
}

// Runs `command` through the shell; its exit status.
int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CliDiffTest, TheDiffAppliedWithPatchGivesTheRewrittenTree) {
  TempTree site;
  BuildSite(site);
  // Changes far apart in one file make two hunks; a last line without its ending stays so.
  std::string long_page;
  for (int i = 0; i < 20; ++i) long_page += "line " + std::to_string(i) + "\n";
  site.Write("long.html", kInstall + "\n" + long_page + kInstall + "\n" + long_page + kInstall);
  // Names that the header lines must quote for patch and git to read them back.
  for (const char* name : {"my pages/a b.html", "q\"uote.html", "back\\slash.html", "tab\tx.html"})
    site.Write(name, kInstall + "\r\n");
  // Only the bytes of the text change with kept line endings; by default the endings change too.
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "line endings kept" : "CR LF");
    TempTree copy;
    fs::copy(site.Root(), copy.Path("a"), fs::copy_options::recursive);
    fs::copy(site.Root(), copy.Path("b"), fs::copy_options::recursive);
    std::vector<std::string> args{"--dry-run", "--diff", "-p", "*.*", copy.Path("a")};
    if (keep) args.insert(args.begin(), "--keep-line-endings");
    const ProgramEnd preview = RunCli(args);
    ASSERT_EQ(preview.Status(), 0) << Describe(preview);
    ASSERT_NE(preview.Out.find("--- a/img/gallery.html\n+++ b/img/gallery.html\n@@ "),
              std::string::npos)
        << Describe(preview);
    TempTree out;
    out.Write("run.diff", preview.Out);
    args.erase(args.begin() + (keep ? 1 : 0), args.begin() + (keep ? 3 : 2));
    args.back() = copy.Path("a");
    const ProgramEnd run = RunCli(args);
    ASSERT_EQ(run.Status(), 0) << Describe(run);

    EXPECT_EQ(
        Shell("cd '" + copy.Path("b") + "' && git apply --check '" + out.Path("run.diff") + "'"),
        0);
    ASSERT_EQ(Shell("patch -s -p1 -d '" + copy.Path("b") + "' < '" + out.Path("run.diff") + "'"),
              0);
    EXPECT_EQ(Snapshot(copy.Path("b"), false), Snapshot(copy.Path("a"), false));
  }
}

TEST(CliDiffTest, AUtf16FileIsShownInUtf8AndSaysSo) {
  TempTree site;
  std::u16string text = u"caf\u00e9\r\nx=";
  for (const char c : kInstall + "\r\n") text += static_cast<char16_t>(c);
  std::string utf16 = "\xFE\xFF";
  for (const char16_t unit : text) utf16 += std::string{char(unit >> 8), char(unit & 0xFF)};
  site.Write("wide.html", utf16);
  const ProgramEnd preview = RunCli({"--dry-run", "--diff", site.Root()});
  EXPECT_EQ(preview.Status(), 0) << Describe(preview);
  EXPECT_EQ(preview.Out,
            "--- a/wide.html\t(UTF-16BE, shown in UTF-8)\n"
            "+++ b/wide.html\t(UTF-16BE, shown in UTF-8)\n"
            "@@ -1,2 +1,2 @@\n"
            " caf\xC3\xA9\r\n"
            "-x=" +
                kInstall +
                "\r\n"
                "+x=" +
                kRelative + "\r\n")
      << Describe(preview);
}

TEST(CliJsonTest, EveryResultLineIsOneJsonObject) {
  TempTree site;
  site.Write("a.html", kInstall);
  site.Write("sub/b.js", kInstall + " and " + kInstall);
  site.Write("sub/bin.html", std::string("\0", 1) + kInstall);
  for (const bool dry : {true, false}) {
    std::vector<std::string> args{"--json", site.Root()};
    if (dry) args.insert(args.begin(), "--dry-run");
    const ProgramEnd run = RunCli(args);
    EXPECT_EQ(run.Status(), 1) << Describe(run);
    std::vector<nlohmann::json> objects;
    for (const std::string& line : SplitLines(run.Out))
      objects.push_back(nlohmann::json::parse(line));
    // Pattern by pattern, as the text lines: each pattern's walk shows its folder again.
    const std::vector<nlohmann::json> expected{
        {{"kind", "file"}, {"folder", ""}, {"name", "a.html"}, {"replacements", 1}},
        {{"kind", "header"}, {"folder", "sub"}},
        {{"kind", "failure"},
         {"folder", "sub"},
         {"name", "bin.html"},
         {"reason", "not a text file"}},
        {{"kind", "header"}, {"folder", "sub"}},
        {{"kind", "file"}, {"folder", "sub"}, {"name", "b.js"}, {"replacements", 2}}};
    // The totals come last, counting each folder and file once however many patterns see it.
    ASSERT_FALSE(objects.empty());
    nlohmann::json totals = objects.back();
    objects.pop_back();
    EXPECT_EQ(objects, expected) << Describe(run);
    EXPECT_TRUE(totals["seconds"].is_number()) << totals;
    EXPECT_EQ(totals.contains("run_id"), !dry) << totals;
    totals.erase("seconds");
    totals.erase("run_id");
    EXPECT_EQ(totals, (nlohmann::json{{"kind", "summary"},
                                      {"dry_run", dry},
                                      {"folders", 2},
                                      {"files", 3},
                                      {"rewritten", 2},
                                      {"replacements", 3},
                                      {"failures", 1},
                                      {"notices", 0}}));
  }
}

}  // namespace
}  // namespace tovr::testing
