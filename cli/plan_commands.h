// tovr-cli's plans: a dry run's written down, and one applied.
#pragma once

#include <string>
#include <vector>

#include "engine/exchange_run.h"
#include "engine/plan.h"

namespace tovr::cli {

// Writes `plan` to `file`. False, said on standard error, when it cannot be.
bool WritePlan(const std::string& file, Plan plan);

// Reads the plan in `file` and applies it through `view` with `options` (its journal, its stop);
// `summary` gets the run's end, and `pairs` the plan's pairs. The exit status, kExitWrongUsage
// with nothing written when the plan cannot be read or is not whole and sound.
int Apply(const std::string& file, ExchangeView& view, const ExchangeOptions& options,
          ExchangeSummary& summary, std::vector<TextPair>* pairs = nullptr);

// Reads the pairs file `file` into `pairs`. False, said on standard error with the bad line,
// when it cannot be read or is no pairs file.
bool ReadPairsFile(const std::string& file, std::vector<TextPair>& pairs);

}  // namespace tovr::cli
