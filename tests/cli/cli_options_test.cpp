/*
 * Checks how ParseCommandLine sorts an argument list into one of three actions: a run, a
 * wrong-usage reason, or text to print. Run cases compare each field of the parsed request, and
 * the dry-run and line-ending options, against a table. In that table the network preset is the
 * base, --local swaps its two texts, and --from, --to and --files each override a single field.
 * Wrong-usage cases need a one-line reason that names what went wrong. The version and help texts
 * are checked for what they contain and in what order.
 */
#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovr::cli {
namespace {

// The network preset's two texts and the default pattern list, which every case expects unless it
// overrides them; --local makes kRelative the find text and kInstall the replacement.
const std::string kInstall(kNetworkPreset.FindText);
const std::string kRelative(kNetworkPreset.ReplaceText);
const std::string kDefaults(kDefaultPatternList);

// Expected is braced in the order target, patterns, find text, replacement, subfolders. DryRun and
// KeepLineEndings are options outside the request, so a case lists them after it only when they
// differ from the defaults.
struct ParseCase {
  const char* Name;
  std::vector<std::string> Args;
  ExchangeRequest Expected;
  bool DryRun = false;
  // Line endings are kept by default off Windows, and rewritten as CR LF there.
  bool KeepLineEndings = kKeepLineEndingsByDefault;
};

// Names a case by its Name, so a failing parameter prints that instead of the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.Name; }

class ParseRunTest : public ::testing::TestWithParam<ParseCase> {};

// Stops at once on any other action, printing command.Text with the reason, before the request is
// compared.
TEST_P(ParseRunTest, GivesTheRequestTheArgumentsAskFor) {
  const ParseCase& c = GetParam();
  const CommandLine command = ParseCommandLine(c.Args, "9.8.7");
  ASSERT_EQ(command.Action, CommandAction::Run) << command.Text;
  EXPECT_EQ(command.Request.TargetText, c.Expected.TargetText);
  EXPECT_EQ(command.Request.PatternList, c.Expected.PatternList);
  EXPECT_EQ(command.Request.FindText, c.Expected.FindText);
  EXPECT_EQ(command.Request.ReplaceText, c.Expected.ReplaceText);
  EXPECT_EQ(command.Request.IncludeSubfolders, c.Expected.IncludeSubfolders);
  EXPECT_EQ(command.Options.DryRun, c.DryRun);
  EXPECT_EQ(command.Options.KeepLineEndings, c.KeepLineEndings);
}

// Example, FromReplacesOnlyThePresetsFindText: -l gives find kRelative and replacement kInstall,
// then -f x/ sets find to "x/" and leaves the replacement kInstall. In
// FolderStartingWithADashAfterTheMarker, the first "--to=" empties the replacement, and after "--"
// the second "--to=" is taken as the folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRunTest,
    ::testing::Values(
        ParseCase{"FolderAloneIsTheNetworkPreset",
                  {"/srv/www"},
                  {"/srv/www", kDefaults, kInstall, kRelative, true}},
        ParseCase{"FolderTextIsKeptAsGiven",
                  {"-n", "srv//www//"},
                  {"srv//www//", kDefaults, kInstall, kRelative, true}},
        ParseCase{"LocalPresetSwapsTheTexts",
                  {"--local", "w"},
                  {"w", kDefaults, kRelative, kInstall, true}},
        ParseCase{"FromReplacesOnlyThePresetsFindText",
                  {"-l", "-f", "x/", "w"},
                  {"w", kDefaults, "x/", kInstall, true}},
        ParseCase{"ToReplacesOnlyThePresetsReplacement",
                  {"w", "--to", "y/"},
                  {"w", kDefaults, kInstall, "y/", true}},
        ParseCase{"EmptyTextsAsSeparateArguments",
                  {"--from", "", "-t", "", "-p", "", "w"},
                  {"w", "", "", "", true}},
        // Empty after "=" must not swallow the next argument as the text.
        ParseCase{"EmptyTextsAfterAnEqualsSign",
                  {"--from=", "--to=", "--files=", "w"},
                  {"w", "", "", "", true}},
        ParseCase{"TextsStartingWithADash",
                  {"--from=-a", "-t-b", "w"},
                  {"w", kDefaults, "-a", "-b", true}},
        ParseCase{"FolderStartingWithADashAfterTheMarker",
                  {"--to=", "--", "--to="},
                  {"--to=", kDefaults, kInstall, "", true}},
        ParseCase{"PatternsKeptVerbatim",
                  {"--files", " *.htm|index.* |", "w"},
                  {"w", " *.htm|index.* |", kInstall, kRelative, true}},
        ParseCase{"NoSubfoldersAndDryRun",
                  {"--dry-run", "w", "--no-subfolders"},
                  {"w", kDefaults, kInstall, kRelative, false},
                  true},
        ParseCase{"KeepLineEndings",
                  {"w", "--keep-line-endings"},
                  {"w", kDefaults, kInstall, kRelative, true},
                  false,
                  true},
        ParseCase{"KeepLineEndingsInADryRun",
                  {"--keep-line-endings", "-l", "--dry-run", "w"},
                  {"w", kDefaults, kRelative, kInstall, true},
                  true,
                  true},
        ParseCase{
            "CrLf", {"w", "--crlf"}, {"w", kDefaults, kInstall, kRelative, true}, false, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// ReasonMentions is a piece the reason must contain, usually the argument at fault or the missing
// FOLDER.
struct UsageCase {
  const char* Name;
  std::vector<std::string> Args;
  std::string ReasonMentions;
};

void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.Name; }

class ParseWrongUsageTest : public ::testing::TestWithParam<UsageCase> {};

// A reason must fit on one line: any '\n' in command.Text fails the second check.
TEST_P(ParseWrongUsageTest, GivesAOneLineReason) {
  const UsageCase& c = GetParam();
  const CommandLine command = ParseCommandLine(c.Args, "9.8.7");
  ASSERT_EQ(command.Action, CommandAction::WrongUsage);
  EXPECT_NE(command.Text.find(c.ReasonMentions), std::string::npos) << command.Text;
  EXPECT_EQ(command.Text.find('\n'), std::string::npos) << command.Text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseWrongUsageTest,
    ::testing::Values(UsageCase{"UnknownOption", {"--bogus", "w"}, "--bogus"},
                      UsageCase{"BothPresets", {"-n", "-l", "w"}, "--local"},
                      UsageCase{"NoFolder", {"-n"}, "FOLDER"},
                      UsageCase{"EmptyFolder", {""}, "FOLDER"},
                      UsageCase{"SecondFolder", {"w", "extra"}, "extra"},
                      UsageCase{"FromWithoutText", {"w", "--from"}, "--from"},
                      UsageCase{"KeepAndCrLf", {"--crlf", "--keep-line-endings", "w"}, "--crlf"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ParsePrintTest, VersionNamesTheProgramAndItsVersion) {
  const CommandLine command = ParseCommandLine({"--version"}, "9.8.7");
  EXPECT_EQ(command.Action, CommandAction::Print);
  EXPECT_EQ(command.Text, "tovr-cli 9.8.7\n");
}

// A -h beside a preset and a folder still prints help instead of running. The text must start with
// the usage up to "Options:" and then hold each example.
TEST(ParsePrintTest, HelpShowsTheUsageAndBothExamplesEvenBesideARun) {
  const CommandLine help = ParseCommandLine({"-n", "-h", "w"}, "9.8.7");
  ASSERT_EQ(help.Action, CommandAction::Print);
  EXPECT_TRUE(help.Text.starts_with(UsageText().substr(0, UsageText().find("Options:"))));
  EXPECT_NE(help.Text.find("tovr-cli --network /srv/www/kelv\n"), std::string::npos);
  EXPECT_NE(help.Text.find("--files \"*.htm | *.asp\""), std::string::npos);
  EXPECT_NE(help.Text.find("--dry-run /srv/www/kelv\n"), std::string::npos);
  EXPECT_NE(help.Text.find("tovr-cli --network --crlf /srv/www/kelv\n"), std::string::npos);
  // The line-endings default is said before the first example.
  const std::size_t said =
      help.Text.find(kKeepLineEndingsByDefault ? "(--keep-line-endings, the default here)"
                                               : "(--crlf, the default here)");
  // When the default's phrase is missing, find gives npos, the largest value, so this check fails
  // as well.
  EXPECT_LT(said, help.Text.find("Examples:"));
  EXPECT_NE(UsageText().find("--keep-line-endings"), std::string::npos);
  EXPECT_NE(UsageText().find("--crlf"), std::string::npos);
}

}  // namespace
}  // namespace tovr::cli
