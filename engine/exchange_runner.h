// The coordinator of a run: it pulls folders from a source, steps through each one's files, has
// each file's new text built by a rule, stages it, and puts batches in place, while its lines go
// to the view in the run's order. An exchange run and an undo are the same run with other inputs:
// the walk of the target folder and the exchange of texts, or a journal's records and the old texts
// it kept.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "engine/batch_pipeline.h"
#include "engine/dry_run_texts.h"
#include "engine/exchange_run.h"
#include "engine/file_system.h"
#include "engine/folder_queue.h"
#include "engine/leftovers.h"
#include "engine/line_queue.h"
#include "engine/listing_cache.h"
#include "engine/look_ahead.h"
#include "engine/platform.h"
#include "engine/relative_links.h"
#include "engine/rewrite_file.h"
#include "engine/spellings.h"
#include "engine/target_patterns.h"

namespace tovr {

class RunJournal;

// What a run does to each file it reads.
class FileRule {
 public:
  virtual ~FileRule() = default;
  // The text the file `read` (whose bytes, as the run is to see them, are `bytes`) is to get, in
  // `out`, or why not. `index` is its place among the folder's files.
  virtual RewriteResult Build(const FileRead& read, std::string_view bytes, std::size_t index,
                              std::string& out) = 0;
  // The same for the text another program has left in the staged file `path` since: false when it
  // is no longer to be rewritten.
  virtual bool Rebuild(const std::string& path, std::string_view current, std::string& out) = 0;
  // What a file that could not be read (`read.Status` NotRegular or Failed) comes to: by default
  // nothing for what is no regular file, and the failure's line.
  virtual RewriteResult Unreadable(const FileRead& read) {
    if (read.Status == ReadStatus::NotRegular) return {RewriteStatus::NotRegular, {}};
    return {RewriteStatus::Failed, read.Error};
  }
  // The modification time the file `index` is to be given with its new text; 0 for now.
  virtual std::int64_t ModifiedTime(std::size_t /*index*/) const { return 0; }
  // The staged file `path` was put in place (`replaced`) or given up.
  virtual void Settled(const std::string& /*path*/, bool /*replaced*/) {}
};

// Where a run's folders come from, in the order their lines are to be shown.
class FolderSource {
 public:
  virtual ~FolderSource() = default;
  // The next folder, or null at the end. The caller's until the next call.
  virtual FolderAhead* Next() = 0;
};

class ExchangeRunner {
 public:
  // `rule` null: the exchange of the request's texts.
  ExchangeRunner(const ExchangeRequest& request, ExchangeView& view, std::int32_t& changed_count,
                 const ExchangeOptions& options, FileRule* rule = nullptr);
  // A run that ends early (an allocation failure out of the engine) leaves no new file behind.
  ~ExchangeRunner();
  ExchangeRunner(const ExchangeRunner&) = delete;
  ExchangeRunner& operator=(const ExchangeRunner&) = delete;

  // The target folder is opened once, by the path given; everything below is reached from it.
  // Once open, the run waits until no other run is under way over it (RunError::InUse only when
  // stopped while it waits).
  void OpenRoot(const std::string& root);
  const std::error_code& RootError() const { return root_error_; }
  std::shared_ptr<FolderRef> Root() const { return folder_.Root(); }

  void SetPatterns(std::vector<std::string_view> patterns);
  // What the walk below `root` leaves out.
  void SetExclusions(Exclusions exclusions, const std::string& root);
  // Files are looked through ahead of the run on `threads` threads (none: the plain engine).
  void LookAheadOn(int threads);
  void SetJournal(RunJournal* journal);
  // Where the run notes its own files beside pages while they are there; kept by the caller.
  void SetOwnFileNotes(OwnFileNotes* notes);
  // The own file `noted`, left by a session over this target that was killed, removed when it is
  // still the very file noted, with a line that says so; or, for a copy of an old text that may be
  // the only one left, a line that says where it is. Whether its note is done with.
  bool ClearLeftover(const NotedOwnFile& noted);

  // One pattern's run over the tree below `root`. Returns why `root` could not be listed, if it
  // could not.
  std::error_code ExchangeTree(const std::string& root, std::size_t pattern_index);
  // The folders of `source`, below `root`, each file by the rule; every staged file in place at the
  // end.
  void StepThrough(FolderSource& source, const std::string& root);

