#include "tests/support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string_view>
#include <system_error>

#include "tests/support/run_report.h"

extern char** environ;

namespace tovr::testing {
namespace {

[[noreturn]] void Fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The path exec is given: a bare name is looked up in PATH here, since only exec itself may run in
// the child.
std::string ProgramPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    const std::size_t end = folders.find(':');
    std::string folder(folders.substr(0, end));
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string_view::npos) return program;
    folders.remove_prefix(end + 1);
  }
}

std::vector<std::string> EnvironmentFor(const ProgramStart& start) {
  std::vector<std::string> entries;
  if (start.Environment) {
    entries = *start.Environment;
  } else {
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  }
  for (const std::string& set : start.SetEnvironment) {
    const std::string name = set.substr(0, set.find('=') + 1);
    std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(name); });
    entries.push_back(set);
  }
  return entries;
}

// The descriptor a stream of the child's gets (-1 for Inherit); for Capture, `read_end` receives
// the end the test reads.
int OpenSink(Sink sink, int& read_end) {
  int fds[2];
  switch (sink) {
    case Sink::Inherit:
      return -1;
    case Sink::Discard:
      return open("/dev/null", O_WRONLY | O_CLOEXEC);
    case Sink::FullDisk:
      return open("/dev/full", O_WRONLY | O_CLOEXEC);
    case Sink::Capture:
      if (pipe2(fds, O_CLOEXEC) != 0) Fail("pipe");
      read_end = fds[0];
      return fds[1];
    case Sink::ClosedPipe:
      if (pipe2(fds, O_CLOEXEC) != 0) Fail("pipe");
      close(fds[0]);
      return fds[1];
  }
  return -1;
}

// Standard input: the bytes to read from a file of their own (no pipe the test would have to keep
// fed while it also reads), or /dev/null.
int OpenInput(const std::optional<std::string>& input) {
  if (!input) return open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::FILE* file = std::tmpfile();
  if (file == nullptr) Fail("tmpfile");
  const int fd = fcntl(fileno(file), F_DUPFD_CLOEXEC, 3);
  std::fclose(file);
  if (fd < 0) Fail("fcntl");
  for (std::size_t at = 0; at < input->size();) {
    const ssize_t n = write(fd, input->data() + at, input->size() - at);
    if (n < 0 && errno != EINTR) Fail("write");
    if (n > 0) at += static_cast<std::size_t>(n);
  }
  if (lseek(fd, 0, SEEK_SET) != 0) Fail("lseek");
  return fd;
}

