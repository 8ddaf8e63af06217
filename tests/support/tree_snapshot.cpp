/*
 * Takes a directory tree whole, as a map from path to entry, and turns one such map, or the
 * difference between two, into text for a test's failure message. SnapshotTree walks the tree and
 * calls EntryAt once per entry. EntryAt records each entry's kind, and on POSIX its permission
 * bits plus owners or times when the options ask for them, along with a file's bytes or a link's
 * target. TreeListing and TreeChanges build lines through EntryLine and EntrySummary.
 * AppendBounded and AppendLeftOut cap those lines and share a running count with them. Printable
 * escapes bytes, and NamesBelow and LeftoverTemporaries return plain path lists.
 */
#include "tests/support/tree_snapshot.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "tests/support/temp_tree.h"

namespace tovr::testing {
namespace fs = std::filesystem;

namespace {

// Block devices, fifos, sockets and every other kind not named here all print as "other".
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
  // Whole seconds are scaled to nanoseconds before the remainder is added: 2 s and 500 ns give
  // 2000000500.
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}
#endif

TreeEntry EntryAt(const fs::path& path, [[maybe_unused]] const SnapshotOptions& options) {
  TreeEntry entry;
  // symlink_status, like lstat below, describes a link as itself and never follows it to its
  // target.
  entry.Type = fs::symlink_status(path).type();
#ifndef _WIN32
  struct stat st {};
  // A failed lstat throws with the system's errno, which ends the whole snapshot.
  if (lstat(path.c_str(), &st) != 0) throw std::system_error(errno, std::generic_category());
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type: st_mode
  // 0100644 gives 0644.
  entry.Mode = st.st_mode & 07777;
  // Fields left unset stay 0, so the defaulted == sees them as equal in both snapshots.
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

// Files up to this size are shown by their bytes; a longer one by its size and a hash, which tells
// two texts apart without filling the message.
constexpr std::size_t kShownBytes = 48;

// FNV-1a, 64 bits: stable from run to run and from system to system, unlike std::hash.
std::uint64_t Fnv1a(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037u;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211u;
  }
  return hash;
}

// An entry's kind and what of it a run changes, on one line.
std::string EntrySummary(const TreeEntry& entry) {
  char mode[8];
  // The mask above bounds Mode at 07777, so four octal digits and the terminator fit the buffer.
  std::snprintf(mode, sizeof mode, "%04o", entry.Mode);
  std::string shown = std::string(TypeName(entry.Type)) + " " + mode;
  if (entry.Type == fs::file_type::symlink) shown += " -> " + Printable(entry.LinkTarget, true);
  if (entry.Type != fs::file_type::regular) return shown;
  shown += ", " + std::to_string(entry.Bytes.size()) + " bytes";
  // A 48-byte file is shown in full; a 49-byte one is shown by its hash.
  if (entry.Bytes.size() <= kShownBytes) return shown + " " + Printable(entry.Bytes, true);
  std::string hash = " #";
  const std::uint64_t value = Fnv1a(entry.Bytes);
  // Writes sixteen hex digits, most significant nibble first, as the shift steps from 60 down to
  // 0.
  for (int shift = 60; shift >= 0; shift -= 4) hash += "0123456789abcdef"[(value >> shift) & 15];
  return shown + hash;
}

// An entry as a listing shows it: its path past the root without the leading "/" ("." for the
// root), a folder's with a "/" after it, then what of it a run changes.
std::string EntryLine(const std::string& path, const TreeEntry& entry) {
  // Keys below the root start with "/", which substr(1) drops; the empty key is the root itself.
  std::string shown = path.empty() ? "." : Printable(std::string_view(path).substr(1), false);
  if (entry.Type == fs::file_type::directory) shown += '/';
  return shown + "  " + EntrySummary(entry);
}

// Lines up to `most`, and then a line saying how many were left out.
void AppendBounded(std::string& text, std::size_t& lines, std::size_t most,
                   const std::string& line) {
  // The count grows even past `most`, so AppendLeftOut can report the overflow: with most 40 and
  // 45 lines, it writes "... and 5 more".
  if (lines++ < most) text += "    " + line + "\n";
}

void AppendLeftOut(std::string& text, std::size_t lines, std::size_t most) {
  if (lines > most) text += "    ... and " + std::to_string(lines - most) + " more\n";
}

}  // namespace

std::string Printable(std::string_view bytes, bool quoted) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = quoted ? "\"" : "";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Unquoted text keeps its line ends raw, so a program's output reads as it printed them.
    if (c == '\n' && !quoted) {
      out += c;
    } else if (quoted && (c == '"' || c == '\\')) {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte >= 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return quoted ? out + "\"" : out;
}

std::string TreeListing(const TreeSnapshot& tree, std::size_t most) {
  std::string text;
  std::size_t lines = 0;
  // A map iterates in path order, so the listing comes out sorted by string comparison.
  for (const auto& [path, entry] : tree) AppendBounded(text, lines, most, EntryLine(path, entry));
  AppendLeftOut(text, lines, most);
  return text;
}

std::string TreeChanges(const TreeSnapshot& before, const TreeSnapshot& after, std::size_t most) {
  std::string text;
  std::size_t lines = 0;
  // Both maps in their common order at once, so that each path is met once.
  auto was = before.begin();
  auto is = after.begin();
  // Walks both sorted maps as a merge, so each path is met exactly once.
  while (was != before.end() || is != after.end()) {
    // A path found only in `before` is an entry that is gone.
    if (is == after.end() || (was != before.end() && was->first < is->first)) {
      AppendBounded(text, lines, most, "- " + EntryLine(was->first, was->second));
      ++was;
    } else if (was == before.end() || is->first < was->first) {
      AppendBounded(text, lines, most, "+ " + EntryLine(is->first, is->second));
      ++is;
    } else {
      // When both maps hold the path, the whole entries are compared through the defaulted ==.
      if (was->second != is->second)
        AppendBounded(
            text, lines, most,
            "~ " + EntryLine(was->first, was->second) + "  ->  " + EntrySummary(is->second));
      ++was, ++is;
    }
  }
  AppendLeftOut(text, lines, most);
  return text;
}

std::ostream& operator<<(std::ostream& out, const TreeEntry& entry) {
  out << "{" << TypeName(entry.Type) << ", mode " << std::oct << entry.Mode << std::dec;
  // Zero means the value was not taken, so these groups are printed only when some value is
  // nonzero.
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
  // The root is stored under "", which sorts ahead of every "/"-led key.
  if (options.WithRoot) entries[""] = EntryAt(root, options);
  for (const auto& found :
       fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
    // FilesOnly tests the entry without following links, so a link to a file is left out too.
    if (options.FilesOnly && found.symlink_status().type() != fs::file_type::regular) continue;
    // generic_string writes "/" between names on every system, so keys are the same everywhere.
    entries["/" + found.path().lexically_relative(root).generic_string()] =
        EntryAt(found.path(), options);
  }
  return entries;
}

std::vector<std::string> NamesBelow(const std::string& root) {
  std::vector<std::string> names;
  // This form takes no error_code, so a root that cannot be walked throws.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    names.push_back(entry.path().lexically_relative(root).generic_string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> LeftoverTemporaries(const std::string& root) {
  std::vector<std::string> found;
  std::error_code error;
  // With the error_code form, a root that cannot be opened gives an empty list instead of
  // throwing.
  for (const auto& entry : fs::recursive_directory_iterator(root, error))
    if (entry.path().filename().string().find(".tovr-") != std::string::npos)
      found.push_back(entry.path().string());
  return found;
}

}  // namespace tovr::testing
