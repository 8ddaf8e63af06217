#include "window/frm_tovr.h"

#include <cstddef>
#include <span>
#include <utility>

namespace tovr {
namespace {

// Restores the window even if the run leaves by an exception (only allocation can throw there).
class BusyScope {
 public:
  explicit BusyScope(FrmTovrView& view) : view_(view) { view_.BeginBusy(); }
  ~BusyScope() { view_.EndBusy(); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  FrmTovrView& view_;
};

}  // namespace

FrmTovr::FrmTovr(FrmTovrView& view) : view_(view) {}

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
  std::optional<std::string> chosen = view_.ChooseFolder();
  if (!chosen) return;
  SetText(TextBox::Text1, std::move(*chosen));
}

void FrmTovr::CmdStart_Click() {
  ExchangeRequest request;
  request.TargetText = Text(TextBox::Text1);
  request.PatternList = Text(TextBox::Text4);
  request.FindText = Text(TextBox::Text2);
  request.ReplaceText = Text(TextBox::Text3);
  request.IncludeSubfolders = check1_;

  BusyScope busy(view_);
  ExchangeRun(request, sink_, changed_count_);
  ShowPendingLines();
}

void FrmTovr::CmdListCr_Click() {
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

void FrmTovr::ShowPendingLines() {
  if (shown_lines_ == list1_.size()) return;
  const std::span<const std::string> pending(
      list1_.begin() + static_cast<std::ptrdiff_t>(shown_lines_), list1_.end());
  shown_lines_ = list1_.size();
  view_.AppendListLines(pending);
}

void FrmTovr::RunSink::AppendResultLine(std::string_view line) { form_.list1_.emplace_back(line); }

void FrmTovr::RunSink::ClearResultList() {
  form_.list1_.clear();
  form_.shown_lines_ = 0;
  form_.view_.ClearList();
}

void FrmTovr::RunSink::SetClearEnabled(bool enabled) {
  form_.SetEnabled(Button::CmdListCr, enabled);
}

}  // namespace tovr
