// The run journal's recorder: what a real run replaces, kept outside the target folder as the run
// goes, so that the run can be taken back byte for byte (undo_run.h).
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
#include "engine/journal_store.h"

namespace tovr {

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

}  // namespace tovr
