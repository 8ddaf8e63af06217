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

class RunJournal;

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
  // Writes the journal's end and totals the summary: what the front door returns.
  ExchangeSummary Finish();

 private:
  const ExchangeRequest& request_;
  const ExchangeOptions& options_;
  ExchangeRunner runner_;
  std::unique_ptr<RunJournal> journal_;
  ExchangeSummary summary_;
};

}  // namespace tovr
