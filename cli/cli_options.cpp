/*
 * Turns the program's arguments into one CommandLine with CLI11. Parser builds the App and binds
 * each option to a field of its own; ParseCommandLine first rewrites empty "--name=" arguments,
 * parses, and turns help, version and parse errors into Print or WrongUsage results. After that it
 * takes one of two paths. The journal commands (--runs, --forget, --apply, --undo) refuse every
 * option that only a run takes. A run checks FOLDER, the globs and the relative folders, then
 * fills the ExchangeRequest from the chosen preset and the overrides. UsageText gives the same
 * help without the footer.
 */
#include "cli/cli_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <tuple>
#include <utility>

#include "engine/relative_links.h"
#include "engine/target_patterns.h"

namespace tovr::cli {
namespace {

#ifdef _WIN32
// Put in the help footer ahead of the examples only when --help is asked for; this build's text
// names --crlf as the default, matching kKeepLineEndingsByDefault being false here.
constexpr std::string_view kLineEndings =
    R"(Line endings: every line of a rewritten file (ended by CR LF or a lone CR; a lone LF is no
line end) is written back ending in CR LF, the last one too, as Windows pages end them
(--crlf, the default here); --keep-line-endings changes only the text itself.

)";
#else
// This build's text names --keep-line-endings as the default, to match the "(the default)" label
// the --keep-line-endings flag gets when kKeepLineEndingsByDefault is true.
constexpr std::string_view kLineEndings =
    R"(Line endings: a run changes only the text itself, and every line ending stays as it was
(--keep-line-endings, the default here); --crlf reads lines as Windows pages end them (at CR LF
or a lone CR; a lone LF is no line end) and writes each back ending in CR LF, the last one too,
as the Windows build does by default: an LF page keeps its LFs and gains a CR LF at its end.

)";
#endif

// Appended after kLineEndings to the help footer only in the CallForHelp branch of
// ParseCommandLine, so UsageText shows neither text.
constexpr std::string_view kExamples = R"(Examples:
  Turn the install-folder addresses of every page below /srv/www/kelv into relative ones:
    tovr-cli --network /srv/www/kelv

  Show which .htm and .asp files of that folder alone a local conversion would rewrite,
  without writing anything:
    tovr-cli --local --files "*.htm | *.asp" --no-subfolders --dry-run /srv/www/kelv

  Links into /srv/www/kelv made relative to each page, whatever its depth, and back:
    tovr-cli --to-relative /srv/www/kelv /srv/www/site
    tovr-cli --from-relative /srv/www/kelv --to "file:///C:/Program%20Files/kelv/" /srv/www/site

  Several install folders moved at once, in one run (one undo), each line of moves.txt
  "FROM<TAB>TO":
    tovr-cli --pairs moves.txt --dry-run --diff /srv/www/kelv
    tovr-cli --pairs moves.txt /srv/www/kelv

  Every file of a site but its node_modules and its old docs (.git is always left alone):
    tovr-cli --files "*.*" --exclude node_modules --exclude docs/old /srv/www/kelv

  Pages that should end every line in CR LF, as Windows pages do:
    tovr-cli --network --crlf /srv/www/kelv

  See what a run would change, as a patch, then run it, and take it back:
    tovr-cli --dry-run --diff /srv/www/kelv
    tovr-cli /srv/www/kelv
    tovr-cli --undo

  Plan a run, leave files out by deleting their entries, then apply exactly that plan:
    tovr-cli --dry-run --plan kelv-plan.json /srv/www/kelv
    tovr-cli --apply kelv-plan.json

  In a configuration tool or CI, whether anything is left to change:
    tovr-cli --dry-run --check /srv/www/kelv

Standard output gets the result lines: "*" and a folder below FOLDER before the first
rewritten file of that folder, four spaces and the name of each rewritten file, "!   ",
a name and a reason for each file or folder that could not be handled, and "?   " and a name
for each file that holds another spelling of the text, left as it is (see --any-spelling).
Exit status: 0 done, 1 some "!" line, 2 wrong usage (or a plan that cannot be read or is
damaged, or a --pairs file with a bad line: nothing is written), 3 FOLDER cannot be listed. With --check: 0 no file would change,
1 some file would, 4 some "!" line, 5 none would change but some hold another spelling of the
text ("?" lines), 2 and 3 as above.

