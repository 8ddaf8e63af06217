// Names that hold control characters or bytes that are not UTF-8, in every form tovr-cli prints:
// escaped so that no name reaches the terminal as a command or passes for another line or name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/run_report.h"
#include "tests/support/temp_tree.h"

namespace tovr::testing {
namespace {

const std::string kInstall = "file:///C:/Program%20Files/kelv/";

struct OutputCase {
  const char* what;
  std::vector<std::string> args;  // before FOLDER
  std::string expected;           // standard output, whole
};

void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.what; }

class CliOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(CliOutput, NamesAreEscapedInEveryForm) {
  const OutputCase& c = GetParam();
  TempTree tree;
  // An escape sequence, a delete, and a byte that is no UTF-8.
  tree.Write("a\x1b[2Jb.html", kInstall);
  tree.Write("d\x7f.js", kInstall);
  tree.Write("caf\xe9.vbs", kInstall);
  // A C1 control character (U+0085, in UTF-8), which a terminal may obey as it obeys the others.
  tree.Write("n\xc2\x85.txt", kInstall);
  std::vector<std::string> args = c.args;
  args.push_back(tree.Root());
  const ProgramEnd end = RunProgram({.Program = TOVR_CLI_PATH,
                                     .Args = args,
                                     .SetEnvironment = {"XDG_STATE_HOME=" + tree.Path("state")},
                                     .WatchedTree = tree.Root()});
  EXPECT_EQ(end.Status(), 0) << Describe(end);
  std::string out = end.Out;
  // The totals' record ends JSON lines and holds a time; names are what this test is about.
  if (const auto totals = out.rfind("{\"kind\":\"summary\""); totals != std::string::npos)
    out.erase(totals);
  EXPECT_EQ(out, c.expected) << c.what << "\n" << Describe(end);
  // Every byte of what is printed about names; a diff's lines are the file's own bytes.
  const std::string names = c.args.back() == "*.html" && c.args.size() > 2
                                ? end.Out.substr(0, end.Out.find("@@"))
                                : end.Out;
  for (const std::string* stream : {&names, &end.Err}) {
    for (const char ch : *stream) {
      const auto byte = static_cast<unsigned char>(ch);
      EXPECT_TRUE(ch == '\n' || (byte >= 0x20 && byte != 0x7f)) << c.what << ": byte " << int(byte);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CliOutput,
    ::testing::Values(
        OutputCase{
            "result lines", {"--dry-run"}, "    a\\x1b[2Jb.html\n    d\\x7f.js\n    caf\xe9.vbs\n"},
        OutputCase{
            "result lines: a C1 control", {"--dry-run", "-p", "*.txt"}, "    n\\xc2\\x85.txt\n"},
        OutputCase{"JSON lines",
                   {"--dry-run", "--json", "-p", "*.html | *.vbs"},
                   "{\"folder\":\"\",\"kind\":\"file\",\"name\":\"a\\u001b[2Jb.html\","
                   "\"replacements\":1}\n"
                   "{\"folder\":\"\",\"kind\":\"file\",\"name\":\"caf\\\\xe9.vbs\",\"name_bytes\":"
                   "[99,97,102,233,46,118,98,115],\"replacements\":1}\n"},
        OutputCase{"diff headers",
                   {"--dry-run", "--diff", "--crlf", "-p", "*.html"},
                   "--- \"a/a\\033[2Jb.html\"\n+++ \"b/a\\033[2Jb.html\"\n@@ -1 +1 @@\n-" +
                       kInstall + "\n\\ No newline at end of file\n+../../kelv/\r\n"}),
    [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace tovr::testing
