/*
 * Checks the target-pattern and exclusion helpers through table-driven cases. The cases cover
 * cutting a name at its last dot, choosing a match mode from a pattern and selecting names with
 * it, matching exclusion globs, and deciding whether a path is left out. They also cover refusing
 * bad globs with a reason and picking the "!" pieces out of a pattern list. Each table is walked
 * in a loop, and every expectation streams its input so that a failure names its own case. The
 * case-folding expectations branch on kNamesIgnoreCase, so one table serves byte-wise and
 * case-blind systems.
 */
#include "engine/target_patterns.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tovr {
namespace {

// The cases pin the edges. A leading dot makes the whole name the extension, so ".htaccess" has an
// empty name part. A trailing dot gives the extension ".", and no dot at all gives an empty
// extension.
TEST(TargetPatterns, PartsAreCutAtTheLastDot) {
  struct Case {
    const char* text;
    const char* ext;
    const char* name;
  };
  // A pattern is cut like any name, so "*.htm*" has the extension ".htm*". That is why the same
  // pattern later selects only the literal "x.htm*" and not "x.html".
  const Case cases[] = {
      {"page.html", ".html", "page"}, {"a.b.js", ".js", "a.b"}, {"name.", ".", "name"},
      {".htaccess", ".htaccess", ""}, {"README", "", "README"}, {"", "", ""},
      {"*.htm*", ".htm*", "*"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetExtPart(c.text), c.ext) << c.text;
    EXPECT_EQ(GetNamePart(c.text), c.name) << c.text;
  }
}

TEST(TargetPatterns, ModeAndSelection) {
  struct Case {
    const char* pattern;
    MatchMode mode;
    std::vector<const char*> selected;
    std::vector<const char*> not_selected;
  };
  // Each pattern is checked both ways, with names it must select and names it must not. Selection
  // is case-sensitive here, so "index.HTML" and "INDEX.html" are not selected. "*" alone works by
  // extension with an empty one, which selects only dotless names. "*.*", the empty pattern and
  // patterns of neither the "*.ext" nor the "base.*" shape, such as "index.html", "a*.js" or
  // ".js", select every file.
  const Case cases[] = {
      {"*.html",
       MatchMode::ByExtension,
       {"index.html", "a.b.html"},
       {"index.HTML", "index.htm", "html"}},
      {"*", MatchMode::ByExtension, {"README", "Makefile"}, {"a.txt", ".profile", "name."}},
      {"*.*", MatchMode::AllFiles, {"a.txt", "README", ".x"}, {}},
      {"", MatchMode::AllFiles, {"a.txt", "README"}, {}},
      {"index.*",
       MatchMode::ByBaseName,
       {"index.html", "index.js", "index"},
       {"index.old.html", "INDEX.html", "index2.html"}},
      {"index.html", MatchMode::AllFiles, {"other.js", "index.html"}, {}},
      {"a*.js", MatchMode::AllFiles, {"zzz.css"}, {}},
      {"*.htm*", MatchMode::ByExtension, {"x.htm*"}, {"x.html", "x.htm"}},
      {".js", MatchMode::AllFiles, {"a.css"}, {}},
      {"*.", MatchMode::ByExtension, {"name."}, {"name", "name.x"}},
  };
  for (const Case& c : cases) {
    // The mode is computed once and handed back to Selects with the pattern. Selection is
    // therefore tested against the mode the code itself chose, not against the expected one.
    const MatchMode mode = MatchModeOf(c.pattern);
    EXPECT_EQ(mode, c.mode) << c.pattern;
    for (const char* name : c.selected)
      EXPECT_TRUE(Selects(mode, c.pattern, name)) << c.pattern << " " << name;
    for (const char* name : c.not_selected)
      EXPECT_FALSE(Selects(mode, c.pattern, name)) << c.pattern << " " << name;
  }
}

TEST(Exclusions, GlobsMatchWholeNamesAndNeverAcrossASlash) {
  struct Case {
    const char* glob;
    std::vector<const char*> matching;
    std::vector<const char*> not_matching;
  };
  // A glob must cover the whole text, and neither "*" nor "?" ever matches a "/". In a bracket
  // set, "!" or "^" negates the set, and a "]" right after the opening "[" is literal. A "*"
  // inside brackets is literal too. A negated set still refuses "/". "**" has no special meaning
  // and stops at a slash like "*".
  const Case cases[] = {
      {"node_modules", {"node_modules"}, {"node_modules2", "xnode_modules"}},
      {"*.min.js", {"a.min.js", ".min.js"}, {"a.min.jsx", "a.min.js/b", "dir/a.min.js"}},
      {"cache?", {"cache1", "cache_"}, {"cache", "cache12", "cache/"}},
      {"[ab]*", {"a", "beta"}, {"c", ""}},
      {"[!ab]x", {"cx", "]x"}, {"ax", "bx", "/x"}},
      {"[^a-c]", {"d", "-"}, {"a", "b", "c"}},
      {"[]]", {"]"}, {"a"}},
      {"[*]", {"*"}, {"a"}},
      {"a*b*c", {"abc", "aXbYc", "abbbc"}, {"ab", "a/b/c", "abcX"}},
      {"docs/*.html", {"docs/a.html"}, {"docs/sub/a.html", "a.html", "xdocs/a.html"}},
      {"*/build", {"x/build"}, {"build", "x/y/build"}},
      {"**", {"anything"}, {"a/b"}},
  };
  for (const Case& c : cases) {
    for (const char* text : c.matching)
      EXPECT_TRUE(MatchesGlob(c.glob, text)) << c.glob << " " << text;
    for (const char* text : c.not_matching)
      EXPECT_FALSE(MatchesGlob(c.glob, text)) << c.glob << " " << text;
  }
}

TEST(Exclusions, NamesPathsFoldersOnlyAndVersionControl) {
  struct Case {
    std::vector<std::string> globs;
    bool include_vcs;
    const char* path;
    bool folder;
    bool left_out;
  };
  // Rows with no globs test the version-control rule alone. Folders named .git, .hg or .svn are
  // left out at any depth unless include_vcs is set, while files of those names are kept. A
  // trailing "/" limits a glob to folders. A glob with an inner "/" is matched against the whole
  // path from the target, so "a/b" leaves out "a/b" but not "x/a/b".
  const Case cases[] = {
      {{}, false, "a/.git", true, true},
      {{}, false, ".hg", true, true},
      {{}, false, "x/.svn", true, true},
      {{}, true, "a/.git", true, false},
      // A file named like a repository folder (a submodule's pointer) is a file like any other.
      {{}, false, "sub/.git", false, false},
      {{}, false, ".gitignore", true, false},
      {{"node_modules"}, false, "a/b/node_modules", true, true},
      {{"node_modules"}, false, "a/b/node_modules", false, true},
      {{"node_modules/"}, false, "a/node_modules", false, false},
      {{"node_modules/"}, false, "a/node_modules", true, true},
      {{"a/b"}, false, "a/b", true, true},
      {{"/a/b"}, false, "a/b", false, true},
      {{"a/b"}, false, "x/a/b", true, false},
      // A leading "/" names the folder below the target alone, not every folder of that name.
      {{"/build"}, false, "build", true, true},
      {{"/build"}, false, "src/build", true, false},
      {{"*.bak", "tmp"}, false, "deep/er/tmp", true, true},
      {{"*.bak", "tmp"}, false, "deep/er/page.html", false, false},
  };
  for (const Case& c : cases) {
    const std::string_view path = c.path;
    // When the path has no "/", rfind gives npos, and npos + 1 wraps to 0, so the name is the
    // whole path. For example ".hg" stays ".hg", while "a/b/node_modules" gives "node_modules".
    const std::string_view name = path.substr(path.rfind('/') + 1);
    EXPECT_EQ(IsLeftOut({c.globs, c.include_vcs}, path, name, c.folder), c.left_out)
        << c.path << (c.globs.empty() ? "" : " by " + c.globs[0]);
  }
}

// Names are compared as the system's file systems compare them: byte for byte on Linux, without
// regard to case on Windows, where ".GIT" is the folder ".git" and "OLD" the folder "old".
TEST(Exclusions, NamesAreComparedAsTheSystemComparesThem) {
  struct Case {
    const char* glob;  // empty: the version-control rule alone
    const char* path;
    bool folder;
    // Two outcomes per row let one table hold for both kinds of system; kNamesIgnoreCase below
    // picks the one that applies.
    bool left_out_by_bytes;
    bool left_out_ignoring_case;
  };
  const Case cases[] = {
      {"node_modules", "Node_modules", true, false, true},
      {"[ab]*", "Alpha", false, false, true},
      {"old", "OLD", true, false, true},
      {"old/", "site/Old", true, false, true},
      {"Docs/*.HTML", "docs/a.html", false, false, true},
      {"", "sub/.GIT", true, false, true},
      {"", ".Hg", true, false, true},
      {"", "SVN/.SVN", true, false, true},
      {"old", "olds", true, false, false},
      {"[!a]x", "Ax", false, true, false},
  };
  for (const Case& c : cases) {
    const std::string_view glob = c.glob;
    const std::string_view path = c.path;
    const std::string_view name = path.substr(path.rfind('/') + 1);
    // Each row is a real check on every platform. "old" against "OLD" is left out only where case
    // is ignored, and "old" against "olds" is kept on both. "[!a]x" against "Ax" flips the other
    // way: byte for byte "A" is not "a", so the negated set matches and the path is left out,
    // while ignoring case "A" is "a" and the path is kept.
    const bool expected = kNamesIgnoreCase ? c.left_out_ignoring_case : c.left_out_by_bytes;
    Exclusions exclusions;
    if (!glob.empty()) exclusions.Globs.emplace_back(glob);
    EXPECT_EQ(IsLeftOut(exclusions, path, name, c.folder), expected) << c.glob << " " << c.path;
    // A glob without "/" is compared with the last name alone, so MatchesGlob on that name must
    // agree with IsLeftOut. Globs with a "/" are matched against the whole path, so this direct
    // check does not apply to them.
    if (!glob.empty() && glob.find('/') == std::string_view::npos) {
      EXPECT_EQ(MatchesGlob(glob, name), expected) << c.glob << " " << c.path;
    }
  }
}

#ifdef _WIN32
// Letters beyond ASCII fold as the system folds them, where the code page has both cases.
TEST(Exclusions, NamesInTheCodePageFoldTheirOwnLetters) {
  if (GetACP() != 1252) GTEST_SKIP() << "the names are in code page 1252";
  EXPECT_TRUE(MatchesGlob("caf\xe9", "CAF\xc9"));  // é, É
  EXPECT_TRUE(MatchesGlob("\x9a*", "\x8aKODA"));   // š, Š
  EXPECT_FALSE(MatchesGlob("caf\xe9", "CAFE"));
  EXPECT_TRUE(MatchesGlob("\xb5", "\xb5"));  // µ, whose capital 1252 lacks
}
#endif

// An empty reason means the glob is accepted; any other text is the reason it is refused.
// Positions count from 1, so in "a[bc" the "[" is at position 2. In "[a/b]" the "]" beyond the "/"
// does not close the "[" opened at position 1.
TEST(Exclusions, GlobsThatCannotBeUnderstoodAreRefusedWithTheirReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "it is empty"},
      {"/", "it is empty"},
      {"a//b", "it has an empty part between two \"/\""},
      {"a/../b", "a part of it is \"..\", which names no folder below the target"},
      {"./a", "a part of it is \".\", which names no folder below the target"},
      {"a[bc", "its \"[\" at position 2 is not closed by \"]\""},
      {"[a/b]", "its \"[\" at position 1 is not closed by \"]\""},
      {"node_modules", ""},
      {"/docs/*.html", ""},
      {"[]]", ""},
  };
  for (const auto& [glob, problem] : cases) EXPECT_EQ(ExclusionProblem(glob), problem) << glob;
}

// Only pieces that begin with "!" come back, with the "!" and the spaces around them trimmed, so
// "! docs/old " gives "docs/old". A list with no marked piece, or an empty list, gives no
// exclusions.
TEST(Exclusions, TheMarkedPiecesOfAPatternList) {
  EXPECT_EQ(ExcludesOfPatternList("*.html | *.js | !node_modules | ! docs/old "),
            (std::vector<std::string>{"node_modules", "docs/old"}));
  EXPECT_EQ(ExcludesOfPatternList("*.html"), std::vector<std::string>{});
  EXPECT_EQ(ExcludesOfPatternList(""), std::vector<std::string>{});
}

}  // namespace
}  // namespace tovr
