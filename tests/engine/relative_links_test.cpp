// The relative texts without a tree or a program: each one a page at some depth gets is read back
// as a browser reads a link (RFC 3986, against the page's own file URL), so that the table's texts
// are checked by where they lead, not only by how they are spelled. Which occurrences of a page a
// run rewrites is the run's business (tests/cli/cli_relative_test.cpp); here are the paths alone.
#include "engine/relative_links.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_tree.h"
#include "tests/support/url_reading.h"

namespace tovr {
namespace {

namespace fs = std::filesystem;
using testing::FileUrl;
using testing::PercentDecoded;
using testing::ResolveAgainst;

const std::string kInstall = "file:///C:/Program%20Files/kelv/";

struct PageCase {
  std::string below;  // the page's folder below the target, "" for the target itself
  std::string text;   // the relative text its pages get
};

struct LinkCase {
  const char* what;
  std::string target;
  std::string folder;  // linked to
  std::vector<PageCase> pages;
  std::string reached = {};  // the folder as a browser names it, when not as given
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.what; }

const LinkCase kLinkCases[] = {
#ifdef _WIN32
    {"a drive letter in the other case",
     "C:\\srv\\site",
     "c:\\srv\\kelv",
     {{"", "../kelv/"}, {"a", "../../kelv/"}, {"a/b", "../../../kelv/"}},
     "C:\\srv\\kelv"},
    {"the long-path form of the target's drive",
     "C:\\srv\\site",
     "\\\\?\\C:\\srv\\kelv",
     {{"", "../kelv/"}, {"a", "../../kelv/"}},
     "C:\\srv\\kelv"},
    {"a share, its names in another case",
     "\\\\server\\share\\site",
     "\\\\SERVER\\Share\\kelv",
     {{"", "../kelv/"}, {"a", "../../kelv/"}},
     "\\\\server\\share\\kelv"},
    {"the long-path form of the target's share",
     "\\\\server\\share\\site",
     "\\\\?\\UNC\\server\\share\\kelv",
     {{"", "../kelv/"}, {"a/b", "../../../kelv/"}},
     "\\\\server\\share\\kelv"},
    {"the share itself",
     "\\\\server\\share\\site",
     "//server/share/",
     {{"", "../"}, {"a", "../../"}},
     "\\\\server\\share"},
    {"the root of the target's drive", "C:\\srv\\site", "c:\\", {{"", "../../"}}, "C:"},
#else
    {"beside the target",
     "/srv/www/site",
     "/srv/www/kelv",
     {{"", "../kelv/"},
      {"a", "../../kelv/"},
      {"a/b", "../../../kelv/"},
      {"a/b/c", "../../../../kelv/"}}},
    {"inside the target",
     "/srv/site",
     "/srv/site/kelv",
     {{"", "kelv/"},
      {"a", "../kelv/"},
      {"a/b", "../../kelv/"},
      {"a/b/c", "../../../kelv/"},
      // Pages in the folder itself, and in a folder whose name only begins like it.
      {"kelv", "./"},
      {"kelv/docs", "../"},
      {"kelv/docs/deep", "../../"},
      {"kelvin", "../kelv/"}}},
    {"above the target",
     "/srv/www/site",
     "/srv/www",
     {{"", "../"}, {"a", "../../"}, {"a/b", "../../../"}, {"a/b/c", "../../../../"}}},
    {"far from the target",
     "/srv/site",
     "/opt/other/deep/kelv",
     {{"", "../../opt/other/deep/kelv/"},
      {"a", "../../../opt/other/deep/kelv/"},
      {"a/b/c", "../../../../../opt/other/deep/kelv/"}}},
    {"the target itself",
     "/srv/site",
     "/srv/site",
     {{"", "./"}, {"a", "../"}, {"a/b", "../../"}, {"a/b/c", "../../../"}}},
    {"a folder whose name begins like the target's",
     "/srv/site",
     "/srv/sitemap",
     {{"", "../sitemap/"}, {"a", "../../sitemap/"}}},
    {"the root as the target",
     "/",
     "/kelv",
     {{"", "kelv/"}, {"a", "../kelv/"}, {"a/b/c", "../../../kelv/"}}},
    {"the root as the folder",
     "/srv/site",
     "/",
     {{"", "../../"}, {"a", "../../../"}, {"a/b", "../../../../"}}},
    {"trailing slashes and names that lead nowhere",
     "/srv/site/",
     "/srv//x/../kelv/./",
     {{"", "../kelv/"}, {"a", "../../kelv/"}},
     "/srv/kelv"},
    {"folders named like files",
     "/srv/site.html",
     "/srv/kelv.js",
     {{"", "../kelv.js/"},
      {"index.html", "../../kelv.js/"},
      {"index.html/p.js", "../../../kelv.js/"}}},
    {"names a URL would misread",
     "/srv/my site",
     "/srv/kelv #1 100%?",
     {{"", "../kelv%20%231%20100%25%3F/"}, {"a b", "../../kelv%20%231%20100%25%3F/"}}},
    {"characters a browser takes for something else",
     "/srv/site",
     "/srv/{a|b}^`\"<>",
     {{"", "../%7Ba%7Cb%7D%5E%60%22%3C%3E/"}, {"a", "../../%7Ba%7Cb%7D%5E%60%22%3C%3E/"}}},
    {"controls", "/srv/site", "/srv/tab\there\x7f", {{"", "../tab%09here%7F/"}}},
    {"characters a path may hold as they are",
     "/srv/site",
     "/srv/a&b=c;d,e+f@g!h$i'j(k)l*m~n:o",
     {{"", "../a&b=c;d,e+f@g!h$i'j(k)l*m~n:o/"}, {"a", "../../a&b=c;d,e+f@g!h$i'j(k)l*m~n:o/"}}},
    {"a name in UTF-8, kept in the page's encoding",
     "/srv/site",
     "/srv/caf\xc3\xa9",
     {{"", "../caf\xc3\xa9/"}, {"a", "../../caf\xc3\xa9/"}}},
    {"a first name a browser would take for a scheme",
     "/srv/site",
     "/srv/site/c:kelv",
     {{"", "./c:kelv/"}, {"a", "../c:kelv/"}}},
    {"a folder inside the target with a name to encode",
     "/srv/site",
     "/srv/site/my docs",
     {{"", "my%20docs/"}, {"a", "../my%20docs/"}, {"my docs/x", "../"}}},
#endif
};

// The page's folder: the target, then the folders below it.
std::string PageFolder(const std::string& target, const std::string& below) {
  std::string folder = target;
  while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
  if (below.empty()) return folder;
  return (folder == "/" ? "" : folder) + "/" + below;
}

// A folder's path with one "/" at its end, as a link to it ends.
std::string WithSlash(const std::string& folder) {
  return folder.ends_with('/') ? folder : folder + "/";
}

// The folder as a browser's address names it, with a final "/".
std::string FolderAddress(const std::string& folder) {
  return PercentDecoded(FileUrl(WithSlash(folder)));
}

// What a browser reads as the end of a path, or as something other than a name, must not stand in
// a link as it is: the WHATWG URL standard's path percent-encode set (controls, space, '"', '#',
// '<', '>', '?', '`', '{', '}'), the backslash a file URL reads as a "/", and a "%" that starts no
// escape.
bool IsLinkPath(std::string_view text) {
  static constexpr std::string_view kNotAsTheyAre = " \"#<>?`{}\\";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f || kNotAsTheyAre.find(text[i]) != std::string_view::npos)
      return false;
    if (text[i] == '%' &&
        (i + 2 >= text.size() || !std::isxdigit(text[i + 1]) || !std::isxdigit(text[i + 2])))
      return false;
  }
  return true;
}

class RelativeLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(RelativeLinks, EachPageGetsTheTextThatLeadsToTheFolderAndTheWayBackLooksForIt) {
  const LinkCase& c = GetParam();
  const std::string reached = c.reached.empty() ? c.folder : c.reached;
  const PageTexts there(c.target, kInstall, "", c.folder, "");
  const PageTexts back(c.target, "", kInstall, "", c.folder);
  EXPECT_TRUE(there.Varies());
  EXPECT_TRUE(back.Varies());
  for (const PageCase& page : c.pages) {
    SCOPED_TRACE("pages in \"" + page.below + "\"");
    std::string find;
    std::string replace;
    ASSERT_TRUE(there.For(page.below, find, replace));
    EXPECT_EQ(find, kInstall);
    EXPECT_EQ(replace, page.text);
    EXPECT_TRUE(IsLinkPath(replace)) << replace;
    const std::string page_url = FileUrl(WithSlash(PageFolder(c.target, page.below)) + "p.html");
    EXPECT_EQ(PercentDecoded(ResolveAgainst(page_url, replace)), FolderAddress(reached))
        << page_url << " links to " << replace;

    ASSERT_TRUE(back.For(page.below, find, replace));
    EXPECT_EQ(find, page.text);
    EXPECT_EQ(replace, kInstall);

    std::string link;
    ASSERT_TRUE(RelativeLink(PageFolder(c.target, page.below), c.folder, link));
    EXPECT_EQ(link, page.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RelativeLinks, ::testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return std::to_string(info.index); });

// `path` ("/srv/site") as an absolute path of the system: on Windows, on drive C:.
std::string SystemPath(std::string path) {
#ifdef _WIN32
  for (char& c : path)
    if (c == '/') c = '\\';
  path.insert(0, "C:");
#endif
  return path;
}

// From one folder to another: both texts vary, each by the page's own depth.
TEST(RelativeLinksBetweenFolders, BothTextsFollowThePagesDepth) {
  const PageTexts texts(SystemPath("/srv/site"), "", "", SystemPath("/srv/new kelv"),
                        SystemPath("/srv/site/old"));
  const struct {
    std::string below;
    std::string find;
    std::string replace;
  } cases[] = {
      {"", "old/", "../new%20kelv/"},
      {"a", "../old/", "../../new%20kelv/"},
      {"old", "./", "../../new%20kelv/"},
      {"a/b/c", "../../../old/", "../../../../new%20kelv/"},
  };
  for (const auto& page : cases) {
    std::string find;
    std::string replace;
    ASSERT_TRUE(texts.For(page.below, find, replace)) << page.below;
    EXPECT_EQ(find, page.find) << page.below;
    EXPECT_EQ(replace, page.replace) << page.below;
  }
}

#ifdef _WIN32
// Another drive, or a share, is a place no relative path leads to, however either is written.
TEST(RelativeLinksBetweenFolders, NoRelativePathLeadsToAnotherDriveOrShare) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\srv\\site", "D:\\srv\\kelv"},
      {"C:\\srv\\site", "\\\\?\\D:\\srv\\kelv"},
      {"\\\\?\\C:\\srv\\site", "d:\\srv\\kelv"},
      {"C:\\srv\\site", "\\\\server\\share\\kelv"},
      {"C:\\srv\\site", "\\\\?\\UNC\\server\\share\\kelv"},
      {"\\\\server\\share\\site", "C:\\srv\\kelv"},
      {"\\\\server\\share\\site", "\\\\server\\other\\kelv"},
      {"\\\\server\\share\\site", "\\\\other\\share\\site"},
      {"\\\\server\\share\\site", "\\\\?\\UNC\\other\\share\\site"},
  };
  for (const auto& [target, folder] : cases) {
    std::string link = "unset";
    EXPECT_FALSE(RelativeLink(target, folder, link)) << target << " to " << folder << ": " << link;
    std::string find;
    std::string replace;
    EXPECT_FALSE(PageTexts(target, kInstall, "", folder, "").For("a", find, replace))
        << target << " to " << folder;
    EXPECT_FALSE(PageTexts(target, "", kInstall, "", folder).For("a", find, replace))
        << target << " from " << folder;
  }
}
#endif

