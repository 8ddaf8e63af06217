#include "engine/file_system.h"

#include <array>
#include <cstring>

#include "engine/fault_injection.h"

namespace tovr {

char* ByteBuffer::Reserve(std::size_t size) {
  if (size > capacity_) {
    // Grow geometrically so that a run over many files of rising size reallocates rarely.
    std::size_t grown = capacity_ < 65536 ? 65536 : capacity_;
    while (grown < size) grown *= 2;
    auto fresh = std::make_unique<char[]>(grown);
    if (capacity_ != 0) std::memcpy(fresh.get(), data_.get(), capacity_);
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

}  // namespace

void InjectFault(FaultPoint point, int error, int skip, std::string path_part) {
  FaultPlan& plan = Plan();
  plan = FaultPlan{};
  plan.armed = true;
  plan.point = point;
  plan.error = error;
  plan.skip = skip;
  plan.path_part = std::move(path_part);
}

void ClearFaults() { Plan() = FaultPlan{}; }

int FaultPointCalls(FaultPoint point) { return Plan().calls[static_cast<std::size_t>(point)]; }

namespace {

// The error to fail a call with, or 0 to make the call for real.
int InjectedError(FaultPoint point, const std::string& path) {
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
