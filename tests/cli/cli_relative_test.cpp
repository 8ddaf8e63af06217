// Links made relative to each page: every depth, the linked folder inside or outside the target,
// the way back, and a browser's reading of every link written.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/run_report.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/url_reading.h"

namespace tovr::testing {
namespace {

namespace fs = std::filesystem;

// Checks --to-relative and --from-relative by running the CLI as a child process over temporary
// trees. Each tree case writes pages at several depths and rewrites the install URL into a link
// relative to each page. It resolves every written link against its page's own file URL, the way a
// browser would, and expects it to reach the linked folder. It then rewrites back to the install
// URL and compares the whole tree with a snapshot taken before. The fixture runs with work_ as the
// working directory and state_ as XDG_STATE_HOME, so the program's state lands outside the watched
// tree.
const std::string kInstall = "file:///C:/Program%20Files/kelv/";

// One tree shape: target and folder are relative to work_'s root, and pages are relative to the
// target. The name labels the case in failure messages and test names.
struct TreeCase {
  const char* name;
  std::string target;              // below the work folder
  std::string folder;              // the folder linked to, below the work folder
  std::vector<std::string> pages;  // below the target
};

// gtest calls this to print a parameter, so failures show the case's name instead of its raw
// bytes.
void PrintTo(const TreeCase& c, std::ostream* out) { *out << c.name; }

class CliRelative : public ::testing::TestWithParam<TreeCase> {
 protected:
  // Runs to completion with work_ as the working directory, so a relative FOLDER argument such as
  // "kelv" is read against work_'s root.
  ProgramEnd Cli(std::vector<std::string> args) {
    return RunProgram({.Program = TOVR_CLI_PATH,
                       .Args = std::move(args),
                       .SetEnvironment = {"XDG_STATE_HOME=" + state_.Root()},
                       .WorkingDirectory = work_.Root(),
                       .WatchedTree = work_.Root()});
  }
  TempTree work_;
  TempTree state_;
};

TEST_P(CliRelative, EveryPageLinksToTheFolderAndTheWayBackRestoresItsBytes) {
  const TreeCase& c = GetParam();
  // Two links, double and single quoted, with CRLF endings; both must get the same prefix and the
  // CRLFs must stay.
  const std::string page_text =
      "<a href=\"" + kInstall + "x.html\">x</a>\r\n<img src='" + kInstall + "img/a.png'>\r\n";
  for (const std::string& page : c.pages) work_.Write(c.target + "/" + page, page_text);
  work_.MakeFolder(c.folder);
  const std::string target = work_.Path(c.target);
  // Taken before any run, so the round trip covers every file and folder under the target.
  const TreeSnapshot before = SnapshotTree(target);

  // FOLDER as given relative to the current folder; the target as an absolute path.
  const ProgramEnd there = Cli({"--files", "*.html", "--to-relative", c.folder, target});
  ASSERT_EQ(there.Status(), 0) << Describe(there);
  // weakly_canonical removes symlinks and dots from the existing part of the path. The trailing
  // slash matches a captured prefix, which ends just before "x.html".
  const std::string folder_url =
      "file://" + fs::weakly_canonical(work_.Path(c.folder)).string() + "/";
  // The group captures the relative prefix. For "beside the target", page a/p.html sits in site/a,
  // so the prefix is "../../kelv/".
  const std::regex link("href=\"([^\"]*)x\\.html\"");
  for (const std::string& page : c.pages) {
    const std::string text = work_.Read(c.target + "/" + page);
    std::smatch found;
    ASSERT_TRUE(std::regex_search(text, found, link)) << page << ": " << text;
    const std::string relative = found[1];
    // A leading slash would make the link root-relative rather than relative to the page.
    EXPECT_FALSE(relative.starts_with("/")) << page;
    const std::string page_url =
        FileUrl(fs::weakly_canonical(work_.Path(c.target + "/" + page)).string());
    // With "kelv #1 100%", an unescaped # or % would be misread when the link is resolved.
    // Decoding the resolved URL lets it be compared with the raw path.
    EXPECT_EQ(PercentDecoded(ResolveAgainst(page_url, relative)), folder_url)
        << page << " links to " << relative;
    // The page must differ from the original only by kInstall being replaced with the prefix, in
    // both links.
    EXPECT_EQ(text, "<a href=\"" + relative + "x.html\">x</a>\r\n<img src='" + relative +
                        "img/a.png'>\r\n")
        << page;
  }

  // Same folder and --to kInstall: every relative link must turn back into the install URL.
  const ProgramEnd back =
      Cli({"--files", "*.html", "--from-relative", c.folder, "--to", kInstall, target});
  ASSERT_EQ(back.Status(), 0) << Describe(back);
  EXPECT_EQ(SnapshotTree(target), before) << c.name;
}

// Depths 0 through 4 below the target, plus z/p.html as a second branch at depth 1.
const std::vector<std::string> kDepths = {"index.html",   "a/p.html",       "a/b/p.html",
                                          "a/b/c/p.html", "a/b/c/d/p.html", "z/p.html"};

INSTANTIATE_TEST_SUITE_P(
    Trees, CliRelative,
    ::testing::Values(TreeCase{"beside the target", "site", "kelv", kDepths},
                      TreeCase{
                          "inside the target",
                          "site",
                          "site/kelv",
                          {"index.html", "a/b/p.html", "kelv/p.html", "kelv/docs/deep/p.html"}},
                      TreeCase{"above the target", "www/site", "www", kDepths},
                      TreeCase{"far from the target", "site", "other/deep/kelv", kDepths},
                      TreeCase{"the target itself", "site", "site", kDepths},
                      TreeCase{"names a URL would misread", "my site", "kelv #1 100%", kDepths}),
    [](const ::testing::TestParamInfo<TreeCase>& info) {
      // gtest test names allow only letters, digits and underscores, so "names a URL would
      // misread" becomes "names_a_URL_would_misread". The cast keeps isalnum defined for negative
      // char values.
      std::string name = info.param.name;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// A plain subclass, so TEST_F can use Cli and both trees without GetParam.
class CliRelativeRun : public CliRelative {};

// A plan of a relative run applies the same texts, page by page, and the run undoes like any other.
TEST_F(CliRelativeRun, APlanAppliesThePagesOwnPathsAndAnUndoPutsThemBack) {
  for (const std::string& page : kDepths)
    work_.Write("site/" + page, "<a href=\"" + kInstall + "\">\r\n");
  const std::string target = work_.Path("site");
  const std::string kelv = work_.Path("kelv");
  const TreeSnapshot before = SnapshotTree(target);
  const std::string plan = work_.Path("plan.json");
  // A dry run only writes the plan and must leave the target as it was. The plan keeps the folder
  // under the "to_relative" key.
  const ProgramEnd dry = Cli({"--dry-run", "--plan", plan, "--to-relative", kelv, target});
  ASSERT_EQ(dry.Status(), 0) << Describe(dry);
  EXPECT_EQ(SnapshotTree(target), before);
  EXPECT_NE(ReadBytes(plan).find("\"to_relative\": \"" + kelv + "\""), std::string::npos);

  const ProgramEnd applied = Cli({"--apply", plan});
  ASSERT_EQ(applied.Status(), 0) << Describe(applied);
  // Applying the plan must print exactly what the dry run printed.
  EXPECT_EQ(applied.Out, dry.Out) << Describe(applied) << Describe(dry);
  EXPECT_EQ(work_.Read("site/index.html"), "<a href=\"../kelv/\">\r\n");
  // index.html at depth 0 needs one "../"; a/b/c/d is four folders deeper, giving five.
  EXPECT_EQ(work_.Read("site/a/b/c/d/p.html"), "<a href=\"../../../../../kelv/\">\r\n");

  // --undo without an id must bring back the tree as it was before the applied plan.
  const ProgramEnd undone = Cli({"--undo"});
  ASSERT_EQ(undone.Status(), 0) << Describe(undone);
  EXPECT_EQ(SnapshotTree(target), before);
}

// A page of documentation, as real ones are: links of every kind to the install folder, and the
// text standing in prose and code samples too, which is no link and must come back as it was.
std::string DocumentationPage(const std::string& install) {
  // kInstall appears nine times: a meta refresh, a stylesheet, a CSS url(), a script string,
  // prose, a pre block, img src, srcset and an a href. The "../" decoys (-I../include,
  // .../site-packages/, foo/../bar, &quot;../t.py, alt="../up") must survive both directions
  // untouched.
  return "<!DOCTYPE html>\n<html><head>\n"
         "<meta http-equiv=\"refresh\" content=\"30; url=" +
         install +
         "next.html\">\n"
         "<link rel=\"stylesheet\" href=\"" +
         install +
         "_static/site.css\">\n"
         "<style>body { background: url('" +
         install +
         "_static/bg.png') }</style>\n"
         "<script>var search = \"" +
         install +
         "search.js\";</script>\n"
         "</head><body>\n"
         "<p>Build with <code>cc -I../include -L../lib</code>, or see .../site-packages/ and"
         " foo/../bar; the old address was " +
         install +
         " (do not use it).</p>\n"
         "<pre>open(&quot;../t.py&quot;) # and " +
         install +
         "t.py</pre>\n"
         "<img alt=\"../up\" src=\"" +
         install + "up.png\" srcset=\"" + install +
         "up2.png 2x\">\n"
         "<a href=\"" +
         install +
         "index.html\">home</a> <a href=\"other.html\">next</a>\n"
         "</body></html>\n";
}

// There and back: every link resolves to the folder from every depth, every other occurrence is
// said and left, and the way back gives each page its bytes again.
TEST_F(CliRelativeRun, ADocumentationTreeGoesThereAndBackByteForByte) {
  // Depths 0, 1 and 2 below www/site, linked to www one level above the target.
  const std::vector<std::string> pages = {"index.html", "lib/a.html", "lib/x/b.html"};
  for (const std::string& page : pages)
    work_.Write("www/site/" + page, DocumentationPage(kInstall));
  const std::string target = work_.Path("www/site");
  const std::string folder = work_.Path("www");
  const TreeSnapshot before = SnapshotTree(target);

  // The page uses bare LF endings; --keep-line-endings is passed both ways so the final comparison
  // can be byte for byte.
  const ProgramEnd there = Cli({"--keep-line-endings", "--to-relative", folder, target});
  ASSERT_EQ(there.Status(), 0) << Describe(there);
  const std::string folder_url = "file://" + fs::weakly_canonical(folder).string() + "/";
  for (const std::string& page : pages) {
    const std::string text = work_.Read("www/site/" + page);
    const std::string page_url = FileUrl(fs::weakly_canonical(target + "/" + page).string());
    const std::regex link("href=\"([^\"]*)index\\.html\"");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(text, found, link)) << page << ": " << text;
    EXPECT_EQ(PercentDecoded(ResolveAgainst(page_url, found[1].str())), folder_url) << page;
    // Seven links rewritten; the two in prose and code stay.
    const std::string relative = found[1].str();
    // Counts non-overlapping occurrences. For index.html the prefix is "../", which the decoys
    // also contain, so the count can exceed seven.
    std::size_t count = 0;
    for (std::size_t at = text.find(relative); at != std::string::npos;
         at = text.find(relative, at + relative.size()))
      ++count;
    EXPECT_GE(count, 7u) << page << ": " << text;
    // The prose occurrence must stay, escaped space and all.
    EXPECT_NE(text.find("the old address was " + kInstall + " (do not"), std::string::npos);
  }
  EXPECT_NE(
      there.Out.find("?   index.html : holds the text where no link begins (2 times), left as "
                     "it is"),
      std::string::npos)
      << Describe(there);

  const ProgramEnd back =
      Cli({"--keep-line-endings", "--from-relative", folder, "--to", kInstall, target});
  ASSERT_EQ(back.Status(), 0) << Describe(back);
  EXPECT_EQ(SnapshotTree(target), before) << Describe(back);
}

TEST_F(CliRelativeRun, AFolderThatCannotBeLinkedToIsWrongUsage) {
  work_.Write("site/index.html", "x=" + kInstall + "\r\n");
  // An empty file named as FOLDER, so --to-relative is given a file.
  work_.Write("page.html", "");
  // A snapshot of the whole work root: no refused run may write anywhere.
  const TreeSnapshot before = SnapshotTree(work_.Root());
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--to-relative", "page.html"}, "--to-relative \"page.html\": it is a file, not a folder"},
      {{"--from-relative="}, "--from-relative \"\": the folder must not be empty"},
      {{"--to-relative", "kelv", "--to", "x"}, "--to excludes --to-relative"},
  };
  for (const auto& [args, reason] : cases) {
    std::vector<std::string> all = args;
    // Each case gets the target appended, so the refusal comes from the options themselves and not
    // from a missing target.
    all.push_back(work_.Path("site"));
    const ProgramEnd end = Cli(all);
    // Status 2 marks wrong usage, and the reason must lead stderr after the program name.
    EXPECT_EQ(end.Status(), 2) << reason << "\n" << Describe(end);
    EXPECT_TRUE(end.Err.starts_with("tovr-cli: " + reason + "\n")) << Describe(end);
  }
  EXPECT_EQ(SnapshotTree(work_.Root()), before);
}

}  // namespace
}  // namespace tovr::testing
