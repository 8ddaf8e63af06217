// Putting a new text in place of an old one, on every system: each file wholly old or wholly new,
// with the old one's identity, and only while it is still the file that was read. The system's
// half gives the primitives (engine/platform.h); every check, retry and fall-back is here, once.
#include <cassert>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/descriptor_policy.h"
#include "engine/file_system.h"
#include "engine/flusher.h"
#include "engine/own_files.h"
#include "engine/platform.h"

namespace tovr {
namespace {

// Whether a file's bytes may have changed between two looks at it: a write changes its size or its
// modification time. (Its change time moves also when it loses a name, as a replaced file does.)
bool Edited(const FileStamp& before, const FileStamp& after) {
  return after.Size != before.Size || after.ModifiedNs != before.ModifiedNs;
}

// Opens the entry `name` as it is now: RunError::ChangedDuringRun when it is gone or is no longer
// a regular file (a link, a folder or a pipe was put in its place).
std::error_code OpenToReplace(const FolderRef& folder, const std::string& name,
                              const std::string& path, FileHandle& out, FileStamp& stamp) {
  EntryKind kind = EntryKind::Unknown;
  if (std::error_code error = platform::OpenEntry(folder, name, path, out, stamp, kind)) {
    return error == std::errc::no_such_file_or_directory ? MakeError(RunError::ChangedDuringRun)
                                                         : error;
  }
  if (kind != EntryKind::Regular) {
    out.Reset();
    return MakeError(RunError::ChangedDuringRun);
  }
  return {};
}

// An own file's note in the journal, where there is one, while the file is there.
struct Noted {
  OwnFileNotes* notes = nullptr;
  std::uint64_t number = 0;

