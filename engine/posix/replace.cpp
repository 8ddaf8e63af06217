// POSIX half: the primitives of putting a new text in place of an old one (the policy is
// engine/safe_replace.cpp).
#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>

#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <algorithm>
#include <csignal>
#include <vector>

#include "engine/posix/posix.h"

namespace tovr {

using posix::Checked;
using posix::Errno;

void posix::IgnoreFileSizeSignal() {
  static const bool done = [] {
    std::signal(SIGXFSZ, SIG_IGN);
    return true;
  }();
  (void)done;
}

namespace {

// The names of a file's extended attributes, or an error; none where the file system has none.
std::error_code ListAttributes(int fd, std::vector<std::string>& names) {
  names.clear();
  std::string list;
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) return (errno == ENOTSUP || errno == ENOSYS) ? std::error_code{} : Errno(errno);
    list.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(fd, list.data(), list.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return Errno(errno);
    list.resize(static_cast<std::size_t>(got));
    break;
  }
  for (std::size_t at = 0; at < list.size();) {
    names.emplace_back(list.c_str() + at);
    at += names.back().size() + 1;
  }
  return {};
}

#ifdef __linux__
// Linux inode flags (chattr) a new file takes over from the one it replaces. Append-only and
// immutable are not among them: a file with those cannot be replaced anyway.
constexpr int kCopiedFlags = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL | FS_COMPR_FL |
                             FS_NOCOMP_FL | FS_SECRM_FL | FS_UNRM_FL | FS_NOTAIL_FL;
#endif

}  // namespace

std::error_code platform::CreateExclusive(const FolderRef& folder, const std::string& name,
                                          const std::string& path, FileHandle& out) {
  posix::IgnoreFileSizeSignal();
  const int fd = Checked(FaultPoint::CreateTemp, path, [&] {
    return ::openat(folder.fd, name.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  });
  if (fd < 0) return LastError();
  out = FileHandle(fd);
  return {};
}

void platform::RemoveOwn(const FolderRef& folder, const std::string& name, FileHandle& file) {
  file.Reset();
  ::unlinkat(folder.fd, name.c_str(), 0);
}

bool platform::StillOurs(const FolderRef& folder, const std::string& name, const FileId& id) {
  struct stat st {};
  return ::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         posix::StampOf(st).Id == id;
}

bool platform::CanRemoveOwnFiles(FolderRef& folder) {
#ifdef __linux__
  if (folder.removable < 0) {
    int flags = 0;
    folder.removable =
        ::ioctl(folder.fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0 ? 0 : 1;
  }
  return folder.removable != 0;
#else
  (void)folder;
  return true;
#endif
}

std::error_code platform::WriteAll(const FileHandle& file, std::string_view bytes,
                                   const std::string& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = Checked(FaultPoint::WriteTemp, path, [&] {
      return ::write(file.get(), bytes.data() + done, bytes.size() - done);
    });
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code platform::Rewind(const FileHandle& file) {
  if (::lseek(file.get(), 0, SEEK_SET) < 0) return LastError();
  return {};
}

std::error_code platform::Truncate(const FileHandle& file, std::uint64_t size,
                                   const std::string& path) {
  if (Checked(FaultPoint::Truncate, path,
              [&] { return ::ftruncate(file.get(), static_cast<off_t>(size)); }) != 0)
    return LastError();
  return {};
}

std::error_code platform::CloseChecked(FileHandle& file, const std::string& path) {
  const int fd = file.Release();
  // Never tried again: the descriptor is gone even when close reports EINTR.
  if (Checked(FaultPoint::CloseTemp, path, [&] { return ::close(fd); }) != 0) {
    const std::error_code error = LastError();
    ::close(fd);  // only reached when a test made the close fail before it was made
    return error;
  }
  return {};
}

// The new file must look to every user and program like the old one: same owner, group, permission
// bits (setuid and setgid among them), ACL, extended attributes and inode flags. The order
// matters: a change of owner clears capabilities and the setuid bits, so the owner comes first,
// then the mode, then the attributes.
std::error_code platform::CopyIdentity(const FileHandle& original_file, const FileHandle& fresh,
                                       const std::string& path, Identity& outcome) {
  outcome = Identity::Kept;
  const int original = original_file.get();
  const int fd = fresh.get();
  struct stat st {};
  if (::fstat(original, &st) != 0) return LastError();
  const bool root = ::geteuid() == 0;
  // What an ordinary user cannot give a new file, the old one keeps by being written in place.
  auto refused = [&](int error) {
    if (!root && (error == EPERM || error == EACCES || error == ENOTSUP)) {
      outcome = Identity::Refused;
      return std::error_code{};
    }
    return Errno(error);
  };
  struct stat now {};
  if (::fstat(fd, &now) != 0) return LastError();
  if (now.st_uid != st.st_uid || now.st_gid != st.st_gid) {
    if (Checked(FaultPoint::SetOwner, path, [&] { return ::fchown(fd, st.st_uid, st.st_gid); }) !=
        0)
      return refused(errno);
  }
  if (Checked(FaultPoint::SetMode, path, [&] { return ::fchmod(fd, st.st_mode & 07777); }) != 0)
    return refused(errno);
  // The system drops a setgid bit an ordinary user may not set, without a word.
  if (::fstat(fd, &now) != 0) return LastError();
  if ((now.st_mode & 07777) != (st.st_mode & 07777)) return refused(EPERM);

  std::vector<std::string> wanted;
  std::vector<std::string> present;
  if (auto error = ListAttributes(original, wanted)) return error;
  if (auto error = ListAttributes(fd, present)) return error;
  // Entries the new file inherited from its folder's default ACL were never the file's own.
  for (const std::string& name : present) {
    if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) continue;
    if (::fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA) return refused(errno);
  }
  std::string value;
  for (const std::string& name : wanted) {
    ssize_t size;
    for (;;) {
      size = ::fgetxattr(original, name.c_str(), nullptr, 0);
      if (size < 0) return LastError();
      value.resize(static_cast<std::size_t>(size));
      size = ::fgetxattr(original, name.c_str(), value.data(), value.size());
      if (size >= 0 || errno != ERANGE) break;
    }
    if (size < 0) return LastError();
    if (Checked(FaultPoint::CopyAttribute, path, [&] {
          return ::fsetxattr(fd, name.c_str(), value.data(), static_cast<std::size_t>(size), 0);
        }) != 0)
      return refused(errno);
  }
  // Setting an ACL sets the mode's group bits from its mask; they end as the original's.
  if (::fstat(fd, &now) != 0) return LastError();
  if ((now.st_mode & 07777) != (st.st_mode & 07777) && ::fchmod(fd, st.st_mode & 07777) != 0)
    return refused(errno);

#ifdef __linux__
  int old_flags = 0;
  int new_flags = 0;
  if (::ioctl(original, FS_IOC_GETFLAGS, &old_flags) == 0 &&
      ::ioctl(fd, FS_IOC_GETFLAGS, &new_flags) == 0) {
    const int flags = (new_flags & ~kCopiedFlags) | (old_flags & kCopiedFlags);
    if (flags != new_flags && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0 &&
        (old_flags & kCopiedFlags) != 0)
      return refused(errno);
  }
#endif
  return {};
}

bool platform::FolderOwnerMayHaveLinked(const FolderRef& folder, const FileHandle& file) {
  struct stat dir {};
  struct stat st {};
  if (::fstat(folder.fd, &dir) != 0 || ::fstat(file.get(), &st) != 0) return false;
  if (dir.st_uid == 0 || dir.st_uid == st.st_uid) return true;
  const mode_t rw_other = S_IROTH | S_IWOTH;
  if ((st.st_mode & rw_other) == rw_other) return true;
  if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) return false;
  // The file's group may read and write it: is the folder's owner in that group?
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(dir.st_uid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr)
    return dir.st_gid == st.st_gid;
  std::vector<gid_t> groups(256);
  int count = static_cast<int>(groups.size());
  if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) return false;
  return std::find(groups.begin(), groups.begin() + count, st.st_gid) != groups.begin() + count;
}

