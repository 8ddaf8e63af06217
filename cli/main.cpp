// tovr-cli: the exchange run for scripts, with the window's result lines on standard output.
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

void PrintTo(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

int main(int argc, char** argv) {
  using tovr::cli::CommandAction;
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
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
  StdoutView view;
  std::int32_t changed_count = 0;
  const tovr::ExchangeSummary summary =
      tovr::ExchangeRun(command.Request, view, changed_count, command.Options);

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
  return tovr::cli::ExitStatusOf(summary, listing_error, output_written);
}
