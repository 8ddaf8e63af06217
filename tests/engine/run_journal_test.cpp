// The run journal's bounds and what it keeps, through whole runs of the engine.
#include "engine/run_journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engine/exchange_run.h"
#include "engine/journal_manifest.h"
#include "engine/platform.h"
#include "engine/undo_run.h"
#include "tests/support/process.h"
#include "tests/support/temp_tree.h"

namespace tovr::testing {
namespace {

// Runs "A" to "B" over `site` with the journal in `place`; `tag` tells the runs apart by their
// texts.
void RunWithJournal(const TempTree& site, const JournalPlace& place, const std::string& tag) {
  site.Write("page.html", "A" + tag + std::string(600, '.'));
  RecordingView view;
  std::int32_t changed = 0;
  ExchangeOptions options;
  options.Journal = &place;
  const ExchangeRequest request{site.Root(), "*.html", "A" + tag, "B" + tag, true};
  ExchangeRun(request, view, changed, options);
  ASSERT_EQ(view.Lines, std::vector<std::string>{"    page.html"});
}

std::vector<std::string> ListedTexts(const JournalPlace& place) {
  std::vector<JournalRun> runs;
  EXPECT_FALSE(ListJournalRuns(place, runs));
  std::vector<std::string> texts;
  for (const JournalRun& run : runs) texts.push_back(run.FindText);
  return texts;
}

struct BoundsCase {
  const char* what;
  std::size_t max_runs;
  double room;                    // the bound on disk, in runs' worth
  std::vector<std::string> kept;  // newest first
};

void PrintTo(const BoundsCase& c, std::ostream* out) { *out << c.what; }

class JournalBoundsTest : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(JournalBoundsTest, KeepsTheNewestRunsWithinBothBounds) {
  const BoundsCase& c = GetParam();
  TempTree site;
  TempTree state;
  // Each run keeps one old text of 602 bytes, which takes what such a file takes on this disk, and
  // counts one block more for its manifest.
  state.Write("probe", std::string(602, '.'));
  struct stat probe {};
  ASSERT_EQ(stat(state.Path("probe").c_str(), &probe), 0);
  const double run = static_cast<double>(probe.st_blocks) * 512 + 4096;
  const JournalPlace place{state.Path("runs"), c.max_runs,
                           static_cast<std::uint64_t>(c.room * run)};
  for (const char* tag : {"1", "2", "3", "4", "5"}) RunWithJournal(site, place, tag);
  EXPECT_EQ(ListedTexts(place), c.kept) << c.what;
}

// The bounds are kept when a run starts, for the runs before it; the newest of those is never
// dropped, so that the run a user just made can always be undone.
INSTANTIATE_TEST_SUITE_P(
    Cases, JournalBoundsTest,
    ::testing::Values(BoundsCase{"by count", 3, 1e9, {"A5", "A4", "A3"}},
                      BoundsCase{"by size", 20, 2.5, {"A5", "A4", "A3"}},
                      BoundsCase{"both, the count first", 2, 2.5, {"A5", "A4"}},
                      BoundsCase{"never the newest", 1, 0.1, {"A5", "A4"}},
                      BoundsCase{"all", 20, 1e9, {"A5", "A4", "A3", "A2", "A1"}}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& c : name)
        if (c == ' ' || c == ',') c = '_';
      return name;
    });

TEST(RunJournalTest, OtherEntriesOfTheJournalFolderAreNeverRemoved) {
  TempTree site;
  TempTree state;
  state.Write("runs/notes.txt", "mine");
  state.MakeFolder("runs/keep-me");
  const JournalPlace place{state.Path("runs"), 1, 1};
  RunWithJournal(site, place, "1");
  RunWithJournal(site, place, "2");
  RunWithJournal(site, place, "3");
  EXPECT_EQ(ListedTexts(place), (std::vector<std::string>{"A3", "A2"}));
  EXPECT_EQ(state.Read("runs/notes.txt"), "mine");
}

// The file records of the run `id`, as undo reads them.
std::vector<JournalFile> RecordsOf(const JournalPlace& place, const std::string& id) {
  std::shared_ptr<FolderRef> journal;
  std::shared_ptr<FolderRef> run;
  RunManifest manifest;
  std::vector<JournalFile> files;
  EXPECT_FALSE(OpenJournal(place, false, journal));
  EXPECT_FALSE(OpenPrivateSubfolder(*journal, id, false, run));
  EXPECT_FALSE(manifest.Open(run));
  JournalFile file;
  for (ManifestReader::Line line;
       (line = manifest.Reader().Next(file)) != ManifestReader::Line::End;)
    if (line == ManifestReader::Line::File) files.push_back(file);
  return files;
}

// An undo under way holds its run: a run started meanwhile must leave that run to it however old it
// is, or the undo finds its old texts gone halfway and the pages stay rewritten.
TEST(RunJournalTest, ARunHeldByAnUndoIsNeverDroppedByTheBound) {
  TempTree site;
  TempTree state;
  const JournalPlace place{state.Path("runs"), 2, std::uint64_t{1} << 40};
  RunWithJournal(site, place, "1");
  std::vector<JournalRun> runs;
  ASSERT_FALSE(ListJournalRuns(place, runs));
  ASSERT_EQ(runs.size(), 1u);
  std::shared_ptr<FolderRef> journal;
  std::shared_ptr<FolderRef> held;
  FileHandle lock;
  ASSERT_FALSE(OpenJournal(place, false, journal));
  ASSERT_FALSE(OpenPrivateSubfolder(*journal, runs[0].Id, false, held));
  ASSERT_FALSE(platform::TryLock(*held, lock));
  for (const char* tag : {"2", "3", "4", "5"}) RunWithJournal(site, place, tag);
  EXPECT_EQ(ListedTexts(place), (std::vector<std::string>{"A5", "A4", "A1"}));
  EXPECT_EQ(RecordsOf(place, runs[0].Id).size(), 1u);
}

TEST(RunJournalTest, TheManifestNamesEachFileWithTheHashesOfItsTexts) {
  TempTree site;
  TempTree state;
  const JournalPlace place{state.Path("runs")};
  site.Write("sub/a.js", "xA1y");
  RunWithJournal(site, place, "1");
  std::vector<JournalRun> runs;
  ASSERT_FALSE(ListJournalRuns(place, runs));
  ASSERT_EQ(runs.size(), 1u);
  const JournalRun& run = runs[0];
  EXPECT_EQ(run.Target, site.Root());
  EXPECT_EQ(run.PatternList, "*.html");
  EXPECT_FALSE(run.Ended.empty());
  EXPECT_EQ(run.FileCount, 1u);
  const std::vector<JournalFile> files = RecordsOf(place, run.Id);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].Path, "page.html");
  EXPECT_EQ(files[0].OldHash, HashText("A1" + std::string(600, '.')));
  EXPECT_EQ(files[0].NewHash, HashText("B1" + std::string(600, '.') + "\r\n"));
  EXPECT_EQ(state.Read("runs/" + run.Id + "/" + files[0].Kept), "A1" + std::string(600, '.'));
  EXPECT_EQ(state.Mode("runs"), 0700u);
  EXPECT_EQ(state.Mode("runs/" + run.Id), 0700u);
  EXPECT_EQ(state.Mode("runs/" + run.Id + "/journal.jsonl"), 0600u);
}

