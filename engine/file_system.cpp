#include "engine/file_system.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

#include "engine/fault_injection.h"
#include "engine/own_files.h"
#include "engine/platform.h"
#include "engine/target_patterns.h"

namespace tovr {

char* ByteBuffer::Reserve(std::size_t size, std::size_t keep) {
  if (size > capacity_) {
    // Sized to the file (not doubled), and not zeroed: the read overwrites it. Growing while a file
    // is read (it grew, or its size was not known) doubles, so that such a file costs linear time.
    constexpr std::size_t kStep = 65536;
    std::size_t grown = keep == 0 ? size : std::max(size, capacity_ * 2);
    grown = (grown + kStep - 1) / kStep * kStep;
    std::unique_ptr<char[]> fresh(new char[grown]);
    if (keep != 0) std::memcpy(fresh.get(), data_.get(), std::min(keep, capacity_));
    data_ = std::move(fresh);
    capacity_ = grown;
  }
  return data_.get();
}

namespace {

constexpr std::size_t kFaultPoints = static_cast<std::size_t>(FaultPoint::ResolveBeneath) + 1;

// The plan of the one fault armed. Its counts and its flag are read without the lock, so that a
// disarmed seam costs the file layer's calls (the look-ahead's among them) no lock at all.
struct FaultPlan {
  std::atomic<bool> armed{false};
  FaultPoint point = FaultPoint::OpenFile;
  int error = 0;
  int skip = 0;
  std::string path_part;
  std::array<std::atomic<int>, kFaultPoints> calls{};

  void Reset() {
    armed.store(false);
    point = FaultPoint::OpenFile;
    error = 0;
    skip = 0;
    path_part.clear();
    for (std::atomic<int>& count : calls) count.store(0);
  }
};

FaultPlan& Plan() {
  static FaultPlan plan;
  return plan;
}

// Batches are put in place on other threads, which reach the seam too.
std::mutex& PlanLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void InjectFault(FaultPoint point, int error, int skip, std::string path_part) {
  const std::lock_guard<std::mutex> hold(PlanLock());
  FaultPlan& plan = Plan();
  plan.Reset();
  plan.point = point;
  plan.error = error;
  plan.skip = skip;
  plan.path_part = std::move(path_part);
  plan.armed.store(true);
}

void ClearFaults() {
  const std::lock_guard<std::mutex> hold(PlanLock());
  Plan().Reset();
}

int FaultPointCalls(FaultPoint point) {
  return Plan().calls[static_cast<std::size_t>(point)].load();
}

namespace {

// A test's hook at one step of the file layer; called outside the lock, as it may do file work.
class StepHook {
 public:
  void Set(std::function<void(const std::string&)> hook) {
    const std::lock_guard<std::mutex> hold(PlanLock());
    set_.store(static_cast<bool>(hook), std::memory_order_relaxed);
    hook_ = std::move(hook);
  }
  void Call(const std::string& path) {
    // The look-ahead's threads come by here for every file: no lock unless a test set a hook.
    if (!set_.load(std::memory_order_relaxed)) return;
    std::function<void(const std::string&)> hook;
    {
      const std::lock_guard<std::mutex> hold(PlanLock());
      hook = hook_;
    }
    if (hook) hook(path);
  }

