#include "engine/exchange_run.h"

#include <algorithm>
#include <deque>
#include <future>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/file_system.h"
#include "engine/rewrite_file.h"
#include "engine/run_journal.h"
#include "engine/subfolder_walk.h"
#include "engine/target_patterns.h"

namespace tovr {
namespace {

// New texts wait on disk, unflushed, until this many have gathered (or the pattern's tree ends);
// then one flush puts them all on disk before any replaces its original. A full batch is put in
// place beside the walk, which meanwhile reads and writes the next one: flushing and replacing
// mostly wait on the disk.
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

std::string EscapeName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' && kPathSeparator != '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

class ExchangeRunner {
 public:
  ExchangeRunner(const ExchangeRequest& request, ExchangeView& view, std::int32_t& changed_count,
                 const ExchangeOptions& options)
      : request_(request), view_(view), changed_count_(changed_count), options_(options) {}

  // The target folder is opened once, by the path given; everything below is reached from it.
  void OpenRoot(const std::string& root) { root_error_ = folder_.OpenRoot(root); }

  // One pattern's run over the tree below `root`. Returns whether `root` could be listed.
  bool ExchangeTree(const std::string& root, std::string_view pattern) {
    pattern_ = pattern;
    mode_ = MatchModeOf(pattern);
    rewritten_ids_.clear();
    next_listing_ = 0;
    root_size_ = root.size();
    bool root_listed;
    if (request_.IncludeSubfolders) {
      root_listed =
          WalkSubfolders(
              root,
              [this](const std::string& folder, std::error_code& error) {
                return FolderStep(folder, error);
              },
              [this](const std::string& folder, std::error_code error) {
                const std::string_view below =
                    std::string_view(folder).substr(std::min(folder.size(), root_size_ + 1));
                Emit(FailureLine(std::string_view(folder).substr(root_size_), error, below, {}));
              }) == WalkEnd::Done;
    } else {
      std::error_code error;
      root_listed = FolderStep(root, error) != nullptr;
    }
    // A later pattern must read what this one wrote.
    CommitStaged();
    if (root_listed) view_.SetClearEnabled(changed_count_ > 0);
    return root_listed;
  }

  std::int32_t failure_lines() const { return failure_lines_; }
  void SetJournal(RunJournal* journal) {
    journal_ = journal;
    if (journal_ != nullptr) replacer_->SetOldTextKeeper(journal_->Keeper());
  }
  // A line about the run itself, before any other.
  void ShowRunFailure(std::string_view what, const std::error_code& error) {
    Show(FailureLine(what, error));
  }
  void SetPatterns(std::vector<std::string_view> patterns) { patterns_ = std::move(patterns); }
  void SetPatternIndex(std::size_t index) { pattern_index_ = index; }
  void KeepListings() { keep_listings_ = true; }

 private:
  enum class LineKind { Plain, Header, Staged };
  struct QueuedLine {
    std::string text;
    std::string name;  // of a staged file
    LineKind kind = LineKind::Plain;
    // What the line says, in parts.
    ResultKind result = ResultKind::Failure;
    std::string folder{};
    std::string reason{};
    std::size_t replacements = 0;
    std::string path{};  // of a staged file
  };

  // Lists each folder once per run however many patterns there are: the names do not change during
  // a run, and listing is a large share of the cost of a pass that rewrites little.
  const FolderListing* ListOnce(const std::string& folder, std::error_code& error, bool& fresh) {
    fresh = true;
    if (root_error_) {
      error = root_error_;
      return nullptr;
    }
    if (!keep_listings_) {
      error = OpenWithRoom(folder, &listing_);
      return error ? nullptr : &listing_;
    }
    // Every pattern's walk meets the folders in the same order, since it follows these very
    // listings: the n-th folder of this walk is the n-th of the first.
    fresh = next_listing_ == listings_.size();
    if (fresh) listings_.emplace_back();
    KeptListing& kept = listings_[next_listing_++];
    // A folder listed by an earlier pattern is opened again only when one of its files is selected.
    if (fresh) kept.error = OpenWithRoom(folder, &kept.listing);
    error = kept.error;
    return error ? nullptr : &kept.listing;
  }

