// Looking through the selected files ahead of the run, on threads of its own: most pages do not
// hold the text, and finding that out (open, read, search) is nearly all a scan costs. The walk
// hands over each folder as it lists it; the run, a few folders behind, takes the folder back with
// every file either ruled out or left for it to read and rewrite itself, in the walk's order. A
// look only ever rules a file out (or finds it is no regular file); whatever it cannot be sure of,
// or fails at, the run reads itself, with all its checks, as if nobody had looked.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/file_system.h"
#include "engine/rewrite_file.h"
#include "engine/spellings.h"
#include "engine/text_pairs.h"

namespace tovr {

enum class Look : unsigned char {
  NotSelected,  // the pattern does not select the file
  Pending,      // to be looked at
  Examine,      // for the run to read
  Unchanged,    // does not hold the text: nothing to do
  NotRegular,   // no regular file: never read
};

// One folder of the walk, between its listing and the run's step through it.
struct FolderAhead {
  std::string Path;
  std::error_code Error;  // set: the folder could not be listed
  FolderListing Listing;  // from the folder itself, or kept from the first pattern's walk
  std::shared_ptr<FolderRef> Folder;  // held from its listing on, where a file is to be read
  std::vector<Look> Looks;            // one for each of Listing.Files
  std::vector<FileId> Ids;            // of the files looked at
  std::size_t Selected = 0;
  std::atomic<std::size_t> Left{0};  // looks not yet done
};

class LookAhead {
 public:
  // Whether a look can rule a file out for these texts: it searches the bytes as they are, which
  // is what the rewrite does too unless the find text holds a line end that the rewrite would
  // first join the lines for.
  static bool CanRuleOut(std::string_view find, const TextRules& rules);

  // Starts up to `threads` threads; fewer when the system gives fewer. More, up to `most`, are
  // started while the threads wait on the disk more than they work: a cold cache wants many
  // reads in flight, a warm one no more threads than cores.
  // `others`: the spellings of a file URL `find`; a file that holds another of them is left for
  // the run too, and one that holds neither it nor the text is ruled out, whatever other file
  // URLs it holds.
  // `pairs`: in place of `find`, a run of many pairs, which rules out a file that holds no FROM.
  LookAhead(int threads, int most, std::string find, std::optional<Spellings> others = {},
            const PairSet* pairs = nullptr);
  ~LookAhead();
  LookAhead(const LookAhead&) = delete;
  LookAhead& operator=(const LookAhead&) = delete;

  // Looks through the folder's Pending files; `folder.Folder` must be held.
  void Submit(FolderAhead& folder);
  // Until every look of `folder` is done; the caller takes its share of the looks meanwhile.
  void Wait(FolderAhead& folder);
  // Drops the looks no thread has begun, leaving them Pending: for a run that is stopping.
  void DropWaiting();

 private:
  struct Job {
    FolderAhead* Folder;
    std::size_t Begin;
    std::size_t End;
  };
  void Work();
  void StartThread();
  // Looks through a job, and asks for another thread when that mostly waited on the disk.
  void DoTimed(const Job& job, ByteBuffer& buffer);
  void Do(const Job& job, ByteBuffer& buffer);
  Look LookAt(const FolderRef& folder, const std::string& name, FileId& id, ByteBuffer& buffer);

  const std::string find_;
  const std::optional<Spellings> others_;
  const PairSet* const pairs_;
  const std::size_t overlap_;  // the bytes each piece of a look begins with from the one before
  std::mutex lock_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  const std::size_t most_threads_;
  std::atomic<bool> more_wanted_{false};
  ByteBuffer own_buffer_;  // for the looks the waiting caller takes
  std::vector<std::thread> threads_;
};

}  // namespace tovr
