// Many pairs in one run: the pairs file, the search, the rewrite against a model written
// independently of the automaton, and whole runs that are undone byte for byte.
#include "engine/text_pairs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/exchange_run.h"
#include "engine/file_system.h"
#include "engine/plan.h"
#include "engine/rewrite_file.h"
#include "engine/undo_run.h"
#include "engine/unified_diff.h"
#include "tests/support/temp_tree.h"

namespace tovr::testing {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::vector<TextPair> Made(const Pairs& pairs) {
  std::vector<TextPair> made;
  for (std::size_t i = 0; i < pairs.size(); ++i)
    made.push_back({pairs[i].first, pairs[i].second, i + 1});
  return made;
}

// The model: at each position, the longest FROM that begins there, tried one by one.
std::string ModelReplaced(std::string_view text, const Pairs& pairs, std::size_t* count = nullptr) {
  std::string out;
  std::size_t at = 0;
  // The scan is leftmost first, then longest. At each position every FROM is tried, and the
  // longest that begins there wins. Scanning resumes after the replaced FROM, so text coming from
  // a TO is never searched again. With {"abcd","1"} and {"bcdefg","2"}, "abcdefg" matches "abcd"
  // at 0 and then copies "efg", giving "1efg".
  while (at < text.size()) {
    const std::pair<std::string, std::string>* best = nullptr;
    for (const auto& pair : pairs)
      if (text.substr(at).starts_with(pair.first) &&
          (best == nullptr || pair.first.size() > best->first.size()))
        best = &pair;
    if (best == nullptr) {
      out += text[at++];
      continue;
    }
    out += best->second;
    at += best->first.size();
    // The count only lets ModelPage tell whether any FROM occurs at all.
    if (count != nullptr) ++*count;
  }
  return out;
}

// The model of a whole page: untouched without a FROM; else its lines (ended by CR LF or a CR
// alone) joined with CR LF and replaced, and one CR LF after them, or, keeping line endings, only
// the occurrences replaced.
std::string ModelPage(std::string_view text, const Pairs& pairs, bool keep_line_endings) {
  std::size_t count = 0;
  ModelReplaced(text, pairs, &count);
  // A page with no occurrence stays byte for byte as it was, whatever its endings. With kept
  // endings only the occurrences change.
  if (count == 0) return std::string(text);
  if (keep_line_endings) return ModelReplaced(text, pairs);
  // Only a CR ends a line, and a CR followed by LF is one ending. An LF alone stays inside its
  // line as an ordinary character. The split starts with one empty line so that the first
  // character has a line to join.
  std::vector<std::string> lines{""};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      lines.back() += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    lines.emplace_back();
  }
  // The text is not empty here, because an occurrence was counted. An ending at the very end
  // leaves an empty last line, which is dropped so the CR LF added below is not doubled. With
  // {"ab",""}, "x\r\nab" splits into "x" and "ab", and the result is "x\r\n" + "\r\n".
  if (text.back() == '\r' || text.ends_with("\r\n")) lines.pop_back();
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) joined += (i > 0 ? "\r\n" : "") + lines[i];
  return ModelReplaced(joined, pairs) + "\r\n";
}

// Returns the input whenever the status is not Rewritten, so comparing with ModelPage also covers
// pages with no occurrence, which the model returns unchanged.
std::string Rewritten(std::string_view text, const Pairs& pairs, bool keep_line_endings,
                      RewriteResult* result = nullptr) {
  const PairSet set(Made(pairs));
  std::string out;
  const RewriteResult built = BuildRewrittenPairs(text, set, out, {keep_line_endings});
  if (result != nullptr) *result = built;
  return built.Status == RewriteStatus::Rewritten ? out : std::string(text);
}

struct PairsCase {
  const char* what;
  Pairs pairs;
  std::string text;
};

// Lets gtest name a failing parameter by its description instead of printing the raw pairs and
// text.
void PrintTo(const PairsCase& c, std::ostream* out) { *out << c.what; }

class PairsRewriteTest : public ::testing::TestWithParam<PairsCase> {};

