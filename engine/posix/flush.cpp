// POSIX half: putting the run's own files and folders on disk.
#include <pthread.h>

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

}  // namespace tovr
