#include "engine/rewrite_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <vector>

#include "tests/support/temp_tree.h"

namespace tovr {
namespace {

using testing::TempTree;

constexpr const char* kNet = "file:///C:/Program%20Files/kelv/";
constexpr const char* kRel = "../../kelv/";

TEST(LineRules, Table) {
  struct Case {
    const char* what;
    std::string in;
    std::string find;
    std::string replace;
    std::optional<std::string> out;  // empty: left alone
  };
  const Case cases[] = {
      {"both addresses on a line",
       std::string("<img src=\"") + kNet + "a.png\"><img src=\"" + kNet + "b.png\">\r\n", kNet,
       kRel, "<img src=\"../../kelv/a.png\"><img src=\"../../kelv/b.png\">\r\n"},
      {"every line", "x=AB\r\ny=AB\r\n", "AB", "c", "x=c\r\ny=c\r\n"},
      {"case matters", "file:///c:/program%20files/kelv/\r\n", kNet, kRel, std::nullopt},
      {"LF endings are one line", "a AB\nb\n", "AB", "X", "a X\nb\n\r\n"},
      {"LF file without the text", "a\nb\n", "AB", "X", std::nullopt},
      {"bare CR ends a line", "one AB\rtwo", "AB", "X", "one X\r\ntwo\r\n"},
      {"no final ending gains one", "AB", "AB", "X", "X\r\n"},
      {"two final endings keep both", "AB\r\n\r\n", "AB", "X", "X\r\n\r\n"},
      {"CR CR LF is an empty line", "AB\r\r\nz", "AB", "X", "X\r\n\r\nz\r\n"},
      {"empty file", "", "", "X", std::nullopt},
      {"only CR LF, even with empty find", "\r\n", "", "X", std::nullopt},
      {"empty find rewrites unchanged", "a\nb\rc", "", "X", "a\nb\r\nc\r\n"},
      {"non-overlapping left to right", "aaaa", "aa", "b", "bb\r\n"},
      {"inserted text not searched", "AB", "AB", "xABx", "xABx\r\n"},
      {"find across a line ending", "a\r\nb", "a\r\nb", "c", "c\r\n"},
      {"find across a bare CR (joined as CR LF)", "a\rb", "a\r\nb", "c", "c\r\n"},
      {"lone LF in find matches lone LF", "a\nb", "a\nb", "c", "c\r\n"},
      {"find with CR LF does not match a final ending", "AB\r\n", "AB\r\n", "c", std::nullopt},
      {"bytes beyond ASCII compared exactly", "caf\xe9 AB\r\n", "caf\xe9", "cafe", "cafe AB\r\n"},
      {"NUL bytes are ordinary", std::string("a\0AB", 4), "AB", "c", std::string("a\0c\r\n", 5)},
  };
  for (const Case& c : cases) {
    std::string out;
    const bool rewritten = BuildRewrittenText(c.in, c.find, c.replace, out);
    EXPECT_EQ(rewritten, c.out.has_value()) << c.what;
    if (rewritten && c.out) {
      EXPECT_EQ(out, *c.out) << c.what;
    }
  }
}

TEST(LineRules, TextIsFoundWhereverItStandsAsAPlainSearchWouldFindIt) {
  // Small alphabets make near-misses and runs of the needle's rarest byte common.
  std::mt19937 random(7);
  const std::string needles[] = {
      "file:///C:/Program%20Files/kelv/", "../../kelv/", "%%", "a%b", "kelv", "x", "%"};
  for (const std::string& needle : needles) {
    const std::string alphabet = needle + "%./ ";
    for (int round = 0; round < 400; ++round) {
      std::string text(random() % 300, ' ');
      for (char& c : text) c = alphabet[random() % alphabet.size()];
      if (round % 3 == 0) text.insert(random() % (text.size() + 1), needle);
      std::string out;
      const bool expected = text.find(needle) != std::string::npos;
      ASSERT_EQ(BuildRewrittenText(text, needle, "#", out), expected) << needle << " in " << text;
    }
  }
  // A page full of the rarest byte, with the text only at its very end.
  std::string page(100000, '%');
  page += "file:///C:/Program%20Files/kelv/";
  std::string out;
  EXPECT_TRUE(BuildRewrittenText(page, "file:///C:/Program%20Files/kelv/", "", out));
  EXPECT_FALSE(BuildRewrittenText(page.substr(0, page.size() - 1),
                                  "file:///C:/Program%20Files/kelv/", "", out));
}

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out.append(piece);
  return out;
}

// Compares two large byte strings and says where they part, rather than printing megabytes.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  const auto parted = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  if (parted.first == actual.end() && parted.second == expected.end())
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << actual.size() << " bytes against " << expected.size()
         << " expected; first difference at " << (parted.first - actual.begin());
}