TEST_P(PairsRewriteTest, EqualsTheModelWithAndWithoutLineRules) {
  const PairsCase& c = GetParam();
  // Each case is checked under the line rules and with line endings kept, since the two paths
  // build the output differently.
  for (const bool keep : {false, true})
    EXPECT_EQ(Rewritten(c.text, c.pairs, keep), ModelPage(c.text, c.pairs, keep)) << keep;
}

const std::string kInstall = "file:///C:/Program%20Files/kelv/";
const std::string kInstall86 = "file:///C:/Program%20Files%20(x86)/kelv/";

INSTANTIATE_TEST_SUITE_P(
    Cases, PairsRewriteTest,
    ::testing::Values(
        PairsCase{"the longer FROM wins where both begin",
                  {{"file:///C:/", "X"}, {kInstall, "../../kelv/"}},
                  "<a href=\"" + kInstall + "a.htm\"> <img src=\"file:///C:/w.gif\">\r\n"},
        PairsCase{"the leftmost wins over a longer one that begins later",
                  {{"abcd", "1"}, {"bcdefg", "2"}},
                  "abcdefg bcdefg abcd"},
        PairsCase{"overlapping FROMs, and one inside another",
                  {{"ab", "x"}, {"abc", "y"}, {"bcd", "z"}, {"c", "w"}},
                  "abcd abd bcd cabc ab"},
        PairsCase{"a FROM inside another's TO is not replaced again",
                  {{"kelv/", "kelv/kelv/"}, {"a", "b"}, {"b", "a"}},
                  "kelv/ab ba"},
        PairsCase{"an empty TO removes the text",
                  {{kInstall86, ""}, {"%20", " "}},
                  "x " + kInstall86 + "y%20z"},
        PairsCase{"the two install folders at once",
                  {{kInstall, "../../kelv/"}, {kInstall86, "../../kelv/"}},
                  kInstall + "a " + kInstall86 + "b file:///C:/Program%20Files/kelvin/"},
        PairsCase{"CR LF, a CR alone and an LF alone", {{"a", "A"}}, "a\r\nb\rc\nd\r\n"},
        PairsCase{"a last line without its ending, left empty", {{"ab", ""}}, "x\r\nab"},
        PairsCase{"no FROM: left as it is, whatever its line endings", {{"zz", "y"}}, "a\nb\rc"}));

// Random texts over a few letters, so that FROMs overlap, nest and repeat; one of them holds
// the rare "%", which lets the search skip over the text between.
TEST(PairsRewrite, RandomTextsEqualTheModel) {
  // A fixed seed makes every round repeatable, and the round number is streamed so a failure can
  // be rerun.
  std::mt19937 random(20261214);
  // "a" is listed twice, so it is drawn two times in five and FROMs often share prefixes or
  // overlap.
  const std::string letters = "aab%/";
  const auto word = [&](std::size_t most) {
    // Words are 1 to `most` characters long; the 'a' fill is overwritten at once.
    std::string text(1 + random() % most, 'a');
    for (char& c : text) c = letters[random() % letters.size()];
    return text;
  };
  for (int round = 0; round < 3000; ++round) {
    Pairs pairs;
    const std::size_t count = 1 + random() % 6;
    while (pairs.size() < count) {
      // Even rounds use FROMs of at most 4 characters and odd rounds FROMs of up to 12, so both
      // short and long FROMs meet the same texts.
      std::string from = word(round % 2 == 0 ? 4 : 12);
      // A FROM already present is drawn again, since ParsePairs refuses the same FROM twice.
      if (std::none_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == from; }))
        pairs.emplace_back(std::move(from), word(3).substr(random() % 2));
    }
    std::string text = word(200);
    // Overwrites a character with a CR or an LF every 1 to 40 positions. This mixes CR LF pairs,
    // lone CRs and lone LFs into every text.
    for (std::size_t at = random() % 40; at < text.size(); at += 1 + random() % 40)
      text[at] = "\r\n"[random() % 2];
    // ASSERT stops at the first round that differs instead of reporting thousands of failures.
    ASSERT_EQ(Rewritten(text, pairs, true), ModelPage(text, pairs, true)) << round;
    ASSERT_EQ(Rewritten(text, pairs, false), ModelPage(text, pairs, false)) << round;
  }
}

