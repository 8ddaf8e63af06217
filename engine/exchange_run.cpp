#include "engine/exchange_run.h"

#include <deque>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/file_system.h"
#include "engine/rewrite_file.h"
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

class ExchangeRunner {
 public:
  ExchangeRunner(const ExchangeRequest& request, ExchangeView& view, std::int32_t& changed_count,
                 const ExchangeOptions& options)
      : request_(request), view_(view), changed_count_(changed_count), options_(options) {}

  // One pattern's run over the tree below `root`. Returns whether `root` could be listed.
  bool ExchangeTree(const std::string& root, std::string_view pattern) {
    pattern_ = pattern;
    mode_ = MatchModeOf(pattern);
    next_listing_ = 0;
    root_size_ = root.size();
    bool root_listed;
    if (request_.IncludeSubfolders) {
      root_listed = WalkSubfolders(
                        root,
                        [this](const std::string& folder, std::error_code& error) {
                          return FolderStep(folder, error);
                        },
                        [this](const std::string& folder, std::error_code error) {
                          Emit(FailureLine(std::string_view(folder).substr(root_size_), error));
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
  void KeepListings() { keep_listings_ = true; }

 private:
  struct QueuedLine {
    std::string text;
    std::string name;  // of a staged file
    bool staged = false;
  };

  // Lists each folder once per run however many patterns there are: the names do not change during
  // a run, and listing is a large share of the cost of a pass that rewrites little.
  const FolderListing* ListOnce(const std::string& folder, std::error_code& error) {
    if (!keep_listings_) {
      error = folder_.Open(folder, &listing_);
      return error ? nullptr : &listing_;
    }
    // Every pattern's walk meets the folders in the same order, since it follows these very
    // listings: the n-th folder of this walk is the n-th of the first.
    const bool fresh = next_listing_ == listings_.size();
    if (fresh) listings_.emplace_back();
    KeptListing& kept = listings_[next_listing_++];
    // A folder listed by an earlier pattern is opened again only when one of its files is selected.
    if (fresh) kept.error = folder_.Open(folder, &kept.listing);
    error = kept.error;
    return error ? nullptr : &kept.listing;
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
    const FolderListing* listing = ListOnce(folder, error);
    if (listing == nullptr) return nullptr;
    folder_path_ = &folder;
    // The root typed with its trailing separator differs from the folder path, and so its files get
    // a header ("*") as well; this is how the tool has always shown it.
    bool header_pending = folder != request_.TargetText;
    std::string path;
    for (const std::string& name : listing->Files) {
      if (!Selects(mode_, pattern_, name)) continue;
      if (Stopping()) break;
      path.assign(folder);
      path += kPathSeparator;
      path += name;
      const RewriteResult result = ProcessFile(name, path);
      if (result.Status == RewriteStatus::Unchanged || result.Status == RewriteStatus::NotRegular)
        continue;
      if (header_pending) {
        std::string header = "*";
        header.append(folder, root_size_);
        Emit(std::move(header));
        header_pending = false;
      }
      if (result.Status == RewriteStatus::Failed || result.Status == RewriteStatus::NotText) {
        EmitFailure(name, result.Error);
      } else if (options_.DryRun) {
        EmitRewritten(name);
      } else {
        queue_.push_back({std::string(kFileLinePrefix) + name, name, true});
        if (replacer_->Staged() >= kFlushBatch) SendBatch();
      }
    }
    folder_.Close();
    return listing;
  }

  FileRead ReadFile(const std::string& name, const std::string& path) {
    if (!folder_.IsOpen()) {
      if (std::error_code error = folder_.Open(*folder_path_, nullptr))
        return {ReadStatus::Failed, error, {}, {}};
    }
    return folder_.ReadFile(name, path, buffer_);
  }

  RewriteResult ProcessFile(const std::string& name, const std::string& path) {
    FileRead read = ReadFile(name, path);
    if (read.Status == ReadStatus::Ok &&
        (replacer_->Holds(read.Id) || (sent_ && sent_->ids.count(read.Id) != 0))) {
      // The same file by another name (a link) is waiting for its new text: put that in place
      // first, so that this read sees what a file-by-file run would see.
      CommitStaged();
      read = ReadFile(name, path);
    }
    if (read.Status == ReadStatus::NotRegular) return {RewriteStatus::NotRegular, {}};
    if (read.Status == ReadStatus::Failed) return {RewriteStatus::Failed, read.Error};

    std::string_view bytes = read.Bytes;
    if (options_.DryRun) {
      if (auto kept = dry_run_texts_.find(read.Id); kept != dry_run_texts_.end())
        bytes = kept->second;
    }
    const RewriteResult built = BuildRewrittenText(bytes, request_.FindText, request_.ReplaceText,
                                                   new_text_, {options_.KeepLineEndings});
    if (built.Status != RewriteStatus::Rewritten) return built;
    if (options_.DryRun) {
      dry_run_texts_[read.Id] = new_text_;
      return {RewriteStatus::Rewritten, {}};
    }
    if (std::error_code error = replacer_->Stage(path, read.Id, bytes, new_text_))
      return {RewriteStatus::Failed, error};
    return {RewriteStatus::Rewritten, {}};
  }

  // Puts every staged file in place and shows the lines held back until then.
  void CommitStaged() {
    ReceiveBatch();
    ShowLines(queue_, replacer_->Commit());
    queue_.clear();
  }

  // Hands the full batch, with the lines that wait for it, to a commit beside the walk.
  void SendBatch() {
    ReceiveBatch();
    // The ids are taken before the commit starts, which empties them.
    std::unordered_set<FileId, FileIdHash> ids = replacer_->StagedIds();
    ContentReplacer* committing = replacer_.get();
    std::future<std::vector<std::error_code>> results;
    try {
      results = std::async(std::launch::async, [committing] { return committing->Commit(); });
    } catch (const std::system_error&) {
      // No thread to be had: the batch is put in place here instead.
      CommitStaged();
      return;
    }
    sent_.emplace(SentBatch{std::exchange(replacer_, std::make_unique<ContentReplacer>()),
                            std::move(queue_), std::move(ids), std::move(results)});
    queue_.clear();
  }

  // Waits for the batch sent last, if any, and shows its lines.
  void ReceiveBatch() {
    if (!sent_) return;
    ShowLines(sent_->lines, sent_->results.get());
    sent_.reset();
  }

  // Shows queued lines in order; a staged file's line becomes a failure line if its commit failed.
  void ShowLines(const std::vector<QueuedLine>& lines,
                 const std::vector<std::error_code>& results) {
    std::size_t next = 0;
    for (const QueuedLine& line : lines) {
      if (!line.staged) {
        view_.AppendResultLine(line.text);
        continue;
      }
      const std::error_code& error = results[next++];
      if (error) {
        view_.AppendResultLine(FailureLine(line.name, error));
      } else {
        CountRewritten();
        view_.AppendResultLine(line.text);
      }
    }
  }

  // Lines wait behind a staged file's line, so the list keeps the run's order.
  void Emit(std::string line) {
    if (queue_.empty() && !sent_) {
      view_.AppendResultLine(line);
    } else {
      queue_.push_back({std::move(line), {}, false});
    }
  }

  std::string FailureLine(std::string_view what, const std::error_code& error) {
    ++failure_lines_;
    return std::string(kFailureLinePrefix).append(what).append(" : ").append(error.message());
  }

  void EmitFailure(const std::string& name, const std::error_code& error) {
    Emit(FailureLine(name, error));
  }

  void EmitRewritten(const std::string& name) {
    CountRewritten();
    Emit(std::string(kFileLinePrefix) + name);
  }

  void CountRewritten() {
    if (changed_count_ < std::numeric_limits<std::int32_t>::max()) ++changed_count_;
  }

  const ExchangeRequest& request_;
  ExchangeView& view_;
  std::int32_t& changed_count_;
  const ExchangeOptions& options_;

  std::string_view pattern_;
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
  FolderListing listing_;
  std::deque<KeptListing> listings_;  // a deque, so that a listing handed out stays where it is
  std::size_t next_listing_ = 0;
  ByteBuffer buffer_;
  std::string new_text_;
  struct SentBatch {
    std::unique_ptr<ContentReplacer> replacer;
    std::vector<QueuedLine> lines;
    std::unordered_set<FileId, FileIdHash> ids;
    std::future<std::vector<std::error_code>> results;
  };
  std::unique_ptr<ContentReplacer> replacer_ = std::make_unique<ContentReplacer>();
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
  if (pieces.size() > 1) runner.KeepListings();
  for (std::string_view piece : pieces) {
    if (!runner.ExchangeTree(root, TrimSpaces(piece))) summary.TargetListed = false;
    if (options.StopRequested != nullptr && options.StopRequested->load()) {
      summary.Stopped = true;
      break;
    }
  }
  summary.FailureLines = runner.failure_lines();
  return summary;
}

}  // namespace tovr
