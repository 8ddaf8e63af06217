// What a run or an undo killed in the middle leaves beside the pages, met by the next one over the
// folder: each own file the journal proves that session's is removed, with a line; a file that only
// has such a name, and a link or another file's second name put under one, is left alone and
// reported; and a copy that may hold the only whole old text of a page stays while it may.
#include "engine/leftovers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "engine/exchange_run.h"
#include "engine/fault_injection.h"
#include "engine/journal_store.h"
#include "engine/own_files.h"
#include "engine/platform.h"
#include "engine/undo_run.h"
#include "tests/support/process.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_snapshot.h"

namespace tovr::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr int kPages = 12;
// Below every page, so that the pages of the target and of sub are staged before it.
constexpr const char* kLinked = "sub/deeper/linked.html";

std::string PageName(int i) {
  return std::string(i % 2 == 0 ? "" : "sub/") + "page-" + std::to_string(i) + ".html";
}

// Pages in the target and in a folder below it, and one with a second name that no pattern
// selects: that one is written in place from a copy of its old text.
void WritePages(const TempTree& site) {
  for (int i = 0; i < kPages; ++i) site.Write(PageName(i), "AB " + std::to_string(i) + "\n");
  site.Write(kLinked, "AB linked\n");
  ASSERT_EQ(link(site.Path(kLinked).c_str(), site.Path("sub/deeper/linked.keep").c_str()), 0);
}

// Each page wholly old ("AB") or wholly new ("CD"), or, with `prefix`, each page wholly that.
void ExpectWholePages(const TempTree& site, const std::string& prefix = {}) {
  for (int i = 0; i < kPages; ++i) {
    const std::string text = site.Read(PageName(i));
    const std::string tail = " " + std::to_string(i) + "\n";
    if (prefix.empty()) {
      EXPECT_TRUE(text == "AB" + tail || text == "CD" + tail) << PageName(i) << ": " << text;
    } else {
      EXPECT_EQ(text, prefix + tail) << PageName(i);
    }
  }
  const std::string linked = site.Read(kLinked);
  if (prefix.empty()) {
    EXPECT_TRUE(linked == "AB linked\n" || linked == "CD linked\n") << linked;
  } else {
    EXPECT_EQ(linked, prefix + " linked\n");
  }
}

// `threads`: the look-ahead's, two or more of which have the new files written (and noted) on the
// flusher's threads.
ExchangeSummary RunOver(const TempTree& site, const JournalPlace& place, RecordingView& view,
                        int threads = -1) {
  ExchangeOptions options;
  options.Journal = &place;
  options.KeepLineEndings = true;
  options.LookAheadThreads = threads;
  std::int32_t changed = 0;
  return ExchangeRun({site.Root(), "*.html", "AB", "CD", true}, view, changed, options);
}

