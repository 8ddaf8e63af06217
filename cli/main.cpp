// tovr-cli: the exchange run for scripts, with the window's result lines on standard output.
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "cli/cli_options.h"
#include "cli/exit_status.h"
#include "cli/journal_commands.h"
#include "cli/system.h"
#include "cli/views.h"
#include "engine/exchange_run.h"
#include "engine/run_journal.h"

#ifndef TOVR_VERSION
#error "TOVR_VERSION must be defined by the build"
#endif

using namespace tovr::cli;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string refused;
  if (!ExactArguments(args, refused)) {
    PrintTo(stderr, std::string(kProgramName) + ": the argument \"" + refused + "\" " +
                        RefusedArgumentReason() + "; nothing was done\n");
    return kExitWrongUsage;
  }
  const CommandLine command = ParseCommandLine(args, TOVR_VERSION);
  if (command.Action == CommandAction::Print) {
    PrintTo(stdout, command.Text);
    return std::fflush(stdout) == 0 ? kExitDone : kExitFailures;
  }
  if (command.Action == CommandAction::WrongUsage) {
    PrintTo(stderr, std::string(kProgramName) + ": " + command.Text + "\n");
    PrintTo(stderr, UsageText());
    return kExitWrongUsage;
  }

  PrepareOutput(command.Diff);
  tovr::JournalPlace place;
  // Where the system has no place for a journal at all, runs keep none and say nothing; a place
  // that cannot be written is said by the run.
  const std::error_code no_place = tovr::DefaultJournalPlace(place);
  const bool journal_kept = no_place != std::errc::not_supported;
  if (command.Action == CommandAction::ListRuns || command.Action == CommandAction::Undo ||
      command.Action == CommandAction::Forget) {
    if (!journal_kept || place.Folder.empty()) {
      PrintTo(stderr, std::string(kProgramName) + ": no run journal here: " + no_place.message() +
                          "\n");
      return kExitFailures;
    }
  }
  if (command.Action == CommandAction::ListRuns) return ListRuns(place, command.Json);
  if (command.Action == CommandAction::Forget) return Forget(place, command.RunId);

  StdoutView text_view;
  JsonView json_view;
  DiffView diff_view;
  tovr::ExchangeView& view = command.Json   ? static_cast<tovr::ExchangeView&>(json_view)
                             : command.Diff ? static_cast<tovr::ExchangeView&>(diff_view)
                                            : text_view;
  // A run and an undo alike end between two files on a stop signal.
  StopOnSignals();
  if (command.Action == CommandAction::Undo) {
    const int status = Undo(place, command.RunId, command.UndoFolder, view, &g_stop);
    RunEnded();
    return StopSignal() != 0 ? 128 + StopSignal() : status;
  }

  std::int32_t changed_count = 0;
  tovr::ExchangeOptions options = command.Options;
  options.StopRequested = &g_stop;
  if (command.Journal && journal_kept) options.Journal = &place;
  const tovr::ExchangeSummary summary =
      tovr::ExchangeRun(command.Request, view, changed_count, options);

  if (summary.TargetError) {
    PrintTo(stderr, std::string(kProgramName) + ": cannot list " + command.Request.TargetText +
                        ": " + summary.TargetError.message() + "\n");
  }
  // A full disk or a closed pipe would otherwise end the run looking complete.
  const bool output_written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  if (!output_written) {
    PrintTo(stderr,
            std::string(kProgramName) + ": cannot write the result lines to standard output\n");
  }
  RunEnded();
  // Stopped by a signal: the shell's convention, 128 and the signal's number.
  if (StopSignal() != 0) return 128 + StopSignal();
  return ExitStatusOf(summary, output_written);
}