  void Making(const MadeOwnFile& made) {
    if (notes != nullptr) number = notes->Making(made);
  }
  void Made(const FileId& id) {
    if (notes != nullptr && number != 0) notes->Made(number, id);
  }
  void Gone() {
    if (notes != nullptr && number != 0) notes->Gone(number);
    number = 0;
  }
};

// A new own file beside `made.Page`, created exclusively under a name that says what it is: noted
// by that name before it exists, and by the identity it was made with as soon as it does, so that
// a kill at any moment leaves nothing that a later run cannot prove ours.
std::error_code CreateOwnFile(const FolderRef& folder, OwnFileKind kind, MadeOwnFile made,
                              std::string& own_name, FileHandle& out, Noted& noted) {
  std::error_code error;
  const std::string path(made.Path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    own_name = OwnFileName(made.Page, kind, UniquePart());
    made.Name = own_name;
    noted.Making(made);
    error = platform::CreateExclusive(folder, own_name, path, out);
    if (!error) {
      NoteTemporary(own_name, true);
      FileStamp stamp;
      bool regular = false;
      if (noted.notes != nullptr && !platform::StampOfFile(out, stamp, regular))
        noted.Made(stamp.Id);
      return {};
    }
    // Not made (the name is another file's, or nothing can be made here): its note goes.
    noted.Gone();
    if (error != std::errc::file_exists) break;
  }
  own_name.clear();
  return error;
}

// Removes an own file, if there still is one; its note goes after it.
void DropOwnFile(const FolderRef& folder, std::string& own_name, FileHandle& file, Noted& noted) {
  if (own_name.empty()) return;
  platform::RemoveOwn(folder, own_name, file);
  NoteTemporary(own_name, false);
  noted.Gone();
  own_name.clear();
}

// The whole file's bytes from its start, flushed.
std::error_code WriteWhole(const FileHandle& file, std::string_view bytes,
                           const std::string& path) {
  if (std::error_code error = platform::Rewind(file)) return error;
  if (std::error_code error = platform::WriteAll(file, bytes, path)) return error;
  if (std::error_code error = platform::Truncate(file, bytes.size(), path)) return error;
  return platform::FlushData(file.get(), path);
}

// Where a copy of a page's old text beside it is, for a message.
std::string BesidePath(const std::string& path, const std::string& name) {
  const std::size_t separator = path.rfind(kPathSeparator);
  return separator == std::string::npos ? name : path.substr(0, separator + 1) + name;
}

// Writes `new_bytes` over the file in place, after a flushed copy of its old text has been made
// beside it: a file with several hard links must stay one file, and a file whose owner, mode or
// attributes a new file could not take keeps them by keeping its inode. A write that fails puts
// the old text back; only if even that fails is the copy left, and the failure says where.
std::error_code RewriteInPlace(const FolderRef& folder, const std::string& name,
                               const std::string& path, const FileStamp& stamp,
                               std::string_view old_bytes, std::string_view new_bytes,
                               std::int64_t modified_ns, const OldTextKeeper& keeper,
                               OwnFileNotes* notes) {
  std::string backup_name;
  FileHandle backup;
  Noted noted{notes};
  // Noted with both texts: a later run removes a copy left by a kill only while the page holds one
  // of them whole, never the only whole old text of a page left half written.
  const MadeOwnFile made{.Role = OwnFileRole::OldTextCopy,
                         .Path = path,
                         .Page = name,
                         .OldBytes = old_bytes,
                         .NewBytes = new_bytes};
  if (auto error = CreateOwnFile(folder, OwnFileKind::Backup, made, backup_name, backup, noted))
    return error;
  std::error_code error = platform::WriteAll(backup, old_bytes, path);
  if (!error) error = platform::FlushData(backup.get(), path);
  FileStamp backup_stamp;
  bool regular = false;
  if (!error) error = platform::StampOfFile(backup, backup_stamp, regular);
  if (!error) error = platform::CloseChecked(backup, path);
  if (error) {
    DropOwnFile(folder, backup_name, backup, noted);
    return error;
  }
  BeforeReplace(path);

  // The file must still be the one read, as it was read, and written through no name another user
  // put in the folder.
  FileHandle reader;
  FileStamp now;
  error = OpenToReplace(folder, name, path, reader, now);
  if (!error && now != stamp) error = MakeError(RunError::ChangedDuringRun);
  if (!error && now.Links > 1 && !platform::FolderOwnerMayHaveLinked(folder, reader))
    error = MakeError(RunError::ForeignLinks);
  if (error) {
    DropOwnFile(folder, backup_name, backup, noted);
    return error;
  }
  // The journal takes the flushed copy: the file itself is about to change under its name.
  if (keeper && keeper(OldText{&folder, backup_name, path, old_bytes, true, backup_stamp.Id})) {
    DropOwnFile(folder, backup_name, backup, noted);
    return MakeError(RunError::CannotKeepOldText);
  }
  FileHandle writer;
  platform::InPlaceState state;
  error = platform::OpenInPlace(folder, name, reader, stamp.Id, path, writer, state);
  if (error) {
    DropOwnFile(folder, backup_name, backup, noted);
    return error;
  }
  error = WriteWhole(writer, new_bytes, path);
  if (!error && modified_ns != 0) error = platform::SetModifiedTime(writer, modified_ns);
  const bool restored = !error || !WriteWhole(writer, old_bytes, path);
  platform::AfterInPlace(reader, writer, state);
  if (!platform::CloseFile(writer.Release()) && !error) error = platform::LastError();
  if (!restored) {
    // The copy is all that is left of the old text: it stays, and the line says where. No later
    // run is to remove it either.
    NoteTemporary(backup_name, false);
    noted.Gone();
    return KeptAside(error, BesidePath(path, backup_name));
  }
  DropOwnFile(folder, backup_name, backup, noted);
  return error;
}

}  // namespace

// A new file beside a page: created exclusively under a name of our own, written with the page's
// new text and the page's identity, finished (on disk, and closed where the system renames by
// name), and then renamed into the page's place or discarded. Whoever holds one settles it.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(PendingFile&& other) noexcept
      : name_(std::exchange(other.name_, {})),
        file_(std::move(other.file_)),
        id_(other.id_),
        noted_(std::exchange(other.noted_, {})) {}
  PendingFile& operator=(PendingFile&& other) noexcept {
    assert(name_.empty());
    name_ = std::exchange(other.name_, {});
    file_ = std::move(other.file_);
    id_ = other.id_;
    noted_ = std::exchange(other.noted_, {});
    return *this;
  }
  // Never left behind unsaid: renamed into place or discarded first.
  ~PendingFile() { assert(name_.empty()); }

  bool Pending() const { return !name_.empty(); }
  const std::string& Name() const { return name_; }
  FileHandle& File() { return file_; }
  // The file that holds the new text (or, for a page written in place, the page itself).
  const FileId& Id() const { return id_; }
  void SetId(const FileId& id) { id_ = id; }

