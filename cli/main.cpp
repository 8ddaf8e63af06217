// tovr-cli: the exchange run for scripts, with the window's result lines on standard output.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "cli/cli_options.h"
#include "cli/exit_status.h"
#include "cli/journal_commands.h"
#include "cli/plan_commands.h"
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
  // Said of every command that reads or writes the journal, so that root learns where its went.
  if (!place.PassedOver.empty() && command.Journal && !command.Options.DryRun)
    PrintTo(stderr, std::string(kProgramName) + ": " + tovr::EscapeName(place.PassedOver) +
                        " belongs to another user; this user's run journal is kept in " +
                        tovr::EscapeName(place.Folder) + "\n");
  if (command.Action == CommandAction::ListRuns || command.Action == CommandAction::Undo ||
      command.Action == CommandAction::Forget) {
    if (!journal_kept || place.Folder.empty()) {
      PrintTo(stderr,
              std::string(kProgramName) + ": no run journal here: " + no_place.message() + "\n");
      return kExitFailures;
    }
  }
  if (command.Action == CommandAction::ListRuns) return ListRuns(place, command.Json);
  if (command.Action == CommandAction::Forget) return Forget(place, command.RunId);

  StdoutView text_view;
  JsonView json_view;
  DiffView diff_view;
  tovr::ExchangeView& shown = command.Json   ? static_cast<tovr::ExchangeView&>(json_view)
                              : command.Diff ? static_cast<tovr::ExchangeView&>(diff_view)
                                             : text_view;
  tovr::Plan plan;
  PlanningView planning_view(shown, plan);
  tovr::ExchangeView& view = command.PlanFile.empty() || command.Action != CommandAction::Run
                                 ? shown
                                 : static_cast<tovr::ExchangeView&>(planning_view);
  const auto started = std::chrono::steady_clock::now();
  Totals totals;
  totals.DryRun = command.Options.DryRun;
  // The totals come last: after the result lines on standard output, and on standard error.
  const auto end = [&](int status) {
    totals.Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (command.Json) PrintTo(stdout, SummaryRecord(totals) + "\n");
    const bool output_written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    if (!output_written) {
      PrintTo(stderr,
              std::string(kProgramName) + ": cannot write the result lines to standard output\n");
      // Under --check a script reads 1 and 5 as findings: lines that did not reach it are a
      // failure of the check itself.
      if (command.Check && (status == kExitDone || status == kExitWouldChange ||
                            status == kExitCheckOtherSpellings)) {
        status = kExitCheckFailures;
      } else if (status == kExitDone) {
        status = kExitFailures;
      }
    }
    if (command.Summary)
      PrintTo(stderr, std::string(kProgramName) + ": " + SummaryLine(totals) + "\n");
    RunEnded();
    // Stopped by a signal: the shell's convention, 128 and the signal's number.
    return StopSignal() != 0 ? 128 + StopSignal() : status;
  };

  // A run, an apply and an undo alike end between two files on a stop signal.
  StopOnSignals();
  if (command.Action == CommandAction::Undo) {
    totals.Undo = true;
    const int status = Undo(place, command.RunId, command.UndoFolder, view, &g_stop, totals.Counts);
    return end(status);
  }

  tovr::ExchangeRequest request = command.Request;
  if (!command.PairsFile.empty()) {
    if (!ReadPairsFile(command.PairsFile, request.Pairs)) {
      RunEnded();
      return kExitWrongUsage;
    }
    totals.Pairs = request.Pairs;
  }
  // An apply learns its pairs from its plan.
  json_view.SetPairs(&totals.Pairs);
  tovr::ExchangeOptions options = command.Options;
  options.StopRequested = &g_stop;
  if (command.Journal && journal_kept) options.Journal = &place;
  tovr::ExchangeSummary summary;
  int status = kExitDone;
  if (command.Action == CommandAction::Apply) {
    status = Apply(command.PlanFile, view, options, summary, &totals.Pairs);
    if (status == kExitWrongUsage) {
      RunEnded();
      return status;
    }
  } else {
    std::int32_t changed_count = 0;
    summary = tovr::ExchangeRun(request, view, changed_count, options);
    if (summary.TargetError) SayCannotList(command.Request.TargetText, summary.TargetError);
  }
  totals.Counts = summary.Counts;
  totals.PairTotals = summary.PairTotals;
  totals.RunId = summary.JournalRunId;
  status = ExitStatusOf(summary, true, command.Check);
  if (!command.PlanFile.empty() && command.Action == CommandAction::Run && !summary.TargetError) {
    // A stopped dry run found only part of what a run would do: no plan rather than half of one.
    if (summary.Stopped || StopSignal() != 0) {
      PrintTo(stderr,
              std::string(kProgramName) + ": the dry run was stopped, so no plan was written\n");
      if (status == kExitDone) status = kExitFailures;
    } else {
      std::vector<tovr::PlanEntry> files = std::move(plan.Files);
      plan = tovr::PlanOf(request, command.Options);
      plan.Files = std::move(files);
      plan.TargetId = summary.TargetId;
      if (!WritePlan(command.PlanFile, std::move(plan)) && status == kExitDone)
        status = kExitFailures;
    }
  }
  return end(status);
}
