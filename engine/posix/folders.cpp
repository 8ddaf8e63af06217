// POSIX half: the folders a run holds, their listings, and reading a file without following it
// out of the tree.
#include <dirent.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>

#ifdef __linux__
#include <linux/openat2.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "engine/posix/posix.h"

namespace tovr {

using posix::Checked;
using posix::Errno;
using posix::kFolderFlags;
using posix::kReadFlags;

NativeFile platform::NoFile() { return -1; }

bool platform::CloseFile(NativeFile file) { return ::close(file) == 0; }

FileStamp posix::StampOf(const struct stat& st) {
  FileStamp stamp;
  stamp.Id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  stamp.Size = static_cast<std::uint64_t>(st.st_size);
  stamp.ModifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.ChangedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  stamp.Links = static_cast<std::uint64_t>(st.st_nlink);
  return stamp;
}

std::error_code platform::StampOfFile(const FileHandle& file, FileStamp& stamp, bool& regular) {
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return LastError();
  stamp = posix::StampOf(st);
  regular = S_ISREG(st.st_mode);
  return {};
}

std::error_code platform::OpenEntry(const FolderRef& folder, const std::string& name,
                                    const std::string&, FileHandle& out, FileStamp& stamp,
                                    EntryKind& kind) {
  out = FileHandle(::openat(folder.fd, name.c_str(), kReadFlags));
  if (!out) {
    if (errno != ELOOP) return LastError();
    kind = EntryKind::Link;
    return {};
  }
  bool regular = false;
  if (std::error_code error = StampOfFile(out, stamp, regular)) return error;
  kind = regular ? EntryKind::Regular : EntryKind::Special;
  return {};
}

long long platform::ReadAt(const FileHandle& file, char* to, std::size_t count,
                           std::uint64_t offset, const std::string& path) {
  for (;;) {
    const ssize_t n = Checked(FaultPoint::ReadFile, path, [&] {
      return ::pread(file.get(), to, count, static_cast<off_t>(offset));
    });
    if (n >= 0 || errno != EINTR) return n;
  }
}

std::int64_t ThreadCpuNs() {
  struct timespec now {};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

namespace {

// The empty path stands for the file-system root, so that "/" typed as the target walks from it.
std::string FolderOpenPath(const std::string& path) { return path.empty() ? "/" : path; }

// The kernel's resolution of `relative` below `at`, refusing links and any way out: Linux's openat2
// with RESOLVE_BENEATH. ENOSYS where the kernel (or a sandbox) does not offer it, and on other
// systems, which then go a folder at a time.
int OpenBeneath(int at, const std::string& relative, int flags, const std::string& path) {
  if (InjectedError(FaultPoint::ResolveBeneath, path) != 0) {
    errno = ENOSYS;
    return -1;
  }
#if defined(__linux__) && defined(SYS_openat2)
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, at, relative.c_str(), &how, sizeof how);
  return static_cast<int>(fd);
#else
  (void)at, (void)relative, (void)flags;
  errno = ENOSYS;
  return -1;
#endif
}

// Opens the folder `relative` (names separated by "/", none of them "." or "..") below the folder
// `at`, through no link.
int OpenFolderBelow(int at, const std::string& relative, const std::string& path) {
  const int flags = kFolderFlags | O_NOFOLLOW;
  if (relative.find('/') == std::string::npos) return ::openat(at, relative.c_str(), flags);
  const int fd = OpenBeneath(at, relative, kFolderFlags, path);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG && errno != EINVAL))
    return fd;
  // The same, a folder at a time.
  FileHandle current;
  for (std::size_t from = 0; from <= relative.size();) {
    std::size_t slash = relative.find('/', from);
    if (slash == std::string::npos) slash = relative.size();
    const std::string name = relative.substr(from, slash - from);
    FileHandle next(::openat(current ? current.get() : at, name.c_str(), flags));
    if (!next) return -1;
    current = std::move(next);
    from = slash + 1;
  }
  return current.Release();
}

