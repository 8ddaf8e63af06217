// The built tovr program started where no display can be had: it says so in one paragraph and
// what to do instead, before Qt gets to say anything of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Outcome {
  int status = -1;  // the exit status, or -1 when the program did not exit by itself
  std::string err;
};

// Runs tovr with exactly `environment`, and nothing on standard input.
Outcome RunTovr(std::vector<std::string> environment) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) ADD_FAILURE() << "pipe";
  const pid_t child = fork();
  if (child == 0) {
    // Qt ends in abort() when a display is named but cannot be reached; no core file for that.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    dup2(pipe_fds[1], STDERR_FILENO);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    close(pipe_fds[0]);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char program[] = TOVR_PROGRAM;
    char* argv[] = {program, nullptr};
    execve(program, argv, envp.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  Outcome outcome;
  char buffer[4096];
  for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof(buffer))) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    outcome.err.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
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
