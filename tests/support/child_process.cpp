/*
 * Runs a test body in a forked child and hands back the text it returned through a pipe, makes a
 * process user 65534 with no supplementary groups, and lists files left under a tree whose names
 * mark them as the run's temporaries.
 */
#include "tests/support/child_process.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace tovr::testing {

std::string InChild(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The child writes its answer once and ends with _exit, so no handler or destructor of the
    // test program runs twice.
    const std::string out = body();
    (void)!write(fds[1], out.data(), out.size());
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char chunk[4096];
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) out.append(chunk, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) out += "<child died>";
  return out;
}

bool DropToNobody() {
  // The groups and the group id are changed first: once setuid has given up root, the process may
  // no longer change them.
  return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

std::vector<std::string> LeftoverTemporaries(const std::string& root) {
  std::vector<std::string> found;
  std::error_code error;
  // With the error_code form, a root that cannot be opened yields an empty list instead of
  // throwing.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error))
    if (entry.path().filename().string().find(".tovr-") != std::string::npos)
      found.push_back(entry.path().string());
  return found;
}

}  // namespace tovr::testing
