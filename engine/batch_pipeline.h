// New texts staged a batch at a time and put in place beside the walk: while one full batch is
// flushed and replaces its originals on a thread of its own, the walk reads and stages the next.
// Flushing and replacing mostly wait on the disk.
#pragma once

#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "engine/file_system.h"

namespace tovr {

class BatchPipeline {
 public:
  explicit BatchPipeline(TextRebuild rebuild);
  ~BatchPipeline();
  BatchPipeline(const BatchPipeline&) = delete;
  BatchPipeline& operator=(const BatchPipeline&) = delete;

  // Given to every batch from now on.
  void SetOldTextKeeper(OldTextKeeper keeper);
  // Given to every batch from now on; kept by the caller while this pipeline lives.
  void SetOwnFileNotes(OwnFileNotes* notes);
  // New files written on the flusher's threads (ContentReplacer::WriteOnThreads), from the next
  // batch on, while the process may open files enough for them to hold theirs.
  void WriteOnThreads(bool on);

  std::error_code Stage(const FileRead& read, std::string_view new_bytes,
                        std::int64_t modified_ns = 0) {
    return staging_->Stage(read, new_bytes, modified_ns);
  }
  std::size_t Staged() const { return staging_->Staged(); }
  std::size_t HeldFolders() const { return staging_->HeldFolders(); }
  // Whether `id` still waits for its new text, in the batch being staged or the one sent.
  bool Holds(const FileId& id) const;

  // Hands the staged batch to a thread of its own, once the one sent before is received. False,
  // with nothing done, when no thread can be had.
  bool Send();
  bool Sent() const { return sent_.has_value(); }
  // Waits for the sent batch and gives its outcome, one result a staged file.
  std::vector<ReplaceResult> Receive();
  // Puts the staged batch in place here and now.
  std::vector<ReplaceResult> Commit() { return staging_->Commit(); }
  // Removes the staged batch's new files, each original left as it is.
  void Discard() { staging_->Discard(); }

 private:
  std::unique_ptr<ContentReplacer> NewBatch() const;

  // The new files a commit has begun to put in place, told as it goes.
  struct Renamed {
    mutable std::mutex lock;
    std::unordered_set<FileId, FileIdHash> ids;
  };
  struct SentBatch {
    std::unique_ptr<ContentReplacer> batch;
    std::unordered_set<FileId, FileIdHash> ids;
    std::shared_ptr<Renamed> renamed;
    std::future<std::vector<ReplaceResult>> results;
  };
  TextRebuild rebuild_;
  OldTextKeeper keeper_;
  OwnFileNotes* notes_ = nullptr;
  bool write_on_threads_ = false;
  std::unique_ptr<ContentReplacer> staging_;
  std::optional<SentBatch> sent_;
};

}  // namespace tovr