 private:
  std::atomic<bool> set_{false};
  std::function<void(const std::string&)> hook_;
};

StepHook& BeforeReplaceHook() {
  static StepHook hook;
  return hook;
}

StepHook& AfterOpenHook() {
  static StepHook hook;
  return hook;
}

StepHook& ChaseStepHook() {
  static StepHook hook;
  return hook;
}

StepHook& BeforeRenameHook() {
  static StepHook hook;
  return hook;
}

StepHook& AfterRenameHook() {
  static StepHook hook;
  return hook;
}

}  // namespace

void BeforeReplace(const std::string& path) { BeforeReplaceHook().Call(path); }
void AfterOpen(const std::string& path) { AfterOpenHook().Call(path); }
void BeforeRename(const std::string& path) { BeforeRenameHook().Call(path); }
void BeforeChaseStep(const std::string& name) { ChaseStepHook().Call(name); }

void SetChaseStepHook(std::function<void(const std::string& name)> hook) {
  ChaseStepHook().Set(std::move(hook));
}
void AfterRename(const std::string& path) { AfterRenameHook().Call(path); }

void SetBeforeRenameHook(std::function<void(const std::string& path)> hook) {
  BeforeRenameHook().Set(std::move(hook));
}

void SetAfterRenameHook(std::function<void(const std::string& path)> hook) {
  AfterRenameHook().Set(std::move(hook));
}

void SetAfterOpenHook(std::function<void(const std::string& path)> hook) {
  AfterOpenHook().Set(std::move(hook));
}

void SetBeforeReplaceHook(std::function<void(const std::string& path)> hook) {
  BeforeReplaceHook().Set(std::move(hook));
}

namespace {

class RunErrors : public std::error_category {
 public:
  const char* name() const noexcept override { return "tovr"; }
  std::string message(int value) const override {
    switch (static_cast<RunError>(value)) {
      case RunError::OutsideTarget:
        return "link leads outside the target folder";
      case RunError::ChangedDuringRun:
        return "changed during the run";
      case RunError::NotText:
        return "not a text file";
      case RunError::LeftByInterruptedRun:
        return "left by an interrupted run";
      case RunError::NotEnoughMemory:
        return "not enough memory";
      case RunError::CannotRemoveOwnFiles:
        return "files cannot be removed from this folder";
      case RunError::CannotKeepOldText:
        return "its old text cannot be kept in the run journal";
      case RunError::NotOwned:
        return "it belongs to another user, so it is not trusted";
      case RunError::WritableByOthers:
        return "other users may write it, so it is not trusted";
      case RunError::InUse:
        return "a run or an undo of it is going on";
      case RunError::InJournal:
        return "it is in the run journal's own folder, which a run leaves alone";
      case RunError::TooFewOpenFiles:
        return "the limit on open files is too low for a run: 16 at least (ulimit -n)";
      case RunError::ForeignLinks:
        return "it has other names that its folder's owner could not have given it, so it is not "
               "written through them";
      case RunError::CapabilityNotKept:
        return "its file capability would be lost and cannot be set back, so it is left as it was";
      case RunError::BadExclusion:
        return "no glob to leave folders and files out by (an empty part, \".\" or \"..\", or a "
               "\"[\" not closed), so nothing was run";
      case RunError::LeftOut:
        return "it leads into what the run leaves out";
      case RunError::HalfWritten:
        return "left half written by an interrupted run";
    }
    return "unknown error";
  }
};

}  // namespace

const std::error_category& RunErrorCategory() {
  static const RunErrors category;
  return category;
}

// The error to fail a call with, or 0 to make the call for real.
int InjectedError(FaultPoint point, const std::string& path) {
  FaultPlan& plan = Plan();
  plan.calls[static_cast<std::size_t>(point)].fetch_add(1, std::memory_order_relaxed);
  if (!plan.armed.load(std::memory_order_acquire)) return 0;
  const std::lock_guard<std::mutex> hold(PlanLock());
  if (!plan.armed.load() || point != plan.point || path.find(plan.path_part) == std::string::npos)
    return 0;
  if (plan.skip-- > 0) return 0;
  plan.armed.store(false);
  return plan.error;
}

}  // namespace tovr

namespace tovr {

void OpenFolder::LeaveOut(std::shared_ptr<FolderRef> folder) {
  left_out_ = std::move(folder);
  if (left_out_ && platform::FolderIdOf(*left_out_, left_out_id_)) left_out_.reset();
}

bool OpenFolder::IsLeftOut(const FolderRef& folder) const {
  FileId id;
  return left_out_ && !platform::FolderIdOf(folder, id) && id == left_out_id_;
}

bool OpenFolder::LeadsIntoLeftOut(const FolderRef& folder) const {
  return left_out_ && platform::IsWithin(folder, *left_out_);
}

bool OpenFolder::LeftOutBelow(std::string_view below, std::size_t from, bool folder) const {
  return exclusions_ != nullptr && IsPathLeftOut(*exclusions_, below, from, folder);
}

FileRead ReadWholeFile(const std::string& path, ByteBuffer& buffer) {
  const auto slash = path.rfind(kPathSeparator);
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  OpenFolder open;
  std::error_code error = open.OpenRoot(folder);
  if (!error) error = open.Open(folder, nullptr);
  if (error) return {ReadStatus::Failed, error, {}, {}, {}, {}};
  return open.ReadFile(name, EntryKind::Unknown, path, buffer);
}

namespace {

// The folder of the file `path` and its name there.
std::error_code SplitFilePath(const std::string& path, std::string& folder, std::string& name) {
  // Windows takes "/" between folders as well, and "C:" alone is the drive's current folder.
  const auto slash = path.find_last_of(kPathSeparator == '/' ? "/" : "\\/");
  folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..")
    return std::make_error_code(std::errc::is_a_directory);
  if (folder.size() > 1 && folder[folder.size() - 2] != ':') folder.pop_back();
  return {};
}

}  // namespace

std::error_code WriteWholeFile(const std::string& path, std::string_view bytes) {
  std::string folder;
  std::string name;
  if (std::error_code error = SplitFilePath(path, folder, name)) return error;
  OpenFolder open;
  std::error_code error = open.OpenRoot(folder);
  if (!error) error = open.Open(folder, nullptr);
  if (error) return error;
  return WritePrivateFile(*open.Held(), name, bytes);
}

void AddListedFile(FolderListing& listing, std::string_view name, EntryKind kind) {
  if (IsTemporaryName(name)) {
    listing.Temporaries.emplace_back(name);
    return;
  }
  listing.Files.emplace_back(name);
  listing.FileKinds.push_back(kind);
}

FileRead ReadOpened(const FileHandle& file, const std::string& path, ByteBuffer& buffer) {
  FileRead result;
  for (int attempt = 0;; ++attempt) {
    bool regular = false;
    if (std::error_code error = platform::StampOfFile(file, result.Stamp, regular)) {
      result.Error = error;
      return result;
    }
    if (!regular) {
      result.Status = ReadStatus::NotRegular;
      return result;
    }
    result.Id = result.Stamp.Id;
    AfterOpen(path);
    const std::size_t size = static_cast<std::size_t>(result.Stamp.Size);
    std::size_t have = 0;
    bool grew = false;
    if (size != 0) {
      try {
        // One byte more than the size, so that a file that has just grown is noticed.
        char* data = buffer.Reserve(size + 1);
        while (have <= size) {
          const long long n = platform::ReadAt(file, data + have, size + 1 - have, have, path);
          if (n < 0) {
            result.Error = platform::LastError();
            return result;
          }
          if (n == 0) break;
          have += static_cast<std::size_t>(n);
        }
        grew = have > size;
      } catch (const std::bad_alloc&) {
        result.Error = MakeError(RunError::NotEnoughMemory);
        return result;
      }
    }
    if (!grew) {
      // Files of the /proc kind, which say they are empty, read as empty.
      result.Bytes = std::string_view(have == 0 ? "" : buffer.data(), have);
      result.Status = ReadStatus::Ok;
      return result;
    }
    if (attempt == 2) {
      result.Error = MakeError(RunError::ChangedDuringRun);
      return result;
    }
  }
}

void KeepTrailAbove(HeldTrail& trail, const std::string& trail_path, const std::string& path,
                    char separator) {
  while (!trail.empty()) {
    const std::size_t held = trail.back().first;
    if (path.size() >= held && path.compare(0, held, trail_path, 0, held) == 0 &&
        (path.size() == held || path[held] == separator))
      return;
    trail.pop_back();
  }
}

FileRead OpenFolder::ReadFile(const std::string& name, EntryKind kind, const std::string& path,
                              ByteBuffer& buffer) {
  FileRead result;
  const auto failed = [&result](std::error_code error) {
    result.Error = error;
    return result;
  };
  const auto not_regular = [&result] {
    result.Status = ReadStatus::NotRegular;
    return result;
  };
  if (!open_) return failed(std::make_error_code(std::errc::bad_file_descriptor));
  if (kind == EntryKind::Unknown) {
    if (std::error_code error = platform::KindWithoutOpening(*open_, name, kind))
      return failed(error);
  }
  if (kind == EntryKind::Special) return not_regular();
  FileHandle file;
  if (kind != EntryKind::Link || platform::kOpensLinkItself) {
    if (const int injected = InjectedError(FaultPoint::OpenFile, path))
      return failed(std::error_code(injected, std::generic_category()));
    FileStamp stamp;
    if (std::error_code error = platform::OpenEntry(*open_, name, path, file, stamp, kind))
      return failed(error);
    if (kind == EntryKind::Special) return not_regular();
  }
  FileSpot spot{open_, name, path};
  if (kind == EntryKind::Link) {
    // Read, and later replaced, only where it leads, and only below the root.
    LinkEnd end;
    const std::error_code error = FollowLink(name, path, end);
    if (end.NotRegular) return not_regular();
    if (error) return failed(error);
    if (LeadsIntoLeftOut(*end.Folder)) return failed(MakeError(RunError::InJournal));
    // Judged by where the file really lies, not by the names the link or the path gave it.
    if (LeftOutBelow(end.Below, 0, false)) return failed(MakeError(RunError::LeftOut));
    file = std::move(end.File);
    spot = FileSpot{std::move(end.Folder), std::move(end.Name), path};
  }
  result = ReadOpened(file, path, buffer);
  result.Spot = std::move(spot);
  return result;
}

LookStatus LookThroughFile(const FolderRef& folder, const std::string& name, ByteBuffer& buffer,
                           std::size_t overlap, FileId& id,
                           const std::function<bool(std::string_view piece, bool last)>& see) {
  FileHandle file;
  FileStamp stamp;
  EntryKind kind = EntryKind::Unknown;
  if (platform::OpenEntry(folder, name, name, file, stamp, kind)) return LookStatus::Failed;
  // A link is the run's to follow, or not.
  if (kind == EntryKind::Link) return LookStatus::Failed;
  if (kind != EntryKind::Regular) return LookStatus::NotRegular;
  id = stamp.Id;
  AfterOpen(name);
  const std::size_t size = static_cast<std::size_t>(stamp.Size);
  // Small pages are read whole in one call; larger ones a piece at a time, each beginning with the
  // last `overlap` bytes of the one before.
  constexpr std::size_t kPiece = std::size_t{1} << 18;
  const std::size_t room = std::min(size + 1, kPiece);
  char* const data = buffer.Reserve(overlap + room);
  std::size_t carried = 0;
  std::size_t done = 0;
  for (;;) {
    const long long n = platform::ReadAt(file, data + carried, room, done, {});
    if (n < 0) return LookStatus::Failed;
    // Nothing more where more was to come: cut short since it was opened, and the end of the
    // piece before was never seen as the file's end.
    if (n == 0) return done == size ? LookStatus::Done : LookStatus::Failed;
    done += static_cast<std::size_t>(n);
    // Grown since it was opened: being written, which the run's own read deals with.
    if (done > size) return LookStatus::Failed;
    const std::size_t have = carried + static_cast<std::size_t>(n);
    // A regular file that gives less than was asked has no more to give.
    const bool last = static_cast<std::size_t>(n) < room || done == size;
    if (!see(std::string_view(data, have), last)) return LookStatus::Stopped;
    if (last) return LookStatus::Done;
    carried = std::min(overlap, have);
    std::memmove(data, data + have - carried, carried);
  }
}

namespace {

// A failure after which the old text is no longer under the file's own name. Rare enough that each
// gets a category of its own, kept for the process's life.
class KeptAsideError : public std::error_category {
 public:
  KeptAsideError(std::error_code cause, std::string where)
      : cause_(cause), where_(std::move(where)) {}
  const char* name() const noexcept override { return "tovr-kept-aside"; }
  std::string message(int) const override {
    return cause_.message() + "; the old text is kept in " + where_;
  }