Every real run that changes something keeps the old text of what it replaces in
$XDG_STATE_HOME/tovr/runs (~/.local/state/tovr/runs): the newest 20 runs and at most 1 GiB on
disk. --undo puts a run back (Ctrl+C stops it between two files; --undo again does the rest),
--runs lists them, --forget all clears the journal.
)";

// Shows each option's value name only: CLI11 would also list "Excludes: --local" beside
// --network, which the one-line descriptions already make plain.
class UsageFormatter : public CLI::Formatter {
 public:
  // Gives " NAME" for an option with a type name and nothing for one without. Because the
  // constructor clears every type name and then sets a few back, flags show only their names in
  // the usage.
  std::string make_option_opts(const CLI::Option* option) const override {
    const std::string& value_name = option->get_type_name();
    return value_name.empty() ? std::string() : " " + value_name;
  }
};

// Holds what CLI11 writes into while parsing; the App keeps pointers to these fields, so both
// live together.
struct Parser {
  // The description heads the help; kProgramName is both the usage name and the start of the
  // --version line.
  CLI::App App{"Rewrites one piece of path text into another in the text files below FOLDER.",
               std::string(kProgramName)};
  bool Network = false;
  bool Local = false;
  std::string From;
  std::string To;
  // Starts at the default list, so it keeps that value when --files is not given.
  std::string PatternList{kDefaultPatternList};
  bool NoSubfolders = false;
  bool DryRun = false;
  bool KeepLineEndings = false;
  bool Crlf = false;
  bool NoJournal = false;
  bool Diff = false;
  bool Json = false;
  bool Runs = false;
  // Left empty by a bare --undo, which then means the newest run not undone yet; whether --undo
  // was given at all is read from UndoOption's count.
  std::string UndoId;
  std::string UndoFolder;
  std::string ForgetId;
  std::string PlanFile;
  std::string ApplyFile;
  bool Summary = false;
  bool Check = false;
  std::vector<std::string> Excludes;
  bool IncludeVcs = false;
  bool AnySpelling = false;
  std::string ToRelative;
  std::string FromRelative;
  std::string PairsFile;
  std::string Folder;
  // The options are kept so their count() can tell "given with an empty value" apart from "not
  // given", which the bound strings alone cannot.
  CLI::Option* UndoOption = nullptr;
  CLI::Option* UndoFolderOption = nullptr;
  CLI::Option* ForgetOption = nullptr;
  CLI::Option* PlanOption = nullptr;
  CLI::Option* ApplyOption = nullptr;
  CLI::Option* FromOption = nullptr;
  CLI::Option* ToOption = nullptr;
  CLI::Option* FilesOption = nullptr;
  CLI::Option* ExcludeOption = nullptr;
  CLI::Option* ToRelativeOption = nullptr;
  CLI::Option* FromRelativeOption = nullptr;
  CLI::Option* PairsOption = nullptr;