  // Made beside `page` with `bytes` and `original`'s identity, and noted in `notes` (if any) while
  // it is there. `refused` tells that the new file cannot be the old one in every respect; nothing
  // is left behind then, nor on an error.
  std::error_code Write(const FolderRef& folder, const std::string& page, const std::string& path,
                        const FileHandle& original, std::string_view bytes,
                        std::int64_t modified_ns, OwnFileNotes* notes, bool& refused) {
    refused = false;
    noted_ = Noted{notes};
    if (auto error = CreateOwnFile(folder, OwnFileKind::New,
                                   MadeOwnFile{.Path = path, .Page = page}, name_, file_, noted_))
      return error;
    platform::Identity identity = platform::Identity::Kept;
    // The data first: on POSIX a write by anyone but the owner clears what the identity sets.
    std::error_code error = platform::WriteAll(file_, bytes, path);
    if (!error) error = platform::CopyIdentity(original, file_, path, identity);
    if (!error && identity == platform::Identity::Kept && modified_ns != 0)
      error = platform::SetModifiedTime(file_, modified_ns);
    FileStamp written;
    bool regular = false;
    if (!error && identity == platform::Identity::Kept)
      error = platform::StampOfFile(file_, written, regular);
    if (error || identity == platform::Identity::Refused) {
      Discard(folder);
      refused = identity == platform::Identity::Refused;
      return error;
    }
    id_ = written.Id;
    return {};
  }
  // On disk, and closed where the system renames by name (a close can fail too).
  std::error_code Finish(const std::string& path) {
    std::error_code error = platform::FlushData(file_.get(), path);
    if (!error && !platform::kRenamesByHandle) error = platform::CloseChecked(file_, path);
    return error;
  }
  // Now the page: its name is the page's.
  void Renamed() {
    NoteTemporary(name_, false);
    noted_.Gone();
    name_.clear();
    file_.Reset();
  }
  // Removed, if there still is one.
  void Discard(const FolderRef& folder) { DropOwnFile(folder, name_, file_, noted_); }

 private:
  std::string name_;  // empty once renamed into place or discarded
  // Open while it is written. Where the system renames by name, it is then handed to the flusher,
  // which closes it; where it renames by handle, it stays open until the rename.
  FileHandle file_;
  FileId id_;
  Noted noted_;
};

namespace {

// How many replaced files a commit may hold open at once for a last look: a share of what the
// process may open, so that the rest of the run never runs out.
std::size_t ReplacedToHold() {
  const std::size_t limit = platform::OpenFileLimit(0);
  return limit > 64 ? (limit - 64) / 4 : 0;
}

}  // namespace

struct ContentReplacer::Entry {
  std::shared_ptr<FolderRef> folder;
  std::string name;
  std::string path;
  PendingFile pending;  // the new file; none once written in place, or put in place
  std::shared_ptr<Flusher::Ticket> flushed;
  FileStamp stamp;                   // the original as read
  std::int64_t modified_ns = 0;      // the new text's modification time, when not now
  FileHandle replaced;               // the original once replaced, held to catch a late edit
  FileStamp replaced_as;             // and how it was then
  std::uint64_t replaced_links = 0;  // the names it had just after the rename
  // Our own second names of replaced files, to remove at the end, each with its note.
  std::vector<std::pair<std::string, Noted>> kept_names;
  std::shared_ptr<Beside> beside;  // while its new file is written on another thread
};

// A new file written on the flusher's threads, and what that job hands back to the commit.
struct ContentReplacer::Beside {
  FileHandle original;  // the file as checked, whose identity the new file takes
  std::string bytes;    // the new text, until it is on disk
  PendingFile pending;
  bool refused =
      false;  // the new file could not take the identity: the old one is written in place
  bool starved = false;  // no descriptor was to be had: written by the commit instead
};

ContentReplacer::ContentReplacer(TextRebuild rebuild) : rebuild_(std::move(rebuild)) {}

ContentReplacer::~ContentReplacer() {
  // Staged files are put in place or removed by the caller's decision, never silently here.
  assert(entries_.empty());
}

std::size_t ContentReplacer::Staged() const { return entries_.size(); }

