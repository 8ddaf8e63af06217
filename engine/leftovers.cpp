#include "engine/leftovers.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/journal_manifest.h"
#include "engine/journal_store.h"
#include "engine/json_values.h"
#include "engine/own_files.h"
#include "engine/result_lines.h"

namespace tovr {
namespace {

using nlohmann::json;

// One log a run folder: the run's, then each undo's in turn (one at a time: each holds the folder),
// each taking over the notes the one before left.
constexpr std::string_view kLogName = "own-files.jsonl";

// The log is rewritten with only the notes of the files still there once it is this large and
// mostly notes let go of; a run's batches keep a few thousand files noted at a time.
constexpr std::size_t kRewriteAt = std::size_t{1} << 20;
// No log this program writes comes near this; a larger one is not read.
constexpr std::uint64_t kMostLogBytes = std::uint64_t{64} << 20;
constexpr std::size_t kMostLineBytes = std::size_t{1} << 16;
constexpr int kMostDepth = 2;

std::string Dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::strict) + "\n";
}

json IdToJson(const FileId& id) { return json::array({id.Device, id.Inode}); }

bool IdFromJson(const json& value, FileId& id) {
  if (!value.is_array() || value.size() != 2 || !value[0].is_number_unsigned() ||
      !value[1].is_number_unsigned())
    return false;
  id = FileId{value[0].get<std::uint64_t>(), value[1].get<std::uint64_t>()};
  return true;
}

const json& Field(const json& object, const char* key) {
  static const json kNone;
  const auto found = object.find(key);
  return found == object.end() ? kNone : *found;
}

std::string_view RoleName(OwnFileRole role) {
  switch (role) {
    case OwnFileRole::NewText:
      return "new";
    case OwnFileRole::OldTextCopy:
      return "copy";
    case OwnFileRole::SecondName:
      break;
  }
  return "name";
}

bool RoleFromName(const json& value, OwnFileRole& role) {
  if (!value.is_string()) return false;
  const std::string& name = value.get_ref<const std::string&>();
  for (const OwnFileRole each :
       {OwnFileRole::NewText, OwnFileRole::OldTextCopy, OwnFileRole::SecondName}) {
    if (name == RoleName(each)) {
      role = each;
      return true;
    }
  }
  return false;
}

// A name of a folder's own entry: not a path, not "." or "..".
bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(kPathSeparator == '/'
                                ? std::string_view("/\0", 2)
                                : std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string TargetLine(const FileId& target) { return Dump({{"target", IdToJson(target)}}); }

bool ParseLine(std::string_view line, json& out) {
  if (line.size() > kMostLineBytes || JsonDepth(line, kMostDepth) > kMostDepth) return false;
  out = json::parse(line, nullptr, false);
  return !out.is_discarded() && out.is_object();
}

// A note as the log holds it; false for a line that is not one this program writes. A log is
// input from outside like any file: only a name of the run's own form, in a plain folder below the
// target, is ever acted on.
bool ReadNote(std::string_view line, NotedOwnFile& noted) {
  json value;
  if (!ParseLine(line, value)) return false;
  noted = NotedOwnFile{};
  if (!RoleFromName(Field(value, "role"), noted.Role) ||
      !NameFromJson(Field(value, "folder"), noted.Folder) ||
      !NameFromJson(Field(value, "name"), noted.Name))
    return false;
  noted.Identified = value.contains("id");
  if (noted.Identified && !IdFromJson(Field(value, "id"), noted.Id)) return false;
  if (!noted.Folder.empty() && !IsPlainRelativePath(noted.Folder)) return false;
  if (!IsPlainName(noted.Name) || !IsTemporaryName(noted.Name)) return false;
  if (noted.Role != OwnFileRole::OldTextCopy) return true;
  if (!NameFromJson(Field(value, "page"), noted.Page) || !IsPlainName(noted.Page) ||
      !IsHash(Field(value, "old")) || !IsHash(Field(value, "new")))
    return false;
  noted.OldHash = Field(value, "old").get<std::string>();
  noted.NewHash = Field(value, "new").get<std::string>();
  return true;
}

// The log of the run folder `run`, whole, when it is the user's own and of a size this program
// writes: its header, and its notes, each line with its "\n". False when there is none.
bool ReadLog(const FolderRef& run, ByteBuffer& buffer, std::string_view& header,
             std::vector<std::string_view>& lines) {
  const std::string name(kLogName);
  FileHandle file;
  FileStamp stamp;
  EntryKind kind = EntryKind::Unknown;
  if (platform::OpenEntry(run, name, name, file, stamp, kind) || kind != EntryKind::Regular ||
      platform::CheckOwnFile(file) || stamp.Size > kMostLogBytes)
    return false;
  const FileRead read = ReadOpened(file, name, buffer);
  if (read.Status != ReadStatus::Ok) return false;
  const std::string_view text = read.Bytes;
  const std::size_t first = text.find('\n');
  if (first == std::string_view::npos) return false;
  header = text.substr(0, first + 1);
  lines.clear();
  for (std::size_t at = first + 1; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    // A last line cut short (the machine, not the process, ended) is no note.
    if (end == std::string_view::npos) break;
    lines.push_back(text.substr(at, end + 1 - at));
    at = end + 1;
  }
  return true;
}

// Settles the log of the run folder `run`, unless a session holds the folder (`lock`: the caller
// holds it already).
void SettleRunFolder(const FolderRef& run, bool lock, const FileId& target,
                     const std::function<bool(const NotedOwnFile& noted)>& settle) {
  if (platform::CheckOwnFolder(run)) return;
  // Looked for before the lock is tried: most run folders have none, and an undo that comes for
  // a run meanwhile is never refused for a look at it.
  {
    FileHandle probe;
    FileStamp stamp;
    EntryKind kind = EntryKind::Unknown;
    const std::string name(kLogName);
    if (platform::OpenEntry(run, name, name, probe, stamp, kind)) return;
  }
  // A session that holds its run folder is alive, and its own files are its own business.
  FileHandle held;
  if (lock && platform::TryLock(run, held)) return;
  ByteBuffer buffer;
  std::string_view header;
  std::vector<std::string_view> lines;
  if (!ReadLog(run, buffer, header, lines) || header != TargetLine(target)) return;
  // A file's later note (its identity) stands for the one before it (its name).
  std::vector<NotedOwnFile> notes(lines.size());
  std::map<std::pair<std::string, std::string>, std::size_t> last;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (ReadNote(lines[i].substr(0, lines[i].size() - 1), notes[i]))
      last[{notes[i].Folder, notes[i].Name}] = i;
  }
  std::string kept(header);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto found = last.find({notes[i].Folder, notes[i].Name});
    if (found == last.end() || found->second != i) continue;
    if (!settle(notes[i])) kept.append(lines[i]);
  }
  if (kept.size() > header.size()) {
    (void)WritePrivateFile(run, std::string(kLogName), kept);
  } else {
    (void)platform::RemoveFile(run, std::string(kLogName));
  }
}

}  // namespace