TEST(RelativeLinksBetweenFolders, FixedTextsAreTheSameInEveryFolder) {
  const PageTexts texts("/srv/site", kInstall, "../../kelv/", "", "");
  EXPECT_FALSE(texts.Varies());
  for (const char* below : {"", "a", "a/b/c"}) {
    std::string find;
    std::string replace;
    ASSERT_TRUE(texts.For(below, find, replace)) << below;
    EXPECT_EQ(find, kInstall) << below;
    EXPECT_EQ(replace, "../../kelv/") << below;
  }
}

TEST(RelativeLinksFolders, AbsoluteFolderIsLexicalAndWithoutATrailingSlash) {
  const std::string current = fs::current_path().string();
  const std::string parent = fs::current_path().parent_path().string();
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
#ifdef _WIN32
      {"C:\\srv\\site", "C:\\srv\\site"},
      {"c:\\srv\\site\\", "c:\\srv\\site"},
      {"C:/srv//site/./a/..", "C:\\srv\\site"},
      {"C:\\", "C:\\"},
      {"\\\\?\\C:\\srv\\site\\", "C:\\srv\\site"},
      {"\\\\server\\share\\site\\..\\kelv", "\\\\server\\share\\kelv"},
      {"//server/share/site", "\\\\server\\share\\site"},
      {"\\\\?\\UNC\\server\\share\\site", "\\\\server\\share\\site"},
      // Not above the share: its two names are its root.
      {"\\\\server\\share\\..", "\\\\server\\share\\"},
      {"kelv", current + "\\kelv"},
      {"kelv/", current + "\\kelv"},
      {"..\\kelv", parent + "\\kelv"},
#else
      {"/srv/site", "/srv/site"},
      {"/srv/site/", "/srv/site"},
      {"/srv//site/./a/..", "/srv/site"},
      {"/", "/"},
      {"kelv", current + "/kelv"},
      {"kelv/", current + "/kelv"},
      {"../kelv", parent + "/kelv"},
#endif
      {".", current},
  };
  for (const auto& [path, absolute] : cases) EXPECT_EQ(AbsoluteFolder(path), absolute) << path;
}

