/*
 * Serves each walk the folder listings kept from the first walk, and keeps new ones while that
 * first walk lists folders itself. Keep packs a folder as one Record of its error and counts, its
 * names NUL-ended in names_ (the selected files, then the subfolders) and the kinds of those files
 * in kinds_. Next reads the records in order, moving name_at_ and kind_at_ through these arrays.
 * StartWalk must come before each walk, and a second walk closes the cache to Keep.
 */
#include "engine/listing_cache.h"

#include <utility>

namespace tovr {
ListingCache::ListingCache(std::function<bool(std::string_view name)> later_selects,
                           const ListingRoom& room)
    : later_selects_(std::move(later_selects)), room_(room) {
  names_.reserve(room_.NameBytes);
  kinds_.reserve(room_.Files);
  records_.reserve(room_.Folders);
}

void ListingCache::StartWalk() {
  closed_ = closed_ || walked_;
  walked_ = true;
  next_ = 0;
  name_at_ = 0;
  kind_at_ = 0;
}

bool ListingCache::Next(std::error_code& error, FolderListing& out) {
  if (next_ >= records_.size()) {
    // Past the kept ones, this walk may no longer follow the first, so nothing more is kept.
    ++next_;
    return false;
  }
  const Record& record = records_[next_++];
  error = record.Error;
  out.Clear();
  auto take = [&] {
    const std::size_t end = names_.find('\0', name_at_);
    std::string_view name(names_.data() + name_at_, end - name_at_);
    name_at_ = end + 1;
    return name;
  };
  for (std::uint32_t i = 0; i < record.Files; ++i) {
    out.Files.emplace_back(take());
    out.FileKinds.push_back(kinds_[kind_at_++]);
  }
  for (std::uint32_t i = 0; i < record.Subfolders; ++i) out.Subfolders.emplace_back(take());
  return true;
}

void ListingCache::Keep(const std::error_code& error, const FolderListing& listing) {
  if (closed_ || next_ != records_.size() + 1) {
    closed_ = true;
    return;
  }
  Record record{error};
  std::size_t bytes = 0;
  std::size_t files = 0;
  for (const std::string& name : listing.Files) {
    // Files are counted by the same filter as the loop below, so this size check matches what gets
    // appended.
    if (!later_selects_(name)) continue;
    bytes += name.size() + 1;
    ++files;
  }
  for (const std::string& name : listing.Subfolders) bytes += name.size() + 1;
  // A listing is kept whole or not at all: room is checked before anything is appended.
  if (records_.size() == room_.Folders || names_.size() + bytes > room_.NameBytes ||
      kinds_.size() + files > room_.Files) {
    closed_ = true;
    return;
  }
  for (std::size_t i = 0; i < listing.Files.size(); ++i) {
    if (!later_selects_(listing.Files[i])) continue;
    names_.append(listing.Files[i]).push_back('\0');
    // A file without a kind gets Unknown.
    kinds_.push_back(i < listing.FileKinds.size() ? listing.FileKinds[i] : EntryKind::Unknown);
  }
  for (const std::string& name : listing.Subfolders) names_.append(name).push_back('\0');
  record.Files = static_cast<std::uint32_t>(files);
  record.Subfolders = static_cast<std::uint32_t>(listing.Subfolders.size());
  records_.push_back(record);
}

}  // namespace tovr