std::size_t ContentReplacer::HeldFolders() const { return held_folders_; }

bool ContentReplacer::Holds(FileId id) const { return staged_ids_.count(id) != 0; }

// The new file written, given its identity and finished on the flusher's threads; its outcome is
// taken back at the commit (TakeBeside).
void ContentReplacer::WriteOnThread(Entry& entry, FileHandle original, std::string_view new_bytes) {
  auto beside = std::make_shared<Beside>();
  beside->original = std::move(original);
  beside->bytes.assign(new_bytes);
  entry.beside = beside;
  entry.flushed = Flusher::Do(
      [folder = entry.folder, name = entry.name, path = entry.path, modified_ns = entry.modified_ns,
       notes = notes_, beside] {
        Beside& b = *beside;
        const std::error_code error = b.pending.Write(*folder, name, path, b.original, b.bytes,
                                                      modified_ns, notes, b.refused);
        if (IsOutOfDescriptors(error)) {
          b.starved = true;
          return std::error_code{};
        }
        b.original.Reset();
        if (error || b.refused) return error;
        std::string().swap(b.bytes);
        return b.pending.Finish(path);
      },
      new_bytes.size());
}

std::error_code ContentReplacer::Stage(const FileRead& read, std::string_view new_bytes,
                                       std::int64_t modified_ns) {
  Entry entry;
  entry.folder = read.Spot.Folder;
  entry.name = read.Spot.Name;
  entry.path = read.Spot.Path;
  entry.stamp = read.Stamp;
  entry.modified_ns = modified_ns;
  if (!entry.folder) return MakeError(RunError::ChangedDuringRun);
  FolderRef& folder = *entry.folder;

  // The file is still the one read, as it was read; its identity is taken from it.
  FileHandle original;
  FileStamp now;
  if (auto error = OpenToReplace(folder, entry.name, entry.path, original, now)) return error;
  if (now != read.Stamp) return MakeError(RunError::ChangedDuringRun);

  // A new file or a backup that could not be renamed or removed again would be left behind: such a
  // folder is found before anything is made in it.
  if (!platform::CanRemoveOwnFiles(folder)) return MakeError(RunError::CannotRemoveOwnFiles);

  bool in_place = now.Links > 1;
  if (!in_place && write_on_threads_) {
    WriteOnThread(entry, std::move(original), new_bytes);
  } else if (!in_place) {
    if (auto error = entry.pending.Write(folder, entry.name, entry.path, original, new_bytes,
                                         entry.modified_ns, notes_, in_place))
      return error;
  }
  if (entry.beside) {
    // On its way to the disk, new identity and all; its outcome is taken at the commit.
  } else if (in_place) {
    original.Reset();
    if (auto error = RewriteInPlace(folder, entry.name, entry.path, read.Stamp, read.Bytes,
                                    new_bytes, entry.modified_ns, keeper_, notes_))
      return error;
    entry.pending.SetId(read.Id);
  } else if (platform::kRenamesByHandle) {
    // On its way to the disk while the run goes on.
    entry.flushed = Flusher::Flush(entry.pending.File().get(), entry.path);
  } else {
    // On its way to the disk while the run goes on; closed once flushed.
    entry.flushed = Flusher::FlushAndClose(std::move(entry.pending.File()), entry.path);
  }
  if (entries_.empty() || entries_.back().folder != entry.folder) ++held_folders_;
  // By what it was and by what it is about to be: a link read after the rename but before the run
  // took the batch's outcome back reaches the new file.
  staged_ids_.insert(read.Id);
  if (!entry.beside) staged_ids_.insert(entry.pending.Id());
  entries_.push_back(std::move(entry));
  return {};
}

// How often a file another program keeps changing is built again before it is left with its line.
constexpr int kMostRebuilds = 2;

