#include "window/frm_tovr.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/file_system.h"
#include "engine/relative_links.h"
#include "engine/text_pairs.h"
#include "engine/undo_run.h"
#include "engine/unified_diff.h"

namespace tovr {
namespace {

// The run's own options (a stop flag) with the values the user set up.
ExchangeOptions WithValues(ExchangeOptions options, const ExchangeOptions& values) {
  options.KeepLineEndings = values.KeepLineEndings;
  options.ToRelative = values.ToRelative;
  options.FromRelative = values.FromRelative;
  return options;
}

// A target folder that cannot be listed gets the line the command line would give it, so that a
// mistyped folder does not look like a run that found nothing.
ExchangeSummary SaidRun(const ExchangeRequest& request, ExchangeSummary summary,
                        ExchangeView& view) {
  if (summary.TargetError) {
    view.AppendResultLine(FailureLine(request.TargetText, summary.TargetError.message()));
    ++summary.FailureLines;
    ++summary.Counts.Failures;
  }
  return summary;
}

// Where a path's last name begins: after its last separator (either one on Windows).
std::size_t NameStart(const std::string& path) {
#ifdef _WIN32
  const std::size_t separator = path.find_last_of("/\\");
#else
  const std::size_t separator = path.find_last_of('/');
#endif
  return separator == std::string::npos ? 0 : separator + 1;
}

}  // namespace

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
  check2_ = kKeepLineEndingsByDefault;
  check3_ = false;
  if (std::optional<FormValues> kept = view_.LoadValues()) {
    for (int box = 0; box < 4; ++box) texts_[box] = std::move(kept->Texts[box]);
    option1_ = kept->Option1 == 1 ? 1 : 0;
    check1_ = kept->Check1;
    check2_ = kept->Check2;
    check3_ = kept->Check3;
    for (TextBox box : {TextBox::Text1, TextBox::Text2, TextBox::Text3, TextBox::Text4}) {
      view_.SetText(box, Text(box));
    }
    view_.SetOption1(option1_);
  }
  view_.SetCheck1(check1_);
  view_.SetCheck2(check2_);
  view_.SetCheck3(check3_);
  ShowRelFold();
  pairs_.clear();
  pairs_summary_.clear();
  view_.SetTwoTextsEnabled(true);
  SetCaption(Button::CmdPairs, kPairsCaption);
  SetEnabled(Button::CmdPairs, true);
  SetCaption(Button::CmdStart, kStartCaption);
  SetEnabled(Button::CmdSetFold, true);
  SetEnabled(Button::CmdListCr, false);
  Text1_Change();
  list1_.clear();
  shown_lines_ = 0;
  view_.ClearList();
  result_label_ = kResultLabel;
  view_.SetResultLabel(result_label_);
  // The first thing a user gives is the folder; typing at once must land somewhere visible.
  view_.FocusBox(TextBox::Text1);
}

void FrmTovr::UserEditsText(TextBox box, std::string text) {
  // The two texts are greyed while pairs take their place; what they show is no text of the user's.
  if (!pairs_.empty() && (box == TextBox::Text2 || box == TextBox::Text3)) {
    view_.SetText(box, box == TextBox::Text2 ? pairs_summary_ : std::string(kPairsToText));
    return;
  }
  DropPreview();
  texts_[static_cast<int>(box)] = std::move(text);
  if (box == TextBox::Text1) Text1_Change();
}

void FrmTovr::UserSetsCheck1(bool checked) {
  DropPreview();
  check1_ = checked;
}

void FrmTovr::UserSetsCheck2(bool checked) {
  DropPreview();
  check2_ = checked;
}

void FrmTovr::UserSetsCheck3(bool checked) {
  // "Relative per page" makes one of the two texts a folder; pairs have no such text.
  if (!pairs_.empty()) {
    view_.SetCheck3(check3_);
    return;
  }
  DropPreview();
  check3_ = checked;
  ShowRelFold();
}

std::optional<TextBox> FrmTovr::RelativeFolderBox() const {
  if (!check3_) return std::nullopt;
  return option1_ == 0 ? TextBox::Text3 : TextBox::Text2;
}

void FrmTovr::ShowRelFold() {
  const std::optional<TextBox> box = RelativeFolderBox();
  view_.ShowRelFold(box);
  SetEnabled(Button::CmdRelFold, box.has_value());
}

