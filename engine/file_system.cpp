#include "engine/file_system.h"

#include <algorithm>
#include <array>
#include <atomic>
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

constexpr std::size_t kFaultPoints = static_cast<std::size_t>(FaultPoint::ResolveBeneath) + 1;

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

// A test's hook at one step of the file layer; called outside the lock, as it may do file work.
class StepHook {
 public:
  void Set(std::function<void(const std::string&)> hook) {
    const std::lock_guard<std::mutex> hold(PlanLock());
    set_.store(static_cast<bool>(hook), std::memory_order_relaxed);
    hook_ = std::move(hook);
  }
  void Call(const std::string& path) {
    // The look-ahead's threads come by here for every file: no lock unless a test set a hook.
    if (!set_.load(std::memory_order_relaxed)) return;
    std::function<void(const std::string&)> hook;
    {
      const std::lock_guard<std::mutex> hold(PlanLock());
      hook = hook_;
    }
    if (hook) hook(path);
  }

 private:
  std::atomic<bool> set_{false};
  std::function<void(const std::string&)> hook_;
};

StepHook& BeforeReplaceHook() {
  static StepHook hook;
  return hook;
}

StepHook& AfterOpenHook() {
  static StepHook hook;
  return hook;
}

void BeforeReplace(const std::string& path) { BeforeReplaceHook().Call(path); }
void AfterOpen(const std::string& path) { AfterOpenHook().Call(path); }

}  // namespace

void SetAfterOpenHook(std::function<void(const std::string& path)> hook) {
  AfterOpenHook().Set(std::move(hook));
}

void SetBeforeReplaceHook(std::function<void(const std::string& path)> hook) {
  BeforeReplaceHook().Set(std::move(hook));
}

namespace {

class RunErrors : public std::error_category {
 public:
  const char* name() const noexcept override { return "tovr"; }
  std::string message(int value) const override {
    switch (static_cast<RunError>(value)) {
      case RunError::OutsideTarget:
        return "link leads outside the target folder";
      case RunError::ChangedDuringRun:
        return "changed during the run";
      case RunError::NotText:
        return "not a text file";
      case RunError::LeftByInterruptedRun:
        return "left by an interrupted run";
      case RunError::NotEnoughMemory:
        return "not enough memory";
      case RunError::CannotRemoveOwnFiles:
        return "files cannot be removed from this folder";
      case RunError::CannotKeepOldText:
        return "its old text cannot be kept in the run journal";
    }
    return "unknown error";
  }
};

}  // namespace

bool IsTemporaryName(std::string_view name) {
  constexpr std::size_t kRandom = 6;
  if (name.size() < kRandom + 2 || name.front() != '.') return false;
  const std::string_view stem = name.substr(0, name.size() - kRandom);
  if (!stem.ends_with(".tovr-new-") && !stem.ends_with(".tovr-backup-")) return false;
  return std::all_of(name.end() - kRandom, name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

namespace {

std::mutex& TemporariesLock() {
  static std::mutex lock;
  return lock;
}

std::unordered_set<std::string>& Temporaries() {
  static std::unordered_set<std::string> names;
  return names;
}

// The temporary files this process has made and not yet removed or put in place.
void NoteTemporary(const std::string& name, bool exists) {
  const std::lock_guard<std::mutex> hold(TemporariesLock());
  if (exists) {
    Temporaries().insert(name);
  } else {
    Temporaries().erase(name);
  }
}

}  // namespace

bool IsOwnTemporary(const std::string& name) {
  const std::lock_guard<std::mutex> hold(TemporariesLock());
  return Temporaries().count(name) != 0;
}

const std::error_category& RunErrorCategory() {
  static const RunErrors category;
  return category;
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

// A look's reading, the same on every system once the file is open: up to the size it had then,
// pieces of at most 256 KiB, each beginning with the last `overlap` bytes of the one before.
// `read(to, count, offset)` gives how many bytes it read, 0 at the end, or -1 on an error.
template <typename Read>
LookStatus LookInPieces(std::size_t size, ByteBuffer& buffer, std::size_t overlap,
                        const std::function<bool(std::string_view piece)>& see, Read&& read) {
  // Small pages are read whole in one call; larger ones a piece at a time.
  constexpr std::size_t kPiece = std::size_t{1} << 18;
  const std::size_t room = std::min(size + 1, kPiece);
  char* const data = buffer.Reserve(overlap + room);
  std::size_t carried = 0;
  std::size_t done = 0;
  for (;;) {
    const long long n = read(data + carried, room, done);
    if (n < 0) return LookStatus::Failed;
    if (n == 0) return LookStatus::Done;
    done += static_cast<std::size_t>(n);
    // Grown since it was opened: being written, which the run's own read deals with.
    if (done > size) return LookStatus::Failed;
    const std::size_t have = carried + static_cast<std::size_t>(n);
    if (!see(std::string_view(data, have))) return LookStatus::Stopped;
    // A regular file that gives less than was asked has no more to give.
    if (static_cast<std::size_t>(n) < room || done == size) return LookStatus::Done;
    carried = std::min(overlap, have);
    std::memmove(data, data + have - carried, carried);
  }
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

FileRead ReadWholeFile(const std::string& path, ByteBuffer& buffer) {
  const auto slash = path.rfind(kPathSeparator);
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  OpenFolder open;
  std::error_code error = open.OpenRoot(folder);
  if (!error) error = open.Open(folder, nullptr);
  if (error) return {ReadStatus::Failed, error, {}, {}, {}, {}};
  return open.ReadFile(name, EntryKind::Unknown, path, buffer);
}

std::error_code ListFolder(const std::string& path, FolderListing& out) {
  OpenFolder folder;
  if (std::error_code error = folder.OpenRoot(path)) return error;
  return folder.Open(path, &out);
}

}  // namespace tovr