std::unique_ptr<OwnFileLog> OwnFileLog::Begin(std::shared_ptr<FolderRef> run, const FileId& target,
                                              std::size_t root_size, std::error_code& error) {
  std::unique_ptr<OwnFileLog> log(new OwnFileLog());
  log->run_ = std::move(run);
  log->root_size_ = root_size;
  log->header_ = TargetLine(target);
  // The notes a session before left (a copy a page still needs) are this session's to keep.
  ByteBuffer buffer;
  std::string_view header;
  std::vector<std::string_view> lines;
  const bool carried = ReadLog(*log->run_, buffer, header, lines);
  if (carried) {
    if (header != log->header_) {
      error = MakeError(RunError::NotOwned);
      return nullptr;
    }
    for (const std::string_view line : lines) {
      log->live_.emplace(++log->last_, line);
      log->live_bytes_ += line.size();
    }
  }
  if ((error = log->Rewrite())) {
    log->file_.Reset();
    if (!carried) (void)platform::RemoveFile(*log->run_, std::string(kLogName));
    return nullptr;
  }
  return log;
}

OwnFileLog::~OwnFileLog() = default;

std::uint64_t OwnFileLog::Making(const MadeOwnFile& made) {
  std::string line;
  try {
    std::string below = PathBelow(made.Path, root_size_);
    const std::size_t slash = below.rfind('/');
    below.resize(slash == std::string::npos ? 0 : slash);
    json value = {{"role", RoleName(made.Role)},
                  {"folder", NameToJson(below)},
                  {"name", NameToJson(made.Name)}};
    if (made.Role == OwnFileRole::OldTextCopy) {
      value["page"] = NameToJson(made.Page);
      value["old"] = HashText(made.OldBytes);
      value["new"] = HashText(made.NewBytes);
    }
    line = Dump(value);
  } catch (const std::exception&) {
    return 0;
  }
  const std::lock_guard<std::mutex> hold(mutex_);
  const std::uint64_t number = last_ + 1;
  if (!Append(number, std::move(line))) return 0;
  last_ = number;
  return number;
}

void OwnFileLog::Made(std::uint64_t noted, const FileId& id) {
  const std::lock_guard<std::mutex> hold(mutex_);
  const auto found = live_.find(noted);
  if (found == live_.end()) return;
  // The same note, with the identity before its closing brace.
  std::string line;
  try {
    const std::string& named = found->second;
    line.assign(named, 0, named.size() - 2);
    line += ",\"id\":" + Dump(IdToJson(id));
    line.insert(line.size() - 1, "}");
  } catch (const std::exception&) {
    return;
  }
  Append(noted, std::move(line));
}

