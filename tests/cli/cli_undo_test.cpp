// Undo as a user and an attacker meet it: runs that change nothing, runs picked by a short name, a
// signal or a kill in the middle, a journal another user controls or damaged by hand, the tree
// swapped under it, a run over the folder that holds the journal, and another user's page whose
// file capability the new file must keep.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/run_report.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_snapshot.h"

namespace tovr::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const std::string kInstall = "file:///C:/Program%20Files/kelv/";

class CliUndo : public ::testing::Test {
 protected:
  ProgramEnd Cli(std::vector<std::string> args, const std::string& state = {}) {
    return RunProgram(
        {.Program = TOVR_CLI_PATH,
         .Args = std::move(args),
         .SetEnvironment = {"XDG_STATE_HOME=" + (state.empty() ? state_.Root() : state)},
         .WatchedTree = site_.Root()});
  }
  // The ids of the journal's runs, newest first.
  Lines RunIds() {
    Lines ids;
    for (const std::string& line : SplitLines(Cli({"--runs"}).Out))
      if (!line.empty()) ids.push_back(line.substr(0, line.find(' ')));
    return ids;
  }
  std::string RunFolder(const std::string& id) { return state_.Path("tovr/runs/" + id); }

  TempTree site_;
  TempTree state_;
};

TEST_F(CliUndo, RunsThatChangeNothingLeaveNoRunAndTheRealOneIsUndone) {
  site_.Write("a.html", kInstall + "\r\n");
  const ProgramEnd run = Cli({site_.Root()});
  ASSERT_EQ(run.Status(), 0) << Describe(run);
  // Re-checks and a mistyped folder: more than the journal keeps.
  for (int i = 0; i < 20; ++i) {
    const ProgramEnd again = Cli({site_.Root()});
    ASSERT_EQ(again.Status(), 0) << Describe(again);
  }
  const ProgramEnd mistyped = Cli({site_.Path("missing")});
  ASSERT_EQ(mistyped.Status(), 3) << Describe(mistyped);
  EXPECT_EQ(RunIds().size(), 1u);
  const ProgramEnd undo = Cli({"--undo"});
  EXPECT_EQ(undo.Status(), 0) << Describe(undo);
  EXPECT_EQ(SplitLines(undo.Out), Lines{"    a.html"}) << Describe(undo);
  EXPECT_EQ(site_.Read("a.html"), kInstall + "\r\n");
}

// An undo's totals say what it did: files put back, not files rewritten and occurrences replaced.
TEST_F(CliUndo, AnUndosTotalsSayTheFilesItPutBack) {
  for (const char* name : {"a.html", "sub/b.html"}) site_.Write(name, kInstall + "\r\n");
  for (const char* kind : {"--summary", "--json"}) {
    SCOPED_TRACE(kind);
    const ProgramEnd run = Cli({site_.Root()});
    ASSERT_EQ(run.Status(), 0) << Describe(run);
    const ProgramEnd undo = Cli({"--undo", kind});
    ASSERT_EQ(undo.Status(), 0) << Describe(undo);
    if (std::string(kind) == "--summary") {
      const std::string said = undo.Err.substr(0, undo.Err.rfind(", "));
      EXPECT_EQ(said, "tovr-cli: 2 files looked at, 2 files put back, 0 \"!\" lines")
          << Describe(undo);
    } else {
      const Lines records = SplitLines(undo.Out);
      ASSERT_FALSE(records.empty()) << Describe(undo);
      EXPECT_NE(records.back().find("\"kind\":\"summary\""), std::string::npos);
      EXPECT_NE(records.back().find("\"rewritten\":2"), std::string::npos) << records.back();
      EXPECT_NE(records.back().find("\"undo\":true"), std::string::npos) << records.back();
    }
    EXPECT_EQ(site_.Read("sub/b.html"), kInstall + "\r\n");
  }
}

