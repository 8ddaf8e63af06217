// FrmTovr: the main window's state and its event handlers, free of any window toolkit.
//
// A toolkit view builds the controls and forwards what the user does; FrmTovr decides what happens
// and tells the view what to show through FrmTovrView. The same class serves the Qt view and later
// native front ends. Texts are bytes in the system's narrow encoding, as the engine takes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exchange_run.h"

namespace tovr {

enum class TextBox { Text1, Text2, Text3, Text4 };
enum class Button { CmdSetFold, CmdStart, CmdListCr };

// What FrmTovr needs of a toolkit. Setting a control never raises its events back into FrmTovr.
class FrmTovrView {
 public:
  virtual ~FrmTovrView() = default;
  virtual void SetText(TextBox box, const std::string& text) = 0;
  virtual void SetEnabled(Button button, bool enabled) = 0;
  virtual void SetCheck1(bool checked) = 0;
  virtual void SetOption1(int index) = 0;  // selects Option1(index), deselecting the other
  virtual void AppendListLines(std::span<const std::string> lines) = 0;
  virtual void ClearList() = 0;
  // The folder chooser: one chosen path, or nothing when the user cancelled.
  virtual std::optional<std::string> ChooseFolder() = 0;
  // Brackets a run: the window shows it is busy and takes no input in between.
  virtual void BeginBusy() = 0;
  virtual void EndBusy() = 0;
};

// The two presets: what Option1(0) and Option1(1) put into Text2 ("Exchange from") and Text3
// ("to").
struct Preset {
  std::string_view FindText;
  std::string_view ReplaceText;
};
inline constexpr Preset kNetworkPreset{"file:///C:/Program%20Files/kelv/", "../../kelv/"};
inline constexpr Preset kLocalPreset{"../../kelv/", "file:///C:/Program%20Files/kelv/"};
inline constexpr std::string_view kDefaultPatternList = "*.html | *.js | *.vbs";

class FrmTovr {
 public:
  explicit FrmTovr(FrmTovrView& view);
  FrmTovr(const FrmTovr&) = delete;
  FrmTovr& operator=(const FrmTovr&) = delete;

  // Puts every control into its start state. The view calls it once its controls exist.
  void Form_Load();

  // What the user changed in a control; each records the new value and raises the control's event
  // where it has one, as the toolkit would.
  void UserEditsText(TextBox box, std::string text);
  void UserSetsCheck1(bool checked);
  void UserSelectsOption1(int index);

  // One handler per control event.
  void Option1_Click();
  void Text1_Change();
  void CmdSetFold_Click();
  void CmdStart_Click();
  void CmdListCr_Click();

  // The state of the controls.
  const std::string& Text(TextBox box) const { return texts_[static_cast<int>(box)]; }
  bool Check1() const { return check1_; }
  int Option1() const { return option1_; }
  bool Enabled(Button button) const { return enabled_[static_cast<int>(button)]; }
  const std::vector<std::string>& List1() const { return list1_; }
  std::int32_t ChangedCount() const { return changed_count_; }

 private:
  // The engine's side of the window. Lines are gathered during a run and shown in one batch at
  // its end: the window does not repaint during a run anyway, and handing a toolkit list 100,000
  // lines one at a time would cost more than the run itself.
  class RunSink : public ExchangeView {
   public:
    explicit RunSink(FrmTovr& form) : form_(form) {}
    void AppendResultLine(std::string_view line) override;
    void ClearResultList() override;
    void SetClearEnabled(bool enabled) override;

   private:
    FrmTovr& form_;
  };

  void SetText(TextBox box, std::string text);
  void SetEnabled(Button button, bool enabled);
  void ShowPendingLines();

  FrmTovrView& view_;
  RunSink sink_{*this};
  std::string texts_[4];
  bool check1_ = true;
  int option1_ = 0;
  bool enabled_[3] = {true, false, false};
  std::vector<std::string> list1_;
  std::size_t shown_lines_ = 0;  // how many of list1_ the view already holds
  std::int32_t changed_count_ = 0;
};

}  // namespace tovr
