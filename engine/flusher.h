// Flushes the run's own files, many at a time, on a pool of threads. Each new file is handed over
// as soon as it is written, so that the disk works while the walk reads on, and the file system can
// group the flushes in flight into few journal commits. One flush of the whole file system (syncfs)
// would be fewer calls, but it writes out every other program's data too: on a busy server its cost
// would be everyone else's, and it would force their data out early.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "engine/platform.h"

namespace tovr {

class Flusher {
 public:
  struct Ticket {
    std::mutex lock;
    std::condition_variable done_changed;
    bool done = false;
    std::error_code error;
    std::error_code Wait();
  };

  // The file's data to disk, then the file closed.
  static std::shared_ptr<Ticket> FlushAndClose(FileHandle file, std::string path);
  // The file's data to disk; the file stays the caller's, open until the ticket is done.
  static std::shared_ptr<Ticket> Flush(NativeFile file, std::string path);
  // A folder's new names to disk; the folder stays held until then.
  static std::shared_ptr<Ticket> FlushFolder(std::shared_ptr<FolderRef> folder);
  // Any other work that waits on the disk, such as writing a new file and flushing it; `bytes` is
  // what it holds in memory until done. Jobs holding more than a few megabytes between them wait
  // for room, so that texts handed over cost a bounded amount of memory.
  static std::shared_ptr<Ticket> Do(std::function<std::error_code()> work, std::size_t bytes);
};

}  // namespace tovr