void FrmTovr::CmdRelFold_Click() {
  const std::optional<TextBox> box = RelativeFolderBox();
  if (state_ != RunState::Idle || !box) return;
  // The chooser opens where the run would read the typed folder: below the target, not wherever
  // the program happened to start.
  std::string absolute;
  std::string text;
  const std::string why =
      RelativeFolderProblem(Text(*box), Text(TextBox::Text1), absolute, text, FolderBase::Target);
  std::optional<std::string> chosen =
      view_.ChooseFolder(why.empty() ? absolute : Text(TextBox::Text1));
  if (!chosen || chosen->empty()) return;
  DropPreview();
  SetText(*box, std::move(*chosen));
}

std::string FrmTovr::MakeRequest(ExchangeRequest& request, ExchangeOptions& options) const {
  request.TargetText = Text(TextBox::Text1);
  request.PatternList = Text(TextBox::Text4);
  request.IncludeSubfolders = check1_;
  options.KeepLineEndings = check2_;
  // The pairs replace the two texts: the journal and a plan hold the pairs, and no text of the
  // greyed boxes.
  if (!pairs_.empty()) {
    request.Pairs = pairs_;
    return {};
  }
  request.FindText = Text(TextBox::Text2);
  request.ReplaceText = Text(TextBox::Text3);
  if (!check3_) return {};
  // The box holding the relative text names the folder; the request gets the path of the
  // target's own pages, which the journal shows as the run's text.
  const bool network = option1_ == 0;
  const std::string& folder = Text(network ? TextBox::Text3 : TextBox::Text2);
  const std::string why = RelativeFolderProblem(
      folder, request.TargetText, network ? options.ToRelative : options.FromRelative,
      network ? request.ReplaceText : request.FindText, FolderBase::Target);
  return why.empty() ? std::string() : FailureLine(folder, why);
}

// A line in place of a run that cannot start, shown as a run's lines are.
void FrmTovr::SayOnly(std::string line) {
  last_run_id_.clear();
  work_kind_ = WorkKind::Run;
  StartWork([line](ExchangeView& view, std::int32_t&, const ExchangeOptions&) {
    view.ClearResultList();
    view.AppendResultLine(line);
    ExchangeSummary summary;
    summary.FailureLines = 1;
    summary.Counts.Failures = 1;
    return summary;
  });
}

void FrmTovr::UserPressesEnter() {
  if (state_ == RunState::Idle) CmdStart_Click();
}

FormValues FrmTovr::Values() const {
  FormValues values;
  for (int box = 0; box < 4; ++box) values.Texts[box] = texts_[box];
  values.Option1 = option1_;
  values.Check1 = check1_;
  values.Check2 = check2_;
  values.Check3 = check3_;
  return values;
}

std::string FrmTovr::List1CopyText(std::vector<std::size_t> selected) const {
  std::sort(selected.begin(), selected.end());
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  std::string text;
  const auto add = [&](std::size_t line) {
    if (line >= list1_.size()) return;
    text += list1_[line];
    text += '\n';
  };
  if (selected.empty()) {
    for (std::size_t line = 0; line < list1_.size(); ++line) add(line);
  } else {
    for (const std::size_t line : selected) add(line);
  }
  return text;
}

void FrmTovr::UserSelectsOption1(int index) {
  // A preset is a pair of texts: with pairs loaded there is nothing for it to fill.
  if (!pairs_.empty()) {
    view_.SetOption1(option1_);
    return;
  }
  DropPreview();
  const int previous = option1_;
  option1_ = index == 1 ? 1 : 0;
  // With "Relative per page" the folder the user named moves to the box that names it for the
  // other use ("to" for network use, "Exchange from" for local use) rather than give way to a
  // preset.
  std::string folder;
  if (check3_ && previous != option1_)
    folder = Text(previous == 0 ? TextBox::Text3 : TextBox::Text2);
  Option1_Click();
  if (!folder.empty()) SetText(option1_ == 0 ? TextBox::Text3 : TextBox::Text2, std::move(folder));
  ShowRelFold();
}

void FrmTovr::Option1_Click() {
  // Either button's click lands here; the selection, not the button, picks the preset, so a click
  // on the already selected button restores its texts too.
  const Preset& preset = option1_ == 0 ? kNetworkPreset : kLocalPreset;
  SetText(TextBox::Text2, std::string(preset.FindText));
  SetText(TextBox::Text3, std::string(preset.ReplaceText));
}

void FrmTovr::Text1_Change() {
  SetEnabled(Button::CmdStart, previewing_ ? ticked_ > 0 : !Text(TextBox::Text1).empty());
  SetEnabled(Button::CmdPreview, !Text(TextBox::Text1).empty());
}

