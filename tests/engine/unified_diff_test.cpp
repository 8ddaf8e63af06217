// The diffs a dry run prints, against diff -u itself: the same hunks, cut where it cuts them, on
// texts of any length.
#include "engine/unified_diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "tests/support/process.h"
#include "tests/support/temp_tree.h"

namespace tovr::testing {
namespace {

// Text of `count` numbered lines ending in `end`, with the lines in `changed` altered.
std::string Numbered(int count, const std::string& end, const std::vector<int>& changed = {}) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "line " + std::to_string(i);
    if (std::find(changed.begin(), changed.end(), i) != changed.end()) text += " changed";
    text += end;
  }
  return text;
}

// One parameter of the suite: `what` names the case and labels its failures.
struct DiffCase {
  const char* what;
  std::string old_text;
  std::string new_text;
};

// gtest prints a parameter through this, so a failing case shows its name, not texts that may run
// to thousands of lines.
void PrintTo(const DiffCase& c, std::ostream* out) { *out << c.what; }

class UnifiedDiffTest : public ::testing::TestWithParam<DiffCase> {};

TEST_P(UnifiedDiffTest, CutsTheHunksAsDiffDoes) {
  const DiffCase& c = GetParam();
  TempTree tree;
  tree.Write("a/page.html", c.old_text);
  tree.Write("b/page.html", c.new_text);
  const ProgramEnd reference = RunProgram({.Program = "diff",
                                           .Args = {"-u", "a/page.html", "b/page.html"},
                                           .WorkingDirectory = tree.Root()});
  // diff exits with 1 only when the texts differ; 0 would mean no hunks to compare, and 2 that
  // diff itself failed.
  ASSERT_EQ(reference.ExitCode, 1) << reference.Err;
  std::string expected = reference.Out;
  // diff names its files with their times; the run names them a/ and b/.
  expected.erase(0, expected.find("\n@@") + 1);
  std::string diff = UnifiedDiff("page.html", c.old_text, c.new_text);
  // The same cut on both sides leaves only the hunks to compare, whatever header each writes.
  diff.erase(0, diff.find("\n@@") + 1);
  EXPECT_EQ(diff, expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UnifiedDiffTest,
    ::testing::Values(
        DiffCase{"one line", Numbered(20, "\r\n"), Numbered(20, "\r\n", {9})},
        DiffCase{"changes six lines apart share a hunk", Numbered(40, "\r\n"),
                 Numbered(40, "\r\n", {10, 17})},
        DiffCase{"changes seven lines apart do not", Numbered(40, "\r\n"),
                 Numbered(40, "\r\n", {10, 18})},
        DiffCase{"changes far apart in a long file", Numbered(20000, "\r\n"),
                 Numbered(20000, "\r\n", {5, 9000, 19990})},
        DiffCase{"the first and the last line", Numbered(30, "\n"), Numbered(30, "\n", {0, 29})},
        DiffCase{"every line of a long file", Numbered(6000, "\r\n"),
                 [] {
                   // Every index from 0 to 5999, so that every line differs.
                   std::vector<int> all(6000);
                   for (int i = 0; i < 6000; ++i) all[i] = i;
                   return Numbered(6000, "\r\n", all);
                 }()},
        DiffCase{"LF lines that get a CR LF at the end", Numbered(30, "\n"),
                 Numbered(30, "\n", {3}) + "\r\n"},
        DiffCase{"no line end at the end", "a\r\nb\r\nfile:///x", "a\r\nb\r\n../y\r\n"},
        DiffCase{"lone CRs become lines", "one\rtwo\rthree file:///x\r",
                 "one\r\ntwo\r\nthree ../y\r\n"}));

}  // namespace
}  // namespace tovr::testing
