// Where a page holds links, as a table of pages: each "^" marks an occurrence that begins a link,
// each "~" one that does not (prose, code, options), and the rest of the page is as it would be.
#include "engine/link_positions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovr::testing {
namespace {

// One row of the table. `name` only chooses the page kind by its ending, and `page` holds markers
// where the text looked for would stand.
struct LinkCase {
  const char* what;
  const char* name;
  std::string page;  // "^" and "~" stand for the text looked for
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.what; }

class LinkOccurrencesTable : public ::testing::TestWithParam<LinkCase> {};

// The real page is built by putting "../" at each marker. LinkOccurrences must return exactly the
// offsets of the '^' markers, in order, and count the '~' ones in `others`.
TEST_P(LinkOccurrencesTable, FindsTheLinksAndCountsTheRest) {
  const LinkCase& c = GetParam();
  const std::string find = "../";
  std::string page;
  std::vector<std::size_t> links;
  std::size_t not_links = 0;
  for (const char ch : c.page) {
    if (ch == '^' || ch == '~') {
      // The offset is taken before appending, so it is where the occurrence begins: in "<a
      // href=\"^x", the '^' yields offset 9.
      if (ch == '^') links.push_back(page.size());
      if (ch == '~') ++not_links;
      page += find;
    } else {
      page += ch;
    }
  }
  // Starts at a value no row expects, so the test fails unless LinkOccurrences sets `others`
  // itself.
  std::size_t others = 99;
  EXPECT_EQ(LinkOccurrences(page, find, PageKindOf(c.name), others), links) << page;
  EXPECT_EQ(others, not_links) << page;
}

// Most rows mix links with look-alike occurrences on one page, so a row fails both when a link is
// missed and when prose or code is taken for one.
INSTANTIATE_TEST_SUITE_P(
    Pages, LinkOccurrencesTable,
    ::testing::Values(
        LinkCase{"attributes, quoted or not, in any case", "a.html",
                 R"t(<a href="^x.html">x</a> <IMG SRC='^i.png'> <form action=^go>)t"
                 R"t( <video poster=" ^p.jpg"> <object data="^o"> <q cite="^c">)t"
                 R"t( <body background="^b.gif"> <button formaction="^f">)t"},
        LinkCase{"text between tags and other attributes are no links", "a.html",
                 R"t(<p>cd ~ then -I~include, foo/~bar</p> <img alt="~up" title='~'>)t"
                 R"t( <a href="x/~y">)t"},
        LinkCase{"each entry of a srcset", "a.htm",
                 R"t(<img srcset="^a.png 1x, ^b.png 2x,^c.png 3x">)t"},
        LinkCase{"the url of a refresh, not of other metas", "a.html",
                 R"t(<meta http-equiv="Refresh" content="0; URL=^next.html">)t"
                 R"t( <meta name="x" content="url=~">)t"},
        LinkCase{"style: url( ) and @import, in an element and an attribute", "a.html",
                 R"t(<style>@import "^s.css"; p { background: url( '^a.png') } /* ~ */</style>)t"
                 R"t( <div style="background:url(^b.png)">~</div>)t"},
        LinkCase{"script: a string literal that begins with it", "a.html",
                 R"t(<script>var a = "^x.js", b = '^y', c = `^z`; // ~ and x + "/~"</script>)t"
                 R"t( <a onclick="go('^p.html')">~</a>)t"},
        LinkCase{"a code sample's quotes are text", "a.html",
                 R"t(<pre>open(&quot;~t.py&quot;) open(&#39;~t.py&#39;) "~raw"</pre>)t"},
        LinkCase{"comments are no links", "a.html", R"t(<!-- <a href="~x"> --> <a href="^y">)t"},
        LinkCase{"a script file", "run.vbs", R"t(src = "^lib.vbs" ' see ~ for more)t"},
        LinkCase{"a style sheet", "site.css",
                 R"t(a { b: url(^x.png); content: "~" } @import '^y';)t"},
        LinkCase{"a tag left open at the end", "a.html", R"t(<a href="^x)t"}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "a tag left open at the end"
      // becomes "a_tag_left_open_at_the_end".
      std::string name = info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// The ending is matched in any case, and a name with no known ending, such as README, is taken as
// a script.
TEST(PageKind, FollowsTheNamesEnding) {
  EXPECT_EQ(PageKindOf("index.HTML"), PageKind::Html);
  EXPECT_EQ(PageKindOf("a.shtml"), PageKind::Html);
  EXPECT_EQ(PageKindOf("site.css"), PageKind::Css);
  EXPECT_EQ(PageKindOf("app.js"), PageKind::Script);
  EXPECT_EQ(PageKindOf("README"), PageKind::Script);
}

}  // namespace
}  // namespace tovr::testing