void FrmTovr::CmdSetFold_Click() {
  if (state_ != RunState::Idle) return;
  std::optional<std::string> chosen = view_.ChooseFolder(Text(TextBox::Text1));
  if (!chosen) return;
  DropPreview();
  SetText(TextBox::Text1, std::move(*chosen));
}

void FrmTovr::CmdStart_Click() {
  if (state_ != RunState::Idle) {
    // A click that lands while the run is already ending does nothing: it must not start another.
    if (state_ == RunState::Running && !ending_) RequestStop();
    return;
  }
  if (!Enabled(Button::CmdStart)) return;
  if (previewing_) {
    ApplyPreview();
    return;
  }
  ExchangeRequest request;
  ExchangeOptions values;
  const std::string problem = MakeRequest(request, values);
  // Without a text to look for, the line rules alone rewrite every selected file: worth a question.
  if (problem.empty() && request.Pairs.empty() && request.FindText.empty() && !check2_ &&
      !view_.Confirm(std::string(kEmptyFindQuestion))) {
    return;
  }
  view_.SaveValues(Values());
  if (!problem.empty()) {
    SayOnly(problem);
    return;
  }

  last_run_id_.clear();
  work_kind_ = WorkKind::Run;
  work_folder_ = AbsoluteFolder(request.TargetText);
  StartWork([this, request, values](ExchangeView& view, std::int32_t& changed_count,
                                    const ExchangeOptions& options) {
    ExchangeOptions with_journal = WithValues(options, values);
    if (journal_) with_journal.Journal = &*journal_;
    return SaidRun(request, run_(request, view, changed_count, with_journal), view);
  });
}

void FrmTovr::CmdPreview_Click() {
  if (state_ != RunState::Idle || !Enabled(Button::CmdPreview)) return;
  DropPreview();
  ExchangeRequest request;
  ExchangeOptions values;
  const std::string problem = MakeRequest(request, values);
  view_.SaveValues(Values());
  if (!problem.empty()) {
    SayOnly(problem);
    return;
  }
  preview_.emplace();
  Plan& kept = preview_->Values;
  kept = PlanOf(request, values);
  kept.Preview = true;
  last_run_id_.clear();
  work_kind_ = WorkKind::Preview;
  StartWork([this, request, values](ExchangeView& view, std::int32_t& changed_count,
                                    const ExchangeOptions& options) {
    ExchangeOptions dry = WithValues(options, values);
    dry.DryRun = true;
    return SaidRun(request, run_(request, view, changed_count, dry), view);
  });
}

void FrmTovr::ApplyPreview() {
  Plan plan = preview_->Values;
  for (const PreviewFile& file : preview_->Files)
    if (file.Ticked) plan.Files.push_back(file.Entry);
  DropPreview();
  work_kind_ = WorkKind::Apply;
  work_folder_ = AbsoluteFolder(plan.Request.TargetText);
  StartWork([this, plan = std::move(plan)](ExchangeView& view, std::int32_t& changed_count,
                                           const ExchangeOptions& options) {
    ExchangeOptions with_journal = options;
    if (journal_) with_journal.Journal = &*journal_;
    return SaidRun(plan.Request, ApplyPlan(plan, view, changed_count, with_journal), view);
  });
}

void FrmTovr::DropPreview() {
  if (!preview_ || state_ != RunState::Idle) return;
  const bool shown = std::exchange(previewing_, false);
  preview_.reset();
  // Changes of a preview that is gone would show what no run will write.
  view_.CloseChanges();
  ticked_ = 0;
  if (!shown) return;
  const std::vector<LineCheck> none(list1_.size(), LineCheck::None);
  view_.SetListChecks(0, none);
  SetCaption(Button::CmdStart, kStartCaption);
  Text1_Change();
}

LineCheck FrmTovr::CheckOf(std::size_t line) const {
  if (!preview_ || line >= preview_->LineFile.size() || preview_->LineFile[line] < 0)
    return LineCheck::None;
  return preview_->Files[static_cast<std::size_t>(preview_->LineFile[line])].Ticked
             ? LineCheck::Ticked
             : LineCheck::Unticked;
}

std::vector<LineCheck> FrmTovr::LineChecks() const {
  std::vector<LineCheck> checks(list1_.size());
  for (std::size_t i = 0; i < checks.size(); ++i) checks[i] = CheckOf(i);
  return checks;
}

