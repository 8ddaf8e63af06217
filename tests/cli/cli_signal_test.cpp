// A run of tovr-cli stopped by a real signal over a real tree: every file is whole (old or new),
// none of our files remains, the lines of what was done are printed, and the status says which
// signal stopped it.
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/run_report.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_snapshot.h"

namespace tovr::testing {
namespace {

struct SignalCase {
  const char* what;
  std::vector<int> signals;  // sent one after another, once the run is under way
  int status;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.what; }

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
  // The run's journal stays in the test's tree.
  RunningProgram program({.Program = TOVR_CLI_PATH,
                          .Args = {"-f", "AB", "-t", "CD", tree.Path("site")},
                          .SetEnvironment = {"XDG_STATE_HOME=" + tree.Path("state")},
                          .Errors = Sink::Inherit,
                          .WatchedTree = tree.Path("site")});
  const bool printed_a_line =
      program.ReadUntil([](const std::string& out) { return out.find('\n') != std::string::npos; });
  ASSERT_TRUE(printed_a_line) << "the program printed nothing\n" << Describe(program.Wait());
  for (const int signal : c.signals) program.Signal(signal);
  const ProgramEnd stopped = program.Wait();
  const std::string& printed = stopped.Out;
  ASSERT_TRUE(stopped.Exited()) << c.what << "\n" << Describe(stopped);
  EXPECT_EQ(stopped.ExitCode, c.status) << c.what << "\n" << Describe(stopped);

  std::set<std::string> listed;
  for (std::size_t at = 0; at < printed.size();) {
    const std::size_t end = printed.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "a cut line\n" << Describe(stopped);
    const std::string line = printed.substr(at, end - at);
    ASSERT_TRUE(line.starts_with("    ")) << line << "\n" << Describe(stopped);
    listed.insert(line.substr(4));
    at = end + 1;
  }
  std::size_t rewritten = 0;
  for (const std::string& name : names) {
    const std::string text = tree.Read("site/" + name);
    if (text == (kKeepLineEndingsByDefault ? "CD" : "CD\r\n")) {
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