  // The version only goes into the --version text; UsageText passes an empty one.
  explicit Parser(std::string_view version) {
    // Left on, Windows builds would take a FOLDER such as "/data" for an option.
    App.allow_windows_style_options(false);
    // Shared ownership hands the formatter to the App, which keeps it for every later help() call.
    auto formatter = std::make_shared<UsageFormatter>();
    formatter->label("OPTIONS", "options");
    formatter->column_width(24);
    App.formatter(formatter);

    // The --local description swaps the same preset's two texts, so both lines name the same pair
    // of texts.
    auto* network = App.add_flag("-n,--network", Network,
                                 "from \"" + std::string(kNetworkPreset.FindText) + "\" to \"" +
                                     std::string(kNetworkPreset.ReplaceText) + "\" (the default)");
    auto* local = App.add_flag("-l,--local", Local,
                               "from \"" + std::string(kNetworkPreset.ReplaceText) + "\" to \"" +
                                   std::string(kNetworkPreset.FindText) + "\"");
    network->excludes(local);
    FromOption = App.add_option("-f,--from", From, "the text to look for (replaces the preset's)");
    ToOption = App.add_option("-t,--to", To, "the text put in its place (replaces the preset's)");
    // expected(1) makes the option take exactly one FOLDER argument, so the folder to relate to is
    // never mistaken for the target FOLDER.
    ToRelativeOption = App.add_option("--to-relative", ToRelative,
                                      "put in each page the relative path from its folder to "
                                      "FOLDER, with a final \"/\" (instead of a --to text)")
                           ->expected(1);
    ToRelativeOption->excludes(ToOption);
    FromRelativeOption = App.add_option("--from-relative", FromRelative,
                                        "look in each page for the relative path from its folder "
                                        "to FOLDER (instead of a --from text)")
                             ->expected(1);
    FromRelativeOption->excludes(FromOption);
    PairsOption = App.add_option("--pairs", PairsFile,
                                 "replace many texts in one pass: FILE holds one pair a line, "
                                 "FROM<TAB>TO (UTF-8; \"#\" starts a comment line; TO may be "
                                 "empty); at each place the longest FROM wins, and no TO is "
                                 "searched again")
                      ->expected(1);
    // --pairs brings its own finds and replacements, so every other source of a find or replace
    // text is refused beside it.
    for (CLI::Option* other :
         {network, local, FromOption, ToOption, ToRelativeOption, FromRelativeOption})
      PairsOption->excludes(other);
    auto* any_spelling = App.add_flag(
        "--any-spelling", AnySpelling,
        "also replace the other spellings of the --from URL (%20 or a space, hex case, "
        "file://localhost/, C| and, for a Windows path, any letter case)");
    // Each pair is one exact text: the other spellings of many URLs at once are not looked for.
    PairsOption->excludes(any_spelling);
    FilesOption = App.add_option("-p,--files", PatternList,
                                 "target-file patterns separated by \"|\" (default \"" +
                                     std::string(kDefaultPatternList) + "\")");
    // With allow_extra_args(false) each --exclude takes one glob; TakeAll keeps every occurrence,
    // in order, in Excludes.
    ExcludeOption = App.add_option("--exclude", Excludes,
                                   "leave out the folders and files GLOB names (a name, or a path "
                                   "below FOLDER when it holds a \"/\"); repeatable")
                        ->allow_extra_args(false)
                        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    App.add_flag("--include-vcs", IncludeVcs,
                 "walk the folders of version control (.git, .hg, .svn) too");
    App.add_flag("--no-subfolders", NoSubfolders, "only the folder itself");
    App.add_flag("--dry-run", DryRun, "show what a run would rewrite, and write nothing");
    // Only one of the two line-ending flags is labelled the default, chosen by
    // kKeepLineEndingsByDefault; the other label is the empty string.
    auto* keep = App.add_flag("--keep-line-endings", KeepLineEndings,
                              std::string("change only the text itself; other bytes, line endings "
                                          "included, stay") +
                                  (kKeepLineEndingsByDefault ? " (the default)" : ""));
    auto* crlf = App.add_flag("--crlf", Crlf,
                              std::string("end each line (at CR LF or a lone CR, not at a lone "
                                          "LF) and the last one in CR LF; an LF page gains one "
                                          "CR LF at its end") +
                                  (kKeepLineEndingsByDefault ? "" : " (the default)"));
    keep->excludes(crlf);
    App.add_flag("--no-journal", NoJournal, "keep no journal of the run (it cannot be undone)");
    auto* diff = App.add_flag("--diff", Diff, "with --dry-run: print a unified diff of each file");
    // needs() makes CLI11 raise a ParseError for --diff without --dry-run, and ParseCommandLine
    // reports that as WrongUsage.
    diff->needs(App.get_option("--dry-run"));
    PlanOption = App.add_option("--plan", PlanFile,
                                "with --dry-run: write what it found to FILE, a plan for --apply")
                     ->expected(1);
    PlanOption->needs(App.get_option("--dry-run"));
    auto* check = App.add_flag("--check", Check,
                               "with --dry-run: exit 0 when no file would change, 1 when some "
                               "would");
    check->needs(App.get_option("--dry-run"));
    ApplyOption = App.add_option("--apply", ApplyFile,
                                 "rewrite exactly the files of the plan FILE, each one only if its "
                                 "text is still what the plan read")
                      ->expected(1);
    App.add_flag("--summary", Summary, "end with one line of totals on standard error");
    auto* json = App.add_flag("--json", Json, "one JSON object per result line, and the totals");
    json->excludes(diff);
    // expected(0, 1) lets --undo stand alone (the newest run) or take one RUN.
    UndoOption = App.add_option("--undo", UndoId,
                                "put back the files of the run RUN: the newest not undone yet by "
                                "default, N for the N-th newest --runs lists, or the start of an "
                                "id")
                     ->expected(0, 1);
    UndoFolderOption =
        App.add_option("--folder", UndoFolder, "with --undo: among the runs of the folder FOLDER");
    // --folder without --undo is refused during parsing, so --runs, --forget and --apply never see
    // it.
    UndoFolderOption->needs(UndoOption);
    auto* runs = App.add_flag("--runs", Runs, "list the journal's runs, newest first");
    // Together with the excludes below, no two of --runs, --forget, --apply and --undo can reach
    // ParseCommandLine at once.
    runs->excludes(UndoOption);
    ForgetOption = App.add_option("--forget", ForgetId,
                                  "remove the run RUN (or \"all\") and its old texts from the "
                                  "journal")
                       ->expected(1);
    ForgetOption->excludes(UndoOption);
    ForgetOption->excludes(runs);
    ApplyOption->excludes(UndoOption);
    ApplyOption->excludes(runs);
    ApplyOption->excludes(ForgetOption);
    App.set_help_flag("-h,--help", "usage with examples");
    App.set_version_flag("--version", std::string(kProgramName) + " " + std::string(version),
                         "the program's version");
    App.add_option("FOLDER", Folder, "the target folder");
    // Clears every type name, FOLDER's too, then names only the options below; any option added
    // later shows no value name unless it is named here.
    for (CLI::Option* option : App.get_options()) option->type_name("");
    UndoOption->type_name("[RUN]");
    UndoFolderOption->type_name("FOLDER");
    ForgetOption->type_name("RUN|all");
    PlanOption->type_name("FILE");
    ApplyOption->type_name("FILE");
    FromOption->type_name("TEXT");
    ToOption->type_name("TEXT");
    FilesOption->type_name("LIST");
    ExcludeOption->type_name("GLOB");
    ToRelativeOption->type_name("FOLDER");
    FromRelativeOption->type_name("FOLDER");
  }

