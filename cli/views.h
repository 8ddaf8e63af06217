// The ways tovr-cli prints a run: the window's lines, one JSON object a line, or a patch.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exchange_run.h"
#include "engine/plan.h"

namespace tovr::cli {

// Writes each result line as the window's list would show it. stdio's buffer (full when the output
// is a file or a pipe) keeps a run over a large tree from costing a system call per line.
class StdoutView : public ExchangeView {
 public:
  void AppendResultLine(std::string_view line) override;
  // The engine empties the list before its first line; standard output starts empty anyway.
  void ClearResultList() override {}
  void SetClearEnabled(bool) override {}
  // On standard error, as every word about the run itself, so that the lines stay the run's.
  void ShowWaiting() override;
};

// One JSON object a line, for scripts. Names are bytes and JSON is UTF-8: a byte that is no part
// of a UTF-8 character shows as U+FFFD.
class JsonView : public StdoutView {
 public:
  void AppendResult(const ResultLine& line) override;
  // The run's pairs, by which a file's line says which pair it replaced how often.
  void SetPairs(const std::vector<TextPair>* pairs) { pairs_ = pairs; }

 private:
  const std::vector<TextPair>* pairs_ = nullptr;
};

// A dry run as a patch: the diffs alone on standard output, the result lines on standard error.
class DiffView : public StdoutView {
 public:
  void AppendResultLine(std::string_view line) override;
  void PreviewRewrite(std::string_view path, std::string_view old_bytes,
                      std::string_view new_bytes) override;
};

// Passes everything on to the view it wraps, and gathers the dry run's files into a plan.
class PlanningView : public ExchangeView {
 public:
  PlanningView(ExchangeView& inner, Plan& plan) : inner_(inner), collector_(plan) {}
  void AppendResultLine(std::string_view line) override { inner_.AppendResultLine(line); }
  void AppendResult(const ResultLine& line) override { inner_.AppendResult(line); }
  void ClearResultList() override { inner_.ClearResultList(); }
  void SetClearEnabled(bool enabled) override { inner_.SetClearEnabled(enabled); }
  void PreviewRewrite(std::string_view path, std::string_view old_bytes,
                      std::string_view new_bytes) override;
  void ShowProgress(const RunCounts& counts) override { inner_.ShowProgress(counts); }
  void ShowWaiting() override { inner_.ShowWaiting(); }

 private:
  ExchangeView& inner_;
  PlanCollector collector_;
};

// The totals at the end of a run, an apply or an undo.
struct Totals {
  RunCounts Counts;
  double Seconds = 0;
  bool DryRun = false;
  bool Undo = false;  // an undo, whose files are put back rather than rewritten
  std::string RunId;  // the journal's run, when one was kept
  // A run of many pairs: the pairs, and what each replaced.
  std::vector<TextPair> Pairs;
  std::vector<ExchangeSummary::PairTotal> PairTotals;
};

// The one line --summary prints on standard error.
std::string SummaryLine(const Totals& totals);
// The record --json ends with: {"kind":"summary", ...}.
std::string SummaryRecord(const Totals& totals);

void PrintTo(std::FILE* stream, std::string_view text);
// Says on standard error that the target folder `target` could not be opened or listed; the
// folder's name is the user's text, shown escaped as every name is.
void SayCannotList(std::string_view target, const std::error_code& error);

}  // namespace tovr::cli
