// A run of tovr-cli stopped by a real signal over a real tree: every file is whole (old or new),
// none of our files remains, the lines of what was done are printed, and the status says which
// signal stopped it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_tree.h"

namespace tovr::testing {
namespace {

struct SignalCase {
  const char* what;
  std::vector<int> signals;  // sent one after another, once the run is under way
  int status;
};

class CliSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(CliSignal, StopsBetweenFilesLeavingEveryFileWholeAndSaysWhatItDid) {
  const SignalCase& c = GetParam();
  TempTree tree;
  // More lines than a pipe holds: the program blocks on its output until the test reads on, so
  // the signal always arrives while the run is under way.
  constexpr int kFiles = 4000;
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    names.push_back("page-with-a-rather-long-name-" + std::to_string(i) + ".html");
    tree.Write("site/" + names.back(), "AB");
  }
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    const std::string site = tree.Path("site");
    // The run's journal stays in the test's tree.
    const std::string state = tree.Path("state");
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    execl(TOVR_CLI_PATH, TOVR_CLI_PATH, "-f", "AB", "-t", "CD", site.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string printed;
  char chunk[4096];
  while (printed.find('\n') == std::string::npos) {
    const ssize_t n = read(out[0], chunk, sizeof chunk);
    ASSERT_GT(n, 0) << "the program printed nothing";
    printed.append(chunk, static_cast<std::size_t>(n));
  }
  for (const int signal : c.signals) kill(child, signal);
  for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;)
    printed.append(chunk, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << c.what << ": killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), c.status) << c.what;

  std::set<std::string> listed;
  for (std::size_t at = 0; at < printed.size();) {
    const std::size_t end = printed.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "a cut line";
    const std::string line = printed.substr(at, end - at);
    ASSERT_TRUE(line.starts_with("    ")) << line;
    listed.insert(line.substr(4));
    at = end + 1;
  }
  std::size_t rewritten = 0;
  for (const std::string& name : names) {
    const std::string text = tree.Read("site/" + name);
    if (text == "CD\r\n") {
      ++rewritten;
      EXPECT_EQ(listed.count(name), 1u) << name << " was rewritten but not listed";
    } else {
      EXPECT_EQ(text, "AB") << name;
      EXPECT_EQ(listed.count(name), 0u) << name << " was listed but not rewritten";
    }
  }
  EXPECT_LT(rewritten, names.size()) << c.what << ": the run was not stopped";
  EXPECT_EQ(LeftoverTemporaries(tree.Root()), std::vector<std::string>{}) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CliSignal,
    ::testing::Values(SignalCase{"Interrupt", {SIGINT}, 128 + SIGINT},
                      SignalCase{"Terminate", {SIGTERM}, 128 + SIGTERM},
                      SignalCase{"HangUp", {SIGHUP}, 128 + SIGHUP},
                      SignalCase{"SecondSignalWhileStopping", {SIGINT, SIGINT}, 128 + SIGINT}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace tovr::testing
