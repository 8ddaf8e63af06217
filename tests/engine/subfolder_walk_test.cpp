/*
 * Runs WalkSubfolders over an in-memory tree, a map from folder path to its subfolder names. The
 * listing callback records every folder it is asked for and fails with permission_denied on any
 * path the map lacks. The failure callback records those folders. Tests check pre-order in listing
 * order, a walk that never climbs above its root, a walk that goes on past unlistable subfolders,
 * an unlistable root that ends the walk, and very wide and deep trees.
 */
#include "engine/subfolder_walk.h"

#include <gtest/gtest.h>

#include <map>

namespace tovr {
namespace {

// A tree in memory: folder path -> subfolder names in listing order; absent paths fail to list.
using FakeTree = std::map<std::string, std::vector<std::string>>;

// visited holds every folder the walk asked to list, including ones whose listing failed; failed
// holds only those passed to the failure callback.
struct Walked {
  std::vector<std::string> visited;
  std::vector<std::string> failed;
  WalkEnd end;
};

// Paths are written with "/" below and read with the system's separator.
std::string N(std::string path) {
  // On a system whose separator is already '/', this leaves the path unchanged.
  for (char& c : path)
    if (c == '/') c = kPathSeparator;
  return path;
}

std::vector<std::string> N(std::vector<std::string> paths) {
  for (std::string& path : paths) path = N(std::move(path));
  return paths;
}

Walked Walk(const FakeTree& written, const std::string& root) {
  FakeTree tree;
  // Keys are converted once here, so lookups match the separator-joined paths the walk builds.
  for (const auto& [path, subfolders] : written) tree[N(path)] = subfolders;
  Walked walked;
  // One listing object is refilled and its address returned on each successful call.
  FolderListing listing;
  walked.end = WalkSubfolders(
      N(root),
      [&](const std::string& folder, std::error_code& error) -> const FolderListing* {
        walked.visited.push_back(folder);
        const auto it = tree.find(folder);
        if (it == tree.end()) {
          // A missing path sets the error and returns null, and the walk takes that as unlistable.
          error = std::make_error_code(std::errc::permission_denied);
          return nullptr;
        }
        listing.Subfolders = it->second;
        return &listing;
      },
      [&](const std::string& folder, std::error_code) { walked.failed.push_back(folder); });
  return walked;
}

TEST(SubfolderWalk, PreOrderInListingOrderAndNeverAboveTheRoot) {
  const FakeTree tree = {
      {"/data", {"site", "site2"}},  // the parent must never be consulted
      {"/data/site", {"b", "a"}},   {"/data/site/b", {}},    {"/data/site/a", {"a1", "a2"}},
      {"/data/site/a/a1", {}},      {"/data/site/a/a2", {}}, {"/data/site2", {}},
  };
  const Walked walked = Walk(tree, "/data/site");
  EXPECT_EQ(walked.end, WalkEnd::Done);
  EXPECT_EQ(walked.visited, N(std::vector<std::string>{"/data/site", "/data/site/b", "/data/site/a",
                                                       "/data/site/a/a1", "/data/site/a/a2"}));
}

TEST(SubfolderWalk, FileSystemRootVisitsEverySubfolder) {
  // An empty root lists its children as "/x" and "/y", as the expected order shows.
  const FakeTree tree = {{"", {"x", "y"}}, {"/x", {"deep"}}, {"/x/deep", {}}, {"/y", {}}};
  EXPECT_EQ(Walk(tree, "").visited, N(std::vector<std::string>{"", "/x", "/x/deep", "/y"}));
}

TEST(SubfolderWalk, UnlistableSubfolderIsReportedAndTheWalkGoesOn) {
  const FakeTree tree = {{"/r", {"locked", "open"}}, {"/r/open", {"inner"}}, {"/r/open/inner", {}}};
  const Walked walked = Walk(tree, "/r");
  EXPECT_EQ(walked.end, WalkEnd::Done);
  EXPECT_EQ(walked.failed, N(std::vector<std::string>{"/r/locked"}));
  EXPECT_EQ(walked.visited,
            N(std::vector<std::string>{"/r", "/r/locked", "/r/open", "/r/open/inner"}));
}

TEST(SubfolderWalk, UnlistableRootEndsTheWalk) {
  const Walked walked = Walk({}, "/missing");
  EXPECT_EQ(walked.end, WalkEnd::RootNotListed);
  // A root that cannot be listed is reported only through WalkEnd, not through the failure
  // callback.
  EXPECT_TRUE(walked.failed.empty());
}

TEST(SubfolderWalk, WideAndDeepTreesAreWalkedWhole) {
  FakeTree tree;
  std::vector<std::string> wide;
  for (int i = 0; i < 5000; ++i) {
    wide.push_back(std::string("w") + std::to_string(i));
    tree[std::string("/r/w") + std::to_string(i)] = {};
  }
  std::string deep = "/r/w0";
  for (int i = 0; i < 400; ++i) {
    tree[deep] = {"d"};
    deep += "/d";
  }
  tree[deep] = {};
  tree["/r"] = wide;
  const Walked walked = Walk(tree, "/r");
  EXPECT_EQ(walked.visited.size(), 1u + 5000u + 400u);
  // visited[0] is "/r" and visited[1 + k] is "/r/w0" followed by k "/d" steps, so index 401 is the
  // bottom of the 400-step chain. This proves the walk finishes w0's whole depth before it lists
  // w1.
  EXPECT_EQ(walked.visited[401], N(deep));
}

}  // namespace
}  // namespace tovr