// A link among the files, followed step by step from the root, link after link, as the system
// would, except that every step must stay below the root: ".." never climbs above it and an
// absolute link counts only when it names a place below it. The result is the folder that holds
// the file the chain leads to, its name there, and the file, opened.
std::error_code ChaseLink(const std::shared_ptr<FolderRef>& root, const std::string& root_real,
                          const std::string& relative, LinkEnd& out) {
  out.NotRegular = false;
  std::vector<std::shared_ptr<FolderRef>> folders{root};
  // The names of `folders` below the root, so that what the chain reaches is judged by where it
  // lies, not by the link's text.
  std::vector<std::string> names;
  std::deque<std::string> todo;
  auto push_front = [&](std::string_view text) {
    std::vector<std::string> parts;
    for (std::size_t from = 0; from <= text.size();) {
      std::size_t slash = text.find('/', from);
      if (slash == std::string_view::npos) slash = text.size();
      if (slash > from) parts.emplace_back(text.substr(from, slash - from));
      from = slash + 1;
    }
    todo.insert(todo.begin(), parts.begin(), parts.end());
  };
  push_front(relative);
  int links = 0;
  while (!todo.empty()) {
    const std::string name = std::move(todo.front());
    todo.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (folders.size() == 1) return MakeError(RunError::OutsideTarget);
      folders.pop_back();
      names.pop_back();
      continue;
    }
    const int at = folders.back()->fd;
    struct stat st {};
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) out.NotRegular = true;  // a link leading nowhere is no file to read
      return platform::LastError();
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > 40) return Errno(ELOOP);
      std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
      const ssize_t size = ::readlinkat(at, name.c_str(), target.data(), target.size());
      if (size < 0) return platform::LastError();
      target.resize(static_cast<std::size_t>(size));
      if (!target.empty() && target.front() == '/') {
        // An absolute link is below the root only when it names the root's own place.
        const bool below = root_real == "/" ||
                           (target.compare(0, root_real.size(), root_real) == 0 &&
                            (target.size() == root_real.size() || target[root_real.size()] == '/'));
        if (!below) return MakeError(RunError::OutsideTarget);
        folders.resize(1);
        names.clear();
        target.erase(0, root_real == "/" ? 0 : root_real.size());
      }
      push_front(target);
      continue;
    }
    if (!todo.empty()) {
      if (!S_ISDIR(st.st_mode)) return Errno(ENOTDIR);
      BeforeChaseStep(name);
      const int fd = ::openat(at, name.c_str(), kFolderFlags | O_NOFOLLOW);
      if (fd < 0) {
        // Swapped for a link between the two looks (which an open of a folder that follows no link
        // calls "not a folder"): look again.
        if ((errno == ELOOP || errno == ENOTDIR) && links < 40) {
          todo.push_front(name);
          ++links;
          continue;
        }
        return platform::LastError();
      }
      folders.push_back(std::make_shared<FolderRef>(fd));
      names.push_back(name);
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      out.NotRegular = true;
      return {};
    }
    const int fd = ::openat(at, name.c_str(), kReadFlags);
    if (fd < 0) {
      if (errno == ELOOP && links < 40) {
        todo.push_front(name);
        ++links;
        continue;
      }
      return platform::LastError();
    }
    out.Folder = folders.back();
    out.Name = name;
    out.File = FileHandle(fd);
    out.Below.clear();
    for (const std::string& folder : names) (out.Below += folder) += '/';
    out.Below += name;
    return {};
  }
  // The chain ended on the root or a folder.
  out.NotRegular = true;
  return {};
}

// Whether `folder` lies below `ancestor` ("" is the file-system root).
bool IsBelow(const std::string& ancestor, const std::string& folder) {
  return folder.size() > ancestor.size() && folder.compare(0, ancestor.size(), ancestor) == 0 &&
         folder[ancestor.size()] == '/';
}

// How many folders the walk keeps open on its way down: the deeper ones are opened from their
// parent, cheaply; a climb back above the kept ones opens the folder from the deepest one still
// held. The staged files hold folders too, so the walk takes a quarter of what the process may
// open.
std::size_t KeptDepthForLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 128;
  const std::size_t open_files = static_cast<std::size_t>(limit.rlim_cur);
  return std::clamp<std::size_t>(open_files > 16 ? (open_files - 16) / 4 : 1, 1, 128);
}

EntryKind KindOfType(unsigned char type) {
  switch (type) {
    case DT_REG:
      return EntryKind::Regular;
    case DT_LNK:
      return EntryKind::Link;
    case DT_UNKNOWN:
      return EntryKind::Unknown;
    default:
      return EntryKind::Special;
  }
}

// Adds one listed entry of `folder`. Some file systems do not say in the listing what an entry is;
// it is then asked without following links, as a link to a folder must not be walked into.
void AddEntry(int folder, const char* name, unsigned char type, FolderListing& listing) {
  if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return;
  if (type == DT_UNKNOWN) {
    struct stat st {};
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      type = S_ISDIR(st.st_mode)   ? DT_DIR
             : S_ISREG(st.st_mode) ? DT_REG
             : S_ISLNK(st.st_mode) ? DT_LNK
                                   : DT_FIFO;
  }
  if (type == DT_DIR) {
    listing.Subfolders.emplace_back(name);
    return;
  }
  AddListedFile(listing, name, KindOfType(type));
}

}  // namespace

std::error_code posix::ListEntries(int fd, bool just_opened, FolderListing& listing) {
  // A folder held since an earlier listing is read again from its start.
  if (!just_opened && ::lseek(fd, 0, SEEK_SET) < 0) return platform::LastError();
#ifdef __linux__
  // Linux's getdents64: the entries straight from the system, in one call for most folders.
  alignas(dirent64) char chunk[32768];
  for (;;) {
    const ssize_t n = ::getdents64(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::LastError();
    }
    if (n == 0) return {};
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(chunk + at);
      at += entry->d_reclen;
      AddEntry(fd, entry->d_name, entry->d_type, listing);
    }
  }
