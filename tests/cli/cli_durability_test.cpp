// The order in which a run puts its writes on disk, seen from outside the process by the system's
// call tracer: a new text is flushed before it replaces the original and the folder after; a page
// written in place has its old text flushed aside before the first byte of the new one, and the
// new one flushed before that copy goes. With the run journal, each page's record is on disk
// before the page is replaced or written over. Either a flush of the file itself or of its whole
// file system counts, as both put the file's data on disk.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_tree.h"

namespace tovr::testing {
namespace {

// One system call as the tracer saw it, a call that another thread interrupted joined again.
struct Call {
  std::string Name;
  std::vector<std::string> FdPaths;  // the paths the tracer gave for descriptor arguments
  std::vector<std::string> Strings;  // quoted arguments (names), in order
  long Result = -1;
  std::size_t Start = 0;  // the tracer's line where the call began
  std::size_t End = 0;    // and where it returned
};

// The tracer's lines are taken apart by hand where a piece of one can be long: std::regex's matcher
// recurses once a character, and a traced write of 64 KiB ran a ThreadSanitizer build (whose
// frames are larger) out of stack.
constexpr const char* kNameCharacters = "abcdefghijklmnopqrstuvwxyz0123456789_";

// The quoted arguments of a call, as the tracer printed them.
std::vector<std::string> QuotedStrings(const std::string& args) {
  std::vector<std::string> strings;
  for (std::size_t at = args.find('"'); at != std::string::npos; at = args.find('"', at + 1)) {
    std::size_t end = at + 1;
    while (end < args.size() && args[end] != '"') end += args[end] == '\\' ? 2 : 1;
    if (end >= args.size()) break;
    strings.push_back(args.substr(at + 1, end - at - 1));
    at = end;
  }
  return strings;
}

std::vector<Call> ParseTrace(const std::string& text) {
  static const std::regex fd_form(R"(\d+<([^>]*)>)");
  static const std::regex result_form(R"(\) += (-?\d+))");
  std::vector<Call> calls;
  std::map<std::string, std::pair<Call, std::string>> unfinished;  // by thread
  std::istringstream lines(text);
  std::string line;
  auto finish = [&](Call call, const std::string& args, std::size_t end) {
    for (std::sregex_iterator it(args.begin(), args.end(), fd_form), stop; it != stop; ++it)
      call.FdPaths.push_back((*it)[1]);
    call.Strings = QuotedStrings(args);
    std::smatch result;
    if (std::regex_search(args, result, result_form)) call.Result = std::stol(result[1]);
    call.End = end;
    calls.push_back(std::move(call));
  };
  for (std::size_t index = 0; std::getline(lines, line); ++index) {
    // "THREAD REST": the thread's id, then what it did.
    const std::size_t digits = line.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string::npos || line[digits] != ' ') continue;
    const std::string thread = line.substr(0, digits);
    const std::string rest =
        line.substr(std::min(line.find_first_not_of(' ', digits), line.size()));
    static constexpr std::string_view kResumed = "<... ";
    if (rest.starts_with(kResumed)) {
      // "<... NAME resumed>ARGS"
      const std::size_t name_end = rest.find_first_not_of(kNameCharacters, kResumed.size());
      if (name_end == kResumed.size() || name_end == std::string::npos ||
          rest.compare(name_end, 9, " resumed>") != 0)
        continue;
      auto it = unfinished.find(thread);
      if (it == unfinished.end()) continue;
      auto [call, args] = std::move(it->second);
      unfinished.erase(it);
      finish(std::move(call), args + rest.substr(name_end + 9), index);
      continue;
    }
    // "NAME(ARGS"
    const std::size_t name_end = rest.find_first_not_of(kNameCharacters);
    if (name_end == 0 || name_end == std::string::npos || rest[name_end] != '(') continue;
    Call call;
    call.Name = rest.substr(0, name_end);
    call.Start = index;
    const std::string args = rest.substr(name_end + 1);
    const auto cut = args.find(" <unfinished ...>");
    if (cut != std::string::npos) {
      unfinished[thread] = {std::move(call), args.substr(0, cut)};
    } else {
      finish(std::move(call), args, index);
    }
  }
  return calls;
}

class Trace {
 public:
  Trace(std::vector<Call> calls, dev_t device) : calls_(std::move(calls)), device_(device) {}

