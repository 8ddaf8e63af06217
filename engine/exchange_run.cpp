#include "engine/exchange_run.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "engine/descriptor_policy.h"
#include "engine/exchange_runner.h"
#include "engine/file_system.h"
#include "engine/folder_queue.h"
#include "engine/own_files.h"
#include "engine/platform.h"
#include "engine/result_lines.h"
#include "engine/rewrite_file.h"
#include "engine/run_journal.h"
#include "engine/run_session.h"
#include "engine/spellings.h"
#include "engine/target_patterns.h"

namespace tovr {
namespace {

// New texts wait on disk, unflushed, until this many have gathered (or the pattern's tree ends);
// then they are put on disk, and in place, beside the walk.
constexpr std::size_t kFlushBatch = 1024;

std::vector<std::string_view> SplitPatternList(std::string_view list) {
  std::vector<std::string_view> pieces;
  if (list.empty()) return pieces;
  for (std::size_t at = 0;;) {
    const auto bar = list.find('|', at);
    pieces.push_back(list.substr(at, bar == std::string_view::npos ? bar : bar - at));
    if (bar == std::string_view::npos) break;
    at = bar + 1;
  }
  return pieces;
}

// Only the space character: a tab in a pattern is part of the pattern.
std::string_view TrimSpaces(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

}  // namespace

namespace {

// How far the walk may run ahead of the run with the look-ahead: each folder ahead holds a
// descriptor, and each selected file a few bytes.
constexpr std::size_t kMostFoldersAhead = 64;
constexpr std::size_t kMostFilesAhead = 4096;
// Threads the look-ahead may grow to while the disk, not the processor, is what it waits for.
constexpr int kMostLookThreads = 8;

// A thread for each core but one, where there is more than one: the run's own thread takes its
// share of the looks whenever it waits for them.
int LookAheadThreads(const ExchangeOptions& options) {
  if (options.LookAheadThreads >= 0) return options.LookAheadThreads;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? static_cast<int>(std::min(cores - 1, 7u)) : 0;
}

}  // namespace

// The exchange of the request's texts, the rule of an ordinary run.
class ExchangeRunner::ExchangeRule : public FileRule {
 public:
  explicit ExchangeRule(ExchangeRunner& runner) : runner_(runner) {}
  RewriteResult Build(const FileRead& read, std::string_view bytes, std::size_t,
                      std::string& out) override {
    const std::string& path = read.Spot.Path;
    const std::size_t slash = path.find_last_of(kPathSeparator);
    return runner_.BuildText(
        runner_.folder_below_,
        std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1), bytes, out,
        true);
  }
  // Called beside the walk, for a staged file of any folder.
  bool Rebuild(const std::string& path, std::string_view current, std::string& out) override {
    std::string below = PathBelow(path, runner_.root_size_);
    const std::size_t slash = below.rfind('/');
    const std::string name = below.substr(slash == std::string::npos ? 0 : slash + 1);
    below.resize(slash == std::string::npos ? 0 : slash);
    const bool again =
        runner_.BuildText(below, name, current, out, false).Status == RewriteStatus::Rewritten;
    if (again && runner_.journal_ != nullptr) runner_.journal_->NoteRebuilt(path, current, out);
    return again;
  }

