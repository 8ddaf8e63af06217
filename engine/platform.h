// Private to the engine: the primitives each system's half defines (engine/posix/, engine/win32/),
// which the shared policies (safe_replace.cpp, flusher.cpp, file_system.cpp) are written over.
//
// A primitive does what its system calls do and handles the failures that system expects of them
// (an interrupted call, another program holding a file for a moment); every retry loop, check and
// fall-back that is a decision of the tool's lives once, in the shared code. Where the two systems
// must differ, the difference is named here, beside the primitive that carries it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/fault_injection.h"
#include "engine/file_system.h"

namespace tovr {

// A file the engine holds open: a descriptor on POSIX, a handle on Windows.
#ifdef _WIN32
using NativeFile = void*;
#else
using NativeFile = int;
#endif

namespace platform {

NativeFile NoFile();
// Closes `file`; false when the system reports a failure (the file is closed all the same, and
// a close is never tried again).
bool CloseFile(NativeFile file);

}  // namespace platform

// Owns an open file and closes it once.
class FileHandle {
 public:
  FileHandle() : file_(platform::NoFile()) {}
  explicit FileHandle(NativeFile file) : file_(file) {}
  ~FileHandle() { Reset(); }
  FileHandle(FileHandle&& other) noexcept : file_(other.Release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      file_ = other.Release();
    }
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  NativeFile get() const { return file_; }
  explicit operator bool() const { return file_ != platform::NoFile(); }
  NativeFile Release() { return std::exchange(file_, platform::NoFile()); }
  void Reset() {
    if (*this) platform::CloseFile(Release());
  }

