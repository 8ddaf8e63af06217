#include "engine/journal_store.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "engine/platform.h"
#include "engine/result_lines.h"

namespace tovr {
namespace {

class JournalErrors : public std::error_category {
 public:
  const char* name() const noexcept override { return "tovr-journal"; }
  std::string message(int value) const override {
    switch (static_cast<JournalError>(value)) {
      case JournalError::Damaged:
        return "its record is damaged";
      case JournalError::NoRun:
        return "no such run in the journal";
      case JournalError::Ambiguous:
        return "more than one run's id begins so";
      case JournalError::NotTheFolder:
        return "the folder there now is not the folder the run changed";
      case JournalError::InsideJournal:
        return "it is the run journal's folder or inside it";
      case JournalError::ChangedSinceRun:
        return "changed since the run";
      case JournalError::NoLongerThere:
        return "no longer there";
      case JournalError::NotRegularAnyMore:
        return "not a regular file any more";
      case JournalError::KeptTextMissing:
        return "its old text is missing from the journal";
      case JournalError::KeptTextDamaged:
        return "its old text in the journal is damaged, so it is left as it is";
      case JournalError::Unrecorded:
        return "an old text that no record names (the run was cut short); it stays in the journal";
      case JournalError::NameNotKept:
        return "its path cannot be kept in the run journal, so it is left as it is";
    }
    return "unknown error";
  }
};

constexpr std::string_view kSizeName = "size";

bool IsRunId(const std::string& name) {
  return name.size() > 24 && name[8] == 'T' && name[22] == 'Z' && name[0] >= '0' && name[0] <= '9';
}

// The bytes on disk a run's folder takes, as the run last wrote them down: read from one small
// file, so that the bound is kept without reading every kept file at each start.
std::uint64_t RecordedSize(const FolderRef& run) {
  ByteBuffer buffer;
  const FileRead read = ReadHeldFile(run, std::string(kSizeName), buffer);
  std::uint64_t size = 0;
  if (read.Status != ReadStatus::Ok) return 0;
  std::from_chars(read.Bytes.data(), read.Bytes.data() + read.Bytes.size(), size);
  return size;
}

struct Candidate {
  std::string Id;
  JournalRun Run;
};

// The runs, newest first, each summed up only when asked for: choosing a run reads no more
// manifests than it must.
class Candidates {
 public:
  std::error_code Open(const JournalPlace& place) {
    std::error_code error = OpenJournal(place, false, journal_);
    // No journal yet is an empty one.
    if (error == std::errc::no_such_file_or_directory) return {};
    if (error) return error;
    ids_ = RunFolders(*journal_, error);
    std::reverse(ids_.begin(), ids_.end());
    return error;
  }
  std::size_t Size() const { return ids_.size(); }
  const std::string& Id(std::size_t i) const { return ids_[i]; }
  // The run's summary; false for a folder that holds no manifest (a run never written down).
  bool Summary(std::size_t i, JournalRun& run) const {
    std::shared_ptr<FolderRef> folder;
    RunManifest manifest;
    if (OpenPrivateSubfolder(*journal_, ids_[i], false, folder) || manifest.Open(folder))
      return false;
    run = manifest.Summary(ids_[i]);
    return true;
  }