// The journal keeps old texts that others may not read: its place is reached a folder at a time
// and never through a link on the way, which could lead it into a folder another user controls
// (who could move it away, or put a run of theirs in its stead).
TEST(RunJournalTest, APlaceWithALinkOnItsWayIsNeitherMadeNorOpened) {
  TempTree state;
  state.MakeFolder("elsewhere");
  ASSERT_EQ(symlink("elsewhere", state.Path("state").c_str()), 0);
  const JournalPlace place{state.Path("state/tovr/runs")};
  std::shared_ptr<FolderRef> journal;
  EXPECT_TRUE(OpenJournal(place, true, journal));
  EXPECT_EQ(journal, nullptr);
  EXPECT_NE(access(state.Path("elsewhere/tovr").c_str(), F_OK), 0);
}

TEST(RunJournalTest, ADryRunKeepsNoJournal) {
  TempTree site;
  TempTree state;
  const JournalPlace place{state.Path("runs")};
  site.Write("page.html", "A1");
  RecordingView view;
  std::int32_t changed = 0;
  ExchangeOptions options;
  options.Journal = &place;
  options.DryRun = true;
  ExchangeRun({site.Root(), "*.html", "A1", "B1", true}, view, changed, options);
  EXPECT_EQ(view.Lines, std::vector<std::string>{"    page.html"});
  EXPECT_EQ(ListedTexts(place), std::vector<std::string>{});
}

