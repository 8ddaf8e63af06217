#include "engine/flusher.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace tovr {
namespace {

// What the jobs waiting or under way may hold in memory between them, unless one alone holds more.
constexpr std::size_t kBytesInFlight = std::size_t{8} << 20;

struct Job {
  std::function<std::error_code()> work;     // when set, the whole job
  std::size_t bytes = 0;                     // held by `work` until it is done
  FileHandle file;                           // flushed, then closed
  NativeFile borrowed = platform::NoFile();  // flushed only
  std::shared_ptr<FolderRef> folder;
  std::string path;
  std::shared_ptr<Flusher::Ticket> ticket;
};

void Run(Job& job) {
  std::error_code error;
  if (job.work) {
    error = job.work();
    job.work = nullptr;
  } else if (job.folder) {
    error = platform::FlushFolder(*job.folder);
    job.folder.reset();
  } else if (!job.file) {
    error = platform::FlushData(job.borrowed, job.path);
  } else {
    error = platform::FlushData(job.file.get(), job.path);
    const std::error_code closed = platform::CloseChecked(job.file, job.path);
    if (!error) error = closed;
  }
  const std::lock_guard<std::mutex> hold(job.ticket->lock);
  job.ticket->error = error;
  job.ticket->done = true;
  job.ticket->done_changed.notify_all();
}

class Pool {
 public:
  static Pool& Get() {
    static Pool pool;
    return pool;
  }

  void Submit(Job job) {
    {
      std::unique_lock<std::mutex> hold(lock_);
      if (Start()) {
        // Each job holds a file or a folder open: the number in flight is bounded.
        // Under a low limit on open files (set in this very process, perhaps), fewer wait at a
        // time.
        const std::size_t limit = platform::OpenFileLimit(0);
        const std::size_t in_flight =
            std::clamp<std::size_t>(limit > 32 ? (limit - 32) / 8 : 1, 1, 64);
        room_.wait(hold, [&] {
          return queue_.size() < in_flight && (bytes_ == 0 || bytes_ + job.bytes <= kBytesInFlight);
        });
        bytes_ += job.bytes;
        queue_.push_back(std::move(job));
        work_.notify_one();
        return;
      }
    }
    // No thread to be had: the flush is made here.
    Run(job);
  }

 private:
  static constexpr std::size_t kThreads = 8;  // they wait on the disk, not on the processor

  Pool() {
    platform::OnForkInChild([] { Get().AfterFork(); });
  }
  ~Pool() {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
      work_.notify_all();
    }
    for (std::thread& thread : threads_) thread.join();
  }

  // A child made by fork has none of its parent's threads, and the parent's waits left the locks
  // in a state that means nothing here: the child, alone in its process, starts afresh. The
  // parent's thread handles name no thread here and are let go of.
  void AfterFork() {
    new (&lock_) std::mutex;
    new (&work_) std::condition_variable;
    new (&room_) std::condition_variable;
    new std::vector<std::thread>(std::move(threads_));
    threads_.clear();
    for (Job& job : queue_) {
      job.file.Release();
      new std::shared_ptr<FolderRef>(std::move(job.folder));
    }
    for (Job& job : queue_) new std::function<std::error_code()>(std::move(job.work));
    queue_.clear();
    bytes_ = 0;
    stopping_ = false;
    failed_ = false;
  }

  // Starts the threads once; false when none can be started.
  bool Start() {
    if (!threads_.empty()) return true;
    if (failed_) return false;
    try {
      for (std::size_t i = 0; i < kThreads; ++i) threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      if (threads_.empty()) failed_ = true;
    }
    return !threads_.empty();
  }

  void Work() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> hold(lock_);
        work_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
        room_.notify_all();
      }
      const std::size_t bytes = job.bytes;
      Run(job);
      if (bytes != 0) {
        const std::lock_guard<std::mutex> hold(lock_);
        bytes_ -= bytes;
        room_.notify_all();
      }
    }
  }

  std::mutex lock_;
  std::condition_variable work_;
  std::condition_variable room_;
  std::deque<Job> queue_;
  std::vector<std::thread> threads_;
  std::size_t bytes_ = 0;  // held by the jobs queued or under way
  bool stopping_ = false;
  bool failed_ = false;
};

}  // namespace

std::error_code Flusher::Ticket::Wait() {
  std::unique_lock<std::mutex> hold(lock);
  done_changed.wait(hold, [&] { return done; });
  return error;
}

std::shared_ptr<Flusher::Ticket> Flusher::FlushAndClose(FileHandle file, std::string path) {
  auto ticket = std::make_shared<Ticket>();
  Job job;
  job.file = std::move(file);
  job.path = std::move(path);
  job.ticket = ticket;
  Pool::Get().Submit(std::move(job));
  return ticket;
}

std::shared_ptr<Flusher::Ticket> Flusher::FlushFolder(std::shared_ptr<FolderRef> folder) {
  auto ticket = std::make_shared<Ticket>();
  Job job;
  job.folder = std::move(folder);
  job.ticket = ticket;
  Pool::Get().Submit(std::move(job));
  return ticket;
}

std::shared_ptr<Flusher::Ticket> Flusher::Do(std::function<std::error_code()> work,
                                             std::size_t bytes) {
  auto ticket = std::make_shared<Ticket>();
  Job job;
  job.work = std::move(work);
  job.bytes = bytes;
  job.ticket = ticket;
  Pool::Get().Submit(std::move(job));
  return ticket;
}

std::shared_ptr<Flusher::Ticket> Flusher::Flush(NativeFile file, std::string path) {
  auto ticket = std::make_shared<Ticket>();
  Job job;
  job.borrowed = file;
  job.path = std::move(path);
  job.ticket = ticket;
  Pool::Get().Submit(std::move(job));
  return ticket;
}

}  // namespace tovr