void FrmTovr::UserTicksLine(std::size_t index, bool ticked) {
  if (!previewing_ || state_ != RunState::Idle || CheckOf(index) == LineCheck::None) return;
  PreviewFile& file = preview_->Files[static_cast<std::size_t>(preview_->LineFile[index])];
  if (file.Ticked != ticked) {
    file.Ticked = ticked;
    ticked_ = ticked ? ticked_ + 1 : ticked_ - 1;
  }
  const LineCheck check = CheckOf(index);
  view_.SetListChecks(index, std::span<const LineCheck>(&check, 1));
  SetEnabled(Button::CmdStart, ticked_ > 0);
  ShowTickedCount();
}

// What Apply would rewrite is what is ticked, whatever the preview counted.
void FrmTovr::ShowTickedCount() {
  RunCounts counts = preview_->Counts;
  counts.Rewritten = ticked_;
  ShowCounts(counts);
}

void FrmTovr::UserTogglesLine(std::size_t index) {
  UserTicksLine(index, CheckOf(index) == LineCheck::Unticked);
}

void FrmTovr::List1_Select(std::size_t index) {
  if (!previewing_ || state_ != RunState::Idle || CheckOf(index) == LineCheck::None) return;
  const PlanEntry& entry =
      preview_->Files[static_cast<std::size_t>(preview_->LineFile[index])].Entry;
  const Plan& plan = preview_->Values;
  FileChanges changes;
  changes.Title = entry.Path;
  std::string old_text;
  std::string new_text;
  try {
    if (const std::error_code error = PlannedTexts(plan, entry, old_text, new_text)) {
      changes.Text = FailureLine(entry.Path, error.message());
    } else {
      // A carriage return would end the line in a text view, or vanish; it is shown as ^M, as
      // cat -v shows it, so that a change of line endings is seen.
      const std::string diff = UnifiedDiff(entry.Path, old_text, new_text);
      changes.Text.reserve(diff.size());
      for (const char c : diff) {
        if (c == '\r') {
          changes.Text += "^M";
        } else {
          changes.Text += c;
        }
      }
      changes.Marks =
          plan.Request.Pairs.empty()
              ? OccurrencesInDiff(changes.Text, plan.Request.FindText, plan.Request.ReplaceText)
              : OccurrencesInDiff(changes.Text, plan.Request.Pairs);
    }
  } catch (const std::bad_alloc&) {
    changes.Text = FailureLine(entry.Path, MakeError(RunError::NotEnoughMemory).message());
    changes.Marks.clear();
  }
  view_.ShowChanges(changes);
}

void FrmTovr::StartWork(Work work) {
  queue_.Reset();
  stop_requested_.store(false);
  changed_count_ = 0;
  state_ = RunState::Running;
  view_.CloseChanges();
  view_.BeginBusy();
  // The controls a run takes no input from look it, until it ends.
  view_.SetInputEnabled(false);
  for (const Button button : {Button::CmdSetFold, Button::CmdListCr, Button::CmdPreview,
                              Button::CmdRelFold, Button::CmdPairs}) {
    view_.SetEnabled(button, false);
  }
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
  RunCounts counts;
  try {
    const ExchangeSummary summary = work(queue_, changed_count, options);
    // Read on the window's thread only once the queue says the work has finished.
    last_run_id_ = summary.JournalRunId;
    last_target_id_ = summary.TargetId;
    counts = summary.Counts;
  } catch (const std::exception&) {
    // Only allocation can throw in a run; the window must still come back from it.
  }
  queue_.Finish(changed_count, counts);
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
  // Until the other run lets go, the count says nothing; the label says why nothing moves.
  if (taken.Waiting) SetResultLabel(std::string(kResultLabel) + " " + std::string(kWaitingLabel));
  if (taken.Counts) ShowCounts(*taken.Counts);
  if (taken.Finished) EndRun(taken.ChangedCount);
}

bool FrmTovr::Form_QueryUnload() {
  if (state_ == RunState::Idle) {
    view_.SaveValues(Values());
    return true;
  }
  unload_pending_ = true;
  if (state_ == RunState::Running && !ending_) RequestStop();
  return false;
}

