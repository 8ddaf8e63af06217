#include "engine/run_session.h"

#include "engine/leftovers.h"
#include "engine/platform.h"
#include "engine/result_lines.h"
#include "engine/run_journal.h"

namespace tovr {

RunSession::RunSession(const ExchangeRequest& request, ExchangeView& view,
                       std::int32_t& changed_count, const ExchangeOptions& options, FileRule* rule)
    : request_(request), options_(options), runner_(request, view, changed_count, options, rule) {}

RunSession::~RunSession() = default;

bool RunSession::OpenTarget(const std::string& root) {
  runner_.OpenRoot(root);
  summary_.TargetError = runner_.RootError();
  if (summary_.TargetError) return false;
  // What a plan of this run names as its target, whatever path leads there later.
  (void)platform::FolderIdOf(*runner_.Root(), summary_.TargetId);
  return true;
}

bool RunSession::StartJournal() {
  if (options_.Journal == nullptr || options_.DryRun) return true;
  // Before the journal starts, which may drop old runs and their notes with them.
  ClearLeftovers(*options_.Journal);
  std::error_code error;
  journal_ = RunJournal::Start(*options_.Journal, request_, options_, *runner_.Root(), error);
  if (error == MakeError(JournalError::InsideJournal)) {
    summary_.TargetError = error;
    return false;
  }
  if (journal_ == nullptr) runner_.ShowRunFailure("journal", error);
  runner_.SetJournal(journal_.get());
  if (journal_ != nullptr) NoteOwnFilesIn(journal_->RunFolder());
  return true;
}

std::int32_t RunSession::ClearLeftovers(const JournalPlace& place, const std::string& held_id,
                                        const std::shared_ptr<FolderRef>& held) {
  if (options_.DryRun || !runner_.Root()) return 0;
  const std::int32_t before = runner_.FailureLines();
  SettleLeftovers(place, summary_.TargetId, held_id, held,
                  [this](const NotedOwnFile& noted) { return runner_.ClearLeftover(noted); });
  return runner_.FailureLines() - before;
}

void RunSession::NoteOwnFilesIn(std::shared_ptr<FolderRef> run) {
  std::error_code error;
  own_files_ = OwnFileLog::Begin(std::move(run), summary_.TargetId,
                                 RootPath(request_.TargetText).size(), error);
  // Without notes the session goes on; what a kill leaves of it is reported, as it always was.
  runner_.SetOwnFileNotes(own_files_.get());
}

ExchangeSummary RunSession::Finish() {
  // Every own file is renamed or removed by now: the notes go before the run's folder may.
  if (own_files_ != nullptr) own_files_->End();
  // Only a manifest that cannot be brought up to date at the end gets a second word.
  if (journal_ != nullptr) {
    if (const std::error_code error = journal_->Finish()) runner_.ShowRunFailure("journal", error);
    summary_.JournalRunId = journal_->Id();
  }
  if (options_.StopRequested != nullptr && options_.StopRequested->load()) summary_.Stopped = true;
  summary_.FailureLines = runner_.FailureLines();
  summary_.Counts = runner_.Counts();
  summary_.PairTotals = runner_.PairTotals();
  return summary_;
}

}  // namespace tovr
