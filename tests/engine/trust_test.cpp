// Faults found by attacking the program, each made to happen every time: a folder swapped for a
// link in the middle of a link's chase, hard links another user could not have made, a file
// capability an in-place write would drop, a limit on open files that starved the run, a kernel
// without openat2, and the window's values taken from a file another user could choose.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "engine/exchange_run.h"
#include "engine/fault_injection.h"
#include "engine/file_system.h"
#include "tests/support/process.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_snapshot.h"

namespace tovr::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

RunOutcome RunOver(const std::string& root, const std::string& patterns = "*.html") {
  return RunRequest({root, patterns, "AB", "CD", true});
}

std::string Attribute(const std::string& path, const char* name) {
  char value[256];
  const ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
  return size < 0 ? std::string() : std::string(value, static_cast<std::size_t>(size));
}

class Trust : public ::testing::Test {
 protected:
  void TearDown() override {
    SetChaseStepHook({});
    SetAfterOpenHook({});
    ClearFaults();
  }
};

// The chase of a link opens each folder on its way without following a link: a folder swapped for
// a link between the chase's look at it and its open is looked at again, and a way out refused.
TEST_F(Trust, ALinksChaseNeverOpensAFolderSwappedForALinkOnItsWay) {
  TempTree tree;
  tree.Write("site/sub/deep/page.txt", "AB");
  tree.Write("outside/deep/page.txt", "AB");
  ASSERT_EQ(symlink("sub/deep/page.txt", tree.Path("site/link.html").c_str()), 0);
  bool swapped = false;
  SetChaseStepHook([&](const std::string& name) {
    if (swapped || name != "sub") return;
    swapped = true;
    fs::rename(tree.Path("site/sub"), tree.Path("site/sub.moved"));
    fs::create_directory_symlink(tree.Path("outside"), tree.Path("site/sub"));
  });
  const RunOutcome outcome = RunOver(tree.Path("site"));
  EXPECT_TRUE(swapped) << "the chase never reached the folder";
  EXPECT_EQ(outcome.view.Lines, Lines{"!   link.html : link leads outside the target folder"});
  EXPECT_EQ(tree.Read("outside/deep/page.txt"), "AB");
  EXPECT_EQ(tree.Read("site/sub.moved/deep/page.txt"), "AB");
}

// With fs.protected_hardlinks off, a user may hard-link root's file into their own folder. Root's
// run must not write it through that name: a file with several names, whose folder's owner neither
// owns nor may read and write it, gets its line.
TEST_F(Trust, AFileLinkedIntoAnotherUsersFolderIsNotWrittenThroughIt) {
  TempTree tree;
  chmod(tree.Root().c_str(), 0755);
  tree.Write("root-only/secret", "AB root's own\r\n");
  chmod(tree.Path("root-only/secret").c_str(), 0600);
  tree.MakeFolder("user");
  ASSERT_EQ(chown(tree.Path("user").c_str(), 65534, 65534), 0);
  ASSERT_EQ(link(tree.Path("root-only/secret").c_str(), tree.Path("user/page.html").c_str()), 0);
  // The user's own hard-linked page, which they may have linked: written in place as always.
  tree.Write("user/mine.html", "AB mine\r\n");
  ASSERT_EQ(chown(tree.Path("user/mine.html").c_str(), 65534, 65534), 0);
  ASSERT_EQ(link(tree.Path("user/mine.html").c_str(), tree.Path("user/mine-too.txt").c_str()), 0);

  const RunOutcome outcome = RunOver(tree.Path("user"));
  std::vector<std::string> lines = outcome.view.Lines;
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (Lines{"    mine.html",
                          "!   page.html : it has other names that its folder's owner could not "
                          "have given it, so it is not written through them"}));
  EXPECT_EQ(tree.Read("root-only/secret"), "AB root's own\r\n");
  EXPECT_EQ(tree.Read("user/mine-too.txt"), "CD mine\r\n");
}

