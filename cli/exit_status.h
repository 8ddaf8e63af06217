// How a run of tovr-cli ends, for the scripts that call it.
#pragma once

#include <string>
#include <system_error>

#include "engine/exchange_run.h"

namespace tovr::cli {

inline constexpr int kExitDone = 0;        // no "!   " line
inline constexpr int kExitFailures = 1;    // at least one "!   " line
inline constexpr int kExitWrongUsage = 2;  // the command line made no sense
inline constexpr int kExitCannotList = 3;  // FOLDER itself cannot be listed

// Why the run's target folder cannot be listed, or no error when it can. The engine only tells
// whether every pattern's tree could list it, and a run without patterns lists nothing, so the
// folder is listed here once more to learn the reason, or to check it when no pattern did.
std::error_code TargetListingError(const ExchangeSummary& summary, const ExchangeRequest& request);

int ExitStatusOf(const ExchangeSummary& summary, const std::error_code& listing_error,
                 bool output_written);

}  // namespace tovr::cli
