// FrmTovr: the main window's state and its event handlers, free of any window toolkit.
//
// A toolkit view builds the controls and forwards what the user does; FrmTovr decides what happens
// and tells the view what to show through FrmTovrView. The same class serves the Qt view and the
// native Windows one. Texts are bytes in the system's narrow encoding, as the engine takes them.
//
// START runs the exchange on a thread of its own, so that the window keeps repainting and the
// system never takes it for hung. Meanwhile the window takes no input but a click on START, which
// reads "STOP" and ends the run between two files. What the run reports waits in a RunQueue and
// is shown by Timer1, a few times a second, in the order the run gave it, with the counts so far
// in the "Result :" label.
//
// Preview makes the same run as a dry run: its file lines carry check boxes, selecting one shows
// that file's changes, and START reads "Apply" and rewrites exactly the ticked files with the
// texts the preview showed, leaving any file changed since. Changing any value drops the preview.
//
// CmdPairs ("Pairs...") loads a pairs file, one FROM<TAB>TO a line, whose pairs then take the
// place of "Exchange from" and "to" in every run, preview, apply and undo, until the same button,
// reading "Two texts" then, brings the two texts back. The pairs are not kept from one start of
// the program to the next: the window always starts with the two texts.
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
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/exchange_run.h"
#include "engine/journal_store.h"
#include "engine/plan.h"
#include "engine/undo_run.h"
#include "window/run_queue.h"

namespace tovr {

enum class TextBox { Text1, Text2, Text3, Text4 };
// CmdRelFold ("...") chooses the folder of "Relative per page"; it is shown only while that is
// ticked, beside the box that names the folder. CmdPairs loads a pairs file, or goes back to the
// two texts.
enum class Button { CmdSetFold, CmdStart, CmdListCr, CmdPreview, CmdRelFold, CmdPairs };
inline constexpr int kButtonCount = 6;

// The values a user sets up, kept from one start of the program to the next.
struct FormValues {
  std::string Texts[4];  // Text1 to Text4
  int Option1 = 0;
  bool Check1 = true;
  bool Check2 = kKeepLineEndingsByDefault;
  bool Check3 = false;
  friend bool operator==(const FormValues&, const FormValues&) = default;
};

// A List1 line's check box: only a preview's file lines have one.
enum class LineCheck : unsigned char { None, Ticked, Unticked };

// A previewed file's changes, for a read-only view beside the list.
struct FileChanges {
  std::string Title;  // the file's path below the target folder
  // Its changed lines with some context as a unified diff (a carriage return shown as "^M"), or
  // why there are none.
  std::string Text;
  // Byte ranges of `Text`, [first, second): each occurrence of the text looked for on an old line
  // and of the text put in its place on a new one.
  std::vector<std::pair<std::size_t, std::size_t>> Marks;
};

// What FrmTovr needs of a toolkit. Setting a control never raises its events back into FrmTovr.
class FrmTovrView {
 public:
  virtual ~FrmTovrView() = default;
  virtual void SetText(TextBox box, const std::string& text) = 0;
  virtual void SetEnabled(Button button, bool enabled) = 0;
  virtual void SetCheck1(bool checked) = 0;
  virtual void SetCheck2(bool checked) = 0;
  // "Relative per page": the relative text ("to" for network use, "Exchange from" for local use)
  // names a folder, and each page gets (or is looked through for) its own path to it.
  virtual void SetCheck3(bool checked) = 0;
  // Shows CmdRelFold at the end of `beside`'s row, or hides it (nothing).
  virtual void ShowRelFold(std::optional<TextBox> /*beside*/) {}
  // Greys the boxes and option buttons while a run takes no input from them, and brings them back.
  virtual void SetInputEnabled(bool /*enabled*/) {}
  virtual void SetOption1(int index) = 0;  // selects Option1(index), deselecting the other
  virtual void AppendListLines(std::span<const std::string> lines) = 0;
  virtual void ClearList() = 0;
  // The folder chooser, opened at `start` when that is a folder (else at the user's home): one
  // chosen path, or nothing when the user cancelled.
  virtual std::optional<std::string> ChooseFolder(const std::string& start) = 0;
  // The file chooser for a pairs file, opened at `start` when that is a folder (else at the user's
  // home): one chosen file, or nothing when the user cancelled.
  virtual std::optional<std::string> ChoosePairsFile(const std::string& start) = 0;
  // Greys (false) or brings back (true) what sets the two texts: "Exchange from", "to", Option1's
  // buttons and "Relative per page". While they are greyed, SetInputEnabled(true) after a run
  // leaves them so.
  virtual void SetTwoTextsEnabled(bool /*enabled*/) {}
  // A word the user must read, which changes nothing (why a pairs file cannot be used), until
  // the user closes it.
  virtual void Tell(const std::string& /*message*/) {}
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
  // The check boxes of the lines from `first` on, one entry a line.
  virtual void SetListChecks(std::size_t first, std::span<const LineCheck> checks) = 0;
  // The "Result :" label's text.
  virtual void SetResultLabel(const std::string& text) = 0;
  // Shows a previewed file's changes, in place of the ones shown before, where the whole view can
  // be seen.
  virtual void ShowChanges(const FileChanges& changes) = 0;
  // Closes the changes shown, if any: their preview is gone.
  virtual void CloseChanges() {}
  // Gives a box the keyboard's focus, the window's at its start.
  virtual void FocusBox(TextBox /*box*/) {}
  // The values kept from the last start, if any (and trusted); stores them for the next.
  virtual std::optional<FormValues> LoadValues() { return std::nullopt; }
  virtual void SaveValues(const FormValues& /*values*/) {}
};

// How often a running window shows the lines gathered meanwhile: often enough to look live, seldom
// enough that a list of a hundred thousand lines is filled in a few dozen batches.
inline constexpr std::chrono::milliseconds kTimer1Interval{100};

enum class RunState { Idle, Running, Stopping };

inline constexpr std::string_view kStartCaption = "START";
inline constexpr std::string_view kStopCaption = "STOP";
inline constexpr std::string_view kApplyCaption = "Apply";
inline constexpr std::string_view kResultLabel = "Result :";
inline constexpr std::string_view kWaitingLabel = "waiting for another run over this folder to end";
inline constexpr std::string_view kEmptyFindQuestion =
    "every selected file will be written back with new line endings; go on?";
inline constexpr std::string_view kPairsCaption = "Pairs...";
inline constexpr std::string_view kTwoTextsCaption = "Two texts";
// What "to" shows while pairs are loaded; "Exchange from" shows PairsSummary().
inline constexpr std::string_view kPairsToText = "each pair's TO";
inline constexpr std::string_view kPairsNotRelative =
    "\"Relative per page\" works with the two texts only: untick it to load pairs.";

// Option1(0) and Option1(1) put kNetworkPreset and kLocalPreset (engine/exchange_run.h) into Text2
// ("Exchange from") and Text3 ("to").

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
  void UserSetsCheck2(bool checked);
  void UserSetsCheck3(bool checked);
  // Enter in a box or on a button other than a command: START, where START may be pressed.
  void UserPressesEnter();
  void UserSelectsOption1(int index);

