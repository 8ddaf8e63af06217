// The look-ahead may only ever save work: on generated trees, a run that looks through the files
// on threads ahead of itself shows the same lines, counts the same files and leaves every byte as
// the plain engine does, for every form of pattern, links, failures and pages larger than one
// piece of a look.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "engine/exchange_run.h"
#include "engine/fault_injection.h"
#include "engine/spellings.h"
#include "tests/support/process.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_snapshot.h"

namespace tovr {
namespace {

namespace fs = std::filesystem;
using testing::Joined;
using testing::RunOutcome;
using testing::RunRequest;
using testing::SnapshotTree;
using testing::TempTree;

const std::string kNet = "file:///C:/Program%20Files/kelv/";
const std::string kRel = "../../kelv/";

std::string Utf16Le(std::string_view ascii) {
  std::string out = "\xFF\xFE";
  for (const char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// A page as big as `size` whose only occurrence begins `before` bytes short of the look's piece
// boundary (256 KiB), so that it straddles two pieces.
std::string Straddling(std::size_t size, std::size_t before) {
  std::string page(size, 'x');
  for (std::size_t at = 100; at < size; at += 101) page[at] = '\n';
  page.replace((std::size_t{1} << 18) - before, kNet.size(), kNet);
  return page;
}

// The bodies of the generated files, and what a run of the network preset with the CR LF line
// rules makes of each, written by hand: the model the runs are checked against. Empty: unchanged.
struct Body {
  std::string text;
  std::string rewritten;
};

std::vector<Body> Bodies() {
  return {
      {"<p>nothing here</p>\r\n", ""},
      {"<img src=\"" + kNet + "a.png\">\r\n<a href=\"" + kNet + "b.html\">\r\n",
       "<img src=\"" + kRel + "a.png\">\r\n<a href=\"" + kRel + "b.html\">\r\n"},
      // A lone LF is an ordinary character: one line, ended by CR LF.
      {"line one\nline " + kNet + " two\n", "line one\nline " + kRel + " two\n\r\n"},
      {"", ""},
      {"\r\n", ""},
      {"no final end " + kNet, "no final end " + kRel + "\r\n"},
      {Utf16Le("<a href=\"" + kNet + "\">\r\n"), Utf16Le("<a href=\"" + kRel + "\">\r\n")},
      {Utf16Le("nothing\r\n"), ""},
      // Not text: left, with a line.
      {std::string("binary\0", 7) + kNet, ""},
      {std::string("binary\0 only", 12), ""},
      // A lone CR ends a line.
      {"cr\ronly\r" + kNet + "\r", "cr\r\nonly\r\n" + kRel + "\r\n"},
      {"decoy " + kRel + "\r\n", ""},
  };
}

// A seeded tree of pages, scripts and everything else a web folder holds. Returns the body each
// generated page got, by its path.
std::map<std::string, std::size_t> Generate(const TempTree& tree, unsigned seed) {
  std::mt19937 random(seed);
  const std::vector<std::string> folders = {"", "a", "a/b", "a/b/c", "d", "d/e", "f"};
  const std::vector<std::string> names = {
      "index.html", "app.js",          "setup.vbs",  "notes.txt", "UPPER.HTML",
      "noext",      "with space.html", ".hidden.js", "index.htm", "app.js.bak"};
  const std::vector<Body> bodies = Bodies();
  std::map<std::string, std::size_t> generated;
  for (const std::string& folder : folders) {
    for (const std::string& name : names) {
      if (random() % 3 == 0) continue;
      const std::string path = folder.empty() ? name : folder + "/" + name;
      const std::size_t body = random() % bodies.size();
      tree.Write(path, bodies[body].text);
      generated[path] = body;
    }
  }
  tree.Write("always.html", "<a href=\"" + kNet + "\">\r\n");
  tree.Write("a/big-straddling.html", Straddling(600000, 10));
  tree.Write("d/big-late.js", std::string(700000, 'y') + kNet);
  tree.Write("d/big-none.html", std::string(900000, 'z'));
#ifndef _WIN32
  // Links inside the tree, one leading out of it and one leading nowhere, two names for one file,
  // and a pipe.
  tree.Write("f/target.html", "linked " + kNet + "\r\n");
  fs::create_symlink("../f/target.html", tree.Path("d/to-target.html"));
  fs::create_symlink("/etc/hostname", tree.Path("d/outside.html"));
  fs::create_symlink("missing.html", tree.Path("a/dangling.html"));
  fs::create_hard_link(tree.Path("f/target.html"), tree.Path("a/twin.html"));
  EXPECT_EQ(::mkfifo(tree.Path("a/pipe.html").c_str(), 0644), 0);
  // Identities a new file must take over from the page it replaces.
  EXPECT_EQ(::chown(tree.Path("always.html").c_str(), 65534, 65534), 0);
  EXPECT_EQ(::chmod(tree.Path("always.html").c_str(), 02640), 0);
  EXPECT_EQ(::chmod(tree.Path("d/big-late.js").c_str(), 0604), 0);
  EXPECT_EQ(::chown(tree.Path("f/target.html").c_str(), 65534, 0), 0);
#endif
  return generated;
}

// What the network preset with the default patterns makes of a generated tree, by the model: the
// generated pages by their bodies, and the few made by hand.
void ExpectTheModelsBytes(const TempTree& tree,
                          const std::map<std::string, std::size_t>& generated) {
  const std::vector<Body> bodies = Bodies();
  for (const auto& [path, body] : generated) {
    const std::string ext =
        path.substr(path.rfind('.') == std::string::npos ? path.size() : path.rfind('.'));
    const bool selected = ext == ".html" || ext == ".js" || ext == ".vbs";
    const Body& b = bodies[body];
    EXPECT_EQ(tree.Read(path), selected && !b.rewritten.empty() ? b.rewritten : b.text) << path;
  }
  EXPECT_EQ(tree.Read("always.html"), "<a href=\"" + kRel + "\">\r\n");
  std::string straddling = Straddling(600000, 10);
  straddling.replace((std::size_t{1} << 18) - 10, kNet.size(), kRel);
  EXPECT_EQ(tree.Read("a/big-straddling.html"), straddling + "\r\n");
  EXPECT_EQ(tree.Read("d/big-late.js"), std::string(700000, 'y') + kRel + "\r\n");
  EXPECT_EQ(tree.Read("d/big-none.html"), std::string(900000, 'z'));
#ifndef _WIN32
  EXPECT_EQ(tree.Read("f/target.html"), "linked " + kRel + "\r\n");
  EXPECT_EQ(tree.Read("a/twin.html"), "linked " + kRel + "\r\n");
#endif
}

struct Case {
  const char* name;
  const char* patterns;
  std::string find;
  std::string replace;
  bool dry_run = false;
  bool keep_line_endings = false;
  bool subfolders = true;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class LookAheadSameAsPlain : public ::testing::TestWithParam<Case> {};

TEST_P(LookAheadSameAsPlain, SameLinesCountsAndBytes) {
  const Case& c = GetParam();
  for (const unsigned seed : {1u, 2u, 3u}) {
    for (const int threads : {1, 3}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(threads) + " threads");
      TempTree plain_tree;
      TempTree ahead_tree;
      const auto generated = Generate(plain_tree, seed);
      Generate(ahead_tree, seed);
      const auto run = [&](const TempTree& tree, int look_ahead) {
        ExchangeOptions options;
        options.DryRun = c.dry_run;
        options.KeepLineEndings = c.keep_line_endings;
        options.LookAheadThreads = look_ahead;
        return RunRequest({tree.Root(), c.patterns, c.find, c.replace, c.subfolders}, options);
      };
      const RunOutcome plain = run(plain_tree, 0);
      const RunOutcome ahead = run(ahead_tree, threads);
      EXPECT_EQ(Joined(ahead.view.Lines), Joined(plain.view.Lines));
      EXPECT_EQ(ahead.changed, plain.changed);
      EXPECT_EQ(ahead.summary.FailureLines, plain.summary.FailureLines);
      EXPECT_EQ(ahead.view.ClearEnabled, plain.view.ClearEnabled);
      EXPECT_EQ(SnapshotTree(ahead_tree.Root(), {.Owners = true}),
                SnapshotTree(plain_tree.Root(), {.Owners = true}));
      // The runs did something worth comparing, and what they did is what the rules say.
      if (std::string(c.name) != "TextNowhere") {
        EXPECT_GT(plain.changed, 0);
      }
      if (std::string(c.name) == "DefaultPatterns") ExpectTheModelsBytes(plain_tree, generated);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LookAheadSameAsPlain,
    ::testing::Values(Case{"DefaultPatterns", "*.html | *.js | *.vbs", kNet, kRel},
                      Case{"DefaultPatternsDryRun", "*.html | *.js | *.vbs", kNet, kRel, true},
                      Case{"EveryFile", "*.*", kNet, kRel},
                      Case{"ByNameExtensionAndNone", "index.* | *.js | *", kNet, kRel},
                      Case{"AnyOtherFormMeansEveryFile", "a*.js", kNet, kRel},
                      Case{"SelectedTwiceRewrittenTwice", "*.html | *.*", "kelv/", "kelv/x/"},
                      Case{"SelectedTwiceDryRun", "*.html | *.*", "kelv/", "kelv/x/", true},
                      Case{"KeptLineEndings", "*.html | *.js", kNet, kRel, false, true},
                      // Found only once the lines are joined with CR LF (in "cr\ronly\r").
                      Case{"TextWithALineEnd", "*.*", "\r\nonly", "\r\nONLY"},
                      Case{"TargetFolderOnly", "*.html | *.js", kNet, kRel, false, false, false},
                      Case{"TextNowhere", "*.*", "not in any file", "x"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Threads enough for the new files to be written on them as well as looked through.
constexpr int kWritingThreads = 3;

// A failure met while a new file is written on another thread is the same failure, on the same
// line, as the plain engine meets writing it itself; the page is left as it was either way.
TEST(NewFilesWrittenOnThreads, AFailedWriteGivesThePlainEnginesLineAndLeavesThePage) {
  const std::vector<std::pair<const char*, FaultPoint>> faults = {
      {"create", FaultPoint::CreateTemp}, {"write", FaultPoint::WriteTemp},
      {"owner", FaultPoint::SetOwner},    {"mode", FaultPoint::SetMode},
      {"flush", FaultPoint::Flush},       {"close", FaultPoint::CloseTemp}};
  for (const auto& [what, point] : faults) {
    SCOPED_TRACE(what);
    TempTree plain_tree;
    TempTree threads_tree;
    Generate(plain_tree, 7);
    Generate(threads_tree, 7);
    const auto run = [&](const TempTree& tree, int threads) {
      InjectFault(point, EIO, 0, "always.html");
      ExchangeOptions options;
      options.LookAheadThreads = threads;
      RunOutcome outcome =
          RunRequest({tree.Root(), "*.html | *.js | *.vbs", kNet, kRel, true}, options);
      ClearFaults();
      return outcome;
    };
    const RunOutcome plain = run(plain_tree, 0);
    const RunOutcome threads = run(threads_tree, kWritingThreads);
    EXPECT_EQ(Joined(threads.view.Lines), Joined(plain.view.Lines));
    EXPECT_EQ(threads.changed, plain.changed);
    EXPECT_EQ(threads.summary.FailureLines, plain.summary.FailureLines);
    EXPECT_GE(plain.summary.FailureLines, 1);
    EXPECT_EQ(SnapshotTree(threads_tree.Root(), {.Owners = true}),
              SnapshotTree(plain_tree.Root(), {.Owners = true}));
    // Where the system has the step at all (Windows sets no owner or mode bits apart).
    if (Joined(plain.view.Lines).find("always.html :") != std::string::npos) {
      EXPECT_EQ(threads_tree.Read("always.html"), "<a href=\"" + kNet + "\">\r\n");
    }
  }
}

#ifndef _WIN32
// No descriptor to be had on the thread that writes a new file: the commit writes it once the
// batch's other files have let go of theirs, and the page is rewritten all the same.
TEST(NewFilesWrittenOnThreads, ANewFileWithoutADescriptorOnItsThreadIsWrittenByTheCommit) {
  TempTree tree;
  Generate(tree, 5);
  InjectFault(FaultPoint::CreateTemp, EMFILE, 0, "always.html");
  ExchangeOptions options;
  options.LookAheadThreads = kWritingThreads;
  const RunOutcome outcome =
      RunRequest({tree.Root(), "*.html | *.js | *.vbs", kNet, kRel, true}, options);
  ClearFaults();
  EXPECT_EQ(Joined(outcome.view.Lines).find("always.html :"), std::string::npos)
      << Joined(outcome.view.Lines);
  EXPECT_EQ(tree.Read("always.html"), "<a href=\"" + kRel + "\">\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(tree.Path("always.html").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 02640u);
}

// An ordinary user cannot give a new file another user's ownership: the page that user may write
// is written in place instead, keeping its inode and owner, on the threads as in the plain engine.
TEST(NewFilesWrittenOnThreads, APageANewFileCannotStandForIsWrittenInPlace) {
  const auto make = [](const TempTree& tree) {
    EXPECT_EQ(::chmod(tree.Root().c_str(), 0755), 0);
    tree.Write("site/theirs.html", "<a href=\"" + kNet + "\">\r\n");
    tree.Write("site/own.html", "<a href=\"" + kNet + "\">\r\n");
    EXPECT_EQ(::chown(tree.Path("site").c_str(), 65534, 65534), 0);
    EXPECT_EQ(::chown(tree.Path("site/theirs.html").c_str(), 65533, 65533), 0);
    EXPECT_EQ(::chmod(tree.Path("site/theirs.html").c_str(), 0666), 0);
    EXPECT_EQ(::chown(tree.Path("site/own.html").c_str(), 65534, 65534), 0);
  };
  TempTree plain_tree;
  TempTree threads_tree;
  make(plain_tree);
  make(threads_tree);
  struct stat before {};
  ASSERT_EQ(::stat(threads_tree.Path("site/theirs.html").c_str(), &before), 0);
  const std::string out = testing::InChild(
      [](const testing::ChildArgs& args) {
        if (!testing::DropToNobody()) return std::string("cannot drop to nobody");
        std::string said;
        for (const auto& [site, threads] : {std::pair{args[0], 0}, {args[1], kWritingThreads}}) {
          ExchangeOptions options;
          options.LookAheadThreads = threads;
          const RunOutcome outcome = RunRequest({site, "*.html", kNet, kRel}, options);
          said += std::to_string(outcome.changed) + " " + Joined(outcome.view.Lines) + "|";
        }
        return said;
      },
      {plain_tree.Path("site"), threads_tree.Path("site")});
  // Both runs rewrote both pages and said the same.
  const std::size_t half = out.find('|');
  ASSERT_NE(half, std::string::npos) << out;
  EXPECT_EQ(out.substr(0, half + 1), out.substr(half + 1)) << out;
  EXPECT_EQ(out.substr(0, 2), "2 ") << out;
  EXPECT_EQ(SnapshotTree(threads_tree.Root(), {.Owners = true}),
            SnapshotTree(plain_tree.Root(), {.Owners = true}));
  struct stat after {};
  ASSERT_EQ(::stat(threads_tree.Path("site/theirs.html").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, 65533u);
  EXPECT_EQ(threads_tree.Read("site/theirs.html"), "<a href=\"" + kRel + "\">\r\n");
}
#endif

// A look reads a large page in pieces, each beginning with the end of the one before: the text is
// found wherever it lies across a boundary, from just before it to just after.
TEST(LookAhead, TextAtEveryOffsetAroundAPiecesEndIsFound) {
  TempTree tree;
  for (std::size_t before = 0; before <= kNet.size(); ++before)
    tree.Write("page" + std::to_string(before) + ".html", Straddling(300000, before));
  ExchangeOptions options;
  options.LookAheadThreads = 1;
  options.DryRun = true;
  const RunOutcome outcome = RunRequest({tree.Root(), "*.html", kNet, kRel, true}, options);
  EXPECT_EQ(outcome.changed, static_cast<std::int32_t>(kNet.size() + 1));
}

// Pages holding other file addresses that look like the network text (the same install folder,
// other case, a space for "%20", the text but for a byte), and what a run of the exact text makes
// of each, reading it itself: whether it rewrites the text there, whether it says it leaves
// another spelling. That is the model the looks are held to: they hand the run a page exactly
// when the run would do one of the two, and rule out every other page, whatever addresses it
// holds.
struct LookAlike {
  const char* name;
  std::string page;
  bool holds_text;
  bool holds_other;
};

std::vector<LookAlike> LookAlikes() {
  const std::string other = "file:///c:/program files/kelv/";
  return {
      {"help", "<link href=\"file:///C:/Windows/help/style_58.css\">\r\n", false, false},
      {"other-product", "<a href=\"file:///C:/Program%20Files/other570/readme.htm\">\r\n", false,
       false},
      {"other-product-space", "<a href=\"file:///C:/Program Files/other12/x.htm\">\r\n", false,
       false},
      {"other-product-case", "src=\"file:///c:/PROGRAM%20files/other/lib.js\"\r\n", false, false},
      {"other-product-localhost", "FILE://localhost/C|/Program Files/other/\r\n", false, false},
      {"the-text-but-a-byte", "href=\"file:///C:/Program%20Files/kelvin/a.html\"\r\n", false,
       false},
      {"other-drive", "href=\"file:///D:/Program%20Files/kelv/a.html\"\r\n", false, false},
      {"encoded-percent", "href=\"file:///C:/Program%2520Files/kelv/\"\r\n", false, false},
      {"encoded-slash", "href=\"file:///C:/Program%2FFiles/kelv/\"\r\n", false, false},
      {"two-spaces", "href=\"file:///C:/Program  Files/kelv/\"\r\n", false, false},
      {"longer-scheme", "href=\"myfile:///C:/Program Files/kelv/\"\r\n", false, false},
      {"after-a-percent", "a%file:///c:/program files/kelv/\r\n", false, false},
      {"cut-at-the-end", "<a href=\"file:///C:/Program%20Files/kel", false, false},
      {"many-look-alikes",
       "file:///C:/Program Files/a/ file:///c:/program%20files/kelvin/ FILE:///C|/Windows/ "
       "file://localhost/C:/Program%20Files/kel/ file:///C:/Program%20Files/%6Belvin/\r\n",
       false, false},
      // The text itself wherever it stands, as the rewrite finds it.
      {"text-in-a-longer-scheme", "href=\"myfile:///C:/Program%20Files/kelv/\"\r\n", true, false},
      {"text-at-the-end", "<a href=\"" + kNet, true, false},
      {"text-among-look-alikes",
       "file:///C:/Program%20Files/other/ " + kNet + " file:///C:/Windows/\r\n", true, false},
      // Other spellings: said, and left.
      {"space", "href=\"file:///C:/Program Files/kelv/a.html\"\r\n", false, true},
      {"case", "href=\"file:///c:/program%20files/KELV/\"\r\n", false, true},
      {"localhost-and-bar", "file://localhost/C|/Program%20Files/kelv/\r\n", false, true},
      {"encoded-letter", "file:///C:/Program%20Files/%6belv/\r\n", false, true},
      {"encoded-at-the-end",
       "x file:///c:/program files/kel%76%2f file:///c:/program files/kel%76/", false, true},
      {"after-look-alikes", "file:///C:/Program%20Files/kelvin/ file:///D:/x/ " + other + "\r\n",
       false, true},
      {"both", kNet + " " + other + "\r\n", true, true},
  };
}

// A page a little over one piece of a look (256 KiB), holding `address` alone, beginning `before`
// bytes short of the end of the look's first piece.
std::string AcrossAPiece(const std::string& address, std::size_t before) {
  std::string page((std::size_t{1} << 18) + 200, 'x');
  for (std::size_t at = 100; at < page.size(); at += 101) page[at] = '\n';
  page.replace((std::size_t{1} << 18) - before, address.size(), address);
  return page;
}

TEST(LookAhead, RulesOutExactlyThePagesWithNeitherTheTextNorAnotherSpelling) {
  std::vector<LookAlike> pages = LookAlikes();
  // Each kind of page across the end of a look's piece, at offsets from within the address to
  // beyond the most a spelling can take, which the next piece begins with.
  const std::size_t longest = Spellings(kNet).Longest();
  const std::vector<std::pair<std::string, bool>> across = {
      {"<a href=\"file:///c:/program files/kelv/\">", true},
      {"<a href=\"FILE://localhost/C|/Program%20Files/kelvin/\">", false},
      {"<a href=\"myfile:///C:/Program Files/kelv/\">", false},
  };
  for (const auto& [address, other] : across) {
    std::set<std::size_t> offsets = {longest - 1, longest, longest + 1, longest + 2};
    for (std::size_t before = 0; before <= address.size() + 1; ++before) offsets.insert(before);
    for (const std::size_t before : offsets) {
      pages.push_back({nullptr, AcrossAPiece(address, before), false, other});
    }
  }
  TempTree tree;
  std::set<std::string> to_read;  // the pages the run must read: the model
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::string name = "p" + std::to_string(i) + ".html";
    tree.Write(name, pages[i].page);
    if (pages[i].holds_text || pages[i].holds_other) to_read.insert(name);
  }
  // A run of the exact text, and one of every spelling of it.
  for (const bool any : {false, true}) {
    SCOPED_TRACE(any ? "any spelling" : "the exact text");
    // What the plain engine, which reads every page itself, says of each: the model's columns. A
    // run of every spelling rewrites both kinds of page, and says nothing else of them.
    ExchangeOptions options;
    options.DryRun = true;
    options.KeepLineEndings = true;
    options.AnySpelling = any;
    options.LookAheadThreads = 0;
    const RunOutcome plain = RunRequest({tree.Root(), "*.html", kNet, kRel, true}, options);
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const std::string name = "p" + std::to_string(i) + ".html";
      const std::vector<std::string>& lines = plain.view.Lines;
      SCOPED_TRACE(pages[i].name != nullptr ? pages[i].name : "across a piece, " + name);
      EXPECT_EQ(std::find(lines.begin(), lines.end(), "    " + name) != lines.end(),
                pages[i].holds_text || (any && pages[i].holds_other));
      EXPECT_EQ(std::find_if(lines.begin(), lines.end(),
                             [&](const std::string& line) {
                               return line.starts_with("?   " + name + " :");
                             }) != lines.end(),
                !any && pages[i].holds_other);
    }
    // The run with looks ahead of it reads no other page than those, and shows what the plain
    // one showed. A look's open is told by its name alone, the run's by the whole path.
    for (const int threads : {1, 2}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      std::mutex lock;
      std::set<std::string> read;
      SetAfterOpenHook([&](const std::string& path) {
        if (path.find(kPathSeparator) == std::string::npos) return;
        const std::lock_guard<std::mutex> hold(lock);
        read.insert(path.substr(path.rfind(kPathSeparator) + 1));
      });
      options.LookAheadThreads = threads;
      const RunOutcome ahead = RunRequest({tree.Root(), "*.html", kNet, kRel, true}, options);
      SetAfterOpenHook({});
      EXPECT_EQ(read, to_read);
      EXPECT_EQ(Joined(ahead.view.Lines), Joined(plain.view.Lines));
    }
  }
}

// A stop with many folders looked at ahead: the run ends between two files without waiting for
// the looks still queued, and frees nothing a look thread still reads.
TEST(LookAhead, StopLeavesTheLooksStillQueued) {
  TempTree tree;
  tree.Write("a000/hit.html", kNet);
  for (int folder = 0; folder < 200; ++folder) {
    char name[32];
    std::snprintf(name, sizeof name, "a%03d/", folder);
    for (int file = 0; file < 10; ++file)
      tree.Write(std::string(name) + "page" + std::to_string(file) + ".html", "<p>nothing</p>");
  }
  class StopAtFirstLine : public testing::RecordingView {
   public:
    explicit StopAtFirstLine(std::atomic<bool>& stop) : stop_(stop) {}
    void AppendResultLine(std::string_view line) override {
      RecordingView::AppendResultLine(line);
      stop_ = true;
    }

   private:
    std::atomic<bool>& stop_;
  };
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> stop{false};
    StopAtFirstLine view(stop);
    std::int32_t changed = 0;
    const ExchangeSummary summary =
        ExchangeRun({tree.Root(), "*.html", kNet, kRel, true}, view, changed,
                    {.DryRun = true, .StopRequested = &stop, .LookAheadThreads = 2});
    EXPECT_TRUE(summary.Stopped);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(view.Lines.back(), "    hit.html");
  }
}

}  // namespace
}  // namespace tovr
