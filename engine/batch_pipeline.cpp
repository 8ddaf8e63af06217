#include "engine/batch_pipeline.h"

#include <cstddef>
#include <system_error>
#include <utility>

#include "engine/platform.h"

namespace tovr {

BatchPipeline::BatchPipeline(TextRebuild rebuild)
    : rebuild_(std::move(rebuild)), staging_(NewBatch()) {}

// A batch still out is waited for: its files are being replaced and must be done whole.
BatchPipeline::~BatchPipeline() {
  if (sent_ && sent_->results.valid()) sent_->results.wait();
}

void BatchPipeline::SetOldTextKeeper(OldTextKeeper keeper) {
  keeper_ = std::move(keeper);
  staging_->SetOldTextKeeper(keeper_);
}

void BatchPipeline::SetOwnFileNotes(OwnFileNotes* notes) {
  notes_ = notes;
  staging_->SetOwnFileNotes(notes_);
}

void BatchPipeline::WriteOnThreads(bool on) {
  write_on_threads_ = on;
  if (staging_->Staged() == 0) staging_ = NewBatch();
}

std::unique_ptr<ContentReplacer> BatchPipeline::NewBatch() const {
  auto batch = std::make_unique<ContentReplacer>(rebuild_);
  if (keeper_) batch->SetOldTextKeeper(keeper_);
  batch->SetOwnFileNotes(notes_);
  // Each file written on a thread holds two descriptors until it is done: under a low limit the
  // files are written one at a time, here, as they always could be.
  constexpr std::size_t kEnoughOpenFiles = 256;
  batch->WriteOnThreads(write_on_threads_ && platform::OpenFileLimit(0) >= kEnoughOpenFiles);
  return batch;
}

bool BatchPipeline::Holds(const FileId& id) const {
  if (staging_->Holds(id)) return true;
  if (!sent_) return false;
  if (sent_->ids.count(id) != 0) return true;
  const std::lock_guard<std::mutex> hold(sent_->renamed->lock);
  return sent_->renamed->ids.count(id) != 0;
}

bool BatchPipeline::Send() {
  // The ids are taken before the commit starts, which empties them. A new file written on another
  // thread is known by its identity only once the commit is about to put it in place.
  std::unordered_set<FileId, FileIdHash> ids = staging_->StagedIds();
  auto renamed = std::make_shared<Renamed>();
  ContentReplacer* committing = staging_.get();
  committing->SetRenaming([renamed](const FileId& id) {
    const std::lock_guard<std::mutex> hold(renamed->lock);
    renamed->ids.insert(id);
  });
  std::future<std::vector<ReplaceResult>> results;
  try {
    results = std::async(std::launch::async, [committing] { return committing->Commit(); });
  } catch (const std::system_error&) {
    committing->SetRenaming({});
    return false;
  }
  sent_.emplace(SentBatch{std::exchange(staging_, NewBatch()), std::move(ids), std::move(renamed),
                          std::move(results)});
  return true;
}

std::vector<ReplaceResult> BatchPipeline::Receive() {
  std::vector<ReplaceResult> results = sent_->results.get();
  sent_.reset();
  return results;
}

}  // namespace tovr
