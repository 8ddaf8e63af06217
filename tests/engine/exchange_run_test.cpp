/*
 * These tests check the lines a run shows, the files it rewrites and its summary for plain,
 * failing, excluded, dry and stopped runs. Each test builds a tree, runs a request through
 * RunExchange or ExchangeRun, and compares the recording view's lines. Expected orders are built
 * from the system's own listings through ListedBySystem, so any reordering by the engine shows up.
 * Faults are injected at named points to make a single file or folder fail, and the fixture clears
 * them after each test.
 */
#include "engine/exchange_run.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "engine/fault_injection.h"
#include "engine/file_system.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_snapshot.h"

namespace tovr {
namespace {

using testing::RecordingView;
using testing::SnapshotTree;
using testing::TempTree;
using testing::TreeSnapshot;
using Lines = std::vector<std::string>;

using Outcome = testing::RunOutcome;

// The third argument turns the subfolder walk on or off, and the pattern list is split on "|".
Outcome RunExchange(const std::string& target, const std::string& patterns, bool subfolders = true,
                    const std::string& find = "AB", const std::string& replace = "CD",
                    ExchangeOptions options = {}) {
  return testing::RunRequest({target, patterns, find, replace, subfolders}, options);
}

// A result line or path written with "/" as it reads on this system.
std::string Native(std::string text) {
  for (char& c : text)
    if (c == '/') c = kPathSeparator;
  return text;
}

// What the system lists in `folder`, in its own order, read without the engine: real folders are
// subfolders, every other entry a file. The expected order of a run is built from this, so that a
// listing the engine reorders shows.
struct SystemListing {
  Lines Files;
  Lines Subfolders;
};

// symlink_status is used, so a link to a folder is put among the files, as the walk treats it. The
// order is whatever directory_iterator yields.
SystemListing ListedBySystem(const std::string& folder) {
  SystemListing listing;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const bool is_folder = entry.symlink_status().type() == std::filesystem::file_type::directory;
    (is_folder ? listing.Subfolders : listing.Files).push_back(entry.path().filename().string());
  }
  return listing;
}

Lines ListedFiles(const std::string& folder) { return ListedBySystem(folder).Files; }

// Each test gets a fresh temporary tree, and TearDown removes any injected fault.
class ExchangeRunTest : public ::testing::Test {
 protected:
  void TearDown() override { ClearFaults(); }
  TempTree tree;
};

TEST_F(ExchangeRunTest, HeaderLinesDependOnTheTrailingSeparator) {
  tree.Write("a.html", "AB\r\n");
  tree.Write("img/b.html", "AB\r\n");
  tree.Write("img/c.html", "no text\r\n");

  // Without a trailing separator the target folder gets no header line of its own. Subfolders get
  // "*" plus their path below the target, and c.html, which lacks "AB", gets no line.
  Outcome plain = RunExchange(tree.Root(), "*.html");
  EXPECT_EQ(plain.view.Lines, (Lines{"    a.html", Native("*/img"), "    b.html"}));
  EXPECT_EQ(plain.changed, 2);
  // The view is cleared once at the start. Clearing is left enabled because something was
  // rewritten.
  EXPECT_EQ(plain.view.ClearEnabled, true);
  EXPECT_EQ(plain.view.Clears, 1);

  // Both pages are restored to "AB" first, since the previous run already rewrote them.
  tree.Write("a.html", "AB\r\n");
  tree.Write("img/b.html", "AB\r\n");
  Outcome trailing = RunExchange(tree.Root() + kPathSeparator, "*.html");
  // A trailing separator adds a bare "*" header for the target folder itself.
  EXPECT_EQ(trailing.view.Lines, (Lines{"*", "    a.html", Native("*/img"), "    b.html"}));
}

TEST_F(ExchangeRunTest, PatternsRunOneAfterAnotherOverTheWholeTree) {
  tree.Write("a.html", "AB\r\n");
  tree.Write("a.js", "AB\r\n");
  tree.Write("a.vbs", "AB\r\n");
  tree.Write("a.css", "AB\r\n");
  tree.Write("sub/b.html", "AB\r\n");
  tree.Write("sub/b.js", "AB\r\n");
  const auto before_css = tree.Read("a.css");

  // Each pattern walks the whole tree before the next starts, so sub is visited twice. Five files
  // are rewritten, and a.css, which no pattern selects, is left byte for byte.
  Outcome outcome = RunExchange(tree.Root(), "*.html | *.js | *.vbs");
  EXPECT_EQ(outcome.view.Lines, (Lines{"    a.html", Native("*/sub"), "    b.html", "    a.js",
                                       Native("*/sub"), "    b.js", "    a.vbs"}));
  EXPECT_EQ(outcome.changed, 5);
  EXPECT_EQ(tree.Read("sub/b.js"), "CD\r\n");
  EXPECT_EQ(tree.Read("a.css"), before_css);
}

TEST_F(ExchangeRunTest, TrailingBarAddsAnEveryFilePatternThatSeesEarlierRewrites) {
  tree.Write("a.html", "AB\r\n");
  tree.Write("b.txt", "AB\r\n");
  // The replacement holds the text, so the second pattern finds it again in the rewritten page.
  Outcome outcome = RunExchange(tree.Root(), "*.html|", true, "AB", "xABx");
  const Lines all_files = ListedFiles(tree.Root());
  Lines expected = {"    a.html"};
  for (const std::string& name : all_files) expected.push_back("    " + name);
  EXPECT_EQ(outcome.view.Lines, expected);
  EXPECT_EQ(tree.Read("a.html"), "xxABxx\r\n");
  EXPECT_EQ(tree.Read("b.txt"), "xABx\r\n");
  EXPECT_EQ(outcome.changed, 3);
}

TEST_F(ExchangeRunTest, OneHeaderPerFolderAndFilesInListingOrder) {
  for (const char* name : {"p.html", "q.html", "r.html", "s.html"})
    tree.Write(std::string("d/") + name, "AB");
  tree.Write("d/t.html", "none");
  Outcome outcome = RunExchange(tree.Root(), "*.html");
  // One header for d although four pages match, then the pages in d's listing order. t.html has no
  // "AB" and gets no line.
  Lines expected = {Native("*/d")};
  for (const std::string& name : ListedFiles(tree.Path("d")))
    if (name != "t.html") expected.push_back("    " + name);
  EXPECT_EQ(outcome.view.Lines, expected);
}

TEST_F(ExchangeRunTest, VisitsFoldersDepthFirstInListingOrder) {
  // Uppercase, hidden and numbered folder names are included, so any sorting by the engine would
  // change the expected order.
  for (const char* folder : {"a", "a/a1", "a/a2", "a/A3", "b", ".hidden", "b/deep/deeper", "m", "Z",
                             "c9", "c10", "m/x", "m/y", "m/x/z"})
    tree.Write(std::string(folder) + "/f.html", "AB");
  // Expected order worked out from the system's listings: each folder, then its subfolders.
  Lines expected;
  std::function<void(const std::string&)> visit = [&](const std::string& relative) {
    // Only folders holding a page get a header. b/deep holds only a subfolder, so it gets none,
    // while all 14 pages are rewritten.
    if (!relative.empty() && std::filesystem::exists(tree.Path(relative) + "/f.html")) {
      expected.push_back(Native(std::string("*/") + relative));
      expected.push_back("    f.html");
    }
    for (const std::string& sub : ListedBySystem(tree.Path(relative)).Subfolders)
      visit(relative.empty() ? sub : relative + "/" + sub);
  };
  visit("");
  Outcome outcome = RunExchange(tree.Root(), "*.html");
  EXPECT_EQ(outcome.view.Lines, expected);
  EXPECT_EQ(outcome.changed, 14);
}

TEST_F(ExchangeRunTest, WithoutSubfoldersOnlyTheTargetFolder) {
  tree.Write("a.html", "AB");
  tree.Write("sub/b.html", "AB");
  Outcome outcome = RunExchange(tree.Root(), "*.html", false);
  EXPECT_EQ(outcome.view.Lines, (Lines{"    a.html"}));
  EXPECT_EQ(tree.Read("sub/b.html"), "AB");
}

TEST_F(ExchangeRunTest, ClearStateFollowsTheRunButNotAnUnlistableTarget) {
  tree.Write("a.html", "nothing");
  Outcome none = RunExchange(tree.Root(), "*.html");
  EXPECT_TRUE(none.view.Lines.empty());
  // Nothing matched, so clearing ends disabled.
  EXPECT_EQ(none.view.ClearEnabled, false);
  EXPECT_FALSE(none.summary.TargetError);

  for (bool subfolders : {true, false}) {
    Outcome missing = RunExchange(tree.Path("missing"), "*.html", subfolders);
    EXPECT_EQ(missing.view.Clears, 1);
    EXPECT_TRUE(missing.view.Lines.empty());
    // For a missing target the view is still cleared once. Clearing is never set either way, and
    // the summary reports a target error.
    EXPECT_FALSE(missing.view.ClearEnabled.has_value());
    EXPECT_TRUE(missing.summary.TargetError);
    EXPECT_EQ(missing.changed, 0);
  }

  // An empty pattern list clears the view and leaves clearing unset, like a missing target.
  Outcome empty_list = RunExchange(tree.Root(), "");
  EXPECT_EQ(empty_list.view.Clears, 1);
  EXPECT_FALSE(empty_list.view.ClearEnabled.has_value());
  EXPECT_EQ(empty_list.changed, 0);
}

TEST_F(ExchangeRunTest, FileThatCannotBeWrittenGetsAFailureLineAndTheRunGoesOn) {
  tree.Write("sub/a.html", "AB");
  tree.Write("sub/b.html", "AB");
  InjectFault(FaultPoint::Replace, EACCES, 0, "b.html");
  Outcome outcome = RunExchange(tree.Root(), "*.html");
  Lines expected = {Native("*/sub")};
  for (const std::string& name : ListedFiles(tree.Path("sub")))
    expected.push_back(name == "b.html" ? "!   b.html : Permission denied" : "    a.html");
  EXPECT_EQ(outcome.view.Lines, expected);
  EXPECT_EQ(outcome.changed, 1);
  EXPECT_EQ(outcome.summary.FailureLines, 1);
  EXPECT_EQ(tree.Read("sub/b.html"), "AB");
  // One page was rewritten, so clearing ends enabled despite the failure.
  EXPECT_EQ(outcome.view.ClearEnabled, true);
}

TEST_F(ExchangeRunTest, FileThatCannotBeReadGetsAFailureLine) {
  tree.Write("a.html", "AB");
  InjectFault(FaultPoint::ReadFile, EIO, 0, "a.html");
  Outcome outcome = RunExchange(tree.Root(), "*.html");
  EXPECT_EQ(outcome.view.Lines, (Lines{"!   a.html : Input/output error"}));
  EXPECT_EQ(outcome.changed, 0);
  // The only file failed and none was rewritten, so clearing ends disabled.
  EXPECT_EQ(outcome.view.ClearEnabled, false);
}

TEST_F(ExchangeRunTest, UnlistableSubfolderGetsALineAndTheWalkGoesOn) {
  tree.Write("locked/a.html", "AB");
  tree.Write("open/b.html", "AB");
  InjectFault(FaultPoint::OpenFolder, EACCES, 0, Native("/locked"));
  Outcome outcome = RunExchange(tree.Root(), "*.html");
  EXPECT_EQ(tree.Read("locked/a.html"), "AB");
  EXPECT_EQ(tree.Read("open/b.html"), "CD\r\n");
  const Lines open_lines = {Native("*/open"), "    b.html"};
  // A folder failure line names the folder by its path below the target, starting with a
  // separator. The walk then goes on with the next subfolder.
  const Lines locked_line = {Native("!   /locked : Permission denied")};
  Lines expected;
  for (const std::string& name : ListedBySystem(tree.Root()).Subfolders)
    for (const auto& line : name == "open" ? open_lines : locked_line) expected.push_back(line);
  EXPECT_EQ(outcome.view.Lines, expected);
  EXPECT_EQ(outcome.view.ClearEnabled, true);
  EXPECT_EQ(outcome.summary.FailureLines, 1);
}

#ifndef _WIN32
// Which of the tree's files hold the replacement now, "/" between folders, sorted.
Lines RewrittenFiles(const TempTree& tree) {
  Lines files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.Root())) {
    if (!entry.is_regular_file()) continue;
    if (testing::ReadBytes(entry.path().string()).starts_with("CD"))
      files.push_back(std::filesystem::relative(entry.path(), tree.Root()).generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Each case runs dry and then for real on a fresh tree. The dry run must write nothing, and its
// lines must equal the real run's.
TEST_F(ExchangeRunTest, ExcludedFoldersAndFilesAreLeftOutAndADryRunSaysTheSame) {
  struct Case {
    const char* name;
    std::string patterns;
    std::vector<std::string> excludes;
    bool include_vcs;
    Lines rewritten;
  };
  const Lines everything = {"a.html",
                            "a.min.js",
                            "b.js",
                            "docs/new/n.html",
                            "docs/old/o.html",
                            "node_modules/m.html",
                            "sub/docs/old/s.html"};
  const auto without = [&](const Lines& left_out) {
    Lines kept;
    for (const std::string& file : everything)
      if (std::find(left_out.begin(), left_out.end(), file) == left_out.end()) kept.push_back(file);
    return kept;
  };
  // .git/HEAD is written in every tree but is rewritten only when IncludeVcs is set. "old/"
  // excludes folders named old at any depth. A "!" piece in the pattern list, with or without a
  // space after it, excludes like an entry in Excludes.
  const Case cases[] = {
      {"version control left alone", "*.*", {}, false, everything},
      {"version control asked for",
       "*.*",
       {},
       true,
       [&] {
         Lines all = everything;
         all.insert(all.begin(), ".git/HEAD");
         return all;
       }()},
      {"a folder by name", "*.*", {"node_modules"}, false, without({"node_modules/m.html"})},
      {"a folder by path", "*.*", {"docs/old"}, false, without({"docs/old/o.html"})},
      {"folders by name at any depth",
       "*.*",
       {"old/"},
       false,
       without({"docs/old/o.html", "sub/docs/old/s.html"})},
      {"files by name", "*.html | *.js", {"*.min.js"}, false, without({"a.min.js"})},
      {"a file by path", "*.*", {"docs/new/n.html"}, false, without({"docs/new/n.html"})},
      {"marked in the pattern list",
       "*.html | *.js | !node_modules | ! *.min.js",
       {},
       false,
       without({"node_modules/m.html", "a.min.js"})},
      {"both together",
       "*.* | !docs",
       {"sub"},
       false,
       without({"docs/new/n.html", "docs/old/o.html", "sub/docs/old/s.html"})},
  };
  for (const Case& c : cases) {
    TempTree site;
    for (const std::string& file : everything) site.Write(file, "AB\r\n");
    site.Write(".git/HEAD", "AB\r\n");
    ExchangeOptions options;
    options.Excludes = c.excludes;
    options.IncludeVcs = c.include_vcs;
    options.DryRun = true;
    const Outcome dry = RunExchange(site.Root(), c.patterns, true, "AB", "CD", options);
    EXPECT_EQ(RewrittenFiles(site), Lines{}) << c.name;
    options.DryRun = false;
    const Outcome run = RunExchange(site.Root(), c.patterns, true, "AB", "CD", options);
    EXPECT_EQ(RewrittenFiles(site), c.rewritten) << c.name;
    EXPECT_EQ(run.view.Lines, dry.view.Lines) << c.name;
    EXPECT_EQ(run.summary.FailureLines, 0) << c.name;
  }
}

TEST_F(ExchangeRunTest, AnExcludedFolderIsNeverOpened) {
  tree.Write("node_modules/m.html", "AB");
  tree.Write("a.html", "AB");
  // The folder cannot be opened: a run that tried would say so.
  InjectFault(FaultPoint::OpenFolder, EACCES, 0, Native("/node_modules"));
  // With "XY" nothing would be rewritten anyway. The only line is the folder failure, which shows
  // the run tried to open node_modules.
  const Outcome tried = RunExchange(tree.Root(), "*.html", true, "XY", "CD");
  EXPECT_EQ(tried.view.Lines, Lines{Native("!   /node_modules : Permission denied")});

  InjectFault(FaultPoint::OpenFolder, EACCES, 0, Native("/node_modules"));
  const Outcome left_out = RunExchange(tree.Root(), "*.html | !node_modules", true, "AB", "CD");
  // No failure line here shows that the excluded folder was never opened, even though the same
  // fault was set.
  EXPECT_EQ(left_out.view.Lines, Lines{"    a.html"});
  EXPECT_EQ(left_out.summary.FailureLines, 0);
  EXPECT_EQ(tree.Read("node_modules/m.html"), "AB");
}

TEST_F(ExchangeRunTest, AMarkedPieceThatIsNoGlobStopsTheRunBeforeItStarts) {
  tree.Write("a.html", "AB");
  const TreeSnapshot before = SnapshotTree(tree.Root());
  // "cache[" has an unclosed bracket. The run reports the bad exclusion as its only line and
  // changes nothing in the tree.
  const Outcome outcome = RunExchange(tree.Root(), "*.html | !cache[", true, "AB", "CD");
  EXPECT_EQ(outcome.view.Lines,
            Lines{"!   !cache[ : " + MakeError(RunError::BadExclusion).message()});
  EXPECT_EQ(outcome.summary.FailureLines, 1);
  EXPECT_EQ(SnapshotTree(tree.Root()), before);
}

TEST_F(ExchangeRunTest, PipesAndOtherSpecialEntriesAreSkippedSilently) {
  tree.Write("a.txt", "AB");
  ASSERT_EQ(mkfifo(tree.Path("pipe").c_str(), 0644), 0);
  // The FIFO and a link back to the folder itself are skipped without a line. Following the link
  // would otherwise walk the same folder again.
  ASSERT_EQ(symlink(".", tree.Path("loop").c_str()), 0);
  Outcome outcome = RunExchange(tree.Root(), "*.*", true, "", "");
  EXPECT_EQ(outcome.view.Lines, (Lines{"    a.txt"}));
}
#endif

#ifndef _WIN32
TEST_F(ExchangeRunTest, FileSystemRootAsTargetStartsFromTheRoot) {
  // Only the header rule and the path joining are checked here; a run over "/" with a text that no
  // file holds would read the whole machine.
  FolderListing listing;
  // An empty path lists the file system's root without error.
  ASSERT_FALSE(ListFolder("", listing));
  EXPECT_FALSE(listing.Subfolders.empty());
  // No file matches, and subfolders are off, so nothing below "/" is read.
  Outcome outcome = RunExchange("/", "no-such-name.*", false);
  EXPECT_FALSE(outcome.summary.TargetError);
  EXPECT_TRUE(outcome.view.Lines.empty());
}
#endif

#ifndef _WIN32
TEST_F(ExchangeRunTest, DeepChainWithSiblingsIsWalkedWhole) {
  // Deeper than the folders kept open on the way down, with a sibling at every level to climb to.
  std::string chain;
  // 150 levels of d, each with a sibling folder e, force the walk to climb back past the folders
  // it keeps open.
  for (int depth = 0; depth < 150; ++depth) {
    chain += depth == 0 ? "d" : "/d";
    tree.MakeFolder(chain + "/e");
  }
  tree.Write(chain + "/f.html", "AB");
  tree.Write("d/e/g.html", "AB");
  const Outcome outcome = RunExchange(tree.Root(), "*.html");
  EXPECT_EQ(outcome.changed, 2);
  EXPECT_EQ(tree.Read(chain + "/f.html"), "CD\r\n");
  EXPECT_EQ(tree.Read("d/e/g.html"), "CD\r\n");
  const Lines deep = {"*/" + chain, "    f.html"};
  const Lines shallow = {"*/d/e", "    g.html"};
  const SystemListing first = ListedBySystem(tree.Path("d"));
  // Pre-order: under d, whichever of its two subfolders is listed first comes first.
  Lines both = first.Subfolders.front() == "e" ? shallow : deep;
  for (const auto& line : first.Subfolders.front() == "e" ? deep : shallow) both.push_back(line);
  EXPECT_EQ(outcome.view.Lines, both);
}
#endif

TEST_F(ExchangeRunTest, ManyFilesKeepTheirOrderAcrossFlushBatches) {
  // 3 folders × 400 pages = 1200 files. With one failing, 1199 are rewritten.
  for (int folder = 0; folder < 3; ++folder)
    for (int file = 0; file < 400; ++file)
      tree.Write(std::string("f") + std::to_string(folder) + std::string("/p") +
                     std::to_string(file) + ".html",
                 "AB\r\n");
  InjectFault(FaultPoint::Replace, ENOSPC, 0, Native("f1/p77.html"));
  Outcome outcome = RunExchange(tree.Root(), "*.html");

  Lines expected;
  for (const std::string& folder : ListedBySystem(tree.Root()).Subfolders) {
    expected.push_back(Native(std::string("*/") + folder));
    for (const std::string& name : ListedFiles(tree.Path(folder)))
      expected.push_back(folder + "/" + name == "f1/p77.html"
                             ? "!   p77.html : No space left on device"
                             : "    " + name);
  }
  EXPECT_EQ(outcome.view.Lines, expected);
  EXPECT_EQ(outcome.changed, 1199);
  EXPECT_EQ(tree.Read("f1/p77.html"), "AB\r\n");
  EXPECT_EQ(tree.Read("f2/p399.html"), "CD\r\n");
  // No temporary with ".tovr-" in its name is left anywhere in the tree.
  for (const auto& [path, entry] : SnapshotTree(tree.Root()))
    EXPECT_EQ(path.find(".tovr-"), std::string::npos) << path;
}

#ifndef _WIN32
TEST_F(ExchangeRunTest, SameFileByTwoNamesIsRewrittenOnce) {
  tree.Write("page.html", "AB\r\n");
  ASSERT_EQ(symlink("page.html", tree.Path("link.html").c_str()), 0);
  Outcome outcome = RunExchange(tree.Root(), "*.html");
  const Lines listed = ListedFiles(tree.Root());
  // Only the first name in the listing gets a line, whether that is the page or the link.
  EXPECT_EQ(outcome.view.Lines, (Lines{std::string("    ") + listed.front()}));
  EXPECT_EQ(tree.Read("page.html"), "CD\r\n");
  EXPECT_TRUE(std::filesystem::is_symlink(tree.Path("link.html")));
}
#endif

TEST_F(ExchangeRunTest, DryRunShowsTheRealRunsLinesAndWritesNothing) {
  struct Case {
    const char* patterns;
    const char* find;
    const char* replace;
  };
  // The second case rewrites the pages twice through the trailing bar. The third uses an empty
  // find text, which matches every file.
  const Case cases[] = {
      {"*.html | *.js | *.vbs", "AB", "CD"},
      {"*.html|", "AB", "xABx"},  // a later pattern rewrites the pages again
      {"*.html|*.*", "", "z"},
  };
  for (const Case& c : cases) {
    TempTree fresh;
    fresh.Write("a.html", "AB\r\n");
    fresh.Write("b.js", "x AB\n");
    fresh.Write("c.txt", "AB");
    fresh.Write("sub/d.vbs", "AB\rAB");
    fresh.Write("sub/e.html", "none");
    const auto before = SnapshotTree(fresh.Root());
    Outcome dry = RunExchange(fresh.Root(), c.patterns, true, c.find, c.replace, {.DryRun = true});
    // The dry run left the tree as it was, and the real run then changed it.
    EXPECT_EQ(SnapshotTree(fresh.Root()), before) << c.patterns;
    Outcome real = RunExchange(fresh.Root(), c.patterns, true, c.find, c.replace);
    EXPECT_EQ(dry.view.Lines, real.view.Lines) << c.patterns;
    EXPECT_EQ(dry.changed, real.changed) << c.patterns;
    EXPECT_NE(SnapshotTree(fresh.Root()), before) << c.patterns;
  }
}

// A view that asks the run to stop once it has seen `after` file lines or the end of a pattern.
class StoppingView : public testing::RecordingView {
 public:
  explicit StoppingView(std::atomic<bool>& stop, int after) : stop_(stop), after_(after) {}
  // Header lines do not have the file prefix and do not count. Only file lines bring the count
  // toward zero.
  void AppendResultLine(std::string_view line) override {
    RecordingView::AppendResultLine(line);
    if (line.starts_with(kFileLinePrefix) && --after_ == 0) stop_ = true;
  }
  // Any call to SetClearEnabled requests a stop.
  void SetClearEnabled(bool enabled) override {
    RecordingView::SetClearEnabled(enabled);
    stop_ = true;
  }

 private:
  std::atomic<bool>& stop_;
  int after_;
};

TEST_F(ExchangeRunTest, StopEndsTheRunBetweenFilesAndKeepsWhatWasDone) {
  tree.Write("a.html", "AB");
  tree.Write("b.html", "AB");
  tree.Write("sub/c.html", "AB");
  tree.Write("d.js", "AB");
  const auto before = SnapshotTree(tree.Root());
  {
    // A stop already requested before the run starts ends it with no line and no change.
    std::atomic<bool> stop{true};
    Outcome outcome =
        RunExchange(tree.Root(), "*.html|*.js", true, "AB", "CD", {.StopRequested = &stop});
    EXPECT_TRUE(outcome.summary.Stopped);
    EXPECT_EQ(outcome.view.Lines, Lines{});
    EXPECT_EQ(SnapshotTree(tree.Root()), before);
  }
  {
    // A dry run shows each line at once, so the stop lands after the first file.
    std::atomic<bool> stop{false};
    StoppingView view(stop, 1);
    std::int32_t changed = 0;
    const ExchangeSummary summary =
        ExchangeRun({tree.Root(), "*.html|*.js", "AB", "CD", true}, view, changed,
                    {.DryRun = true, .StopRequested = &stop});
    EXPECT_TRUE(summary.Stopped);
    EXPECT_EQ(view.Lines.size(), 1u);
    EXPECT_EQ(changed, 1);
  }
  {
    // A real run stopped at the end of the first pattern: the pages are whole and listed, the
    // script is never read.
    std::atomic<bool> stop{false};
    StoppingView view(stop, 100);
    std::int32_t changed = 0;
    const ExchangeSummary summary = ExchangeRun({tree.Root(), "*.html|*.js", "AB", "CD", true},
                                                view, changed, {.StopRequested = &stop});
    EXPECT_TRUE(summary.Stopped);
    // The stop lands when the first pattern ends, so a.html, b.html and sub/c.html are rewritten,
    // three files, while d.js keeps "AB".
    EXPECT_EQ(changed, 3);
    EXPECT_EQ(tree.Read("sub/c.html"), "CD\r\n");
    EXPECT_EQ(tree.Read("d.js"), "AB");
  }
}

}  // namespace
}  // namespace tovr
