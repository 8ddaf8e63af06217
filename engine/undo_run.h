// Taking a run back is a run too: the same coordinator, batches, flushes, stop and lines as the run
// it undoes, with the journal's records for a walk and the old texts it kept for new ones. Every
// file whose bytes are still what the run wrote gets its old text and its modification time back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "engine/exchange_run.h"
#include "engine/journal_store.h"

namespace tovr {

struct UndoSummary {
  bool Found = false;          // the run is in the journal
  bool AlreadyUndone = false;  // nothing was done: it was undone before
  std::string RunId;
  std::int32_t RestoredCount = 0;
  std::int32_t FailureLines = 0;
  bool Stopped = false;  // ended early on StopRequested: another undo does the rest
  // Files refused (edited since the run, gone, their old text missing): the run is left partly
  // undone, with their old texts, and another undo tries them again.
  std::int32_t Refused = 0;
  RunCounts Counts;  // its totals: files put back count as rewritten
};

// Undoes the run `run` (as FindRun takes it: empty for the newest not undone yet, a number, or a
// prefix of an id; with `folder`, among the runs of that folder), with a line for each file as a
// run shows them. `options` gives the stop flag. `error` says why nothing could be undone: no
// journal, a damaged record, the run in use, or the target folder not the one the run changed.
UndoSummary UndoRun(const JournalPlace& place, std::string_view run, ExchangeView& view,
                    std::error_code& error, const ExchangeOptions& options = {},
                    std::string_view folder = {});

}  // namespace tovr