TEST_F(CliUndo, ARunIsChosenByNumberByTheStartOfItsIdOrByItsFolder) {
  for (const char* folder : {"one", "two"}) site_.Write(std::string(folder) + "/a.html", "A\r\n");
  for (const Lines& args : {Lines{"-f", "A", "-t", "B", site_.Path("one")},
                            Lines{"-f", "A", "-t", "B", site_.Path("two")},
                            Lines{"-f", "B", "-t", "C", site_.Path("one")}}) {
    const ProgramEnd run = Cli(args);
    ASSERT_EQ(run.Status(), 0) << Describe(run);
  }
  const Lines ids = RunIds();
  ASSERT_EQ(ids.size(), 3u);
  // The newest run over "two" is the second newest of all.
  const ProgramEnd by_folder = Cli({"--undo", "--folder", site_.Path("two")});
  EXPECT_EQ(by_folder.Status(), 0) << Describe(by_folder);
  EXPECT_EQ(site_.Read("two/a.html"), "A\r\n");
  const ProgramEnd by_id = Cli({"--undo", ids[0].substr(0, 25)});
  EXPECT_EQ(by_id.Status(), 0) << Describe(by_id);
  EXPECT_EQ(site_.Read("one/a.html"), "B\r\n");
  const ProgramEnd by_number = Cli({"--undo", "3"});
  EXPECT_EQ(by_number.Status(), 0) << Describe(by_number);
  EXPECT_EQ(site_.Read("one/a.html"), "A\r\n");
  const ProgramEnd none = Cli({"--undo", "9"});
  EXPECT_EQ(none.Status(), 1) << Describe(none);
  EXPECT_NE(none.Err.find("no run 9"), std::string::npos) << Describe(none);
  const ProgramEnd forget_one = Cli({"--forget", ids[1]});
  EXPECT_EQ(forget_one.Status(), 0) << Describe(forget_one);
  EXPECT_EQ(RunIds(), (Lines{ids[0], ids[2]}));
  const ProgramEnd forget_all = Cli({"--forget", "all"});
  EXPECT_EQ(forget_all.Status(), 0) << Describe(forget_all);
  EXPECT_EQ(RunIds(), Lines{});
}

TEST_F(CliUndo, WhatAnUndoDoesNotTakeIsRefusedAndNothingIsDone) {
  site_.Write("a.html", kInstall);
  const ProgramEnd run = Cli({site_.Root()});
  ASSERT_EQ(run.Status(), 0) << Describe(run);
  const std::string after = site_.Read("a.html");
  for (const Lines& args :
       {Lines{"--undo", "--dry-run"}, Lines{"--undo", "--diff"}, Lines{"--undo", "--from", "x"},
        Lines{"--undo", site_.Root()}, Lines{"--forget"}, Lines{"--folder", site_.Root()}}) {
    const ProgramEnd end = Cli(args);
    EXPECT_EQ(end.Status(), 2) << args[1] << "\n" << Describe(end);
  }
  EXPECT_EQ(site_.Read("a.html"), after);
}

