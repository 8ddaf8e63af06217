// A run by root over a folder that other users can write: nothing outside the target folder is read
// or written, whatever is swapped for a link and when; no other program's edit is lost; every file
// keeps who may read it and what it is; nothing but regular files is ever opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "engine/exchange_run.h"
#include "engine/fault_injection.h"
#include "engine/file_system.h"
#include "engine/rewrite_file.h"
#include "tests/support/process.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_snapshot.h"

namespace tovr {
namespace {

using testing::BackgroundChild;
using testing::DropToNobody;
using testing::InChild;
using testing::Joined;
using testing::LeftoverTemporaries;
using testing::RecordingView;
using testing::TempTree;
using Lines = std::vector<std::string>;

using Outcome = testing::RunOutcome;

// Every run here walks subfolders, because the fifth field of the request is passed as true; by
// default it changes "AB" to "CD" in pages matching "*.html".
Outcome RunOver(const std::string& root, const std::string& patterns = "*.html",
                const std::string& find = "AB", const std::string& replace = "CD",
                ExchangeOptions options = {}) {
  return testing::RunRequest({root, patterns, find, replace, true}, options);
}

// The failing path is streamed into the message. A failing ASSERT here returns only from this
// helper, so the calling test carries on with the link missing.
void Link(const std::string& target, const std::string& at) {
  ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << at;
}

// TearDown clears the before-replace hook and any injected fault. A test that ends early then
// leaves neither behind for the next test.
class Containment : public ::testing::Test {
 protected:
  void TearDown() override {
    SetBeforeReplaceHook({});
    ClearFaults();
  }
};

// Three of the links stay below the target, through "..", an absolute path and "./". Five lead
// outside: one directly, one absolute, one in two hops through sub/hop.html, one through the
// folder link dirlink, and one into /proc. The dangling link leads nowhere, and the expected lines
// have no entry for it.
TEST_F(Containment, LinkToAFileIsFollowedOnlyWhenItLeadsBelowTheTarget) {
  TempTree tree;
  tree.Write("outside/victim.html", "AB");
  tree.Write("site/real/p1.html", "AB");
  tree.Write("site/real/p2.html", "AB");
  tree.Write("site/real/p3.html", "AB");
  const std::string site = tree.Path("site");
  Link("../outside/victim.html", tree.Path("site/rel_out.html"));
  Link(tree.Path("outside/victim.html"), tree.Path("site/abs_out.html"));
  tree.MakeFolder("site/sub");
  Link("sub/hop.html", tree.Path("site/chain.html"));
  Link("../../outside/victim.html", tree.Path("site/sub/hop.html"));
  Link("../outside", tree.Path("site/dirlink"));
  Link("dirlink/victim.html", tree.Path("site/via.html"));
  Link("/proc/self/pagemap", tree.Path("site/pagemap.html"));
  Link("real/../real/p1.html", tree.Path("site/in_rel.html"));
  Link(site + "/real/p2.html", tree.Path("site/in_abs.html"));
  Link("sub/../real/./p3.html", tree.Path("site/in_dots.html"));
  Link("nowhere.html", tree.Path("site/dangling.html"));

  // The lines are compared as a multiset, so the system's listing order does not matter. Files of
  // a folder come before its subfolders, so p1, p2 and p3 are rewritten through in_rel, in_abs and
  // in_dots. When the walk reaches real, the same files give no line, and real gets no header. The
  // second pattern finds "CD" and no "AB" in them, so the in-links appear once.
  Outcome outcome = RunOver(site, "*.html|*.*", "AB", "CD");
  const std::string outside = " : link leads outside the target folder";
  // Each name once per pattern that selects it; the order is the listing's.
  std::multiset<std::string> expected = {"!   rel_out.html" + outside,
                                         "!   abs_out.html" + outside,
                                         "!   chain.html" + outside,
                                         "!   via.html" + outside,
                                         "!   pagemap.html" + outside,
                                         "*/sub",
                                         "!   hop.html" + outside,
                                         "    in_rel.html",
                                         "    in_abs.html",
                                         "    in_dots.html"};
  // "*.*" selects every name selected by "*.html" again, so each outside link and the sub header
  // appear a second time. The header is the one entry added without the outside suffix.
  for (const char* again : {"!   rel_out.html", "!   abs_out.html", "!   chain.html",
                            "!   via.html", "!   pagemap.html", "*/sub", "!   hop.html"})
    expected.insert(again == std::string("*/sub") ? again : again + outside);
  // "dirlink" is selected by "*.*" too, and leads outside.
  expected.insert("!   dirlink" + outside);
  EXPECT_EQ(std::multiset<std::string>(outcome.view.Lines.begin(), outcome.view.Lines.end()),
            expected)
      << Joined(outcome.view.Lines);
  // The victim still reads "AB". Any rewrite would have left "CD\r\n" there, because the rewritten
  // text ends with "\r\n" even when the original had no line end.
  EXPECT_EQ(tree.Read("outside/victim.html"), "AB");
  for (const char* page : {"site/real/p1.html", "site/real/p2.html", "site/real/p3.html"})
    EXPECT_EQ(tree.Read(page), "CD\r\n") << page;
  // The rewrite went through the link to p1. The link itself was not replaced by a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(tree.Path("site/in_rel.html")));
  // Neither a failed file nor a refused file may leave a temporary behind.
  EXPECT_TRUE(LeftoverTemporaries(tree.Root()).empty());
}

// What another program does between the run's read of a page and its replace.
struct RaceCase {
  // Names the case in failure output through PrintTo, and becomes the test's name once its
  // non-alphanumeric characters are changed.
  const char* what;
  std::function<void(const TempTree&)> act;  // runs once, at the first replace
  // When true, twin.txt is made a second name of page.html before the run. The text can then still
  // be read after page.html's own name has been moved or replaced.
  bool hard_linked;
  const char* line;      // the run's line for the page
  const char* page;      // where the page's text then is
  const char* expected;  // and what it is
};

// gtest calls this to print the parameter, so a failure shows the case's name and not its bytes.
void PrintTo(const RaceCase& c, std::ostream* out) { *out << c.what; }

// Deriving from Containment makes TearDown clear the hook even when a case fails before the test
// clears it itself.
class RaceBeforeReplace : public Containment, public ::testing::WithParamInterface<RaceCase> {};

TEST_P(RaceBeforeReplace, TheRunKeepsToTheFileItReadAndToItsEdits) {
  const RaceCase& c = GetParam();
  TempTree tree;
  tree.Write("outside/secret.html", "AB");
  tree.Write("site/sub/page.html", "AB");
  if (c.hard_linked) {
    ASSERT_EQ(link(tree.Path("site/sub/page.html").c_str(), tree.Path("site/sub/twin.txt").c_str()),
              0);
  }
  bool done = false;
  SetBeforeReplaceHook([&](const std::string& path) {
    // The hook also fires for other files and for later replaces. The flag and the name check make
    // the race happen once, at page.html's first replace.
    if (done || path.find("page.html") == std::string::npos) return;
    done = true;
    c.act(tree);
  });
  Outcome outcome = RunOver(tree.Path("site"));
  // The hook captures the tree and the case by reference. It is cleared before the checks, so
  // nothing can call it after they go out of scope.
  SetBeforeReplaceHook({});
  EXPECT_TRUE(done) << c.what;
  // The only lines are the sub header and the run's line for the page, whether that line reports a
  // refusal or a rewrite.
  EXPECT_EQ(outcome.view.Lines, (Lines{"*/sub", c.line})) << c.what;
  EXPECT_EQ(tree.Read("outside/secret.html"), "AB") << c.what;
  EXPECT_EQ(tree.Read(c.page), c.expected) << c.what;
  EXPECT_TRUE(LeftoverTemporaries(tree.Root()).empty()) << c.what;
}

// The original is kept under ".moved" rather than deleted, so its untouched text can be checked
// afterwards. It works for a folder as well as a file.
void SwapForLink(const std::string& path, const std::string& target) {
  std::filesystem::rename(path, path + ".moved");
  std::filesystem::create_symlink(target, path);
}

// O_APPEND writes into the same inode, so a hard-linked twin sees the edit. The ASSERTs end only
// this helper on failure.
void Append(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

// In the folder case the run keeps writing in the folder it had opened. That folder is now named
// sub.moved, so the page is rewritten there and the link to outside is never entered.
INSTANTIATE_TEST_SUITE_P(
    Races, RaceBeforeReplace,
    ::testing::Values(
        RaceCase{"file swapped for a link",
                 [](const TempTree& t) {
                   // The page is moved aside with "AB" and a link to the secret is put in its
                   // place. The run refuses the page as changed, and both the moved page and the
                   // secret keep "AB".
                   SwapForLink(t.Path("site/sub/page.html"), t.Path("outside/secret.html"));
                 },
                 false, "!   page.html : changed during the run", "site/sub/page.html.moved", "AB"},
        RaceCase{"folder swapped for a link",
                 [](const TempTree& t) { SwapForLink(t.Path("site/sub"), t.Path("outside")); },
                 false, "    page.html", "site/sub.moved/page.html", "CD\r\n"},
        RaceCase{"file edited",
                 [](const TempTree& t) { Append(t.Path("site/sub/page.html"), "\nmore AB"); },
                 false, "    page.html", "site/sub/page.html", "CD\nmore CD\r\n"},
        RaceCase{"file replaced by another program",
                 [](const TempTree& t) {
                   // Writing another file and renaming it over the page gives page.html a new
                   // inode holding "theirs AB". The run rewrites their version to "theirs CD\r\n",
                   // so their edit survives.
                   t.Write("site/sub/other", "theirs AB");
                   std::filesystem::rename(t.Path("site/sub/other"), t.Path("site/sub/page.html"));
                 },
                 false, "    page.html", "site/sub/page.html", "theirs CD\r\n"},
        RaceCase{"pipe put in place of the new file",
                 [](const TempTree& t) {
                   // Finds the run's own new file, whose name contains ".tovr-new-", and puts a
                   // FIFO in its place. The run still ends with the page rewritten and no
                   // temporary left in the tree.
                   for (const auto& e : std::filesystem::directory_iterator(t.Path("site/sub"))) {
                     const std::string name = e.path().string();
                     if (name.find(".tovr-new-") == std::string::npos) continue;
                     std::filesystem::remove(name);
                     ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
                   }
                 },
                 false, "    page.html", "site/sub/page.html", "CD\r\n"},
        RaceCase{"hard-linked file edited",
                 [](const TempTree& t) { Append(t.Path("site/sub/page.html"), "\nmore AB"); }, true,
                 "    page.html", "site/sub/twin.txt", "CD\nmore CD\r\n"},
        RaceCase{"hard-linked file swapped for a link",
                 [](const TempTree& t) {
                   // With a twin, the moved text stays reachable as twin.txt and keeps "AB". The
                   // run's line here reports the link leading outside, not a change during the
                   // run.
                   SwapForLink(t.Path("site/sub/page.html"), t.Path("outside/secret.html"));
                 },
                 true, "!   page.html : link leads outside the target folder", "site/sub/twin.txt",
                 "AB"}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores. "hard-linked file edited"
      // therefore becomes "hard_linked_file_edited".
      std::string name = info.param.what;
      std::replace_if(
          name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
      return name;
    });

TEST_F(Containment, AnEditThatKeepsComingIsKeptAndTheFileLeft) {
  TempTree tree;
  tree.Write("page.html", "AB");
  // The hook appends on every attempt, not once. The page never matches what was read, and the run
  // has to give up.
  SetBeforeReplaceHook([&](const std::string&) { Append(tree.Path("page.html"), "x"); });
  Outcome outcome = RunOver(tree.Root());
  SetBeforeReplaceHook({});
  EXPECT_EQ(outcome.view.Lines, Lines{"!   page.html : changed during the run"});
  // The final text "ABxxx" shows the hook ran three times, so three replace attempts were made.
  // The run then left the file with every appended edit and no rewrite.
  EXPECT_EQ(tree.Read("page.html"), "ABxxx");
  EXPECT_EQ(outcome.summary.FailureLines, 1);
  EXPECT_TRUE(LeftoverTemporaries(tree.Root()).empty());
}

// The same races made by a real second process, an unprivileged user who owns part of the tree
// and swaps a page, and a folder, for links to root's files as fast as it can.
TEST_F(Containment, AnotherUserSwappingLinksInNeverLeadsARootRunOutside) {
  TempTree tree;
  // Other users need search permission on the temporary root to reach site/u. The secret folder,
  // set to 0700 below, stays closed to them.
  chmod(tree.Root().c_str(), 0755);
  tree.Write("secret/root-only.html", "AB");
  chmod(tree.Path("secret").c_str(), 0700);
  tree.Write("site/u/d/page.html", "AB");
  tree.Write("site/u/page.html", "AB");
  // Hands the racer's part of the tree to uid and gid 65534. Once the racer has dropped privileges
  // it can rename and link inside site/u, but not in secret.
  for (const char* owned : {"site/u", "site/u/d", "site/u/d/page.html", "site/u/page.html"})
    chown(tree.Path(owned).c_str(), 65534, 65534);
  BackgroundChild racer(
      [](const testing::ChildArgs& args) -> std::string {
        const std::string& u = args[0];
        const std::string& secret = args[1];
        const std::string& secret_folder = args[2];
        // Without lower privileges or the working folder the racer exits with status 1 at once. It
        // is a separate process, so the runs' result does not depend on how the loop's calls
        // interleave.
        if (!DropToNobody() || chdir(u.c_str()) != 0) _exit(1);
        // Each pass turns page.html into a link to the secret and d into a link to the secret
        // folder. It then turns page.html back into a regular file with "AB" and puts d back. A
        // run can meet either state at any step.
        for (;;) {
          (void)!symlink(secret.c_str(), "l");
          (void)!rename("l", "page.html");
          (void)!rename("d", "d.real");
          (void)!symlink(secret_folder.c_str(), "d");
          const int fd = open("n", O_WRONLY | O_CREAT | O_TRUNC, 0644);
          (void)!write(fd, "AB", 2);
          close(fd);
          (void)!rename("n", "page.html");
          (void)!unlink("d");
          (void)!rename("d.real", "d");
        }
      },
      {tree.Path("site/u"), tree.Path("secret/root-only.html"), tree.Path("secret")});
  ASSERT_TRUE(racer.Started());
  int rewritten = 0;
  // Replacing "AB" with "AB" keeps the racer's pages matchable in all 300 runs. A rewrite that
  // reached the secret would still show, because it would end its text with "\r\n".
  for (int i = 0; i < 300; ++i) rewritten += RunOver(tree.Path("site"), "*.*", "AB", "AB").changed;
  racer.Stop();
  EXPECT_EQ(tree.Read("secret/root-only.html"), "AB");
  struct stat st {};
  ASSERT_EQ(stat(tree.Path("secret/root-only.html").c_str(), &st), 0);
  // The secret must still belong to uid 0 as well as hold "AB".
  EXPECT_EQ(st.st_uid, 0u);
  // At least one page was rewritten while the racer ran, so the runs did work under the race
  // rather than refusing every file.
  EXPECT_GT(rewritten, 0);
}

// Past the folders the walk keeps open, a folder is opened again from the deepest one still held,
// by the kernel's resolution beneath it or step by step: never through a link.
TEST_F(Containment, DeepFolderOpenedAgainNeverThroughALink) {
  // The first pass lets the kernel resolve beneath the deepest held folder. The second injects
  // ENOSYS there, which makes the same open go step by step.
  for (const bool kernel : {true, false}) {
    TempTree tree;
    tree.Write("outside/x/y/z/evil.html", "AB");
    std::string chain = "site";
    for (int i = 0; i < 12; ++i) chain += "/c";
    tree.Write(chain + "/deep.html", "AB");
    // x/y/z exists inside site as well. Before the swap the deep path is an ordinary folder, and
    // after it the same path resolves into outside.
    tree.MakeFolder("site/c/c/x/y/z");
    const std::string out = InChild(
        [](const testing::ChildArgs& args) {
          const TempTree tree(args[0]);
          const bool kernel = args[1] == "kernel";
          // Only 24 descriptors are allowed, which keeps the walk from holding all twelve folders.
          // The limit and the fault are set in the child function, not in the test process.
          struct rlimit limit = {24, 24};
          setrlimit(RLIMIT_NOFILE, &limit);
          OpenFolder folder;
          // OpenRoot and Open return an error code, which is non-zero on failure.
          if (folder.OpenRoot(tree.Path("site"))) return std::string("no root");
          std::string path = tree.Path("site");
          for (int i = 0; i < 12; ++i) {
            path += "/c";
            if (folder.Open(path, nullptr)) return "cannot open " + path;
          }
          // The folder two levels down is no longer held; it becomes a link to a folder outside.
          SwapForLink(tree.Path("site/c/c"), tree.Path("outside"));
          if (!kernel) InjectFault(FaultPoint::ResolveBeneath, ENOSYS);
          FolderListing listing;
          const std::error_code error = folder.Open(tree.Path("site/c/c/x/y/z"), &listing);
          // "all kept " is prefixed when all twelve folders stayed open. The expected "refused"
          // therefore also shows that the deep folder was opened again, not reused.
          return std::string(folder.KeptDepth() < 12 ? "" : "all kept ") +
                 (error ? "refused" : "opened " + std::to_string(listing.Files.size()));
        },
        {tree.Root(), kernel ? "kernel" : "step by step"});
    EXPECT_EQ(out, "refused") << (kernel ? "openat2" : "step by step");
    EXPECT_EQ(tree.Read("outside/x/y/z/evil.html"), "AB");
  }
}

TEST_F(Containment, LowDescriptorLimitCostsSpeedNotFiles) {
  TempTree tree;
  std::string chain;
  for (int i = 0; i < 30; ++i) {
    // Builds f0, then f0/f1, up to f29, with a page in each of the thirty nested folders.
    chain += (i == 0 ? "" : "/") + std::string("f") + std::to_string(i);
    tree.Write(chain + "/page.html", "AB");
  }
  const std::string out = InChild(
      [](const testing::ChildArgs& args) {
        // At 20 descriptors the thirty levels cannot all stay open at once.
        struct rlimit limit = {20, 20};
        setrlimit(RLIMIT_NOFILE, &limit);
        Outcome outcome = RunOver(args[0]);
        return std::to_string(outcome.changed) + " " +
               std::to_string(outcome.summary.FailureLines) + " " +
               std::to_string(outcome.view.Lines.size());
      },
      {tree.Root()});
  // Thirty pages rewritten and no failures. There are sixty lines because each folder, f0
  // included, gets a header line and a file line.
  EXPECT_EQ(out, "30 0 60");
  chain.clear();
  for (int i = 0; i < 30; ++i) {
    chain += (i == 0 ? "" : "/") + std::string("f") + std::to_string(i);
    EXPECT_EQ(tree.Read(chain + "/page.html"), "CD\r\n") << chain;
  }
}

TEST_F(Containment, PathLongerThanTheSystemsPathLimitIsRewritten) {
  TempTree tree;
  const std::string name(200, 'n');
  int fd = open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // Each level adds a 200-byte name and a separator. The tree is built with mkdirat and openat
  // relative to the last folder, since the full path cannot be passed to a single call.
  for (int i = 0; i < 25; ++i) {  // 25 × 201 bytes: past PATH_MAX
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  const int file = openat(fd, "page.html", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(write(file, "AB", 2), 2);
  close(file);
  Outcome outcome = RunOver(tree.Root());
  EXPECT_EQ(outcome.changed, 1);
  // The two lines are the header for the long folder chain and the page's file line.
  ASSERT_EQ(outcome.view.Lines.size(), 2u);
  EXPECT_EQ(outcome.view.Lines[1], "    page.html");
  // The buffer is zeroed and only four bytes are read, so EXPECT_STREQ sees a terminated "CD\r\n".
  char text[8] = {};
  const int again = openat(fd, "page.html", O_RDONLY);
  EXPECT_EQ(read(again, text, sizeof text), 4);
  EXPECT_STREQ(text, "CD\r\n");
  close(again);
  close(fd);
}

// The first pass reaches the page through a symbolic link and the second through a hard link.
TEST_F(Containment, FileReachedByTwoNamesIsRewrittenOnceAPattern) {
  for (const bool hard : {false, true}) {
    TempTree tree;
    tree.Write("page.html", "AB");
    if (hard) {
      ASSERT_EQ(link(tree.Path("page.html").c_str(), tree.Path("twin.html").c_str()), 0);
    } else {
      Link("page.html", tree.Path("twin.html"));
    }
    // The replacement holds the text looked for: a second rewrite would show.
    Outcome outcome = RunOver(tree.Root(), "*.html", "AB", "xABx");
    // One rewrite leaves "xABx\r\n". A second through the other name would have made it
    // "xxABxx\r\n".
    EXPECT_EQ(outcome.changed, 1) << hard;
    EXPECT_EQ(tree.Read("page.html"), "xABx\r\n") << hard;
    // A later pattern examines it again.
    Outcome two = RunOver(tree.Root(), "*.html|*.html", "AB", "xABx");
    // Starting from "xABx\r\n", the first pattern gives "xxABxx\r\n" and the second
    // "xxxABxxx\r\n": one rewrite per pattern, two in all.
    EXPECT_EQ(two.changed, 2) << hard;
    EXPECT_EQ(tree.Read("page.html"), "xxxABxxx\r\n") << hard;
  }
}

// A FIFO, a character device, a bound Unix socket and a link to the FIFO all match "*.*". An empty
// find text would select any file the run opened.
TEST_F(Containment, PipesDevicesAndSocketsAreNeverOpened) {
  TempTree tree;
  ASSERT_EQ(mkfifo(tree.Path("fifo.html").c_str(), 0644), 0);
  ASSERT_EQ(mknod(tree.Path("null.html").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is zeroed by the initializer, and copying one byte less than its size keeps the
  // terminator.
  std::strncpy(address.sun_path, tree.Path("sock.html").c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  Link("fifo.html", tree.Path("to_fifo.html"));
  ClearFaults();  // counts the file layer's opens from here
  Outcome outcome = RunOver(tree.Root(), "*.*", "", "x");
  Outcome dry = RunOver(tree.Root(), "*.*", "", "x", {.DryRun = true});
  close(sock);
  // Neither the real run nor the dry run made a single open through the file layer. The entries
  // also get no line, not even a failure line.
  EXPECT_EQ(FaultPointCalls(FaultPoint::OpenFile), 0);
  EXPECT_EQ(outcome.view.Lines, Lines{});
  EXPECT_EQ(dry.view.Lines, Lines{});
}

TEST_F(Containment, ProcFilesReadAsWhatTheySay) {
  // They say they are empty: a dry run over them reads nothing and ends.
  Outcome outcome = RunOver("/proc/self", "*.*", "", "x", {.DryRun = true});
  // The target folder itself is listed without error.
  EXPECT_FALSE(outcome.summary.TargetError);
  // Its links (cwd, exe, fd/...) lead outside; nothing is read as text.
  for (const std::string& line : outcome.view.Lines)
    EXPECT_TRUE(line.starts_with("*") || line.ends_with(": link leads outside the target folder"))
        << line;
}

// The new file is the old one in every respect a reader or the system cares about.
TEST_F(Containment, RootRunKeepsOwnerModeAclCapabilitiesAndFlags) {
  TempTree tree;
  tree.Write("acl/default.html", "AB");
  tree.Write("acl/own.html", "AB");
  tree.Write("gid/page.html", "AB");
  tree.Write("cap.html", "AB");
  tree.Write("flags.html", "AB");
  tree.Write("modes.html", "AB");
  // stderr is thrown away, and the return value is system's status, where zero means the tool
  // succeeded.
  auto sh = [](const std::string& command) { return system((command + " 2>/dev/null").c_str()); };
  // The default ACL is set after default.html already exists. The file has no access ACL of its
  // own, and its rewritten version must not take one from the folder.
  if (sh("setfacl -d -m u:65534:r " + tree.Path("acl")) != 0 ||
      sh("setfacl -m u:65534:rw " + tree.Path("acl/own.html")) != 0)
    GTEST_SKIP() << "no ACLs here (setfacl from the acl package)";
  // The folder is setgid with group 65534, but the page was created earlier with group 0. The
  // rewrite must keep group 0 rather than take the folder's group.
  chown(tree.Path("gid").c_str(), 0, 65534);
  chmod(tree.Path("gid").c_str(), 02775);
  ASSERT_EQ(sh("setcap cap_net_raw+ep " + tree.Path("cap.html")), 0) << "setcap (libcap2-bin)";
  // Not every file system supports these flags, so the flags are checked only when chattr
  // succeeds.
  const bool flags = sh("chattr +d +A " + tree.Path("flags.html")) == 0;
  chown(tree.Path("modes.html").c_str(), 65534, 65534);
  // Setuid, setgid and sticky-free 0751 on a file owned by 65534. Root's run must keep both the
  // bits and the owner.
  chmod(tree.Path("modes.html").c_str(), 06751);

  auto attribute = [&](const char* file, const char* name) {
    char value[256];
    const ssize_t n = getxattr(tree.Path(file).c_str(), name, value, sizeof value);
    return n < 0 ? std::string("none") : std::string(value, static_cast<std::size_t>(n));
  };
  auto inode_flags = [&](const char* file) {
    const int fd = open(tree.Path(file).c_str(), O_RDONLY);
    int value = 0;
    ioctl(fd, FS_IOC_GETFLAGS, &value);
    close(fd);
    // Only the no-dump and no-atime flags are compared, because other flag bits can differ between
    // file systems.
    return value & (FS_NODUMP_FL | FS_NOATIME_FL);
  };
  struct Before {
    std::string acl_own, cap;
    int flags;
    struct stat modes;
  } before{attribute("acl/own.html", "system.posix_acl_access"),
           attribute("cap.html", "security.capability"),
           inode_flags("flags.html"),
           {}};
  stat(tree.Path("modes.html").c_str(), &before.modes);

  Outcome outcome = RunOver(tree.Root());
  // All six pages match, so the run has six rewrites.
  EXPECT_EQ(outcome.changed, 6) << Joined(outcome.view.Lines);
  EXPECT_EQ(attribute("acl/default.html", "system.posix_acl_access"), "none");
  EXPECT_EQ(tree.Mode("acl/default.html"), 0644u);
  EXPECT_EQ(attribute("acl/own.html", "system.posix_acl_access"), before.acl_own);
  struct stat st {};
  stat(tree.Path("gid/page.html").c_str(), &st);
  EXPECT_EQ(st.st_gid, 0u);
  EXPECT_EQ(attribute("cap.html", "security.capability"), before.cap);
  if (flags) {
    EXPECT_EQ(inode_flags("flags.html"), FS_NODUMP_FL | FS_NOATIME_FL);
  }
  stat(tree.Path("modes.html").c_str(), &st);
  EXPECT_EQ(st.st_mode, before.modes.st_mode);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  for (const char* page : {"acl/default.html", "acl/own.html", "gid/page.html", "cap.html",
                           "flags.html", "modes.html"})
    EXPECT_EQ(tree.Read(page), "CD\r\n") << page;
}

TEST_F(Containment, OrdinaryUserKeepsTheirSetuidBitsAndOthersOwnership) {
  TempTree tree;
  chmod(tree.Root().c_str(), 0755);
  tree.Write("u/mine.html", "AB");
  tree.Write("u/theirs.html", "AB");
  chown(tree.Path("u").c_str(), 65534, 65534);
  chown(tree.Path("u/mine.html").c_str(), 65534, 65534);
  // The user's own setuid file must keep its 04755 mode after the user's own run.
  chmod(tree.Path("u/mine.html").c_str(), 04755);
  // Root's file, which the user's group may write.
  chown(tree.Path("u/theirs.html").c_str(), 0, 65534);
  chmod(tree.Path("u/theirs.html").c_str(), 0664);
  struct stat theirs_before {};
  stat(tree.Path("u/theirs.html").c_str(), &theirs_before);
  const std::string out = InChild(
      [](const testing::ChildArgs& args) {
        if (!DropToNobody()) return std::string("cannot drop privileges");
        std::vector<std::string> lines = RunOver(args[0]).view.Lines;
        // The folder's listing order decides which comes first.
        if (lines.size() > 1) std::sort(lines.begin() + 1, lines.end());
        return Joined(lines);
      },
      {tree.Root()});
  EXPECT_EQ(out, "*/u\n    mine.html\n    theirs.html\n");
  EXPECT_EQ(tree.Read("u/mine.html"), "CD\r\n");
  EXPECT_EQ(tree.Read("u/theirs.html"), "CD\r\n");
  EXPECT_EQ(tree.Mode("u/mine.html"), 04755u);
  struct stat st {};
  stat(tree.Path("u/theirs.html").c_str(), &st);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode, theirs_before.st_mode);
  // An unchanged inode shows the file was written in place. This is how root keeps ownership when
  // the run's user could not give a new file to root.
  EXPECT_EQ(st.st_ino, theirs_before.st_ino);  // written in place
  EXPECT_TRUE(LeftoverTemporaries(tree.Root()).empty());
}

}  // namespace
}  // namespace tovr
