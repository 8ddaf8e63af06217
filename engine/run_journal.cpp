#include "engine/run_journal.h"

#include <algorithm>
#include <filesystem>
#include <random>
#include <utility>

#include "engine/result_lines.h"

namespace tovr {

std::unique_ptr<RunJournal> RunJournal::Start(const JournalPlace& place,
                                              const ExchangeRequest& request,
                                              const ExchangeOptions& options,
                                              std::error_code& error) {
  std::shared_ptr<FolderRef> top;
  // No home folder to keep it in.
  if (place.Folder.empty()) {
    error = std::make_error_code(std::errc::no_such_file_or_directory);
    return nullptr;
  }
  error = OpenPrivateFolder(place.Folder, top);
  if (error) return nullptr;
  DropOldRuns(place, *top);
  std::unique_ptr<RunJournal> journal(new RunJournal());
  JournalRun& run = journal->run_;
  std::string stamp;
  Now(stamp, run.Started);
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937 random{std::random_device{}()};
  run.Id = stamp + "-";
  for (int i = 0; i < 4; ++i) run.Id += kLetters[random() % (sizeof kLetters - 1)];
  // Undo may be asked for from another working folder.
  std::error_code absolute_error;
  const std::filesystem::path absolute =
      std::filesystem::absolute(std::filesystem::path(request.TargetText), absolute_error);
  run.Target = absolute_error ? request.TargetText : absolute.string();
  run.FindText = request.FindText;
  run.ReplaceText = request.ReplaceText;
  run.PatternList = request.PatternList;
  run.IncludeSubfolders = request.IncludeSubfolders;
  run.KeepLineEndings = options.KeepLineEndings;
  journal->root_size_ = RootPath(request.TargetText).size();
  error = OpenPrivateSubfolder(*top, run.Id, true, journal->folder_);
  // A manifest from the start, so that even a run that is killed can be found and undone.
  if (!error) error = journal->WriteManifest(false);
  if (error) {
    RemovePrivateFolder(*top, run.Id);
    return nullptr;
  }
  return journal;
}

OldTextKeeper RunJournal::Keeper() {
  return [this](const OldText& old) { return Keep(old); };
}

void RunJournal::NoteStaged(const std::string& path, std::string_view old_bytes,
                            std::string_view new_bytes) {
  std::string old_hash = HashText(old_bytes);
  std::string new_hash = HashText(new_bytes);
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[path];
  // A file rewritten by a second pattern is undone to its text before the first.
  if (!entry.Replaced) entry.OldHash = std::move(old_hash);
  entry.StagedHash = std::move(new_hash);
}

std::error_code RunJournal::Keep(const OldText& old) {
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[std::string(old.Path)];
  // Only the text from before the run is kept, not what an earlier pattern of it wrote.
  if (entry.Replaced) return {};
  if (entry.Kept.empty()) entry.Kept = "old-" + std::to_string(++kept_count_);
  std::uint64_t size = 0;
  if (KeepOldTextIn(*folder_, entry.Kept, old, size)) return MakeError(RunError::CannotKeepOldText);
  // The old text hashed at staging is what the replace checked the file still holds.
  if (entry.OldHash.empty() && old.BytesKnown) entry.OldHash = HashText(old.Bytes);
  return {};
}

void RunJournal::NoteReplaced(const std::string& path) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(path);
  if (found == entries_.end() || found->second.Kept.empty()) return;
  Entry& entry = found->second;
  if (!entry.Replaced) order_.push_back(path);
  entry.Replaced = true;
  entry.NewHash = entry.StagedHash;
}

std::error_code RunJournal::WriteManifest(bool ended) {
  run_.Files.clear();
  for (const std::string& path : order_) {
    const Entry& entry = entries_.at(path);
    run_.Files.push_back({PathBelow(path, root_size_), entry.OldHash, entry.NewHash, entry.Kept});
  }
  if (ended) run_.Ended = NowShown();
  // Also puts the folder's new names (the kept old texts) on disk.
  std::error_code error;
  try {
    error = WritePrivateFile(*folder_, std::string(kManifestName), ManifestText(run_));
  } catch (const std::exception&) {
    return MakeError(RunError::NotEnoughMemory);
  }
  if (!error) written_count_ = order_.size();
  return error;
}

void RunJournal::Checkpoint() {
  std::lock_guard lock(mutex_);
  if (order_.size() == written_count_) return;
  // A failure here leaves the older manifest; Finish tries again and says so if it fails too.
  (void)WriteManifest(false);
}

std::error_code RunJournal::Finish() {
  std::lock_guard lock(mutex_);
  return WriteManifest(true);
}

}  // namespace tovr
