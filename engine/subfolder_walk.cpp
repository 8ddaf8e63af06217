#include "engine/subfolder_walk.h"

#include <vector>

namespace tovr {

WalkEnd WalkSubfolders(const std::string& root, const FolderVisit& visit,
                       const FolderFailure& failed) {
  // Each level keeps the subfolder names of its own listing, so climbing back never lists a parent
  // again: the cost grows with the size of the tree, and nothing above the root is ever touched.
  // The folder's path is one string that grows and shrinks with the walk: a deep tree costs no
  // more allocations a folder than a shallow one.
  struct Level {
    std::size_t length;  // of the level's own path
    std::vector<std::string> subfolders;
    std::size_t next = 0;
  };
  std::error_code error;
  const FolderListing* listing = visit(root, error);
  if (listing == nullptr) return WalkEnd::RootNotListed;
  std::vector<Level> levels;
  levels.push_back({root.size(), listing->Subfolders, 0});
  std::string folder = root;

  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.subfolders.size()) {
      levels.pop_back();
      continue;
    }
    folder.resize(level.length);
    folder += kPathSeparator;
    folder += level.subfolders[level.next++];
    listing = visit(folder, error);
    if (listing == nullptr) {
      failed(folder, error);
      continue;
    }
    if (!listing->Subfolders.empty()) levels.push_back({folder.size(), listing->Subfolders, 0});
  }
  return WalkEnd::Done;
}

}  // namespace tovr
