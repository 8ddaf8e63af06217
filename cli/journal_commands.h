// tovr-cli's commands on the run journal: list its runs, undo one.
#pragma once

#include <string>

#include "engine/exchange_run.h"
#include "engine/run_journal.h"
#include "engine/undo_run.h"

namespace tovr::cli {

// The journal's runs, newest first, one line each (or one JSON object each). The exit status.
int ListRuns(const JournalPlace& place, bool json);
// Undoes the run `id` (the newest when empty), its lines shown in `view`. The exit status.
int Undo(const JournalPlace& place, const std::string& id, ExchangeView& view);

}  // namespace tovr::cli
