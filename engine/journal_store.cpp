#include "engine/journal_store.h"

#include <algorithm>

namespace tovr {

std::error_code DefaultJournalPlace(JournalPlace& place) {
  return DefaultJournalFolder(place.Folder);
}

std::vector<std::string> RunFolders(const FolderRef& journal, std::error_code& error) {
  FolderListing listing;
  error = ListHeldFolder(journal, listing);
  std::vector<std::string> ids;
  for (const std::string& name : listing.Subfolders) {
    if (name.size() > 24 && name[8] == 'T' && name[22] == 'Z' && name[0] >= '0' && name[0] <= '9')
      ids.push_back(name);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool ReadRun(const FolderRef& journal, const std::string& id, JournalRun& run) {
  std::shared_ptr<FolderRef> folder;
  if (OpenPrivateSubfolder(journal, id, false, folder)) return false;
  ByteBuffer buffer;
  const FileRead read = ReadHeldFile(*folder, std::string(kManifestName), buffer);
  if (read.Status != ReadStatus::Ok) return false;
  run.Id = id;
  return ParseManifest(read.Bytes, run);
}

void DropOldRuns(const JournalPlace& place, const FolderRef& journal) {
  std::error_code error;
  const std::vector<std::string> ids = RunFolders(journal, error);
  std::uint64_t bytes = 0;
  std::size_t kept = 0;
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    std::uint64_t size = 0;
    PrivateFolderBytes(journal, *it, size);
    if (kept + 1 < place.MaxRuns && bytes + size <= place.MaxBytes) {
      ++kept;
      bytes += size;
      continue;
    }
    RemovePrivateFolder(journal, *it);
  }
}

std::error_code ListJournalRuns(const JournalPlace& place, std::vector<JournalRun>& runs) {
  runs.clear();
  std::shared_ptr<FolderRef> journal;
  OpenFolder open;
  std::error_code error = open.OpenRoot(place.Folder);
  // No journal yet is an empty one.
  if (error == std::errc::no_such_file_or_directory) return {};
  if (error) return error;
  error = open.Open(place.Folder, nullptr);
  if (error) return error;
  journal = open.Held();
  const std::vector<std::string> ids = RunFolders(*journal, error);
  if (error) return error;
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    JournalRun run;
    if (ReadRun(*journal, *it, run)) runs.push_back(std::move(run));
  }
  return {};
}

}  // namespace tovr
