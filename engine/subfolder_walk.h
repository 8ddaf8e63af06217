// The walk below the target folder: depth first, each folder before its subfolders, subfolders in
// the order the system lists them. Each folder is listed once; the walk never lists or enters
// anything above the folder it starts from, and has no limit on breadth or depth.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "engine/file_system.h"

namespace tovr {

// The walk as a sequence its caller pulls folders from: Next gives a folder, the caller lists it
// and hands its subfolders back with Descend before asking for the next one.
class SubfolderWalk {
 public:
  // The walk starts at `root`, the first folder Next gives.
  void Start(const std::string& root);
  // The next folder, or null when the walk is done. Valid until the next call.
  const std::string* Next();
  // The subfolders of the folder Next gave last, walked before its later siblings. Their list is
  // taken over, and `subfolders` gets back an emptied list whose room is used again.
  void Descend(std::vector<std::string>& subfolders);

 private:
  // Each level keeps the subfolder names of its own listing, so climbing back never lists a parent
  // again. The folder's path is one string that grows and shrinks with the walk, and the levels
  // keep their room: a deep tree costs no more allocations a folder than a shallow one.
  struct Level {
    std::size_t Length = 0;  // of the level's own path
    std::vector<std::string> Subfolders;
    std::size_t Next = 0;
  };
  std::vector<Level> levels_;
  std::size_t depth_ = 0;  // levels in use
  std::string folder_;
  bool started_ = false;
};

// Processes one folder and returns its listing, or null with `error` set when it cannot be listed.
// The listing need only stay valid until the next visit; the path, only during the call.
using FolderVisit =
    std::function<const FolderListing*(const std::string& folder, std::error_code& error)>;
// Told of a folder below the root that could not be listed; the walk goes on with the next one.
using FolderFailure = std::function<void(const std::string& folder, std::error_code error)>;

enum class WalkEnd {
  Done,
  RootNotListed,  // the starting folder itself could not be listed
};

// The whole walk, each folder handed to `visit`.
WalkEnd WalkSubfolders(const std::string& root, const FolderVisit& visit,
                       const FolderFailure& failed);

}  // namespace tovr
