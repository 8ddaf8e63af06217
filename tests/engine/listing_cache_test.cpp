// Listings kept for later patterns: replayed in the first walk's order with only what a later
// walk needs, and never past the first listing that did not fit.
#include "engine/listing_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovr {
namespace {

FolderListing Listing(std::vector<std::string> files, std::vector<std::string> subfolders) {
  FolderListing listing;
  listing.FileKinds.assign(files.size(), EntryKind::Regular);
  if (!files.empty()) listing.FileKinds.back() = EntryKind::Link;
  listing.Files = std::move(files);
  listing.Subfolders = std::move(subfolders);
  listing.Temporaries = {".a.html.tovr-new-ABCDEF"};
  return listing;
}

bool Scripts(std::string_view name) { return name.ends_with(".js"); }

// The first walk: every folder refused, then offered.
void FirstWalk(ListingCache& cache, const std::vector<FolderListing>& folders,
               const std::error_code& failed_at_1) {
  cache.StartWalk();
  for (std::size_t i = 0; i < folders.size(); ++i) {
    std::error_code error;
    FolderListing out;
    ASSERT_FALSE(cache.Next(error, out));
    cache.Keep(i == 1 ? failed_at_1 : std::error_code(), folders[i]);
  }
}

TEST(ListingCache, ReplaysTheFirstWalkWithWhatLaterPatternsSelect) {
  ListingCache cache(Scripts);
  const std::vector<FolderListing> folders = {
      Listing({"a.html", "b.txt", "c.js", "d.js"}, {"x", "y"}),
      Listing({}, {}),
      Listing({"e.html"}, {"z"}),
  };
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  FirstWalk(cache, folders, denied);
  for (int walk = 2; walk <= 3; ++walk) {
    SCOPED_TRACE(walk);
    cache.StartWalk();
    std::error_code error;
    FolderListing out;
    ASSERT_TRUE(cache.Next(error, out));
    EXPECT_FALSE(error);
    EXPECT_EQ(out.Files, (std::vector<std::string>{"c.js", "d.js"}));
    EXPECT_EQ(out.FileKinds, (std::vector<EntryKind>{EntryKind::Regular, EntryKind::Link}));
    EXPECT_EQ(out.Subfolders, (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(out.Temporaries.empty());
    ASSERT_TRUE(cache.Next(error, out));
    EXPECT_EQ(error, denied);
    ASSERT_TRUE(cache.Next(error, out));
    EXPECT_FALSE(error);
    EXPECT_TRUE(out.Files.empty());
    EXPECT_EQ(out.Subfolders, (std::vector<std::string>{"z"}));
    // Past the first walk's folders (the tree grew): listed by the walk, and never kept.
    EXPECT_FALSE(cache.Next(error, out));
    cache.Keep({}, folders[0]);
  }
}

TEST(ListingCache, KeepsNothingPastTheFirstListingThatDoesNotFit) {
  // Room for the names of the first folder only ("c.js", "x": 7 bytes with their ends).
  ListingCache cache(Scripts, {.NameBytes = 8, .Folders = 10, .Files = 10});
  const std::vector<FolderListing> folders = {
      Listing({"a.html", "c.js"}, {"x"}), Listing({"long-name.js"}, {}),
      Listing({}, {}),  // would fit, but comes after one that did not
  };
  FirstWalk(cache, folders, {});
  cache.StartWalk();
  std::error_code error;
  FolderListing out;
  ASSERT_TRUE(cache.Next(error, out));
  EXPECT_EQ(out.Files, (std::vector<std::string>{"c.js"}));
  EXPECT_FALSE(cache.Next(error, out));
  EXPECT_FALSE(cache.Next(error, out));
}

}  // namespace
}  // namespace tovr
