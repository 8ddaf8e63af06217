#include "tests/support/tree_snapshot.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "tests/support/temp_tree.h"

namespace tovr::testing {
namespace fs = std::filesystem;

namespace {

const char* TypeName(fs::file_type type) {
  switch (type) {
    case fs::file_type::regular:
      return "file";
    case fs::file_type::directory:
      return "folder";
    case fs::file_type::symlink:
      return "link";
    case fs::file_type::not_found:
      return "missing";
    default:
      return "other";
  }
}

#ifndef _WIN32
std::int64_t Nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}
#endif

TreeEntry EntryAt(const fs::path& path, [[maybe_unused]] const SnapshotOptions& options) {
  TreeEntry entry;
  entry.Type = fs::symlink_status(path).type();
#ifndef _WIN32
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) throw std::system_error(errno, std::generic_category());
  entry.Mode = st.st_mode & 07777;
  if (options.Owners) {
    entry.Owner = st.st_uid;
    entry.Group = st.st_gid;
    entry.Links = st.st_nlink;
  }
  if (options.Times) {
    entry.ModifiedNs = Nanoseconds(st.st_mtim);
    entry.ChangedNs = Nanoseconds(st.st_ctim);
  }
#endif
  if (entry.Type == fs::file_type::regular) entry.Bytes = ReadBytes(path.string());
  if (entry.Type == fs::file_type::symlink) entry.LinkTarget = fs::read_symlink(path).string();
  return entry;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const TreeEntry& entry) {
  out << "{" << TypeName(entry.Type) << ", mode " << std::oct << entry.Mode << std::dec;
  if (entry.Owner != 0 || entry.Group != 0 || entry.Links != 0)
    out << ", owner " << entry.Owner << ":" << entry.Group << ", links " << entry.Links;
  if (entry.ModifiedNs != 0 || entry.ChangedNs != 0)
    out << ", mtime " << entry.ModifiedNs << ", ctime " << entry.ChangedNs;
  if (entry.Type == fs::file_type::symlink) out << ", to \"" << entry.LinkTarget << "\"";
  if (entry.Type == fs::file_type::regular) out << ", bytes \"" << entry.Bytes << "\"";
  return out << "}";
}

TreeSnapshot SnapshotTree(const std::string& root, const SnapshotOptions& options) {
  TreeSnapshot entries;
  if (options.WithRoot) entries[""] = EntryAt(root, options);
  for (const auto& found :
       fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
    if (options.FilesOnly && found.symlink_status().type() != fs::file_type::regular) continue;
    entries["/" + found.path().lexically_relative(root).generic_string()] =
        EntryAt(found.path(), options);
  }
  return entries;
}

std::vector<std::string> NamesBelow(const std::string& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    names.push_back(entry.path().lexically_relative(root).generic_string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> LeftoverTemporaries(const std::string& root) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(root, error))
    if (entry.path().filename().string().find(".tovr-") != std::string::npos)
      found.push_back(entry.path().string());
  return found;
}

}  // namespace tovr::testing
