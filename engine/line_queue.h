// The run's result lines on their way to the view: a file's line waits until its new text is in
// place (it may still fail), and every line after it waits behind it, so that the list keeps the
// order of the run; a folder's header is shown only just before its first line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/exchange_run.h"
#include "engine/file_system.h"

namespace tovr {

struct QueuedLine {
  enum class Kind : unsigned char { Plain, Header, Staged };
  std::string Text;
  std::string Name;  // of a file
  Kind Queued = Kind::Plain;
  // What the line says, in parts.
  ResultKind Result = ResultKind::Failure;
  std::string Folder{};
  std::string Reason{};
  std::size_t Replacements = 0;
  std::string Path{};  // of a staged file
  std::vector<PairCount> PairCounts{};
};

class LineQueue {
 public:
  explicit LineQueue(ExchangeView& view) : view_(view) {}

  // A line that needs nothing more: shown now, or behind the lines that wait.
  void Emit(QueuedLine line);
  // A folder's header, shown before the folder's first line, if it has one.
  void EmitHeader(QueuedLine header);
  // The walk moved on to another folder: a header still waiting belongs to a folder none of whose
  // files got a line.
  void NewFolder();
  // A staged file's line, shown once its new text is in place.
  void Stage(QueuedLine line);

  // The lines waiting now go with the batch just sent to be put in place.
  void SendWithBatch();

  // Called with each staged file's outcome (put in place, given up, or failed), before its line is
  // shown.
  using Settled = std::function<void(const QueuedLine& line, const ReplaceResult& result)>;
  // Shows the sent batch's lines with its outcome, one result a staged line.
  void ShowSent(const std::vector<ReplaceResult>& results, const Settled& settled);
  // Shows the lines waiting now, with the outcome of the staged files among them.
  void ShowWaiting(const std::vector<ReplaceResult>& results, const Settled& settled);

  // A "!   " line; each one made is counted.
  QueuedLine FailureLine(std::string_view what, const std::error_code& error,
                         std::string_view folder = {}, std::string_view name = {});
  std::int32_t FailureLines() const { return failure_lines_; }

 private:
  bool Waiting() const { return !waiting_.empty() || sent_batch_; }
  void ShowLines(const std::vector<QueuedLine>& lines, const std::vector<ReplaceResult>& results,
                 const Settled& settled);
  void Show(const QueuedLine& line);

  ExchangeView& view_;
  std::vector<QueuedLine> waiting_;  // behind the batch being staged
  std::vector<QueuedLine> sent_;     // behind the batch being put in place
  bool sent_batch_ = false;
  QueuedLine pending_header_;
  std::int32_t failure_lines_ = 0;
};

}  // namespace tovr
