/*
 * Tests the engine's text rewriting at three levels: BuildRewrittenText on bytes in memory,
 * ContainsText on its own, and RewriteFile on real files in a temporary tree. Table cases fix how
 * lines are split on CR LF and bare CR, when line endings become CR LF, and when a file is not
 * text (a NUL byte, or a marked UTF-16 file with an odd byte count). Marked UTF-16 files are
 * searched unit by unit in their own byte order. The search is checked against std::string::find
 * on random and on exhaustively counted texts. The POSIX-only tests check that a rewrite keeps
 * mode, owner, links and extended attributes, leaves no temporary file, and never opens anything
 * but a regular file.
 */
#include "engine/rewrite_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <langinfo.h>
#include <locale.h>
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

// The find and replace pair used by the table and by the large-file test; each occurrence of kNet
// becomes kRel.
constexpr const char* kNet = "file:///C:/Program%20Files/kelv/";
constexpr const char* kRel = "../../kelv/";

// Default rules: a bare LF stays inside a line, CR LF and bare CR end one, and every line of a
// rewritten file ends in CR LF, so "a AB\nb\n" comes out as one line plus a final CR LF.
TEST(LineRules, Table) {
  struct Case {
    const char* what;
    std::string in;
    std::string find;
    std::string replace;
    // std::nullopt expects RewriteStatus::Unchanged; a value expects Rewritten with exactly these
    // bytes.
    std::optional<std::string> out;  // empty: left alone
  };
  // With an empty find, a file is rewritten where the cases show line endings changing: "a\nb\rc"
  // gains two CR LF, while "" and "\r\n" stay Unchanged. A find with CR LF matches across joined
  // lines ("a\rb" against "a\r\nb") but not the final ending.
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
      // As when the text holds a line end and the lines are joined first.
      {"a last line the replace empties is still a line", "x\r\nAB", "AB", "", "x\r\n\r\n"},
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
  };
  // The status is checked for every case; the bytes only when both the result and the case say
  // Rewritten, so a wrong status is not also reported as wrong bytes.
  for (const Case& c : cases) {
    std::string out;
    const RewriteResult result = BuildRewrittenText(c.in, c.find, c.replace, out);
    EXPECT_EQ(result.Status, c.out ? RewriteStatus::Rewritten : RewriteStatus::Unchanged) << c.what;
    if (result.Status == RewriteStatus::Rewritten && c.out) {
      EXPECT_EQ(out, *c.out) << c.what;
    }
  }
}

// The outcome and, when rewritten, the bytes, as one printable value.
std::string Outcome(std::string_view in, std::string_view find, std::string_view replace,
                    const TextRules& rules = {}) {
  // Folding status and bytes into one string lets a failed EXPECT_EQ print both at once.
  std::string out;
  const RewriteResult result = BuildRewrittenText(in, find, replace, out, rules);
  switch (result.Status) {
    case RewriteStatus::Rewritten:
      return "rewritten: " + out;
    case RewriteStatus::Unchanged:
      return "unchanged";
    // Any other status is shown as "! " and its error message, which kNotText and the locale
    // test's error text must match word for word.
    default:
      return "! " + result.Error.message();
  }
}

// These spell the same forms Outcome returns, so expected values compare as plain strings.
const std::string kUnchanged = "unchanged";
const std::string kNotText = "! not a text file";
std::string Rewritten(std::string_view bytes) { return "rewritten: " + std::string(bytes); }