// A write drops a file's capability. Root writes a hard-linked page in place and sets the
// capability back; an ordinary user, who could not, leaves the page as it was, with its line.
TEST_F(Trust, AnInPlaceWriteKeepsAFileCapabilityOrLeavesTheFile) {
  TempTree tree;
  chmod(tree.Root().c_str(), 0755);
  for (const char* owner : {"root", "user"}) {
    const std::string page = std::string(owner) + "/tool.html";
    tree.Write(page, "AB\r\n");
    ASSERT_EQ(link(tree.Path(page).c_str(), tree.Path(std::string(owner) + "/twin").c_str()), 0);
    const std::string set = "setcap cap_net_raw+ep " + tree.Path(page) + " 2>/dev/null";
    if (std::system(set.c_str()) != 0) GTEST_SKIP() << "no setcap here (libcap2-bin)";
  }
  ASSERT_EQ(chown(tree.Path("user").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown(tree.Path("user/tool.html").c_str(), 65534, 65534), 0);
  const std::string capability = Attribute(tree.Path("root/tool.html"), "security.capability");
  ASSERT_FALSE(capability.empty());
  // chown drops a capability: set again as root, on the user's own file.
  ASSERT_EQ(std::system(("setcap cap_net_raw+ep " + tree.Path("user/tool.html")).c_str()), 0);

  EXPECT_EQ(RunOver(tree.Path("root")).view.Lines, Lines{"    tool.html"});
  EXPECT_EQ(tree.Read("root/twin"), "CD\r\n");
  EXPECT_EQ(Attribute(tree.Path("root/tool.html"), "security.capability"), capability);

  const std::string out = InChild(
      [](const testing::ChildArgs& args) {
        if (!DropToNobody()) return std::string("cannot drop privileges");
        return Joined(RunOver(args[0]).view.Lines);
      },
      {tree.Path("user")});
  EXPECT_EQ(out,
            "!   tool.html : its file capability would be lost and cannot be set back, so it is "
            "left as it was\n");
  EXPECT_EQ(tree.Read("user/twin"), "AB\r\n");
  EXPECT_EQ(Attribute(tree.Path("user/tool.html"), "security.capability"), capability);
  EXPECT_EQ(LeftoverTemporaries(tree.Root()), Lines{});
}

// A limit on open files too low for a run is one clear line and nothing touched; above it, every
// page is rewritten, however few descriptors the run has to share among its folders, its staged
// files and its threads.
TEST_F(Trust, ALowLimitOnOpenFilesCostsSpeedNeverAPageAndNeverHangs) {
  TempTree tree;
  for (int i = 0; i < 240; ++i)
    tree.Write("site/d" + std::to_string(i % 12) + "/p" + std::to_string(i) + ".html", "AB");
  for (const rlim_t files : {8, 16, 20, 24, 28, 40}) {
    TempTree copy;
    fs::copy(tree.Path("site"), copy.Path("site"), fs::copy_options::recursive);
    const std::string out = InChild(
        [](const testing::ChildArgs& args) {
          const rlim_t files = std::stoul(args[1]);
          struct rlimit limit = {files, files};
          setrlimit(RLIMIT_NOFILE, &limit);
          const RunOutcome outcome = RunOver(args[0]);
          std::string failures;
          for (const std::string& line : outcome.view.Lines)
            if (line.starts_with("!")) failures += line + "\n";
          return std::to_string(outcome.changed) + "\n" + failures;
        },
        {copy.Path("site"), std::to_string(files)});
    if (files < 16) {
      EXPECT_EQ(out,
                "0\n!   open files : the limit on open files is too low for a run: 16 at least "
                "(ulimit -n)\n");
      EXPECT_EQ(copy.Read("site/d0/p0.html"), "AB");
    } else {
      EXPECT_EQ(out, "240\n") << files << " open files";
    }
  }
}

// A kernel (or a sandbox) without openat2: folders deeper than the walk keeps open are opened a
// folder at a time from the deepest one held, and every page is rewritten.
TEST_F(Trust, DeepFoldersAreReachedAFolderAtATimeWithoutOpenat2) {
  TempTree tree;
  // Two deep chains side by side: whichever the walk takes first, it comes back up to the other
  // past the few folders it keeps open, and opens it by a path of several names.
  for (const char* side : {"a", "b"}) {
    std::string deep = std::string("site/p/") + side;
    for (int i = 0; i < 6; ++i) {
      deep += "/f" + std::to_string(i);
      tree.Write(deep + "/page.html", "AB");
    }
  }
  const std::string out = InChild(
      [](const testing::ChildArgs& args) {
        struct rlimit limit = {24, 24};
        setrlimit(RLIMIT_NOFILE, &limit);
        InjectFault(FaultPoint::ResolveBeneath, ENOSYS);
        const RunOutcome outcome = RunOver(args[0]);
        const int calls = FaultPointCalls(FaultPoint::ResolveBeneath);
        return std::to_string(outcome.changed) + " " +
               std::to_string(outcome.summary.FailureLines) +
               (calls > 0 ? "" : " (openat2 never asked)");
      },
      {tree.Path("site")});
  EXPECT_EQ(out, "12 0");
}

// What lies at `path`, not following a link there, as one text to compare.
std::string Entry(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "none";
  if (S_ISLNK(st.st_mode)) return "link";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  const std::string kind = S_ISDIR(st.st_mode) ? "folder " : S_ISREG(st.st_mode) ? "file " : "";
  if (kind.empty()) return "special";
  return kind + mode + " of " + std::to_string(st.st_uid) +
         (S_ISREG(st.st_mode) ? ": " + ReadBytes(path) : "");
}

// A folder and what it holds, each entry as Entry gives it, leftovers included.
std::string Folder(const std::string& path) {
  std::string out = Entry(path);
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(path, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) out += "\n  " + name + ": " + Entry(path + "/" + name);
  return out;
}

// The user's own folder conf/ (0700) with its file conf/values (0600), and beside it another
// user's folder other/ with their values file and a file of the user's that was left there.
void MakeOwnAndOthers(const TempTree& tree) {
  chmod(tree.Root().c_str(), 0755);
  tree.Write("conf/values", "mine");
  ASSERT_EQ(chmod(tree.Path("conf").c_str(), 0700), 0);
  ASSERT_EQ(chmod(tree.Path("conf/values").c_str(), 0600), 0);
  tree.Write("other/mine", "mine, in their folder");
  ASSERT_EQ(chmod(tree.Path("other/mine").c_str(), 0600), 0);
  ASSERT_EQ(chown(tree.Path("other").c_str(), 65534, 65534), 0);
  ASSERT_EQ(WriteAsAnotherUser(tree.Path("other/values"), "theirs"), "");
}

// The window's values choose the folder a root run rewrites, so they are read only from a file the
// user owns and no one else may write, in a folder of the same kind, and only such a file is
// written over. A link at the file's name is never followed, either way: the folder it lies in is
// not the one checked.
TEST_F(Trust, AnOwnFileIsReadAndWrittenOnlyWhereNoOtherUserCouldHaveChosenItsText) {
  struct Case {
    const char* name;
    std::function<void(const TempTree&)> spoil;
    std::error_code read;  // empty: reads "mine"
    std::error_code write;
    std::string conf_after;  // Folder(conf) after the write of "new"
  };
  const std::error_code ok;
  const std::error_code not_owned = MakeError(RunError::NotOwned);
  const std::error_code writable = MakeError(RunError::WritableByOthers);
  const std::string written = "folder 0700 of 0\n  values: file 0600 of 0: new";
  const std::vector<Case> cases = {
      {"the user's own", [](const TempTree&) {}, ok, ok, written},
      {"no file and no folder yet", [](const TempTree& tree) { fs::remove_all(tree.Path("conf")); },
       std::make_error_code(std::errc::no_such_file_or_directory), ok, written},
      {"another user's file",
       [](const TempTree& tree) {
         EXPECT_EQ(chown(tree.Path("conf/values").c_str(), 65534, 65534), 0);
       },
       not_owned, not_owned, "folder 0700 of 0\n  values: file 0600 of 65534: mine"},
      {"a file its group may write",
       [](const TempTree& tree) { EXPECT_EQ(chmod(tree.Path("conf/values").c_str(), 0620), 0); },
       writable, writable, "folder 0700 of 0\n  values: file 0620 of 0: mine"},
      {"a file anyone may write",
       [](const TempTree& tree) { EXPECT_EQ(chmod(tree.Path("conf/values").c_str(), 0602), 0); },
       writable, writable, "folder 0700 of 0\n  values: file 0602 of 0: mine"},
      {"another user's folder",
       [](const TempTree& tree) { EXPECT_EQ(chown(tree.Path("conf").c_str(), 65534, 65534), 0); },
       not_owned, not_owned, "folder 0700 of 65534\n  values: file 0600 of 0: mine"},
      {"a folder anyone may write",
       [](const TempTree& tree) { EXPECT_EQ(chmod(tree.Path("conf").c_str(), 0777), 0); }, writable,
       writable, "folder 0777 of 0\n  values: file 0600 of 0: mine"},
      {"a link at the name to a file of the user's own in another user's folder",
       [](const TempTree& tree) {
         fs::remove(tree.Path("conf/values"));
         fs::create_symlink("../other/mine", tree.Path("conf/values"));
       },
       std::make_error_code(std::errc::too_many_symbolic_link_levels), ok, written},
      {"the folder, a link to a folder of the user's own",
       [](const TempTree& tree) {
         fs::rename(tree.Path("conf"), tree.Path("real"));
         fs::create_directory_symlink("real", tree.Path("conf"));
       },
       ok, ok, "link\n  values: file 0600 of 0: new"},
      {"the folder, a link to another user's folder",
       [](const TempTree& tree) {
         fs::remove_all(tree.Path("conf"));
         fs::create_directory_symlink("other", tree.Path("conf"));
       },
       not_owned, not_owned,
       "link\n  mine: file 0600 of 0: mine, in their folder\n  values: file 0600 of 65534: theirs"},
      {"a pipe at the name",
       [](const TempTree& tree) {
         fs::remove(tree.Path("conf/values"));
         EXPECT_EQ(mkfifo(tree.Path("conf/values").c_str(), 0600), 0);
       },
       std::make_error_code(std::errc::invalid_argument),
       std::make_error_code(std::errc::invalid_argument), "folder 0700 of 0\n  values: special"},
      {"a file too large to hold values",
       [](const TempTree& tree) {
         EXPECT_EQ(
             truncate(tree.Path("conf/values").c_str(), static_cast<off_t>(kOwnFileLimit + 1)), 0);
       },
       std::make_error_code(std::errc::file_too_large), ok, written},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    MakeOwnAndOthers(tree);
    c.spoil(tree);
    const std::string others = Folder(tree.Path("other"));
    std::string bytes;
    EXPECT_EQ(ReadOwnFile(tree.Path("conf/values"), bytes), c.read);
    EXPECT_EQ(bytes, c.read ? "" : "mine");
    EXPECT_EQ(WriteOwnFile(tree.Path("conf/values"), "new"), c.write);
    EXPECT_EQ(Folder(tree.Path("conf")), c.conf_after);
    EXPECT_EQ(Folder(tree.Path("other")), others);
  }
}

// Between the check of the user's file and its read, its folder is swapped for a link to another
// user's folder that holds a file of theirs: what is read is still the file that was checked, and
// the next read, through the link, is refused.
TEST_F(Trust, AnOwnFileIsReadFromTheVeryFileThatWasChecked) {
  TempTree tree;
  MakeOwnAndOthers(tree);
  const std::string values = tree.Path("conf/values");
  bool swapped = false;
  SetAfterOpenHook([&](const std::string& path) {
    if (swapped || path != values) return;
    swapped = true;
    fs::rename(tree.Path("conf"), tree.Path("conf.moved"));
    fs::create_directory_symlink("other", tree.Path("conf"));
  });
  std::string bytes;
  EXPECT_EQ(ReadOwnFile(values, bytes), std::error_code());
  EXPECT_TRUE(swapped) << "the read never reached its file";
  EXPECT_EQ(bytes, "mine");
  EXPECT_EQ(ReadOwnFile(values, bytes), MakeError(RunError::NotOwned));
  EXPECT_EQ(bytes, "");
}

}  // namespace
}  // namespace tovr::testing