std::error_code platform::OpenInPlace(const FolderRef& folder, const std::string& name,
                                      const FileHandle& original, const FileId& id,
                                      const std::string&, FileHandle& out, InPlaceState& state) {
  struct stat st {};
  if (::fstat(original.get(), &st) != 0) return LastError();
  state.Protection = st.st_mode & 07777;
  state.Lifted = false;
  state.Capability.clear();
#ifdef __linux__
  // A write drops a file capability, as it drops the setuid bit; only a process that may set
  // capabilities (root) can put it back, and nobody else is to write such a file.
  const ssize_t size = ::fgetxattr(original.get(), "security.capability", nullptr, 0);
  if (size > 0) {
    state.Capability.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::fgetxattr(original.get(), "security.capability", state.Capability.data(),
                                    state.Capability.size());
    if (got <= 0 || ::geteuid() != 0) return MakeError(RunError::CapabilityNotKept);
    state.Capability.resize(static_cast<std::size_t>(got));
  }
#endif
  constexpr int kWriteFlags = O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  int fd = ::openat(folder.fd, name.c_str(), kWriteFlags);
  // Root writes regardless of the owner's write bit; the owner lifts it for the write and puts it
  // back after, as the file's permissions are to be the same as before.
  if (fd < 0 && errno == EACCES && (st.st_mode & S_IWUSR) == 0 && st.st_uid == ::geteuid()) {
    if (::fchmod(original.get(), (st.st_mode & 07777) | S_IWUSR) == 0) {
      state.Lifted = true;
      fd = ::openat(folder.fd, name.c_str(), kWriteFlags);
    }
  }
  out = FileHandle(fd);
  struct stat opened {};
  if (!out || ::fstat(out.get(), &opened) != 0 || posix::StampOf(opened).Id != id) {
    const std::error_code error = out ? MakeError(RunError::ChangedDuringRun) : LastError();
    out.Reset();
    if (state.Lifted) ::fchmod(original.get(), st.st_mode & 07777);
    return error;
  }
  return {};
}

void platform::AfterInPlace(const FileHandle&, const FileHandle& written,
                            const InPlaceState& state) {
  // A write by an ordinary user clears the setuid and setgid bits; they are the file's own, as is
  // the write bit lifted for it.
  struct stat now {};
  if (::fstat(written.get(), &now) == 0 && (now.st_mode & 07777) != state.Protection)
    ::fchmod(written.get(), state.Protection);
  if (!state.Capability.empty())
    ::fsetxattr(written.get(), "security.capability", state.Capability.data(),
                state.Capability.size(), 0);
}

std::error_code platform::RenameOver(const FolderRef& folder, const std::string& own_name,
                                     FileHandle&, const std::string& name, FileHandle&,
                                     std::string&, const std::string& path) {
  // renameat never follows a link put in the original's place: it replaces the name itself.
  if (Checked(FaultPoint::Replace, path, [&] {
        return ::renameat(folder.fd, own_name.c_str(), folder.fd, name.c_str());
      }) != 0)
    return LastError();
  return {};
}

}  // namespace tovr
