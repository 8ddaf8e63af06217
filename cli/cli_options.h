// The command line of tovr-cli, turned into the run it asks for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/exchange_run.h"

namespace tovr::cli {

inline constexpr std::string_view kProgramName = "tovr-cli";

enum class CommandAction {
  Run,         // start the run in `Request` with `Options`
  Undo,        // undo the run `RunId` of the journal (the newest when empty)
  ListRuns,    // list the journal's runs
  Forget,      // remove the run `RunId` ("all": every run) from the journal
  Apply,       // apply the plan in the file `PlanFile`
  Print,       // print `Text` (help or version) on standard output and end successfully
  WrongUsage,  // `Text` is the one-line reason; the program shows it with UsageText()
};

struct CommandLine {
  CommandAction Action = CommandAction::WrongUsage;
  ExchangeRequest Request;
  ExchangeOptions Options;
  std::string Text;
  bool Journal = true;     // a real run keeps its journal
  bool Diff = false;       // a dry run prints unified diffs instead of file lines
  bool Json = false;       // one JSON object per result line
  bool Summary = false;    // one line of totals on standard error, last
  bool Check = false;      // a dry run's exit status tells whether some file would change
  std::string PlanFile;    // a dry run writes its plan there; Apply reads it
  std::string PairsFile;   // a run of the pairs this file holds, in place of the two texts
  std::string RunId;       // the run to undo or forget, as the user gave it
  std::string UndoFolder;  // with Undo: among the runs of this folder
};

// `args` are the arguments after the program name, exactly as the system passed them.
// `version` is the project's version, shown by --version.
CommandLine ParseCommandLine(const std::vector<std::string>& args, std::string_view version);

// The usage line and the options, without the examples of --help.
std::string UsageText();

}  // namespace tovr::cli
