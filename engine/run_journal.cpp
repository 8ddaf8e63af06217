#include "engine/run_journal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <utility>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <nlohmann/json.hpp>

namespace tovr {
namespace {

using nlohmann::json;
constexpr std::string_view kManifest = "manifest.json";

// Names and texts are bytes, and the manifest is UTF-8: one that is not UTF-8 is kept as an array
// of its bytes, so that undo finds the very file again.
json NameToJson(const std::string& name) {
  try {
    (void)json(name).dump();
    return name;
  } catch (const json::exception&) {
    return json::binary({name.begin(), name.end()});
  }
}

std::string NameFromJson(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_binary()) return std::string(value.get_binary().begin(), value.get_binary().end());
  // A binary value comes back from the text as {"bytes": [...], "subtype": null}.
  if (value.is_object() && value.contains("bytes") && value["bytes"].is_array()) {
    std::string bytes;
    for (const json& byte : value["bytes"]) bytes += static_cast<char>(byte.get<int>());
    return bytes;
  }
  return {};
}

// UTC, to the microsecond: the run folders' names sort as the runs started.
void Now(std::string& id_part, std::string& shown) {
  using namespace std::chrono;
  const auto now = time_point_cast<microseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss time(now - day);
  char id[40];
  std::snprintf(id, sizeof id, "%04d%02u%02uT%02ld%02ld%02ld.%06ldZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                static_cast<long>(time.seconds().count()),
                static_cast<long>(time.subseconds().count()));
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02ldZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long>(time.hours().count()),
                static_cast<long>(time.minutes().count()),
                static_cast<long>(time.seconds().count()));
  id_part = id;
  shown = text;
}

std::string NowShown() {
  std::string id;
  std::string shown;
  Now(id, shown);
  return shown;
}

json ToJson(const JournalRun& run) {
  json files = json::array();
  for (const JournalFile& file : run.Files) {
    files.push_back({{"path", NameToJson(file.Path)},
                     {"old", file.OldHash},
                     {"new", file.NewHash},
                     {"kept", file.Kept}});
  }
  return {{"target", NameToJson(run.Target)},
          {"from", NameToJson(run.FindText)},
          {"to", NameToJson(run.ReplaceText)},
          {"patterns", NameToJson(run.PatternList)},
          {"subfolders", run.IncludeSubfolders},
          {"keep_line_endings", run.KeepLineEndings},
          {"started", run.Started},
          {"ended", run.Ended},
          {"undone", run.Undone},
          {"files", std::move(files)}};
}

std::string ManifestText(const JournalRun& run) {
  return ToJson(run).dump(1, ' ', false, json::error_handler_t::strict) + "\n";
}

bool FromJsonValue(const json& value, JournalRun& run) {
  if (value.is_discarded() || !value.is_object()) return false;
  run.Target = NameFromJson(value.value("target", json()));
  run.FindText = NameFromJson(value.value("from", json()));
  run.ReplaceText = NameFromJson(value.value("to", json()));
  run.PatternList = NameFromJson(value.value("patterns", json()));
  run.IncludeSubfolders = value.value("subfolders", true);
  run.KeepLineEndings = value.value("keep_line_endings", false);
  run.Started = value.value("started", "");
  run.Ended = value.value("ended", "");
  run.Undone = value.value("undone", "");
  run.Files.clear();
  for (const json& file : value.value("files", json::array())) {
    if (!file.is_object()) return false;
    run.Files.push_back({NameFromJson(file.value("path", json())), file.value("old", ""),
                         file.value("new", ""), file.value("kept", "")});
  }
  return true;
}

bool FromJson(const std::string& text, JournalRun& run) {
  // A manifest damaged by hand, with a value of the wrong type, is a run left out.
  try {
    return FromJsonValue(json::parse(text), run);
  } catch (const json::exception&) {
    return false;
  }
}

std::string JoinPath(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != kPathSeparator) path += kPathSeparator;
  path.append(name);
  return path;
}

bool ReadRun(const std::string& folder, const std::string& id, JournalRun& run) {
  ByteBuffer buffer;
  const FileRead read = ReadWholeFile(JoinPath(JoinPath(folder, id), kManifest), buffer);
  if (read.Status != ReadStatus::Ok) return false;
  run.Id = id;
  return FromJson(std::string(read.Bytes), run);
}

