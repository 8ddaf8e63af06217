// The run journal's bounds and what it keeps, through whole runs of the engine.
#include "engine/run_journal.h"
#include "engine/undo_run.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/exchange_run.h"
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
  std::uint64_t max_bytes;
  std::vector<std::string> kept;  // newest first
};

class JournalBoundsTest : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(JournalBoundsTest, KeepsTheNewestRunsWithinBothBounds) {
  const BoundsCase& c = GetParam();
  TempTree site;
  TempTree state;
  const JournalPlace place{state.Path("runs"), c.max_runs, c.max_bytes};
  for (const char* tag : {"1", "2", "3", "4", "5"}) RunWithJournal(site, place, tag);
  EXPECT_EQ(ListedTexts(place), c.kept) << c.what;
}

// Each run keeps one old text of 602 bytes and a manifest of a few hundred.
INSTANTIATE_TEST_SUITE_P(
    Cases, JournalBoundsTest,
    ::testing::Values(BoundsCase{"by count", 3, std::uint64_t{1} << 30, {"A5", "A4", "A3"}},
                      BoundsCase{"by size", 20, 2500, {"A5", "A4", "A3"}},
                      BoundsCase{"both, the count first", 2, 2500, {"A5", "A4"}},
                      BoundsCase{"the newest alone", 20, 100, {"A5"}},
                      BoundsCase{
                          "all", 20, std::uint64_t{1} << 30, {"A5", "A4", "A3", "A2", "A1"}}),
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
  EXPECT_EQ(ListedTexts(place), std::vector<std::string>{"A2"});
  EXPECT_EQ(state.Read("runs/notes.txt"), "mine");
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
  ASSERT_EQ(run.Files.size(), 1u);
  EXPECT_EQ(run.Files[0].Path, "page.html");
  EXPECT_EQ(run.Files[0].OldHash, HashText("A1" + std::string(600, '.')));
  EXPECT_EQ(run.Files[0].NewHash, HashText("B1" + std::string(600, '.') + "\r\n"));
  EXPECT_EQ(state.Read("runs/" + run.Id + "/" + run.Files[0].Kept), "A1" + std::string(600, '.'));
  EXPECT_EQ(state.Mode("runs"), 0700u);
  EXPECT_EQ(state.Mode("runs/" + run.Id), 0700u);
  EXPECT_EQ(state.Mode("runs/" + run.Id + "/manifest.json"), 0600u);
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
  const std::string out = InChild([&]() -> std::string {
    if (unshare(CLONE_NEWNS) != 0)
      return std::string("skip: no private mount namespace: ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tovr-test", state.Root().c_str(), "tmpfs", 0, "size=96k") != 0)
      return std::string("skip: cannot mount a small file system: ") + std::strerror(errno);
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
    result += "undo:" + std::to_string(undone.RestoredCount) + (error ? " " + error.message() : "");
    return result;
  });
  if (out.rfind("skip:", 0) == 0) GTEST_SKIP() << out;
  EXPECT_EQ(out, " : its old text cannot be kept in the run journal\nrewritten\nrewritten\nundo:2");
  EXPECT_EQ(site.Read("a.html"), page);
  EXPECT_EQ(site.Read("b.html"), page);
  EXPECT_EQ(site.Read("c.html"), page);
}

}  // namespace
}  // namespace tovr::testing