 private:
  std::shared_ptr<FolderRef> journal_;
  std::vector<std::string> ids_;
};

}  // namespace

std::error_code MakeError(JournalError error) {
  static const JournalErrors category;
  return std::error_code(static_cast<int>(error), category);
}

std::error_code DefaultJournalPlace(JournalPlace& place) {
  return DefaultJournalFolder(place.Folder, place.PassedOver);
}

std::error_code OpenJournal(const JournalPlace& place, bool create,
                            std::shared_ptr<FolderRef>& out) {
  out.reset();
  if (place.Folder.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  std::shared_ptr<FolderRef> folder;
  if (std::error_code error = OpenPrivateFolder(place.Folder, create, folder)) return error;
  if (std::error_code error = platform::CheckOwnFolder(*folder)) return error;
  out = std::move(folder);
  return {};
}

std::vector<std::string> RunFolders(const FolderRef& journal, std::error_code& error) {
  FolderListing listing;
  error = ListHeldFolder(journal, listing);
  std::vector<std::string> ids;
  for (const std::string& name : listing.Subfolders)
    if (IsRunId(name)) ids.push_back(name);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::error_code RunManifest::Open(const std::shared_ptr<FolderRef>& run) {
  run_ = run;
  if (std::error_code error = platform::CheckOwnFolder(*run)) return error;
  auto file = std::make_shared<FileHandle>();
  FileStamp stamp;
  EntryKind kind = EntryKind::Unknown;
  std::error_code error = platform::OpenEntry(*run, std::string(kManifestName),
                                              std::string(kManifestName), *file, stamp, kind);
  if (error == std::errc::no_such_file_or_directory) {
    // A run of an earlier version: its manifest is one document, read whole.
    older_ = true;
    ByteBuffer buffer;
    const FileRead read = ReadHeldFile(*run, std::string(kOlderManifestName), buffer);
    if (read.Status == ReadStatus::Failed) return read.Error;
    older_damaged_ =
        read.Status != ReadStatus::Ok || !ParseOlderManifest(read.Bytes, older_run_, &older_files_);
    older_run_.OlderFormat = true;
    const FileRead undone = ReadHeldFile(*run, "undone", buffer);
    if (undone.Status == ReadStatus::Ok) older_run_.Undone.assign(undone.Bytes);
    return {};
  }
  if (error) return error;
  if (kind != EntryKind::Regular) return MakeError(JournalError::Damaged);
  file_ = file;
  reader_ =
      std::make_unique<ManifestReader>([file](char* to, std::size_t count, std::uint64_t offset) {
        return platform::ReadAt(*file, to, count, offset, {});
      });
  return {};
}

JournalRun RunManifest::Summary(const std::string& id, const ManifestReader::Seen& seen) {
  JournalRun run;
  if (older_) {
    run = older_run_;
    run.Damaged = older_damaged_;
    if (seen)
      for (const JournalFile& file : older_files_) seen(ManifestReader::Line::File, file);
  } else if (!reader_->ReadSummary(run, seen)) {
    run.Damaged = true;
  }
  run.Id = id;
  return run;
}

std::error_code ListJournalRuns(const JournalPlace& place, std::vector<JournalRun>& runs) {
  runs.clear();
  Candidates candidates;
  if (std::error_code error = candidates.Open(place)) return error;
  for (std::size_t i = 0; i < candidates.Size(); ++i) {
    JournalRun run;
    if (candidates.Summary(i, run)) runs.push_back(std::move(run));
  }
  return {};
}

std::error_code FindRun(const JournalPlace& place, const std::string& asked,
                        const std::string& folder, std::string& id) {
  id.clear();
  Candidates candidates;
  if (std::error_code error = candidates.Open(place)) return error;
  FileId wanted;
  if (!folder.empty()) {
    OpenFolder open;
    if (std::error_code error = open.OpenRoot(RootPath(folder))) return error;
    if (std::error_code error = open.Open(RootPath(folder), nullptr)) return error;
    if (std::error_code error = platform::FolderIdOf(*open.Held(), wanted)) return error;
  }
  std::size_t number = 0;
  const bool by_number =
      !asked.empty() && asked.size() <= 6 &&
      std::all_of(asked.begin(), asked.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
      std::from_chars(asked.data(), asked.data() + asked.size(), number).ec == std::errc();
  std::size_t matched = 0;
  std::string newest;
  for (std::size_t i = 0; i < candidates.Size(); ++i) {
    const std::string& candidate = candidates.Id(i);
    if (!asked.empty() && !by_number && candidate.compare(0, asked.size(), asked) != 0) continue;
    JournalRun run;
    if (!candidates.Summary(i, run)) continue;
    // A damaged run on the way is said, never stepped over: what it holds is not known.
    if (run.Damaged && (asked.empty() || !by_number)) {
      id = candidate;
      return MakeError(JournalError::Damaged);
    }
    if (!folder.empty() && (run.Damaged || run.TargetId != wanted)) continue;
    ++matched;
    if (by_number) {
      if (matched != number) continue;
      id = candidate;
      return run.Damaged ? MakeError(JournalError::Damaged) : std::error_code();
    }
    if (!asked.empty()) {
      if (!id.empty()) return MakeError(JournalError::Ambiguous);
      id = candidate;
      continue;
    }
    if (newest.empty()) newest = candidate;
    if (run.Undone.empty()) {
      id = candidate;
      return {};
    }
  }
  // Every run undone: the newest is named, so that the user hears it was undone already.
  if (id.empty()) id = newest;
  return id.empty() ? MakeError(JournalError::NoRun) : std::error_code();
}

void DropOldRuns(const JournalPlace& place, const FolderRef& journal) {
  std::error_code error;
  const std::vector<std::string> ids = RunFolders(journal, error);
  std::uint64_t bytes = 0;
  std::size_t kept = 0;
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    std::shared_ptr<FolderRef> run;
    if (OpenPrivateSubfolder(journal, *it, false, run)) continue;
    // A run or an undo that holds the run is never cut short.
    FileHandle lock;
    if (platform::TryLock(*run, lock)) {
      ++kept;
      continue;
    }
    const bool newest = it == ids.rbegin();
    const std::uint64_t size = RecordedSize(*run);
    if (newest || (kept + 1 < place.MaxRuns && bytes + size <= place.MaxBytes)) {
      ++kept;
      bytes += size;
      continue;
    }
    if (!platform::kRemovesHeldFolders) {
      lock.Reset();
      run.reset();
    }
    RemovePrivateFolder(journal, *it);
  }
}

std::error_code ForgetRuns(const JournalPlace& place, const std::string& id, std::size_t& removed) {
  removed = 0;
  std::shared_ptr<FolderRef> journal;
  if (std::error_code error = OpenJournal(place, false, journal)) return error;
  std::error_code error;
  const std::vector<std::string> ids = RunFolders(*journal, error);
  if (error) return error;
  std::error_code busy;
  for (const std::string& run_id : ids) {
    if (id != "all" && run_id != id) continue;
    std::shared_ptr<FolderRef> run;
    if (OpenPrivateSubfolder(*journal, run_id, false, run)) continue;
    FileHandle lock;
    if (std::error_code held = platform::TryLock(*run, lock)) {
      busy = held;
      continue;
    }
    if (!platform::kRemovesHeldFolders) {
      lock.Reset();
      run.reset();
    }
    if (!RemovePrivateFolder(*journal, run_id)) ++removed;
  }
  if (removed == 0 && id != "all" && !busy) return MakeError(JournalError::NoRun);
  return busy;
}

namespace {

// Copies `old`'s text into the new file `copy`: the bytes the replacer holds, or the file's own.
std::error_code CopyOldText(const OldText& old, const std::string& path, const FileHandle& copy) {
  if (old.BytesKnown) return platform::WriteAll(copy, old.Bytes, path);
  FileHandle source;
  FileStamp stamp;
  EntryKind kind = EntryKind::Regular;
  if (std::error_code error =
          platform::OpenEntry(*old.Folder, std::string(old.Name), path, source, stamp, kind))
    return error;
  // Something else under the page's name since the replacer's look is no old text of the page.
  if (kind != EntryKind::Regular) return MakeError(RunError::ChangedDuringRun);
  std::vector<char> chunk(1 << 16);
  for (std::uint64_t at = 0;;) {
    const long long n = platform::ReadAt(source, chunk.data(), chunk.size(), at, path);
    if (n < 0) return platform::LastError();
    if (n == 0) return {};
    at += static_cast<std::uint64_t>(n);
    if (std::error_code error = platform::WriteAll(
            copy, std::string_view(chunk.data(), static_cast<std::size_t>(n)), path))
      return error;
  }
}

}  // namespace

std::error_code KeepOldTextIn(const FolderRef& journal, const std::string& name, const OldText& old,
                              std::uint64_t& size) {
  bool may_link = true;
  if (std::error_code error = platform::KeptSizeOf(old, size, may_link)) return error;
  if (std::error_code error = platform::RemoveFile(journal, name)) return error;
  // A second name for the old file costs nothing, and the rename that follows leaves the journal
  // its only name.
  if (may_link) {
    bool copy_instead = false;
    const std::error_code linked = platform::LinkOldFile(old, journal, name, copy_instead);
    if (!linked) {
      // The name may have been given another file since the replacer's look (a link among them,
      // which the system may have followed): the second name must be of the very file looked at.
      if (old.Id == FileId{} || platform::NamesFile(journal, name, old.Id)) return {};
      platform::RemoveFile(journal, name);
      return MakeError(RunError::ChangedDuringRun);
    }
    if (!copy_instead) return linked;
  }
  // A copy is the journal's alone, whoever could read the page.
  const std::string path(old.Path);
  FileHandle copy;
  if (std::error_code error = platform::CreatePrivateFile(journal, name, copy)) return error;
  std::error_code error = CopyOldText(old, path, copy);
  if (!error) error = platform::FlushData(copy.get(), path);
  if (!error && !platform::CloseFile(copy.Release())) error = platform::LastError();
  if (error) {
    copy.Reset();
    platform::RemoveFile(journal, name);
  }
  return error;
}

}  // namespace tovr