bool OwnFileLog::Append(std::uint64_t number, std::string line) {
  if (broken_) return false;
  // Not flushed: a note must outlive the process, which the system's cache does; a power cut that
  // takes the note takes the unflushed file too, or leaves one only reported.
  if (platform::WriteAll(file_, line, std::string(kLogName))) {
    broken_ = true;
    return false;
  }
  written_ += line.size();
  try {
    std::string& kept = live_[number];
    live_bytes_ += line.size();
    live_bytes_ -= kept.size();
    kept = std::move(line);
  } catch (const std::bad_alloc&) {
    // Written, but not kept through a rewrite: a note lost, and its file only reported.
  }
  if (written_ >= kRewriteAt && written_ / 4 > live_bytes_) (void)Rewrite();
  return true;
}

void OwnFileLog::Gone(std::uint64_t noted) {
  const std::lock_guard<std::mutex> hold(mutex_);
  const auto found = live_.find(noted);
  if (found == live_.end()) return;
  live_bytes_ -= found->second.size();
  live_.erase(found);
}

std::error_code OwnFileLog::Rewrite() {
  std::string text = header_;
  try {
    text.reserve(header_.size() + live_bytes_);
    for (const auto& [number, line] : live_) text += line;
  } catch (const std::bad_alloc&) {
    return MakeError(RunError::NotEnoughMemory);
  }
  const std::string name(kLogName);
  // Let go of first: Windows replaces no file that is open. The log is put in place whole, and
  // one that cannot be stays as it was, to be written on.
  file_.Reset();
  const std::error_code error = WritePrivateFile(*run_, name, text);
  if (!error) written_ = text.size();
  if (const std::error_code reopened = platform::OpenAppend(*run_, name, file_)) {
    broken_ = true;
    return reopened;
  }
  return error;
}

void OwnFileLog::End() {
  const std::lock_guard<std::mutex> hold(mutex_);
  if (live_.empty()) {
    file_.Reset();
    (void)platform::RemoveFile(*run_, std::string(kLogName));
    return;
  }
  if (!broken_) (void)Rewrite();
  file_.Reset();
}

Leftover RemoveLeftover(const FolderRef& folder, const NotedOwnFile& noted) {
  // Asked before it is opened: opening a device or a pipe can itself do something.
  EntryKind kind = EntryKind::Unknown;
  if (const std::error_code error = platform::KindWithoutOpening(folder, noted.Name, kind))
    return error == std::errc::no_such_file_or_directory ? Leftover::NotOurs : Leftover::Stays;
  if (kind != EntryKind::Regular && kind != EntryKind::Unknown) return Leftover::NotOurs;
  FileHandle file;
  FileStamp stamp;
  if (const std::error_code error =
          platform::OpenEntry(folder, noted.Name, noted.Name, file, stamp, kind))
    return error == std::errc::no_such_file_or_directory ? Leftover::NotOurs : Leftover::Stays;
  if (kind != EntryKind::Regular) return Leftover::NotOurs;
  if (noted.Identified) {
    if (stamp.Id != noted.Id) return Leftover::NotOurs;
    // A new text never has another name: one given it since (a link to a page renamed from it
    // among them) is someone else's.
    if (noted.Role == OwnFileRole::NewText && stamp.Links != 1) return Leftover::NotOurs;
  } else if (noted.Role == OwnFileRole::SecondName || stamp.Size != 0 || stamp.Links != 1 ||
             platform::CheckOwnFile(file)) {
    // Killed in the middle of making it: nothing is written to a file before its identity is
    // noted, so it can only be as it was made, or it is not that file.
    return Leftover::NotOurs;
  }
  if (noted.Role == OwnFileRole::OldTextCopy) {
    ByteBuffer buffer;
    const FileRead page = ReadHeldFile(folder, noted.Page, buffer);
    // A page gone or unreadable may have nothing left but this copy.
    if (page.Status != ReadStatus::Ok) return Leftover::Stays;
    const std::string hash = HashText(page.Bytes);
    if (hash != noted.OldHash && hash != noted.NewHash) return Leftover::HalfWritten;
  }
  platform::RemoveOwn(folder, noted.Name, file);
  return platform::NamesFile(folder, noted.Name, stamp.Id) ? Leftover::Stays : Leftover::Removed;
}

void SettleLeftovers(const JournalPlace& place, const FileId& target, const std::string& held_id,
                     const std::shared_ptr<FolderRef>& held,
                     const std::function<bool(const NotedOwnFile& noted)>& settle) {
  std::shared_ptr<FolderRef> journal;
  if (OpenJournal(place, false, journal)) return;
  std::error_code error;
  for (const std::string& id : RunFolders(*journal, error)) {
    if (held && id == held_id) {
      SettleRunFolder(*held, false, target, settle);
      continue;
    }
    std::shared_ptr<FolderRef> run;
    if (!OpenPrivateSubfolder(*journal, id, false, run))
      SettleRunFolder(*run, true, target, settle);
  }
}

}  // namespace tovr
