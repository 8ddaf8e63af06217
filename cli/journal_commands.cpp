/*
 * Carries out tovr-cli's journal commands (listing runs, undoing one, forgetting some), and each
 * returns an exit status. ListRuns prints one text line or one JSON object per run and escapes
 * every text taken from the journal. Undo passes the work to UndoRun, then turns a missing run, a
 * journal error or refused files into messages or a failure result line. Forget removes runs
 * through ForgetRuns. Each message goes to standard error behind the program name, so standard
 * output carries only result lines.
 */
#include "cli/journal_commands.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "cli/cli_options.h"
#include "cli/exit_status.h"
#include "cli/views.h"
#include "engine/undo_run.h"

namespace tovr::cli {
namespace {

// Prefixes the program name and adds the newline, so every message has the form "tovr-cli: text".
void Say(const std::string& text) {
  PrintTo(stderr, std::string(kProgramName) + ": " + text + "\n");
}

// What the journal holds is input from outside: every text of it is shown escaped.
std::string Shown(const std::string& text) { return EscapeName(text); }

}  // namespace

int ListRuns(const JournalPlace& place, bool json) {
  std::vector<JournalRun> runs;
  if (const std::error_code error = ListJournalRuns(place, runs)) {
    Say("cannot read the journal " + Shown(place.Folder) + ": " + error.message());
    return kExitFailures;
  }
  // A damaged run is still listed, but it makes the whole listing end with the failure status.
  bool damaged = false;
  // Numbers count from 1 in the order ListJournalRuns returned the runs.
  std::size_t number = 0;
  for (const JournalRun& run : runs) {
    ++number;
    std::string line;
    if (run.Damaged) {
      damaged = true;
      // JSON readers get a record like every other run's, not a line they cannot parse.
      line = json ? nlohmann::json({{"number", number},
                                    {"id", run.Id},
                                    {"damaged", true},
                                    {"error", MakeError(JournalError::Damaged).message()}})
                        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                  : FailureLine(run.Id, MakeError(JournalError::Damaged).message());
    } else if (json) {
      // partly_undone is true only when an undo began but no undo time was recorded, which is the
      // same case the text line marks "(partly undone)".
      const nlohmann::json object = {{"number", number},
                                     {"id", run.Id},
                                     {"started", run.Started},
                                     {"ended", run.Ended},
                                     {"target", run.Target},
                                     {"from", run.FindText},
                                     {"to", run.ReplaceText},
                                     {"pairs", run.Pairs},
                                     {"patterns", run.PatternList},
                                     {"files", run.FileCount},
                                     {"undone", run.Undone},
                                     {"partly_undone", run.UndoStarted && run.Undone.empty()},
                                     {"older_format", run.OlderFormat},
                                     {"damaged", false}};
      // dump(-1) keeps the object on one line; error_handler_t::replace puts the replacement
      // character in place of invalid UTF-8 in journal texts instead of throwing.
      line = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else {
      // A pairs run shows its count, for example "1 pair" or "3 pairs"; a single-text run shows
      // "from" -> "to".
      const std::string texts =
          run.Pairs > 0 ? std::to_string(run.Pairs) + (run.Pairs == 1 ? " pair" : " pairs")
                        : "\"" + Shown(run.FindText) + "\" -> \"" + Shown(run.ReplaceText) + "\"";
      line = Shown(run.Id) + "  " + Shown(run.Started) + "  " + Shown(run.Target) + "  " + texts +
             "  " + std::to_string(run.FileCount) + (run.FileCount == 1 ? " file" : " files");
      if (!run.Undone.empty()) {
        line += "  undone " + Shown(run.Undone);
      } else if (run.UndoStarted) {
        line += "  (partly undone)";
      }
      if (run.Ended.empty()) line += "  (did not end)";
      if (run.OlderFormat) line += "  (older format)";
    }
    line += "\n";
    PrintTo(stdout, line);
  }
  // If standard output cannot be flushed, the listing fails even when every run was read.
  if (std::fflush(stdout) != 0) return kExitFailures;
  return damaged ? kExitFailures : kExitDone;
}

int Undo(const JournalPlace& place, const std::string& run, const std::string& folder,
         ExchangeView& view, const std::atomic<bool>* stop, RunCounts& counts) {
  ExchangeOptions options;
  options.StopRequested = stop;
  std::error_code error;
  const UndoSummary summary = UndoRun(place, run, view, error, options, folder);
  counts = summary.Counts;
  // The cause of a missing run is chosen in order: a read error, then an empty journal when
  // neither run nor folder was given, otherwise the named run (and folder) is absent.
  if (!summary.Found) {
    Say(error ? "cannot read the journal " + Shown(place.Folder) + ": " + error.message()
        : run.empty() && folder.empty()
            ? "no run in the journal " + Shown(place.Folder)
            : "no run " + Shown(run) + (folder.empty() ? "" : " of " + Shown(folder)) +
                  " in the journal " + Shown(place.Folder));
    return kExitFailures;
  }
  // A run that was undone before counts as success, with only a note on standard error.
  if (summary.AlreadyUndone) {
    Say("run " + summary.RunId + " was undone already");
    return kExitDone;
  }
  if (error) {
    // Said as the undo's one line, as a run says what stops it.
    view.AppendResult({ResultKind::Failure,
                       FailureLine(summary.RunId, error.message()),
                       {},
                       summary.RunId,
                       error.message(),
                       0});
    // The failure line shown here is counted by hand, so the totals agree with the lines printed.
    ++counts.Failures;
    const bool output_written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    (void)output_written;
    return kExitFailures;
  }
  const bool output_written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  // Refused files were left untouched; the message says that a later --undo of the same run tries
  // them again.
  if (summary.Refused > 0) {
    Say("run " + summary.RunId + " is partly undone: " + std::to_string(summary.Refused) +
        (summary.Refused == 1 ? " file was left as it is; --undo " + summary.RunId +
                                    " tries it again once it holds what the run wrote"
                              : " files were left as they are; --undo " + summary.RunId +
                                    " tries them again once they hold what the run wrote"));
  }
  // Failure lines, or output that could not be written, give status 1.
  return summary.FailureLines > 0 || !output_written ? kExitFailures : kExitDone;
}

int Forget(const JournalPlace& place, const std::string& run) {
  std::size_t removed = 0;
  const std::error_code error = ForgetRuns(place, run, removed);
  // "all" on a journal folder that does not exist removes nothing and succeeds; the same error for
  // a single run fails below.
  if (error == std::errc::no_such_file_or_directory && run == "all") return kExitDone;
  if (error) {
    Say("cannot forget " + Shown(run) + ": " + error.message());
    return kExitFailures;
  }
  return kExitDone;
}

}  // namespace tovr::cli