// A run ("run") or an undo of the newest run ("undo") over args[1], with the journal in args[2],
// that stops for good where args[3] says, once it has made the file args[4]: at the fifth rename
// of a new text over its page ("rename"), or with the copy of the linked page's old text made
// and the page not yet written ("in place"). The test kills it there.
std::string HeldSession(const ChildArgs& args) {
  static std::string marker;
  static int renames = 0;
  marker = args[4];
  const auto hold = [] {
    close(open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    for (;;) pause();
  };
  if (args[3] == "rename") {
    SetBeforeRenameHook([hold](const std::string&) {
      if (++renames == 5) hold();
    });
  } else {
    SetBeforeReplaceHook([hold](const std::string& path) {
      if (path.ends_with("linked.html")) hold();
    });
  }
  const TempTree site(args[1]);
  const JournalPlace place{args[2]};
  RecordingView view;
  if (args[0] == "run") {
    RunOver(site, place, view, 2);
  } else {
    std::error_code error;
    UndoRun(place, "", view, error);
  }
  return "never held";
}

// Starts the session, waits until it holds where it was told, and kills it (SIGKILL).
void KillHeld(const std::string& killed, const std::string& hold, const TempTree& site,
              const JournalPlace& place, const TempTree& state) {
  const std::string marker = state.Path("held");
  BackgroundChild child(HeldSession, {killed, site.Root(), place.Folder, hold, marker});
  ASSERT_TRUE(child.Started());
  bool held = false;
  for (int i = 0; i < kLongestWaitSeconds * 100 && !held; ++i) {
    held = access(marker.c_str(), F_OK) == 0;
    if (!held) usleep(10000);
  }
  ASSERT_TRUE(held) << killed << " never got to " << hold;
  child.Stop();
  unlink(marker.c_str());
}

// The run's own files below `root`, by their paths below it.
Lines OwnFilesBelow(const TempTree& site) {
  Lines names;
  for (const std::string& path : LeftoverTemporaries(site.Root()))
    names.push_back(path.substr(site.Root().size() + 1));
  std::sort(names.begin(), names.end());
  return names;
}

// The notes the journal keeps, in every run folder.
Lines LogsIn(const TempTree& state) {
  Lines logs;
  for (const auto& entry : fs::recursive_directory_iterator(state.Root()))
    if (entry.path().filename() == "own-files.jsonl") logs.push_back(entry.path().string());
  return logs;
}

Lines StartingWith(const Lines& lines, const std::string& prefix) {
  Lines found;
  for (const std::string& line : lines)
    if (line.starts_with(prefix)) found.push_back(line);
  std::sort(found.begin(), found.end());
  return found;
}

struct KillCase {
  const char* what;
  const char* killed;  // "run" or "undo"
  const char* hold;    // where it was killed (HeldSession)
  const char* next;    // the session after it: "run" or "undo"
  const char* text;    // what every page holds after that
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.what; }

class KilledSession : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledSession, LeavesOwnFilesThatTheNextSessionRemovesAndNothingElse) {
  const KillCase& c = GetParam();
  TempTree site;
  TempTree state;
  TempTree outside;
  WritePages(site);
  const JournalPlace place{state.Path("runs")};
  if (std::string(c.killed) == "undo") {
    RecordingView view;
    ASSERT_EQ(RunOver(site, place, view).FailureLines, 0) << Joined(view.Lines);
  }
  KillHeld(c.killed, c.hold, site, place, state);
  ExpectWholePages(site);
  const Lines left = OwnFilesBelow(site);
  Lines new_texts;
  for (const std::string& name : left)
    if (name.find(".tovr-new-") != std::string::npos) new_texts.push_back(name);
  if (std::string(c.hold) == "in place") {
    ASSERT_TRUE(std::any_of(left.begin(), left.end(), [](const std::string& name) {
      return name.starts_with("sub/deeper/.linked.html.tovr-backup-");
    })) << Joined(left);
  }

  // Another user of the folder puts a link to a file of root's where one of them was, the second
  // name of another such file where another was, a file of its own where a third was, and two
  // names of the form beside them that no run made.
  ASSERT_GE(new_texts.size(), 3u) << Joined(left);
  outside.Write("secret", "secret");
  outside.Write("other", "other");
  const std::string& as_link = new_texts[0];
  const std::string& as_second_name = new_texts[1];
  const std::string& as_own_file = new_texts[2];
  ASSERT_EQ(unlink(site.Path(as_link).c_str()), 0);
  ASSERT_EQ(symlink(outside.Path("secret").c_str(), site.Path(as_link).c_str()), 0);
  ASSERT_EQ(unlink(site.Path(as_second_name).c_str()), 0);
  ASSERT_EQ(link(outside.Path("other").c_str(), site.Path(as_second_name).c_str()), 0);
  // Made before the file it replaces is gone, so that it cannot be given that file's number.
  site.Write("theirs", "theirs");
  ASSERT_EQ(rename(site.Path("theirs").c_str(), site.Path(as_own_file).c_str()), 0);
  const std::string look_alike = "sub/.page-1.html.tovr-new-Zz99Zz";
  const std::string link_alike = "sub/.page-3.html.tovr-backup-Ln12Ab";
  site.Write(look_alike, "mine");
  ASSERT_EQ(symlink(outside.Path("secret").c_str(), site.Path(link_alike).c_str()), 0);