#else
  // Elsewhere readdir, on a descriptor of its own so that the held one stays the run's.
  const int copy = ::dup(fd);
  if (copy < 0) return platform::LastError();
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return platform::LastError();
  }
  ::rewinddir(dir);
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) AddEntry(fd, entry->d_name, entry->d_type, listing);
  const int error = errno;
  ::closedir(dir);
  return error != 0 ? Errno(error) : std::error_code();
#endif
}

struct OpenFolder::State {
  std::string root_real;  // the root's path with every link resolved, for absolute links
  // The folders held on the way down to `trail_path`, each as the length of its path, which is the
  // start of the ones after it.
  HeldTrail trail;
  std::string trail_path;
  std::size_t kept_depth = 128;
};

OpenFolder::OpenFolder() : state_(std::make_unique<State>()) {}

OpenFolder::~OpenFolder() = default;

std::size_t OpenFolder::KeptDepth() const { return state_->kept_depth; }

std::error_code OpenFolder::OpenRoot(const std::string& path) {
  Close();
  state_->trail.clear();
  root_.reset();
  root_path_ = path;
  state_->kept_depth = KeptDepthForLimit();
  const std::string full_path = FolderOpenPath(path);
  const int fd = Checked(FaultPoint::OpenFolder, full_path,
                         [&] { return ::open(full_path.c_str(), kFolderFlags); });
  if (fd < 0) return platform::LastError();
  root_ = std::make_shared<FolderRef>(fd);
  char* real = ::realpath(full_path.c_str(), nullptr);
  state_->root_real = real != nullptr ? real : full_path;
  std::free(real);
  return {};
}

std::error_code OpenFolder::Open(const std::string& path, FolderListing* listing) {
  Close();
  if (!root_) return Errno(EBADF);
  std::shared_ptr<FolderRef> folder;
  bool opened = false;  // just now, so its listing starts at the beginning
  auto& trail = state_->trail;
  if (path == root_path_) {
    folder = root_;
  } else if (!IsBelow(root_path_, path)) {
    return MakeError(RunError::OutsideTarget);
  } else {
    KeepTrailAbove(trail, state_->trail_path, path, '/');
    if (!trail.empty() && trail.back().first == path.size()) {
      folder = trail.back().second;
    } else {
      const std::size_t base_size = trail.empty() ? root_path_.size() : trail.back().first;
      const int base = trail.empty() ? root_->fd : trail.back().second->fd;
      const std::string relative = path.substr(base_size + 1);
      const int fd = Checked(FaultPoint::OpenFolder, path,
                             [&] { return OpenFolderBelow(base, relative, path); });
      if (fd < 0) return platform::LastError();
      folder = std::make_shared<FolderRef>(fd);
      opened = true;
      if (IsLeftOut(*folder)) return MakeError(RunError::InJournal);
      // No link was followed on the way, so the path's names are the folders' own: a folder left
      // out is refused here whichever way in named it (a plan, a journal record).
      if (LeftOutBelow(path.substr(root_path_.size() + 1), base_size - root_path_.size(), true))
        return MakeError(RunError::LeftOut);
      if (trail.size() == state_->kept_depth) trail.pop_front();
      trail.emplace_back(path.size(), folder);
      state_->trail_path.assign(path);
    }
  }
  if (listing != nullptr) {
    listing->Clear();
    if (std::error_code error = posix::ListEntries(folder->fd, opened, *listing)) return error;
  }
  open_ = std::move(folder);
  path_ = path;
  return {};
}

bool OpenFolder::IsOpen() const { return open_ != nullptr; }

std::error_code platform::KindWithoutOpening(const FolderRef& folder, const std::string& name,
                                             EntryKind& kind) {
  struct stat st {};
  if (::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
  kind = S_ISLNK(st.st_mode)   ? EntryKind::Link
         : S_ISREG(st.st_mode) ? EntryKind::Regular
                               : EntryKind::Special;
  return {};
}

std::error_code OpenFolder::FollowLink(const std::string& name, const std::string&,
                                       LinkEnd& end) const {
  const std::string relative =
      path_ == root_path_ ? name : path_.substr(root_path_.size() + 1) + "/" + name;
  return ChaseLink(root_, state_->root_real, relative, end);
}

void OpenFolder::Close() {
  open_.reset();
  path_.clear();
}

std::error_code platform::TryLockTree(const FolderRef& root, bool exclusive,
                                      std::vector<FileHandle>& locks) {
  locks.clear();
  // A lock of our own description of the folder: flock holds for an open file, and the run's own
  // descriptor is shared with its listings.
  FileHandle own(::openat(root.fd, ".", kFolderFlags));
  if (!own) return LastError();
  if (::flock(own.get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
    return errno == EWOULDBLOCK ? MakeError(RunError::InUse) : LastError();
  locks.push_back(std::move(own));
  return {};
}

}  // namespace tovr
