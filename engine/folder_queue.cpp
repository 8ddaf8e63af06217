#include "engine/folder_queue.h"

#include <algorithm>
#include <utility>

#include "engine/descriptor_policy.h"
#include "engine/result_lines.h"

namespace tovr {

FolderQueue::FolderQueue(OpenFolder& folders, const std::atomic<bool>* stop)
    : folders_(folders), stop_(stop) {}

void FolderQueue::Start(const std::string& root, bool subfolders, std::string_view pattern,
                        std::error_code root_error) {
  Recycle();
  walk_.Start(root);
  subfolders_ = subfolders;
  walking_ = true;
  first_ = true;
  pattern_ = pattern;
  mode_ = MatchModeOf(pattern);
  root_error_ = root_error;
  if (cache_ != nullptr) cache_->StartWalk();
}

void FolderQueue::Recycle() {
  if (given_) {
    files_ahead_ -= given_->Selected;
    given_->Folder.reset();
    spare_.push_back(std::move(given_));
  }
}

FolderAhead* FolderQueue::Next() {
  Recycle();
  if (Stopping()) {
    walking_ = false;
    // A stopping run reads nothing more: the looks not yet begun are not waited for.
    if (look_ahead_ != nullptr) look_ahead_->DropWaiting();
  }
  while (walking_ && ahead_.size() <= reach_.Folders && files_ahead_ <= reach_.Files) {
    if (!Advance()) walking_ = false;
  }
  if (ahead_.empty()) return nullptr;
  given_ = std::move(ahead_.front());
  ahead_.pop_front();
  if (look_ahead_ != nullptr) look_ahead_->Wait(*given_);
  return given_.get();
}

bool FolderQueue::Advance() {
  const std::string* path = walk_.Next();
  if (path == nullptr) return false;
  const bool root = std::exchange(first_, false);
  if (root && root_error_) return false;
  std::unique_ptr<FolderAhead> ahead = NewFolderAhead(*path);
  const bool kept = cache_ != nullptr && cache_->Next(ahead->Error, ahead->Listing);
  if (!kept) {
    ahead->Error = OpenWithRoom(ahead->Path, &ahead->Listing);
    if (cache_ != nullptr) cache_->Keep(ahead->Error, ahead->Listing);
    // A folder listed by an earlier pattern is opened again only when a file of it is read.
    if (!ahead->Error) ahead->Folder = folders_.Held();
  }
  // The run journal's own folder is left out of the walk without a word.
  if (ahead->Error == MakeError(RunError::InJournal)) {
    spare_.push_back(std::move(ahead));
    return true;
  }
  if (ahead->Error) {
    // The root that cannot be listed ends the pass without a line; any other folder gets its
    // line, and the walk goes on with the next one.
    if (root) {
      root_error_ = ahead->Error;
      spare_.push_back(std::move(ahead));
      return false;
    }
    files_ahead_ += ahead->Selected;
    ahead_.push_back(std::move(ahead));
    return true;
  }
  LeaveOut(*ahead);
  Select(*ahead);
  if (subfolders_) walk_.Descend(ahead->Listing.Subfolders);
  files_ahead_ += ahead->Selected;
  ahead_.push_back(std::move(ahead));
  return true;
}

// A folder left out is dropped from its parent's listing before the walk descends, so it is never
// opened; a file left out is never selected, whatever the pattern.
void FolderQueue::LeaveOut(FolderAhead& ahead) {
  if (exclusions_ == nullptr) return;
  below_.clear();
  if (exclusion_paths_) {
    below_ = PathBelow(ahead.Path, exclusions_root_size_);
    if (!below_.empty()) below_ += '/';
  }
  const std::size_t folder_part = below_.size();
  const auto left_out = [&](const std::string& name, bool folder) {
    if (exclusion_paths_) {
      below_.resize(folder_part);
      below_ += name;
    }
    return IsLeftOut(*exclusions_, below_, name, folder);
  };
  std::vector<std::string>& subfolders = ahead.Listing.Subfolders;
  subfolders.erase(std::remove_if(subfolders.begin(), subfolders.end(),
                                  [&](const std::string& name) { return left_out(name, true); }),
                   subfolders.end());
  const std::vector<std::string>& files = ahead.Listing.Files;
  files_left_out_.assign(files.size(), false);
  for (std::size_t i = 0; i < files.size(); ++i) files_left_out_[i] = left_out(files[i], false);
}

void FolderQueue::Select(FolderAhead& ahead) {
  const FolderListing& listing = ahead.Listing;
  ahead.Looks.assign(listing.Files.size(), Look::NotSelected);
  bool pending = false;
  const bool leaving_out = exclusions_ != nullptr;
  for (std::size_t i = 0; i < listing.Files.size(); ++i) {
    if (!Selects(mode_, pattern_, listing.Files[i])) continue;
    if (leaving_out && files_left_out_[i]) continue;
    ++ahead.Selected;
    const bool look = look_ahead_ != nullptr && listing.FileKinds[i] == EntryKind::Regular;
    ahead.Looks[i] = look ? Look::Pending : Look::Examine;
    pending = pending || look;
  }
  if (!pending) return;
  if (!ahead.Folder && !OpenWithRoom(ahead.Path, nullptr)) ahead.Folder = folders_.Held();
  if (!ahead.Folder) {
    // Not to be opened now: the run tries again itself, file by file, and says why.
    for (Look& look : ahead.Looks)
      if (look == Look::Pending) look = Look::Examine;
    return;
  }
  ahead.Ids.resize(listing.Files.size());
  look_ahead_->Submit(ahead);
}

std::unique_ptr<FolderAhead> FolderQueue::NewFolderAhead(const std::string& path) {
  std::unique_ptr<FolderAhead> ahead;
  if (spare_.empty()) {
    ahead = std::make_unique<FolderAhead>();
  } else {
    ahead = std::move(spare_.back());
    spare_.pop_back();
    ahead->Error.clear();
    ahead->Folder.reset();
    ahead->Ids.clear();
    ahead->Looks.clear();
    ahead->Selected = 0;
    ahead->Left.store(0, std::memory_order_relaxed);
  }
  ahead->Path.assign(path);
  return ahead;
}

std::error_code FolderQueue::OpenWithRoom(const std::string& folder, FolderListing* listing) {
  return WithRoomMade([&] { return folders_.Open(folder, listing); },
                      [&] {
                        if (!make_room_) return false;
                        make_room_();
                        return true;
                      });
}

}  // namespace tovr
