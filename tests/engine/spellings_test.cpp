#include "engine/spellings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/exchange_run.h"
#include "engine/file_system.h"
#include "tests/support/temp_tree.h"

namespace tovr {
namespace {

const std::string kInstall = "file:///C:/Program%20Files/kelv/";

// Each text, with every other spelling of the install address made the address itself.
TEST(Spellings, EachSpellingMixedOrInsideLongerWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"a=file:///C:/Program Files/kelv/x", "a=file:///C:/Program%20Files/kelv/x"},
      {"file:///C:/Program%20files/KELV/", kInstall.c_str()},
      {"file:///c:/program%20files/kelv/", kInstall.c_str()},
      {"file:///C|/Program%20Files/kelv/", kInstall.c_str()},
      {"file://localhost/C:/Program%20Files/kelv/", kInstall.c_str()},
      {"FILE://LOCALHOST/c|/PROGRAM FILES/Kelv/", kInstall.c_str()},
      {"file:///C:/Program%20Files/%6belv/", kInstall.c_str()},
      {"file:///C:/%50rogram%20Files/kelv/", kInstall.c_str()},
      // The exact text stays as it is, beside a spelling made so.
      {"file:///C:/Program%20Files/kelv/ file:///C:/Program Files/kelv/",
       "file:///C:/Program%20Files/kelv/ file:///C:/Program%20Files/kelv/"},
      // Not the same location, or not a URL's start: left alone.
      {"myfile:///C:/Program Files/kelv/", "myfile:///C:/Program Files/kelv/"},
      {"file:///C:/Program%2520Files/kelv/", "file:///C:/Program%2520Files/kelv/"},
      {"file:///C:/Program%2FFiles/kelv/", "file:///C:/Program%2FFiles/kelv/"},
      {"file:///D:/Program Files/kelv/", "file:///D:/Program Files/kelv/"},
      {"file:///C:/Program Files/kelvin", "file:///C:/Program Files/kelvin"},
      {"file:///C:/Program  Files/kelv/", "file:///C:/Program  Files/kelv/"},
  };
  const Spellings spellings(kInstall);
  for (const auto& [text, expected] : cases) {
    std::string out;
    spellings.Normalize(text, out);
    EXPECT_EQ(out, expected) << text;
  }
}

TEST(Spellings, OnlyAWindowsPathIgnoresCase) {
  const Spellings unix_url("file:///srv/Kelv/");
  std::string out;
  EXPECT_EQ(unix_url.Normalize("file:///srv/kelv/ file://localhost/srv/Kelv/", out), 1u);
  EXPECT_EQ(out, "file:///srv/kelv/ file:///srv/Kelv/");
  const Spellings relative("../Program%20Files/");
  EXPECT_EQ(relative.Normalize("../Program Files/ ../program files/", out), 1u);
  EXPECT_EQ(out, "../Program%20Files/ ../program files/");
}

// The looks rule a page out on its bytes alone: a piece holds the text or another spelling exactly
// where the run, reading the page itself, would find the text or count another spelling; other
// file URLs are ruled out, however much of the text they share.
TEST(Spellings, ALookFindsWhatTheRunFindsAndNothingElse) {
  const Spellings spellings(kInstall);
  const std::string padding(200, ' ');
  const std::pair<std::string, bool> cases[] = {
      {padding + "file:///D:/Program Files/kelv/" + padding, false},
      {padding + "https://example.org/ color: red" + padding, false},
      {padding + "file:///C:/Program%20Files/other570/readme.htm" + padding, false},
      {padding + "file:///c:/PROGRAM FILES/kelvin/" + padding, false},
      {padding + "myfile:///C:/Program Files/kelv/" + padding, false},
      {padding + "%file:///C:/Program Files/kelv/" + padding, false},
      {padding + "FILE:///c|/program files/kelv/" + padding, true},
      {padding + "file://localhost/C:/Program%20Files/kelv/" + padding, true},
      // The text itself, wherever it stands.
      {padding + "myfile:///C:/Program%20Files/kelv/" + padding, true},
      {padding + kInstall, true},
      // A page's end cuts it short: no spelling.
      {padding + "file:///C:/Prog", false},
      {padding + "file:///c:/program files/kelv", false},
      // A page that starts with a spelling.
      {"FILE:///c|/program files/kelv/" + padding, true},
  };
  for (const auto& [page, holds] : cases) {
    // The model: what the run finds in the whole page.
    EXPECT_EQ(page.find(kInstall) != std::string::npos || spellings.CountOthers(page) > 0, holds)
        << page;
    EXPECT_EQ(spellings.HoldsAnyIn(page, true, true), holds) << page;
  }
}