// Puts one staged file in place: a look and a rename, and, while another program's edit keeps
// coming between the run's read and the rename, a rebuild from the text it left and another look.
// `source`, when given, holds the text an edit left in the file already replaced (`from_replaced`),
// to be taken over.
void ContentReplacer::Settle(Entry& entry, ReplaceResult& result, FileHandle source,
                             bool from_replaced, std::vector<std::shared_ptr<FolderRef>>& renamed) {
  for (int attempt = 0; !result.Error; ++attempt) {
    if (!source && LookAndRename(entry, result, source, from_replaced, renamed) != Look::Changed)
      break;
    // Another program changed the file after the run read it: its edit is not to be lost, so the
    // new text is built again from what the file holds now.
    entry.pending.Discard(*entry.folder);
    if (attempt == kMostRebuilds || !rebuild_) {
      result.Error = MakeError(RunError::ChangedDuringRun);
      break;
    }
    if (RebuildFrom(entry, result, source, from_replaced) == Rebuilt::Done) break;
    source.Reset();
    from_replaced = false;
    result.Replaced = false;
  }
  entry.pending.Discard(*entry.folder);
}

// The page looked at once more: while it is still the file read, as it was read, and the new file
// still ours, its old text goes to the journal and the new file takes its name. Changed: `source`
// holds the page's current text, which another program's edit left in the page or, caught just
// after the rename, in the file replaced (`from_replaced`).
ContentReplacer::Look ContentReplacer::LookAndRename(
    Entry& entry, ReplaceResult& result, FileHandle& source, bool& from_replaced,
    std::vector<std::shared_ptr<FolderRef>>& renamed) {
  FolderRef& folder = *entry.folder;
  BeforeReplace(entry.path);
  FileHandle original;
  FileStamp now;
  EntryKind kind = EntryKind::Unknown;
  // Beside the walk, which opens folders and files too: under a low limit on open files the
  // descriptor is waited for, a little, rather than the file given up.
  result.Error = WaitingForADescriptor(
      [&] { return platform::OpenEntry(folder, entry.name, entry.path, original, now, kind); });
  if (result.Error) return Look::Failed;
  if (kind != EntryKind::Regular) {
    result.Error = MakeError(RunError::ChangedDuringRun);
    return Look::Failed;
  }
  if (now != entry.stamp ||
      !platform::StillOurs(folder, entry.pending.Name(), entry.pending.Id())) {
    source = std::move(original);
    return Look::Changed;
  }
  // Nothing is replaced before its old text is in the journal.
  if (keeper_ && keeper_(OldText{&folder, entry.name, entry.path, {}, false, now.Id})) {
    result.Error = MakeError(RunError::CannotKeepOldText);
    return Look::Failed;
  }
  if (renaming_) renaming_(entry.pending.Id());
  BeforeRename(entry.path);
  std::string kept_name;
  result.Error = platform::RenameOver(folder, entry.pending.Name(), entry.pending.File(),
                                      entry.name, original, kept_name, entry.path);
  if (!kept_name.empty()) {
    // Noted once the rename is done: a kill within it leaves a name that a later run reports.
    Noted noted{notes_};
    noted.Making({.Role = OwnFileRole::SecondName,
                  .Name = kept_name,
                  .Path = entry.path,
                  .Page = entry.name});
    noted.Made(now.Id);
    entry.kept_names.emplace_back(kept_name, noted);
  }
  if (result.Error) return Look::Failed;
  AfterRename(entry.path);
  entry.pending.Renamed();
  result.Replaced = true;
  result.NewId = entry.pending.Id();
  if (renamed.empty() || renamed.back() != entry.folder) renamed.push_back(entry.folder);
  return CatchEditAtRename(entry, result, std::move(original), now, source, from_replaced);
}

// An edit that reached the old file between the last look and the rename is in the file just
// replaced, `original`, which was `now` at the look: its text is taken over from there (Changed).
ContentReplacer::Look ContentReplacer::CatchEditAtRename(Entry& entry, ReplaceResult& result,
                                                         FileHandle original, const FileStamp& now,
                                                         FileHandle& source, bool& from_replaced) {
  FileStamp after;
  bool regular = false;
  const bool looked = original && !platform::StampOfFile(original, after, regular);
  // The names the replaced file still has now (ours, where the system made us keep one): a name
  // added later would be another program's.
  if (looked) entry.replaced_links = after.Links;
  if (!looked || !Edited(now, after)) {
    // Looked at again once the folder is flushed, for an edit a little later still, while the
    // descriptors that takes are to be had: a low limit on open files costs that last look,
    // never a file.
    if (held_replaced_ < most_replaced_) {
      ++held_replaced_;
      entry.replaced = std::move(original);
      entry.replaced_as = after;
    }
    return Look::Renamed;
  }
  FileHandle current;
  if (OpenToReplace(*entry.folder, entry.name, entry.path, current, entry.stamp)) {
    result.Error = MakeError(RunError::ChangedDuringRun);
    return Look::Failed;
  }
  from_replaced = true;
  source = std::move(original);
  return Look::Changed;
}

