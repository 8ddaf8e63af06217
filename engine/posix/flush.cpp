// POSIX half: putting the run's own files and folders on disk.
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>

#include "engine/posix/posix.h"

namespace tovr {

std::error_code platform::FlushData(NativeFile file, const std::string& path) {
  if (posix::Checked(FaultPoint::Flush, path, [&] { return ::fdatasync(file); }) != 0)
    return LastError();
  return {};
}

std::error_code platform::FlushFolder(const FolderRef& folder) {
  if (posix::Checked(FaultPoint::Flush, {}, [&] { return ::fsync(folder.fd); }) != 0)
    return LastError();
  return {};
}

void platform::OnForkInChild(void (*reset)()) { ::pthread_atfork(nullptr, nullptr, reset); }

std::size_t platform::OpenFileLimit(std::size_t wanted) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  if (limit.rlim_cur < wanted && limit.rlim_max != limit.rlim_cur) {
    // The soft limit is the process's own to raise, up to the hard one.
    struct rlimit raised = limit;
    raised.rlim_cur =
        limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace tovr
