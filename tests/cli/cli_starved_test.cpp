// tovr-cli started by a caller that holds most of the descriptors the limit on open files allows:
// the run cannot make room by committing what it staged, as the descriptors are not its own. It
// still ends, with every page whole (old or new) and each page it could not do on a line of its
// own or under its folder's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/run_report.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_snapshot.h"

namespace tovr::testing {
namespace {

struct StarvedCase {
  const char* Name;
  rlim_t OpenFiles;  // the limit, soft and hard: the run cannot raise it
  int Held;          // the highest descriptors, left open across the exec by the caller
  bool Journal;
};

void PrintTo(const StarvedCase& c, std::ostream* out) { *out << c.Name; }

class CliStarved : public ::testing::TestWithParam<StarvedCase> {};

TEST_P(CliStarved, TheRunEndsWithEveryPageWholeAndEachOneLeftSaid) {
  const StarvedCase& c = GetParam();
  TempTree tree;
  constexpr int kFolders = 5;
  constexpr int kPages = 20;  // a folder
  for (int f = 0; f < kFolders; ++f)
    for (int p = 0; p < kPages; ++p)
      tree.Write("site/d" + std::to_string(f) + "/p" + std::to_string(p) + ".html", "AB\r\n");

  std::vector<std::string> args = {"-p", "*.html", "-f", "AB", "-t", "CD"};
  if (!c.Journal) args.push_back("--no-journal");
  args.push_back(tree.Path("site"));
  const rlim_t files = c.OpenFiles;
  const int held = c.Held;
  RunningProgram program({.Program = TOVR_CLI_PATH,
                          .Args = std::move(args),
                          .SetEnvironment = {"XDG_STATE_HOME=" + tree.Path("state")},
                          .BeforeExec =
                              [files, held] {
                                const struct rlimit limit = {files, files};
                                if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
                                // The highest descriptors the limit allows, without O_CLOEXEC: the
                                // program starts with them open and the lowest ones free.
                                const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
                                if (null < 0) return false;
                                for (int fd = static_cast<int>(files) - held;
                                     fd < static_cast<int>(files); ++fd)
                                  if (fd != null && dup2(null, fd) != fd) return false;
                                return true;
                              },
                          .WatchedTree = tree.Path("site")});
  // A run that tries again for ever never ends: it is ended here, and the test fails.
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool killed = false;
  std::thread watch([&] {
    std::unique_lock lock(mutex);
    if (!ended.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) {
      killed = true;
      program.Signal(SIGKILL);
    }
  });
  const ProgramEnd end = program.Wait();
  {
    const std::lock_guard lock(mutex);
    done = true;
  }
  ended.notify_all();
  watch.join();
  ASSERT_FALSE(killed) << "the run had not ended after a minute\n" << Describe(end);
  ASSERT_NE(end.Status(), 126) << "the caller's descriptors could not be opened\n" << Describe(end);
  ASSERT_TRUE(end.Exited()) << Describe(end);
  EXPECT_TRUE(end.ExitCode == 0 || end.ExitCode == 1) << Describe(end);

  // The pages and folders said not done: "!   name : reason" under the folder's "*/folder" line,
  // or "!   /folder : reason" for a folder below the target.
  std::set<std::string> said;
  std::string folder;
  for (std::size_t at = 0; at < end.Out.size();) {
    const std::size_t cut = end.Out.find('\n', at);
    ASSERT_NE(cut, std::string::npos) << "a cut line\n" << Describe(end);
    const std::string line = end.Out.substr(at, cut - at);
    at = cut + 1;
    if (line.starts_with("*/")) {
      folder = line.substr(2);
    } else if (line.starts_with("!   ")) {
      const std::string name = line.substr(4, line.find(" : ") - 4);
      said.insert(name.starts_with("/") ? name.substr(1) : folder + "/" + name);
    }
  }
  int rewritten = 0;
  for (int f = 0; f < kFolders; ++f) {
    const std::string sub = "d" + std::to_string(f);
    for (int p = 0; p < kPages; ++p) {
      const std::string page = sub + "/p" + std::to_string(p) + ".html";
      const std::string text = tree.Read("site/" + page);
      if (text == "CD\r\n") {
        ++rewritten;
        continue;
      }
      EXPECT_EQ(text, "AB\r\n") << page;
      EXPECT_TRUE(said.count(page) != 0 || said.count(sub) != 0)
          << page << " was left as it was without a line saying so\n"
          << Describe(end);
    }
  }
  EXPECT_EQ(end.ExitCode == 0, rewritten == kFolders * kPages) << Describe(end);
  EXPECT_EQ(LeftoverTemporaries(tree.Path("site")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliStarved,
    ::testing::Values(StarvedCase{"AllButTwelveOfThirtyTwo", 32, 20, true},
                      StarvedCase{"AllButAFewOfThirtyTwo", 32, 24, true},
                      StarvedCase{"AllButAFewOfThirtyTwoWithoutTheJournal", 32, 24, false},
                      StarvedCase{"AllButAFewOfThirtyTwoNoneLeftToTheWalk", 32, 27, true}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace tovr::testing