  // CLI11 reads "--to=" like a bare "--to" and takes the next argument as the text, so a script
  // passing an empty variable as --to="$X" would lose its FOLDER. Spelled as two arguments the
  // empty text reaches the option as given.
  std::vector<std::string> SplitEmptyAssignments(const std::vector<std::string>& args) const {
    // Example: {"--to=", "site"} becomes {"--to", "", "site"}, so the empty text goes to --to and
    // "site" stays FOLDER. Reserving one extra slot covers the first split without reallocation.
    std::vector<std::string> out;
    out.reserve(args.size() + 1);
    bool options_ended = false;
    for (const std::string& arg : args) {
      // Everything after "--" is an argument, not an option; the "--" itself is still copied
      // through.
      if (arg == "--") options_ended = true;
      // size() > 3 requires at least one name character ("--x=" is 4); substr(2, size - 3) drops
      // "--" and "=", so "--files=" yields "files". Only the options TakesText names are split.
      const bool empty_assignment = !options_ended && arg.size() > 3 && arg.starts_with("--") &&
                                    arg.ends_with('=') && TakesText(arg.substr(2, arg.size() - 3));
      if (empty_assignment) {
        out.push_back(arg.substr(0, arg.size() - 1));
        out.emplace_back();
      } else {
        out.push_back(arg);
      }
    }
    return out;
  }

  // Only options whose value is free text are listed; check_lname matches the long name without
  // its dashes.
  bool TakesText(const std::string& long_name) const {
    for (const CLI::Option* option :
         {FromOption, ToOption, FilesOption, ExcludeOption, ToRelativeOption, FromRelativeOption}) {
      if (option->check_lname(long_name)) return true;
    }
    return false;
  }

  std::string Usage() { return App.help(); }
};

}  // namespace

