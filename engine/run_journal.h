// The run journal: what each real run replaced, kept outside the target folder so that the run can
// be taken back byte for byte.
//
// One folder per run below the journal's folder, named by the run's start time (so that names sort
// as runs do) and a short random part. It holds `manifest.json` (the run's texts and patterns, its
// start and end, and per file its path below the target folder and the hashes of its old and new
// text) and, as `old-N`, the old text of each replaced file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "engine/exchange_run.h"
#include "engine/file_system.h"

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

struct JournalFile {
  std::string Path;     // below the target folder, "/" between folders
  std::string OldHash;  // XXH3-128 of the old and the new text, in hexadecimal
  std::string NewHash;
  std::string Kept;  // the name of the old text in the run's folder
};

struct JournalRun {
  std::string Id;  // the run's folder name
  std::string Started;
  std::string Ended;   // empty for a run that never ended (the process was killed)
  std::string Undone;  // when it was undone, or empty
  std::string Target;
  std::string FindText;
  std::string ReplaceText;
  std::string PatternList;
  bool IncludeSubfolders = true;
  bool KeepLineEndings = false;
  std::vector<JournalFile> Files;
};

// The text hash the journal keeps of a file's bytes.
std::string HashText(std::string_view bytes);

// The journal of one run in progress. Thread-safe: a batch is put in place beside the walk.
class RunJournal {
 public:
  // Drops old runs beyond the bounds and opens the new run's folder. Null with `error` set when
  // the journal cannot be written; the run then goes on without it.
  static std::unique_ptr<RunJournal> Start(const JournalPlace& place,
                                           const ExchangeRequest& request,
                                           const ExchangeOptions& options, std::error_code& error);

  // For the replacer: keeps each file's old text before it is replaced.
  OldTextKeeper Keeper();
  // The texts of a file about to be staged, by the path the run reached it by.
  void NoteStaged(const std::string& path, std::string_view old_bytes, std::string_view new_bytes);
  // The file staged last under `path` is now in place.
  void NoteReplaced(const std::string& path);
  // Brings the manifest up to date after a batch, so that a run killed later can still be undone
  // as far as it went; nothing when no file was replaced since.
  void Checkpoint();
  // Writes the manifest with the run's end.
  std::error_code Finish();
  const std::string& Id() const { return run_.Id; }

 private:
  struct Entry {
    std::string OldHash;
    std::string NewHash;     // of the text put in place
    std::string StagedHash;  // of the text staged last
    std::string Kept;        // empty until the old text is kept
    bool Replaced = false;
    std::size_t Order = 0;
  };
  RunJournal() = default;
  std::error_code Keep(const OldText& old);
  std::error_code WriteManifest(bool ended);

  std::mutex mutex_;
  std::shared_ptr<FolderRef> folder_;
  JournalRun run_;
  std::size_t root_size_ = 0;
  std::unordered_map<std::string, Entry> entries_;
  std::vector<std::string> order_;  // paths in the order they were first replaced
  std::size_t kept_count_ = 0;
  std::size_t written_count_ = 0;  // files in the manifest on disk
};

// The runs in the journal, newest first. A run whose manifest cannot be read is left out.
std::error_code ListJournalRuns(const JournalPlace& place, std::vector<JournalRun>& runs);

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
