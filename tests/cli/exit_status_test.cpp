// The statuses scripts branch on, as a table of run outcomes: with --check, "would change" must win
// over "another spelling left", or a script would leave a tree unconverted that a run would change.
#include "cli/exit_status.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace tovr::cli {
namespace {

TEST(ExitStatus, EachOutcomeGetsTheStatusScriptsRelyOn) {
  struct Case {
    const char* what;
    bool target_error;
    std::int32_t failures;
    std::uint64_t rewritten;
    std::uint64_t notices;
    bool check;
    int status;
  };
  const Case cases[] = {
      {"nothing to do", false, 0, 0, 0, true, 0},
      {"some file would change", false, 0, 2, 0, true, kExitWouldChange},
      {"a file would change and another spelling is left", false, 0, 1, 1, true, kExitWouldChange},
      {"only another spelling is left", false, 0, 0, 1, true, kExitCheckOtherSpellings},
      {"a failure beside a change", false, 1, 1, 1, true, kExitCheckFailures},
      {"the folder cannot be listed", true, 1, 0, 0, true, kExitCannotList},
      {"a run that changed files", false, 0, 3, 1, false, kExitDone},
      {"a run with a failure", false, 1, 3, 0, false, kExitFailures},
  };
  for (const Case& c : cases) {
    ExchangeSummary summary;
    if (c.target_error) summary.TargetError = std::make_error_code(std::errc::permission_denied);
    summary.FailureLines = c.failures;
    summary.Counts.Rewritten = c.rewritten;
    summary.Counts.Notices = c.notices;
    EXPECT_EQ(ExitStatusOf(summary, true, c.check), c.status) << c.what;
  }
}

}  // namespace
}  // namespace tovr::cli