// A look reads a long page in pieces, each beginning with the last LookOverlap() bytes of the one
// before: split anywhere, the pieces together decide as the whole page does, the text or a spelling
// cut by a piece's end being decided in the next piece, with the bytes before it that say whether
// a URL may begin there, and nothing decided twice.
TEST(Spellings, ALookDecidesAcrossAPiecesEndAsOnTheWholePage) {
  const Spellings spellings(kInstall);
  const std::size_t overlap = spellings.LookOverlap();
  const std::string pages[] = {
      "<a href=\"file:///c:/program files/kelv/\">",
      "<a href=\"FILE://localhost/C|/Program%20Files/kelv/\">",
      "<a href=\"file:///C:/Program%20Files/%6B%65%6C%76/\">",
      "<a href=\"FILE://localhost/C|/Program%20Files/kelvin/\">",
      "<a href=\"myfile:///C:/Program Files/kelv/\">",
      "<a href=\"%file:///C:/Program Files/kelv/\">",
      "<a href=\"myfile:///C:/Program%20Files/kelv/\">",
      "<a href=\"file:///C:/Program%2520Files/kelv/\">",
      "<a href=\"file:///C:/Program%20Files/other/\"> <a href=\"file:///c:/program files/kelv/\">",
  };
  const std::string filler(120, 'x');
  for (const std::string& middle : pages) {
    const std::string page = filler + middle + filler;
    const bool holds = page.find(kInstall) != std::string::npos || spellings.CountOthers(page) > 0;
    // A piece that is not the last is never shorter than what the next one begins with.
    for (std::size_t split = overlap; split <= page.size(); ++split) {
      const std::string_view first = std::string_view(page).substr(0, split);
      const std::string_view second = std::string_view(page).substr(split - overlap);
      EXPECT_EQ(
          spellings.HoldsAnyIn(first, true, false) || spellings.HoldsAnyIn(second, false, true),
          holds)
          << middle << " split at " << split;
    }
  }
}

// Where "%XX" meets a spelling's edge: a spelling never starts on the digits of an encoded byte,
// which a replacement there would leave as a broken "%4" before the new text; and an encoded byte
// at the very end of a page is still read as its byte.
TEST(Spellings, AnEncodedByteIsNeverCutAndIsReadAtThePagesEnd) {
  struct Case {
    const char* text;
    const char* page;
    const char* expected;
  };
  const Case cases[] = {
      {"2019/archive/", "a=%4201%39/archive/", "a=%4201%39/archive/"},
      {"2019/archive/", "a=201%39/archive/", "a=2019/archive/"},
      {"../Program Files/kelv", "../Program Files/kel%76", "../Program Files/kelv"},
      {"file:///C:/Program%20Files/kelv", "file:///c:/program files/KEL%56",
       "file:///C:/Program%20Files/kelv"},
  };
  for (const Case& c : cases) {
    std::string out;
    Spellings(c.text).Normalize(c.page, out);
    EXPECT_EQ(out, c.expected) << c.text << " in " << c.page;
  }
}

