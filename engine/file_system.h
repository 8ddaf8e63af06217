// The platform seam: the few whole tasks the engine asks of the operating system.
//
// Everything that needs <dirent.h>, <unistd.h> or <windows.h> lives in the platform halves of
// file_system.cpp; this header uses standard types only. Errors are values (std::error_code); no
// exception leaves these functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tovr {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// One folder's entries in the order the system lists them. Only real folders are subfolders;
// links, pipes and everything else are files, so a link to a folder is never walked into.
struct FolderListing {
  std::vector<std::string> Files;
  std::vector<std::string> Subfolders;
};

// Lists `path` (which carries no trailing separator; the empty path is the file-system root).
// `out` is emptied first and its storage reused.
std::error_code ListFolder(const std::string& path, FolderListing& out);

// Which file a path leads to, after links: two paths with equal ids are the same file.
struct FileId {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

struct FileIdHash {
  std::size_t operator()(const FileId& id) const {
    return std::hash<std::uint64_t>()(id.Inode * 0x9E3779B97F4A7C15ull ^ id.Device);
  }
};

// A growable byte buffer that, unlike std::string, does not zero what it is about to overwrite.
class ByteBuffer {
 public:
  // At least `size` bytes; the first `keep` bytes are kept, the rest is not initialised.
  char* Reserve(std::size_t size, std::size_t keep = 0);
  char* data() { return data_.get(); }
  std::size_t capacity() const { return capacity_; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
};

enum class ReadStatus {
  Ok,          // the bytes are in the buffer
  NotRegular,  // a folder, pipe, device or socket (after links): never to be treated as text
  Failed,      // the file exists but could not be read; see `Error`
};

struct FileRead {
  ReadStatus Status = ReadStatus::Failed;
  std::error_code Error;
  FileId Id;
  std::string_view Bytes;  // points into the caller's buffer
};

// Reads a whole file with as few calls as the system allows. Opening never blocks, so a named
// pipe among the files cannot hang a run.
FileRead ReadWholeFile(const std::string& path, ByteBuffer& buffer);

// The folder a run is working in: listed once, then its files read by name, without looking the
// folder's path up again for every file (a large share of the cost of a pass that rewrites little).
class OpenFolder {
 public:
  OpenFolder() = default;
  ~OpenFolder();
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  // Opens `path` (no trailing separator; empty for the file-system root) and, unless `listing` is
  // null, lists it there. On an error the folder is not open. Without a listing the folder may only
  // be noted, its files then being opened through a folder above it.
  std::error_code Open(const std::string& path, FolderListing* listing);
  bool IsOpen() const;
  // Reads the entry `name` of the open folder; `path` is its full path.
  FileRead ReadFile(const std::string& name, const std::string& path, ByteBuffer& buffer);
  void Close();

 private:
  std::intptr_t handle_ = -1;
  std::string path_;
  std::string relative_;  // the folder's path from `handle_`, when that is a folder above it
  // The folders above the open one, still open, so that a folder is opened relative to its parent
  // rather than by a path the system must look up from the root again: the cost of a deep tree
  // stays linear in its depth. The open folder's own handle may be the last of them.
  std::deque<std::pair<std::string, std::intptr_t>> trail_;
};

// New contents for files, put in place so that a failure at any step leaves the original byte for
// byte as it was. `Stage` writes the new text beside the original (or, for a file with several
// hard links, in place from a flushed copy); `Commit` flushes every staged file to disk at once and
// only then lets it replace its original. Flushing a batch together is far cheaper than flushing
// file by file, and no original is replaced before its new text is on disk.
class ContentReplacer {
 public:
  ContentReplacer();
  ~ContentReplacer();  // discards (removes) whatever is still staged
  ContentReplacer(const ContentReplacer&) = delete;
  ContentReplacer& operator=(const ContentReplacer&) = delete;

  // Entries are numbered in staging order from 0 after each Commit. On an error nothing is left
  // behind and the original is untouched.
  // `old_bytes` are the contents `new_bytes` replace, as read.
  std::error_code Stage(const std::string& path, FileId id, std::string_view old_bytes,
                        std::string_view new_bytes);
  // The outcome of each staged entry, in staging order.
  std::vector<std::error_code> Commit();
  std::size_t Staged() const;
  bool Holds(FileId id) const;
  std::unordered_set<FileId, FileIdHash> StagedIds() const { return staged_ids_; }

 private:
  struct Entry;
  std::vector<Entry> entries_;
  std::unordered_set<FileId, FileIdHash> staged_ids_;
};

}  // namespace tovr

// ---- Text in the system's narrow code page ----

namespace tovr {

// Converts `text`, in the system's narrow code page, to UTF-16 code units. False when the code page
// cannot carry it into UTF-16 (bytes that are no character of it).
bool NarrowToUtf16(std::string_view text, std::u16string& out);

}  // namespace tovr
