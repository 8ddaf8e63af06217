// Taking a run back: every file the run replaced gets its old text again, where it still holds
// what the run wrote.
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
};

// Puts back the old text of every file of the run `id` (the newest run when empty) whose bytes
// still hash to the run's new text, with the same safe replace as a run, and shows a line for each
// file as a run does. The run is then marked undone.
UndoSummary UndoRun(const JournalPlace& place, std::string_view id, ExchangeView& view,
                    std::error_code& error);

}  // namespace tovr
