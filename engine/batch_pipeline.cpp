#include "engine/batch_pipeline.h"

#include <system_error>
#include <utility>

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

std::unique_ptr<ContentReplacer> BatchPipeline::NewBatch() const {
  auto batch = std::make_unique<ContentReplacer>(rebuild_);
  if (keeper_) batch->SetOldTextKeeper(keeper_);
  return batch;
}

bool BatchPipeline::Holds(const FileId& id) const {
  return staging_->Holds(id) || (sent_ && sent_->ids.count(id) != 0);
}

bool BatchPipeline::Send() {
  // The ids are taken before the commit starts, which empties them.
  std::unordered_set<FileId, FileIdHash> ids = staging_->StagedIds();
  ContentReplacer* committing = staging_.get();
  std::future<std::vector<ReplaceResult>> results;
  try {
    results = std::async(std::launch::async, [committing] { return committing->Commit(); });
  } catch (const std::system_error&) {
    return false;
  }
  sent_.emplace(SentBatch{std::exchange(staging_, NewBatch()), std::move(ids), std::move(results)});
  return true;
}

std::vector<ReplaceResult> BatchPipeline::Receive() {
  std::vector<ReplaceResult> results = sent_->results.get();
  sent_.reset();
  return results;
}

}  // namespace tovr