TEST(LineRules, KeptLineEndingsChangeOnlyTheOccurrences) {
  struct Case {
    const char* what;
    std::string in;
    std::string find;
    std::string expected;
  };
  // With KeepLineEndings every byte outside an occurrence is kept as it was: no final CR LF is
  // added, a bare CR never matches CR LF, and an empty find rewrites nothing.
  const Case cases[] = {
      {"LF", "a AB\nb AB\n", "AB", Rewritten("a X\nb X\n")},
      {"CR LF", "a AB\r\nb\r\n", "AB", Rewritten("a X\r\nb\r\n")},
      {"bare CR, no final ending", "a AB\rb", "AB", Rewritten("a X\rb")},
      {"mixed", "AB\r\nAB\nAB\rAB\n\r", "AB", Rewritten("X\r\nX\nX\rX\n\r")},
      {"a text with CR LF matches those very bytes", "a\r\nb", "a\r\nb", Rewritten("X")},
      {"a bare CR is not a CR LF", "a\rb", "a\r\nb", kUnchanged},
      {"a final ending is part of the bytes", "AB\r\n", "AB\r\n", Rewritten("X")},
      {"empty find rewrites nothing", "a\nb\rc", "", kUnchanged},
      {"without the text", "a\nb\n", "AB", kUnchanged},
      {"empty file", "", "AB", kUnchanged},
      {"non-overlapping left to right", "aaaaa\n", "aa", Rewritten("XXa\n")},
      {"NUL byte: not text", std::string("AB\0\n", 4), "AB", kNotText},
  };
  for (const Case& c : cases) {
    // Every case uses "X" as the replacement.
    EXPECT_EQ(Outcome(c.in, c.find, "X", {.KeepLineEndings = true}), c.expected) << c.what;
  }
}

// A NUL byte gives the not-text error only where a rewrite would happen; where nothing would
// change, the file is Unchanged, as the cases without the text show.
TEST(LineRules, AFileWithANulByteIsNeverRewritten) {
  // The start of a PNG: its CR LF and bare LF bytes would be rewritten as line endings.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\0\r\r\n", 24);
  struct Case {
    const char* what;
    std::string in;
    std::string find;
    bool keep_line_endings;
    std::string expected;
  };
  const Case cases[] = {
      {"empty find", png, "", false, kNotText},
      {"holding the text", png + "AB", "AB", false, kNotText},
      {"holding the text across a CR", png + "A\rB", "A\r\nB", false, kNotText},
      {"holding the text, line endings kept", png + "AB", "AB", true, kNotText},
      {"without the text", png, "AB", false, kUnchanged},
      {"empty find, line endings kept", png, "", true, kUnchanged},
      {"NUL at the very end", std::string("AB\r\n\0", 5), "AB", false, kNotText},
      // Text in UTF-16 without a mark is no text of the narrow code page either.
      {"UTF-16 without a mark", std::string("A\0B\0\r\0\n\0", 8), "", false, kNotText},
      {"UTF-16 without a mark and the text", std::string("A\0B\0", 4), "AB", false, kUnchanged},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Outcome(c.in, c.find, "X", {.KeepLineEndings = c.keep_line_endings}), c.expected)
        << c.what;
  }
}

// `text` (ASCII, or any UTF-16 code units) as a file's bytes in the given byte order, behind its
// mark unless told otherwise.
std::string Utf16File(std::u16string_view text, bool big_endian, bool mark = true) {
  // Little-endian files start with FF FE, big-endian ones with FE FF; then each unit follows as
  // two bytes, so u'A' becomes 41 00 or 00 41.
  std::string bytes;
  if (mark) bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes.push_back(big_endian ? high : low);
    bytes.push_back(big_endian ? low : high);
  }
  return bytes;
}

// Expected output is encoded by Utf16File in the same byte order, so a rewritten file must keep
// its mark. A match must start on a unit boundary, so U+4241 U+4342 holds no "AB".
TEST(LineRules, Utf16FilesAreTextInTheirOwnByteOrder) {
  struct Case {
    const char* what;
    std::u16string in;
    std::string find;
    bool keep_line_endings;
    std::optional<std::u16string> out;  // empty: left alone
  };
  const Case cases[] = {
      {"CR LF", u"a AB\r\nb AB\r\n", "AB", false, u"a X\r\nb X\r\n"},
      {"LF is one line, gains a final CR LF", u"a AB\nb\n", "AB", false, u"a X\nb\n\r\n"},
      {"bare CR ends a line", u"AB\rb", "AB", false, u"X\r\nb\r\n"},
      {"LF kept", u"a AB\nb\n", "AB", true, u"a X\nb\n"},
      {"CR LF kept, no final ending", u"AB\r\nb AB", "AB", true, u"X\r\nb X"},
      {"without the text", u"a\r\nb\r\n", "AB", false, std::nullopt},
      {"empty find rewrites the line endings", u"a\rb", "", false, u"a\r\nb\r\n"},
      {"empty find, line endings kept", u"a\rb", "", true, std::nullopt},
      {"only the mark", u"", "", false, std::nullopt},
      {"text across a line ending", u"A\rB", "A\r\nB", false, u"X\r\n"},
      // The bytes 41 42 of one unit (U+4241 in little-endian order) are not the text "AB".
      {"the text's bytes inside one unit", u"\x4241\x4342", "AB", false, std::nullopt},
      {"units beyond ASCII stay", u"\x00e9 AB \xd83d\xde00", "AB", false,
       u"\x00e9 X \xd83d\xde00\r\n"},
  };
  // Every case runs in both byte orders and the failure message names which one.
  for (const bool big_endian : {false, true}) {
    for (const Case& c : cases) {
      const std::string expected = c.out ? Rewritten(Utf16File(*c.out, big_endian)) : kUnchanged;
      EXPECT_EQ(Outcome(Utf16File(c.in, big_endian), c.find, "X",
                        {.KeepLineEndings = c.keep_line_endings}),
                expected)
          << c.what << (big_endian ? ", big-endian" : ", little-endian");
    }
  }
}