// The page's new text built again from `source`, the text another program left: a new file beside
// it (Staged, to be looked at and renamed), or Done: written in place, no longer to be rewritten,
// or failed.
ContentReplacer::Rebuilt ContentReplacer::RebuildFrom(Entry& entry, ReplaceResult& result,
                                                      FileHandle& source, bool from_replaced) {
  FolderRef& folder = *entry.folder;
  ByteBuffer buffer;
  const FileRead again = ReadOpened(source, entry.path, buffer);
  if (again.Status != ReadStatus::Ok) {
    result.Error =
        again.Status == ReadStatus::Failed ? again.Error : MakeError(RunError::ChangedDuringRun);
    return Rebuilt::Done;
  }
  std::string new_text;
  if (!rebuild_(entry.path, again.Bytes, new_text)) {
    // It no longer needs rewriting; but an edit caught in the replaced file must come back.
    if (!from_replaced) return Rebuilt::Done;
    new_text.assign(again.Bytes);
  }
  if (!from_replaced) entry.stamp = again.Stamp;
  // A replaced file has lost the name it had: one link fewer.
  bool refused = again.Stamp.Links > (from_replaced ? entry.replaced_links : 1u);
  if (!refused) {
    result.Error = entry.pending.Write(folder, entry.name, entry.path, source, new_text,
                                       entry.modified_ns, notes_, refused);
    if (!result.Error && !refused) result.Error = entry.pending.Finish(entry.path);
  }
  if (result.Error) return Rebuilt::Done;
  if (!refused) return Rebuilt::Staged;
  if (from_replaced) {
    result.Error = MakeError(RunError::ChangedDuringRun);
    return Rebuilt::Done;
  }
  source.Reset();
  result.Error = RewriteInPlace(folder, entry.name, entry.path, again.Stamp, again.Bytes, new_text,
                                entry.modified_ns, keeper_, notes_);
  if (!result.Error) {
    result.Replaced = true;
    result.NewId = again.Id;
  }
  return Rebuilt::Done;
}

// Takes over the new file written on another thread, finishing what that thread could not do.
void ContentReplacer::TakeBeside(Entry& entry, ReplaceResult& result) {
  const std::shared_ptr<Beside> beside = std::move(entry.beside);
  entry.pending = std::move(beside->pending);
  if (result.Error) return;
  FolderRef& folder = *entry.folder;
  if (beside->starved) {
    // Out of descriptors there; here the batch's other new files have let go of theirs.
    result.Error = entry.pending.Write(folder, entry.name, entry.path, beside->original,
                                       beside->bytes, entry.modified_ns, notes_, beside->refused);
    beside->original.Reset();
    if (!result.Error && !beside->refused) result.Error = entry.pending.Finish(entry.path);
  }
  if (result.Error || !beside->refused) return;
  // The new file could not be the old one in every respect: the old one is written in place, while
  // it is still as it was read.
  FileHandle original;
  FileStamp now;
  result.Error = OpenToReplace(folder, entry.name, entry.path, original, now);
  ByteBuffer buffer;
  FileRead again;
  if (!result.Error) again = ReadOpened(original, entry.path, buffer);
  original.Reset();
  if (!result.Error && (again.Status != ReadStatus::Ok || again.Stamp != entry.stamp))
    result.Error =
        again.Status == ReadStatus::Failed ? again.Error : MakeError(RunError::ChangedDuringRun);
  if (!result.Error)
    result.Error = RewriteInPlace(folder, entry.name, entry.path, entry.stamp, again.Bytes,
                                  beside->bytes, entry.modified_ns, keeper_, notes_);
  if (result.Error) return;
  result.Replaced = true;
  result.NewId = entry.stamp.Id;
}

// Every staged file's new text on disk, and the outcome of those written on other threads taken
// back.
void ContentReplacer::TakeFlushed(std::vector<ReplaceResult>& results) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& entry = entries_[i];
    // No original is replaced before its new text is on disk.
    if (entry.flushed) results[i].Error = entry.flushed->Wait();
    if (entry.beside) {
      TakeBeside(entry, results[i]);
    } else if (!entry.pending.Pending()) {
      // Written in place as it was staged.
      results[i].Replaced = true;
      results[i].NewId = entry.pending.Id();
    }
  }
}

