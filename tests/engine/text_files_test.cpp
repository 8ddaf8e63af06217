// Whole runs over files that are not plain narrow text, and runs that keep line endings.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/exchange_run.h"
#include "engine/file_system.h"
#include "tests/support/temp_tree.h"

namespace tovr {
namespace {

using testing::RecordingView;
using testing::TempTree;
using Lines = std::vector<std::string>;

using Outcome = testing::RunOutcome;

Outcome RunExchange(const std::string& target, const std::string& patterns, const std::string& find,
                    const std::string& replace, ExchangeOptions options = {}) {
  return testing::RunRequest({target, patterns, find, replace, true}, options);
}

std::string Native(std::string text) {
  for (char& c : text)
    if (c == '/') c = kPathSeparator;
  return text;
}

// The start of a PNG, with the CR and LF bytes a line rewrite would turn into CR LF, and the text.
const std::string kPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\0\r\r\nfile:///C:/Program%20Files/kelv/"
    "\0\n\xff",
    59);

TEST(TextFiles, APictureIsNeverRewrittenAndSaysSo) {
  struct Case {
    const char* what;
    std::string find;
    ExchangeOptions options;
  };
  const Case cases[] = {
      {"empty find text", "", {}},
      {"holding the text", "file:///C:/Program%20Files/kelv/", {}},
      {"holding the text, dry run", "file:///C:/Program%20Files/kelv/", {.DryRun = true}},
      {"holding the text, line endings kept",
       "file:///C:/Program%20Files/kelv/",
       {.KeepLineEndings = true}},
  };
  for (const Case& c : cases) {
    TempTree tree;
    tree.Write("img/logo.png", kPng);
    tree.Write("page.html", "<p>\r\n");
    const Outcome outcome =
        RunExchange(tree.Root(), "*.png | *.*", c.find, "../../kelv/", c.options);
    // Each pattern that selects the picture meets it again.
    const Lines expected = {Native("*/img"), "!   logo.png : not a text file", Native("*/img"),
                            "!   logo.png : not a text file"};
    const bool page_rewritten = c.find.empty() && !c.options.KeepLineEndings;
    Lines lines = outcome.view.Lines;
    if (page_rewritten) {
      // The page (an empty find text rewrites any text) comes first or last, as listed.
      const auto page = std::find(lines.begin(), lines.end(), "    page.html");
      ASSERT_NE(page, lines.end()) << c.what;
      lines.erase(page);
    }
    EXPECT_EQ(lines, expected) << c.what;
    EXPECT_EQ(outcome.summary.FailureLines, 2) << c.what;
    EXPECT_EQ(outcome.changed, page_rewritten ? 1 : 0) << c.what;
    EXPECT_EQ(tree.Read("img/logo.png"), kPng) << c.what;
  }
}

TEST(TextFiles, KeptLineEndingsChangeOnlyTheText) {
  TempTree tree;
  const std::string before =
      "<a href=\"file:///C:/Program%20Files/kelv/a.html\">\n"
      "<img src=\"file:///C:/Program%20Files/kelv/b.png\">\r\n"
      "x\r<p>file:///C:/Program%20Files/kelv/";
  tree.Write("page.html", before);
  tree.Write("plain.html", "no text\n");
  const Outcome outcome = RunExchange(tree.Root(), "*.html", "file:///C:/Program%20Files/kelv/",
                                      "../../kelv/", {.KeepLineEndings = true});
  EXPECT_EQ(outcome.view.Lines, Lines{"    page.html"});
  EXPECT_EQ(tree.Read("page.html"),
            "<a href=\"../../kelv/a.html\">\n"
            "<img src=\"../../kelv/b.png\">\r\n"
            "x\r<p>../../kelv/");
  EXPECT_EQ(tree.Read("plain.html"), "no text\n");
}

TEST(TextFiles, Utf16PagesAreRewrittenInTheirByteOrder) {
  TempTree tree;
  // "<a href="file:///C:/Program%20Files/kelv/">" then LF, in UTF-16, little- and big-endian.
  std::string little = "\xFF\xFE";
  std::string big = "\xFE\xFF";
  std::string little_after = little;
  std::string big_after = big;
  const auto append = [](std::string& le, std::string& be, std::string_view ascii) {
    for (const char c : ascii) {
      le += c;
      le += '\0';
      be += '\0';
      be += c;
    }
  };
  append(little, big, "<a href=\"file:///C:/Program%20Files/kelv/\">\n");
  append(little_after, big_after, "<a href=\"../../kelv/\">\n");
  tree.Write("le.html", little);
  tree.Write("be.html", big);
  tree.Write("odd.html", little + "x");

  const Outcome kept =
      RunExchange(tree.Root(), "le.* | be.* | odd.*", "file:///C:/Program%20Files/kelv/",
                  "../../kelv/", {.KeepLineEndings = true});
  EXPECT_EQ(kept.view.Lines,
            (Lines{"    le.html", "    be.html", "!   odd.html : not a text file"}));
  EXPECT_EQ(kept.summary.FailureLines, 1);
  EXPECT_EQ(tree.Read("le.html"), little_after);
  EXPECT_EQ(tree.Read("be.html"), big_after);
  EXPECT_EQ(tree.Read("odd.html"), little + "x");

  // Back again with the usual rules: the LF stays an ordinary character and a CR LF ends the file.
  tree.Write("le.html", little);
  const Outcome usual =
      RunExchange(tree.Root(), "le.*", "file:///C:/Program%20Files/kelv/", "../../kelv/");
  EXPECT_EQ(usual.view.Lines, Lines{"    le.html"});
  EXPECT_EQ(tree.Read("le.html"), little_after + std::string("\r\0\n\0", 4));
}

}  // namespace
}  // namespace tovr

namespace tovr {
namespace {

std::string Utf16LeOf(std::string_view ascii) {
  std::string out = "\xFF\xFE";
  for (const char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// Whatever marks a file as not text is looked for in all of it, not only at its start.
TEST(TextFiles, WhatMakesAFileNotTextCountsWhereverItIs) {
  const std::string text = "file:///C:/Program%20Files/kelv/";
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"a NUL byte far past the start", text + std::string(300000, 'x') + std::string(1, '\0')},
      {"a UTF-16 mark, then a unit of zero far on",
       Utf16LeOf(text) + std::string(20000, 'x') + std::string(2, '\0') + "xx"},
      {"a picture that begins as UTF-16 would", std::string("\xFF\xFE\0\0", 4) + Utf16LeOf(text)},
  };
  for (const Case& c : cases) {
    testing::TempTree tree;
    tree.Write("file.html", c.bytes);
    const testing::RunOutcome outcome =
        testing::RunRequest({tree.Root(), "*.html", text, "../../kelv/", true});
    EXPECT_EQ(outcome.view.Lines, Lines{"!   file.html : not a text file"}) << c.what;
    EXPECT_EQ(tree.Read("file.html"), c.bytes) << c.what;
  }
}

}  // namespace
}  // namespace tovr