  // The line where the last write to `path` through a descriptor ended, if any.
  std::optional<std::size_t> LastWrite(const std::string& path) const {
    std::optional<std::size_t> last;
    for (const Call& c : calls_)
      if (IsWrite(c) && !c.FdPaths.empty() && c.FdPaths[0] == path) last = c.End;
    return last;
  }
  std::optional<std::size_t> FirstWrite(const std::string& path) const {
    for (const Call& c : calls_)
      if (IsWrite(c) && !c.FdPaths.empty() && c.FdPaths[0] == path) return c.Start;
    return std::nullopt;
  }
  // Whether a successful flush of `path` (or of the file system holding the tree) began after line
  // `after` and ended before line `before`.
  bool Flushed(const std::string& path, std::size_t after, std::size_t before) const {
    for (const Call& c : calls_) {
      if (c.Result != 0 || c.Start <= after || c.End >= before || c.FdPaths.empty()) continue;
      if ((c.Name == "fdatasync" || c.Name == "fsync") && c.FdPaths[0] == path) return true;
      struct stat st {};
      if (c.Name == "syncfs" && stat(c.FdPaths[0].c_str(), &st) == 0 && st.st_dev == device_)
        return true;
    }
    return false;
  }
  // The line where the first write to `path` whose bytes hold `text`, as the tracer shows them,
  // ended, if any.
  std::optional<std::size_t> WriteHolding(const std::string& path, const std::string& text) const {
    for (const Call& c : calls_) {
      if (!IsWrite(c) || c.FdPaths.empty() || c.FdPaths[0] != path) continue;
      for (const std::string& bytes : c.Strings)
        if (bytes.find(text) != std::string::npos) return c.End;
    }
    return std::nullopt;
  }
  const std::vector<Call>& Calls() const { return calls_; }