// Each new file put in place, or removed where its staging failed.
void ContentReplacer::SettleAll(std::vector<ReplaceResult>& results,
                                std::vector<std::shared_ptr<FolderRef>>& renamed) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& entry = entries_[i];
    if (!entry.pending.Pending()) continue;
    if (results[i].Error) {
      entry.pending.Discard(*entry.folder);
      continue;
    }
    Settle(entry, results[i], FileHandle(), false, renamed);
  }
}

// An edit that reached a replaced file through a descriptor opened before the rename, and written
// after it, is in that file now: taken over while it is still to be had.
void ContentReplacer::TakeOverLateEdits(std::vector<ReplaceResult>& results) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& entry = entries_[i];
    if (!entry.replaced) continue;
    FileStamp after;
    bool regular = false;
    const bool edited =
        !platform::StampOfFile(entry.replaced, after, regular) && Edited(entry.replaced_as, after);
    // A file nobody edited stays held: its last close waits for the disk to free its blocks, which
    // CloseReplaced lets the flusher's threads wait for, many at once, rather than one by one here.
    if (!edited) continue;
    FileHandle current;
    if (OpenToReplace(*entry.folder, entry.name, entry.path, current, entry.stamp)) continue;
    current.Reset();
    FileHandle source = std::move(entry.replaced);
    results[i].Error.clear();
    std::vector<std::shared_ptr<FolderRef>> again;
    Settle(entry, results[i], std::move(source), true, again);
    if (!again.empty()) platform::FlushFolder(*entry.folder);
  }
}

// The last close of a replaced file frees its blocks, which can wait on the disk (a discard):
// closed on the flusher's threads, a share each, and waited for.
void ContentReplacer::CloseReplaced() {
  constexpr std::size_t kClosesAJob = 32;
  std::vector<std::shared_ptr<Flusher::Ticket>> closes;
  auto closing = std::make_shared<std::vector<FileHandle>>();
  const auto send_closes = [&] {
    if (closing->empty()) return;
    closes.push_back(Flusher::Do(
        [closing] {
          closing->clear();
          return std::error_code{};
        },
        0));
    closing = std::make_shared<std::vector<FileHandle>>();
  };
  for (Entry& entry : entries_) {
    if (entry.replaced) {
      closing->push_back(std::move(entry.replaced));
      if (closing->size() == kClosesAJob) send_closes();
    }
  }
  send_closes();
  for (const auto& ticket : closes) ticket->Wait();
}

std::vector<ReplaceResult> ContentReplacer::Commit() {
  held_replaced_ = 0;
  most_replaced_ = ReplacedToHold();
  std::vector<ReplaceResult> results(entries_.size());
  TakeFlushed(results);
  std::vector<std::shared_ptr<FolderRef>> renamed;
  SettleAll(results, renamed);
  // The renames themselves reach the disk with a flush of their folders. The new texts are in place
  // and readable whatever this reports, so it does not turn a rewrite into a failure.
  std::vector<std::shared_ptr<Flusher::Ticket>> folder_flushes;
  for (const auto& folder : renamed) folder_flushes.push_back(Flusher::FlushFolder(folder));
  for (const auto& ticket : folder_flushes) ticket->Wait();
  TakeOverLateEdits(results);
  CloseReplaced();
  for (Entry& entry : entries_) {
    for (auto& [name, noted] : entry.kept_names) {
      FileHandle none;
      DropOwnFile(*entry.folder, name, none, noted);
    }
  }
  entries_.clear();
  staged_ids_.clear();
  held_folders_ = 0;
  return results;
}

void ContentReplacer::Discard() {
  for (Entry& entry : entries_) {
    // A new file still on its way to the disk is let go of by the flusher first.
    if (entry.flushed) entry.flushed->Wait();
    if (entry.beside) {
      entry.pending = std::move(entry.beside->pending);
      entry.beside.reset();
    }
    entry.pending.Discard(*entry.folder);
  }
  entries_.clear();
  staged_ids_.clear();
  held_folders_ = 0;
}

}  // namespace tovr
