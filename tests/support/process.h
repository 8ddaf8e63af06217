// Test helpers that need a second process (POSIX only): a built program started with exactly the
// arguments, environment and streams a test chooses; a test body run where limits, namespaces and
// identities cannot leak into the test runner; and another process racing a run.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/tree_snapshot.h"

namespace tovr::testing {

// Where one of a started program's output streams goes.
enum class Sink {
  Capture,     // kept for the test
  Inherit,     // the test runner's own, so that it shows in the test's log
  Discard,     // /dev/null
  FullDisk,    // /dev/full: every write fails as on a full disk
  ClosedPipe,  // a pipe nobody reads any more
};

// How long a test waits on one program, its output or its end, before it kills it.
inline constexpr int kLongestWaitSeconds = 150;

// Every member has an initializer, so that a test names only the ones it sets.
struct ProgramStart {
  std::string Program{};            // a path, or a name looked up in PATH
  std::vector<std::string> Args{};  // after the program's own name; no shell in between
  // The whole environment, when given; otherwise the test runner's own.
  std::optional<std::vector<std::string>> Environment{};
  // NAME=VALUE entries put over that environment, each replacing one of the same name.
  std::vector<std::string> SetEnvironment{};
  // What the program reads on standard input; /dev/null without it.
  std::optional<std::string> Input{};
  Sink Output = Sink::Capture;
  Sink Errors = Sink::Capture;
  std::string WorkingDirectory{};  // empty: the test runner's own
  // Runs in the child just before exec, so only async-signal-safe calls; false ends the child with
  // status 126 instead of starting the program (setrlimit, dropping privileges).
  std::function<bool()> BeforeExec{};
  // A folder whose entries are taken before the start and after the end, so that the report of a
  // failed expectation (tests/support/run_report.h) can say what the program did to it.
  std::string WatchedTree{};
  // How long its output and its end are waited for before it is killed as hung.
  int WaitSeconds = kLongestWaitSeconds;
};

// How a program ended and what it wrote to the streams a test captured. A child that could not be
// set up exits with 125, one whose BeforeExec failed with 126, one whose exec failed with 127.
struct ProgramEnd {
  int ExitCode = -1;  // when it exited by itself
  int Signal = 0;     // the signal that ended it, 0 when it exited by itself
  // Killed by the test, which waits on no program for longer than its WaitSeconds: a hang is a
  // failure with its report, not a suite held until its timeout.
  bool Hung = false;
  std::string Out;
  std::string Err;
  // What it was started with, so that a failure's report can say how to start it again.
  ProgramStart Start;
  // The watched tree's entries, each when it could be read whole.
  std::optional<TreeSnapshot> TreeBefore;
  std::optional<TreeSnapshot> TreeAfter;

  bool Exited() const { return Signal == 0; }
  // The exit code, or 128 + the signal, as a shell says it.
  int Status() const { return Exited() ? ExitCode : 128 + Signal; }
};

// A program under way, for a test that acts while it runs (a signal once it has printed).
class RunningProgram {
 public:
  // Throws std::system_error when no child can be made.
  explicit RunningProgram(const ProgramStart& start);
  // A program still running when the test gives up on it is killed, never left behind.
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t Pid() const { return pid_; }
  // Reads the captured streams until `enough` says so of the standard output read so far, or both
  // have ended; whether `enough` said so.
  bool ReadUntil(const std::function<bool(const std::string& out)>& enough);
  void Signal(int signal) const;
  // Reads the captured streams to their end and waits for the program to end.
  ProgramEnd Wait();

 private:
  // One round of reading whatever the captured streams have; false when both have ended, or the
  // program was given up on.
  bool ReadSome();
  // Gives up on the program: killed, its streams closed.
  void Hang();

  pid_t pid_ = -1;
  long long deadline_ms_ = 0;  // on the monotonic clock
  int out_ = -1;
  int err_ = -1;
  ProgramEnd end_;
};

// Starts the program and waits for its end.
ProgramEnd RunProgram(const ProgramStart& start);

// A test body run in another process: where limits, namespaces and identities cannot leak into
// the test runner. It runs in a fresh copy of the test program, not in a bare fork of it: a fork
// copies only the thread that calls it, with whatever locks the others held (the engine's flushers
// outlive a run), and ThreadSanitizer cannot follow a process that forks while it has threads. So
// the body is a function of its own (a lambda that captures nothing), which the copy finds again,
// and what it needs of the test comes as texts: nothing else crosses the start of a program.
using ChildArgs = std::vector<std::string>;
using ChildBody = std::string (*)(const ChildArgs& args);

// Runs `body` in a child process and returns what it returned (and "<child died>" after it, when
// it did not end normally: a signal, a sanitizer's report, a failed start).
std::string InChild(ChildBody body, const ChildArgs& args = {});

// Runs `body` in a child process from now until Stop() (or the end of the object) kills it: a
// second process that races a run for as long as the test wants. What it returns is dropped.
class BackgroundChild {
 public:
  explicit BackgroundChild(ChildBody body, const ChildArgs& args = {});
  ~BackgroundChild() { Stop(); }
  BackgroundChild(const BackgroundChild&) = delete;
  BackgroundChild& operator=(const BackgroundChild&) = delete;

  bool Started() const { return pid_ > 0; }
  void Stop();

 private:
  pid_t pid_ = -1;
};

// In a child: a file system of `size` ("96k") mounted at `folder`, in a mount namespace of the
// child's own, so that a full disk can be had for real: empty, or a line beginning "skip: " that
// says why not.
std::string MountSmallDisk(const std::string& folder, const std::string& size);

// Becomes the unprivileged user 65534 with no supplementary groups left over from root. False
// when the system refuses. Async-signal-safe, so a BeforeExec may call it.
bool DropToNobody();

// Makes the file `path` (0600) holding `bytes` as the unprivileged user 65534, a file of another
// user's own making: empty, or what went wrong.
std::string WriteAsAnotherUser(const std::string& path, const std::string& bytes);

}  // namespace tovr::testing
