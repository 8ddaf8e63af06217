// tovr-cli: the exchange run for scripts, with the window's result lines on standard output.
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/cli_options.h"
#include "cli/exit_status.h"
#include "engine/exchange_run.h"
#include "engine/file_system.h"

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
  StopOnSignals();
  StdoutView view;
  std::int32_t changed_count = 0;
  tovr::ExchangeOptions options = command.Options;
  options.StopRequested = &g_stop;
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