TEST(PairsRewrite, CountsEachPairAndLeavesTextThatIsNoText) {
  RewriteResult result;
  // The text holds two "a" and two "b", and "z" never occurs. PairCounts holds only pairs that
  // were used, indexed by position from 0, so it has two entries and the total is 4.
  Rewritten("b a b c a", {{"a", "1"}, {"b", "2"}, {"z", "3"}}, true, &result);
  EXPECT_EQ(result.Replacements, 4u);
  ASSERT_EQ(result.PairCounts.size(), 2u);
  EXPECT_EQ(result.PairCounts[0].Pair, 0u);
  EXPECT_EQ(result.PairCounts[0].Count, 2u);
  EXPECT_EQ(result.PairCounts[1].Pair, 1u);
  EXPECT_EQ(result.PairCounts[1].Count, 2u);

  // A NUL byte marks the text as not text, and the rewrite reports NotText instead of changing it.
  Rewritten(std::string("a\0b", 3), {{"a", "1"}}, false, &result);
  EXPECT_EQ(result.Status, RewriteStatus::NotText);
}

TEST(PairsRewrite, TheChangesMarkEachFromRemovedAndEachToAdded) {
  // OccurrencesInDiff returns [first, last) byte ranges into the diff. These cover each FROM in a
  // removed line and each TO in an added line, in order through the diff.
  const std::string diff = UnifiedDiff("p.html", "1 abc ab q\n", "1 Y X \n");
  std::vector<std::string> marked;
  for (const auto& [first, last] :
       OccurrencesInDiff(diff, Made({{"ab", "X"}, {"abc", "Y"}, {"q", ""}})))
    marked.push_back(diff.substr(first, last - first));
  // The removed line marks "abc" whole rather than "ab", by the same longest rule as the rewrite.
  // The empty TO of "q" marks nothing in the added line.
  EXPECT_EQ(marked, (std::vector<std::string>{"abc", "ab", "q", "Y", "X"})) << diff;
}

// Puts the order mark first, then each ASCII byte as one unit with a zero high byte, in the chosen
// byte order.
std::string Utf16(std::string_view ascii, bool big_endian) {
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char c : ascii) {
    bytes += big_endian ? '\0' : c;
    bytes += big_endian ? c : '\0';
  }
  return bytes;
}

TEST(PairsRewrite, Utf16PagesAreSearchedInTheirOwnUnitsAndKeepTheirOrder) {
  const Pairs pairs{{"ab", "x"}, {"abc", "yy"}, {"b\x61", ""}};
  // The text mixes a CR LF, a lone CR and a last line with no ending, so both line modes are
  // exercised in UTF-16.
  const std::string text = "abcab\r\nbab\rb";
  for (const bool big_endian : {false, true}) {
    for (const bool keep : {false, true}) {
      // The expectation is the model run on the narrow text and then encoded. A UTF-16 rewrite
      // must therefore equal the narrow result unit for unit.
      EXPECT_EQ(Rewritten(Utf16(text, big_endian), pairs, keep),
                Utf16(ModelPage(text, pairs, keep), big_endian))
          << big_endian << keep;
    }
  }
  // A unit's high byte and the next one's low byte never make a match.
  EXPECT_EQ(Rewritten(Utf16("ba", false), {{std::string("a\0b", 3), "z"}}, true),
            Utf16("ba", false));
}

// ---- The pairs file ----

// 2,000 FROMs of about 100 bytes each, of all 94 printable ASCII bytes.
std::string ManyVariedPairs() {
  std::string text;
  for (int i = 0; i < 2000; ++i) {
    std::string from;
    // Each line begins with its own number, so no FROM repeats. The i * 7 and k * 13 steps spread
    // each FROM over the whole printable range.
    for (int k = 0; k < 100; ++k) from += static_cast<char>(0x21 + (i * 7 + k * 13) % 94);
    text += std::to_string(i) + from + "\tx\n";
  }
  return text;
}

struct ParseCase {
  const char* what;
  std::string text;
  std::size_t line;  // of the problem; 0 and `why` empty: read
  std::string why;
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.what; }

class PairsFileTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(PairsFileTest, ReadsAGoodFileAndNamesTheFirstBadLine) {
  const ParseCase& c = GetParam();
  std::vector<TextPair> pairs;
  PairsProblem problem;
  // A refused file must leave the output empty, with the problem on the first bad line, counted
  // from 1. "no pairs" and "too varied" concern the whole file, so their line is 0.
  const bool read = ParsePairs(c.text, pairs, problem);
  EXPECT_EQ(read, c.why.empty());
  EXPECT_EQ(problem.Line, c.line);
  EXPECT_EQ(problem.Why, c.why);
  if (!read) {
    EXPECT_TRUE(pairs.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PairsFileTest,
    ::testing::Values(ParseCase{"good", "\xEF\xBB\xBF# moved\r\na\tb\r\n\r\nc\t\n", 0, ""},
                      ParseCase{"no tab", "a\tb\nab\n", 2, "no tab between FROM and TO"},
                      ParseCase{"two tabs", "a\tb\tc", 1, "more than one tab"},
                      ParseCase{"empty FROM", "# x\n\tb\n", 2, "FROM is empty"},
                      ParseCase{"the same FROM twice", "a\tb\nc\td\na\te\n", 3,
                                "the same FROM as line 1"},
                      ParseCase{"not UTF-8", "a\t\xC3\x28\n", 1, "not UTF-8"},
                      ParseCase{"a CR inside", "a\rb\tc\n", 1, "a CR inside the line"},
                      ParseCase{"nothing but comments", "# only\n\n", 0, "no pairs"},
                      // Within the bytes a pairs file may hold, but of nearly every byte there is.
                      ParseCase{"FROMs too varied to search at once", ManyVariedPairs(), 0,
                                "the FROMs are too many and too varied to be searched at once"}));

TEST(PairsFile, KeepsEachPairsLineAndAnEmptyTo) {
  std::vector<TextPair> pairs;
  PairsProblem problem;
  ASSERT_TRUE(ParsePairs("# moved\nfile:///C:/a/\t../a/\n\nx y\t\n", pairs, problem));
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].From, "file:///C:/a/");
  EXPECT_EQ(pairs[0].To, "../a/");
  EXPECT_EQ(pairs[0].Line, 2u);
  EXPECT_EQ(pairs[1].From, "x y");
  EXPECT_EQ(pairs[1].To, "");
  EXPECT_EQ(pairs[1].Line, 4u);
  EXPECT_EQ(PairsProblemText({3, "no tab between FROM and TO"}),
            "line 3: no tab between FROM and TO");
}

// ---- Whole runs ----

class PairsRunTest : public ::testing::Test {
 protected:
  // a.html holds both install folders with CR LF endings, and b.js holds only the x86 one with an
  // LF. c.html holds neither, and d.txt is outside "*.html | *.js", so both must stay untouched.
  PairsRunTest() {
    site.Write("a.html",
               "<a href=\"" + kInstall + "x.htm\">\r\n<a href=\"" + kInstall86 + "y.htm\">\r\n");
    site.Write("sub/b.js", "var u = '" + kInstall86 + "';\n");
    site.Write("sub/c.html", "nothing here\r\n");
    site.Write("d.txt", kInstall);
  }
  ExchangeRequest Request() const {
    // Find and replace are empty, because the pairs carry the texts.
    ExchangeRequest request{site.Root(), "*.html | *.js", "", "", true};
    request.Pairs = Made({{kInstall, "../../kelv/"}, {kInstall86, "../../kelv86/"}});
    return request;
  }
  TempTree site;
  TempTree state;
};

