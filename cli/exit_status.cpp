#include "cli/exit_status.h"

namespace tovr::cli {

int ExitStatusOf(const ExchangeSummary& summary, bool output_written) {
  if (summary.TargetError) return kExitCannotList;
  if (summary.FailureLines > 0 || !output_written) return kExitFailures;
  return kExitDone;
}

}  // namespace tovr::cli
