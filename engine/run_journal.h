// The run journal's recorder: what a real run replaces, kept outside the target folder as the run
// goes, so that the run can be taken back byte for byte (undo_run.h). Each file's record is on
// disk before the file is replaced, and its old text is kept just before; the records are appended,
// so that the journal costs the same per file at any size and its memory does not grow with the
// run.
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

class FileHandle;

// The journal of one run in progress. Thread-safe: a batch is put in place beside the walk.
class RunJournal {
 public:
  // Drops old runs beyond the bounds and opens the new run's folder, held (locked) until the run
  // ends. Null with `error` set when the journal cannot be written; the run then goes on without
  // it. `target` is the target folder, open, whose identity the run records.
  static std::unique_ptr<RunJournal> Start(const JournalPlace& place,
                                           const ExchangeRequest& request,
                                           const ExchangeOptions& options, const FolderRef& target,
                                           std::error_code& error);
  ~RunJournal();

  // The journal's folder, which the run must never take for a folder of pages.
  const std::shared_ptr<FolderRef>& Folder() const { return journal_; }
  // The run's own folder in it, held (locked) until the run ends.
  const std::shared_ptr<FolderRef>& RunFolder() const { return folder_; }

  // For the replacer: keeps each file's old text before it is replaced.
  OldTextKeeper Keeper();
  // A file about to be staged, by the path the run reached it by: `id` is the file read, `again`
  // whether a later pattern may rewrite it in this run. An error when the file's record cannot be
  // kept: the file is then not to be replaced.
  std::error_code NoteStaged(const std::string& path, const FileId& id, const FileStamp& stamp,
                             std::string_view old_bytes, std::string_view new_bytes, bool again);
  // A file staged under `path` was rebuilt from another program's edit of it.
  void NoteRebuilt(const std::string& path, std::string_view current, std::string_view rebuilt);
  // Puts the records of what is staged on disk: called before the staged files are put in place.
  void WriteRecords();
  // The file staged last under `path` is now in place as the file `new_id`.
  void NoteReplaced(const std::string& path, const FileId& new_id);
  // Brings the manifest up to date after a batch; nothing when there is nothing new.
  void Checkpoint();
  // Writes the run's end. A run that replaced nothing leaves nothing in the journal.
  std::error_code Finish();
  // The run's id, empty once a run that replaced nothing has removed itself.
  const std::string& Id() const { return id_; }

 private:
  struct Pending {
    std::uint64_t Sequence = 0;  // in staging order
    std::uint64_t Number = 0;    // the file's record; or the record a later pattern amends
    bool Amends = false;
    bool Again = false;
    bool Written = false;  // its record line is on disk
    JournalFile File;
  };
  RunJournal() = default;
  std::error_code Keep(const OldText& old);
  std::error_code Append(const std::string& line, bool flush);
  // Appends the records not yet written, in staging order, and flushes them.
  std::error_code WritePending();
  void WriteSize();

  std::mutex mutex_;
  std::shared_ptr<FolderRef> journal_;
  std::shared_ptr<FolderRef> folder_;
  std::unique_ptr<FileHandle> lock_;
  std::unique_ptr<FileHandle> manifest_;
  std::string id_;
  std::size_t root_size_ = 0;
  std::uint64_t files_ = 0;
  std::uint64_t staged_ = 0;
  std::uint64_t bytes_ = 0;  // on disk, of what the run keeps
  bool broken_ = false;      // the manifest could not be written: nothing more is replaced
  std::string unwritten_;    // lines appended since the last flush
  // The files staged and not yet in place, by path: at most two batches.
  std::unordered_map<std::string, Pending> pending_;
  // Files this run replaced that a later pattern may rewrite, by what they are now: a later
  // pattern may reach one by another name, a link, which only its identity tells.
  std::unordered_map<FileId, std::uint64_t, FileIdHash> replaced_;
};

}  // namespace tovr
