// The walk below the target folder: depth first, each folder before its subfolders, subfolders in
// the order the system lists them. Each folder is listed once; the walk never lists or enters
// anything above the folder it starts from, and has no limit on breadth or depth.
#pragma once

#include <functional>
#include <string>
#include <system_error>

#include "engine/file_system.h"

namespace tovr {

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

WalkEnd WalkSubfolders(const std::string& root, const FolderVisit& visit,
                       const FolderFailure& failed);

}  // namespace tovr