  bool LaterPatternSelects(const std::string& name) const {
    for (std::size_t i = pattern_index_ + 1; i < patterns_.size(); ++i)
      if (Selects(MatchModeOf(patterns_[i]), patterns_[i], name)) return true;
    return false;
  }

  // Checked between two files: a stop never cuts a file's rewrite in half.
  bool Stopping() const {
    return options_.StopRequested != nullptr &&
           options_.StopRequested->load(std::memory_order_relaxed);
  }

  const FolderListing* FolderStep(const std::string& folder, std::error_code& error) {
    // Once stopping, the walk unwinds through empty folders without listing anything more.
    static const FolderListing kNothing;
    if (Stopping()) return &kNothing;
    bool fresh = true;
    const FolderListing* listing = ListOnce(folder, error, fresh);
    if (listing == nullptr) return nullptr;
    folder_path_ = &folder;
    folder_below_ = std::string_view(folder).substr(std::min(folder.size(), root_size_ + 1));
    // A header still waiting belongs to an earlier folder, none of whose files was rewritten.
    if (!queue_.empty() || sent_) {
      queue_.push_back({{}, {}, LineKind::Header, ResultKind::Header});
    } else {
      pending_header_ = {};
    }
    // The root typed with its trailing separator differs from the folder path, and so its files get
    // a header ("*") as well; this is how the tool has always shown it.
    bool header_pending = folder != request_.TargetText;
    auto header = [&] {
      if (!header_pending) return;
      std::string line = "*";
      line.append(EscapeName(std::string_view(folder).substr(root_size_)));
      EmitHeader({std::move(line), {}, LineKind::Header, ResultKind::Header, folder_below_});
      header_pending = false;
    };
    // A temporary file of ours that this run did not make was left by a run that was killed: it is
    // never taken for a page, and the user is told of it once.
    if (fresh) {
      for (const std::string& name : listing->Temporaries) {
        if (IsOwnTemporary(name)) continue;
        header();
        EmitFailure(name, MakeError(RunError::LeftByInterruptedRun));
      }
    }
    std::string path;
    for (std::size_t i = 0; i < listing->Files.size(); ++i) {
      const std::string& name = listing->Files[i];
      if (!Selects(mode_, pattern_, name)) continue;
      if (Stopping()) break;
      path.assign(folder);
      path += kPathSeparator;
      path += name;
      const EntryKind kind =
          i < listing->FileKinds.size() ? listing->FileKinds[i] : EntryKind::Unknown;
      const RewriteResult result = ProcessFile(name, kind, path);
      if (result.Status == RewriteStatus::Unchanged || result.Status == RewriteStatus::NotRegular)
        continue;
      header();
      if (result.Status == RewriteStatus::Failed || result.Status == RewriteStatus::NotText) {
        EmitFailure(name, result.Error);
      } else if (options_.DryRun) {
        EmitRewritten(name, result.Replacements);
      } else {
        queue_.push_back({std::string(kFileLinePrefix) + EscapeName(name),
                          name,
                          LineKind::Staged,
                          ResultKind::File,
                          folder_below_,
                          {},
                          result.Replacements,
                          path});
        if (replacer_->Staged() >= kFlushBatch || replacer_->HeldFolders() >= folder_.KeptDepth())
          SendBatch();
      }
    }
    folder_.Close();
    return listing;
  }

  // Opens a folder; when the process has run out of descriptors, the staged files let go of the
  // folders they hold and the open is tried again: a low limit costs speed, not files.
  std::error_code OpenWithRoom(const std::string& folder, FolderListing* listing) {
    std::error_code error = folder_.Open(folder, listing);
    if (error == std::errc::too_many_files_open) {
      CommitStaged();
      error = folder_.Open(folder, listing);
    }
    return error;
  }

