// The built tovr program started where no display can be had: it says so in one paragraph and
// what to do instead, before Qt gets to say anything of its own.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using tovr::testing::ProgramEnd;
using tovr::testing::RunProgram;
using tovr::testing::Sink;

struct Outcome {
  int status = -1;  // the exit status, or -1 when the program did not exit by itself
  std::string err;
};

// Runs tovr with exactly `environment`, and nothing on standard input.
Outcome RunTovr(std::vector<std::string> environment) {
  const ProgramEnd end = RunProgram({
      .Program = TOVR_PROGRAM,
      .Environment = std::move(environment),
      .Output = Sink::Discard,
      // Qt ends in abort() when a display is named but cannot be reached; no core file for that.
      .BeforeExec =
          [] {
            const rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            return true;
          },
  });
  return {end.Exited() ? end.ExitCode : -1, end.Err};
}

const char kNoDisplay[] =
    "tovr: no display was found (neither DISPLAY nor WAYLAND_DISPLAY is set), so the window cannot "
    "open. Start tovr on a desktop, or over SSH with X forwarding (ssh -X); or make the same run "
    "from a terminal with \"tovr-cli FOLDER\" (see tovr-cli --help).\n";

TEST(NoDisplay, TovrSaysWhatToDoAndExitsWithStatusOne) {
  const std::vector<std::string> cases[] = {
      {},
      {"DISPLAY=", "WAYLAND_DISPLAY="},
      {"QT_QPA_PLATFORM=xcb"},
      {"QT_QPA_PLATFORM=wayland;xcb", "HOME=/root"},
  };
  for (const std::vector<std::string>& environment : cases) {
    SCOPED_TRACE(environment.empty() ? std::string("empty environment") : environment.front());
    const Outcome outcome = RunTovr(environment);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, kNoDisplay);
  }
}

// With a display named, the check stands aside: what happens then is Qt's affair (here it cannot
// reach the display and says so itself).
TEST(NoDisplay, ANamedDisplayIsLeftToQt) {
  const Outcome outcome = RunTovr({"DISPLAY=:tovr-no-such-display"});
  EXPECT_NE(outcome.status, 0);
  EXPECT_EQ(outcome.err.find("no display was found"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err, "");
}

}  // namespace
