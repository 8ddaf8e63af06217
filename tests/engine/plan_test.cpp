// A plan is input from outside: what ParsePlan takes and what it refuses, and why, as a table of
// plan texts; and a plan written by PlanText reads back as it was.
#include "engine/plan.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "engine/journal_manifest.h"
#include "tests/support/temp_tree.h"

namespace tovr::testing {
namespace {

const std::string kHash(32, 'a');

// A plan of the fixed values with `files` as its list of files and `extra` put in before it.
std::string PlanWith(const std::string& files, const std::string& extra = "",
                     const std::string& patterns = "*.html") {
  return R"({"tovr_plan":1,"target":"/srv/www","from":"a","to":"b","patterns":")" + patterns +
         R"(","subfolders":true,"keep_line_endings":true,)" + extra + R"("files":[)" + files + "]}";
}

std::string File(const std::string& path, const std::string& more = "") {
  return R"({"path":)" + path + R"(,"old":")" + kHash + R"(","new":")" + kHash + "\"" + more + "}";
}

struct PlanCase {
  const char* what;
  std::string text;
  std::string why;  // empty: taken
};

void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.what; }

class ParsePlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(ParsePlanTable, TakesOnlyWhatAPlanOfThisProgramHolds) {
  const PlanCase& c = GetParam();
  Plan plan;
  std::string why;
  const bool taken = ParsePlan(c.text, plan, why);
  EXPECT_EQ(taken, c.why.empty()) << c.what << ": " << why;
  if (!c.why.empty()) {
    EXPECT_EQ(why, c.why) << c.what;
  }
}

const std::string kNotPlain = "is not a plain path below the target folder";

// ":" and "\\" are ordinary in a name on Linux; on Windows a path climbs or names a stream by them.
#ifdef _WIN32
const PlanCase kSystemNames{"a name with a colon", PlanWith(File(R"("Special:Search.html")")),
                            "the path \"Special:Search.html\" " + kNotPlain};
#else
const PlanCase kSystemNames{
    "names this system allows",
    PlanWith(File(R"("Special:Search.html")") + "," + File(R"("back\\slash.html")")), ""};
#endif

INSTANTIATE_TEST_SUITE_P(
    Plans, ParsePlanTable,
    ::testing::Values(
        PlanCase{"a plain plan", PlanWith(File(R"("a.html")") + "," + File(R"("sub/b.html")")), ""},
        PlanCase{"a name that is not UTF-8, as its bytes",
                 PlanWith(File(R"({"bytes":[99,97,102,233,46,104,116,109,108]})")), ""},
        kSystemNames,
        PlanCase{"a path that climbs", PlanWith(File(R"("../x.html")")),
                 "the path \"../x.html\" " + kNotPlain},
        PlanCase{"an absolute path", PlanWith(File(R"("/etc/passwd")")),
                 "the path \"/etc/passwd\" " + kNotPlain},
        PlanCase{"a path into a folder of version control", PlanWith(File(R"(".git/config")")),
                 "the path \".git/config\" is in what the plan's run leaves out"},
        PlanCase{"a path into a folder its patterns leave out",
                 PlanWith(File(R"("old/a.html")"), "", "*.html | !old"),
                 "the path \"old/a.html\" is in what the plan's run leaves out"},
        PlanCase{"a path listed twice", PlanWith(File(R"("a.html")") + "," + File(R"("a.html")")),
                 "the path \"a.html\" is listed twice"},
        PlanCase{"more passes than the plan's patterns",
                 PlanWith(File(R"("a.html")", R"(,"passes":2)")),
                 "a file's entry has a number of passes no run makes"},
        PlanCase{"as many passes as its patterns",
                 PlanWith(File(R"("a.html")", R"(,"passes":2)"), "", "*.html | *.htm"), ""},
        PlanCase{"its target's identity",
                 PlanWith(File(R"("a.html")"), R"("target_id":[2049,131074],)"), ""},
        PlanCase{"an identity of the wrong shape",
                 PlanWith(File(R"("a.html")"), R"("target_id":[2049],)"),
                 "a value of the run is missing or of the wrong type"},
        PlanCase{"a hash that is no hash", PlanWith(R"({"path":"a.html","old":"x","new":"y"})"),
                 "a file's entry is missing a value or has one of the wrong type"},
        PlanCase{"a plan of another program", R"({"tovr_plan":2})",
                 "it is not a plan of this program"},
        PlanCase{"no JSON", "{\"tovr_plan\":1,", "it is not JSON (cut short, or damaged)"},
        PlanCase{"nesting deeper than a plan's", PlanWith(File(R"({"bytes":[[97]]})")),
                 "it is nested deeper than a plan is"}),
    [](const auto& info) { return std::to_string(info.index); });

