/*
 * Maps a run's summary to the exit status: an unlistable target first, then failures or unwritten
 * output, then, with check, changes before other spellings.
 */
#include "cli/exit_status.h"

namespace tovr::cli {

int ExitStatusOf(const ExchangeSummary& summary, bool output_written, bool check) {
  if (summary.TargetError) return kExitCannotList;
  if (summary.FailureLines > 0 || !output_written)
    return check ? kExitCheckFailures : kExitFailures;
  if (check && summary.Counts.Rewritten > 0) return kExitWouldChange;
  if (check && summary.Counts.Notices > 0) return kExitCheckOtherSpellings;
  return kExitDone;
}

}  // namespace tovr::cli