TEST_F(PairsRunTest, OneRunRewritesEveryPairAndIsUndoneByteForByte) {
  const std::string a = site.Read("a.html");
  const std::string b = site.Read("sub/b.js");
  // The run is made with LookAheadThreads 0 and -1 and must give the same lines and bytes. Each
  // pass ends with an undo, so the second pass starts from the original files.
  for (const int look_ahead : {0, -1}) {
    SCOPED_TRACE(look_ahead);
    const JournalPlace place{state.Path("runs"), 10, 1 << 20};
    ExchangeOptions options;
    options.Journal = &place;
    options.KeepLineEndings = true;
    options.LookAheadThreads = look_ahead;
    const RunOutcome run = RunRequest(Request(), options);
    // c.html does not appear because nothing in it changed. The "*" line heads the subfolder
    // before its b.js.
    EXPECT_EQ(Joined(run.view.Lines),
              Joined({"    a.html", std::string("*") + kPathSeparator + "sub", "    b.js"}));
    EXPECT_EQ(site.Read("a.html"),
              "<a href=\"../../kelv/x.htm\">\r\n<a href=\"../../kelv86/y.htm\">\r\n");
    EXPECT_EQ(site.Read("sub/b.js"), "var u = '../../kelv86/';\n");
    EXPECT_EQ(site.Read("d.txt"), kInstall);
    // The first pair occurs once, in a.html. The x86 pair occurs once in a.html and once in b.js,
    // giving Files 2 and Replacements 2, and 3 replacements in all.
    ASSERT_EQ(run.summary.PairTotals.size(), 2u);
    EXPECT_EQ(run.summary.PairTotals[0].Files, 1u);
    EXPECT_EQ(run.summary.PairTotals[0].Replacements, 1u);
    EXPECT_EQ(run.summary.PairTotals[1].Files, 2u);
    EXPECT_EQ(run.summary.PairTotals[1].Replacements, 2u);
    EXPECT_EQ(run.summary.Counts.Replacements, 3u);

    RecordingView view;
    std::error_code error;
    // The undo reads the journal at the same place. Both rewritten files must come back equal to
    // the bytes read before the run.
    const UndoSummary undone = UndoRun(place, "", view, error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(undone.Counts.Rewritten, 2u);
    EXPECT_EQ(site.Read("a.html"), a);
    EXPECT_EQ(site.Read("sub/b.js"), b);
  }
}

TEST_F(PairsRunTest, APlanOfPairsIsWrittenReadAndAppliedAsTheDryRunSawIt) {
  ExchangeOptions options;
  options.DryRun = true;
  // The dry run feeds each previewed rewrite into the plan through the collecting view, so the
  // plan holds exactly the two files that would change.
  Plan plan = PlanOf(Request(), options);
  struct Collecting : RecordingView {
    explicit Collecting(Plan& plan) : collector(plan) {}
    void PreviewRewrite(std::string_view path, std::string_view old_bytes,
                        std::string_view new_bytes) override {
      collector.Add(path, old_bytes, new_bytes);
    }
    PlanCollector collector;
  } dry(plan);
  std::int32_t changed = 0;
  ExchangeRun(Request(), dry, changed, options);
  ASSERT_EQ(plan.Files.size(), 2u);

  Plan read;
  std::string why;
  // The plan is written as text and read back, and the pairs must keep their FROM, TO and line.
  ASSERT_TRUE(ParsePlan(PlanText(plan), read, why)) << why;
  ASSERT_EQ(read.Request.Pairs.size(), 2u);
  EXPECT_EQ(read.Request.Pairs[1].From, kInstall86);
  EXPECT_EQ(read.Request.Pairs[1].To, "../../kelv86/");
  EXPECT_EQ(read.Request.Pairs[1].Line, 2u);

  RecordingView view;
  // The plan came from options without KeepLineEndings, so the line rules apply. b.js's lone LF
  // stays an ordinary character, and a CR LF is appended after it.
  const ExchangeSummary applied = ApplyPlan(read, view, changed);
  EXPECT_EQ(Joined(view.Lines),
            Joined({"    a.html", std::string("*") + kPathSeparator + "sub", "    b.js"}));
  // An LF alone is no line end: the line rules add one.
  EXPECT_EQ(site.Read("sub/b.js"), "var u = '../../kelv86/';\n\r\n");
  ASSERT_EQ(applied.PairTotals.size(), 2u);
  EXPECT_EQ(applied.PairTotals[1].Replacements, 2u);

  // A plan's pairs are input from outside like the rest of it.
  std::string text = PlanText(plan);
  const std::string from = "\"from\": \"" + kInstall86 + "\"";
  ASSERT_NE(text.find(from), std::string::npos);
  // Emptying one FROM must make ParsePlan refuse the whole plan, as ParsePairs refuses an empty
  // FROM.
  text.replace(text.find(from), from.size(), "\"from\": \"\"");
  EXPECT_FALSE(ParsePlan(text, read, why));
}

}  // namespace
}  // namespace tovr::testing