// A tree taken for a report is not what a test checks: a tree that cannot be read whole
// (gone, or changing under the walk) is said so by the report rather than failing the run.
std::optional<TreeSnapshot> WatchedEntries(const std::string& root) {
  if (root.empty()) return std::nullopt;
  try {
    return SnapshotTree(root);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

long long NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

RunningProgram::RunningProgram(const ProgramStart& start) {
  end_.Start = start;
  end_.TreeBefore = WatchedEntries(start.WatchedTree);
  // Everything the child needs is made before the fork: between fork and exec only
  // async-signal-safe calls.
  std::vector<std::string> argv_text{ProgramPath(start.Program)};
  argv_text.insert(argv_text.end(), start.Args.begin(), start.Args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = EnvironmentFor(start);
  std::vector<char*> envp;
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int in = OpenInput(start.Input);
  int out = OpenSink(start.Output, out_);
  int err = OpenSink(start.Errors, err_);
  const bool ready = in >= 0 && (out >= 0 || start.Output == Sink::Inherit) &&
                     (err >= 0 || start.Errors == Sink::Inherit);
  const char* directory = start.WorkingDirectory.empty() ? nullptr : start.WorkingDirectory.c_str();

  deadline_ms_ = NowMs() + start.WaitSeconds * 1000LL;
  pid_ = fork();
  if (pid_ < 0) {
    const int error = errno;
    CloseIfOpen(in), CloseIfOpen(out), CloseIfOpen(err), CloseIfOpen(out_), CloseIfOpen(err_);
    throw std::system_error(error, std::generic_category(), "fork");
  }
  if (pid_ == 0) {
    if (!ready) _exit(125);
    if (dup2(in, 0) < 0 || (out >= 0 && dup2(out, 1) < 0) || (err >= 0 && dup2(err, 2) < 0))
      _exit(125);
    if (directory != nullptr && chdir(directory) != 0) _exit(125);
    if (start.BeforeExec && !start.BeforeExec()) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  CloseIfOpen(in), CloseIfOpen(out), CloseIfOpen(err);
}

RunningProgram::~RunningProgram() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  CloseIfOpen(out_), CloseIfOpen(err_);
}

bool RunningProgram::ReadSome() {
  pollfd fds[2];
  std::string* texts[2];
  int* ends[2];
  nfds_t count = 0;
  if (out_ >= 0) fds[count] = {out_, POLLIN, 0}, texts[count] = &end_.Out, ends[count++] = &out_;
  if (err_ >= 0) fds[count] = {err_, POLLIN, 0}, texts[count] = &end_.Err, ends[count++] = &err_;
  if (count == 0) return false;
  const long long left = deadline_ms_ - NowMs();
  const int ready = left <= 0 ? 0 : poll(fds, count, static_cast<int>(left));
  if (ready < 0) {
    if (errno == EINTR) return true;
    Fail("poll");
  }
  if (ready == 0) {
    Hang();
    return false;
  }
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    char chunk[65536];
    const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
    if (n > 0) {
      texts[i]->append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      CloseIfOpen(*ends[i]);
    }
  }
  return true;
}

bool RunningProgram::ReadUntil(const std::function<bool(const std::string& out)>& enough) {
  while (!enough(end_.Out)) {
    if (!ReadSome()) return false;
  }
  return true;
}

void RunningProgram::Signal(int signal) const { kill(pid_, signal); }

void RunningProgram::Hang() {
  end_.Hung = true;
  kill(pid_, SIGKILL);
  CloseIfOpen(out_), CloseIfOpen(err_);
}

ProgramEnd RunningProgram::Wait() {
  while (ReadSome()) {
  }
  int status = 0;
  // Output closed early (a child that closed its streams) leaves the end to wait for, bounded too.
  for (pid_t ended = 0; ended == 0;) {
    ended = waitpid(pid_, &status, end_.Hung ? 0 : WNOHANG);
    if (ended < 0 && errno != EINTR) Fail("waitpid");
    if (ended < 0) ended = 0;
    if (ended == 0 && !end_.Hung) {
      if (NowMs() >= deadline_ms_) {
        Hang();
      } else {
        usleep(10000);
      }
    }
  }
  pid_ = -1;
  if (WIFEXITED(status)) {
    end_.ExitCode = WEXITSTATUS(status);
  } else {
    end_.Signal = WTERMSIG(status);
  }
  end_.TreeAfter = WatchedEntries(end_.Start.WatchedTree);
  if (end_.Hung)
    ADD_FAILURE() << "the program did not end within " << end_.Start.WaitSeconds
                  << " s and was killed:\n"
                  << Describe(end_);
  return end_;
}

ProgramEnd RunProgram(const ProgramStart& start) { return RunningProgram(start).Wait(); }

namespace {

// The child copy learns which body to run from this variable: the body's distance from a function
// of this file, the same in every start of the same program file wherever the system loads it.
constexpr const char* kBodyVariable = "TOVR_TEST_CHILD_BODY";
// The child's descriptor for what the body returns.
constexpr int kResultFd = 3;

std::uintptr_t BodyOrigin() { return reinterpret_cast<std::uintptr_t>(&InChild); }

std::string ArgsText(const ChildArgs& args) {
  std::string text;
  for (const std::string& arg : args) text += std::to_string(arg.size()) + ":" + arg;
  return text;
}

ChildArgs ParseArgs(std::string_view text) {
  ChildArgs args;
  while (!text.empty()) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) break;
    const std::size_t size = std::stoul(std::string(text.substr(0, colon)));
    args.emplace_back(text.substr(colon + 1, size));
    text.remove_prefix(std::min(text.size(), colon + 1 + size));
  }
  return args;
}

// Starts a copy of this very program (/proc/self/exe names the parent's file even after a rebuild
// has replaced it) that runs `body` and writes what it returns to `result`.
pid_t StartBody(ChildBody body, const ChildArgs& args, int result) {
  std::vector<std::string> argv_text{"/proc/self/exe"};
  // Only the current test: the copy's own test list is set up, and the body runs, before it.
  if (const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info())
    argv_text.push_back(std::string("--gtest_filter=") + test->test_suite_name() + "." +
                        test->name());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(body) - BodyOrigin();
  std::vector<std::string> env_text =
      EnvironmentFor({.SetEnvironment = {kBodyVariable + ("=" + std::to_string(offset))}});
  std::vector<char*> envp;
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int in = OpenInput(ArgsText(args));
  // The copy's own test runner writes its lines to standard output; the body's answer has a
  // descriptor of its own.
  int discard = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // Above the descriptors the child moves into place, so that no dup2 there overwrites it.
  int answer = fcntl(result >= 0 ? result : discard, F_DUPFD_CLOEXEC, 10);
  const pid_t pid = discard >= 0 && answer >= 0 ? fork() : -1;
  if (pid == 0) {
    if (dup2(in, 0) < 0 || dup2(discard, 1) < 0 || dup2(answer, kResultFd) < 0) _exit(125);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  CloseIfOpen(in), CloseIfOpen(discard), CloseIfOpen(answer);
  return pid;
}

// In the child copy, before any test: runs the body it was started for, and ends the process.
class ChildBodyRunner : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* offset = std::getenv(kBodyVariable);
    if (offset == nullptr) return;
    const auto body = reinterpret_cast<ChildBody>(BodyOrigin() +
                                                  static_cast<std::uintptr_t>(std::stoull(offset)));
    // Programs the body starts are not copies of this one, and do not hold its answer open.
    unsetenv(kBodyVariable);
    fcntl(kResultFd, F_SETFD, FD_CLOEXEC);
    std::string args;
    char chunk[4096];
    for (ssize_t n; (n = read(0, chunk, sizeof chunk)) != 0;) {
      if (n > 0)
        args.append(chunk, static_cast<std::size_t>(n));
      else if (errno != EINTR)
        break;
    }
    const std::string out = body(ParseArgs(args));
    for (std::size_t at = 0; at < out.size();) {
      const ssize_t n = write(kResultFd, out.data() + at, out.size() - at);
      if (n > 0)
        at += static_cast<std::size_t>(n);
      else if (n < 0 && errno != EINTR)
        break;
    }
    close(kResultFd);
#if defined(__SANITIZE_ADDRESS__)
    // exit, not _exit: the leak checker has its say at the end of the process.
    std::exit(0);
#else
    // No static destructor runs in a copy that ran only a body: a window toolkit set up by another
    // test environment of the program would take its teardown, half done, for a crash.
    std::fflush(nullptr);
    _exit(0);
#endif
  }
};

