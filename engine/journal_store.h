// Where the run journal keeps its runs: one folder per run below the journal's folder, named by the
// run's start time (so that names sort as runs do) and a short random part, holding the run's
// manifest and, as `old-N`, the old text of each replaced file. Everything goes through the
// platform layer, on folders the journal holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "engine/file_system.h"
#include "engine/journal_manifest.h"

namespace tovr {

// Where the journal lives and how much of it is kept. Runs past the bounds are dropped oldest first
// when a run starts.
struct JournalPlace {
  std::string Folder;  // holds one folder per run
  std::size_t MaxRuns = 20;
  std::uint64_t MaxBytes = std::uint64_t{1} << 30;
};

// The journal in its usual place ($XDG_STATE_HOME/tovr/runs, %LOCALAPPDATA%\tovr\runs on
// Windows), or an error when there is none.
std::error_code DefaultJournalPlace(JournalPlace& place);

// The run folders of the journal `journal` holds, oldest first. Only names of our own making
// count: nothing else in the folder is ever removed.
std::vector<std::string> RunFolders(const FolderRef& journal, std::error_code& error);
// Reads the manifest of the run `id`; false when it cannot be read or is damaged.
bool ReadRun(const FolderRef& journal, const std::string& id, JournalRun& run);
// Leaves room for one more run: the newest runs that fit both bounds stay.
void DropOldRuns(const JournalPlace& place, const FolderRef& journal);

// The runs in the journal, newest first. A run whose manifest cannot be read is left out.
std::error_code ListJournalRuns(const JournalPlace& place, std::vector<JournalRun>& runs);

}  // namespace tovr
