#include "engine/listing_cache.h"

namespace tovr {

const ListingCache::Kept* ListingCache::Next() {
  if (next_ < kept_.size()) return &kept_[next_++];
  // Past the kept ones, this walk may no longer follow the first, so nothing more is kept.
  ++next_;
  return nullptr;
}

void ListingCache::Keep(const std::error_code& error, const FolderListing& listing) {
  if (closed_ || next_ != kept_.size() + 1) {
    closed_ = true;
    return;
  }
  const std::size_t cost = Cost(listing);
  if (used_ + cost > budget_) {
    closed_ = true;
    return;
  }
  used_ += cost;
  kept_.push_back({error, listing});
}

std::size_t ListingCache::Cost(const FolderListing& listing) {
  // Roughly what the strings and vectors take on the heap.
  constexpr std::size_t kPerName = sizeof(std::string) + 16;
  std::size_t cost = sizeof(Kept) + listing.FileKinds.size();
  for (const auto* names : {&listing.Files, &listing.Subfolders, &listing.Temporaries})
    for (const std::string& name : *names) cost += kPerName + name.size();
  return cost;
}

}  // namespace tovr