void FrmTovr::ShowEvents(std::vector<RunQueue::Event>& events) {
  const std::size_t first_new = shown_lines_;
  for (RunQueue::Event& event : events) {
    switch (event.Kind) {
      case RunQueue::EventKind::AppendLine:
        list1_.push_back(std::move(event.Line));
        if (preview_) {
          preview_->LineFile.push_back(event.FileLine ? std::exchange(preview_->Pending, -1) : -1);
        }
        break;
      case RunQueue::EventKind::PreviewFile: {
        if (!preview_) break;
        // A file a later pattern rewrites again keeps its first line's box, and one entry whose
        // new text is the last one made.
        const auto [found, added] =
            preview_->ByPath.try_emplace(event.Line, preview_->Files.size());
        if (added) {
          preview_->Files.push_back({{event.Line, event.OldHash, event.NewHash}, true});
          preview_->Pending = static_cast<std::ptrdiff_t>(found->second);
          ++ticked_;
        } else {
          PlanEntry& entry = preview_->Files[found->second].Entry;
          entry.NewHash = event.NewHash;
          ++entry.Passes;
          preview_->Pending = -1;
        }
        break;
      }
      case RunQueue::EventKind::ClearList:
        list1_.clear();
        shown_lines_ = 0;
        view_.ClearList();
        if (preview_) preview_->LineFile.clear();
        break;
      case RunQueue::EventKind::EnableClear:
      case RunQueue::EventKind::DisableClear:
        SetEnabled(Button::CmdListCr, event.Kind == RunQueue::EventKind::EnableClear);
        break;
    }
  }
  // One batch per tick: a toolkit list takes many lines at once far more cheaply than one by one.
  const std::size_t from = std::min(first_new, shown_lines_);
  ShowPendingLines();
  if (preview_ && from < list1_.size()) {
    std::vector<LineCheck> checks(list1_.size() - from);
    for (std::size_t i = 0; i < checks.size(); ++i) checks[i] = CheckOf(from + i);
    view_.SetListChecks(from, checks);
  }
}

void FrmTovr::ShowCounts(const RunCounts& counts) {
  const auto many = [](std::uint64_t count, const char* one, const char* more) {
    return std::to_string(count) + " " + (count == 1 ? one : more);
  };
  if (work_kind_ == WorkKind::Preview && preview_) preview_->Counts = counts;
  if (work_kind_ == WorkKind::Undo) {
    // An undo rewrites nothing of its own: what it did is put files back.
    std::string text = std::string(kResultLabel) + " ";
    if (counts.Rewritten != counts.Files) text += std::to_string(counts.Rewritten) + " of ";
    text += many(counts.Files, "file", "files") + " put back";
    if (counts.Failures > 0) text += ", " + std::to_string(counts.Failures) + " \"!\"";
    if (counts.Notices > 0) text += ", " + std::to_string(counts.Notices) + " \"?\"";
    SetResultLabel(std::move(text));
    return;
  }
  const char* done = work_kind_ == WorkKind::Preview ? " to rewrite" : " rewritten";
  std::string text = std::string(kResultLabel) + " " + many(counts.Files, "file", "files");
  // An undo or an apply goes through a list of files, not through the tree.
  if (work_kind_ == WorkKind::Run || work_kind_ == WorkKind::Preview)
    text += " in " + many(counts.Folders, "folder", "folders");
  text += ", " + std::to_string(counts.Rewritten) + done;
  if (counts.Failures > 0) text += ", " + std::to_string(counts.Failures) + " \"!\"";
  if (counts.Notices > 0) text += ", " + std::to_string(counts.Notices) + " \"?\"";
  SetResultLabel(std::move(text));
}

void FrmTovr::SetResultLabel(std::string text) {
  if (text == result_label_) return;
  result_label_ = std::move(text);
  view_.SetResultLabel(result_label_);
}

void FrmTovr::EndRun(std::int32_t changed_count) {
  ending_ = true;
  if (worker_.joinable()) worker_.join();
  changed_count_ = changed_count;
  view_.SetTimer1(false);
  // An undo's list can be cleared whenever it shows something, what it put back or not; so can a
  // preview's, which changed nothing.
  if (work_kind_ == WorkKind::Undo || work_kind_ == WorkKind::Preview)
    SetEnabled(Button::CmdListCr, !list1_.empty());
  if (work_kind_ == WorkKind::Preview && preview_) {
    previewing_ = true;
    preview_->Values.TargetId = last_target_id_;
    ShowTickedCount();
  }
  if (!last_run_id_.empty()) {
    last_run_files_ = changed_count;
    last_run_folder_ = work_folder_;
  }
  // EndBusy may handle input that was waiting; the state still says "running" meanwhile, so a
  // late click on STOP cannot start a new run.
  view_.EndBusy();
  ending_ = false;
  state_ = RunState::Idle;
  view_.SetInputEnabled(true);
  for (const Button button : {Button::CmdSetFold, Button::CmdListCr, Button::CmdPreview,
                              Button::CmdRelFold, Button::CmdPairs}) {
    view_.SetEnabled(button, Enabled(button));
  }
  SetCaption(Button::CmdStart, previewing_ ? kApplyCaption : kStartCaption);
  Text1_Change();
  if (std::exchange(unload_pending_, false)) view_.Unload();
}