TEST(TextSearch, FindsWhatAPlainSearchFindsInEveryShortText) {
  struct Family {
    std::string alphabet;
    std::vector<std::string> needles;
  };
  // Needles whose rarest byte repeats or stands next to itself, over alphabets that make near
  // misses common.
  const Family families[] = {
      {"%bc", {"%%b", "%%", "b%", "%b%", "c%%", "%", "%c%c%%b"}},
      {"%ab", {"a%%", "%a%", "%%%"}},
      {"%20", {"%20%20", "%%2", "0%%"}},
  };
  for (const Family& family : families) {
    // Before the text, nothing, or a run of misses long enough that the search gives up on the
    // rarest byte and falls back to a general search somewhere near the text's start.
    std::vector<std::string> prefixes = {""};
    for (const char other : family.alphabet.substr(1)) {
      for (int n : {31, 32, 33})
        prefixes.push_back(Repeat(std::string{family.alphabet[0], other}, n));
    }
    prefixes.push_back(std::string(40, family.alphabet[0]));
    for (const std::string& prefix : prefixes) {
      const std::size_t longest = prefix.empty() ? 11 : 8;
      std::string text;
      // Every text of every length up to `longest`, counted in base 3 over the alphabet.
      for (std::size_t length = 0; length <= longest; ++length) {
        std::vector<int> digits(length, 0);
        for (;;) {
          text.assign(prefix);
          for (int d : digits) text.push_back(family.alphabet[static_cast<std::size_t>(d)]);
          for (const std::string& needle : family.needles) {
            const bool expected = text.find(needle) != std::string::npos;
            ASSERT_EQ(ContainsText(text, needle), expected)
                << '"' << needle << "\" in \"" << text << '"';
          }
          std::size_t i = 0;
          while (i < length && digits[i] == 2) digits[i++] = 0;
          if (i == length) break;
          ++digits[i];
        }
      }
    }
  }
}

TEST(RewriteFile, FilesOfSeveralMebibytesAreRewrittenWhole) {
  // Far larger than any one read, with occurrences all the way to the last byte; expected bytes are
  // spelled out here rather than produced by the engine.
  std::string original;
  std::string expected;
  for (int row = 0; row < 160000; ++row) {
    const std::string number = std::to_string(1000000 + row);
    const bool linked = row % 7 == 3;
    original += "<p>" + number +
                (linked ? " <a href=\"file:///C:/Program%20Files/kelv/p.html\">" : " <b>") +
                "</p>\r\n";
    expected += "<p>" + number + (linked ? " <a href=\"../../kelv/p.html\">" : " <b>") + "</p>\r\n";
  }
  original += "last file:///C:/Program%20Files/kelv/";
  expected += "last ../../kelv/\r\n";
  ASSERT_GT(original.size(), 4u << 20);
  TempTree tree;
  tree.Write("big.html", original);
  EXPECT_EQ(RewriteFile(tree.Path("big.html"), kNet, kRel).Status, RewriteStatus::Rewritten);
  EXPECT_TRUE(SameBytes(tree.Read("big.html"), expected));
}

#ifndef _WIN32
TEST(RewriteFile, RewritesKeepsModeAndLeavesNoTemporaryFile) {
  TempTree tree;
  tree.Write("page.html", "see AB\r\n");
  chmod(tree.Path("page.html").c_str(), 0444);
  const RewriteResult result = RewriteFile(tree.Path("page.html"), "AB", "CD");
  EXPECT_EQ(result.Status, RewriteStatus::Rewritten);
  EXPECT_EQ(tree.Read("page.html"), "see CD\r\n");
  EXPECT_EQ(tree.Mode("page.html"), 0444u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.Root()), {}), 1);
}

