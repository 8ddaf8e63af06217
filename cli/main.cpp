// tovr-cli: the exchange run for scripts, with the window's result lines on standard output.
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/cli_options.h"
#include "cli/exit_status.h"
#include "cli/unified_diff.h"
#include "engine/exchange_run.h"
#include "engine/file_system.h"
#include "engine/run_journal.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first.
#include <shellapi.h>
#endif

#ifndef TOVR_VERSION
#error "TOVR_VERSION must be defined by the build"
#endif

namespace {

// Writes each result line as the window's list would show it. stdio's buffer (full when the output
// is a file or a pipe) keeps a run over a large tree from costing a system call per line.
class StdoutView : public tovr::ExchangeView {
 public:
  void AppendResultLine(std::string_view line) override {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }
  // The engine empties the list before its first line; standard output starts empty anyway.
  void ClearResultList() override {}
  void SetClearEnabled(bool) override {}
};

// One JSON object a line, for scripts. Names are bytes and JSON is UTF-8: a byte that is no part
// of a UTF-8 character shows as U+FFFD.
class JsonView : public StdoutView {
 public:
  void AppendResult(const tovr::ResultLine& line) override {
    using Kind = tovr::ResultKind;
    nlohmann::json object;
    object["kind"] = line.Kind == Kind::Header ? "header"
                     : line.Kind == Kind::File ? "file"
                                               : "failure";
    object["folder"] = line.Folder;
    if (line.Kind != Kind::Header) object["name"] = line.Name;
    if (line.Kind == Kind::Failure) object["reason"] = line.Reason;
    if (line.Kind == Kind::File) object["replacements"] = line.Replacements;
    AppendResultLine(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
};

// A dry run as a patch: the diffs alone on standard output, the result lines on standard error.
class DiffView : public StdoutView {
 public:
  void AppendResultLine(std::string_view line) override {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
  }
  void PreviewRewrite(std::string_view path, std::string_view old_bytes,
                      std::string_view new_bytes) override {
    const std::string diff = tovr::cli::UnifiedDiff(path, old_bytes, new_bytes);
    std::fwrite(diff.data(), 1, diff.size(), stdout);
  }
};

// Ctrl+C, a closed terminal or a service stop ends the run between two files: what is staged is
// put in place or removed, every file whole, and the lines of what was done are still printed.
// A second signal while stopping changes nothing, so the clean-up is never cut short.
std::atomic<bool> g_stop{false};
// The first signal is the one the status reports. Atomic, as any of the run's threads may take it.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

#ifdef _WIN32
HANDLE g_run_ended = nullptr;

BOOL WINAPI StopOnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      g_signal = g_signal.load() != 0 ? g_signal.load() : SIGINT;
      break;
    case CTRL_BREAK_EVENT:
      g_signal = g_signal.load() != 0 ? g_signal.load() : SIGBREAK;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      g_signal = g_signal.load() != 0 ? g_signal.load() : SIGTERM;
      g_stop = true;
      // The process ends when this returns: the run is given the few seconds the system allows to
      // finish its current file and put its staged files in place.
      if (g_run_ended != nullptr) ::WaitForSingleObject(g_run_ended, 4500);
      return TRUE;
    default:
      return FALSE;
  }
  g_stop = true;
  return TRUE;
}

void StopOnSignals() {
  g_run_ended = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(StopOnConsoleEvent, TRUE);
}

void RunEnded() {
  if (g_run_ended != nullptr) ::SetEvent(g_run_ended);
}
#else
extern "C" void StopOnSignal(int signal) {
  int none = 0;
  g_signal.compare_exchange_strong(none, signal);
  g_stop.store(true);
}

void StopOnSignals() {
  struct sigaction action {};
  action.sa_handler = StopOnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void RunEnded() {}
#endif

void PrintTo(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

#ifdef _WIN32
// The arguments as typed. The narrow argv has already been through a "best fit" conversion,
// which turns a character the code page lacks into a look-alike: "--from α" would replace every
// "a". Taken wide and converted exactly, such an argument is refused instead. False with
// `refused` set to the argument's readable stand-in when one cannot be represented.
bool ExactArguments(std::vector<std::string>& args, std::string& refused) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return true;  // the narrow ones stand, as nothing better is to be had
  args.clear();
  bool exact = true;
  for (int i = 1; i < count; ++i) {
    std::string arg;
    if (!tovr::NarrowFromWide(wide[i], arg) && exact) {
      exact = false;
      refused = arg;
    }
    args.push_back(std::move(arg));
  }
  ::LocalFree(wide);
  return exact;
}
#endif

// The journal's runs, newest first, one line each (or one JSON object each).
int ListRuns(const tovr::JournalPlace& place, bool json) {
  std::vector<tovr::JournalRun> runs;
  if (const std::error_code error = tovr::ListJournalRuns(place, runs)) {
    PrintTo(stderr, std::string(tovr::cli::kProgramName) + ": cannot read the journal " +
                        place.Folder + ": " + error.message() + "\n");
    return tovr::cli::kExitFailures;
  }
  for (const tovr::JournalRun& run : runs) {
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
      line = run.Id + "  " + run.Started + "  " + tovr::EscapeName(run.Target) + "  \"" +
             tovr::EscapeName(run.FindText) + "\" -> \"" + tovr::EscapeName(run.ReplaceText) +
             "\"  " + std::to_string(run.Files.size()) +
             (run.Files.size() == 1 ? " file" : " files");
      if (!run.Undone.empty()) line += "  undone " + run.Undone;
      if (run.Ended.empty()) line += "  (did not end)";
    }
    line += "\n";
    PrintTo(stdout, line);
  }
  return std::fflush(stdout) == 0 ? tovr::cli::kExitDone : tovr::cli::kExitFailures;
}

int Undo(const tovr::JournalPlace& place, const std::string& id, tovr::ExchangeView& view) {
  std::error_code error;
  const tovr::UndoSummary summary = tovr::UndoRun(place, id, view, error);
  const std::string program(tovr::cli::kProgramName);
  if (!summary.Found) {
    PrintTo(stderr, program + ": " +
                        (error ? "cannot read the journal " + place.Folder + ": " + error.message()
                         : id.empty() ? "no run in the journal " + place.Folder
                                      : "no run " + id + " in the journal " + place.Folder) +
                        "\n");
    return tovr::cli::kExitFailures;
  }
  if (summary.AlreadyUndone) {
    PrintTo(stderr, program + ": run " + summary.RunId + " was undone already\n");
    return tovr::cli::kExitDone;
  }
  if (error) {
    PrintTo(stderr,
            program + ": cannot mark run " + summary.RunId + " undone: " + error.message() + "\n");
  }
  const bool output_written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  return summary.FailureLines > 0 || error || !output_written ? tovr::cli::kExitFailures
                                                              : tovr::cli::kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
  using tovr::cli::CommandAction;
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
#ifdef _WIN32
  std::string refused;
  if (!ExactArguments(args, refused)) {
    PrintTo(stderr, std::string(tovr::cli::kProgramName) + ": the argument \"" + refused +
                        "\" has characters that code page " + std::to_string(::GetACP()) +
                        " cannot represent (shown as <U+...>); nothing was done\n");
    return tovr::cli::kExitWrongUsage;
  }
#endif
  const tovr::cli::CommandLine command = tovr::cli::ParseCommandLine(args, TOVR_VERSION);

  if (command.Action == CommandAction::Print) {
    PrintTo(stdout, command.Text);
    return std::fflush(stdout) == 0 ? tovr::cli::kExitDone : tovr::cli::kExitFailures;
  }
  if (command.Action == CommandAction::WrongUsage) {
    PrintTo(stderr, std::string(tovr::cli::kProgramName) + ": " + command.Text + "\n");
    PrintTo(stderr, tovr::cli::UsageText());
    return tovr::cli::kExitWrongUsage;
  }

#ifdef SIGPIPE
  // A reader that goes away (a pager closed early) must not stop a conversion halfway through the
  // tree; the run finishes, and the failed write is reported at the end.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  tovr::JournalPlace place;
  // Where the system has no place for a journal at all, runs keep none and say nothing; a place
  // that cannot be written is said by the run.
  const std::error_code no_place = tovr::DefaultJournalPlace(place);
  const bool journal_kept = no_place != std::errc::not_supported;
  if (command.Action == CommandAction::ListRuns || command.Action == CommandAction::Undo) {
    if (!journal_kept || place.Folder.empty()) {
      PrintTo(stderr, std::string(tovr::cli::kProgramName) +
                          ": no run journal here: " + no_place.message() + "\n");
      return tovr::cli::kExitFailures;
    }
  }
  if (command.Action == CommandAction::ListRuns) return ListRuns(place, command.Json);

  StdoutView text_view;
  JsonView json_view;
  DiffView diff_view;
  tovr::ExchangeView& view = command.Json   ? static_cast<tovr::ExchangeView&>(json_view)
                             : command.Diff ? static_cast<tovr::ExchangeView&>(diff_view)
                                            : text_view;
  if (command.Action == CommandAction::Undo) return Undo(place, command.RunId, view);

  StopOnSignals();
  std::int32_t changed_count = 0;
  tovr::ExchangeOptions options = command.Options;
  options.StopRequested = &g_stop;
  if (command.Journal && journal_kept) options.Journal = &place;
  const tovr::ExchangeSummary summary =
      tovr::ExchangeRun(command.Request, view, changed_count, options);

  const std::error_code listing_error = tovr::cli::TargetListingError(summary, command.Request);
  if (listing_error) {
    PrintTo(stderr, std::string(tovr::cli::kProgramName) + ": cannot list " +
                        command.Request.TargetText + ": " + listing_error.message() + "\n");
  }
  // A full disk or a closed pipe would otherwise end the run looking complete.
  const bool output_written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  if (!output_written) {
    PrintTo(stderr, std::string(tovr::cli::kProgramName) +
                        ": cannot write the result lines to standard output\n");
  }
  RunEnded();
  // Stopped by a signal: the shell's convention, 128 and the signal's number.
  if (g_signal.load() != 0) return 128 + g_signal.load();
  return tovr::cli::ExitStatusOf(summary, listing_error, output_written);
}
