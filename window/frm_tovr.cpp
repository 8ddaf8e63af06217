#include "window/frm_tovr.h"

#include "engine/undo_run.h"

#include <cstddef>
#include <exception>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

namespace tovr {

FrmTovr::FrmTovr(FrmTovrView& view, RunFunction run) : view_(view), run_(std::move(run)) {}

FrmTovr::~FrmTovr() {
  if (!worker_.joinable()) return;
  {
    // The view is being torn down around this form: the run must not post to it any more.
    std::lock_guard lock(post_mutex_);
    view_gone_ = true;
  }
  stop_requested_.store(true);
  worker_.join();
}

void FrmTovr::Form_Load() {
  texts_[static_cast<int>(TextBox::Text1)].clear();
  texts_[static_cast<int>(TextBox::Text2)] = kNetworkPreset.FindText;
  texts_[static_cast<int>(TextBox::Text3)] = kNetworkPreset.ReplaceText;
  texts_[static_cast<int>(TextBox::Text4)] = kDefaultPatternList;
  for (TextBox box : {TextBox::Text1, TextBox::Text2, TextBox::Text3, TextBox::Text4}) {
    view_.SetText(box, Text(box));
  }
  option1_ = 0;
  view_.SetOption1(option1_);
  check1_ = true;
  view_.SetCheck1(check1_);
  SetCaption(Button::CmdStart, kStartCaption);
  SetEnabled(Button::CmdSetFold, true);
  SetEnabled(Button::CmdStart, false);
  SetEnabled(Button::CmdListCr, false);
  list1_.clear();
  shown_lines_ = 0;
  view_.ClearList();
}

void FrmTovr::UserEditsText(TextBox box, std::string text) {
  texts_[static_cast<int>(box)] = std::move(text);
  if (box == TextBox::Text1) Text1_Change();
}

void FrmTovr::UserSetsCheck1(bool checked) { check1_ = checked; }

void FrmTovr::UserSelectsOption1(int index) {
  option1_ = index == 1 ? 1 : 0;
  Option1_Click();
}

void FrmTovr::Option1_Click() {
  // Either button's click lands here; the selection, not the button, picks the preset, so a click
  // on the already selected button restores its texts too.
  const Preset& preset = option1_ == 0 ? kNetworkPreset : kLocalPreset;
  SetText(TextBox::Text2, std::string(preset.FindText));
  SetText(TextBox::Text3, std::string(preset.ReplaceText));
}

void FrmTovr::Text1_Change() { SetEnabled(Button::CmdStart, !Text(TextBox::Text1).empty()); }

void FrmTovr::CmdSetFold_Click() {
  if (state_ != RunState::Idle) return;
  std::optional<std::string> chosen = view_.ChooseFolder();
  if (!chosen) return;
  SetText(TextBox::Text1, std::move(*chosen));
}

void FrmTovr::CmdStart_Click() {
  if (state_ != RunState::Idle) {
    // A click that lands while the run is already ending does nothing: it must not start another.
    if (state_ == RunState::Running && !ending_) RequestStop();
    return;
  }
  if (!Enabled(Button::CmdStart)) return;
  ExchangeRequest request;
  request.TargetText = Text(TextBox::Text1);
  request.PatternList = Text(TextBox::Text4);
  request.FindText = Text(TextBox::Text2);
  request.ReplaceText = Text(TextBox::Text3);
  request.IncludeSubfolders = check1_;

  last_run_id_.clear();
  undoing_ = false;
  StartWork([this, request](ExchangeView& view, std::int32_t& changed_count,
                            const ExchangeOptions& options) {
    ExchangeOptions with_journal = options;
    if (journal_) with_journal.Journal = &*journal_;
    return run_(request, view, changed_count, with_journal);
  });
}

void FrmTovr::StartWork(Work work) {
  queue_.Reset();
  stop_requested_.store(false);
  changed_count_ = 0;
  state_ = RunState::Running;
  view_.BeginBusy();
  SetCaption(Button::CmdStart, kStopCaption);
  view_.SetTimer1(true);
  try {
    worker_ = std::thread([this, work] { RunOnWorker(work); });
  } catch (const std::system_error&) {
    // No thread to be had: the work holds the window's thread instead, as runs did before threads.
    RunOnWorker(work);
    Timer1_Tick();
  }
}

void FrmTovr::RunOnWorker(const Work& work) {
  std::int32_t changed_count = 0;
  ExchangeOptions options;
  options.StopRequested = &stop_requested_;
  try {
    // Read on the window's thread only once the queue says the work has finished.
    last_run_id_ = work(queue_, changed_count, options).JournalRunId;
  } catch (const std::exception&) {
    // Only allocation can throw in a run; the window must still come back from it.
  }
  queue_.Finish(changed_count);
  std::lock_guard lock(post_mutex_);
  if (!view_gone_) view_.PostTick();
}

void FrmTovr::RequestStop() {
  stop_requested_.store(true);
  state_ = RunState::Stopping;
  // Still "STOP", but no longer clickable: the run has been told and ends at the next file.
  SetEnabled(Button::CmdStart, false);
}

void FrmTovr::Timer1_Tick() {
  if (state_ == RunState::Idle || ending_) return;
  RunQueue::Taken taken = queue_.Take();
  ShowEvents(taken.Events);
  if (taken.Finished) EndRun(taken.ChangedCount);
}

bool FrmTovr::Form_QueryUnload() {
  if (state_ == RunState::Idle) return true;
  unload_pending_ = true;
  if (state_ == RunState::Running && !ending_) RequestStop();
  return false;
}

void FrmTovr::ShowEvents(std::vector<RunQueue::Event>& events) {
  for (RunQueue::Event& event : events) {
    switch (event.Kind) {
      case RunQueue::EventKind::AppendLine:
        list1_.push_back(std::move(event.Line));
        break;
      case RunQueue::EventKind::ClearList:
        list1_.clear();
        shown_lines_ = 0;
        view_.ClearList();
        break;
      case RunQueue::EventKind::EnableClear:
      case RunQueue::EventKind::DisableClear:
        SetEnabled(Button::CmdListCr, event.Kind == RunQueue::EventKind::EnableClear);
        break;
    }
  }
  // One batch per tick: a toolkit list takes many lines at once far more cheaply than one by one.
  ShowPendingLines();
}

void FrmTovr::EndRun(std::int32_t changed_count) {
  ending_ = true;
  if (worker_.joinable()) worker_.join();
  changed_count_ = changed_count;
  view_.SetTimer1(false);
  // An undo's list can be cleared whenever it shows something, what it put back or not.
  if (std::exchange(undoing_, false)) SetEnabled(Button::CmdListCr, !list1_.empty());
  // EndBusy may handle input that was waiting; the state still says "running" meanwhile, so a
  // late click on STOP cannot start a new run.
  view_.EndBusy();
  ending_ = false;
  state_ = RunState::Idle;
  SetCaption(Button::CmdStart, kStartCaption);
  Text1_Change();
  if (std::exchange(unload_pending_, false)) view_.Unload();
}

bool FrmTovr::CanUndo() const {
  return state_ == RunState::Idle && journal_ && !last_run_id_.empty();
}

void FrmTovr::UndoRun_Click() {
  if (!CanUndo()) return;
  if (!view_.Confirm("Put back every file this run rewrote, as it was before the run?")) return;
  const std::string run = std::exchange(last_run_id_, {});
  undoing_ = true;
  StartWork([this, run](ExchangeView& view, std::int32_t& changed_count,
                        const ExchangeOptions& options) {
    std::error_code error;
    const UndoSummary undone = UndoRun(*journal_, run, view, error, options);
    changed_count = undone.RestoredCount;
    if (error || !undone.Found || undone.AlreadyUndone) {
      if (!undone.Found || undone.AlreadyUndone) view.ClearResultList();
      const std::string reason = error           ? error.message()
                                 : !undone.Found ? "the run is no longer in the journal"
                                                 : "the run was undone already";
      view.AppendResultLine(FailureLine("journal", reason));
    }
    return ExchangeSummary{};
  });
}

void FrmTovr::CmdListCr_Click() {
  if (state_ != RunState::Idle) return;
  list1_.clear();
  shown_lines_ = 0;
  view_.ClearList();
  SetEnabled(Button::CmdListCr, false);
}

void FrmTovr::SetText(TextBox box, std::string text) {
  texts_[static_cast<int>(box)] = std::move(text);
  view_.SetText(box, Text(box));
  // A text set by the program raises the change event just as typing does.
  if (box == TextBox::Text1) Text1_Change();
}

void FrmTovr::SetEnabled(Button button, bool enabled) {
  enabled_[static_cast<int>(button)] = enabled;
  view_.SetEnabled(button, enabled);
}

void FrmTovr::SetCaption(Button button, std::string_view caption) {
  captions_[static_cast<int>(button)] = caption;
  view_.SetCaption(button, captions_[static_cast<int>(button)]);
}

void FrmTovr::ShowPendingLines() {
  if (shown_lines_ == list1_.size()) return;
  const std::span<const std::string> pending(
      list1_.begin() + static_cast<std::ptrdiff_t>(shown_lines_), list1_.end());
  shown_lines_ = list1_.size();
  view_.AppendListLines(pending);
}

}  // namespace tovr