TEST(RewriteFile, FileWithoutTheTextKeepsItsInodeAndTime) {
  TempTree tree;
  tree.Write("a.js", "nothing here\n");
  struct stat before {};
  stat(tree.Path("a.js").c_str(), &before);
  EXPECT_EQ(RewriteFile(tree.Path("a.js"), "AB", "CD").Status, RewriteStatus::Unchanged);
  struct stat after {};
  stat(tree.Path("a.js").c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(tree.Read("a.js"), "nothing here\n");
}

TEST(RewriteFile, LinkStaysALinkAndItsTargetIsRewritten) {
  TempTree tree;
  tree.Write("real/page.html", "AB\r\n");
  tree.MakeFolder("site");
  ASSERT_EQ(symlink("../real/page.html", tree.Path("site/page.html").c_str()), 0);
  EXPECT_EQ(RewriteFile(tree.Path("site/page.html"), "AB", "CD").Status, RewriteStatus::Rewritten);
  EXPECT_TRUE(std::filesystem::is_symlink(tree.Path("site/page.html")));
  EXPECT_EQ(tree.Read("real/page.html"), "CD\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.Path("site")), {}), 1);
}

TEST(RewriteFile, HardLinksStayOneFile) {
  TempTree tree;
  tree.Write("a.html", "AB\r\n");
  ASSERT_EQ(link(tree.Path("a.html").c_str(), tree.Path("b.html").c_str()), 0);
  chmod(tree.Path("a.html").c_str(), 0640);
  EXPECT_EQ(RewriteFile(tree.Path("a.html"), "AB", "CD").Status, RewriteStatus::Rewritten);
  EXPECT_EQ(tree.Read("b.html"), "CD\r\n");
  struct stat st {};
  stat(tree.Path("a.html").c_str(), &st);
  EXPECT_EQ(st.st_nlink, 2u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.Root()), {}), 2);
}

TEST(RewriteFile, HardLinkedFileShrinksToItsNewLength) {
  TempTree tree;
  tree.Write("a.html", "long text AB long text\r\n");
  ASSERT_EQ(link(tree.Path("a.html").c_str(), tree.Path("b.html").c_str()), 0);
  EXPECT_EQ(RewriteFile(tree.Path("a.html"), "long text AB long text", "x").Status,
            RewriteStatus::Rewritten);
  EXPECT_EQ(tree.Read("b.html"), "x\r\n");
}

TEST(RewriteFile, NonRegularEntriesAreNeverOpened) {
  TempTree tree;
  ASSERT_EQ(mkfifo(tree.Path("pipe.html").c_str(), 0644), 0);
  tree.MakeFolder("dir.html");
  ASSERT_EQ(symlink("nowhere", tree.Path("dangling.html").c_str()), 0);
  ASSERT_EQ(symlink("dir.html", tree.Path("dirlink.html").c_str()), 0);
  for (const char* name : {"pipe.html", "dir.html", "dangling.html", "dirlink.html"}) {
    // An empty find text would rewrite any readable text, so only the type check stops it.
    EXPECT_EQ(RewriteFile(tree.Path(name), "", "x").Status, RewriteStatus::NotRegular) << name;
  }
}

TEST(RewriteFile, KeepsOwnerAndExtendedAttributes) {
  TempTree tree;
  tree.Write("a.html", "AB\r\n");
  const std::string path = tree.Path("a.html");
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  const bool has_xattr =
      system(("setfattr -n user.note -v kept " + path + " 2>/dev/null").c_str()) == 0;
  const bool has_acl = system(("setfacl -m u:65534:rw " + path + " 2>/dev/null").c_str()) == 0;
  EXPECT_EQ(RewriteFile(path, "AB", "CD").Status, RewriteStatus::Rewritten);
  struct stat st {};
  stat(path.c_str(), &st);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  if (has_xattr) {
    char value[16] = {};
    EXPECT_EQ(getxattr(path.c_str(), "user.note", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
  }
  if (has_acl) {
    EXPECT_GT(getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0), 0);
  }
  if (!has_xattr || !has_acl) GTEST_SKIP() << "setfattr/setfacl not available; owner checked only";
}

#endif

}  // namespace
}  // namespace tovr