// A page edited since the run is refused by its undo; the run stays to be undone with that page's
// old text, so that once the user takes the edit back another undo puts the page back.
TEST_F(CliUndo, AnUndoThatRefusesAnEditedPageLeavesTheRunPartlyUndoneAndTriesItAgain) {
  site_.Write("a.html", kInstall + "a\r\n");
  site_.Write("b.html", kInstall + "b\r\n");
  const ProgramEnd run = Cli({site_.Root()});
  ASSERT_EQ(run.Status(), 0) << Describe(run);
  const std::string rewritten = site_.Read("b.html");
  site_.Write("b.html", rewritten + "an edit\r\n");
  const Lines ids = RunIds();
  ASSERT_EQ(ids.size(), 1u);

  const ProgramEnd first = Cli({"--undo"});
  EXPECT_EQ(first.Status(), 1) << Describe(first);
  EXPECT_EQ(site_.Read("a.html"), kInstall + "a\r\n");
  EXPECT_EQ(site_.Read("b.html"), rewritten + "an edit\r\n");
  EXPECT_NE(first.Out.find("b.html : changed since the run"), std::string::npos) << Describe(first);
  EXPECT_NE(first.Err.find("run " + ids[0] + " is partly undone: 1 file was left as it is"),
            std::string::npos)
      << Describe(first);
  const ProgramEnd listed = Cli({"--runs"});
  EXPECT_NE(listed.Out.find("(partly undone)"), std::string::npos) << Describe(listed);

  // Refused again while the edit is there, never "undone already".
  const ProgramEnd second = Cli({"--undo"});
  EXPECT_EQ(second.Status(), 1) << Describe(second);
  EXPECT_EQ(second.Err.find("undone already"), std::string::npos) << Describe(second);

  site_.Write("b.html", rewritten);
  const ProgramEnd last = Cli({"--undo"});
  EXPECT_EQ(last.Status(), 0) << Describe(last);
  EXPECT_EQ(SplitLines(last.Out), Lines{"    b.html"}) << Describe(last);
  EXPECT_EQ(site_.Read("b.html"), kInstall + "b\r\n");
  const ProgramEnd done = Cli({"--undo"});
  EXPECT_NE(done.Err.find("undone already"), std::string::npos) << Describe(done);
}

// An old text that no record names (a run cut short, or a journal written by hand) is not ours to
// drop: the undo puts back what the records name, says so of that text, and leaves it be.
TEST_F(CliUndo, AnOldTextNoRecordNamesIsSaidAndKeptWhileTheRunIsUndone) {
  site_.Write("a.html", kInstall + "a\r\n");
  const ProgramEnd run = Cli({site_.Root()});
  ASSERT_EQ(run.Status(), 0) << Describe(run);
  const Lines ids = RunIds();
  ASSERT_EQ(ids.size(), 1u);
  const std::string stray = RunFolder(ids[0]) + "/old-7";
  { std::ofstream(stray, std::ios::binary) << "who wrote this"; }
  const ProgramEnd undo = Cli({"--undo"});
  EXPECT_EQ(undo.Status(), 1) << Describe(undo);
  EXPECT_EQ(site_.Read("a.html"), kInstall + "a\r\n");
  EXPECT_NE(undo.Out.find("old-7 : an old text that no record names"), std::string::npos)
      << Describe(undo);
  EXPECT_TRUE(fs::exists(stray));
  const ProgramEnd again = Cli({"--undo"});
  EXPECT_NE(again.Err.find("undone already"), std::string::npos) << Describe(again);
}

// What another user may plant in a manifest, line by line.
struct DamageCase {
  const char* what;
  std::string line;  // replaces the first file record
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.what; }

class CliUndoDamage : public CliUndo, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(CliUndoDamage, IsNamedByRunsAndRefusedByUndoWithNothingWritten) {
  const DamageCase& c = GetParam();
  site_.Write("site/a.html", kInstall);
  site_.Write("outside.txt", "mine");
  const ProgramEnd run = Cli({site_.Path("site")});
  ASSERT_EQ(run.Status(), 0) << Describe(run);
  const std::string id = RunIds().at(0);
  const std::string manifest = RunFolder(id) + "/journal.jsonl";
  Lines lines = SplitLines(ReadBytes(manifest));
  ASSERT_GE(lines.size(), 3u);
  lines[1] = c.line;
  std::string text;
  for (const std::string& line : lines) text += line.empty() ? "" : line + "\n";
  std::ofstream(manifest, std::ios::binary | std::ios::trunc) << text;
  const auto before = SnapshotTree(site_.Root());

  const ProgramEnd runs = Cli({"--runs"});
  EXPECT_EQ(runs.Status(), 1) << c.what << "\n" << Describe(runs);
  EXPECT_EQ(SplitLines(runs.Out), Lines{"!   " + id + " : its record is damaged"})
      << c.what << "\n"
      << Describe(runs);
  const ProgramEnd undo = Cli({"--undo"});
  EXPECT_EQ(undo.Status(), 1) << c.what << "\n" << Describe(undo);
  EXPECT_EQ(SplitLines(undo.Out), Lines{"!   " + id + " : its record is damaged"})
      << c.what << "\n"
      << Describe(undo);
  EXPECT_EQ(SnapshotTree(site_.Root()), before) << c.what;
}