[[maybe_unused]] ::testing::Environment* const kChildBodyRunner =
    ::testing::AddGlobalTestEnvironment(new ChildBodyRunner);

}  // namespace

std::string InChild(ChildBody body, const ChildArgs& args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t pid = StartBody(body, args, fds[1]);
  close(fds[1]);
  std::string out;
  char chunk[4096];
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) != 0;) {
    if (n > 0)
      out.append(chunk, static_cast<std::size_t>(n));
    else if (errno != EINTR)
      break;
  }
  close(fds[0]);
  if (pid < 0) return out + "<child died>";
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "<child died>";
  return out;
}

BackgroundChild::BackgroundChild(ChildBody body, const ChildArgs& args) {
  pid_ = StartBody(body, args, -1);
}

void BackgroundChild::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::string MountSmallDisk(const std::string& folder, const std::string& size) {
  if (unshare(CLONE_NEWNS) != 0)
    return std::string("skip: no private mount namespace: ") + std::strerror(errno);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tovr-test", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
    return std::string("skip: cannot mount a small file system: ") + std::strerror(errno);
  return {};
}

bool DropToNobody() {
  return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

std::string WriteAsAnotherUser(const std::string& path, const std::string& bytes) {
  return InChild(
      [](const ChildArgs& args) {
        const std::string& path = args[0];
        const std::string& bytes = args[1];
        if (!DropToNobody()) return std::string("cannot become another user");
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool written =
            fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        if (fd >= 0) close(fd);
        return written ? std::string() : "cannot write " + path + " as another user";
      },
      {path, bytes});
}

}  // namespace tovr::testing