 private:
  ExchangeRunner& runner_;
};

ExchangeRunner::ExchangeRunner(const ExchangeRequest& request, ExchangeView& view,
                               std::int32_t& changed_count, const ExchangeOptions& options,
                               FileRule* rule)
    : request_(request),
      view_(view),
      changed_count_(changed_count),
      options_(options),
      exchange_rule_(rule == nullptr ? std::make_unique<ExchangeRule>(*this) : nullptr),
      rule_(rule == nullptr ? exchange_rule_.get() : rule),
      page_texts_(RootPath(request.TargetText), request.FindText, request.ReplaceText,
                  options.ToRelative, options.FromRelative),
      queue_(folder_, options.StopRequested),
      lines_(view),
      batches_([this](const std::string& path, std::string_view current, std::string& out) {
        return rule_->Rebuild(path, current, out);
      }),
      settled_([this](const QueuedLine& line, const ReplaceResult& result) {
        rule_->Settled(line.Path, result.Replaced);
        if (!result.Replaced) return;
        rewritten_ids_.insert(result.NewId);
        if (journal_ != nullptr) journal_->NoteReplaced(line.Path, result.NewId);
        counts_.Replacements += line.Replacements;
        CountPairs(line.PairCounts);
        CountRewritten();
      }) {
  if (!request.Pairs.empty()) {
    // A plan's rule replays the pairs with automata of its own.
    if (rule == nullptr) pairs_ = std::make_unique<const PairSet>(request.Pairs);
    pair_totals_.resize(request.Pairs.size());
  }
  queue_.SetMakeRoom([this] { CommitStaged(); });
  // New files are written on threads where there are cores to spare beside the run's thread and
  // one thread of looks. On two cores, measured, the hand-over cost more than it saved: the other
  // core is busy with the looks and the flushes already.
  batches_.WriteOnThreads(LookAheadThreads(options) >= 2);
  // A run of the exact text says where it leaves other spellings of it; plans and undos replay
  // what was found before.
  if (rule == nullptr && !options.AnySpelling && options.FromRelative.empty() &&
      !request.FindText.empty() && request.Pairs.empty())
    others_.emplace(request.FindText);
}

ExchangeRunner::~ExchangeRunner() { batches_.Discard(); }

// Two runs over one tree would each take the other's new files for ones left by an interrupted
// run, and replace files under each other: a run that writes has the tree to itself, and one that
// only reads waits for it too. A run ended by a kill lets go with its process.
constexpr std::chrono::milliseconds kLockRetry{100};

void ExchangeRunner::OpenRoot(const std::string& root) {
  root_error_ = folder_.OpenRoot(root);
  if (root_error_) return;
  bool said = false;
  for (;;) {
    const std::error_code error =
        platform::TryLockTree(*folder_.Root(), !options_.DryRun, tree_locks_);
    if (error != MakeError(RunError::InUse)) {
      // A lock the file system cannot take leaves the run as it was before there were locks.
      return;
    }
    if (Stopping()) {
      root_error_ = error;
      return;
    }
    if (!said) view_.ShowWaiting();
    said = true;
    std::this_thread::sleep_for(kLockRetry);
  }
}

void ExchangeRunner::SetPatterns(std::vector<std::string_view> patterns) {
  patterns_ = std::move(patterns);
  if (patterns_.size() > 1) {
    cache_.emplace([this](std::string_view name) { return LaterPatternSelects(name, 0); });
    queue_.SetCache(&*cache_);
  }
}

void ExchangeRunner::SetExclusions(Exclusions exclusions, const std::string& root) {
  exclusions_ = std::move(exclusions);
  queue_.SetExclusions(&exclusions_, root.size());
  // The walk drops what is left out from each listing; the folders' own resolver refuses it too,
  // for whatever reaches it another way (a link, a plan's path).
  folder_.LeaveOut(&exclusions_);
}

void ExchangeRunner::LookAheadOn(int threads) {
  if (threads <= 0) return;
  const auto reach = FolderQueue::Reach{
      std::clamp<std::size_t>(folder_.KeptDepth() / 2, 1, kMostFoldersAhead), kMostFilesAhead};
  // No FROM holds a line end: the looks search the bytes as they are, for all of them at once.
  if (pairs_ != nullptr) {
    look_ahead_.emplace(threads, std::max(threads, kMostLookThreads), std::string(), std::nullopt,
                        pairs_.get());
    queue_.SetLookAhead(&*look_ahead_, reach);
    return;
  }
  // A "from" text that differs from folder to folder is not one the threads could look for.
  if (!options_.FromRelative.empty() ||
      !LookAhead::CanRuleOut(request_.FindText, {options_.KeepLineEndings}))
    return;
  // The looks decide the spellings of a file URL on the bytes they read: a file holding only
  // another spelling must reach a run of the exact text, to be said, and a run of every
  // spelling, to be rewritten. Every spelling of another text they cannot look for.
  std::optional<Spellings> spellings = others_;
  if (options_.AnySpelling) spellings.emplace(request_.FindText);
  if (spellings && !spellings->IsFileUrl()) {
    if (options_.AnySpelling) return;
    spellings.reset();
  }
  look_ahead_.emplace(threads, std::max(threads, kMostLookThreads), request_.FindText,
                      std::move(spellings));
  queue_.SetLookAhead(&*look_ahead_, reach);
}

void ExchangeRunner::SetJournal(RunJournal* journal) {
  journal_ = journal;
  if (journal_ == nullptr) return;
  batches_.SetOldTextKeeper(journal_->Keeper());
  // The journal's own folder is never a folder of pages, wherever the target is.
  folder_.LeaveOut(journal_->Folder());
}

void ExchangeRunner::SetOwnFileNotes(OwnFileNotes* notes) { batches_.SetOwnFileNotes(notes); }

bool ExchangeRunner::ClearLeftover(const NotedOwnFile& noted) {
  std::string native = noted.Folder;
  if (kPathSeparator != '/') std::replace(native.begin(), native.end(), '/', kPathSeparator);
  std::string folder = RootPath(request_.TargetText);
  if (!native.empty()) folder.append(1, kPathSeparator).append(native);
  // Reached as the run reaches every folder: from the target, never through a link.
  if (const std::error_code error = queue_.OpenWithRoom(folder, nullptr)) {
    // Gone with its folder; a folder that cannot be opened now may be opened by a later run.
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
  }
  const Leftover outcome = RemoveLeftover(*folder_.Held(), noted);
  folder_.Close();
  const auto shown = [&](const std::string& name) {
    return native.empty() ? name : native + kPathSeparator + name;
  };
  if (outcome == Leftover::Removed) {
    ++counts_.Notices;
    QueuedLine line;
    line.Result = ResultKind::Notice;
    line.Reason = std::string(kLeftoverRemovedReason);
    line.Text = NoticeLine(shown(noted.Name), line.Reason);
    line.Folder = noted.Folder;
    line.Name = noted.Name;
    lines_.Emit(std::move(line));
  } else if (outcome == Leftover::HalfWritten) {
    lines_.Emit(lines_.FailureLine(
        shown(noted.Page),
        KeptAside(MakeError(RunError::HalfWritten), EscapeName(shown(noted.Name))), noted.Folder,
        noted.Page));
  }
  return outcome == Leftover::Removed || outcome == Leftover::NotOurs;
}

std::error_code ExchangeRunner::ExchangeTree(const std::string& root, std::size_t pattern_index) {
  pattern_index_ = pattern_index;
  rewritten_ids_.clear();
  root_size_ = root.size();
  queue_.Start(root, request_.IncludeSubfolders, patterns_[pattern_index], root_error_);
  while (FolderAhead* folder = queue_.Next()) {
    if (folder->Error) {
      const std::string_view path(folder->Path);
      lines_.Emit(lines_.FailureLine(path.substr(root_size_), folder->Error,
                                     PathBelow(path, root_size_), {}));
    } else {
      FolderStep(*folder);
    }
  }
  // A later pattern must read what this one wrote.
  CommitStaged();
  const std::error_code error = queue_.RootError();
  if (!error) view_.SetClearEnabled(changed_count_ > 0);
  return error;
}

void ExchangeRunner::StepThrough(FolderSource& source, const std::string& root) {
  pattern_index_ = 0;
  rewritten_ids_.clear();
  root_size_ = root.size();
  while (FolderAhead* folder = source.Next()) {
    if (Stopping()) break;
    FolderStep(*folder);
  }
  CommitStaged();
  view_.SetClearEnabled(changed_count_ > 0);
}

bool ExchangeRunner::EnoughOpenFiles() {
  // The target, a few folders, the file read, the file written and the standard streams: below
  // that, a run would fail file after file, or wait for descriptors that never come.
  constexpr std::size_t kLeast = 16;
  if (platform::OpenFileLimit(kLeast) >= kLeast) return true;
  ShowRunFailure("open files", MakeError(RunError::TooFewOpenFiles));
  return false;
}

void ExchangeRunner::ShowRunFailure(std::string_view what, const std::error_code& error) {
  lines_.Emit(lines_.FailureLine(what, error));
}

void ExchangeRunner::ShowFailure(std::string_view folder_below, std::string_view name,
                                 const std::error_code& error) {
  lines_.Emit(lines_.FailureLine(name, error, folder_below, name));
}

RunCounts ExchangeRunner::Counts() const {
  RunCounts counts = counts_;
  counts.Failures = static_cast<std::uint64_t>(lines_.FailureLines());
  return counts;
}

bool ExchangeRunner::Stopping() const {
  return options_.StopRequested != nullptr &&
         options_.StopRequested->load(std::memory_order_relaxed);
}

void ExchangeRunner::FolderStep(const FolderAhead& ahead) {
  if (Stopping()) return;
  const std::string& folder = ahead.Path;
  const FolderListing& listing = ahead.Listing;
  folder_path_ = &folder;
  folder_below_ = PathBelow(folder, root_size_);
  if (ahead.Folder) {
    folder_.Use(folder, ahead.Folder);
  } else {
    folder_.Close();
  }
  lines_.NewFolder();
  // The root typed with its trailing separator differs from the folder path, and so its files get
  // a header ("*") as well; this is how the tool has always shown it.
  bool header_pending = folder != request_.TargetText;
  auto header = [&] {
    if (!header_pending) return;
    lines_.EmitHeader({HeaderLine(std::string_view(folder).substr(root_size_)),
                       {},
                       QueuedLine::Kind::Header,
                       ResultKind::Header,
                       folder_below_});
    header_pending = false;
  };
  // A temporary file of ours that this run did not make was left by a run that was killed: it is
  // never taken for a page, and the user is told of it once.
  if (pattern_index_ == 0) {
    for (const std::string& name : listing.Temporaries) {
      if (IsOwnTemporary(name)) continue;
      header();
      EmitFailure(name, MakeError(RunError::LeftByInterruptedRun));
    }
  }
  // Each pattern steps through the folders again; each folder and file is counted once.
  if (pattern_index_ == 0) ++counts_.Folders;
  std::string& path = file_path_;
  for (std::size_t i = 0; i < listing.Files.size(); ++i) {
    const Look look = ahead.Looks[i];
    if (look == Look::NotSelected || look == Look::NotRegular) continue;
    if (pattern_index_ == 0 || !EarlierPatternSelects(listing.Files[i], pattern_index_))
      ++counts_.Files;
    // A file ruled out on disk may still hold the text a dry run kept for it.
    if (look == Look::Unchanged && dry_run_texts_.Find(ahead.Ids[i]) == nullptr) continue;
    if (Stopping()) break;
    const std::string& name = listing.Files[i];
    path.assign(folder);
    path += kPathSeparator;
    path += name;
    other_spellings_ = 0;
    not_links_ = 0;
    const RewriteResult result = ProcessFile(name, listing.FileKinds[i], path, i);
    const std::size_t others = std::exchange(other_spellings_, 0);
    const std::size_t not_links = std::exchange(not_links_, 0);
    const auto notices = [&] {
      if (others > 0) EmitNotice(name, OtherSpellingsReason(others));
      if (not_links > 0) EmitNotice(name, NotLinksReason(not_links));
    };
    if (result.Status == RewriteStatus::Unchanged || result.Status == RewriteStatus::NotRegular) {
      if (others > 0 || not_links > 0) {
        header();
        notices();
      }
      continue;
    }
    header();
    if (result.Status == RewriteStatus::Failed || result.Status == RewriteStatus::NotText) {
      EmitFailure(name, result.Error);
      continue;
    }
    QueuedLine line{FileLine(name), name, QueuedLine::Kind::Plain, ResultKind::File,
                    folder_below_,  {},   result.Replacements};
    line.PairCounts = result.PairCounts;
    if (options_.DryRun) {
      counts_.Replacements += result.Replacements;
      CountPairs(line.PairCounts);
      CountRewritten();
      lines_.Emit(std::move(line));
      notices();
      continue;
    }
    line.Path = path;
    lines_.Stage(std::move(line));
    notices();
    if (batches_.Staged() >= kFlushBatch || batches_.HeldFolders() >= folder_.KeptDepth())
      SendBatch();
  }
  folder_.Close();
  view_.ShowProgress(Counts());
}

bool ExchangeRunner::LaterPatternSelects(std::string_view name, std::size_t than) const {
  for (std::size_t i = than + 1; i < patterns_.size(); ++i)
    if (Selects(MatchModeOf(patterns_[i]), patterns_[i], name)) return true;
  return false;
}

bool ExchangeRunner::EarlierPatternSelects(std::string_view name, std::size_t than) const {
  for (std::size_t i = 0; i < than && i < patterns_.size(); ++i)
    if (Selects(MatchModeOf(patterns_[i]), patterns_[i], name)) return true;
  return false;
}

FileRead ExchangeRunner::ReadFile(const std::string& name, EntryKind kind,
                                  const std::string& path) {
  if (!folder_.IsOpen()) {
    if (std::error_code error = queue_.OpenWithRoom(*folder_path_, nullptr))
      return {ReadStatus::Failed, error, {}, {}, {}, {}};
  }
  FileRead read;
  WithRoomMade(
      [&] {
        read = folder_.ReadFile(name, kind, path, buffer_);
        return read.Status == ReadStatus::Failed ? read.Error : std::error_code();
      },
      [&] {
        CommitStaged();
        return true;
      });
  return read;
}

RewriteResult ExchangeRunner::BuildText(std::string_view folder_below, std::string_view name,
                                        std::string_view bytes, std::string& out, bool cached) {
  if (pairs_ != nullptr)
    return BuildRewrittenPairs(bytes, *pairs_, out, {options_.KeepLineEndings});
  // Every other spelling becomes the exact text first, so that the line rules and the count of
  // replacements are those of any run.
  std::string own_spelled;
  if (options_.AnySpelling && options_.FromRelative.empty())
    bytes = WithOneSpelling(request_.FindText, bytes, cached ? spelled_ : own_spelled);
  if (!page_texts_.Varies())
    return BuildRewrittenText(bytes, request_.FindText, request_.ReplaceText, out,
                              {options_.KeepLineEndings});
  std::string own_find;
  std::string own_replace;
  bool made = false;
  if (cached) {
    if (folder_below != texts_folder_) {
      texts_folder_.assign(folder_below);
      texts_made_ = page_texts_.For(folder_below, find_, replace_);
    }
    made = texts_made_;
  } else {
    made = page_texts_.For(folder_below, own_find, own_replace);
  }
  if (!made) return {RewriteStatus::Failed, std::make_error_code(std::errc::invalid_argument)};
  return BuildRewrittenLinks(name, bytes, cached ? find_ : own_find,
                             cached ? replace_ : own_replace, out, {options_.KeepLineEndings});
}

RewriteResult ExchangeRunner::ProcessFile(const std::string& name, EntryKind kind,
                                          const std::string& path, std::size_t index) {
  for (int attempt = 0;; ++attempt) {
    FileRead read = ReadFile(name, kind, path);
    std::size_t replacements = 0;
    std::vector<PairCount> pair_counts;
    // A link to a new file still being written reads as that file does once it is in place.
    if (read.Status == ReadStatus::Ok &&
        (batches_.Holds(read.Id) || (read.Spot.Name != name && IsOwnTemporary(read.Spot.Name)))) {
      // The same file by another name (a link) is waiting for its new text: put that in place
      // first, so that this read sees what a file-by-file run would see.
      CommitStaged();
      read = ReadFile(name, kind, path);
    }
    if (read.Status != ReadStatus::Ok) return rule_->Unreadable(read);
    // A file reached by a second name (a link, a bind mount) is rewritten once a pattern.
    if (rewritten_ids_.count(read.Id) != 0) return {};

    std::string_view bytes = read.Bytes;
    if (options_.DryRun) {
      if (const std::string* kept = dry_run_texts_.Find(read.Id)) bytes = *kept;
    }
    // Said once a file, of the text as this pattern found it: an exact replace leaves every other
    // spelling as it was.
    if (others_ && !StartsWithUtf16Mark(bytes) && spellings_said_.count(path) == 0) {
      other_spellings_ = others_->CountOthers(bytes);
      if (other_spellings_ > 0) spellings_said_.insert(path);
    }
    std::error_code error;
    try {
      const RewriteResult built = rule_->Build(read, bytes, index, new_text_);
      // Said once a file too, of the text as the first pattern found it.
      if (built.NotLinks > 0 && not_links_said_.insert(path).second) not_links_ = built.NotLinks;
      if (built.Status != RewriteStatus::Rewritten) return built;
      if (options_.DryRun) {
        view_.PreviewRewrite(PathBelow(path, root_size_), bytes, new_text_);
        // A later pattern must see the text this one would have written; no other is kept.
        if (LaterPatternSelects(name, pattern_index_)) dry_run_texts_.Keep(read.Id, new_text_);
        rewritten_ids_.insert(read.Id);
        return built;
      }
      if (journal_ != nullptr) {
        // A later pattern may reach the file again, by this name or through a link to it.
        if (const std::error_code unkept =
                journal_->NoteStaged(path, read.Id, read.Stamp, read.Bytes, new_text_,
                                     pattern_index_ + 1 < patterns_.size()))
          return {RewriteStatus::Failed, unkept};
      }
      replacements = built.Replacements;
      pair_counts = built.PairCounts;
      error = batches_.Stage(read, new_text_, rule_->ModifiedTime(index));
    } catch (const std::bad_alloc&) {
      // One file too large for the memory at hand is that file's line; the run goes on.
      new_text_ = std::string();
      return {RewriteStatus::Failed, MakeError(RunError::NotEnoughMemory)};
    }
    // Out of descriptors: the staged files let go of theirs (engine/descriptor_policy.h); with
    // nothing to let go of, the file gets its line.
    if (IsOutOfDescriptors(error) && batches_.Staged() > 0 && attempt < kTriesAfterMakingRoom + 1) {
      CommitStaged();
      continue;
    }
    // Another program changed the file since it was read: read it again, a few times at most.
    if (error == MakeError(RunError::ChangedDuringRun) && attempt < 2) continue;
    if (error) return {RewriteStatus::Failed, error};
    RewriteResult staged{RewriteStatus::Rewritten, {}, replacements};
    staged.PairCounts = std::move(pair_counts);
    return staged;
  }
}

// Puts every staged file in place and shows the lines held back until then.
void ExchangeRunner::CommitStaged() {
  ReceiveBatch();
  if (journal_ != nullptr) journal_->WriteRecords();
  lines_.ShowWaiting(batches_.Commit(), settled_);
  if (journal_ != nullptr) journal_->Checkpoint();
}

// Hands the full batch, with the lines that wait for it, to a commit beside the walk.
void ExchangeRunner::SendBatch() {
  ReceiveBatch();
  if (journal_ != nullptr) journal_->WriteRecords();
  if (batches_.Send()) {
    lines_.SendWithBatch();
  } else {
    // No thread to be had: the batch is put in place here instead.
    CommitStaged();
  }
}

// Waits for the batch sent last, if any, and shows its lines.
void ExchangeRunner::ReceiveBatch() {
  if (!batches_.Sent()) return;
  lines_.ShowSent(batches_.Receive(), settled_);
  if (journal_ != nullptr) journal_->Checkpoint();
}

void ExchangeRunner::EmitFailure(const std::string& name, const std::error_code& error) {
  lines_.Emit(lines_.FailureLine(name, error, folder_below_, name));
}

void ExchangeRunner::EmitNotice(const std::string& name, std::string reason) {
  ++counts_.Notices;
  QueuedLine line;
  line.Result = ResultKind::Notice;
  line.Reason = std::move(reason);
  line.Text = NoticeLine(name, line.Reason);
  line.Folder = folder_below_;
  line.Name = name;
  lines_.Emit(std::move(line));
}

void ExchangeRunner::CountPairs(const std::vector<PairCount>& counts) {
  for (const PairCount& count : counts) {
    ExchangeSummary::PairTotal& total = pair_totals_[count.Pair];
    ++total.Files;
    total.Replacements += count.Count;
  }
}

void ExchangeRunner::CountRewritten() {
  ++counts_.Rewritten;
  if (changed_count_ < std::numeric_limits<std::int32_t>::max()) ++changed_count_;
}

std::size_t PassesOf(std::string_view pattern_list) {
  std::size_t passes = 0;
  for (std::string_view piece : SplitPatternList(pattern_list))
    if (!TrimSpaces(piece).starts_with(kExcludeMark)) ++passes;
  return passes;
}

ExchangeSummary ExchangeRun(const ExchangeRequest& request, ExchangeView& view,
                            std::int32_t& changed_count, const ExchangeOptions& options) {
  const std::vector<std::string_view> pieces = SplitPatternList(request.PatternList);
  changed_count = 0;
  view.ClearResultList();

  const std::string root = RootPath(request.TargetText);
  RunSession session(request, view, changed_count, options);
  if (!session.EnoughOpenFiles()) return session.Finish();
  ExchangeRunner& runner = session.Runner();
  std::vector<std::string_view> patterns;
  Exclusions exclusions{options.Excludes, options.IncludeVcs};
  for (std::string_view piece : pieces) {
    const std::string_view pattern = TrimSpaces(piece);
    if (!pattern.starts_with(kExcludeMark)) {
      patterns.push_back(pattern);
      continue;
    }
    // A glob that cannot be understood might leave out less than the user meant to protect: no
    // run rather than a guess.
    const std::string_view glob = TrimSpaces(pattern.substr(1));
    if (!ExclusionProblem(glob).empty()) {
      runner.ShowRunFailure(pattern, MakeError(RunError::BadExclusion));
      return session.Finish();
    }
    exclusions.Globs.emplace_back(glob);
  }
  // Opened even without a pattern, so that the caller learns whether the folder is there at all.
  if (session.OpenTarget(root) && !patterns.empty() && !session.StartJournal())
    return session.Finish();
  runner.SetExclusions(std::move(exclusions), root);
  runner.SetPatterns(patterns);
  if (!patterns.empty()) runner.LookAheadOn(LookAheadThreads(options));
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const std::error_code error = runner.ExchangeTree(root, i);
    if (error && !session.Summary().TargetError) session.Summary().TargetError = error;
    if (options.StopRequested != nullptr && options.StopRequested->load()) break;
  }
  return session.Finish();
}

}  // namespace tovr
