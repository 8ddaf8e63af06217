#include "engine/run_journal.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <random>
#include <utility>

#include "engine/platform.h"
#include "engine/result_lines.h"

namespace tovr {

RunJournal::~RunJournal() = default;

std::unique_ptr<RunJournal> RunJournal::Start(const JournalPlace& place,
                                              const ExchangeRequest& request,
                                              const ExchangeOptions& options,
                                              const FolderRef& target, std::error_code& error) {
  std::unique_ptr<RunJournal> journal(new RunJournal());
  try {
    error = OpenJournal(place, true, journal->journal_);
    if (error) return nullptr;
    // A run over the journal's own folder would rewrite the old texts it keeps.
    if (platform::IsWithin(*journal->journal_, target)) {
      // The journal is below the target: the run leaves it out (the run's walk is told).
    } else if (platform::IsWithin(target, *journal->journal_)) {
      error = MakeError(JournalError::InsideJournal);
      return nullptr;
    }
    DropOldRuns(place, *journal->journal_);
    JournalRun run;
    std::string stamp;
    Now(stamp, run.Started);
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::mt19937 random{std::random_device{}()};
    journal->id_ = stamp + "-";
    for (int i = 0; i < 4; ++i) journal->id_ += kLetters[random() % (sizeof kLetters - 1)];
    // Undo may be asked for from another working folder.
    std::error_code absolute_error;
    const std::filesystem::path absolute =
        std::filesystem::absolute(std::filesystem::path(request.TargetText), absolute_error);
    run.Target = absolute_error ? request.TargetText : absolute.string();
    if ((error = platform::FolderIdOf(target, run.TargetId))) return nullptr;
    run.FindText = request.FindText;
    run.ReplaceText = request.ReplaceText;
    run.Pairs = request.Pairs.size();
    run.PatternList = request.PatternList;
    run.IncludeSubfolders = request.IncludeSubfolders;
    run.KeepLineEndings = options.KeepLineEndings;
    journal->root_size_ = RootPath(request.TargetText).size();
    journal->lock_ = std::make_unique<FileHandle>();
    journal->manifest_ = std::make_unique<FileHandle>();
    error = OpenPrivateSubfolder(*journal->journal_, journal->id_, true, journal->folder_);
    if (!error) error = platform::TryLock(*journal->folder_, *journal->lock_);
    if (!error)
      error =
          platform::OpenAppend(*journal->folder_, std::string(kManifestName), *journal->manifest_);
    // The header on disk from the start, so that even a run that is killed can be found.
    if (!error) error = journal->Append(HeaderLine(run), true);
    if (!error) error = platform::FlushFolder(*journal->journal_);
    if (error) {
      journal->manifest_.reset();
      journal->lock_.reset();
      if (journal->folder_) {
        journal->folder_.reset();
        RemovePrivateFolder(*journal->journal_, journal->id_);
      }
      return nullptr;
    }
  } catch (const std::bad_alloc&) {
    error = MakeError(RunError::NotEnoughMemory);
    return nullptr;
  }
  return journal;
}

std::error_code RunJournal::Append(const std::string& line, bool flush) {
  unwritten_ += line;
  if (!flush || unwritten_.empty()) return {};
  std::error_code error = platform::WriteAll(*manifest_, unwritten_, std::string(kManifestName));
  if (!error) error = platform::FlushData(manifest_->get(), std::string(kManifestName));
  unwritten_.clear();
  if (error) broken_ = true;
  return error;
}

OldTextKeeper RunJournal::Keeper() {
  return [this](const OldText& old) { return Keep(old); };
}

std::error_code RunJournal::NoteStaged(const std::string& path, const FileId& id,
                                       const FileStamp& stamp, std::string_view old_bytes,
                                       std::string_view new_bytes, bool again) {
  std::string old_hash = HashText(old_bytes);
  std::string new_hash = HashText(new_bytes);
  const std::lock_guard lock(mutex_);
  try {
    Pending& pending = pending_[path];
    pending = Pending{};
    pending.Sequence = ++staged_;
    pending.Again = again;
    const auto found = replaced_.find(id);
    if (found != replaced_.end()) {
      // Replaced by an earlier pattern of this run: undo is to go back to the text from before
      // the run, which that pattern's record keeps.
      pending.Amends = true;
      pending.Number = found->second;
      pending.File.NewHash = std::move(new_hash);
      return {};
    }
    std::string below = PathBelow(path, root_size_);
    // Said now, before the file is touched: a record no undo could read back would make the whole
    // run's record damaged.
    if (!IsRecordablePath(below)) {
      pending_.erase(path);
      return MakeError(JournalError::NameNotKept);
    }
    pending.Number = ++files_;
    pending.File = JournalFile{pending.Number,      std::move(below),         std::move(old_hash),
                               std::move(new_hash), KeptName(pending.Number), stamp.ModifiedNs};
  } catch (const std::bad_alloc&) {
    // Without its record the file is not replaced: the keeper refuses it.
    pending_.erase(path);
  }
  return {};
}

void RunJournal::NoteRebuilt(const std::string& path, std::string_view current,
                             std::string_view rebuilt) {
  std::string old_hash = HashText(current);
  std::string new_hash = HashText(rebuilt);
  const std::lock_guard lock(mutex_);
  const auto found = pending_.find(path);
  if (found == pending_.end() || broken_) return;
  Pending& pending = found->second;
  // The text kept is the one another program left; an amended file keeps the earlier pattern's.
  if (pending.Amends) old_hash.clear();
  try {
    unwritten_ += AmendLine(pending.Number, old_hash, new_hash);
  } catch (const std::bad_alloc&) {
    broken_ = true;
  }
}

std::error_code RunJournal::WritePending() {
  if (broken_) return MakeError(RunError::CannotKeepOldText);
  try {
    // In staging order, which is the run's: undo goes through the records in the order it shows.
    std::vector<Pending*> order;
    for (auto& [path, pending] : pending_)
      if (!pending.Written) order.push_back(&pending);
    std::sort(order.begin(), order.end(),
              [](const Pending* a, const Pending* b) { return a->Sequence < b->Sequence; });
    for (Pending* pending : order) {
      pending->Written = true;
      unwritten_ += pending->Amends ? AmendLine(pending->Number, {}, pending->File.NewHash)
                                    : FileRecordLine(pending->File);
    }
  } catch (const std::bad_alloc&) {
    broken_ = true;
    return MakeError(RunError::NotEnoughMemory);
  }
  // Every record is on disk before any of its files is replaced.
  return Append({}, true);
}

void RunJournal::WriteRecords() {
  const std::lock_guard lock(mutex_);
  WritePending();
}

std::error_code RunJournal::Keep(const OldText& old) {
  const std::lock_guard lock(mutex_);
  const auto found = pending_.find(std::string(old.Path));
  if (broken_ || found == pending_.end()) return MakeError(RunError::CannotKeepOldText);
  Pending& pending = found->second;
  // A file written in place is replaced as it is staged, before its batch's records are written:
  // the records staged up to it go first, in order.
  if (!pending.Written && WritePending()) return MakeError(RunError::CannotKeepOldText);
  // Only the text from before the run is kept, not what an earlier pattern of it wrote.
  if (pending.Amends) return {};
  std::uint64_t size = 0;
  if (KeepOldTextIn(*folder_, pending.File.Kept, old, size))
    return MakeError(RunError::CannotKeepOldText);
  bytes_ += size;
  return {};
}

void RunJournal::NoteReplaced(const std::string& path, const FileId& new_id) {
  const std::lock_guard lock(mutex_);
  const auto found = pending_.find(path);
  if (found == pending_.end()) return;
  // Only a file a later pattern may rewrite is remembered: the journal's memory does not grow with
  // the files of a run that rewrites each once.
  if (found->second.Again) {
    try {
      replaced_[new_id] = found->second.Number;
    } catch (const std::bad_alloc&) {
    }
  }
  pending_.erase(found);
}

void RunJournal::WriteSize() {
  // Best effort: the size is what keeps the journal's bound cheap, not what undo needs.
  (void)WritePrivateFile(*folder_, "size", std::to_string(bytes_ + 4096));
}

void RunJournal::Checkpoint() {
  const std::lock_guard lock(mutex_);
  // What staged files failed to replace needs no record any more: their files are as they were.
  for (auto it = pending_.begin(); it != pending_.end();) {
    it = it->second.Written ? pending_.erase(it) : std::next(it);
  }
  if (unwritten_.empty() || broken_) return;
  Append({}, true);
  WriteSize();
}

std::error_code RunJournal::Finish() {
  const std::lock_guard lock(mutex_);
  std::error_code error;
  if (!broken_) error = Append(EndLine(NowShown(), files_), true);
  if (broken_ && !error) error = MakeError(RunError::CannotKeepOldText);
  if (files_ == 0 && !error) {
    // A run that replaced nothing is not one to undo: it leaves no run behind.
    manifest_.reset();
    lock_.reset();
    folder_.reset();  // Windows removes no folder that is held open
    RemovePrivateFolder(*journal_, id_);
    id_.clear();
    return {};
  }
  WriteSize();
  manifest_.reset();
  lock_.reset();
  return error;
}

}  // namespace tovr
