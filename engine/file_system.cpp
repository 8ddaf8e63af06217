#include "engine/file_system.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "engine/fault_injection.h"

namespace tovr {

char* ByteBuffer::Reserve(std::size_t size, std::size_t keep) {
  if (size > capacity_) {
    // Sized to the file (not doubled), and not zeroed: the read overwrites it. Growing while a file
    // is read (it grew, or its size was not known) doubles, so that such a file costs linear time.
    constexpr std::size_t kStep = 65536;
    std::size_t grown = keep == 0 ? size : std::max(size, capacity_ * 2);
    grown = (grown + kStep - 1) / kStep * kStep;
    std::unique_ptr<char[]> fresh(new char[grown]);
    if (keep != 0) std::memcpy(fresh.get(), data_.get(), std::min(keep, capacity_));
    data_ = std::move(fresh);
    capacity_ = grown;
  }
  return data_.get();
}

namespace {

constexpr std::size_t kFaultPoints = static_cast<std::size_t>(FaultPoint::Truncate) + 1;

struct FaultPlan {
  bool armed = false;
  FaultPoint point = FaultPoint::OpenFile;
  int error = 0;
  int skip = 0;
  std::string path_part;
  std::array<int, kFaultPoints> calls{};
};

FaultPlan& Plan() {
  static FaultPlan plan;
  return plan;
}

// Batches are put in place on a second thread, which reaches the seam too.
std::mutex& PlanLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void InjectFault(FaultPoint point, int error, int skip, std::string path_part) {
  const std::lock_guard<std::mutex> hold(PlanLock());
  FaultPlan& plan = Plan();
  plan = FaultPlan{};
  plan.armed = true;
  plan.point = point;
  plan.error = error;
  plan.skip = skip;
  plan.path_part = std::move(path_part);
}

void ClearFaults() {
  const std::lock_guard<std::mutex> hold(PlanLock());
  Plan() = FaultPlan{};
}

int FaultPointCalls(FaultPoint point) {
  const std::lock_guard<std::mutex> hold(PlanLock());
  return Plan().calls[static_cast<std::size_t>(point)];
}

namespace {

// The error to fail a call with, or 0 to make the call for real.
int InjectedError(FaultPoint point, const std::string& path) {
  const std::lock_guard<std::mutex> hold(PlanLock());
  FaultPlan& plan = Plan();
  ++plan.calls[static_cast<std::size_t>(point)];
  if (!plan.armed) return 0;
  if (point != plan.point || path.find(plan.path_part) == std::string::npos) return 0;
  if (plan.skip-- > 0) return 0;
  plan.armed = false;
  return plan.error;
}

}  // namespace
}  // namespace tovr

#ifdef _WIN32
#include "engine/file_system_win32.inc"
#else
#include "engine/file_system_posix.inc"
#endif

namespace tovr {

std::size_t ContentReplacer::Staged() const { return entries_.size(); }

bool ContentReplacer::Holds(FileId id) const { return staged_ids_.count(id) != 0; }

}  // namespace tovr
