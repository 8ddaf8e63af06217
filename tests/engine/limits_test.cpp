// Starved, fed odd names, or meeting what a killed run left: a run still leaves every file whole
// and gives one line per result.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "engine/exchange_run.h"
#include "tests/support/process.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_snapshot.h"

namespace tovr {
namespace {

using testing::InChild;
using testing::Joined;
using testing::LeftoverTemporaries;
using testing::RecordingView;
using testing::TempTree;
using Lines = std::vector<std::string>;

Lines RunLines(const std::string& root, const std::string& patterns, const std::string& find = "AB",
               ExchangeOptions options = {}) {
  return testing::RunRequest({root, patterns, find, "CD", true}, options).view.Lines;
}

// Each control byte, backslash and newline in a file or folder name is shown escaped, so a name
// built to look like a failure line and another file line still yields exactly one line.
TEST(Limits, NamesAreShownEscapedSoOneResultIsOneLine) {
  TempTree tree;
  // Left raw, its newlines would split into a forged failure line and a forged ordinary file line.
  const std::string forged = "evil\n!   important : Permission denied\n    ok.html";
  tree.Write(forged, "AB");
  tree.Write("tab\there.html", "AB");
  tree.Write("\x1b[31mred.html", "AB");
  tree.Write("back\\slash.html", "AB");
  tree.Write("sub\nfolder/page.html", "AB");
  RecordingView view;
  std::int32_t changed = 0;
  ExchangeRun({tree.Root(), "*.html|evil.*", "AB", "CD", true}, view, changed);
  // Compared as a multiset, so the check holds whatever order the walk meets the files in.
  std::multiset<std::string> lines(view.Lines.begin(), view.Lines.end());
  EXPECT_EQ(lines, (std::multiset<std::string>{
                       "    tab\\there.html", "    \\x1b[31mred.html", "    back\\\\slash.html",
                       "*/sub\\nfolder", "    page.html",
                       "    evil\\n!   important : Permission denied\\n    ok.html"}))
      << Joined(view.Lines);
  // The escaped name still led to the real file, whose "AB" became "CD" ended by CR LF.
  EXPECT_EQ(tree.Read(forged), "CD\r\n");
}

// A sanitizer's operator new ends the program when memory runs out, where the ordinary one throws
// std::bad_alloc: the run's own answer to that is seen only in an ordinary build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kFailedAllocationEndsTheProgram = true;
#elif defined(__has_feature)
constexpr bool kFailedAllocationEndsTheProgram =
    __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kFailedAllocationEndsTheProgram = false;
#endif

// A page that can be read under the address-space cap, but not also rewritten, gets its own
// failure line. The next file is still rewritten, the page keeps its size, and no temporary is
// left.
TEST(Limits, FileTooLargeForTheMemoryAtHandIsItsOwnLine) {
  if (kFailedAllocationEndsTheProgram)
    GTEST_SKIP() << "a sanitizer's allocator ends the program instead of throwing std::bad_alloc";
  TempTree tree;
  // 150 << 20 is 157,286,400 bytes of 'x', plus "AB": the 157,286,402 bytes checked below.
  tree.Write("big.html", std::string(150u << 20, 'x') + "AB");
  tree.Write("small.js", "AB");
  const std::string out = InChild(
      [](const testing::ChildArgs& args) {
        // Room for what the process already maps and for reading the page, not for its new text as
        // well. Measured here, in the child's own process, whatever a copy of the test program
        // maps.
        std::size_t pages = 0;
        // The first field of statm is the process's total size in pages. If it cannot be read, the
        // cap rests on the fixed margin alone.
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
          if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
          std::fclose(statm);
        }
        // With 4096-byte pages and 50,000 pages mapped, the cap is 204,800,000 bytes plus
        // 230,686,720 (220 MiB). That is room for the 150 MiB read but not for a second 150 MiB
        // copy.
        const rlim_t room = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + (220u << 20);
        struct rlimit limit = {room, room};
        setrlimit(RLIMIT_AS, &limit);
        return Joined(RunLines(args[0], "*.html|*.js"));
      },
      {tree.Root()});
  // The *.html pattern comes first, so big.html's failure line precedes small.js's line.
  EXPECT_EQ(out, "!   big.html : not enough memory\n    small.js\n");
  EXPECT_EQ(tree.Read("small.js"), "CD\r\n");
  EXPECT_EQ(std::filesystem::file_size(tree.Path("big.html")), (150u << 20) + 2);
  EXPECT_TRUE(LeftoverTemporaries(tree.Root()).empty());
}

// In a folder flagged append-only, each page is refused with its own reason and left unchanged,
// and no temporary file is left in it.
TEST(Limits, AppendOnlyFolderIsFoundBeforeAnythingIsMadeInIt) {
  TempTree tree;
  tree.Write("log/a.html", "AB");
  tree.Write("log/linked.html", "AB");
  // A second name that "*.html" does not select, so linked.html has two names.
  link(tree.Path("log/linked.html").c_str(), tree.Path("log/twin").c_str());
  // Setting the flag fails where the file system lacks it or the process may not set it.
  if (system(("chattr +a " + tree.Path("log") + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "this file system has no append-only flag (chattr from e2fsprogs)";
  const Lines lines = RunLines(tree.Root(), "*.html");
  const Lines leftovers = LeftoverTemporaries(tree.Root());
  // Cleared only after the run and the leftover scan, because entries of an append-only folder
  // cannot be removed.
  system(("chattr -a " + tree.Path("log")).c_str());
  const std::string reason = " : files cannot be removed from this folder";
  EXPECT_EQ(
      std::multiset<std::string>(lines.begin(), lines.end()),
      (std::multiset<std::string>{"*/log", "!   a.html" + reason, "!   linked.html" + reason}));
  EXPECT_EQ(tree.Read("log/a.html"), "AB");
  EXPECT_EQ(tree.Read("log/linked.html"), "AB");
  EXPECT_TRUE(leftovers.empty());
}

// Files named like a killed run's new or backup temporaries are reported and never rewritten, even
// where a pattern such as "*.*" selects them.
TEST(Limits, TemporaryFilesOfAKilledRunAreNeverPagesAndAreReported) {
  TempTree tree;
  tree.Write(".page.html.tovr-new-Ab12Cd", "AB");
  tree.Write("sub/.x.js.tovr-backup-ZZ99zz", "AB");
  tree.Write("page.html", "AB");
  // page.html is selected by both patterns, so its line appears once for each.
  const Lines lines = RunLines(tree.Root(), "*.*|*.html", "");
  EXPECT_EQ(
      std::multiset<std::string>(lines.begin(), lines.end()),
      (std::multiset<std::string>{
          "!   .page.html.tovr-new-Ab12Cd : left by an interrupted run", "    page.html", "*/sub",
          "!   .x.js.tovr-backup-ZZ99zz : left by an interrupted run", "    page.html"}))
      << Joined(lines);
  EXPECT_EQ(tree.Read(".page.html.tovr-new-Ab12Cd"), "AB");
}

}  // namespace
}  // namespace tovr