bool FrmTovr::CanUndo() const {
  return state_ == RunState::Idle && journal_ && !last_run_id_.empty();
}

void FrmTovr::UndoRun_Click() {
  if (!CanUndo()) return;
  if (!view_.Confirm(UndoQuestion())) return;
  const std::string run = std::exchange(last_run_id_, {});
  DropPreview();
  work_kind_ = WorkKind::Undo;
  StartWork(
      [this, run](ExchangeView& view, std::int32_t& changed_count, const ExchangeOptions& options) {
        std::error_code error;
        const UndoSummary undone = UndoRun(*journal_, run, view, error, options);
        changed_count = undone.RestoredCount;
        ExchangeSummary summary;
        summary.Counts = undone.Counts;
        if (error || !undone.Found || undone.AlreadyUndone) {
          if (!undone.Found || undone.AlreadyUndone) view.ClearResultList();
          const std::string reason = error           ? error.message()
                                     : !undone.Found ? "the run is no longer in the journal"
                                                     : "the run was undone already";
          view.AppendResultLine(FailureLine("journal", reason));
          ++summary.Counts.Failures;
        }
        return summary;
      });
}

std::string FrmTovr::UndoQuestion() const {
  const std::string where = last_run_folder_.empty() ? "" : " in " + last_run_folder_;
  if (last_run_files_ == 1)
    return "Put back the file this run rewrote" + where + ", as it was before the run?";
  return "Put back the " + std::to_string(last_run_files_) + " files this run rewrote" + where +
         ", as they were before the run?";
}

void FrmTovr::CmdListCr_Click() {
  if (state_ != RunState::Idle) return;
  DropPreview();
  SetResultLabel(std::string(kResultLabel));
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
  // During a run only START (then STOP) takes input; the others show their state once it ends.
  if (state_ == RunState::Idle || button == Button::CmdStart) view_.SetEnabled(button, enabled);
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

void FrmTovr::CmdPairs_Click() {
  if (state_ != RunState::Idle) return;
  if (!pairs_.empty()) {
    UseTwoTexts();
    return;
  }
  // Refused before the chooser opens, rather than after the user has picked a file.
  if (check3_) {
    view_.Tell(std::string(kPairsNotRelative));
    return;
  }
  std::optional<std::string> chosen =
      view_.ChoosePairsFile(pairs_folder_.empty() ? Text(TextBox::Text1) : pairs_folder_);
  if (!chosen || chosen->empty()) return;
  pairs_folder_ = chosen->substr(0, NameStart(*chosen));
  std::vector<TextPair> pairs;
  const std::string why = ReadPairsFile(*chosen, pairs, "choose the pairs file itself");
  if (!why.empty()) {
    view_.Tell("The pairs file " + *chosen + " cannot be used: " + why + ". Nothing was changed.");
    return;
  }
  UsePairs(std::move(pairs), *chosen);
}

void FrmTovr::UsePairs(std::vector<TextPair> pairs, const std::string& path) {
  DropPreview();
  pairs_ = std::move(pairs);
  pairs_summary_ = std::to_string(pairs_.size()) + (pairs_.size() == 1 ? " pair" : " pairs") +
                   " from " + path.substr(NameStart(path));
  // The boxes keep the user's texts for the way back; they show what takes their place.
  view_.SetText(TextBox::Text2, pairs_summary_);
  view_.SetText(TextBox::Text3, std::string(kPairsToText));
  view_.SetTwoTextsEnabled(false);
  SetCaption(Button::CmdPairs, kTwoTextsCaption);
}

void FrmTovr::UseTwoTexts() {
  DropPreview();
  pairs_.clear();
  pairs_summary_.clear();
  view_.SetText(TextBox::Text2, Text(TextBox::Text2));
  view_.SetText(TextBox::Text3, Text(TextBox::Text3));
  view_.SetTwoTextsEnabled(true);
  SetCaption(Button::CmdPairs, kPairsCaption);
}

}  // namespace tovr