 private:
  static bool IsWrite(const Call& c) {
    return c.Name == "write" || c.Name == "pwrite64" || c.Name == "writev" || c.Name == "pwritev";
  }
  std::vector<Call> calls_;
  dev_t device_;
};

struct Layout {
  const char* Name;
  std::vector<std::string> Pages;   // rewritten by a new file put in place
  std::vector<std::string> Linked;  // hard-linked: rewritten in place
  // The limit on open files the run has, 0 for the test runner's own. A low one makes the run
  // put its pages in place in several batches, one as the walk leaves the folders it keeps open.
  rlim_t OpenFiles = 0;
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.Name; }

// Runs the program under the tracer; empty when the tracer cannot run here. With the journal in
// `state` (without one when it is empty), the bytes written are shown whole, so that a test finds
// each record in them.
std::optional<std::string> TracedRun(const TempTree& tree, const std::string& log,
                                     const Layout& layout, const std::string& state = {}) {
  const auto quiet = [](std::vector<std::string> args) {
    return RunProgram({.Program = "strace",
                       .Args = std::move(args),
                       .Output = Sink::Discard,
                       .Errors = Sink::Discard})
        .Status();
  };
  if (quiet({"-qq", "-o", "/dev/null", "true"}) != 0) return std::nullopt;
  std::vector<std::string> args = {
      "-f",
      "-y",
      "-qq",
      "-s",
      state.empty() ? "16" : "65536",
      "-o",
      log,
      "-e",
      "trace=write,pwrite64,writev,pwritev,fdatasync,fsync,syncfs,rename,renameat,renameat2,"
      "unlink,unlinkat",
      TOVR_CLI_PATH};
  if (state.empty()) args.push_back("--no-journal");
  for (const char* arg : {"-p", "*.html", "-f", "AB", "-t", "CD"}) args.push_back(arg);
  args.push_back(tree.Root());
  const rlim_t files = layout.OpenFiles;
  ProgramStart start{.Program = "strace",
                     .Args = std::move(args),
                     .Output = Sink::Discard,
                     .Errors = Sink::Discard,
                     .BeforeExec = [files] {
                       if (files == 0) return true;
                       const struct rlimit limit = {files, files};
                       return setrlimit(RLIMIT_NOFILE, &limit) == 0;
                     }};
  if (!state.empty()) start.SetEnvironment = {"XDG_STATE_HOME=" + state};
  if (RunProgram(start).Status() != 0) return std::string("<the run failed>");
  return ReadBytes(log);
}

class Durability : public ::testing::TestWithParam<Layout> {};

TEST_P(Durability, EveryTextIsOnDiskBeforeItReplacesTheOriginal) {
  const Layout& layout = GetParam();
  TempTree tree;
  TempTree logs;
  for (const std::string& page : layout.Pages) tree.Write(page, "AB\r\n");
  for (const std::string& page : layout.Linked) {
    tree.Write(page, "old AB\r\n");
    ASSERT_EQ(link(tree.Path(page).c_str(), (tree.Path(page) + ".twin").c_str()), 0);
  }
  const auto text = TracedRun(tree, logs.Path("trace"), layout);
  if (!text) GTEST_SKIP() << "strace cannot trace a program here (the strace package)";
  struct stat root {};
  ASSERT_EQ(stat(tree.Root().c_str(), &root), 0);
  const Trace trace(ParseTrace(*text), root.st_dev);

  std::set<std::string> replaced;
  for (const Call& c : trace.Calls()) {
    if (c.Name.rfind("rename", 0) != 0 || c.Result != 0 || c.Strings.size() < 2) continue;
    ASSERT_FALSE(c.FdPaths.empty()) << "a rename by a path instead of in its folder";
    const std::string folder = c.FdPaths[0];
    const std::string temp = folder + "/" + c.Strings[0];
    const std::string page = folder + "/" + c.Strings[1];
    replaced.insert(page);
    const auto written = trace.LastWrite(temp);
    ASSERT_TRUE(written) << "no write seen to " << temp;
    EXPECT_TRUE(trace.Flushed(temp, *written, c.Start)) << page << ": new text not flushed first";
    EXPECT_TRUE(trace.Flushed(folder, c.End, std::string::npos))
        << page << ": its folder not flushed after the rename";
  }
  std::set<std::string> expected;
  for (const std::string& page : layout.Pages) expected.insert(tree.Path(page));
  EXPECT_EQ(replaced, expected);

  for (const std::string& relative : layout.Linked) {
    const std::string page = tree.Path(relative);
    EXPECT_EQ(tree.Read(relative), "old CD\r\n");
    const auto slash = page.rfind('/');
    const std::string backup_stem =
        page.substr(0, slash + 1) + "." + page.substr(slash + 1) + ".tovr-backup-";
    std::string backup;
    std::optional<std::size_t> removed;
    for (const Call& c : trace.Calls()) {
      if (!c.FdPaths.empty() && c.FdPaths[0].rfind(backup_stem, 0) == 0 && backup.empty())
        backup = c.FdPaths[0];
      if (c.Name.rfind("unlink", 0) == 0 && c.Result == 0 && !backup.empty() &&
          !c.Strings.empty() && backup.ends_with("/" + c.Strings.back()))
        removed = c.Start;
    }
    ASSERT_FALSE(backup.empty()) << relative << ": no copy of the old text was written";
    const auto backup_written = trace.LastWrite(backup);
    const auto first_write = trace.FirstWrite(page);
    const auto last_write = trace.LastWrite(page);
    ASSERT_TRUE(backup_written && first_write && last_write && removed) << relative;
    EXPECT_TRUE(trace.Flushed(backup, *backup_written, *first_write))
        << relative << ": its old text was not on disk before the page was overwritten";
    EXPECT_TRUE(trace.Flushed(page, *last_write, *removed))
        << relative << ": the copy of its old text went before the new text was on disk";
  }
}

bool IsIn(const std::string& path, const std::string& folder) {
  return path == folder || path.starts_with(folder + "/");
}

class JournalDurability : public ::testing::TestWithParam<Layout> {};

// A run killed at any point can be undone as far as it went only if the record of each page (its
// path and hashes) is in the manifest, on disk, before the page is replaced or written over.
TEST_P(JournalDurability, EachPagesRecordIsOnDiskBeforeThePageChanges) {
  const Layout& layout = GetParam();
  TempTree tree;
  TempTree logs;
  TempTree state;
  for (const std::string& page : layout.Pages) tree.Write(page, "AB\r\n");
  for (const std::string& page : layout.Linked) {
    tree.Write(page, "old AB\r\n");
    ASSERT_EQ(link(tree.Path(page).c_str(), (tree.Path(page) + ".twin").c_str()), 0);
  }
  const auto text = TracedRun(tree, logs.Path("trace"), layout, state.Root());
  if (!text) GTEST_SKIP() << "strace cannot trace a program here (the strace package)";
  ASSERT_NE(*text, "<the run failed>");
  struct stat journal_disk {};
  ASSERT_EQ(stat(state.Root().c_str(), &journal_disk), 0);
  const Trace trace(ParseTrace(*text), journal_disk.st_dev);

  // The run's manifest, by where the journal keeps it.
  const std::string runs = state.Root() + "/tovr/runs";
  std::string manifest;
  for (const Call& c : trace.Calls()) {
    if (c.FdPaths.empty() || !IsIn(c.FdPaths[0], runs) || !c.FdPaths[0].ends_with("/journal.jsonl"))
      continue;
    manifest = c.FdPaths[0];
    break;
  }
  ASSERT_FALSE(manifest.empty()) << "nothing written to a manifest below " << runs;
  // The end of the write that put the page's record in the manifest: a line of JSON, whose quotes
  // the tracer shows escaped.
  const auto record_written = [&](const std::string& page) {
    const std::string below = page.substr(tree.Root().size() + 1);
    return trace.WriteHolding(manifest, "\\\"path\\\":\\\"" + below + "\\\"");
  };

  std::set<std::string> replaced;
  for (const Call& c : trace.Calls()) {
    if (c.Name.rfind("rename", 0) != 0 || c.Result != 0 || c.Strings.size() < 2 ||
        c.FdPaths.empty() || !IsIn(c.FdPaths[0], tree.Root()))
      continue;
    const std::string page = c.FdPaths[0] + "/" + c.Strings[1];
    replaced.insert(page);
    const auto record = record_written(page);
    ASSERT_TRUE(record) << page << ": no record of it in the manifest";
    EXPECT_LT(*record, c.Start) << page << ": its record was written after it was replaced";
    EXPECT_TRUE(trace.Flushed(manifest, *record, c.Start))
        << page << ": its record was not on disk before it was replaced";
  }
  std::set<std::string> expected;
  for (const std::string& page : layout.Pages) expected.insert(tree.Path(page));
  EXPECT_EQ(replaced, expected);

  for (const std::string& relative : layout.Linked) {
    const std::string page = tree.Path(relative);
    EXPECT_EQ(tree.Read(relative), "old CD\r\n");
    const auto first_write = trace.FirstWrite(page);
    const auto record = record_written(page);
    ASSERT_TRUE(first_write) << relative << ": never written";
    ASSERT_TRUE(record) << relative << ": no record of it in the manifest";
    EXPECT_LT(*record, *first_write) << relative << ": its record was written after the page";
    EXPECT_TRUE(trace.Flushed(manifest, *record, *first_write))
        << relative << ": its record was not on disk before the page was written over";
  }
}

std::vector<std::string> PagesInFolders(int folders) {
  std::vector<std::string> pages;
  for (int i = 0; i < folders; ++i) pages.push_back("f" + std::to_string(i) + "/page.html");
  return pages;
}

const auto kLayouts = ::testing::Values(
    Layout{"FewPagesAndALinkedOne", {"a.html", "sub/b.html"}, {"linked.html"}},
    Layout{"ManyPagesInManyFolders",
           {"a.html", "b.html", "c.html", "f1/a.html", "f2/a.html", "f3/a.html", "f4/a.html",
            "f5/a.html", "f5/deep/a.html", "f5/deep/b.html"},
           {"f2/linked.html"}},
    // Under 64 open files the walk keeps 12 folders open.
    Layout{"MoreFoldersThanTheRunKeepsOpen", PagesInFolders(30), {"f7/linked.html"}, 64});
const auto kLayoutName = [](const auto& info) { return std::string(info.param.Name); };

INSTANTIATE_TEST_SUITE_P(Layouts, Durability, kLayouts, kLayoutName);
INSTANTIATE_TEST_SUITE_P(Layouts, JournalDurability, kLayouts, kLayoutName);

}  // namespace
}  // namespace tovr::testing