// A journal on a file system of its own keeps copies; once it is full, a file whose old text no
// longer fits is not replaced, and says why, while the files kept before it can be undone.
TEST(RunJournalTest, AJournalOnAnotherFileSystemKeepsCopiesAndAFullOneKeepsTheFileAsItWas) {
  TempTree site;
  TempTree state;
  const std::string page = "AB" + std::string(40 * 1024, 'x');
  site.Write("a.html", page);
  site.Write("b.html", page);
  site.Write("c.html", page);
  const std::string out = InChild(
      [](const testing::ChildArgs& args) -> std::string {
        const TempTree site(args[0]);
        const TempTree state(args[1]);
        if (std::string why = MountSmallDisk(state.Root(), "96k"); !why.empty()) return why;
        const JournalPlace place{state.Path("runs")};
        RecordingView view;
        std::int32_t changed = 0;
        ExchangeOptions options;
        options.Journal = &place;
        ExchangeRun({site.Root(), "*.html", "AB", "CD", true}, view, changed, options);
        // The folder's listing order decides which file finds the journal full.
        std::vector<std::string> lines;
        for (const std::string& line : view.Lines)
          lines.push_back(line.starts_with("!   ") ? line.substr(line.find(" : ")) : "rewritten");
        std::sort(lines.begin(), lines.end());
        std::string result;
        for (const std::string& line : lines) result += line + "\n";
        RecordingView undo_view;
        std::error_code error;
        const UndoSummary undone = UndoRun(place, {}, undo_view, error);
        result +=
            "undo:" + std::to_string(undone.RestoredCount) + (error ? " " + error.message() : "");
        return result;
      },
      {site.Root(), state.Root()});
  if (out.rfind("skip:", 0) == 0) GTEST_SKIP() << out;
  EXPECT_EQ(out, " : its old text cannot be kept in the run journal\nrewritten\nrewritten\nundo:2");
  EXPECT_EQ(site.Read("a.html"), page);
  EXPECT_EQ(site.Read("b.html"), page);
  EXPECT_EQ(site.Read("c.html"), page);
}

// A record names a page by its path below the target: whatever this system allows in a name is
// kept, and only what would climb out, or could not be read back, is not.
TEST(JournalRecordPaths, KeepEveryNameTheSystemAllows) {
  const std::string deep = [] {
    std::string path;
    for (int i = 0; i < 1100; ++i) path += std::string(255, '\xff') + "/";
    return path + "page.html";
  }();
  const struct {
    std::string path;
    bool kept;
  } cases[] = {
      {"a.html", true},
      {"Special:Search.html", true},
      {"back\\slash.html", true},
      {"sub:dir/caf\xe9.html", true},
      {"../a.html", false},
      {"/etc/passwd", false},
      {"sub//a.html", false},
      {"sub/./a.html", false},
      {std::string("a\0b", 3), false},
      {std::string(200000, 'a'), true},
      {deep, false},  // each byte an item of a JSON array: past what a record line may hold
  };
  for (const auto& c : cases) EXPECT_EQ(IsRecordablePath(c.path), c.kept) << c.path.substr(0, 60);
}

// A page whose path no record could hold is said, and left as it was, before anything is
// replaced; the rest of the run is recorded and undone as ever.
TEST(JournalRecordPaths, APathNoRecordCouldHoldIsLeftAndTheRunStaysUndoable) {
  TempTree site;
  TempTree state;
  site.Write("top.html", "A");
  int at = ::open(site.Root().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  const std::string name(255, '\xff');
  for (int i = 0; i < 1100; ++i) {
    ASSERT_EQ(::mkdirat(at, name.c_str(), 0755), 0);
    const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(at);
    at = next;
    ASSERT_GE(at, 0);
  }
  const int page = ::openat(at, "deep.html", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(::write(page, "A", 1), 1);
  ::close(page);

  const JournalPlace place{state.Path("runs"), 20, std::uint64_t{1} << 30};
  RecordingView view;
  std::int32_t changed = 0;
  ExchangeOptions options;
  options.Journal = &place;
  ExchangeRun({site.Root(), "*.html", "A", "B", true}, view, changed, options);
  EXPECT_EQ(changed, 1);
  ASSERT_EQ(view.Lines.size(), 3u);
  EXPECT_EQ(view.Lines[0], "    top.html");
  EXPECT_EQ(view.Lines[2],
            "!   deep.html : its path cannot be kept in the run journal, so it is "
            "left as it is");
  char byte = 0;
  const int deep = ::openat(at, "deep.html", O_RDONLY);
  ASSERT_EQ(::read(deep, &byte, 1), 1);
  ::close(deep);
  ::close(at);
  EXPECT_EQ(byte, 'A');

  std::vector<JournalRun> runs;
  ASSERT_FALSE(ListJournalRuns(place, runs));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(runs[0].Damaged);
  std::error_code error;
  RecordingView undo_view;
  UndoRun(place, "", undo_view, error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(site.Read("top.html"), "A");
}

}  // namespace
}  // namespace tovr::testing
