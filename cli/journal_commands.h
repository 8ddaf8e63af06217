// tovr-cli's commands on the run journal: list its runs, undo one, forget some.
#pragma once

#include <atomic>
#include <string>

#include "engine/exchange_run.h"
#include "engine/journal_store.h"

namespace tovr::cli {

// The journal's runs, newest first, one line each (or one JSON object each). The exit status.
int ListRuns(const JournalPlace& place, bool json);
// Undoes the run `run` (as FindRun takes it), among the runs of `folder` when given, its lines
// shown in `view`; `stop` ends it between two files; `counts` gets its totals. The exit status.
int Undo(const JournalPlace& place, const std::string& run, const std::string& folder,
         ExchangeView& view, const std::atomic<bool>* stop, RunCounts& counts);
// Removes the run `run` ("all": every run). The exit status.
int Forget(const JournalPlace& place, const std::string& run);

}  // namespace tovr::cli
