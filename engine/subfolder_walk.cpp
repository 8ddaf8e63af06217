/*
 * Runs the pull-based depth-first walk. Start resets it, Next yields folders by growing and
 * shrinking one path string, and Descend pushes a listing as a new level. WalkSubfolders drives
 * all three with the visit callback.
 */
#include "engine/subfolder_walk.h"

namespace tovr {

void SubfolderWalk::Start(const std::string& root) {
  for (std::size_t i = 0; i < depth_; ++i) levels_[i].Subfolders.clear();
  depth_ = 0;
  folder_.assign(root);
  started_ = false;
}

const std::string* SubfolderWalk::Next() {
  if (!started_) {
    started_ = true;
    return &folder_;
  }
  while (depth_ > 0) {
    Level& level = levels_[depth_ - 1];
    if (level.Next == level.Subfolders.size()) {
      level.Subfolders.clear();
      --depth_;
      continue;
    }
    // Cutting folder_ back to the level's own path drops the previous sibling before the next one
    // is appended.
    folder_.resize(level.Length);
    folder_ += kPathSeparator;
    folder_ += level.Subfolders[level.Next++];
    return &folder_;
  }
  return nullptr;
}

void SubfolderWalk::Descend(std::vector<std::string>& subfolders) {
  if (subfolders.empty()) return;
  if (depth_ == levels_.size()) levels_.emplace_back();
  Level& level = levels_[depth_++];
  level.Length = folder_.size();
  level.Next = 0;
  // The swap hands the caller the level's old vector, already cleared, so its room is used again.
  level.Subfolders.swap(subfolders);
  subfolders.clear();
}

WalkEnd WalkSubfolders(const std::string& root, const FolderVisit& visit,
                       const FolderFailure& failed) {
  SubfolderWalk walk;
  walk.Start(root);
  std::vector<std::string> subfolders;
  for (bool first = true; const std::string* folder = walk.Next(); first = false) {
    std::error_code error;
    const FolderListing* listing = visit(*folder, error);
    if (listing == nullptr) {
      // A failed folder below the root gets no Descend call, so nothing below it is walked.
      if (first) return WalkEnd::RootNotListed;
      failed(*folder, error);
      continue;
    }
    subfolders.assign(listing->Subfolders.begin(), listing->Subfolders.end());
    walk.Descend(subfolders);
  }
  return WalkEnd::Done;
}

}  // namespace tovr