TEST(LineRules, Utf16FileWithAStrayLastByteIsNotText) {
  for (const bool big_endian : {false, true}) {
    // The appended "x" leaves a mark and an odd byte count, so the last unit is incomplete.
    const std::string odd = Utf16File(u"a AB\r\n", big_endian) + "x";
    EXPECT_EQ(Outcome(odd, "AB", "X"), kNotText);
    EXPECT_EQ(Outcome(odd, "AB", "X", {.KeepLineEndings = true}), kNotText);
    EXPECT_EQ(Outcome(odd, "", "X"), kNotText);
    // A find text that is absent still gives Unchanged, not an error.
    EXPECT_EQ(Outcome(odd, "CD", "X"), kUnchanged);
  }
}

TEST(LineRules, TextIsFoundWhereverItStandsAsAPlainSearchWouldFindIt) {
  // Small alphabets make near-misses and runs of the needle's rarest byte common.
  std::mt19937 random(7);
  const std::string needles[] = {
      "file:///C:/Program%20Files/kelv/", "../../kelv/", "%%", "a%b", "kelv", "x", "%"};
  for (const std::string& needle : needles) {
    // The needle's own bytes plus '%', '.', '/' and space, so texts are full of partial matches.
    const std::string alphabet = needle + "%./ ";
    for (int round = 0; round < 400; ++round) {
      // Texts are 0 to 299 bytes long.
      std::string text(random() % 300, ' ');
      for (char& c : text) c = alphabet[random() % alphabet.size()];
      // Every third round inserts the needle at a random place, so both outcomes are tested often.
      if (round % 3 == 0) text.insert(random() % (text.size() + 1), needle);
      std::string out;
      const bool expected = text.find(needle) != std::string::npos;
      // ASSERT stops at the first mismatch so one fault does not print hundreds of failures.
      ASSERT_EQ(BuildRewrittenText(text, needle, "#", out).Status == RewriteStatus::Rewritten,
                expected)
          << needle << " in " << text;
    }
  }
  // A page full of the rarest byte, with the text only at its very end.
  std::string page(100000, '%');
  page += "file:///C:/Program%20Files/kelv/";
  std::string out;
  EXPECT_EQ(BuildRewrittenText(page, "file:///C:/Program%20Files/kelv/", "", out).Status,
            RewriteStatus::Rewritten);
  EXPECT_EQ(BuildRewrittenText(page.substr(0, page.size() - 1), "file:///C:/Program%20Files/kelv/",
                               "", out)
                .Status,
            RewriteStatus::Unchanged);
}

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out.append(piece);
  return out;
}

// Compares two large byte strings and says where they part, rather than printing megabytes.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  // Both ranges are given to std::mismatch, so success needs the same length and the same bytes.
  const auto parted = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  if (parted.first == actual.end() && parted.second == expected.end())
    return ::testing::AssertionSuccess();
  // If one string is a prefix of the other, the reported index equals the shorter string's length.
  return ::testing::AssertionFailure()
         << actual.size() << " bytes against " << expected.size()
         << " expected; first difference at " << (parted.first - actual.begin());
}

