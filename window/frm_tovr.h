// FrmTovr: the main window's state and its event handlers, free of any window toolkit.
//
// A toolkit view builds the controls and forwards what the user does; FrmTovr decides what happens
// and tells the view what to show through FrmTovrView. The same class serves the Qt view and the
// native Windows one. Texts are bytes in the system's narrow encoding, as the engine takes them.
//
// START runs the exchange on a thread of its own, so that the window keeps repainting and the
// system never takes it for hung. Meanwhile the window takes no input but a click on START, which
// reads "STOP" and ends the run between two files. What the run reports waits in a RunQueue and
// is shown by Timer1, a few times a second, in the order the run gave it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/exchange_run.h"
#include "engine/journal_store.h"
#include "engine/undo_run.h"
#include "window/run_queue.h"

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
  // Brackets a run: the window shows the wait cursor and takes no input in between, except a click
  // on CmdStart (and the scrolling of List1, which changes nothing); the user may still ask to
  // close it. Input still queued at EndBusy is dropped, not replayed after the run.
  virtual void BeginBusy() = 0;
  virtual void EndBusy() = 0;
  virtual void SetCaption(Button button, const std::string& caption) = 0;
  // While Timer1 is on, the view calls FrmTovr::Timer1_Tick on the window's thread every
  // kTimer1Interval.
  virtual void SetTimer1(bool enabled) = 0;
  // Called on the run's thread when it ends: the view has Timer1_Tick called soon on the window's
  // thread, without waiting for the timer.
  virtual void PostTick() = 0;
  // Closes the window as the user's close would, after the handler that asks it has returned.
  virtual void Unload() = 0;
  // The window's one question: true when the user agrees.
  virtual bool Confirm(const std::string& /*question*/) { return false; }
};

// How often a running window shows the lines gathered meanwhile: often enough to look live, seldom
// enough that a list of a hundred thousand lines is filled in a few dozen batches.
inline constexpr std::chrono::milliseconds kTimer1Interval{100};

enum class RunState { Idle, Running, Stopping };

inline constexpr std::string_view kStartCaption = "START";
inline constexpr std::string_view kStopCaption = "STOP";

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
  // What START calls; tests put a wrapper around the engine's ExchangeRun here to hold a run at a
  // chosen point.
  using RunFunction = std::function<ExchangeSummary(const ExchangeRequest&, ExchangeView&,
                                                    std::int32_t&, const ExchangeOptions&)>;

  explicit FrmTovr(FrmTovrView& view, RunFunction run = ExchangeRun);
  // A run still going is stopped and waited for; the view is not called any more.
  ~FrmTovr();
  FrmTovr(const FrmTovr&) = delete;
  FrmTovr& operator=(const FrmTovr&) = delete;

  void SetRunFunction(RunFunction run) { run_ = std::move(run); }
  // Where runs keep their journal; none when empty (the start state, so that tests keep none).
  void SetJournal(std::optional<JournalPlace> place) { journal_ = std::move(place); }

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
  // Starts a run when idle; stops the run going otherwise.
  void CmdStart_Click();
  void CmdListCr_Click();
  // List1's context menu: whether "Undo this run" can be chosen, and choosing it. The run whose
  // lines the list shows is undone, after one question, as a run goes: on the worker, its lines
  // shown as they come, START reading STOP.
  bool CanUndo() const;
  void UndoRun_Click();
  // Shows what the run reported since the last tick, and ends the run once it has finished.
  void Timer1_Tick();
  // The user asks to close the window: true when it may close now. During a run the run is stopped
  // instead, and the window closed (the view's Unload) once it has ended.
  bool Form_QueryUnload();

  // The state of the controls.
  const std::string& Text(TextBox box) const { return texts_[static_cast<int>(box)]; }
  bool Check1() const { return check1_; }
  int Option1() const { return option1_; }
  bool Enabled(Button button) const { return enabled_[static_cast<int>(button)]; }
  const std::vector<std::string>& List1() const { return list1_; }
  // Set when a run ends; 0 from START until then.
  std::int32_t ChangedCount() const { return changed_count_; }
  RunState State() const { return state_; }
  const std::string& Caption(Button button) const { return captions_[static_cast<int>(button)]; }

 private:
  // What the worker thread does: a run, or an undo, into the run queue.
  using Work = std::function<ExchangeSummary(ExchangeView& view, std::int32_t& changed_count,
                                             const ExchangeOptions& options)>;
  void StartWork(Work work);
  void RunOnWorker(const Work& work);
  void RequestStop();
  void ShowEvents(std::vector<RunQueue::Event>& events);
  void EndRun(std::int32_t changed_count);
  void SetText(TextBox box, std::string text);
  void SetEnabled(Button button, bool enabled);
  void SetCaption(Button button, std::string_view caption);
  void ShowPendingLines();

  FrmTovrView& view_;
  RunFunction run_;
  RunState state_ = RunState::Idle;
  bool ending_ = false;          // EndRun is under way; its view calls may bring events back
  bool unload_pending_ = false;  // the user closed the window during the run
  RunQueue queue_;
  std::atomic<bool> stop_requested_{false};
  std::thread worker_;
  std::mutex post_mutex_;   // orders the run's last PostTick against the form's end
  bool view_gone_ = false;  // under post_mutex_
  std::string texts_[4];
  std::string captions_[3] = {"Target Folder", std::string(kStartCaption), "Clear"};
  bool check1_ = true;
  int option1_ = 0;
  bool enabled_[3] = {true, false, false};
  std::vector<std::string> list1_;
  std::size_t shown_lines_ = 0;  // how many of list1_ the view already holds
  std::int32_t changed_count_ = 0;
  std::optional<JournalPlace> journal_;
  std::string last_run_id_;  // the journal's id of the run the list shows; written by the run
  bool undoing_ = false;     // the work going on is an undo
};

}  // namespace tovr
