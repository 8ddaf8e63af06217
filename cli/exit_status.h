// How a run of tovr-cli ends, for the scripts that call it.
#pragma once

#include <system_error>

#include "engine/exchange_run.h"

namespace tovr::cli {

inline constexpr int kExitDone = 0;        // no "!   " line
inline constexpr int kExitFailures = 1;    // at least one "!   " line
inline constexpr int kExitWrongUsage = 2;  // the command line made no sense
inline constexpr int kExitCannotList = 3;  // FOLDER itself cannot be listed
// With --check, where 1 says that some file would change.
inline constexpr int kExitWouldChange = 1;
inline constexpr int kExitCheckFailures = 4;
// With --check, where no file would change but some hold another spelling of the text ("?   "
// lines): the tree is not what a user would call converted.
inline constexpr int kExitCheckOtherSpellings = 5;

int ExitStatusOf(const ExchangeSummary& summary, bool output_written, bool check = false);

}  // namespace tovr::cli