  RecordingView view;
  if (std::string(c.next) == "run") {
    RunOver(site, place, view);
  } else {
    std::error_code error;
    const UndoSummary undone = UndoRun(place, "", view, error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(undone.Refused, 0) << Joined(view.Lines);
  }

  Lines removed;
  for (const std::string& name : left)
    if (name != as_link && name != as_second_name && name != as_own_file)
      removed.push_back("?   " + name + " : left by an interrupted run; removed");
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(StartingWith(view.Lines, "?   "), removed) << Joined(view.Lines);
  Lines stay{as_link, as_second_name, as_own_file, look_alike, link_alike};
  std::sort(stay.begin(), stay.end());
  EXPECT_EQ(OwnFilesBelow(site), stay);
  if (std::string(c.next) == "run") {
    // A run still says each file of the form that is not proved its own, as it always did.
    Lines reported;
    for (const std::string& name : stay)
      reported.push_back("!   " + fs::path(name).filename().string() +
                         " : left by an interrupted run");
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(StartingWith(view.Lines, "!   "), reported) << Joined(view.Lines);
  }
  // Neither link was followed, nor anything outside touched.
  for (const std::string& name : {as_link, link_alike}) {
    struct stat st {};
    ASSERT_EQ(lstat(site.Path(name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
  }
  EXPECT_EQ(outside.Read("secret"), "secret");
  EXPECT_EQ(outside.Read("other"), "other");
  EXPECT_EQ(fs::hard_link_count(outside.Path("other")), 2u);
  EXPECT_EQ(site.Read(look_alike), "mine");
  EXPECT_EQ(site.Read(as_own_file), "theirs");
  ExpectWholePages(site, c.text);
  // Every note is done with: the journal keeps none.
  EXPECT_EQ(LogsIn(state), Lines{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KilledSession,
    ::testing::Values(
        KillCase{"a run killed between renames, then undone", "run", "rename", "undo", "AB"},
        KillCase{"a run killed between renames, then run again", "run", "rename", "run", "CD"},
        KillCase{"an undo killed between renames, then undone again", "undo", "rename", "undo",
                 "AB"},
        KillCase{"an undo killed between renames, then the run again", "undo", "rename", "run",
                 "CD"},
        KillCase{"a run killed writing a page in place, then undone", "run", "in place", "undo",
                 "AB"},
        KillCase{"an undo killed writing a page in place, then undone again", "undo", "in place",
                 "undo", "AB"}),
    [](const auto& info) {
      std::string name = info.param.what;
      std::replace_if(
          name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
      return name;
    });

// The copy of an old text is all that is left of it while its page holds neither text whole: it
// stays, and each run says where it is, until the page is whole again.
TEST(Leftovers, ACopyOfAnOldTextStaysWhileItsPageIsHalfWritten) {
  TempTree site;
  TempTree state;
  WritePages(site);
  const JournalPlace place{state.Path("runs")};
  KillHeld("run", "in place", site, place, state);
  Lines copies;
  for (const std::string& name : OwnFilesBelow(site))
    if (name.find(".tovr-backup-") != std::string::npos) copies.push_back(name);
  ASSERT_EQ(copies.size(), 1u);
  const std::string copy = copies[0];
  // As a write cut short by the end of the machine would leave it.
  std::ofstream(site.Path(kLinked), std::ios::binary | std::ios::trunc) << "CD li";

  const std::string half = "!   " + std::string(kLinked) +
                           " : left half written by an interrupted run; the old text is kept in " +
                           copy;
  // An undo of the killed run, which takes over its notes, and a run after it.
  for (const std::string next : {"undo", "run"}) {
    RecordingView view;
    if (next == "run") {
      RunOver(site, place, view);
    } else {
      std::error_code error;
      EXPECT_EQ(UndoRun(place, "", view, error).Refused, 0);
    }
    EXPECT_EQ(StartingWith(view.Lines, "!   sub/"), Lines{half}) << next << Joined(view.Lines);
    EXPECT_EQ(site.Read(copy), "AB linked\n");
    EXPECT_EQ(site.Read(kLinked), "CD li");
  }

  // The user puts the old text back: the copy is no longer needed, and the page is run over.
  site.Write(kLinked, site.Read(copy));
  RecordingView view;
  RunOver(site, place, view);
  EXPECT_EQ(StartingWith(view.Lines, "?   "),
            Lines{"?   " + copy + " : left by an interrupted run; removed"})
      << Joined(view.Lines);
  EXPECT_EQ(OwnFilesBelow(site), Lines{});
  EXPECT_EQ(site.Read(kLinked), "CD linked\n");
}

// The journal is the user's own, but it is read as input from outside: a note can only ever name a
// file of the run's own form, and only the very file noted.
TEST(Leftovers, ANoteNeverRemovesAPageNorAFileThatIsNotTheOneNoted) {
  TempTree site;
  TempTree state;
  WritePages(site);
  const JournalPlace place{state.Path("runs")};
  KillHeld("run", "rename", site, place, state);
  const Lines left = OwnFilesBelow(site);
  ASSERT_FALSE(left.empty());
  const Lines logs = LogsIn(state);
  ASSERT_EQ(logs.size(), 1u);
  struct stat page {};
  ASSERT_EQ(stat(site.Path("page-0.html").c_str(), &page), 0);
  const std::string id =
      "[" + std::to_string(page.st_dev) + "," + std::to_string(page.st_ino) + "]";
  // Notes of the page itself, of a page renamed to a name of the form, and of a name that leads
  // into another folder.
  const std::string renamed = ".page-2.html.tovr-new-Ab12Cd";
  ASSERT_EQ(rename(site.Path("page-2.html").c_str(), site.Path(renamed).c_str()), 0);
  struct stat moved {};
  ASSERT_EQ(stat(site.Path(renamed).c_str(), &moved), 0);
  ASSERT_EQ(link(site.Path(renamed).c_str(), site.Path("page-2.keep").c_str()), 0);
  std::ofstream(logs[0], std::ios::app)
      << R"({"role":"new","folder":"","name":"page-0.html","id":)" << id << "}\n"
      << R"({"role":"new","folder":"","name":")" << renamed << R"(","id":[)" << moved.st_dev << ","
      << moved.st_ino << "]}\n"
      << R"({"role":"name","folder":"","name":"sub/.page-1.html.tovr-new-Ab12Cd","id":[1,2]})"
      << "\n";

  RecordingView view;
  std::error_code error;
  UndoRun(place, "", view, error);
  EXPECT_EQ(StartingWith(view.Lines, "?   ").size(), left.size()) << Joined(view.Lines);
  EXPECT_EQ(OwnFilesBelow(site), Lines{renamed});
  EXPECT_TRUE(fs::exists(site.Path("page-0.html")));
  EXPECT_EQ(fs::hard_link_count(site.Path(renamed)), 2u);
}

// A session over another folder has no business with these notes, nor one while the session that
// made them may still be under way (its run folder held): both leave the files, and the notes, to
// a session over this folder once it is over.
TEST(Leftovers, NotesAreLeftToASessionOverTheirFolderOnceTheirOwnIsOver) {
  TempTree site;
  TempTree elsewhere;
  TempTree state;
  WritePages(site);
  const JournalPlace place{state.Path("runs")};
  KillHeld("run", "rename", site, place, state);
  const Lines left = OwnFilesBelow(site);
  ASSERT_FALSE(left.empty());
  elsewhere.Write("page.html", "AB\n");
  RecordingView other;
  RunOver(elsewhere, place, other);
  EXPECT_EQ(StartingWith(other.Lines, "?   "), Lines{}) << Joined(other.Lines);
  EXPECT_EQ(OwnFilesBelow(site), left);

  std::vector<JournalRun> runs;
  ASSERT_FALSE(ListJournalRuns(place, runs));
  ASSERT_EQ(runs.size(), 2u);
  std::shared_ptr<FolderRef> journal;
  std::shared_ptr<FolderRef> killed;
  ASSERT_FALSE(OpenJournal(place, false, journal));
  ASSERT_FALSE(OpenPrivateSubfolder(*journal, runs[1].Id, false, killed));
  {
    FileHandle lock;
    ASSERT_FALSE(platform::TryLock(*killed, lock));
    RecordingView held;
    RunOver(site, place, held);
    EXPECT_EQ(StartingWith(held.Lines, "?   "), Lines{}) << Joined(held.Lines);
    EXPECT_EQ(OwnFilesBelow(site), left);
  }
  RecordingView view;
  RunOver(site, place, view);
  EXPECT_EQ(StartingWith(view.Lines, "?   ").size(), left.size()) << Joined(view.Lines);
  EXPECT_EQ(OwnFilesBelow(site), Lines{});
  ExpectWholePages(site, "CD");
}

// A run notes every file it makes and lets go of nearly all of them at once: its log stays the size
// of what is there at any size of run, and what is there at its end stays noted for the next
// session, which keeps only the notes it is not done with.
TEST(Leftovers, ALogHoldsWhatIsThereAndStaysThatSize) {
  TempTree state;
  const JournalPlace place{state.Path("runs")};
  const std::string id = "20250101T000000.000000Z-test";
  std::shared_ptr<FolderRef> run;
  ASSERT_FALSE(OpenPrivateFolder(state.Path("runs/" + id), true, run));
  const FileId target{7, 8};
  const std::string root = "/site";
  std::error_code error;
  std::unique_ptr<OwnFileLog> log = OwnFileLog::Begin(run, target, root.size(), error);
  ASSERT_NE(log, nullptr) << error.message();
  std::uintmax_t largest = 0;
  Lines there;
  for (std::uint64_t i = 0; i < 50000; ++i) {
    const std::string page = "page-" + std::to_string(i) + ".html";
    const std::string name = OwnFileName(page, OwnFileKind::New, UniquePart());
    const std::string path = root + "/sub/" + page;
    const std::uint64_t noted = log->Making({.Name = name, .Path = path, .Page = page});
    ASSERT_NE(noted, 0u);
    log->Made(noted, {1, i});
    if (i % 10000 == 0) {
      there.push_back(name);
    } else {
      log->Gone(noted);
    }
    if (i % 1000 == 0) {
      for (const std::string& file : LogsIn(state))
        largest = std::max(largest, fs::file_size(file));
    }
  }
  EXPECT_LT(largest, std::uintmax_t{1} << 21);
  log->End();
  log.reset();
  std::sort(there.begin(), there.end());

  for (const bool done : {false, true}) {
    Lines seen;
    SettleLeftovers(place, target, {}, nullptr, [&](const NotedOwnFile& noted) {
      EXPECT_EQ(noted.Folder, "sub");
      seen.push_back(noted.Name);
      return done;
    });
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, there);
    EXPECT_EQ(LogsIn(state).size(), done ? 0u : 1u);
  }
}

// A session killed between noting a file's name and its identity left a file that only its making
// can tell from another: it goes only while it is as it was made, empty, with one name, and the
// user's alone.
TEST(Leftovers, AFileKilledInTheMiddleOfItsMakingGoesOnlyAsItWasMade) {
  TempTree site;
  TempTree state;
  site.Write("page.html", "AB\n");
  const JournalPlace place{state.Path("runs")};
  RecordingView first;
  RunOver(site, place, first);
  std::vector<JournalRun> runs;
  ASSERT_FALSE(ListJournalRuns(place, runs));
  ASSERT_EQ(runs.size(), 1u);
  struct stat root {};
  ASSERT_EQ(stat(site.Root().c_str(), &root), 0);
  std::shared_ptr<FolderRef> journal;
  std::shared_ptr<FolderRef> run;
  ASSERT_FALSE(OpenJournal(place, false, journal));
  ASSERT_FALSE(OpenPrivateSubfolder(*journal, runs[0].Id, false, run));
  std::error_code error;
  std::unique_ptr<OwnFileLog> log = OwnFileLog::Begin(
      run, {static_cast<std::uint64_t>(root.st_dev), static_cast<std::uint64_t>(root.st_ino)},
      site.Root().size(), error);
  ASSERT_NE(log, nullptr) << error.message();

  struct Made {
    const char* name;
    const char* what;
  };
  const Made made[] = {{".page.html.tovr-new-Made00", "as made"},
                       {".page.html.tovr-new-Bytes0", "with bytes in it"},
                       {".page.html.tovr-new-Other0", "another user's"},
                       {".page.html.tovr-new-Group0", "that others may write"},
                       {".page.html.tovr-new-Linked", "with a second name"}};
  for (const Made& m : made) {
    ASSERT_NE(log->Making({.Name = m.name, .Path = site.Path("page.html"), .Page = "page.html"}),
              0u);
    const std::string what = m.what;
    site.Write(m.name, what == "with bytes in it" ? "x" : "");
    chmod(site.Path(m.name).c_str(), what == "that others may write" ? 0660 : 0600);
    if (what == "another user's") {
      ASSERT_EQ(chown(site.Path(m.name).c_str(), 65534, 65534), 0);
    }
    if (what == "with a second name") {
      ASSERT_EQ(link(site.Path(m.name).c_str(), site.Path("second-name").c_str()), 0);
    }
  }
  // Killed: never let go of.
  log.reset();
  run.reset();

  RecordingView view;
  RunOver(site, place, view);
  EXPECT_EQ(StartingWith(view.Lines, "?   "),
            Lines{"?   " + std::string(made[0].name) + " : left by an interrupted run; removed"})
      << Joined(view.Lines);
  Lines stay;
  for (const Made& m : made)
    if (m.name != made[0].name) stay.push_back(m.name);
  std::sort(stay.begin(), stay.end());
  EXPECT_EQ(OwnFilesBelow(site), stay);
}

}  // namespace
}  // namespace tovr::testing
