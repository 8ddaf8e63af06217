// Whole runs held to what a reader of the tree can check without the engine: bytes spelled out
// here, listings taken straight from the system, and the order of events the kernel reports.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/exchange_run.h"
#include "engine/fault_injection.h"
#include "engine/file_system.h"
#include "engine/own_files.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_snapshot.h"
#ifndef _WIN32
#include "tests/support/process.h"
#endif

namespace tovr {
namespace {

namespace fs = std::filesystem;
using testing::RecordingView;
using testing::TempTree;
using Lines = std::vector<std::string>;

using Outcome = testing::RunOutcome;

Outcome RunWhole(const ExchangeRequest& request, ExchangeOptions options = {}) {
  return testing::RunRequest(request, options);
}

// Compares two large texts by where they first differ, so that a failure stays readable.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& expected) {
  if (got == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  return ::testing::AssertionFailure()
         << "sizes " << got.size() << " and " << expected.size() << ", first difference at byte "
         << at << ": \"" << got.substr(at, 40) << "\" instead of \"" << expected.substr(at, 40)
         << "\"";
}

// A page of `rows` numbered rows, every `every`-th holding the install address; `expected` gets
// the same page with the relative address, as the run must leave it.
void BuildPage(int rows, int every, std::string& original, std::string& expected) {
  for (int row = 0; row < rows; ++row) {
    const std::string number = std::to_string(2000000 + row);
    const bool linked = row % every == 1;
    original += "<li>" + number +
                (linked ? " <img src=\"file:///C:/Program%20Files/kelv/i.png\">" : " plain") +
                "</li>\r\n";
    expected +=
        "<li>" + number + (linked ? " <img src=\"../../kelv/i.png\">" : " plain") + "</li>\r\n";
  }
}

const std::string kNet = "file:///C:/Program%20Files/kelv/";
const std::string kRel = "../../kelv/";

class WholeRun : public ::testing::Test {
 protected:
  void TearDown() override {
    ClearFaults();
    SetBeforeReplaceHook({});
    SetAfterOpenHook({});
  }
  TempTree tree;
};

TEST_F(WholeRun, PagesOfSeveralMebibytesAreRewrittenWhole) {
  // One page with the text only near its end, one with it throughout, one just past a round size:
  // a read that stops early cuts each of them somewhere else.
  std::string late;
  std::string late_expected;
  BuildPage(140000, 1000000, late, late_expected);
  late += "at the very end " + kNet;
  late_expected += "at the very end " + kRel + "\r\n";
  std::string dense;
  std::string dense_expected;
  BuildPage(100000, 3, dense, dense_expected);
  std::string round(std::size_t{1} << 20, 'x');
  round.replace(0, kNet.size(), kNet);
  std::string round_expected = kRel + round.substr(kNet.size()) + "\r\n";
  ASSERT_GT(late.size(), 3u << 20);
  ASSERT_GT(dense.size(), 3u << 20);
  tree.Write("late.html", late);
  tree.Write("sub/dense.html", dense);
  tree.Write("sub/round.html", round);

  const Outcome outcome = RunWhole({tree.Root(), "*.html", kNet, kRel, true});
  EXPECT_EQ(outcome.changed, 3);
  EXPECT_EQ(outcome.summary.FailureLines, 0);
  EXPECT_TRUE(SameBytes(tree.Read("late.html"), late_expected));
  EXPECT_TRUE(SameBytes(tree.Read("sub/dense.html"), dense_expected));
  EXPECT_TRUE(SameBytes(tree.Read("sub/round.html"), round_expected));
}

#ifndef _WIN32
// Another program appends to the page while the run reads it: the run reads it again, whole, and
// rewrites all of it; a page that keeps growing is left as it is, with its line.
TEST_F(WholeRun, PageThatGrowsWhileItIsReadIsReadAgainWhole) {
  for (const int growths : {1, 3}) {
    SCOPED_TRACE(growths);
    TempTree here;
    std::string original;
    std::string expected;
    BuildPage(20000, 5, original, expected);
    here.Write("grows.html", original);
    std::string text = original;
    int grown = 0;
    SetAfterOpenHook([&](const std::string& path) {
      if (grown == growths || path.find("grows.html") == std::string::npos) return;
      ++grown;
      const std::string more = "more " + kNet + "\r\n";
      text += more;
      const int fd = open(here.Path("grows.html").c_str(), O_WRONLY | O_APPEND);
      ASSERT_EQ(write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
      close(fd);
    });
    // The run's own read is what is counted here; a look ahead of it would take one growth.
    const Outcome outcome =
        RunWhole({here.Root(), "*.html", kNet, kRel, true}, {.LookAheadThreads = 0});
    SetAfterOpenHook({});
    if (growths == 1) {
      EXPECT_EQ(outcome.view.Lines, Lines{"    grows.html"});
      EXPECT_TRUE(SameBytes(here.Read("grows.html"), expected + "more " + kRel + "\r\n"));
    } else {
      EXPECT_EQ(outcome.view.Lines, Lines{"!   grows.html : changed during the run"});
      EXPECT_EQ(here.Read("grows.html"), text);
    }
    EXPECT_TRUE(testing::LeftoverTemporaries(here.Root()).empty());
  }
}

// A dry run reads each page once and writes nothing: what it shows must come from the whole page,
// even one that grew while it was read.
// Both the run's own read and a look ahead of it read only up to the size a file had when opened:
// each must notice the growth, or the text added would be missed.
TEST_F(WholeRun, DryRunSeesTheWholeOfAPageThatGrewWhileItWasRead) {
  for (const int look_ahead : {0, 2}) {
    SCOPED_TRACE(look_ahead == 0 ? "plain" : "look-ahead");
    TempTree here;
    here.Write("grows.html", std::string(100000, 'x') + "\r\n");
    bool grown = false;
    SetAfterOpenHook([&](const std::string& path) {
      if (grown || path.find("grows.html") == std::string::npos) return;
      grown = true;
      const std::string more = "more " + kNet + "\r\n";
      const int fd = open(here.Path("grows.html").c_str(), O_WRONLY | O_APPEND);
      ASSERT_EQ(write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
      close(fd);
    });
    const Outcome outcome = RunWhole({here.Root(), "*.html", kNet, kRel, true},
                                     {.DryRun = true, .LookAheadThreads = look_ahead});
    SetAfterOpenHook({});
    EXPECT_TRUE(grown);
    EXPECT_EQ(outcome.view.Lines, Lines{"    grows.html"});
  }
}

// Another program appends to the page after the run has read it and before the new text goes in:
// what it added is rewritten too and nothing of it is lost, for a plain page and for one with two
// names that is written in place.
TEST_F(WholeRun, PageThatGrowsDuringTheRunIsRewrittenWithWhatItGrewBy) {
  for (const bool hard_linked : {false, true}) {
    SCOPED_TRACE(hard_linked ? "hard-linked" : "plain");
    TempTree here;
    std::string original;
    std::string expected;
    BuildPage(40000, 5, original, expected);
    std::string added;
    std::string added_expected;
    BuildPage(30000, 7, added, added_expected);
    added += "grown " + kNet;
    added_expected += "grown " + kRel + "\r\n";
    here.Write("grows.html", original);
    if (hard_linked) {
      ASSERT_EQ(link(here.Path("grows.html").c_str(), here.Path("twin").c_str()), 0);
    }
    bool grown = false;
    SetBeforeReplaceHook([&](const std::string& path) {
      if (grown || path.find("grows.html") == std::string::npos) return;
      grown = true;
      here.Write("grows.html", original + added);
    });
    const Outcome outcome = RunWhole({here.Root(), "*.html", kNet, kRel, true});
    SetBeforeReplaceHook({});
    EXPECT_TRUE(grown);
    EXPECT_EQ(outcome.view.Lines, Lines{"    grows.html"});
    EXPECT_TRUE(SameBytes(here.Read("grows.html"), expected + added_expected));
    if (hard_linked) {
      EXPECT_TRUE(SameBytes(here.Read("twin"), expected + added_expected));
    }
    EXPECT_TRUE(testing::LeftoverTemporaries(here.Root()).empty());
  }
}

TEST_F(WholeRun, TabStaysPartOfAPattern) {
  // Only the space is trimmed around a pattern: with the tab, the pattern names the file whose
  // extension ends in a tab, and not the one without it.
  tree.Write("a.html", "AB\r\n");
  tree.Write("b.html\t", "AB\r\n");
  const Outcome outcome = RunWhole({tree.Root(), " *.html\t ", "AB", "CD", true});
  EXPECT_EQ(outcome.view.Lines, Lines{"    b.html\\t"});
  EXPECT_EQ(tree.Read("a.html"), "AB\r\n");
  EXPECT_EQ(tree.Read("b.html\t"), "CD\r\n");
}

// The kernel's own account of what happened in a folder, in order: which entries were created,
// opened and removed.
class FolderEvents {
 public:
  explicit FolderEvents(const std::string& folder) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_OPEN | IN_DELETE);
  }
  ~FolderEvents() {
    if (fd_ >= 0) close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }
  // "create NAME", "open NAME", "delete NAME", for the entries of the folder.
  Lines Take() {
    Lines events;
    alignas(inotify_event) char chunk[65536];
    for (ssize_t n; (n = read(fd_, chunk, sizeof chunk)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(chunk + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len == 0 || (event->mask & IN_ISDIR) != 0) continue;
        const char* kind = (event->mask & IN_CREATE)   ? "create "
                           : (event->mask & IN_DELETE) ? "delete "
                           : (event->mask & IN_OPEN)   ? "open "
                                                       : "other ";
        events.push_back(kind + std::string(event->name));
      }
    }
    return events;
  }

 private:
  int fd_ = -1;
};

TEST_F(WholeRun, FailedFilesTemporaryFileIsGoneBeforeTheNextFileIsRead) {
  for (const char* name : {"p1.html", "p2.html", "p3.html", "p4.html"}) tree.Write(name, "AB\r\n");
  FolderEvents events(tree.Root());
  ASSERT_TRUE(events.Ok()) << "no inotify: " << std::strerror(errno);
  // Whichever page is written first fails half-way through its new file.
  InjectFault(FaultPoint::WriteTemp, EIO);
  const Outcome outcome = RunWhole({tree.Root(), "*.html", "AB", "CD", true});
  ClearFaults();
  EXPECT_EQ(outcome.summary.FailureLines, 1);
  EXPECT_EQ(outcome.changed, 3);
  const Lines seen = events.Take();
  std::string failed_temp;
  bool removed = false;
  for (const std::string& event : seen) {
    const bool temp = event.find(".tovr-new-") != std::string::npos;
    if (failed_temp.empty() && temp && event.rfind("create ", 0) == 0) {
      failed_temp = event.substr(7);
      continue;
    }
    if (failed_temp.empty()) continue;
    if (event == "delete " + failed_temp) removed = true;
    // The next page opened for reading must find the failed file's temporary file gone.
    if (!temp && event.rfind("open ", 0) == 0) {
      EXPECT_TRUE(removed) << "still there when " << event.substr(5) << " was read";
      break;
    }
  }
  EXPECT_FALSE(failed_temp.empty());
  EXPECT_TRUE(removed);
  EXPECT_TRUE(testing::LeftoverTemporaries(tree.Root()).empty());
}

// The file system's root as the target is the root, not wherever the process happens to be: a
// dry run over its own files alone (nothing is written) shows the lines a listing of "/" predicts.
TEST(WholeRunRoot, FileSystemRootAsTargetShowsTheRootsOwnFiles) {
  TempTree elsewhere;
  elsewhere.Write("tovr-only-here.txt", "text\r\n");
  const std::string out = testing::InChild(
      [](const testing::ChildArgs& args) {
        if (chdir(args[0].c_str()) != 0) return std::string("cannot change folder");
        Lines expected;
        for (const auto& entry : fs::directory_iterator("/")) {
          std::error_code error;
          if (!entry.is_regular_file(error) || entry.is_directory(error)) continue;
          const std::string name = entry.path().filename().string();
          if (IsTemporaryName(name)) continue;
          const std::string bytes = testing::ReadBytes(entry.path().string());
          if (bytes.empty()) continue;
          expected.push_back(bytes.find('\0') != std::string::npos
                                 ? "!   " + EscapeName(name) + " : not a text file"
                                 : "    " + EscapeName(name));
        }
        if (!expected.empty()) expected.insert(expected.begin(), "*");
        ExchangeOptions dry;
        dry.DryRun = true;
        RecordingView view;
        std::int32_t changed = 0;
        ExchangeRun({"/", "*.*", "", "unused", false}, view, changed, dry);
        std::string report = view.Lines == expected ? "same" : "different:";
        if (view.Lines != expected) {
          for (const std::string& line : view.Lines) report += "\n got " + line;
          for (const std::string& line : expected) report += "\n want " + line;
        }
        return report;
      },
      {elsewhere.Root()});
  EXPECT_EQ(out, "same");
  EXPECT_EQ(elsewhere.Read("tovr-only-here.txt"), "text\r\n");
}
#endif

}  // namespace
}  // namespace tovr
