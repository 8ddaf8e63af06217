// Seen from outside the program: a run flushes its own new files and the folders it renamed them
// in, and nothing else: no sync, no syncfs, no file it did not write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/process.h"
#include "tests/support/run_report.h"
#include "tests/support/temp_tree.h"

namespace tovr::testing {
namespace {

TEST(CliFlush, FlushesOnlyItsOwnFilesAndTheirFolders) {
  TempTree tree;
  // Enough pages for several folders and a batch of many, plus a hard-linked page written in
  // place and a page left alone.
  for (int folder = 0; folder < 6; ++folder)
    for (int page = 0; page < 10; ++page)
      tree.Write("site/f" + std::to_string(folder) + "/p" + std::to_string(page) + ".html", "AB");
  tree.Write("site/linked.html", "AB");
  ASSERT_EQ(link(tree.Path("site/linked.html").c_str(), tree.Path("site/twin.txt").c_str()), 0);
  tree.Write("site/other.html", "nothing");
  const std::string log = tree.Path("flushes.log");
  // The run journal is the run's own too; it is kept here, never in the real home.
  const std::string state = tree.Path("state");
  const ProgramEnd run =
      RunProgram({.Program = TOVR_CLI_PATH,
                  .Args = {"-f", "AB", "-t", "CD", tree.Path("site")},
                  .SetEnvironment = {"LD_PRELOAD=" TOVR_FLUSH_SHIM, "TOVR_FLUSH_LOG=" + log,
                                     "XDG_STATE_HOME=" + state},
                  .Output = Sink::Discard,
                  .Errors = Sink::Inherit,
                  .WatchedTree = tree.Path("site")});
  ASSERT_TRUE(run.Exited()) << Describe(run);
  ASSERT_EQ(run.ExitCode, 0) << Describe(run);
  EXPECT_EQ(tree.Read("site/f5/p9.html"), kKeepLineEndingsByDefault ? "CD" : "CD\r\n");

  std::ifstream in(log);
  ASSERT_TRUE(in) << "the shim logged nothing: was it loaded?";
  const std::string site = tree.Path("site");
  int files = 0;
  int folders = 0;
  for (std::string line; std::getline(in, line);) {
    const std::string call = line.substr(0, line.find(' '));
    const std::string path = line.substr(call.size() + 1);
    EXPECT_TRUE(call == "fdatasync" || call == "fsync") << line;
    if (path == state || path.starts_with(state + "/")) continue;  // the journal
    EXPECT_TRUE(path == site || path.starts_with(site + "/")) << line;
    const std::string name = path.substr(path.rfind('/') + 1);
    if (name.find(".tovr-new-") != std::string::npos ||
        name.find(".tovr-backup-") != std::string::npos || name == "linked.html") {
      ++files;
    } else {
      EXPECT_TRUE(path == site || name.starts_with("f"))
          << "flushed a file it did not write: " << line;
      ++folders;
    }
  }
  EXPECT_GE(files, 61);
  EXPECT_GE(folders, 6);
}

}  // namespace
}  // namespace tovr::testing