// Parser is rebuilt on every call, so no parse leaves state behind for the next.
CommandLine ParseCommandLine(const std::vector<std::string>& args, std::string_view version) {
  Parser parser(version);
  CommandLine result;
  try {
    // CLI11 consumes its argument vector from the back.
    std::vector<std::string> split = parser.SplitEmptyAssignments(args);
    // Reversing a copy lets CLI11 pop the first argument first, keeping the order the user typed.
    std::vector<std::string> reversed(split.rbegin(), split.rend());
    parser.App.parse(std::move(reversed));
  } catch (const CLI::CallForHelp&) {
    // The footer is set only here, so plain errors and UsageText stay short.
    parser.App.footer(std::string(kLineEndings) + std::string(kExamples));
    result.Action = CommandAction::Print;
    result.Text = parser.App.help();
    return result;
  } catch (const CLI::CallForVersion& e) {
    result.Action = CommandAction::Print;
    // e.what() carries the text passed to set_version_flag, name then version.
    result.Text = std::string(e.what()) + "\n";
    return result;
  } catch (const CLI::ParseError& e) {
    result.Action = CommandAction::WrongUsage;
    // CLI11's own message becomes the text, e.g. for an unknown option, a missing value or a
    // broken excludes/needs rule.
    result.Text = e.what();
    return result;
  }

  result.Json = parser.Json;
  result.Summary = parser.Summary;
  result.Check = parser.Check;
  result.PlanFile = parser.PlanFile;
  // Tested by count rather than value, because "--forget ''" or "--apply ''" must still pick their
  // command.
  const bool forget = parser.ForgetOption->count() > 0;
  const bool apply = parser.ApplyOption->count() > 0;
  if (parser.UndoOption->count() > 0 || parser.Runs || forget || apply) {
    // Since the excludes rule out any two of these at once, the chain only names the one that was
    // given.
    const std::string command = parser.Runs ? "--runs"
                                : forget    ? "--forget"
                                : apply     ? "--apply"
                                            : "--undo";
    result.Action = parser.Runs ? CommandAction::ListRuns
                    : forget    ? CommandAction::Forget
                    : apply     ? CommandAction::Apply
                                : CommandAction::Undo;
    // Only --forget and --undo carry a run; for --apply UndoId is empty, since --undo is excluded
    // beside it.
    result.RunId = parser.Runs ? std::string() : forget ? parser.ForgetId : parser.UndoId;
    result.UndoFolder = parser.UndoFolder;
    if (apply) result.PlanFile = parser.ApplyFile;
    // Only --apply can reach this with --no-journal; the other three refuse it below.
    result.Journal = !parser.NoJournal;
    // A plan names its folder, and an undo takes its folder through --folder, so a positional
    // FOLDER is an error here.
    if (parser.App.get_option("FOLDER")->count() > 0) {
      result.Action = CommandAction::WrongUsage;
      result.Text = "FOLDER is not taken with " + command +
                    (apply ? " (a plan names its folder)"
                           : " (the folder of a run to undo is given with --folder)");
      return result;
    }
    // What a run takes and these do not: refused rather than ignored (an undo is never a dry run,
    // and a plan holds the values of its run).
    std::vector<const char*> refused = {
        "--network",      "--local",         "--from",        "--to",
        "--files",        "--no-subfolders", "--dry-run",     "--keep-line-endings",
        "--crlf",         "--diff",          "--plan",        "--check",
        "--exclude",      "--include-vcs",   "--to-relative", "--from-relative",
        "--any-spelling", "--pairs"};
    // --no-journal makes sense for --apply, which writes files; an undo, a listing or a forget
    // refuse it.
    if (!apply) refused.push_back("--no-journal");
    // --summary stays allowed with --undo and --apply, which handle files and so have totals.
    if (parser.Runs || forget) refused.push_back("--summary");
    for (const char* option : refused) {
      if (parser.App.get_option(option)->count() == 0) continue;
      result.Action = CommandAction::WrongUsage;
      result.Text = std::string(option) + " is not taken with " + command;
      return result;
    }
    // A run is named by an id, a number or an id's start, none of which holds a separator.
    if (result.RunId.find_first_of("/\\") != std::string::npos) {
      result.Action = CommandAction::WrongUsage;
      result.Text = command + " takes a run, not a folder (the runs of a folder: --undo --folder " +
                    result.RunId + ")";
      return result;
    }
    // Reached with an empty value, as in "--apply ''"; the option's count already made this an
    // apply.
    if (apply && result.PlanFile.empty()) {
      result.Action = CommandAction::WrongUsage;
      result.Text = "--apply takes the file of a plan";
      return result;
    }
    // No return is needed: falling through returns the WrongUsage result just as well.
    if (result.Action == CommandAction::Forget && result.RunId.empty()) {
      result.Action = CommandAction::WrongUsage;
      result.Text = "--forget takes a run's id, or \"all\"";
    }
    return result;
  }
  // From here on the arguments are a run, and a run needs a target folder.
  if (parser.App.get_option("FOLDER")->count() == 0) {
    result.Action = CommandAction::WrongUsage;
    result.Text = "FOLDER is required";
    return result;
  }
  // The window cannot start a run while its folder box is empty; here the empty path would
  // stand for the root of the whole file system.
  if (parser.Folder.empty()) {
    result.Action = CommandAction::WrongUsage;
    result.Text = "FOLDER must not be empty";
    return result;
  }

  result.Action = CommandAction::Run;
  ExchangeRequest& request = result.Request;
  request.TargetText = parser.Folder;
  request.PatternList = parser.PatternList;
  // The network preset is the default, so it applies whenever --local was not given.
  request.FindText = parser.Local ? kLocalPreset.FindText : kNetworkPreset.FindText;
  request.ReplaceText = parser.Local ? kLocalPreset.ReplaceText : kNetworkPreset.ReplaceText;
  // Tested by count, not by value, because an empty text given on purpose still replaces the
  // preset's.
  if (parser.FromOption->count() > 0) request.FindText = parser.From;
  if (parser.ToOption->count() > 0) request.ReplaceText = parser.To;
  // --no-subfolders turns off the walk below FOLDER; without it every subfolder is searched.
  request.IncludeSubfolders = !parser.NoSubfolders;
  // A glob that cannot be understood would leave out less than the user meant to protect.
  for (const std::string& glob : parser.Excludes) {
    // An empty ExclusionProblem means the glob is usable; the first bad one stops the parse,
    // before anything is scanned.
    const std::string problem = ExclusionProblem(glob);
    if (problem.empty()) continue;
    result.Action = CommandAction::WrongUsage;
    result.Text = "--exclude \"" + glob + "\" is no glob to leave out by: " + problem;
    return result;
  }
  // The "!" pieces of the --files list exclude as well, so they pass the same check; the message
  // shows each with its "!" again.
  for (const std::string& glob : ExcludesOfPatternList(parser.PatternList)) {
    const std::string problem = ExclusionProblem(glob);
    if (problem.empty()) continue;
    result.Action = CommandAction::WrongUsage;
    result.Text = "the --files piece \"!" + glob + "\" is no glob to leave out by: " + problem;
    return result;
  }
  // One loop serves both relative options: each tuple holds the option's name, whether it was
  // given, its FOLDER, the request text it replaces and the matching option field;
  // RelativeFolderProblem gets all of these plus the target FOLDER, and any non-empty answer is
  // the reason shown.
  for (const auto& [option, given, folder, text, relative] :
       {std::tuple{"--to-relative", parser.ToRelativeOption->count() > 0, &parser.ToRelative,
                   &request.ReplaceText, &result.Options.ToRelative},
        std::tuple{"--from-relative", parser.FromRelativeOption->count() > 0, &parser.FromRelative,
                   &request.FindText, &result.Options.FromRelative}}) {
    if (!given) continue;
    const std::string why = RelativeFolderProblem(*folder, parser.Folder, *relative, *text);
    if (why.empty()) continue;
    result.Action = CommandAction::WrongUsage;
    result.Text = std::string(option) + " \"" + *folder + "\": " + why;
    return result;
  }
  // With --pairs the file supplies every find and replace text, so the preset's texts are cleared;
  // --from and --to cannot be here, since the excludes refuse them.
  if (parser.PairsOption->count() > 0) {
    if (parser.PairsFile.empty()) {
      result.Action = CommandAction::WrongUsage;
      result.Text = "--pairs takes the file that holds the pairs";
      return result;
    }
    result.PairsFile = parser.PairsFile;
    request.FindText.clear();
    request.ReplaceText.clear();
  }
  result.Options.Excludes = parser.Excludes;
  result.Options.IncludeVcs = parser.IncludeVcs;
  result.Options.AnySpelling = parser.AnySpelling;
  result.Options.DryRun = parser.DryRun;
  // Example: on a build that keeps line endings by default, --crlf alone gives false (CR LF
  // endings); on one that does not, no flag gives false and --keep-line-endings gives true.
  result.Options.KeepLineEndings =
      parser.KeepLineEndings || (kKeepLineEndingsByDefault && !parser.Crlf);
  result.Journal = !parser.NoJournal;
  result.Diff = parser.Diff;
  // As with --forget, no return is needed: the result is returned right after with WrongUsage.
  if (parser.PlanOption->count() > 0 && parser.PlanFile.empty()) {
    result.Action = CommandAction::WrongUsage;
    result.Text = "--plan takes the file to write the plan to";
  }
  return result;
}

// Builds a fresh Parser only for its help text; without the help path's footer this is the short
// usage, options only.
std::string UsageText() { return Parser("").Usage(); }

}  // namespace tovr::cli
