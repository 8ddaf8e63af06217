// The folders of one pattern's pass, in the walk's order, for the run to pull one at a time: each
// listed (or taken from the listings an earlier pattern kept), its selected files marked, and the
// ones the look-ahead may rule out handed to its threads, a few folders ahead of the run.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/file_system.h"
#include "engine/listing_cache.h"
#include "engine/look_ahead.h"
#include "engine/subfolder_walk.h"
#include "engine/target_patterns.h"

namespace tovr {

class FolderQueue {
 public:
  // How far the walk may run ahead of the run: each folder ahead holds a descriptor, and each
  // selected file a few bytes. None without a look-ahead: a folder is listed just before its step.
  struct Reach {
    std::size_t Folders = 0;
    std::size_t Files = 0;
  };

  // `folders` is the run's: the queue lists with it between the run's steps. `stop` ends the walk.
  FolderQueue(OpenFolder& folders, const std::atomic<bool>* stop);

  // Listings kept from the first pass for the later ones; none when null.
  void SetCache(ListingCache* cache) { cache_ = cache; }
  void SetLookAhead(LookAhead* look_ahead, Reach reach) {
    look_ahead_ = look_ahead;
    reach_ = reach;
  }
  // What the walk leaves out below `root_size` bytes of path: never listed, never selected.
  void SetExclusions(const Exclusions* exclusions, std::size_t root_size) {
    exclusions_ = exclusions;
    exclusions_root_size_ = root_size;
    exclusion_paths_ = exclusions != nullptr && NeedsPaths(*exclusions);
  }
  // Called when an open fails for want of descriptors, to let go of what can be let go of before
  // the open is tried once more: a low limit costs speed, not files.
  void SetMakeRoom(std::function<void()> make_room) { make_room_ = std::move(make_room); }

  // Starts a pass over the tree below `root` (every folder, or the root alone), selecting by
  // `pattern`. `root_error` is the root's, when it could not even be opened.
  void Start(const std::string& root, bool subfolders, std::string_view pattern,
             std::error_code root_error);
  // The next folder with its looks done, or null when the pass is over. It is the caller's until
  // the next call. A folder that could not be listed comes with its error. Once stopping, nothing
  // more is listed or looked at, and the folders already listed are given out as they are.
  FolderAhead* Next();
  // Why the pass's root could not be listed; no error once it was.
  const std::error_code& RootError() const { return root_error_; }

  // Opens (and with `listing`, lists) a folder, making room once if descriptors run out.
  std::error_code OpenWithRoom(const std::string& folder, FolderListing* listing);

 private:
  bool Stopping() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }
  // Lists the walk's next folder and queues it; false when the walk is over.
  bool Advance();
  void Select(FolderAhead& ahead);
  void LeaveOut(FolderAhead& ahead);
  std::unique_ptr<FolderAhead> NewFolderAhead(const std::string& path);
  void Recycle();

  OpenFolder& folders_;
  const std::atomic<bool>* stop_;
  ListingCache* cache_ = nullptr;
  LookAhead* look_ahead_ = nullptr;
  Reach reach_;
  std::function<void()> make_room_;
  const Exclusions* exclusions_ = nullptr;
  std::size_t exclusions_root_size_ = 0;
  bool exclusion_paths_ = false;
  std::string below_;                 // the path below the root that exclusions compare with
  std::vector<bool> files_left_out_;  // of the folder being selected from

  SubfolderWalk walk_;
  bool subfolders_ = true;
  bool walking_ = false;
  bool first_ = true;  // the walk's next folder is the root
  std::string_view pattern_;
  MatchMode mode_ = MatchMode::AllFiles;
  std::error_code root_error_;
  std::deque<std::unique_ptr<FolderAhead>> ahead_;
  std::unique_ptr<FolderAhead> given_;  // the folder Next gave last
  // Folders stepped through are used again, strings and lists with their room: a deep tree's long
  // paths then cost no allocation a folder.
  std::vector<std::unique_ptr<FolderAhead>> spare_;
  std::size_t files_ahead_ = 0;
};

}  // namespace tovr
