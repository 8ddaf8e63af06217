/*
 * Implements RunQueue. The run's thread calls the ExchangeView methods, and each one queues an
 * event or updates a flag under one mutex. The window's thread drains everything with Take. Lines
 * and list changes keep their order as events. Progress and waiting are latest-value state that
 * Take clears, while the finished flag and count persist until Reset.
 */
#include "window/run_queue.h"

#include <utility>

#include "engine/journal_manifest.h"

namespace tovr {

void RunQueue::AppendResultLine(std::string_view line) {
  // The line is copied before the lock is taken, so the window's thread never waits on an
  // allocation of the run's.
  Event event{EventKind::AppendLine, std::string(line)};
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

void RunQueue::AppendResult(const ResultLine& line) {
  // FileLine is set only for results of kind File, so the window can tell rewritten files from
  // other lines.
  Event event{EventKind::AppendLine, std::string(line.Text), line.Kind == ResultKind::File};
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

void RunQueue::PreviewRewrite(std::string_view path, std::string_view old_bytes,
                              std::string_view new_bytes) {
  // The byte views are read only here, so nothing of the texts outlives the call.
  Event event{EventKind::PreviewFile, std::string(path), false, HashText(old_bytes),
              HashText(new_bytes)};
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

void RunQueue::ShowProgress(const RunCounts& counts) {
  std::lock_guard lock(mutex_);
  // Each call overwrites the last, so several reports between two Takes come out as one.
  counts_ = counts;
}

void RunQueue::ShowWaiting() {
  std::lock_guard lock(mutex_);
  waiting_ = true;
}

void RunQueue::ClearResultList() {
  std::lock_guard lock(mutex_);
  events_.push_back({EventKind::ClearList, {}});
}

void RunQueue::SetClearEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  events_.push_back({enabled ? EventKind::EnableClear : EventKind::DisableClear, {}});
}

void RunQueue::Finish(std::int32_t changed_count, const RunCounts& counts) {
  std::lock_guard lock(mutex_);
  finished_ = true;
  changed_count_ = changed_count;
  // Finish's counts replace any pending progress, even when they are the default.
  counts_ = counts;
}

RunQueue::Taken RunQueue::Take() {
  Taken taken;
  std::lock_guard lock(mutex_);
  // Swapping hands over the whole batch at the cost of a pointer exchange, however many lines.
  taken.Events.swap(events_);
  // finished_ is not cleared here, so every Take after Finish reports Finished until Reset.
  taken.Finished = finished_;
  taken.ChangedCount = changed_count_;
  // Exchanging leaves nullopt, so the next Take has Counts only if progress came in between.
  taken.Counts = std::exchange(counts_, std::nullopt);
  taken.Waiting = std::exchange(waiting_, false);
  return taken;
}

void RunQueue::Reset() {
  std::lock_guard lock(mutex_);
  events_.clear();
  finished_ = false;
  changed_count_ = 0;
  counts_.reset();
  waiting_ = false;
}

}  // namespace tovr
