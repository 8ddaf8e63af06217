#include "window/run_queue.h"

#include <utility>

namespace tovr {

void RunQueue::AppendResultLine(std::string_view line) {
  // The line is copied before the lock is taken, so the window's thread never waits on an
  // allocation of the run's.
  Event event{EventKind::AppendLine, std::string(line)};
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

void RunQueue::ClearResultList() {
  std::lock_guard lock(mutex_);
  events_.push_back({EventKind::ClearList, {}});
}

void RunQueue::SetClearEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  events_.push_back({enabled ? EventKind::EnableClear : EventKind::DisableClear, {}});
}

void RunQueue::Finish(std::int32_t changed_count) {
  std::lock_guard lock(mutex_);
  finished_ = true;
  changed_count_ = changed_count;
}

RunQueue::Taken RunQueue::Take() {
  Taken taken;
  std::lock_guard lock(mutex_);
  // Swapping hands over the whole batch at the cost of a pointer exchange, however many lines.
  taken.Events.swap(events_);
  taken.Finished = finished_;
  taken.ChangedCount = changed_count_;
  return taken;
}

void RunQueue::Reset() {
  std::lock_guard lock(mutex_);
  events_.clear();
  finished_ = false;
  changed_count_ = 0;
}

}  // namespace tovr
