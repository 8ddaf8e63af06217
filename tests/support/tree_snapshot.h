// A tree's entries taken whole, so that a test compares a tree before and after a run, or the trees
// two runs made, in one check whose failure names the entries that differ.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tovr::testing {

// What a run could change about one entry. Links are never followed: a link is its target text.
struct TreeEntry {
  std::filesystem::file_type Type = std::filesystem::file_type::none;
  std::string Bytes;       // a regular file's
  std::string LinkTarget;  // a link's, as written in it
  unsigned Mode = 0;       // permission bits (07777); 0 on Windows
  // With SnapshotOptions::Owners (POSIX).
  std::uint64_t Owner = 0;
  std::uint64_t Group = 0;
  std::uint64_t Links = 0;  // the names the inode has
  // With SnapshotOptions::Times (POSIX), to the nanosecond. The time of last access is never
  // taken: reading is what a dry run is for.
  std::int64_t ModifiedNs = 0;
  std::int64_t ChangedNs = 0;

  friend bool operator==(const TreeEntry&, const TreeEntry&) = default;
};

std::ostream& operator<<(std::ostream& out, const TreeEntry& entry);

struct SnapshotOptions {
  bool WithRoot = false;   // the root itself too, as ""
  bool FilesOnly = false;  // regular files alone
  bool Owners = false;     // owner, group and number of links
  // A folder's times change when an entry is made in it, even one removed again.
  bool Times = false;
};

// Entries by their path past the root: "/" before each name ("/sub/page.html"), "" for the root.
using TreeSnapshot = std::map<std::string, TreeEntry>;

// Every entry below `root`. A folder the test cannot look into is passed over, as an ordinary user
// meets a folder closed to test a failure.
TreeSnapshot SnapshotTree(const std::string& root, const SnapshotOptions& options = {});

// The path of every entry below `root` relative to it ("sub/page.html"), sorted.
std::vector<std::string> NamesBelow(const std::string& root);

// Bytes as a failure's message shows them, every one told apart: printable ASCII as it is, any
// other byte as "\r", "\t" or "\xHH". Quoted, in double quotes with '"', '\' and line ends escaped
// too; otherwise line ends stay, so that a program's output reads as it printed it.
std::string Printable(std::string_view bytes, bool quoted);

// A tree for a failure's message, a line an entry: its path, its kind and mode, and a file's size
// with its bytes when short or a hash of them otherwise. At most `most` lines, then how many more.
std::string TreeListing(const TreeSnapshot& tree, std::size_t most = 40);

// What differs from `before` to `after`, a line an entry in the same form: "+" for an entry made,
// "-" for one gone, "~" for one changed with what it was and what it is. Empty when they are equal.
std::string TreeChanges(const TreeSnapshot& before, const TreeSnapshot& after,
                        std::size_t most = 40);

// All the entries below `root` whose names mark them as one of the run's own temporary files.
std::vector<std::string> LeftoverTemporaries(const std::string& root);

}  // namespace tovr::testing
