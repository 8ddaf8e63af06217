// Folder listings kept from one pattern's walk for the next: the names do not change during a
// run, and listing is a large share of the cost of a pass that rewrites little. What is kept has a
// budget, so that the run's memory does not grow with the tree: past it, folders are listed again.
#pragma once

#include <cstddef>
#include <deque>
#include <system_error>

#include "engine/file_system.h"

namespace tovr {

class ListingCache {
 public:
  struct Kept {
    std::error_code Error;  // the folder could not be listed
    FolderListing Listing;
  };

  explicit ListingCache(std::size_t budget_bytes) : budget_(budget_bytes) {}

  // A walk starts over from the root. Only the first walk's listings are kept.
  void StartWalk() {
    closed_ = closed_ || walked_;
    walked_ = true;
    next_ = 0;
  }
  // The listing kept for the walk's next folder, or null when the walk is past what is kept and
  // the caller lists the folder itself (and offers the result with Keep). Every walk meets the
  // folders in the same order as long as it follows these very listings: the n-th folder of this
  // walk is the n-th of the first.
  const Kept* Next();
  // Offers the listing of the folder Next just refused; kept while the budget allows and the
  // listings kept so far are those of the walk's first folders.
  void Keep(const std::error_code& error, const FolderListing& listing);

 private:
  static std::size_t Cost(const FolderListing& listing);

  std::size_t budget_;
  std::size_t used_ = 0;
  bool walked_ = false;
  bool closed_ = false;    // past the first walk, or a listing was refused
  std::deque<Kept> kept_;  // a deque, so that a listing handed out stays where it is
  std::size_t next_ = 0;
};

}  // namespace tovr
