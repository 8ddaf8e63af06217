#include "engine/target_patterns.h"

#include <gtest/gtest.h>

namespace tovr {
namespace {

TEST(TargetPatterns, PartsAreCutAtTheLastDot) {
  struct Case {
    const char* text;
    const char* ext;
    const char* name;
  };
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
    const MatchMode mode = MatchModeOf(c.pattern);
    EXPECT_EQ(mode, c.mode) << c.pattern;
    for (const char* name : c.selected)
      EXPECT_TRUE(Selects(mode, c.pattern, name)) << c.pattern << " " << name;
    for (const char* name : c.not_selected)
      EXPECT_FALSE(Selects(mode, c.pattern, name)) << c.pattern << " " << name;
  }
}

}  // namespace
}  // namespace tovr