  // Opens (and with `listing`, lists) a folder below the root, making room once if descriptors run
  // out.
  std::error_code OpenWithRoom(const std::string& folder, FolderListing* listing) {
    return queue_.OpenWithRoom(folder, listing);
  }
  // Whether the process may open files enough for a run; when not, the run's one line says so.
  bool EnoughOpenFiles();
  std::int32_t FailureLines() const { return lines_.FailureLines(); }
  // The totals so far.
  RunCounts Counts() const;
  // Of a run of many pairs: each pair's, so far.
  const std::vector<ExchangeSummary::PairTotal>& PairTotals() const { return pair_totals_; }
  // A line about the run itself (or `what` below the target folder, with a folder).
  void ShowRunFailure(std::string_view what, const std::error_code& error);
  void ShowFailure(std::string_view folder_below, std::string_view name,
                   const std::error_code& error);

 private:
  class ExchangeRule;

  bool Stopping() const;
  void FolderStep(const FolderAhead& ahead);
  bool LaterPatternSelects(std::string_view name, std::size_t than) const;
  bool EarlierPatternSelects(std::string_view name, std::size_t than) const;
  FileRead ReadFile(const std::string& name, EntryKind kind, const std::string& path);
  // The new text of the file `name` of the folder `folder_below`; `cached` when it is the run's
  // own thread that asks, which keeps the texts of the folder it is in.
  RewriteResult BuildText(std::string_view folder_below, std::string_view name,
                          std::string_view bytes, std::string& out, bool cached);
  RewriteResult ProcessFile(const std::string& name, EntryKind kind, const std::string& path,
                            std::size_t index);
  void CommitStaged();
  void SendBatch();
  void ReceiveBatch();
  void EmitFailure(const std::string& name, const std::error_code& error);
  void EmitNotice(const std::string& name, std::string reason);
  void CountRewritten();
  void CountPairs(const std::vector<PairCount>& counts);

  const ExchangeRequest& request_;
  ExchangeView& view_;
  std::int32_t& changed_count_;
  const ExchangeOptions& options_;
  std::unique_ptr<FileRule> exchange_rule_;
  FileRule* rule_;

  std::vector<std::string_view> patterns_;
  // A run of many pairs: their automata, and what each pair replaced.
  std::unique_ptr<const PairSet> pairs_;
  std::vector<ExchangeSummary::PairTotal> pair_totals_;
  PageTexts page_texts_;
  std::string spelled_;  // a file's text with the other spellings made the "from" text
  // Without --any-spelling, the other spellings a run leaves are said, once a file.
  std::optional<Spellings> others_;
  std::size_t other_spellings_ = 0;  // in the file ProcessFile read last
  std::size_t not_links_ = 0;        // occurrences there that begin no link, left as they are
  // By path: a rewrite gives the file a new identity, which a later pattern then reads.
  std::unordered_set<std::string> spellings_said_;
  std::unordered_set<std::string> not_links_said_;
  // The texts for the pages of the folder `texts_folder_`, while they vary from folder to folder.
  std::string texts_folder_ = "\n";
  bool texts_made_ = false;
  std::string find_;
  std::string replace_;
  Exclusions exclusions_;
  std::size_t pattern_index_ = 0;
  std::size_t root_size_ = 0;

  OpenFolder folder_;
  std::error_code root_error_;
  std::vector<FileHandle> tree_locks_;
  std::optional<ListingCache> cache_;
  std::optional<LookAhead> look_ahead_;
  FolderQueue queue_;

  const std::string* folder_path_ = nullptr;
  std::string folder_below_;  // the folder being stepped through, below the target folder
  std::string file_path_;
  ByteBuffer buffer_;
  std::string new_text_;
  std::unordered_set<FileId, FileIdHash> rewritten_ids_;  // this pattern's, as they are now
  DryRunTexts dry_run_texts_;
  LineQueue lines_;
  BatchPipeline batches_;
  RunJournal* journal_ = nullptr;
  RunCounts counts_;
  const LineQueue::Settled settled_;
};

}  // namespace tovr