std::string Record(const std::string& path, const std::string& kept = "old-1") {
  return R"({"n":1,"path":)" + path + R"(,"old":"00000000000000000000000000000000",)" +
         R"("new":"00000000000000000000000000000000","kept":")" + kept + R"("})";
}

INSTANTIATE_TEST_SUITE_P(
    Damage, CliUndoDamage,
    ::testing::Values(DamageCase{"a path that climbs out", Record(R"("../outside.txt")")},
                      DamageCase{"an absolute path", Record(R"("/etc/passwd")")},
                      DamageCase{"a kept name that is a path", Record(R"("a.html")", "../../x")},
                      DamageCase{"a value of the wrong type", Record("17")},
                      DamageCase{"a line cut short", R"({"n":1,"path":"a.ht)"},
                      DamageCase{"nesting deep enough to exhaust a parser",
                                 std::string(100000, '[') + std::string(100000, ']')},
                      DamageCase{"a line that is not ours", R"({"run":"rm -rf /"})"}),
    [](const auto& info) { return std::to_string(info.index); });

// A shared state folder: the journal would be in a folder other users may write. It is refused,
// and the run goes on without it. (A place that is another user's is passed over for the user's
// own: tests/cli/cli_ways_in_test.cpp.)
TEST_F(CliUndo, AJournalFolderOthersMayWriteIsRefused) {
  site_.Write("b.html", kInstall);
  const std::string shared = state_.Path("shared");
  fs::create_directories(shared + "/tovr/runs");
  fs::permissions(shared + "/tovr/runs", fs::perms(0775));
  const ProgramEnd writable = Cli({"-p", "b.html", site_.Root()}, shared);
  EXPECT_EQ(SplitLines(writable.Out),
            (Lines{"!   journal : other users may write it, so it is not trusted", "    b.html"}))
      << Describe(writable);
  const ProgramEnd undo = Cli({"--undo"}, shared);
  EXPECT_EQ(undo.Status(), 1) << Describe(undo);
}

TEST_F(CliUndo, UndoGivesBackTheModificationTime) {
  site_.Write("a.html", kInstall);
  const fs::file_time_type then = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(site_.Path("a.html"), then);
  const ProgramEnd run = Cli({site_.Root()});
  ASSERT_EQ(run.Status(), 0) << Describe(run);
  ASSERT_NE(fs::last_write_time(site_.Path("a.html")), then);
  const ProgramEnd undo = Cli({"--undo"});
  ASSERT_EQ(undo.Status(), 0) << Describe(undo);
  EXPECT_EQ(fs::last_write_time(site_.Path("a.html")), then);
}

TEST_F(CliUndo, AFolderPutInTheTargetsPlaceIsNotUndoneInto) {
  site_.Write("site/a.html", kInstall);
  const ProgramEnd run = Cli({site_.Path("site")});
  ASSERT_EQ(run.Status(), 0) << Describe(run);
  const std::string rewritten = site_.Read("site/a.html");
  fs::rename(site_.Path("site"), site_.Path("moved"));
  site_.Write("site/a.html", rewritten);
  const std::string id = RunIds().at(0);
  const ProgramEnd undo = Cli({"--undo"});
  EXPECT_EQ(undo.Status(), 1) << Describe(undo);
  EXPECT_EQ(SplitLines(undo.Out),
            Lines{"!   " + id + " : the folder there now is not the folder the run changed"})
      << Describe(undo);
  EXPECT_EQ(site_.Read("site/a.html"), rewritten);
}