  FileRead ReadFile(const std::string& name, EntryKind kind, const std::string& path) {
    if (!folder_.IsOpen()) {
      if (std::error_code error = OpenWithRoom(*folder_path_, nullptr))
        return {ReadStatus::Failed, error, {}, {}, {}, {}};
    }
    FileRead read = folder_.ReadFile(name, kind, path, buffer_);
    if (read.Status == ReadStatus::Failed && read.Error == std::errc::too_many_files_open) {
      CommitStaged();
      read = folder_.ReadFile(name, kind, path, buffer_);
    }
    return read;
  }

  RewriteResult BuildText(std::string_view bytes, std::string& out) const {
    return BuildRewrittenText(bytes, request_.FindText, request_.ReplaceText, out,
                              {options_.KeepLineEndings});
  }

  RewriteResult ProcessFile(const std::string& name, EntryKind kind, const std::string& path) {
    for (int attempt = 0;; ++attempt) {
      FileRead read = ReadFile(name, kind, path);
      std::size_t replacements = 0;
      if (read.Status == ReadStatus::Ok &&
          (replacer_->Holds(read.Id) || (sent_ && sent_->ids.count(read.Id) != 0))) {
        // The same file by another name (a link) is waiting for its new text: put that in place
        // first, so that this read sees what a file-by-file run would see.
        CommitStaged();
        read = ReadFile(name, kind, path);
      }
      if (read.Status == ReadStatus::NotRegular) return {RewriteStatus::NotRegular, {}};
      if (read.Status == ReadStatus::Failed) return {RewriteStatus::Failed, read.Error};
      // A file reached by a second name (a link, a bind mount) is rewritten once a pattern.
      if (rewritten_ids_.count(read.Id) != 0) return {};

      std::string_view bytes = read.Bytes;
      if (options_.DryRun) {
        if (auto kept = dry_run_texts_.find(read.Id); kept != dry_run_texts_.end())
          bytes = kept->second;
      }
      std::error_code error;
      try {
        const RewriteResult built = BuildText(bytes, new_text_);
        if (built.Status != RewriteStatus::Rewritten) return built;
        if (options_.DryRun) {
          view_.PreviewRewrite(PathBelow(path), bytes, new_text_);
          // A later pattern must see the text this one would have written; no other is kept.
          if (LaterPatternSelects(name)) dry_run_texts_[read.Id] = new_text_;
          rewritten_ids_.insert(read.Id);
          return built;
        }
        if (journal_ != nullptr) journal_->NoteStaged(path, read.Bytes, new_text_);
        replacements = built.Replacements;
        error = replacer_->Stage(read, new_text_);
      } catch (const std::bad_alloc&) {
        // One file too large for the memory at hand is that file's line; the run goes on.
        new_text_ = std::string();
        return {RewriteStatus::Failed, MakeError(RunError::NotEnoughMemory)};
      }
      if (error == std::errc::too_many_files_open) {
        CommitStaged();
        continue;
      }
      // Another program changed the file since it was read: read it again, a few times at most.
      if (error == MakeError(RunError::ChangedDuringRun) && attempt < 2) continue;
      if (error) return {RewriteStatus::Failed, error};
      return {RewriteStatus::Rewritten, {}, replacements};
    }
  }

  // A path below the target folder, "/" between its folders, as a diff names it.
  std::string PathBelow(const std::string& path) const {
    std::string below = path.substr(std::min(path.size(), root_size_ + 1));
    if (kPathSeparator != '/') std::replace(below.begin(), below.end(), kPathSeparator, '/');
    return below;
  }

  // Puts every staged file in place and shows the lines held back until then.
  void CommitStaged() {
    ReceiveBatch();
    ShowLines(queue_, replacer_->Commit());
    queue_.clear();
    if (journal_ != nullptr) journal_->Checkpoint();
  }