  // One handler per control event.
  void Option1_Click();
  void Text1_Change();
  void CmdSetFold_Click();
  // Starts a run when idle (applies the preview while one is shown); stops the work going
  // otherwise.
  void CmdStart_Click();
  void CmdListCr_Click();
  // Starts a preview: the run START would make, as a dry run.
  void CmdPreview_Click();
  // Chooses the folder of "Relative per page" with the folder chooser, starting where the box's
  // folder is (read from the target folder), else at the target folder.
  void CmdRelFold_Click();
  // Loads a pairs file chosen with the file chooser, in place of the two texts; while pairs are
  // loaded, goes back to the two texts instead. A file that cannot be used is told, naming it and
  // its line, and changes nothing.
  void CmdPairs_Click();
  // A preview line's check box, set by the user (a click, or Space on the line).
  void UserTicksLine(std::size_t index, bool ticked);
  void UserTogglesLine(std::size_t index);
  // The user selected a line, or pressed Enter on it: a preview's file line shows its changes.
  void List1_Select(std::size_t index);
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
  bool Check2() const { return check2_; }
  bool Check3() const { return check3_; }
  // What Copy puts on the clipboard: the lines `selected` (List1's line numbers, in any order), or
  // every line when none is selected; each ended by "\n", in List1's order.
  std::string List1CopyText(std::vector<std::size_t> selected) const;
  // The values as they stand, as SaveValues gets them.
  FormValues Values() const;
  int Option1() const { return option1_; }
  bool Enabled(Button button) const { return enabled_[static_cast<int>(button)]; }
  const std::vector<std::string>& List1() const { return list1_; }
  // Set when a run ends; 0 from START until then.
  std::int32_t ChangedCount() const { return changed_count_; }
  RunState State() const { return state_; }
  const std::string& Caption(Button button) const { return captions_[static_cast<int>(button)]; }
  // A preview is shown: START applies it.
  bool Previewing() const { return previewing_; }
  // Each List1 line's check box.
  std::vector<LineCheck> LineChecks() const;
  const std::string& ResultLabel() const { return result_label_; }
  // The pairs loaded, in place of the two texts; none when the two texts are used.
  const std::vector<TextPair>& Pairs() const { return pairs_; }
  // What "Exchange from" shows while pairs are loaded ("12 pairs from moves.txt"), else "".
  const std::string& PairsSummary() const { return pairs_summary_; }