// The journal below the target (the user's home, with every file selected): the run never lists
// it, a link into it is refused, and the earlier run it holds can still be undone.
TEST_F(CliUndo, ARunOverTheFolderThatHoldsTheJournalLeavesTheJournalAlone) {
  site_.Write("pages/a.html", "A one\r\n");
  const std::string state = site_.Path("state");
  const ProgramEnd run = Cli({"-f", "A", "-t", "B", site_.Path("pages")}, state);
  ASSERT_EQ(run.Status(), 0) << Describe(run);
  const auto journal = SnapshotTree(state);
  const std::string id = SplitLines(Cli({"--runs"}, state).Out).at(0).substr(0, 30);
  ASSERT_EQ(symlink((state + "/tovr/runs/" + id.substr(0, id.find(' ')) + "/old-1").c_str(),
                    site_.Path("kept-text.html").c_str()),
            0);
  const ProgramEnd over = Cli({"-f", "B", "-t", "C", "-p", "*.html | *", site_.Root()}, state);
  EXPECT_EQ(SplitLines(over.Out),
            (Lines{"!   kept-text.html : it is in the run journal's own folder, which a run leaves "
                   "alone",
                   "*/pages", "    a.html"}))
      << Describe(over);
  for (const auto& [path, entry] : journal) {
    if (entry.Type == fs::file_type::regular && path.find("/old-") != std::string::npos) {
      EXPECT_EQ(ReadBytes(state + path), entry.Bytes) << path;
    }
  }
  for (int i = 0; i < 2; ++i) {
    const ProgramEnd undo = Cli({"--undo"}, state);
    EXPECT_EQ(undo.Status(), 0) << Describe(undo);
  }
  EXPECT_EQ(site_.Read("pages/a.html"), "A one\r\n");
}

// More pages than a batch, so that a stop or a kill lands between batches.
constexpr int kPages = 3000;

void WritePages(const TempTree& tree) {
  for (int i = 0; i < kPages; ++i)
    tree.Write("site/page-" + std::to_string(i) + ".html", "AB " + std::to_string(i));
}

void ExpectEveryPage(const TempTree& tree, const char* prefix) {
  for (int i = 0; i < kPages; ++i) {
    const std::string name = "site/page-" + std::to_string(i) + ".html";
    ASSERT_EQ(tree.Read(name), prefix + std::to_string(i)) << name;
  }
}

TEST_F(CliUndo, ARunKilledInTheMiddleIsUndoneAsFarAsItWent) {
  WritePages(site_);
  RunningProgram run({.Program = TOVR_CLI_PATH,
                      .Args = {"-f", "AB", "-t", "CD", "--keep-line-endings", site_.Path("site")},
                      .SetEnvironment = {"XDG_STATE_HOME=" + state_.Root()},
                      .WatchedTree = site_.Root()});
  ASSERT_TRUE(
      run.ReadUntil([](const std::string& out) { return out.find('\n') != std::string::npos; }));
  run.Signal(SIGKILL);
  const ProgramEnd killed = run.Wait();
  ASSERT_EQ(killed.Signal, SIGKILL) << Describe(killed);
  const ProgramEnd undo = Cli({"--undo"});
  EXPECT_EQ(undo.Status(), 0) << Describe(undo);
  EXPECT_EQ(undo.Err, "") << Describe(undo);
  ExpectEveryPage(site_, "AB ");
  // The new files of the batch the kill cut short are the run's own, as its journal proves: the
  // undo removes them, and says so of each.
  EXPECT_EQ(LeftoverTemporaries(site_.Root()), Lines{}) << Describe(undo);
  for (const std::string& line : SplitLines(undo.Out)) {
    if (line.starts_with("?   ")) {
      EXPECT_TRUE(line.ends_with(" : left by an interrupted run; removed")) << line;
    }
  }
}