  // Hands the full batch, with the lines that wait for it, to a commit beside the walk.
  void SendBatch() {
    ReceiveBatch();
    // The ids are taken before the commit starts, which empties them.
    std::unordered_set<FileId, FileIdHash> ids = replacer_->StagedIds();
    ContentReplacer* committing = replacer_.get();
    std::future<std::vector<ReplaceResult>> results;
    try {
      results = std::async(std::launch::async, [committing] { return committing->Commit(); });
    } catch (const std::system_error&) {
      // No thread to be had: the batch is put in place here instead.
      CommitStaged();
      return;
    }
    sent_.emplace(SentBatch{std::exchange(replacer_, NewReplacer()), std::move(queue_),
                            std::move(ids), std::move(results)});
    if (journal_ != nullptr) replacer_->SetOldTextKeeper(journal_->Keeper());
    queue_.clear();
  }

  // Waits for the batch sent last, if any, and shows its lines.
  void ReceiveBatch() {
    if (!sent_) return;
    ShowLines(sent_->lines, sent_->results.get());
    sent_.reset();
    if (journal_ != nullptr) journal_->Checkpoint();
  }

  // Shows queued lines in order; a staged file's line becomes a failure line if its commit failed,
  // and goes when the file turned out to need no rewrite after all.
  void ShowLines(const std::vector<QueuedLine>& lines, const std::vector<ReplaceResult>& results) {
    std::size_t next = 0;
    for (const QueuedLine& line : lines) {
      if (line.kind == LineKind::Header) {
        pending_header_ = line;
        continue;
      }
      if (line.kind == LineKind::Plain) {
        Show(line);
        continue;
      }
      const ReplaceResult& result = results[next++];
      if (result.Error) {
        Show(FailureLine(line.name, result.Error, line.folder, line.name));
      } else if (result.Replaced) {
        rewritten_ids_.insert(result.NewId);
        if (journal_ != nullptr) journal_->NoteReplaced(line.path);
        CountRewritten();
        Show(line);
      }
    }
  }

  // A folder's header is shown just before its first line, so that a folder whose only file
  // turned out to need no rewrite shows nothing.
  void Show(const QueuedLine& line) {
    if (!pending_header_.text.empty()) {
      const QueuedLine header = std::exchange(pending_header_, {});
      view_.AppendResult({ResultKind::Header, header.text, header.folder, {}, {}, 0});
    }
    view_.AppendResult(
        {line.result, line.text, line.folder, line.name, line.reason, line.replacements});
  }

  void EmitHeader(QueuedLine header) {
    if (queue_.empty() && !sent_) {
      pending_header_ = std::move(header);
    } else {
      queue_.push_back(std::move(header));
    }
  }

  // Lines wait behind a staged file's line, so the list keeps the run's order.
  void Emit(QueuedLine line) {
    if (queue_.empty() && !sent_) {
      Show(line);
    } else {
      queue_.push_back(std::move(line));
    }
  }

  QueuedLine FailureLine(std::string_view what, const std::error_code& error,
                         std::string_view folder = {}, std::string_view name = {}) {
    ++failure_lines_;
    QueuedLine line;
    line.reason = error.message();
    line.text =
        std::string(kFailureLinePrefix).append(EscapeName(what)).append(" : ").append(line.reason);
    line.folder = folder;
    line.name = name.empty() && folder.empty() ? std::string(what) : std::string(name);
    return line;
  }

  void EmitFailure(const std::string& name, const std::error_code& error) {
    Emit(FailureLine(name, error, folder_below_, name));
  }

  void EmitRewritten(const std::string& name, std::size_t replacements) {
    CountRewritten();
    Emit({std::string(kFileLinePrefix) + EscapeName(name),
          name,
          LineKind::Plain,
          ResultKind::File,
          folder_below_,
          {},
          replacements});
  }

