#include "engine/journal_store.h"

#include <algorithm>
#include <charconv>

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
    }
    return "unknown error";
  }
};

constexpr std::string_view kSizeName = "size";

bool IsRunId(const std::string& name) {
  return name.size() > 24 && name[8] == 'T' && name[22] == 'Z' && name[0] >= '0' &&
         name[0] <= '9';
}

// The bytes on disk a run's folder takes, as the run last wrote them down: read from one small file,
// so that the bound is kept without reading every kept file at each start.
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

// Every run, newest first, summed up.
std::error_code Candidates(const JournalPlace& place, std::vector<Candidate>& out) {
  out.clear();
  std::shared_ptr<FolderRef> journal;
  std::error_code error = OpenJournal(place, false, journal);
  // No journal yet is an empty one.
  if (error == std::errc::no_such_file_or_directory) return {};
  if (error) return error;
  const std::vector<std::string> ids = RunFolders(*journal, error);
  if (error) return error;
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    std::shared_ptr<FolderRef> run;
    Candidate candidate{*it, {}};
    RunManifest manifest;
    if (OpenPrivateSubfolder(*journal, *it, false, run) || manifest.Open(run)) {
      // A run folder without a manifest is a run that was never written down: nothing to list.
      continue;
    }
    candidate.Run = manifest.Summary(*it);
    out.push_back(std::move(candidate));
  }
  return {};
}

}  // namespace

std::error_code MakeError(JournalError error) {
  static const JournalErrors category;
  return std::error_code(static_cast<int>(error), category);
}

std::error_code DefaultJournalPlace(JournalPlace& place) {
  return DefaultJournalFolder(place.Folder);
}

std::error_code OpenJournal(const JournalPlace& place, bool create,
                            std::shared_ptr<FolderRef>& out) {
  out.reset();
  if (place.Folder.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  std::shared_ptr<FolderRef> folder;
  if (create) {
    if (std::error_code error = OpenPrivateFolder(place.Folder, folder)) return error;
  } else {
    OpenFolder open;
    std::error_code error = open.OpenRoot(place.Folder);
    if (!error) error = open.Open(place.Folder, nullptr);
    if (error) return error;
    folder = open.Held();
  }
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
    older_damaged_ = read.Status != ReadStatus::Ok ||
                     !ParseOlderManifest(read.Bytes, older_run_, &older_files_);
    older_run_.OlderFormat = true;
    const FileRead undone = ReadHeldFile(*run, "undone", buffer);
    if (undone.Status == ReadStatus::Ok) older_run_.Undone.assign(undone.Bytes);
    return {};
  }
  if (error) return error;
  if (kind != EntryKind::Regular) return MakeError(JournalError::Damaged);
  file_ = file;
  reader_ = std::make_unique<ManifestReader>(
      [file](char* to, std::size_t count, std::uint64_t offset) {
        return platform::ReadAt(*file, to, count, offset, {});
      });
  return {};
}

JournalRun RunManifest::Summary(const std::string& id) {
  JournalRun run;
  if (older_) {
    run = older_run_;
    run.Damaged = older_damaged_;
  } else if (!reader_->ReadSummary(run)) {
    run.Damaged = true;
  }
  run.Id = id;
  return run;
}

std::error_code ListJournalRuns(const JournalPlace& place, std::vector<JournalRun>& runs) {
  runs.clear();
  std::vector<Candidate> candidates;
  if (std::error_code error = Candidates(place, candidates)) return error;
  for (Candidate& candidate : candidates) runs.push_back(std::move(candidate.Run));
  return {};
}

std::error_code FindRun(const JournalPlace& place, const std::string& spec,
                        const std::string& folder, std::string& id) {
  id.clear();
  std::vector<Candidate> candidates;
  if (std::error_code error = Candidates(place, candidates)) return error;
  FileId wanted;
  if (!folder.empty()) {
    OpenFolder open;
    if (std::error_code error = open.OpenRoot(RootPath(folder))) return error;
    if (std::error_code error = open.Open(RootPath(folder), nullptr)) return error;
    if (std::error_code error = platform::FolderIdOf(*open.Held(), wanted)) return error;
  }
  std::vector<const Candidate*> matching;
  for (const Candidate& candidate : candidates)
    if (folder.empty() || candidate.Run.TargetId == wanted) matching.push_back(&candidate);
  std::size_t index = 0;
  const bool by_number =
      !spec.empty() && spec.size() <= 6 &&
      std::all_of(spec.begin(), spec.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
      std::from_chars(spec.data(), spec.data() + spec.size(), index).ec == std::errc();
  const Candidate* found = nullptr;
  if (spec.empty()) {
    // The newest that is not undone yet; a damaged one on the way is said, never stepped over.
    for (const Candidate* candidate : matching) {
      if (candidate->Run.Damaged) {
        id = candidate->Id;
        return MakeError(JournalError::Damaged);
      }
      if (candidate->Run.Undone.empty()) {
        found = candidate;
        break;
      }
    }
    // Every run undone: the newest is named, so that the user hears it was undone already.
    if (found == nullptr && !matching.empty()) found = matching.front();
  } else if (by_number) {
    if (index >= 1 && index <= matching.size()) found = matching[index - 1];
  } else {
    for (const Candidate* candidate : matching) {
      if (candidate->Id.compare(0, spec.size(), spec) != 0) continue;
      if (found != nullptr) return MakeError(JournalError::Ambiguous);
      found = candidate;
    }
  }
  if (found == nullptr) return MakeError(JournalError::NoRun);
  id = found->Id;
  return {};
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
    // Let go of it first: Windows removes no folder that is held open.
    lock.Reset();
    run.reset();
    RemovePrivateFolder(journal, *it);
  }
}

std::error_code ForgetRuns(const JournalPlace& place, const std::string& id,
                           std::size_t& removed) {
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
    lock.Reset();
    run.reset();
    if (!RemovePrivateFolder(*journal, run_id)) ++removed;
  }
  if (removed == 0 && id != "all" && !busy) return MakeError(JournalError::NoRun);
  return busy;
}

}  // namespace tovr