#ifndef _WIN32
TEST(LineRules, Utf16FilesTakeTheTextsFromTheLocalesCharacterSet) {
  // The C locale is taken as UTF-8, like a UTF-8 locale; other character sets are not tried here.
  std::string charset = "UTF-8";
  // The empty name takes the user's locale from the environment; if newlocale fails, charset stays
  // "UTF-8".
  if (const locale_t user = newlocale(LC_CTYPE_MASK, "", locale_t{})) {
    charset = nl_langinfo_l(CODESET, user);
    freelocale(user);
  }
  // "ANSI_X3.4-1968" is the name glibc reports for the C locale's character set.
  if (charset != "UTF-8" && charset != "ANSI_X3.4-1968")
    GTEST_SKIP() << "the locale's character set is " << charset;
  // A little-endian file holding a unit beyond ASCII and a surrogate pair.
  const std::string file = Utf16File(u"caf\x00e9 \xd83d\xde00\r\n", false);
  // The UTF-8 find and replacement are converted to UTF-16 units: "caf" plus C3 A9 matches the
  // file's U+00E9, and E2 82 AC is written as U+20AC.
  EXPECT_EQ(Outcome(file, "caf\xc3\xa9", "\xe2\x82\xac"),
            Rewritten(Utf16File(u"\x20ac \xd83d\xde00\r\n", false)));
  // A four-byte UTF-8 sequence matches the two units of the surrogate pair.
  EXPECT_EQ(Outcome(file, "\xf0\x9f\x98\x80", "x"),
            Rewritten(Utf16File(u"caf\x00e9 x\r\n", false)));
  // Bytes that are no UTF-8: never a silent change, whether the text occurs or not.
  const std::string unconvertible = "! text cannot be converted to UTF-16";
  // Invalid UTF-8 in the find or the replacement is an error, whether the text occurs in the file
  // or not.
  EXPECT_EQ(Outcome(file, "caf\xe9", "x"), unconvertible);
  EXPECT_EQ(Outcome(file, "caf\xc3\xa9", "\xff"), unconvertible);
  EXPECT_EQ(Outcome(file, "caf\xc3", "x"), unconvertible);
  EXPECT_EQ(Outcome(file, "\xed\xa0\xbd", "x"), unconvertible);  // half a surrogate pair
  // The replacement matters only where it is inserted.
  EXPECT_EQ(Outcome(file, "absent", "\xff"), kUnchanged);
  // A narrow file is bytes, whatever they are.
  EXPECT_EQ(Outcome("caf\xe9\r\n", "caf\xe9", "\xff"), Rewritten("\xff\r\n"));
}
#endif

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
    // Each other letter of the alphabet is paired with the first and repeated 31, 32 or 33 times,
    // giving prefixes of 62, 64 and 66 bytes.
    for (const char other : family.alphabet.substr(1)) {
      for (int n : {31, 32, 33})
        prefixes.push_back(Repeat(std::string{family.alphabet[0], other}, n));
    }
    // A run of 40 of the first letter, which the needles often contain.
    prefixes.push_back(std::string(40, family.alphabet[0]));
    for (const std::string& prefix : prefixes) {
      // With no prefix every text up to 11 letters is tried (3^11 = 177147 texts); with a prefix
      // up to 8 (6561 texts each).
      const std::size_t longest = prefix.empty() ? 11 : 8;
      std::string text;
      // Every text of every length up to `longest`, counted in base 3 over the alphabet.
      for (std::size_t length = 0; length <= longest; ++length) {
        // A base-3 counter whose lowest digit comes first; each digit picks a letter of the
        // three-letter alphabet.
        std::vector<int> digits(length, 0);
        for (;;) {
          text.assign(prefix);
          for (int d : digits) text.push_back(family.alphabet[static_cast<std::size_t>(d)]);
          for (const std::string& needle : family.needles) {
            const bool expected = text.find(needle) != std::string::npos;
            ASSERT_EQ(ContainsText(text, needle), expected)
                << '"' << needle << "\" in \"" << text << '"';
          }
          // Digits at 2 roll over to 0 and carry; once all were 2, i reaches length and the length
          // is done. For length 0 this happens at once, after the prefix alone.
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
  // Numbers start at 1000000 so each has seven digits; row % 7 == 3 puts a link on every seventh
  // row.
  for (int row = 0; row < 160000; ++row) {
    const std::string number = std::to_string(1000000 + row);
    const bool linked = row % 7 == 3;
    original += "<p>" + number +
                (linked ? " <a href=\"file:///C:/Program%20Files/kelv/p.html\">" : " <b>") +
                "</p>\r\n";
    expected += "<p>" + number + (linked ? " <a href=\"../../kelv/p.html\">" : " <b>") + "</p>\r\n";
  }
  original += "last file:///C:/Program%20Files/kelv/";
  // The last line has no ending, so under the default rules the expected text gains CR LF.
  expected += "last ../../kelv/\r\n";
  // The text must pass 4 MiB so it cannot be handled in a single read.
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
  // The file is read-only, yet the rewrite must succeed and keep 0444.
  chmod(tree.Path("page.html").c_str(), 0444);
  const RewriteResult result = RewriteFile(tree.Path("page.html"), "AB", "CD");
  EXPECT_EQ(result.Status, RewriteStatus::Rewritten);
  EXPECT_EQ(tree.Read("page.html"), "see CD\r\n");
  EXPECT_EQ(tree.Mode("page.html"), 0444u);
  // A single entry in the folder means no temporary file was left beside the page.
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
  // The same inode and nanosecond modification time show an Unchanged file was not written at all.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(tree.Read("a.js"), "nothing here\n");
}

TEST(RewriteFile, LinkStaysALinkAndItsTargetIsRewritten) {
  TempTree tree;
  tree.Write("site/real/page.html", "AB\r\n");
  // The link's target has ".." in it, and still resolves to the real page.
  ASSERT_EQ(symlink("real/../real/page.html", tree.Path("site/page.html").c_str()), 0);
  EXPECT_EQ(RewriteFile(tree.Path("site/page.html"), "AB", "CD").Status, RewriteStatus::Rewritten);
  EXPECT_TRUE(std::filesystem::is_symlink(tree.Path("site/page.html")));
  EXPECT_EQ(tree.Read("site/real/page.html"), "CD\r\n");
  // Two entries in site and one in site/real: the link was not replaced by a file, and no
  // temporary file was left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.Path("site")), {}), 2);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.Path("site/real")), {}), 1);
}

TEST(RewriteFile, HardLinksStayOneFile) {
  TempTree tree;
  tree.Write("a.html", "AB\r\n");
  ASSERT_EQ(link(tree.Path("a.html").c_str(), tree.Path("b.html").c_str()), 0);
  chmod(tree.Path("a.html").c_str(), 0640);
  EXPECT_EQ(RewriteFile(tree.Path("a.html"), "AB", "CD").Status, RewriteStatus::Rewritten);
  // b.html shows the new text and the link count stays 2, so the new bytes are in the inode both
  // names share.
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
  // The old tail past the new length must be gone from the shared file.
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

// The owner and group are set to 65534 and must survive the rewrite.
TEST(RewriteFile, KeepsOwnerAndExtendedAttributes) {
  TempTree tree;
  tree.Write("a.html", "AB\r\n");
  const std::string path = tree.Path("a.html");
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  // setfattr and setfacl are run through the shell; a nonzero exit means the tool or file system
  // lacks support, and that check is skipped.
  const bool has_xattr =
      system(("setfattr -n user.note -v kept " + path + " 2>/dev/null").c_str()) == 0;
  const bool has_acl = system(("setfacl -m u:65534:rw " + path + " 2>/dev/null").c_str()) == 0;
  EXPECT_EQ(RewriteFile(path, "AB", "CD").Status, RewriteStatus::Rewritten);
  struct stat st {};
  stat(path.c_str(), &st);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  if (has_xattr) {
    // The buffer is zeroed and larger than the value, so EXPECT_STREQ sees a terminated string.
    char value[16] = {};
    EXPECT_EQ(getxattr(path.c_str(), "user.note", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
  }
  if (has_acl) {
    EXPECT_GT(getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0), 0);
  }
  // The skip comes after all the checks, so the owner is checked even where the tools are missing.
  if (!has_xattr || !has_acl) GTEST_SKIP() << "setfattr/setfacl not available; owner checked only";
}

#endif

}  // namespace
}  // namespace tovr