// What PlanText writes, ParsePlan reads back: every value, the target's identity among them.
TEST(PlanText, ReadsBackAsItWasWritten) {
  Plan plan;
  plan.Request = {"/srv/www", "*.html | *.js | !old", "from", "to", true};
  plan.KeepLineEndings = true;
  plan.Excludes = {"cache"};
  plan.AnySpelling = true;
  plan.TargetId = {2049, 131074};
  plan.Files = {{"a.html", kHash, std::string(32, 'b'), 2}, {"caf\xe9/b.js", kHash, kHash, 1}};
  Plan read;
  std::string why;
  ASSERT_TRUE(ParsePlan(PlanText(plan), read, why)) << why;
  EXPECT_EQ(read.Request.TargetText, plan.Request.TargetText);
  EXPECT_EQ(read.Request.PatternList, plan.Request.PatternList);
  EXPECT_EQ(read.Excludes, plan.Excludes);
  EXPECT_TRUE(read.AnySpelling);
  EXPECT_EQ(read.TargetId, plan.TargetId);
  ASSERT_EQ(read.Files.size(), 2u);
  EXPECT_EQ(read.Files[1].Path, "caf\xe9/b.js");
  EXPECT_EQ(read.Files[0].Passes, 2);
}

struct PlannedCase {
  const char* what;
  std::string old_hash;  // of the page's text now
  std::string new_hash;  // of the text the plan promised
  int passes;
  std::error_code expected;
};

void PrintTo(const PlannedCase& c, std::ostream* out) { *out << c.what; }

class PlannedTextsTable : public ::testing::TestWithParam<PlannedCase> {};

// A plan says what each page holds now and what it will hold: the text built again is written only
// when both hashes hold, so that an edited plan (its texts, its passes) never writes a text no one
// was shown.
TEST_P(PlannedTextsTable, BuildsOnlyTheTextThePlanPromised) {
  const PlannedCase& c = GetParam();
  TempTree tree;
  tree.Write("sub/a.html", "xAx A");
  Plan plan;
  plan.Request = {tree.Root(), "*.html", "A", "BB", true};
  plan.KeepLineEndings = true;
  plan.Files = {{"sub/a.html", c.old_hash, c.new_hash, c.passes}};
  std::string old_text;
  std::string new_text;
  EXPECT_EQ(PlannedTexts(plan, plan.Files[0], old_text, new_text), c.expected);
  if (!c.expected) {
    EXPECT_EQ(old_text, "xAx A");
    EXPECT_EQ(new_text, "xBBx BB");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hashes, PlannedTextsTable,
    ::testing::Values(PlannedCase{"as planned", HashText("xAx A"), HashText("xBBx BB"), 1, {}},
                      PlannedCase{"the page edited since", HashText("xAx"), HashText("xBBx BB"), 1,
                                  MakeError(PlanError::ChangedSincePlan)},
                      PlannedCase{"another new text", HashText("xAx A"), HashText("xCCx CC"), 1,
                                  MakeError(PlanError::ChangedSincePlan)},
                      PlannedCase{"a pass the plan did not make", HashText("xAx A"),
                                  HashText("xBBx BB"), 2, MakeError(PlanError::ChangedSincePlan)}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& ch : name)
        if (ch == ' ') ch = '_';
      return name;
    });

// The folders of a run with relative paths are part of its plan: an apply without them would build
// other texts than the plan's hashes name, and refuse every file the dry run showed.
TEST(PlanText, KeepsTheFoldersOfARunWithRelativePaths) {
  Plan plan;
  plan.Request = {"/srv/www", "*.html", "from", "to", true};
  plan.ToRelative = "/srv/kelv";
  plan.FromRelative = "/srv/old kelv";
  Plan read;
  std::string why;
  ASSERT_TRUE(ParsePlan(PlanText(plan), read, why)) << why;
  EXPECT_EQ(read.ToRelative, plan.ToRelative);
  EXPECT_EQ(read.FromRelative, plan.FromRelative);
}

// An apply writes the very text the dry run showed, whose hash the plan holds: a plan whose values
// were changed since (another "to" text) would build another text, and its file is left as it was.
TEST(ApplyPlan, WritesOnlyTheTextWhoseHashThePlanHolds) {
  const std::string find = "file:///C:/kelv/";
  const std::string old_text = "x=" + find + "\r\n";
  const std::string new_text = "x=../kelv/\r\n";
  struct Case {
    const char* what;
    std::string to;  // the plan's "to" text when it is applied
    bool applied;
  };
  for (const Case& c : {Case{"as the dry run made it", "../kelv/", true},
                        Case{"another \"to\" text since", "../other/", false}}) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    tree.Write("a.html", old_text);
    Plan plan;
    plan.Request = {tree.Root(), "*.html", find, c.to, true};
    plan.Files = {{"a.html", HashText(old_text), HashText(new_text)}};
    std::string old_shown;
    std::string new_shown;
    const std::error_code planned = PlannedTexts(plan, plan.Files[0], old_shown, new_shown);
    EXPECT_EQ(planned, c.applied ? std::error_code() : MakeError(PlanError::ChangedSincePlan));
    RecordingView view;
    std::int32_t changed = 0;
    ApplyPlan(plan, view, changed);
    EXPECT_EQ(view.Lines, std::vector<std::string>{
                              c.applied ? "    a.html" : "!   a.html : changed since the plan"});
    EXPECT_EQ(tree.Read("a.html"), c.applied ? new_text : old_text);
  }
}

}  // namespace
}  // namespace tovr::testing
