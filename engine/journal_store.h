// Where the run journal keeps its runs: one folder per run below the journal's folder, named by the
// run's start time (so that names sort as runs do) and a short random part, holding the run's
// manifest, its size on disk, a lock while a run or an undo holds it, and, as `old-N`, the old
// text of each replaced file. Everything goes through the platform layer, on folders the journal
// holds, and the journal is checked like any input from outside: a journal folder that another
// user owns or may write is refused, so that a run by root never trusts what someone else put
// there.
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

// Where the journal lives and how much of it is kept. Past the bounds, runs are dropped oldest
// first when a run starts; never the newest, and never one that a run or an undo holds.
struct JournalPlace {
  std::string Folder;  // holds one folder per run
  std::size_t MaxRuns = 20;
  std::uint64_t MaxBytes = std::uint64_t{1} << 30;  // on disk, in blocks
  // The place the environment named, when it was another user's and so not used (empty: none).
  std::string PassedOver{};
};

// The journal in its usual place ($XDG_STATE_HOME/tovr/runs, %LOCALAPPDATA%\tovr\runs on
// Windows), or an error when there is none.
std::error_code DefaultJournalPlace(JournalPlace& place);

// The journal's folder, held; made when `create`. Refused when another user owns it or may write
// it.
std::error_code OpenJournal(const JournalPlace& place, bool create,
                            std::shared_ptr<FolderRef>& out);

// The run folders, oldest first. Only names of our own making count: nothing else in the folder is
// ever removed.
std::vector<std::string> RunFolders(const FolderRef& journal, std::error_code& error);

// A run's manifest, read a line at a time from its folder.
class RunManifest {
 public:
  // Opens the manifest of the run folder `run` (the older format's too).
  std::error_code Open(const std::shared_ptr<FolderRef>& run);
  // The summary; `Damaged` when a line is not ours. `seen` is told of each record on the way.
  JournalRun Summary(const std::string& id, const ManifestReader::Seen& seen = {});
  ManifestReader& Reader() { return *reader_; }
  bool OlderFormat() const { return older_; }
  // The older format's files, read whole.
  const std::vector<JournalFile>& OlderFiles() const { return older_files_; }

 private:
  std::shared_ptr<FolderRef> run_;
  std::shared_ptr<void> file_;
  std::unique_ptr<ManifestReader> reader_;
  bool older_ = false;
  JournalRun older_run_;
  bool older_damaged_ = false;
  std::vector<JournalFile> older_files_;
};

// The runs in the journal, newest first, each summed up (a damaged one says so).
std::error_code ListJournalRuns(const JournalPlace& place, std::vector<JournalRun>& runs);

// Which run a user means: empty for the newest not undone yet, a number N for the N-th newest as
// `--runs` lists them, or a prefix of one run's id; with `folder`, the newest run of that folder
// (by the folder's identity). The run's id, or an error whose message says why none.
std::error_code FindRun(const JournalPlace& place, const std::string& asked,
                        const std::string& folder, std::string& id);

// Leaves room for one more run within the bounds.
void DropOldRuns(const JournalPlace& place, const FolderRef& journal);

// Removes the run `id` (its old texts with it), or every run when `id` is "all". A run that a run
// or an undo holds is not removed. How many were removed.
std::error_code ForgetRuns(const JournalPlace& place, const std::string& id, std::size_t& removed);

// The journal's own errors.
enum class JournalError {
  Damaged = 1,        // a run's manifest is not what this program writes
  NoRun,              // no such run
  Ambiguous,          // a prefix that several runs share
  NotTheFolder,       // the target folder is not the folder the run changed
  InsideJournal,      // the target folder is the journal's or inside it
  ChangedSinceRun,    // a file no longer holds what the run wrote
  NoLongerThere,      // a file the run replaced is gone
  NotRegularAnyMore,  // something else has its name now
  KeptTextMissing,    // the old text a record names is not in the journal
  KeptTextDamaged,    // it is, but not as it was kept
  Unrecorded,         // an old text kept by a run cut short that no record names
  NameNotKept,        // a file whose path no record could hold, so that no undo could find it
};
std::error_code MakeError(JournalError error);

}  // namespace tovr