 private:
  NativeFile file_;
};

// Where a link among the files leads, for OpenFolder::ReadFile.
struct LinkEnd {
  std::shared_ptr<FolderRef> Folder;  // holds the file
  std::string Name;                   // the file's name there
  std::string Below;        // its path below the root by the folders' real names, "/" between them
  FileHandle File;          // open for reading
  bool NotRegular = false;  // it leads to no regular file (or nowhere): nothing else is set
};

namespace platform {

// ---- Errors

// The system's last error, or a fault a test injected at the call that just failed.
std::error_code LastError();

// ---- Looking at a file

// What a file open as `file` is now. `regular` is false for anything but a regular file on disk.
std::error_code StampOfFile(const FileHandle& file, FileStamp& stamp, bool& regular);

// Opens the entry `name` of `folder` for reading, never through a link, and says what it is: a
// Regular file (open, with its stamp), a Link (not opened on POSIX, whose open refuses it; open as
// the link itself on Windows), or Special (a folder, pipe, device or socket: never read). An error
// when there is no such entry or it cannot be opened.
std::error_code OpenEntry(const FolderRef& folder, const std::string& name, const std::string& path,
                          FileHandle& out, FileStamp& stamp, EntryKind& kind);

// What the entry `name` of `folder`, which its listing did not say, is, asked without opening it:
// opening a device can itself do something. Left Unknown where the system's listing always says.
std::error_code KindWithoutOpening(const FolderRef& folder, const std::string& name,
                                   EntryKind& kind);

// A link the listing found is opened as itself on Windows, which tells a link to a folder (never
// read) from one to a file; POSIX's open refuses a link, so it is only followed.
#ifdef _WIN32
inline constexpr bool kOpensLinkItself = true;
#else
inline constexpr bool kOpensLinkItself = false;
#endif

// Reads up to `count` bytes at `offset`: how many were read, 0 at the end, -1 on an error
// (LastError). The fault seam's ReadFile point is here.
long long ReadAt(const FileHandle& file, char* to, std::size_t count, std::uint64_t offset,
                 const std::string& path);

// ---- The run's own files beside a page

// Creates `name` in `folder` exclusively, readable and writable by the owner alone.
// std::errc::file_exists when the name is taken. The fault seam's CreateTemp point is here.
std::error_code CreateExclusive(const FolderRef& folder, const std::string& name,
                                const std::string& path, FileHandle& out);
// Removes our own file `name` of `folder`, open as `file` (closed here). Windows removes it through
// its handle, so that nothing put under its name meanwhile is removed instead; POSIX removes the
// name in the folder the run holds.
void RemoveOwn(const FolderRef& folder, const std::string& name, FileHandle& file);
// Whether `name` in `folder` is still our file `id`. POSIX renames by name, so a pipe or a link put
// in its place must not be renamed; Windows renames the file by its handle, which is ours whatever
// has been done to the name.
bool StillOurs(const FolderRef& folder, const std::string& name, const FileId& id);
// Whether the run's own files could be removed from `folder` again: not so in a Linux folder
// marked append-only (chattr +a), which is to be found before anything is made in it. Other
// systems have no such folder.
bool CanRemoveOwnFiles(FolderRef& folder);

// ---- Writing

// Writes all of `bytes` at the file's position. The fault seam's WriteTemp point is here.
std::error_code WriteAll(const FileHandle& file, std::string_view bytes, const std::string& path);
// Moves the file's position to its start.
std::error_code Rewind(const FileHandle& file);
// Cuts the file to `size` bytes. The fault seam's Truncate point is here.
std::error_code Truncate(const FileHandle& file, std::uint64_t size, const std::string& path);
// Puts the file's data on disk. The fault seam's Flush point is here.
std::error_code FlushData(NativeFile file, const std::string& path);
// Puts a folder's new names on disk. POSIX flushes the folder itself; Windows has no flush of a
// folder for an ordinary program, and its file systems log a rename with the file's own flush.
std::error_code FlushFolder(const FolderRef& folder);
// Closes a written file and reports the outcome. The fault seam's CloseTemp point is here.
std::error_code CloseChecked(FileHandle& file, const std::string& path);

// ---- Identity

enum class Identity {
  Kept,     // the new file is the old one in every respect
  Refused,  // the system will not let this process give it all of that
};

// Gives the new file `fresh` everything about `original` that makes it the same file to users and
// programs: owner and group, permission bits or access rules, ACL and extended attributes, the
// system's attribute bits and flags. Refused (with no error) where this process may not.
std::error_code CopyIdentity(const FileHandle& original, const FileHandle& fresh,
                             const std::string& path, Identity& outcome);

// ---- Writing a file in place

// Whether the owner of `folder` could have given the file `file` (one of its entries with other
// names) the name it has there: as Linux's fs.protected_hardlinks allows, the file's owner or a
// user who may read and write it. A file hard-linked into another user's folder by someone else
// (where that rule is off) is not written through the link. True where the system has no owners.
bool FolderOwnerMayHaveLinked(const FolderRef& folder, const FileHandle& file);

// What an in-place write lifted and must put back: the permission bits on POSIX (the owner's write
// bit, lifted for an owner without it; a write clears the setuid bits), the attribute word on
// Windows (the read-only bit).
struct InPlaceState {
  std::uint32_t Protection = 0;
  bool Lifted = false;
  // Linux: the file capability a write drops, to be set back.
  std::string Capability;
};

// Opens the entry `name` of `folder`, which `original` holds, for writing in place; it must still
// be the file `id`. Lifts a write protection the owner may lift. RunError::CapabilityNotKept where
// the write would drop something of the file's that this process cannot set back.
std::error_code OpenInPlace(const FolderRef& folder, const std::string& name,
                            const FileHandle& original, const FileId& id, const std::string& path,
                            FileHandle& out, InPlaceState& state);
// Puts back what the write changed of the file's protection.
void AfterInPlace(const FileHandle& original, const FileHandle& written, const InPlaceState& state);

// ---- Replacing

// Windows renames a new file through its handle, so that nothing put under its name meanwhile can
// be renamed instead, and so keeps it open until the rename. POSIX renames by name in the folder
// the run holds, after StillOurs, and closes the file once it is flushed: a batch of a thousand
// files would otherwise hold a thousand descriptors.
#ifdef _WIN32
inline constexpr bool kRenamesByHandle = true;
#else
inline constexpr bool kRenamesByHandle = false;
#endif

// Renames our file `own_name` (open as `own_file`) over `name` in `folder` in one step, never
// following a link put in the original's place. `original` holds the file being replaced, which
// the caller looks at afterwards for an edit that reached it meanwhile. Windows lifts the read-only
// bit of the file replaced, and waits a moment for a program that holds the file to let go. Where
// the system cannot replace a file that is open, even by us (Windows before 10 1709, Wine), the
// original is given a second name of our own first, `kept_name`, and held by it again after the
// rename; the caller removes that name once done with the file. The fault seam's Replace point is
// here.
std::error_code RenameOver(const FolderRef& folder, const std::string& own_name,
                           FileHandle& own_file, const std::string& name, FileHandle& original,
                           std::string& kept_name, const std::string& path);

// ---- The journal's own folder

// Whether `folder` may be trusted as the tool's own: RunError::NotOwned when another user owns it,
// RunError::WritableByOthers when another user may write it.
std::error_code CheckOwnFolder(const FolderRef& folder);
// The same rule, for a file open as `file`.
std::error_code CheckOwnFile(const FileHandle& file);
// Makes the folder `path` and those above it that are missing, readable by the user alone. The
// path is the user's: links on the way are followed, and what it leads to is judged once held.
std::error_code MakeFolders(const std::string& path);
// Takes the lock of `folder` for as long as `lock` is open: RunError::InUse when another process
// (or another lock of this one) holds it.
std::error_code TryLock(const FolderRef& folder, FileHandle& lock);
// Takes the run's lock of the target folder `root` for as long as `locks` hold it: exclusive for a
// run that writes, shared for one that only reads. RunError::InUse, holding nothing, when another
// run holds it.
std::error_code TryLockTree(const FolderRef& root, bool exclusive, std::vector<FileHandle>& locks);
// Opens `name` of `folder` to append to it, made (readable by the owner alone) when missing.
std::error_code OpenAppend(const FolderRef& folder, const std::string& name, FileHandle& out);
// What the old file `old` takes on disk, which is what the journal's bound counts, and whether the
// journal may keep it as a second name: not a read-only file on Windows, whose second name would be
// read-only too and could not be dropped when the run grows old.
std::error_code KeptSizeOf(const OldText& old, std::uint64_t& size, bool& may_link);
// Gives the file `old` names the second name `name` in `journal`. `copy_instead`, with the error,
// where the system will not (another volume or file system, one without links, a file with too
// many of them, one the user may not link under Linux's protected hard links).
std::error_code LinkOldFile(const OldText& old, const FolderRef& journal, const std::string& name,
                            bool& copy_instead);
// Whether the entry `name` of `folder`, itself if a link, is the file `id`. Windows compares the
// file's index alone: a hard link lies within one volume, which the system may name by two drive
// letters of different serial numbers (Wine's C: and Z:).
bool NamesFile(const FolderRef& folder, const std::string& name, const FileId& id);
// Creates `name` in `folder`, in place of a file of that name, readable by the user alone.
std::error_code CreatePrivateFile(const FolderRef& folder, const std::string& name,
                                  FileHandle& out);
// Windows removes no folder held open, nor a lock file open: a run's folder is let go of before it
// is removed. POSIX removes it with its lock still held, so that no undo can take the run between.
#ifdef _WIN32
inline constexpr bool kRemovesHeldFolders = false;
#else
inline constexpr bool kRemovesHeldFolders = true;
#endif
// Removes the file `name` of `folder`; nothing there is no error.
std::error_code RemoveFile(const FolderRef& folder, const std::string& name);
// Which folder `folder` is.
std::error_code FolderIdOf(const FolderRef& folder, FileId& id);
// Whether `inner` is `outer` or a folder below it.
bool IsWithin(const FolderRef& inner, const FolderRef& outer);

// ---- A file's time

// Sets the modification time of the file open as `file` to `time`, in the system's own measure as
// FileStamp::ModifiedNs gives it (POSIX: nanoseconds since 1970; Windows: ticks of 100 ns since
// 1601).
std::error_code SetModifiedTime(const FileHandle& file, std::int64_t time);

// ---- Processes

// How many files this process may have open at once, after raising the limit towards `wanted`
// where the system lets it; a large number where there is no such limit.
std::size_t OpenFileLimit(std::size_t wanted);

// Called in the child after a fork, where the system has fork: the child has none of its parent's
// threads.
void OnForkInChild(void (*reset)());

}  // namespace platform

// ---- Shared over the primitives (file_system.cpp)

// The folders OpenFolder holds on its way down to the folder it opened last, each with the length
// of its path, which is where the names of the folders after it begin.
using HeldTrail = std::deque<std::pair<std::size_t, std::shared_ptr<FolderRef>>>;
// Drops from `trail`, held on the way down to `trail_path`, the folders that are not `path` or
// above it (`separator` between names): the next open starts from the deepest one left.
void KeepTrailAbove(HeldTrail& trail, const std::string& trail_path, const std::string& path,
                    char separator);

// Reads the open regular file `file` whole, up to the size it had when opened: a file that grows
// meanwhile is being written by another program and is read again, a few times at most.
FileRead ReadOpened(const FileHandle& file, const std::string& path, ByteBuffer& buffer);

// The error to fail a call with at `point` (a test's fault), or 0 to make the call for real.
int InjectedError(FaultPoint point, const std::string& path);
// Puts a listed entry that is not a folder in the listing: among the files, or, when it is named as
// one of the run's own files, apart from them.
void AddListedFile(FolderListing& listing, std::string_view name, EntryKind kind);

// A test's hooks at steps of the file layer.
void BeforeReplace(const std::string& path);
void AfterOpen(const std::string& path);
void BeforeRename(const std::string& path);
void BeforeChaseStep(const std::string& name);
void AfterRename(const std::string& path);

// A failure after which the old text is no longer under the file's own name: the message says
// where it is.
std::error_code KeptAside(std::error_code cause, std::string where);

}  // namespace tovr
