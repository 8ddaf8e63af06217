/*
 * Carries result lines to the view in the order of the run, holding each back while any line
 * before it is still unsettled. Emit, EmitHeader and NewFolder act at once when nothing waits, and
 * otherwise queue behind the waiting lines; Stage always queues. SendWithBatch moves the waiting
 * lines into `sent_` and keeps everything after them waiting until ShowSent shows that batch with
 * its results. ShowSent then releases the lines up to the next staged one, and ShowWaiting flushes
 * all that wait. A folder's header is kept in `pending_header_` and goes out only just before the
 * next line shown.
 */
#include "engine/line_queue.h"

#include <utility>

namespace tovr {

void LineQueue::Emit(QueuedLine line) {
  if (Waiting()) {
    waiting_.push_back(std::move(line));
  } else {
    Show(line);
  }
}

void LineQueue::EmitHeader(QueuedLine header) {
  if (Waiting()) {
    waiting_.push_back(std::move(header));
  } else {
    // Held rather than shown, so a folder none of whose files gets a line shows no header.
    pending_header_ = std::move(header);
  }
}

void LineQueue::NewFolder() {
  if (Waiting()) {
    // An empty header is queued here. When it is replayed it overwrites the pending header with
    // empty text, so the folder before it loses its unused header.
    waiting_.push_back({{}, {}, QueuedLine::Kind::Header, ResultKind::Header});
  } else if (!pending_header_.Text.empty()) {
    pending_header_ = {};
  }
}

void LineQueue::Stage(QueuedLine line) {
  // The caller's kind is overwritten, so that ShowLines always takes a result for this line.
  line.Queued = QueuedLine::Kind::Staged;
  waiting_.push_back(std::move(line));
}

void LineQueue::SendWithBatch() {
  // From here on, Waiting() stays true through `sent_batch_` even with `waiting_` empty, so every
  // later line queues behind this batch.
  sent_ = std::move(waiting_);
  waiting_.clear();
  sent_batch_ = true;
}

void LineQueue::ShowSent(const std::vector<ReplaceResult>& results, const Settled& settled) {
  // Cleared first: the lines that wait behind these may now be shown straight away.
  sent_batch_ = false;
  const std::vector<QueuedLine> lines = std::exchange(sent_, {});
  ShowLines(lines, results, settled);
  // The lines that waited only for that batch, up to the first that waits for a file of its own.
  std::size_t ready = 0;
  while (ready < waiting_.size() && waiting_[ready].Queued != QueuedLine::Kind::Staged) ++ready;
  // An empty results vector is enough below, since the lines before the first staged one are never
  // staged and take no result.
  if (ready == 0) return;
  const std::vector<QueuedLine> now(std::make_move_iterator(waiting_.begin()),
                                    std::make_move_iterator(waiting_.begin() + ready));
  waiting_.erase(waiting_.begin(), waiting_.begin() + ready);
  ShowLines(now, {}, settled);
}

void LineQueue::ShowWaiting(const std::vector<ReplaceResult>& results, const Settled& settled) {
  const std::vector<QueuedLine> lines = std::exchange(waiting_, {});
  ShowLines(lines, results, settled);
}

// A staged file's line becomes a failure line if its replace failed, and goes when the file
// turned out to need no rewrite after all.
void LineQueue::ShowLines(const std::vector<QueuedLine>& lines,
                          const std::vector<ReplaceResult>& results, const Settled& settled) {
  std::size_t next = 0;
  for (const QueuedLine& line : lines) {
    if (line.Queued == QueuedLine::Kind::Header) {
      pending_header_ = line;
      continue;
    }
    if (line.Queued == QueuedLine::Kind::Plain) {
      Show(line);
      continue;
    }
    // Results are taken in order, one for each staged line only; headers and plain lines take
    // none.
    const ReplaceResult& result = results[next++];
    settled(line, result);
    // An error outranks Replaced. A line with neither is dropped.
    if (result.Error) {
      Show(FailureLine(line.Name, result.Error, line.Folder, line.Name));
    } else if (result.Replaced) {
      Show(line);
    }
  }
}

void LineQueue::Show(const QueuedLine& line) {
  if (!pending_header_.Text.empty()) {
    const QueuedLine header = std::exchange(pending_header_, {});
    view_.AppendResult({ResultKind::Header, header.Text, header.Folder, {}, {}, 0});
  }
  // The pair counts go by pointer into `line`, which outlives the call; an empty list is given as
  // null.
  view_.AppendResult({line.Result, line.Text, line.Folder, line.Name, line.Reason,
                      line.Replacements, line.PairCounts.empty() ? nullptr : &line.PairCounts});
}

QueuedLine LineQueue::FailureLine(std::string_view what, const std::error_code& error,
                                  std::string_view folder, std::string_view name) {
  // Counted when made, whether or not the line is ever shown.
  ++failure_lines_;
  QueuedLine line;
  line.Reason = error.message();
  line.Text = tovr::FailureLine(what, line.Reason);
  line.Folder = folder;
  // With neither a name nor a folder, `what` names the line. For example, FailureLine("journal",
  // e) gives Name "journal" and Folder "".
  line.Name = name.empty() && folder.empty() ? std::string(what) : std::string(name);
  return line;
}

}  // namespace tovr