 private:
  std::error_code cause_;
  std::string where_;
};

}  // namespace

std::error_code KeptAside(std::error_code cause, std::string where) {
  static std::mutex lock;
  static std::deque<KeptAsideError> kept;
  const std::lock_guard<std::mutex> hold(lock);
  kept.emplace_back(cause, std::move(where));
  return std::error_code(1, kept.back());
}

FileRead ReadHeldFile(const FolderRef& folder, const std::string& name, ByteBuffer& buffer) {
  FileRead result;
  FileHandle file;
  FileStamp stamp;
  EntryKind kind = EntryKind::Unknown;
  if (std::error_code error = platform::OpenEntry(folder, name, name, file, stamp, kind)) {
    result.Error = error;
    return result;
  }
  if (kind != EntryKind::Regular) {
    result.Status = ReadStatus::NotRegular;
    return result;
  }
  return ReadOpened(file, name, buffer);
}

namespace {

// The folder of the own file `path`, held and checked; with `create`, made first where missing.
std::error_code OpenOwnFolder(const std::string& path, bool create, std::string& name,
                              std::shared_ptr<FolderRef>& out, bool check = true) {
  std::string folder;
  if (std::error_code error = SplitFilePath(path, folder, name)) return error;
  if (create) {
    if (std::error_code error = platform::MakeFolders(folder)) return error;
  }
  OpenFolder open;
  if (std::error_code error = open.OpenRoot(folder)) return error;
  out = open.Root();
  return check ? platform::CheckOwnFolder(*out) : std::error_code();
}

// Opens the own file `name` of the checked `folder` and checks it in turn. The file held from then
// on is the one judged, whatever is done meanwhile to its name or to its folder's.
std::error_code OpenOwnFile(const FolderRef& folder, const std::string& name, FileHandle& file,
                            std::uint64_t limit = kOwnFileLimit) {
  FileStamp stamp;
  EntryKind kind = EntryKind::Unknown;
  if (std::error_code error = platform::OpenEntry(folder, name, name, file, stamp, kind))
    return error;
  if (kind == EntryKind::Link)
    return std::make_error_code(std::errc::too_many_symbolic_link_levels);
  if (kind != EntryKind::Regular) return std::make_error_code(std::errc::invalid_argument);
  if (std::error_code error = platform::CheckOwnFile(file)) return error;
  if (stamp.Size > limit) return std::make_error_code(std::errc::file_too_large);
  return {};
}

}  // namespace

std::error_code ReadOwnFile(const std::string& path, std::string& bytes, std::uint64_t limit,
                            bool check_folder) {
  bytes.clear();
  std::string name;
  std::shared_ptr<FolderRef> folder;
  FileHandle file;
  if (std::error_code error = OpenOwnFolder(path, false, name, folder, check_folder)) return error;
  if (std::error_code error = OpenOwnFile(*folder, name, file, limit)) return error;
  ByteBuffer buffer;
  const FileRead read = ReadOpened(file, path, buffer);
  if (read.Status == ReadStatus::NotRegular)
    return std::make_error_code(std::errc::invalid_argument);
  if (read.Status != ReadStatus::Ok) return read.Error;
  // Grown since it was looked at: by a program of the user's own, but still no values file.
  if (read.Bytes.size() > limit) return std::make_error_code(std::errc::file_too_large);
  try {
    bytes.assign(read.Bytes);
  } catch (const std::bad_alloc&) {
    return MakeError(RunError::NotEnoughMemory);
  }
  return {};
}

std::error_code WriteOwnFile(const std::string& path, std::string_view bytes) {
  std::string name;
  std::shared_ptr<FolderRef> folder;
  if (std::error_code error = OpenOwnFolder(path, true, name, folder)) return error;
  // No other user may name anything in the checked folder, so what is found under the name now is
  // what the rename replaces: nothing, a link, or a file of the user's own (too large to read, it
  // is still theirs to replace).
  FileHandle file;
  const std::error_code found = OpenOwnFile(*folder, name, file);
  if (found && found != std::errc::no_such_file_or_directory &&
      found != std::errc::too_many_symbolic_link_levels && found != std::errc::file_too_large)
    return found;
  file.Reset();
  return WritePrivateFile(*folder, name, bytes);
}

std::error_code ListFolder(const std::string& path, FolderListing& out) {
  OpenFolder folder;
  if (std::error_code error = folder.OpenRoot(path)) return error;
  return folder.Open(path, &out);
}

}  // namespace tovr
