// The POSIX half's own header: what its files share. Included by engine/posix/*.cpp only.
//
// Below the target folder nothing is looked up by a path from the root of the file system: every
// folder is opened from a folder the run already holds, without following links, and a file is
// replaced by a rename inside the very folder it was read from. So a user who can write part of
// the tree cannot lead a run by root out of it, whatever they swap for a link, and when.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <type_traits>

#include "engine/platform.h"

namespace tovr {

struct FolderRef {
  explicit FolderRef(int fd) : fd(fd) {}
  ~FolderRef() {
    if (fd >= 0) ::close(fd);
  }
  FolderRef(const FolderRef&) = delete;
  FolderRef& operator=(const FolderRef&) = delete;
  int fd;
  // Whether our own files can be removed from the folder again (not so in an append-only one),
  // looked up once: -1 not yet, 0 no, 1 yes.
  std::atomic<int> removable{-1};
};

namespace posix {

std::error_code Errno(int value);

// Runs `call` unless a fault is injected at `point`, in which case errno is set and -1 returned.
template <typename Call>
auto Checked(FaultPoint point, const std::string& path, Call&& call) -> decltype(call()) {
  if (const int injected = InjectedError(point, path)) {
    errno = injected;
    if constexpr (std::is_pointer_v<decltype(call())>) {
      return nullptr;
    } else {
      return -1;
    }
  }
  return call();
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Non-blocking, so that opening a named pipe put in a file's place returns at once instead of
// waiting for a writer; never through a link, which is resolved on its own.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;

FileStamp StampOf(const struct stat& st);

// Past a file-size limit the system would kill the process in the middle of a write, leaving a
// file half written; as an error the write fails cleanly. Called before any file is written.
void IgnoreFileSizeSignal();

// The entries of the open folder `fd` from its start, in the system's order. A folder opened just
// now is read without a rewind.
std::error_code ListEntries(int fd, bool just_opened, FolderListing& listing);

}  // namespace posix
}  // namespace tovr