TEST_F(CliUndo, ASignalStopsAnUndoBetweenFilesAndUndoAgainDoesTheRest) {
  WritePages(site_);
  const ProgramEnd run = Cli({"-f", "AB", "-t", "CD", "--keep-line-endings", site_.Path("site")});
  ASSERT_EQ(run.Status(), 0) << Describe(run);
  RunningProgram undo({.Program = TOVR_CLI_PATH,
                       .Args = {"--undo"},
                       .SetEnvironment = {"XDG_STATE_HOME=" + state_.Root()},
                       .WatchedTree = site_.Root()});
  ASSERT_TRUE(
      undo.ReadUntil([](const std::string& out) { return out.find('\n') != std::string::npos; }));
  undo.Signal(SIGINT);
  const ProgramEnd stopped = undo.Wait();
  EXPECT_EQ(stopped.Status(), 128 + SIGINT) << Describe(stopped);
  // Every line whole, every file old or new, and none of ours left.
  std::size_t back = 0;
  for (const std::string& line : SplitLines(stopped.Out)) {
    if (line.empty()) continue;
    EXPECT_TRUE(line.starts_with("    page-")) << line << "\n" << Describe(stopped);
    ++back;
  }
  std::size_t old_text = 0;
  for (int i = 0; i < kPages; ++i) {
    const std::string text = site_.Read("site/page-" + std::to_string(i) + ".html");
    ASSERT_TRUE(text == "AB " + std::to_string(i) || text == "CD " + std::to_string(i)) << text;
    old_text += text.starts_with("AB");
  }
  EXPECT_EQ(old_text, back) << Describe(stopped);
  EXPECT_LT(back, static_cast<std::size_t>(kPages)) << "the undo was not stopped\n"
                                                    << Describe(stopped);
  EXPECT_EQ(LeftoverTemporaries(site_.Root()), Lines{});
  const ProgramEnd runs = Cli({"--runs"});
  EXPECT_NE(SplitLines(runs.Out).at(0).find("(partly undone)"), std::string::npos)
      << Describe(runs);

  const ProgramEnd rest = Cli({"--undo"});
  EXPECT_EQ(rest.Status(), 0) << Describe(rest);
  EXPECT_EQ(SplitLines(rest.Out).size(), kPages - back) << Describe(rest);
  ExpectEveryPage(site_, "AB ");
  // Undone whole: its old texts are given back.
  const std::string id = RunIds().at(0);
  for (const auto& entry : fs::directory_iterator(RunFolder(id)))
    EXPECT_FALSE(entry.path().filename().string().starts_with("old-")) << entry.path();
}

// What of a file's identity a reader or the system goes by, in one string to compare.
std::string IdentityOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "missing";
  std::string shown = "owner " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  shown += std::string(", mode ") + mode;
  for (const char* name : {"security.capability", "user.origin"}) {
    char value[256];
    const ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
    shown += std::string(", ") + name + " ";
    if (size < 0) {
      shown += "none";
      continue;
    }
    for (ssize_t i = 0; i < size; ++i) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(value[i]));
      shown += hex;
    }
  }
  return shown;
}

// Root rewrites another user's page by putting a new file of its own in its place. A file
// capability survives only if the new file is given its owner before its attributes: the system
// drops the capability of a file whose owner changes. The undo puts its old text back the same way.
TEST_F(CliUndo, AnotherUsersPageKeepsOwnerModeAndCapabilityThroughARunAndItsUndo) {
  site_.Write("site/tool.html", "AB\r\n");
  site_.Write("site/plain.html", "AB\r\n");
  for (const char* name : {"site/tool.html", "site/plain.html"}) {
    const std::string page = site_.Path(name);
    ASSERT_EQ(chown(page.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(page.c_str(), 0754), 0);
    if (setxattr(page.c_str(), "user.origin", "upload", 6, 0) != 0)
      GTEST_SKIP() << "no user attributes on this file system (" << std::strerror(errno) << ")";
  }
  // After the chown, which would drop it.
  const std::string set = "setcap cap_net_raw+ep " + site_.Path("site/tool.html") + " 2>/dev/null";
  if (std::system(set.c_str()) != 0)
    GTEST_SKIP() << "no file capabilities on this file system (or no setcap, from libcap2-bin)";
  const std::string tool = IdentityOf(site_.Path("site/tool.html"));
  const std::string plain = IdentityOf(site_.Path("site/plain.html"));
  ASSERT_EQ(tool.find("security.capability none"), std::string::npos) << tool;
  ASSERT_NE(tool.find("owner 65534:65534"), std::string::npos) << tool;

  const ProgramEnd run = Cli({"-p", "*.html", "-f", "AB", "-t", "CD", site_.Path("site")});
  ASSERT_EQ(run.Status(), 0) << Describe(run);
  EXPECT_EQ(site_.Read("site/tool.html"), "CD\r\n");
  EXPECT_EQ(IdentityOf(site_.Path("site/tool.html")), tool) << "after the run";
  EXPECT_EQ(IdentityOf(site_.Path("site/plain.html")), plain) << "after the run";

  const ProgramEnd undo = Cli({"--undo"});
  ASSERT_EQ(undo.Status(), 0) << Describe(undo);
  EXPECT_EQ(site_.Read("site/tool.html"), "AB\r\n");
  EXPECT_EQ(IdentityOf(site_.Path("site/tool.html")), tool) << "after the undo";
  EXPECT_EQ(IdentityOf(site_.Path("site/plain.html")), plain) << "after the undo";
  EXPECT_EQ(LeftoverTemporaries(site_.Root()), Lines{});
}

}  // namespace
}  // namespace tovr::testing