// The run folders, oldest first. Only names of our own making count: nothing else in the folder is
// ever removed.
std::vector<std::string> RunFolders(const std::string& folder, std::error_code& error) {
  FolderListing listing;
  error = ListFolder(folder, listing);
  std::vector<std::string> ids;
  for (const std::string& name : listing.Subfolders) {
    if (name.size() > 24 && name[8] == 'T' && name[22] == 'Z' && name[0] >= '0' && name[0] <= '9')
      ids.push_back(name);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::uint64_t FolderBytes(const std::string& path) {
  std::error_code error;
  std::uint64_t total = 0;
  for (std::filesystem::directory_iterator it(path, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code size_error;
    const auto size = it->file_size(size_error);
    if (!size_error) total += size;
  }
  return total;
}

// Leaves room for one more run: the newest runs that fit both bounds stay.
void DropOldRuns(const JournalPlace& place) {
  std::error_code error;
  std::vector<std::string> ids = RunFolders(place.Folder, error);
  std::uint64_t bytes = 0;
  std::size_t kept = 0;
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    const std::string path = JoinPath(place.Folder, *it);
    const std::uint64_t size = FolderBytes(path);
    if (kept + 1 < place.MaxRuns && bytes + size <= place.MaxBytes) {
      ++kept;
      bytes += size;
      continue;
    }
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
}

}  // namespace

std::error_code DefaultJournalPlace(JournalPlace& place) {
  return DefaultJournalFolder(place.Folder);
}

std::string HashText(std::string_view bytes) {
  const XXH128_hash_t hash = XXH3_128bits(bytes.data(), bytes.size());
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(hash.high64),
                static_cast<unsigned long long>(hash.low64));
  return text;
}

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
  DropOldRuns(place);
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
  std::string root = request.TargetText;
  if (!root.empty() && root.back() == kPathSeparator) root.pop_back();
  journal->root_size_ = root.size();
  error = OpenPrivateFolder(JoinPath(place.Folder, run.Id), journal->folder_);
  // A manifest from the start, so that even a run that is killed can be found and undone.
  if (!error) error = journal->WriteManifest(false);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove_all(JoinPath(place.Folder, run.Id), ignored);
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
    std::string below = path.substr(std::min(path.size(), root_size_ + 1));
    if (kPathSeparator != '/') std::replace(below.begin(), below.end(), kPathSeparator, '/');
    run_.Files.push_back({std::move(below), entry.OldHash, entry.NewHash, entry.Kept});
  }
  if (ended) run_.Ended = NowShown();
  // Also puts the folder's new names (the kept old texts) on disk.
  std::error_code error;
  try {
    error = WritePrivateFile(*folder_, std::string(kManifest), ManifestText(run_));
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

std::error_code ListJournalRuns(const JournalPlace& place, std::vector<JournalRun>& runs) {
  runs.clear();
  std::error_code error;
  const std::vector<std::string> ids = RunFolders(place.Folder, error);
  // No journal yet is an empty one.
  if (error == std::errc::no_such_file_or_directory) return {};
  if (error) return error;
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    JournalRun run;
    if (ReadRun(place.Folder, *it, run)) runs.push_back(std::move(run));
  }
  return {};
}

namespace {

class UndoLines {
 public:
  explicit UndoLines(ExchangeView& view) : view_(view) {}

  void Folder(const std::string& folder) {
    if (folder == folder_) return;
    folder_ = folder;
    if (folder.empty()) return;
    std::string shown = folder;
    if (kPathSeparator != '/') std::replace(shown.begin(), shown.end(), '/', kPathSeparator);
    const std::string text = "*" + std::string(1, kPathSeparator) + EscapeName(shown);
    view_.AppendResult({ResultKind::Header, text, folder_, {}, {}, 0});
  }
  void File(const std::string& name) {
    const std::string text = std::string(kFileLinePrefix) + EscapeName(name);
    view_.AppendResult({ResultKind::File, text, folder_, name, {}, 0});
  }
  void Failure(const std::string& name, const std::string& reason) {
    const std::string text =
        std::string(kFailureLinePrefix).append(EscapeName(name)).append(" : ").append(reason);
    view_.AppendResult({ResultKind::Failure, text, folder_, name, reason, 0});
  }

