// POSIX half: the run journal's own folder and files.
#include <pwd.h>
#include <sys/file.h>

#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "engine/posix/posix.h"

namespace tovr {

using posix::Errno;
using posix::kFolderFlags;

namespace {

// A new file of the user's alone (0600), replacing one of that name.
std::error_code CreatePrivate(int folder, const std::string& name, FileHandle& out) {
  posix::IgnoreFileSizeSignal();
  if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return platform::LastError();
  out = FileHandle(::openat(folder, name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  return out ? std::error_code() : platform::LastError();
}

// The owner of the deepest folder of `path` that exists: the user whose place it is.
bool OwnerOfPlace(std::string path, uid_t& owner) {
  while (!path.empty()) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      owner = st.st_uid;
      return true;
    }
    path.erase(path.find_last_of('/') == 0 ? 1 : path.find_last_of('/'));
    if (path == "/") return false;
  }
  return false;
}

std::error_code StateFolderOf(const char* state, const char* home, std::string& out) {
  // A relative XDG_STATE_HOME is to be ignored, as the base-directory rules say.
  if (state != nullptr && state[0] == '/') {
    out = state;
  } else {
    if (home == nullptr || home[0] != '/') return Errno(ENOENT);
    out = std::string(home) + "/.local/state";
  }
  out += "/tovr/runs";
  return {};
}

}  // namespace

std::error_code DefaultJournalFolder(std::string& out, std::string& passed_over) {
  passed_over.clear();
  const std::error_code named =
      StateFolderOf(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"), out);
  const uid_t self = ::geteuid();
  uid_t owner = self;
  // Under sudo -E or su -m the environment still names the user's place: a journal made there
  // would be root's, in the user's folder, and every later run of that user would refuse it. Root's
  // own runs keep root's journal; a folder of root's own (a system place) is no other user's.
  if (named || !OwnerOfPlace(out, owner) || owner == self || owner == 0) return named;
  const struct passwd* user = ::getpwuid(self);
  std::string own;
  if (user == nullptr || user->pw_dir == nullptr || StateFolderOf(nullptr, user->pw_dir, own))
    return Errno(ENOENT);
  // The user's own place is what it is, whoever owns it; only another one is passed over.
  if (own != out) passed_over = std::exchange(out, std::move(own));
  return {};
}

std::error_code OpenPrivateFolder(const std::string& path, bool create,
                                  std::shared_ptr<FolderRef>& out) {
  out.reset();
  if (path.empty() || path[0] != '/') return Errno(EINVAL);
  // Each step is made from the one before, never through a link: the journal holds the old
  // texts of files that others may not read.
  FileHandle at(::open("/", kFolderFlags));
  if (!at) return platform::LastError();
  std::size_t begin = 1;
  while (begin < path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(begin, end - begin);
    begin = end + 1;
    if (part.empty() || part == ".") continue;
    if (create && ::mkdirat(at.get(), part.c_str(), 0700) != 0 && errno != EEXIST)
      return platform::LastError();
    FileHandle next(::openat(at.get(), part.c_str(), kFolderFlags | O_NOFOLLOW));
    if (!next) return platform::LastError();
    at = std::move(next);
  }
  try {
    out = std::make_shared<FolderRef>(at.Release());
  } catch (const std::bad_alloc&) {
    return MakeError(RunError::NotEnoughMemory);
  }
  return {};
}

std::error_code WritePrivateFile(const FolderRef& folder, const std::string& name,
                                 std::string_view bytes) {
  const std::string temp_name = "." + name + ".new";
  FileHandle file;
  std::error_code error = CreatePrivate(folder.fd, temp_name, file);
  if (!error) error = platform::WriteAll(file, bytes, name);
  if (!error) error = platform::FlushData(file.get(), name);
  if (!error && !platform::CloseFile(file.Release())) error = platform::LastError();
  if (!error && ::renameat(folder.fd, temp_name.c_str(), folder.fd, name.c_str()) != 0)
    error = platform::LastError();
  if (error) {
    ::unlinkat(folder.fd, temp_name.c_str(), 0);
    return error;
  }
  ::fsync(folder.fd);
  return {};
}

std::error_code platform::KeptSizeOf(const OldText& old, std::uint64_t& size, bool& may_link) {
  struct stat st {};
  if (::fstatat(old.Folder->fd, std::string(old.Name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return LastError();
  size = static_cast<std::uint64_t>(st.st_blocks) * 512;
  may_link = true;
  return {};
}

std::error_code platform::LinkOldFile(const OldText& old, const FolderRef& journal,
                                      const std::string& name, bool& copy_instead) {
  copy_instead = false;
  if (::linkat(old.Folder->fd, std::string(old.Name).c_str(), journal.fd, name.c_str(), 0) == 0)
    return {};
  copy_instead =
      errno == EXDEV || errno == EPERM || errno == EMLINK || errno == EACCES || errno == EOPNOTSUPP;
  return LastError();
}

bool platform::NamesFile(const FolderRef& folder, const std::string& name, const FileId& id) {
  struct stat st {};
  return ::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         posix::StampOf(st).Id == id;
}

std::error_code platform::CreatePrivateFile(const FolderRef& folder, const std::string& name,
                                            FileHandle& out) {
  return CreatePrivate(folder.fd, name, out);
}

}  // namespace tovr

namespace tovr {

std::error_code ListHeldFolder(const FolderRef& folder, FolderListing& out) {
  out.Clear();
  return posix::ListEntries(folder.fd, false, out);
}

std::error_code OpenPrivateSubfolder(const FolderRef& parent, const std::string& name, bool create,
                                     std::shared_ptr<FolderRef>& out) {
  out.reset();
  if (create && ::mkdirat(parent.fd, name.c_str(), 0700) != 0 && errno != EEXIST)
    return platform::LastError();
  const int fd = ::openat(parent.fd, name.c_str(), kFolderFlags | O_NOFOLLOW);
  if (fd < 0) return platform::LastError();
  out = std::make_shared<FolderRef>(fd);
  return {};
}

std::error_code RemovePrivateFolder(const FolderRef& parent, const std::string& name) {
  std::shared_ptr<FolderRef> folder;
  if (std::error_code error = OpenPrivateSubfolder(parent, name, false, folder)) return error;
  FolderListing listing;
  if (std::error_code error = ListHeldFolder(*folder, listing)) return error;
  // The lock goes last: an undo that comes for the run meanwhile finds it held, never a new one.
  for (const auto* names : {&listing.Files, &listing.Temporaries}) {
    for (const std::string& file : *names)
      if (file != "lock") ::unlinkat(folder->fd, file.c_str(), 0);
  }
  ::unlinkat(folder->fd, "lock", 0);
  if (::unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR) != 0) return platform::LastError();
  return {};
}

}  // namespace tovr

namespace tovr {

namespace {

// Judged on the open descriptor, never on a path looked up again: what was judged is what is used.
// A group or named user granted write by an ACL shows in the group bits, which then carry the mask.
std::error_code CheckOwn(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return platform::LastError();
  if (st.st_uid != ::geteuid()) return MakeError(RunError::NotOwned);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return MakeError(RunError::WritableByOthers);
  return {};
}

}  // namespace

std::error_code platform::CheckOwnFolder(const FolderRef& folder) { return CheckOwn(folder.fd); }

std::error_code platform::CheckOwnFile(const FileHandle& file) { return CheckOwn(file.get()); }

std::error_code platform::MakeFolders(const std::string& path) {
  std::string made;
  made.reserve(path.size());
  // Under sudo -E the environment names the user's folders: a folder root made there would be
  // root's, in the user's place, and the user's own program would refuse it from then on. Nothing
  // is made inside a folder of another user's (root's own are system places).
  uid_t owner = 0;
  std::size_t begin = 0;
  while (begin < path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    made.append(path, begin, end - begin);
    if (!made.empty() && made.back() != '/') {
      struct stat st {};
      if (::stat(made.c_str(), &st) == 0) {
        owner = st.st_uid;
      } else if (errno != ENOENT) {
        return LastError();
      } else if (owner != ::geteuid() && owner != 0) {
        return MakeError(RunError::NotOwned);
      } else if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
        return LastError();
      } else {
        owner = ::geteuid();
      }
    }
    made += '/';
    begin = end + 1;
  }
  return {};
}

std::error_code platform::TryLock(const FolderRef& folder, FileHandle& lock) {
  lock = FileHandle(
      ::openat(folder.fd, "lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (!lock) return LastError();
  // flock holds for the open file, so that a second open of this same process is refused too.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    lock.Reset();
    return error == EWOULDBLOCK ? MakeError(RunError::InUse) : Errno(error);
  }
  return {};
}

std::error_code platform::OpenAppend(const FolderRef& folder, const std::string& name,
                                     FileHandle& out) {
  posix::IgnoreFileSizeSignal();
  out =
      FileHandle(::openat(folder.fd, name.c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  return out ? std::error_code() : LastError();
}

std::error_code platform::RemoveFile(const FolderRef& folder, const std::string& name) {
  if (::unlinkat(folder.fd, name.c_str(), 0) != 0 && errno != ENOENT) return LastError();
  return {};
}

std::error_code platform::FolderIdOf(const FolderRef& folder, FileId& id) {
  struct stat st {};
  if (::fstat(folder.fd, &st) != 0) return LastError();
  id = posix::StampOf(st).Id;
  return {};
}

bool platform::IsWithin(const FolderRef& inner, const FolderRef& outer) {
  FileId wanted;
  if (FolderIdOf(outer, wanted)) return false;
  FileHandle at(::dup(inner.fd));
  // Up through "..", a folder at a time, to the root of the file system.
  for (int depth = 0; at && depth < 4096; ++depth) {
    struct stat st {};
    if (::fstat(at.get(), &st) != 0) return false;
    if (posix::StampOf(st).Id == wanted) return true;
    FileHandle parent(::openat(at.get(), "..", kFolderFlags));
    struct stat up {};
    if (!parent || ::fstat(parent.get(), &up) != 0) return false;
    if (up.st_dev == st.st_dev && up.st_ino == st.st_ino) return false;
    at = std::move(parent);
  }
  return false;
}

std::error_code platform::SetModifiedTime(const FileHandle& file, std::int64_t time) {
  const struct timespec times[2] = {
      {0, UTIME_OMIT},
      {static_cast<time_t>(time / 1000000000), static_cast<long>(time % 1000000000)}};
  if (::futimens(file.get(), times) != 0) return LastError();
  return {};
}

}  // namespace tovr