// A run replaces every spelling only when asked; the dry run and the real run agree.
TEST(Spellings, ARunReplacesOtherSpellingsOnlyWithAnySpelling) {
  testing::TempTree tree;
  const std::string page = "a=" + kInstall + "\r\nb=file:///c:/program files/kelv/\r\n";
  for (const bool any : {false, true}) {
    tree.Write("p.html", page);
    tree.Write("only.html", "b=FILE:///C|/Program%20Files/kelv/\r\n");
    ExchangeOptions options;
    options.AnySpelling = any;
    const testing::RunOutcome outcome =
        testing::RunRequest({tree.Root(), "*.html", kInstall, "../kelv/", true}, options);
    EXPECT_EQ(outcome.summary.FailureLines, 0);
    EXPECT_EQ(tree.Read("p.html"), any ? "a=../kelv/\r\nb=../kelv/\r\n"
                                       : "a=../kelv/\r\nb=file:///c:/program files/kelv/\r\n");
    EXPECT_EQ(tree.Read("only.html"),
              any ? "b=../kelv/\r\n" : "b=FILE:///C|/Program%20Files/kelv/\r\n");
  }
}

// Without --any-spelling a run says, once a file and after the file's own line, where it leaves
// another spelling; the threads that rule files out must not hide a file holding only one. A text
// that is no file URL is counted too, in the files the run reads.
TEST(Spellings, ARunSaysWhereItLeavesOtherSpellings) {
  const std::string other = "file:///c:/program%20files/kelv/";
  const std::string separator(1, kPathSeparator);
  struct Page {
    const char* name;
    std::string bytes;
  };
  const std::vector<Page> pages = {
      {"exact.html", "a=" + kInstall + "\n"},
      {"both.html",
       "a=" + kInstall + " b=" + other + " c=FILE://localhost/C|/Program Files/kelv/\n"},
      {"sub/only.html", "b=" + other + "\n"},
      {"sub/none.html", "myfile:///c:/program files/kelv/ file:///D:/Program%20Files/kelv/\n"},
      {"sub/wide.html", std::string("\xff\xfe"
                                    "f\0i\0l\0e\0:\0",
                                    12)},
  };
  for (const int threads : {0, 1}) {
    for (const bool any : {false, true}) {
      SCOPED_TRACE(std::string(threads ? "looked ahead" : "one by one") +
                   (any ? ", any spelling" : ""));
      testing::TempTree tree;
      for (const Page& page : pages) tree.Write(page.name, page.bytes);
      ExchangeOptions options;
      options.AnySpelling = any;
      options.KeepLineEndings = true;
      options.LookAheadThreads = threads;
      // Two patterns reach both.html: it gets one "?" line, from the first.
      const testing::RunOutcome outcome = testing::RunRequest(
          {tree.Root(), "both.html | *.html", kInstall, "../kelv/", true}, options);
      const std::vector<std::string> expected =
          any ? std::vector<std::string>{"    both.html", "    exact.html", "*" + separator + "sub",
                                         "    only.html"}
              : std::vector<std::string>{
                    "    both.html",
                    "?   both.html : holds another spelling of the text (2 times), left as it is",
                    "    exact.html", "*" + separator + "sub",
                    "?   only.html : holds another spelling of the text (1 time), left as it is"};
      std::vector<std::string> lines = outcome.view.Lines;
      // The order within a folder is the system's; what matters is each file's lines together.
      EXPECT_EQ(lines.size(), expected.size());
      for (const std::string& line : expected) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
      }
      if (!any) {
        const auto both = std::find(lines.begin(), lines.end(), "    both.html");
        ASSERT_NE(both, lines.end());
        ASSERT_NE(both + 1, lines.end());
        EXPECT_TRUE((both + 1)->starts_with("?   both.html"));
        EXPECT_EQ(outcome.summary.Counts.Notices, 2u);
        EXPECT_EQ(tree.Read("sub/only.html"), "b=" + other + "\n");
      }
      EXPECT_EQ(outcome.summary.FailureLines, 0);
    }
  }
  // Another text than a file URL: its other spellings are percent-encodings.
  testing::TempTree tree;
  tree.Write("a.html", "../Program%20Files/ ../Program Files/ ../Program%46iles/\n");
  const testing::RunOutcome outcome =
      testing::RunRequest({tree.Root(), "*.html", "../Program Files/", "x/", true}, {});
  EXPECT_EQ(outcome.view.Lines,
            (std::vector<std::string>{
                "    a.html",
                "?   a.html : holds another spelling of the text (1 time), left as it is"}));
}

}  // namespace
}  // namespace tovr
