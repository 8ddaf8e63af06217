#include "engine/look_ahead.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>
#include <utility>

#include "engine/spellings.h"

namespace tovr {
namespace {

// A folder's looks go out in jobs of this many files: few enough for both threads to share a
// folder, enough that the handing over costs little beside the files.
constexpr std::size_t kJobFiles = 16;
constexpr std::size_t kTimedJobEvery = 8;

}  // namespace

bool LookAhead::CanRuleOut(std::string_view find, const TextRules& rules) {
  return !find.empty() && (rules.KeepLineEndings || find.find_first_of("\r\n") == find.npos);
}

LookAhead::LookAhead(int threads, int most, std::string find, std::optional<Spellings> others,
                     const PairSet* pairs)
    : find_(std::move(find)),
      others_(std::move(others)),
      pairs_(pairs),
      // What begins near a piece's end is decided in the next piece, which begins with it.
      overlap_(pairs_ != nullptr ? pairs_->Longest() - 1
               : others_         ? others_->LookOverlap()
                                 : find_.size() - 1),
      most_threads_(static_cast<std::size_t>(std::max(threads, most))) {
  for (int i = 0; i < threads; ++i) StartThread();
}

void LookAhead::StartThread() {
  try {
    threads_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    // Fewer threads; the caller's own share grows.
  }
}

LookAhead::~LookAhead() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void LookAhead::Submit(FolderAhead& folder) {
  // Threads are started here, on the run's thread, which alone owns the list of them.
  // Twice as many each time, so that a cold tree soon has its reads in flight.
  if (more_wanted_.exchange(false, std::memory_order_relaxed)) {
    const std::size_t wanted =
        std::min(most_threads_, std::max<std::size_t>(2, 2 * threads_.size()));
    while (threads_.size() < wanted) {
      const std::size_t before = threads_.size();
      StartThread();
      if (threads_.size() == before) break;
    }
  }
  std::size_t pending = 0;
  std::size_t jobs = 0;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    const std::size_t count = folder.Looks.size();
    std::size_t begin = 0;
    std::size_t in_job = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (folder.Looks[i] != Look::Pending) continue;
      if (in_job == 0) begin = i;
      ++pending;
      if (++in_job == kJobFiles) {
        jobs_.push_back({&folder, begin, i + 1});
        in_job = 0;
      }
    }
    if (in_job != 0) jobs_.push_back({&folder, begin, count});
    jobs = jobs_.size();
    folder.Left.store(pending, std::memory_order_relaxed);
  }
  // A thread woken for each job, not every thread for each folder: on two cores the threads
  // woken for nothing would take the processor from the ones with work.
  for (std::size_t i = 0; i < std::min(jobs, threads_.size()); ++i) work_.notify_one();
}

void LookAhead::Wait(FolderAhead& folder) {
  std::unique_lock<std::mutex> hold(lock_);
  while (folder.Left.load(std::memory_order_acquire) != 0) {
    // The oldest jobs are this folder's: take one rather than wait for a thread to.
    if (!jobs_.empty()) {
      const Job job = jobs_.front();
      jobs_.pop_front();
      hold.unlock();
      Do(job, own_buffer_);
      hold.lock();
      continue;
    }
    done_.wait(hold);
  }
}

void LookAhead::DropWaiting() {
  const std::lock_guard<std::mutex> hold(lock_);
  for (const Job& job : jobs_) {
    std::size_t dropped = 0;
    for (std::size_t i = job.Begin; i < job.End; ++i)
      dropped += job.Folder->Looks[i] == Look::Pending;
    job.Folder->Left.fetch_sub(dropped, std::memory_order_acq_rel);
  }
  jobs_.clear();
}

void LookAhead::Work() {
  ByteBuffer buffer;
  std::size_t jobs = 0;
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    work_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    const Job job = jobs_.front();
    jobs_.pop_front();
    hold.unlock();
    // A thread's processor time is a system call to read: one job in eight is timed, which tells
    // a cold tree from a warm one as soon, since a cold one waits on nearly every file.
    if (jobs++ % kTimedJobEvery == 0) {
      DoTimed(job, buffer);
    } else {
      Do(job, buffer);
    }
    hold.lock();
  }
}

void LookAhead::DoTimed(const Job& job, ByteBuffer& buffer) {
  const auto started = std::chrono::steady_clock::now();
  const std::int64_t cpu = ThreadCpuNs();
  Do(job, buffer);
  const std::int64_t worked = ThreadCpuNs() - cpu;
  const std::int64_t passed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now() - started)
                                  .count();
  // Mostly waiting, and for long enough to be the disk rather than the scheduler.
  if (passed > 2 * worked + 2000000) more_wanted_.store(true, std::memory_order_relaxed);
}

void LookAhead::Do(const Job& job, ByteBuffer& buffer) {
  FolderAhead& folder = *job.Folder;
  std::size_t done = 0;
  for (std::size_t i = job.Begin; i < job.End; ++i) {
    if (folder.Looks[i] != Look::Pending) continue;
    try {
      folder.Looks[i] = LookAt(*folder.Folder, folder.Listing.Files[i], folder.Ids[i], buffer);
    } catch (const std::bad_alloc&) {
      // No memory for a piece: the run reads the file itself, and says so if it cannot either.
      folder.Looks[i] = Look::Examine;
    }
    ++done;
  }
  // The last look of a folder wakes the run, which may be waiting for it.
  if (folder.Left.fetch_sub(done, std::memory_order_acq_rel) == done) {
    const std::lock_guard<std::mutex> hold(lock_);
    done_.notify_all();
  }
}

Look LookAhead::LookAt(const FolderRef& folder, const std::string& name, FileId& id,
                       ByteBuffer& buffer) {
  bool first = true;
  bool ruled_out = true;
  const LookStatus status =
      LookThroughFile(folder, name, buffer, overlap_, id, [&](std::string_view piece, bool last) {
        // UTF-16 text is searched in its own code units, by the run.
        const bool first_piece = std::exchange(first, false);
        if (first_piece && StartsWithUtf16Mark(piece)) {
          ruled_out = false;
          return false;
        }
        // A page that holds only other file addresses is ruled out here, on the bytes at hand:
        // the run would read it again for nothing.
        const bool holds = pairs_ != nullptr ? pairs_->HoldsAny(piece)
                           : others_         ? others_->HoldsAnyIn(piece, first_piece, last)
                                             : ContainsText(piece, find_);
        if (holds) {
          ruled_out = false;
          return false;
        }
        return true;
      });
  if (status == LookStatus::NotRegular) return Look::NotRegular;
  return status == LookStatus::Done && ruled_out ? Look::Unchanged : Look::Examine;
}

}  // namespace tovr