namespace tovr::testing {
namespace {

// A kept old text altered since it was kept is never written over the page.
TEST_F(CliUndo, AnOldTextAlteredInTheJournalIsNotPutBack) {
  site_.Write("a.html", kInstall + "\r\n");
  site_.Write("b.html", kInstall + "\r\n");
  const ProgramEnd run = Cli({site_.Root()});
  ASSERT_EQ(run.Status(), 0) << Describe(run);
  const std::string folder = RunFolder(RunIds().at(0));
  const std::string rewritten = site_.Read("a.html");
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!entry.path().filename().string().starts_with("old-")) continue;
    // Only one of the two, whichever; its page is the one left.
    std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << "planted\r\n";
    break;
  }
  const ProgramEnd undo = Cli({"--undo"});
  EXPECT_EQ(undo.Status(), 1) << Describe(undo);
  const Lines lines = SplitLines(undo.Out);
  ASSERT_EQ(lines.size(), 2u) << Describe(undo);
  std::size_t refused = 0;
  for (const std::string& line : lines)
    refused += line.ends_with(" : its old text in the journal is damaged, so it is left as it is");
  EXPECT_EQ(refused, 1u) << Describe(undo);
  for (const char* page : {"a.html", "b.html"})
    EXPECT_TRUE(site_.Read(page) == rewritten || site_.Read(page) == kInstall + "\r\n") << page;
  EXPECT_NE(site_.Read("a.html") + site_.Read("b.html"), "planted\r\nplanted\r\n");
}

// An undo that cannot write down that it is done says so, and its status says so too.
TEST_F(CliUndo, AnUndoThatCannotMarkTheRunUndoneFails) {
  site_.Write("a.html", kInstall);
  const ProgramEnd run = Cli({site_.Root()});
  ASSERT_EQ(run.Status(), 0) << Describe(run);
  const std::string manifest = RunFolder(RunIds().at(0)) + "/journal.jsonl";
  const auto size = static_cast<rlim_t>(fs::file_size(manifest));
  const ProgramEnd undo = RunProgram({.Program = TOVR_CLI_PATH,
                                      .Args = {"--undo"},
                                      .SetEnvironment = {"XDG_STATE_HOME=" + state_.Root()},
                                      .BeforeExec =
                                          [size] {
                                            // Nothing more may be added to the manifest.
                                            struct rlimit limit = {size, size};
                                            return setrlimit(RLIMIT_FSIZE, &limit) == 0;
                                          },
                                      .WatchedTree = site_.Root()});
  EXPECT_EQ(undo.Status(), 1) << Describe(undo);
  EXPECT_NE((undo.Out + undo.Err).find("File too large"), std::string::npos) << Describe(undo);
  EXPECT_EQ(site_.Read("a.html"), kInstall);
}

}  // namespace
}  // namespace tovr::testing
