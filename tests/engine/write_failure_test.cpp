// Writes that fail for real, or through the file layer's fault seam: whatever step fails, the
// original stays byte for byte as it was, no temporary file is left, and the run says why.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>

#include "engine/exchange_run.h"
#include "engine/fault_injection.h"
#include "engine/rewrite_file.h"
#include "tests/support/process.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_snapshot.h"

namespace tovr {
namespace {

using testing::DropToNobody;
using testing::InChild;
using testing::Joined;
using testing::LeftoverTemporaries;
using testing::RecordingView;
using testing::TempTree;
using Lines = std::vector<std::string>;

// Runs one exchange of "AB" for "CD" over `root` and joins the lines the run reported; the
// expectations below show a failed file as "!   name : reason" and a changed one indented by four
// spaces.
std::string RunLines(const std::string& root, const std::string& patterns) {
  return Joined(testing::RunRequest({root, patterns, "AB", "CD", true}).view.Lines);
}

// "AB", 65,536 filler bytes and CRLF make 65,540 bytes: four times the 16 KiB limit below, and
// more than a 96k disk can hold twice.
const std::string kBig = std::string("AB").append(64 * 1024, 'x').append("\r\n");

// The limit is set in a child so it stays out of the test runner; big.html's new copy outgrows it,
// while small.js, four bytes, fits, so the run reports one failure and still rewrites the next
// file.
TEST(WriteFailure, FileSizeLimitFailsHalfWayAndKeepsTheOriginal) {
  TempTree tree;
  tree.Write("big.html", kBig);
  tree.Write("small.js", "AB\r\n");
  const std::string out = InChild(
      [](const testing::ChildArgs& args) {
        // 16,384 bytes, soft and hard alike, so the child cannot raise it back.
        struct rlimit limit = {16 * 1024, 16 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        return RunLines(args[0], "*.html|*.js");
      },
      {tree.Root()});
  EXPECT_EQ(out, "!   big.html : File too large\n    small.js\n");
  EXPECT_EQ(tree.Read("big.html"), kBig);
  EXPECT_EQ(tree.Read("small.js"), "CD\r\n");
  EXPECT_TRUE(LeftoverTemporaries(tree.Root()).empty());
}

// The small tmpfs exists only in the child's private mount namespace; the page is written after
// mounting so it lands there, and 2 × 65,540 = 131,080 bytes exceed the 98,304 a 96k disk holds.
TEST(WriteFailure, FullDiskKeepsTheOriginal) {
  TempTree made;
  const std::string out = InChild(
      [](const testing::ChildArgs& args) -> std::string {
        const TempTree tree(args[0]);
        if (std::string why = testing::MountSmallDisk(tree.Root(), "96k"); !why.empty()) return why;
        // Half the space taken by the page itself, so its new copy cannot fit.
        tree.Write("page.html", kBig);
        // The child can answer only in text, so the checks on the file are folded into the
        // returned string and compared as one.
        std::string result = RunLines(tree.Root(), "*.html");
        result += tree.Read("page.html") == kBig ? "kept\n" : "changed\n";
        result += LeftoverTemporaries(tree.Root()).empty() ? "clean\n" : "leftovers\n";
        return result;
      },
      {made.Root()});
  // A "skip:" prefix from MountSmallDisk means the system allowed no private mount, so the test is
  // skipped rather than failed.
  if (out.rfind("skip:", 0) == 0) GTEST_SKIP() << out;
  EXPECT_EQ(out, "!   page.html : No space left on device\nkept\nclean\n");
}

// A hard-linked page is written in place after a copy of its old text is made beside it; a page
// whose new text is four times its size fills what is left half-way through that write.
const std::string kLinkedOld = [] {
  // 200 blocks of "AB" plus 98 'x' make 20,000 bytes; each "AB" becomes 300 bytes, so the new text
  // is 200 × 398 = 79,600 bytes.
  std::string text;
  for (int i = 0; i < 200; ++i) text += "AB" + std::string(98, 'x');
  return text;
}();
const std::string kLongReplacement(300, 'L');

// Rewrites the hard-linked page "page.html" (its twin "twin.html") under whatever limit the child
// has set, and says what became of it.
std::string RewriteLinkedPage(const TempTree& tree) {
  RecordingView view;
  std::int32_t changed = 0;
  // "page.*" matches page.html only, so twin.html can change only through the inode it shares.
  ExchangeRun({tree.Root(), "page.*", "AB", kLongReplacement, true}, view, changed);
  struct stat page {};
  struct stat twin {};
  stat(tree.Path("page.html").c_str(), &page);
  stat(tree.Path("twin.html").c_str(), &twin);
  std::string result = Joined(view.Lines);
  result += tree.Read("page.html") == kLinkedOld && tree.Read("twin.html") == kLinkedOld
                ? "old text back\n"
                : "changed\n";
  // The same inode with exactly two names means the failure did not leave page.html as a file
  // apart from its twin.
  result += page.st_ino == twin.st_ino && page.st_nlink == 2 ? "one file\n" : "split\n";
  result += LeftoverTemporaries(tree.Root()).empty() ? "clean\n" : "backup left\n";
  return result;
}

TEST(WriteFailure, HardLinkedPagePastTheFileSizeLimitGetsItsOldTextBack) {
  TempTree tree;
  tree.Write("page.html", kLinkedOld);
  // ASSERT, so the test stops where the file system gives no second name.
  ASSERT_EQ(link(tree.Path("page.html").c_str(), tree.Path("twin.html").c_str()), 0);
  const std::string out = InChild(
      [](const testing::ChildArgs& args) {
        // Room for the copy of the old text, not for the new one.
        struct rlimit limit = {48 * 1024, 48 * 1024};
        // 49,152 bytes: above the 20,000-byte copy, below the 79,600-byte new text.
        setrlimit(RLIMIT_FSIZE, &limit);
        return RewriteLinkedPage(TempTree(args[0]));
      },
      {tree.Root()});
  EXPECT_EQ(out, "!   page.html : File too large\nold text back\none file\nclean\n");
}

TEST(WriteFailure, HardLinkedPageOnAFullDiskGetsItsOldTextBack) {
  TempTree made;
  const std::string out = InChild(
      [](const testing::ChildArgs& args) -> std::string {
        const TempTree tree(args[0]);
        // 64k is 65,536 bytes: the page and its 20,000-byte copy take about 40,000, leaving fewer
        // than the 59,600 the page must grow by.
        if (std::string why = testing::MountSmallDisk(tree.Root(), "64k"); !why.empty()) return why;
        tree.Write("page.html", kLinkedOld);
        // Without a second name there is no linked page to test, so this too becomes a skip.
        if (link(tree.Path("page.html").c_str(), tree.Path("twin.html").c_str()) != 0)
          return std::string("skip: no hard links here");
        return RewriteLinkedPage(tree);
      },
      {made.Root()});
  if (out.rfind("skip:", 0) == 0) GTEST_SKIP() << out;
  EXPECT_EQ(out, "!   page.html : No space left on device\nold text back\none file\nclean\n");
}

TEST(WriteFailure, ImmutableFileOrFolderIsReportedNotChanged) {
  TempTree tree;
  tree.Write("locked/a.html", "AB\r\n");
  tree.Write("fixed.html", "AB\r\n");
  // chattr exits nonzero both where the flag is unsupported and where the user may not set it;
  // either way the test is skipped.
  if (system((std::string("chattr +i ") + tree.Path("fixed.html") + " " + tree.Path("locked") +
              " 2>/dev/null")
                 .c_str()) != 0)
    GTEST_SKIP() << "this file system has no immutable flag";
  const std::string out = RunLines(tree.Root(), "*.html");
  // The flags come off before the checks, so the entries can be deleted after the test whatever
  // the checks find.
  system((std::string("chattr -i ") + tree.Path("fixed.html") + " " + tree.Path("locked")).c_str());
  EXPECT_NE(out.find("!   fixed.html : Operation not permitted\n"), std::string::npos) << out;
  EXPECT_NE(out.find("*/locked\n!   a.html : Operation not permitted\n"), std::string::npos) << out;
  EXPECT_EQ(tree.Read("fixed.html"), "AB\r\n");
  EXPECT_EQ(tree.Read("locked/a.html"), "AB\r\n");
  EXPECT_TRUE(LeftoverTemporaries(tree.Root()).empty());
}

TEST(WriteFailure, UnprivilegedUserGetsPermissionLinesForWhatIsNotTheirs) {
  TempTree tree;
  // 0755 on the root lets user 65534 walk into the tree at all.
  chmod(tree.Root().c_str(), 0755);
  tree.Write("theirs/a.html", "AB\r\n");
  tree.Write("private/b.html", "AB\r\n");
  tree.Write("mine/c.html", "AB\r\n");
  // Open to root's group: a child that kept root's supplementary groups would get in.
  chown(tree.Path("private").c_str(), 0, 0);
  chmod(tree.Path("private").c_str(), 0750);
  // The folder and its file belong to 65534, so "mine" is the one folder whose contents the child
  // owns.
  chown(tree.Path("mine").c_str(), 65534, 65534);
  chown(tree.Path("mine/c.html").c_str(), 65534, 65534);
  const std::string out = InChild(
      [](const testing::ChildArgs& args) {
        // As a root login shell has it, whatever the runner started the tests with.
        const gid_t root_group = 0;
        if (setgroups(1, &root_group) != 0) return std::string("cannot set groups");
        if (!DropToNobody()) return std::string("cannot drop privileges");
        return RunLines(args[0], "*.html");
      },
      {tree.Root()});
  EXPECT_NE(out.find("*/theirs\n!   a.html : Permission denied\n"), std::string::npos) << out;
  // The folder that cannot be read is reported itself, by its path from the root, in place of its
  // files.
  EXPECT_NE(out.find("!   /private : Permission denied\n"), std::string::npos) << out;
  EXPECT_NE(out.find("*/mine\n    c.html\n"), std::string::npos) << out;
  EXPECT_EQ(tree.Read("theirs/a.html"), "AB\r\n");
  EXPECT_EQ(tree.Read("mine/c.html"), "CD\r\n");
  struct stat st {};
  stat(tree.Path("mine/c.html").c_str(), &st);
  // The rewrite carries the owner over to the new text.
  EXPECT_EQ(st.st_uid, 65534u);
}

// a.html and b.html share one inode owned by 65534 with mode 0444, and the child calls RewriteFile
// on a.html directly; b.html showing the new text proves the shared inode itself was rewritten,
// and the mode ends as it began.
TEST(WriteFailure, UnprivilegedOwnerRewritesTheirReadOnlyHardLinkedFile) {
  TempTree tree;
  chmod(tree.Root().c_str(), 0755);
  tree.Write("mine/a.html", "AB\r\n");
  link(tree.Path("mine/a.html").c_str(), tree.Path("mine/b.html").c_str());
  chown(tree.Path("mine").c_str(), 65534, 65534);
  chown(tree.Path("mine/a.html").c_str(), 65534, 65534);
  chmod(tree.Path("mine/a.html").c_str(), 0444);
  const std::string out = InChild(
      [](const testing::ChildArgs& args) {
        if (!DropToNobody()) return std::string("cannot drop privileges");
        RewriteResult result = RewriteFile(args[0], "AB", "CD");
        return std::string(result.Status == RewriteStatus::Rewritten ? "rewritten"
                                                                     : result.Error.message());
      },
      {tree.Path("mine/a.html")});
  EXPECT_EQ(out, "rewritten");
  EXPECT_EQ(tree.Read("mine/b.html"), "CD\r\n");
  EXPECT_EQ(tree.Mode("mine/a.html"), 0444u);
}

// A label for messages, the step to fail, and whether a.html gets a second name so the linked path
// is taken.
struct SeamCase {
  const char* what;
  FaultPoint point;
  int skip;  // calls at that point that still succeed first
  bool hard_linked;
};

// gtest prints a parameter through this, so failures name the step by its label.
void PrintTo(const SeamCase& c, std::ostream* out) { *out << c.what; }

class FaultSeam : public ::testing::TestWithParam<SeamCase> {
 protected:
  // Disarms every fault after each case, including one whose step was never reached, so none
  // carries into the next test.
  void TearDown() override { ClearFaults(); }
};

// The page gets a mode, an owner and a user attribute, so each copying step has work to do before
// the armed step fails with EIO.
TEST_P(FaultSeam, AnyFailingStepLeavesTheOriginalAndNoTemporaryFile) {
  const SeamCase& c = GetParam();
  TempTree tree;
  const std::string original = "one AB\r\ntwo AB";
  tree.Write("a.html", original);
  const std::string path = tree.Path("a.html");
  chmod(path.c_str(), 0640);
  chown(path.c_str(), 65534, 65534);  // so the owner has to be carried over
  setxattr(path.c_str(), "user.note", "kept", 4, 0);
  if (c.hard_linked) link(path.c_str(), tree.Path("twin").c_str());
  struct stat before {};
  stat(path.c_str(), &before);

  // The fault is tied to a.html; RewriteFile must hand EIO back unchanged as its error.
  InjectFault(c.point, EIO, c.skip, "a.html");
  const RewriteResult result = RewriteFile(path, "AB", "CD");
  // Without this check a case whose step is never taken would pass having tested nothing.
  EXPECT_GT(FaultPointCalls(c.point), c.skip) << c.what << ": the step was never reached";
  EXPECT_EQ(result.Status, RewriteStatus::Failed) << c.what;
  EXPECT_EQ(result.Error, std::error_code(EIO, std::generic_category())) << c.what;
  EXPECT_EQ(tree.Read("a.html"), original) << c.what;
  struct stat after {};
  stat(path.c_str(), &after);
  // The same inode shows the original entry was neither replaced by the temporary nor removed and
  // made again.
  EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
  EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
  EXPECT_EQ(after.st_uid, before.st_uid) << c.what;
  EXPECT_TRUE(LeftoverTemporaries(tree.Root()).empty()) << c.what;
}

// The plain cases fail each step of writing a new file beside the original and replacing it; in
// the linked ones a skip of 1 lets the backup's write or flush succeed and fails the next call,
// the in-place one.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, FaultSeam,
    ::testing::Values(SeamCase{"create", FaultPoint::CreateTemp, 0, false},
                      SeamCase{"owner", FaultPoint::SetOwner, 0, false},
                      SeamCase{"mode", FaultPoint::SetMode, 0, false},
                      SeamCase{"attribute", FaultPoint::CopyAttribute, 0, false},
                      SeamCase{"write", FaultPoint::WriteTemp, 0, false},
                      SeamCase{"flush", FaultPoint::Flush, 0, false},
                      SeamCase{"close", FaultPoint::CloseTemp, 0, false},
                      SeamCase{"replace", FaultPoint::Replace, 0, false},
                      SeamCase{"linked: backup copy", FaultPoint::CreateTemp, 0, true},
                      SeamCase{"linked: backup write", FaultPoint::WriteTemp, 0, true},
                      SeamCase{"linked: in-place write", FaultPoint::WriteTemp, 1, true},
                      SeamCase{"linked: truncate", FaultPoint::Truncate, 0, true},
                      SeamCase{"linked: flush", FaultPoint::Flush, 1, true}));

// Ten pages each holding "AB" become "CD\r\n"; with p3's flush failing, nine are changed and p3
// alone keeps its bytes.
TEST(FaultSeamBatch, FailedFlushKeepsThatOriginalAndOnlyThat) {
  TempTree tree;
  for (int i = 0; i < 10; ++i) tree.Write(std::string("p") + std::to_string(i) + ".html", "AB");
  // Each new file is flushed on its own: the one whose flush fails keeps its original.
  InjectFault(FaultPoint::Flush, EIO, 0, "p3.html");
  RecordingView view;
  std::int32_t changed = 0;
  ExchangeRun({tree.Root(), "*.html", "AB", "CD", true}, view, changed);
  // No fixture here, so the fault is cleared by hand right after the run.
  ClearFaults();
  // One line per page, failed or not.
  ASSERT_EQ(view.Lines.size(), 10u);
  for (const std::string& line : view.Lines) {
    if (line.find("p3.html") != std::string::npos) {
      EXPECT_EQ(line, "!   p3.html : Input/output error");
    } else {
      EXPECT_TRUE(line.starts_with("    p")) << line;
    }
  }
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(tree.Read(std::string("p") + std::to_string(i) + ".html"), i == 3 ? "AB" : "CD\r\n");
  EXPECT_EQ(changed, 9);
  EXPECT_EQ(view.ClearEnabled, true);
  EXPECT_TRUE(LeftoverTemporaries(tree.Root()).empty());
}

}  // namespace
}  // namespace tovr