 private:
  // What the worker thread does: a run, or an undo, into the run queue.
  using Work = std::function<ExchangeSummary(ExchangeView& view, std::int32_t& changed_count,
                                             const ExchangeOptions& options)>;
  void StartWork(Work work);
  void RunOnWorker(const Work& work);
  void RequestStop();
  void ApplyPreview();
  // The request of the five values, with the folder of "Relative per page" made absolute in
  // `options`; why it cannot be, or "" when it can.
  std::string MakeRequest(ExchangeRequest& request, ExchangeOptions& options) const;
  void SayOnly(std::string line);
  void DropPreview();
  LineCheck CheckOf(std::size_t line) const;
  void ShowCounts(const RunCounts& counts);
  void ShowTickedCount();
  void SetResultLabel(std::string text);
  void ShowEvents(std::vector<RunQueue::Event>& events);
  void EndRun(std::int32_t changed_count);
  void SetText(TextBox box, std::string text);
  void SetEnabled(Button button, bool enabled);
  // The box that names the folder of "Relative per page", while it is ticked.
  std::optional<TextBox> RelativeFolderBox() const;
  void ShowRelFold();
  // The undo's question: how many files, below which folder.
  std::string UndoQuestion() const;
  void SetCaption(Button button, std::string_view caption);
  void ShowPendingLines();
  void UsePairs(std::vector<TextPair> pairs, const std::string& path);
  void UseTwoTexts();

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
  std::string captions_[kButtonCount] = {"Target Folder", std::string(kStartCaption),
                                         "Clear",         "Preview",
                                         "...",           std::string(kPairsCaption)};
  bool check1_ = true;
  bool check2_ = kKeepLineEndingsByDefault;
  bool check3_ = false;
  int option1_ = 0;
  bool enabled_[kButtonCount] = {true, false, false, false, false, true};
  std::vector<std::string> list1_;
  std::size_t shown_lines_ = 0;  // how many of list1_ the view already holds
  std::int32_t changed_count_ = 0;
  std::optional<JournalPlace> journal_;
  std::vector<TextPair> pairs_;  // in place of the two texts when not empty
  std::string pairs_summary_;
  std::string pairs_folder_;  // where the last pairs file was chosen, for the next choice
  std::string last_run_id_;   // the journal's id of the run the list shows; written by the run
  // What the undo of that run would put back: how many files, below which folder.
  std::int32_t last_run_files_ = 0;
  std::string last_run_folder_;
  std::string work_folder_;  // the absolute target folder of the work going on
  // The target folder the last work opened, written by it: a preview's plan names it, so that its
  // Apply refuses another folder put at that path since.
  FileId last_target_id_;
  // What the work going on is, for the words of its counts.
  enum class WorkKind { Run, Preview, Apply, Undo };
  WorkKind work_kind_ = WorkKind::Run;
  std::string result_label_{kResultLabel};

  // A preview, while it is made and while it is shown.
  struct PreviewFile {
    PlanEntry Entry;
    bool Ticked = true;
  };
  struct Preview {
    Plan Values;  // the run's values, as a plan of the ticked files will hold them
    std::vector<PreviewFile> Files;
    std::unordered_map<std::string, std::size_t> ByPath;
    std::vector<std::ptrdiff_t> LineFile;  // a List1 line's file in Files, or -1
    std::ptrdiff_t Pending = -1;           // the file whose line comes next
    RunCounts Counts;                      // the counts the preview ended with
  };
  std::optional<Preview> preview_;
  bool previewing_ = false;  // the preview is made and shown
  std::size_t ticked_ = 0;   // how many of its files are ticked
};

}  // namespace tovr
