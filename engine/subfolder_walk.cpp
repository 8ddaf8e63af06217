#include "engine/subfolder_walk.h"

#include <vector>

namespace tovr {

WalkEnd WalkSubfolders(const std::string& root, const FolderVisit& visit,
                       const FolderFailure& failed) {
  // Each level keeps the subfolder names of its own listing, so climbing back never lists a parent
  // again: the cost grows with the size of the tree, and nothing above the root is ever touched.
  struct Level {
    std::string path;
    std::vector<std::string> subfolders;
    std::size_t next = 0;
  };
  std::error_code error;
  const FolderListing* listing = visit(root, error);
  if (listing == nullptr) return WalkEnd::RootNotListed;
  std::vector<Level> levels;
  levels.push_back({root, listing->Subfolders, 0});

  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.subfolders.size()) {
      levels.pop_back();
      continue;
    }
    std::string folder = level.path;
    folder += kPathSeparator;
    folder += level.subfolders[level.next++];
    listing = visit(folder, error);
    if (listing == nullptr) {
      failed(folder, error);
      continue;
    }
    if (!listing->Subfolders.empty()) levels.push_back({std::move(folder), listing->Subfolders, 0});
  }
  return WalkEnd::Done;
}

}  // namespace tovr