 private:
  ExchangeView& view_;
  std::string folder_;
};

}  // namespace

UndoSummary UndoRun(const JournalPlace& place, std::string_view id, ExchangeView& view,
                    std::error_code& error) {
  UndoSummary summary;
  error.clear();
  std::vector<JournalRun> runs;
  if ((error = ListJournalRuns(place, runs))) return summary;
  const auto found = std::find_if(
      runs.begin(), runs.end(), [&](const JournalRun& run) { return id.empty() || run.Id == id; });
  if (found == runs.end()) return summary;
  JournalRun run = std::move(*found);
  summary.Found = true;
  summary.RunId = run.Id;
  if (!run.Undone.empty()) {
    summary.AlreadyUndone = true;
    return summary;
  }
  std::shared_ptr<FolderRef> run_folder;
  const std::string run_path = JoinPath(place.Folder, run.Id);
  if ((error = OpenPrivateFolder(run_path, run_folder))) return summary;

  view.ClearResultList();
  UndoLines lines(view);
  std::string root = run.Target;
  if (!root.empty() && root.back() == kPathSeparator) root.pop_back();
  OpenFolder tree;
  const std::error_code root_error = tree.OpenRoot(root);
  ByteBuffer buffer;
  ByteBuffer old_buffer;
  // Puts one file back: an empty reason, or why it was left as it is.
  auto restore = [&](const JournalFile& file, const std::string& below,
                     const std::string& name) -> std::string {
    std::string folder = root;
    if (!below.empty()) {
      std::string native = below;
      if (kPathSeparator != '/') std::replace(native.begin(), native.end(), '/', kPathSeparator);
      folder = JoinPath(root, native);
    }
    std::error_code open_error = root_error ? root_error : tree.Open(folder, nullptr);
    FileRead read;
    if (!open_error) {
      read = tree.ReadFile(name, EntryKind::Unknown, JoinPath(folder, name), buffer);
      tree.Close();
    }
    const bool gone = open_error == std::errc::no_such_file_or_directory ||
                      (!open_error && read.Status == ReadStatus::Failed &&
                       read.Error == std::errc::no_such_file_or_directory);
    if (gone) return "no longer there";
    if (open_error) return open_error.message();
    if (read.Status == ReadStatus::Failed) return read.Error.message();
    if (read.Status != ReadStatus::Ok) return "not a regular file any more";
    if (HashText(read.Bytes) != file.NewHash) return "changed since the run";
    const FileRead old = ReadWholeFile(JoinPath(run_path, file.Kept), old_buffer);
    if (old.Status != ReadStatus::Ok || HashText(old.Bytes) != file.OldHash)
      return "its old text is missing from the journal";
    ContentReplacer replacer;
    std::error_code replace_error = replacer.Stage(read, old.Bytes);
    if (!replace_error) {
      const ReplaceResult result = replacer.Commit().front();
      replace_error = result.Error;
      if (!replace_error && !result.Replaced) replace_error = MakeError(RunError::ChangedDuringRun);
    }
    if (replace_error == MakeError(RunError::ChangedDuringRun)) return "changed since the run";
    return replace_error ? replace_error.message() : std::string();
  };
  auto split = [](const std::string& path, std::string& below, std::string& name) {
    const std::size_t slash = path.rfind('/');
    below = slash == std::string::npos ? "" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
  };
  // Last replaced first: a file the run reached twice (by two names, one pattern after another)
  // goes back step by step to its text from before the run.
  std::vector<std::string> reasons(run.Files.size());
  std::string below;
  std::string name;
  for (std::size_t i = run.Files.size(); i-- > 0;) {
    split(run.Files[i].Path, below, name);
    reasons[i] = restore(run.Files[i], below, name);
  }
  // The lines in the run's order, as the run showed them.
  for (std::size_t i = 0; i < run.Files.size(); ++i) {
    split(run.Files[i].Path, below, name);
    lines.Folder(below);
    if (reasons[i].empty()) {
      ++summary.RestoredCount;
      lines.File(name);
    } else {
      ++summary.FailureLines;
      lines.Failure(name, reasons[i]);
    }
  }
  run.Undone = NowShown();
  error = WritePrivateFile(*run_folder, std::string(kManifest), ManifestText(run));
  return summary;
}

}  // namespace tovr