TEST(RelativeLinksFolders, AFolderToLinkToIsAFolderOrNothingYet) {
  testing::TempTree tree;
  tree.MakeFolder("site");
  tree.MakeFolder("kelv");
  tree.Write("page.html", "");
  const struct {
    std::string folder;
    std::string problem;
    std::string absolute;  // below the tree, when there is no problem
    std::string text;
  } cases[] = {
      {"", "the folder must not be empty", "", ""},
      {tree.Path("page.html"), "it is a file, not a folder", "", ""},
      {tree.Path("kelv"), "", "kelv", "../kelv/"},
      {tree.Path("kelv") + "/", "", "kelv", "../kelv/"},
      // Made later, perhaps by the very install the links are for.
      {tree.Path("not yet"), "", "not yet", "../not%20yet/"},
      {tree.Path("site/inside"), "", "site/inside", "inside/"},
#ifdef _WIN32
      {"\\\\?\\" + tree.Path("kelv"), "", "kelv", "../kelv/"},
      {"\\\\server\\share\\kelv",
       "no relative path leads there from FOLDER (another drive or share)", "", ""},
#endif
  };
  for (const auto& c : cases) {
    std::string absolute;
    std::string text;
    EXPECT_EQ(RelativeFolderProblem(c.folder, tree.Path("site"), absolute, text), c.problem)
        << c.folder;
    if (!c.problem.empty()) continue;
    EXPECT_EQ(absolute, tree.Path(c.absolute)) << c.folder;
    EXPECT_EQ(text, c.text) << c.folder;
  }
}

}  // namespace
}  // namespace tovr
