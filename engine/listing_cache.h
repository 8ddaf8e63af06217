// Folder listings kept from the first pattern's walk for the later ones: the names do not change
// during a run, and listing is a large share of the cost of a pass that rewrites little. Only what
// a later walk needs is kept (its subfolders and the files a later pattern selects), packed, and
// within a fixed room, so that the run's memory does not grow with the tree: past it, the walk
// lists the folders again.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/file_system.h"

namespace tovr {

// The room a cache takes, reserved once: only what is used of it is ever touched, and so resident.
struct ListingRoom {
  std::size_t NameBytes = std::size_t{2} << 20;
  std::size_t Folders = 65536;
  std::size_t Files = 262144;
};

class ListingCache {
 public:
  // `later_selects`: whether a later pattern selects a file of this name.
  explicit ListingCache(std::function<bool(std::string_view name)> later_selects,
                        const ListingRoom& room = ListingRoom());

  // A walk starts over from the root. Only the first walk's listings are kept.
  void StartWalk();
  // The listing kept for the walk's next folder, in `out` (its error in `error`): false when the
  // walk is past what is kept, and the caller lists the folder itself and offers the result to
  // Keep. Every walk meets the folders in the same order as long as it follows these very
  // listings: the n-th folder of this walk is the n-th of the first.
  bool Next(std::error_code& error, FolderListing& out);
  // Offers the listing of the folder Next just refused; kept while there is room and the
  // listings kept so far are those of the walk's first folders.
  void Keep(const std::error_code& error, const FolderListing& listing);

 private:
  struct Record {
    std::error_code Error;
    std::uint32_t Files = 0;
    std::uint32_t Subfolders = 0;
  };

  std::function<bool(std::string_view)> later_selects_;
  ListingRoom room_;
  // Every kept name, each ended by a NUL (which no name holds), folder after folder: a folder's
  // files, then its subfolders.
  std::string names_;
  std::vector<EntryKind> kinds_;  // of the kept files
  std::vector<Record> records_;
  bool walked_ = false;
  bool closed_ = false;  // past the first walk, or a listing did not fit
  // Where the walk is in what is kept.
  std::size_t next_ = 0;
  std::size_t name_at_ = 0;
  std::size_t kind_at_ = 0;
};

}  // namespace tovr