  void CountRewritten() {
    if (changed_count_ < std::numeric_limits<std::int32_t>::max()) ++changed_count_;
  }

  const ExchangeRequest& request_;
  ExchangeView& view_;
  std::int32_t& changed_count_;
  const ExchangeOptions& options_;

  std::string_view pattern_;
  std::vector<std::string_view> patterns_;
  std::size_t pattern_index_ = 0;
  MatchMode mode_ = MatchMode::AllFiles;
  std::size_t root_size_ = 0;
  std::int32_t failure_lines_ = 0;

  struct KeptListing {
    std::error_code error;
    FolderListing listing;
  };
  bool keep_listings_ = false;
  OpenFolder folder_;
  const std::string* folder_path_ = nullptr;
  std::string folder_below_;  // the folder being walked, below the target folder
  FolderListing listing_;
  std::deque<KeptListing> listings_;  // a deque, so that a listing handed out stays where it is
  std::size_t next_listing_ = 0;
  ByteBuffer buffer_;
  std::string new_text_;
  struct SentBatch {
    std::unique_ptr<ContentReplacer> replacer;
    std::vector<QueuedLine> lines;
    std::unordered_set<FileId, FileIdHash> ids;
    std::future<std::vector<ReplaceResult>> results;
  };
  std::unique_ptr<ContentReplacer> NewReplacer() {
    return std::make_unique<ContentReplacer>([this](std::string_view bytes, std::string& out) {
      return BuildText(bytes, out).Status == RewriteStatus::Rewritten;
    });
  }
  std::unique_ptr<ContentReplacer> replacer_ = NewReplacer();
  std::unordered_set<FileId, FileIdHash> rewritten_ids_;  // this pattern's, as they are now
  QueuedLine pending_header_;
  RunJournal* journal_ = nullptr;
  std::error_code root_error_;
  std::vector<QueuedLine> queue_;
  std::optional<SentBatch> sent_;
  std::unordered_map<FileId, std::string, FileIdHash> dry_run_texts_;
};

}  // namespace

ExchangeSummary ExchangeRun(const ExchangeRequest& request, ExchangeView& view,
                            std::int32_t& changed_count, const ExchangeOptions& options) {
  const std::vector<std::string_view> pieces = SplitPatternList(request.PatternList);
  changed_count = 0;
  view.ClearResultList();

  std::string root = request.TargetText;
  if (!root.empty() && root.back() == kPathSeparator) root.pop_back();

  ExchangeSummary summary;
  summary.TargetListed = true;
  ExchangeRunner runner(request, view, changed_count, options);
  std::unique_ptr<RunJournal> journal;
  if (options.Journal != nullptr && !options.DryRun && !pieces.empty()) {
    std::error_code error;
    journal = RunJournal::Start(*options.Journal, request, options, error);
    if (journal == nullptr) runner.ShowRunFailure("journal", error);
    runner.SetJournal(journal.get());
    if (journal != nullptr) summary.JournalRunId = journal->Id();
  }
  if (pieces.size() > 1) runner.KeepListings();
  if (!pieces.empty()) runner.OpenRoot(root);
  std::vector<std::string_view> patterns;
  for (std::string_view piece : pieces) patterns.push_back(TrimSpaces(piece));
  runner.SetPatterns(patterns);
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    runner.SetPatternIndex(i);
    if (!runner.ExchangeTree(root, patterns[i])) summary.TargetListed = false;
    if (options.StopRequested != nullptr && options.StopRequested->load()) {
      summary.Stopped = true;
      break;
    }
  }
  // Only a manifest that cannot be brought up to date at the end gets a second word.
  if (journal != nullptr) {
    if (const std::error_code error = journal->Finish()) runner.ShowRunFailure("journal", error);
  }
  summary.FailureLines = runner.failure_lines();
  return summary;
}

}  // namespace tovr
