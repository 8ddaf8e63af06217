// What every front door shares around its own steps: a run, an apply and an undo each open the
// target once, start and finish the journal, and total their summary here, and differ only in where
// their files come from and the rule that gives each its new text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/exchange_run.h"
#include "engine/exchange_runner.h"

namespace tovr {

class OwnFileLog;
class RunJournal;
struct JournalPlace;

class RunSession {
 public:
  // `rule` null: the exchange of the request's texts. `options` must outlive the session.
  RunSession(const ExchangeRequest& request, ExchangeView& view, std::int32_t& changed_count,
             const ExchangeOptions& options, FileRule* rule = nullptr);
  ~RunSession();
  RunSession(const RunSession&) = delete;
  RunSession& operator=(const RunSession&) = delete;

  ExchangeRunner& Runner() { return runner_; }
  ExchangeSummary& Summary() { return summary_; }

  // Whether the process may open files enough for a run; when not, the run's one line says so.
  bool EnoughOpenFiles() { return runner_.EnoughOpenFiles(); }
  // Opens the target folder once, by the path given, and waits for any other run over it; false,
  // with the summary's TargetError, when it cannot be opened.
  bool OpenTarget(const std::string& root);
  // Starts the journal where the options name one and the run writes. False, with the summary's
  // TargetError, when the target lies inside the journal, whose kept old texts it would rewrite:
  // then there is no run at all. A journal that cannot be written is said, and the run goes on.
  bool StartJournal();
  // Removes what a run or an undo over this target left beside its pages when it was killed, where
  // the journal at `place` proves each file that session's own (engine/leftovers.h); `held` is the
  // run folder `held_id` this session holds already (an undo's), if any. Nothing in a dry run. How
  // many "!" lines it gave.
  std::int32_t ClearLeftovers(const JournalPlace& place, const std::string& held_id = {},
                              const std::shared_ptr<FolderRef>& held = nullptr);
  // Notes this session's own files beside pages in the run folder `run` while they are there, so
  // that a later session can prove them its own if this one is killed.
  void NoteOwnFilesIn(std::shared_ptr<FolderRef> run);
  // Writes the journal's end and totals the summary: what the front door returns.
  ExchangeSummary Finish();

 private:
  const ExchangeRequest& request_;
  const ExchangeOptions& options_;
  // Before the runner, which lets go of its own files through it until its end.
  std::unique_ptr<OwnFileLog> own_files_;
  ExchangeRunner runner_;
  std::unique_ptr<RunJournal> journal_;
  ExchangeSummary summary_;
};

}  // namespace tovr
