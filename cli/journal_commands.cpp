#include "cli/journal_commands.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "cli/cli_options.h"
#include "cli/exit_status.h"
#include "cli/views.h"

namespace tovr::cli {

int ListRuns(const JournalPlace& place, bool json) {
  std::vector<JournalRun> runs;
  if (const std::error_code error = ListJournalRuns(place, runs)) {
    PrintTo(stderr, std::string(kProgramName) + ": cannot read the journal " + place.Folder +
                        ": " + error.message() + "\n");
    return kExitFailures;
  }
  for (const JournalRun& run : runs) {
    std::string line;
    if (json) {
      const nlohmann::json object = {{"id", run.Id},
                                     {"started", run.Started},
                                     {"ended", run.Ended},
                                     {"target", run.Target},
                                     {"from", run.FindText},
                                     {"to", run.ReplaceText},
                                     {"patterns", run.PatternList},
                                     {"files", run.Files.size()},
                                     {"undone", run.Undone}};
      line = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else {
      line = run.Id + "  " + run.Started + "  " + EscapeName(run.Target) + "  \"" +
             EscapeName(run.FindText) + "\" -> \"" + EscapeName(run.ReplaceText) + "\"  " +
             std::to_string(run.Files.size()) + (run.Files.size() == 1 ? " file" : " files");
      if (!run.Undone.empty()) line += "  undone " + run.Undone;
      if (run.Ended.empty()) line += "  (did not end)";
    }
    line += "\n";
    PrintTo(stdout, line);
  }
  return std::fflush(stdout) == 0 ? kExitDone : kExitFailures;
}

int Undo(const JournalPlace& place, const std::string& id, ExchangeView& view) {
  std::error_code error;
  const UndoSummary summary = UndoRun(place, id, view, error);
  const std::string program(kProgramName);
  if (!summary.Found) {
    PrintTo(stderr, program + ": " +
                        (error ? "cannot read the journal " + place.Folder + ": " + error.message()
                         : id.empty() ? "no run in the journal " + place.Folder
                                      : "no run " + id + " in the journal " + place.Folder) +
                        "\n");
    return kExitFailures;
  }
  if (summary.AlreadyUndone) {
    PrintTo(stderr, program + ": run " + summary.RunId + " was undone already\n");
    return kExitDone;
  }
  if (error) {
    PrintTo(stderr,
            program + ": cannot mark run " + summary.RunId + " undone: " + error.message() + "\n");
  }
  const bool output_written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  return summary.FailureLines > 0 || error || !output_written ? kExitFailures : kExitDone;
}

}  // namespace tovr::cli
