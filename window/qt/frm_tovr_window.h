// The Qt Widgets view of FrmTovr: builds the controls, forwards the user's actions to FrmTovr and
// shows what it decides. It does no file work of its own.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <span>
#include <string>

#include "window/frm_tovr.h"

class QCheckBox;
class QCloseEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QPoint;
class QPushButton;
class QRadioButton;
class QSyntaxHighlighter;
class QTimer;

namespace tovr {

class ResultListModel;

// Texts cross between Qt and FrmTovr in the system's narrow encoding. Bytes the encoding cannot
// decode become replacement marks on the way in; nothing throws.
QString FromNarrow(std::string_view text);
std::string ToNarrow(const QString& text);

// Swallows the user's input to the window's controls while a run goes on, except what reaches
// `stop` (START, which reads STOP then) and the scrolling of `list`, which changes nothing.
class InputBlocker : public QObject {
 public:
  void LetThrough(QWidget* stop, QListView* list) {
    stop_ = stop;
    list_ = list;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool IsListScrolling(QObject* watched) const;
  QWidget* stop_ = nullptr;
  QListView* list_ = nullptr;
};

class FrmTovrWindow : public QWidget, private FrmTovrView {
 public:
  // `values_file`: where the values set up are kept from one start to the next (an INI file); none
  // when empty, as in tests.
  explicit FrmTovrWindow(QWidget* parent = nullptr, QString values_file = {});
  // The user's own file for it: ~/.config/tovr/tovr.ini, or below $XDG_CONFIG_HOME.
  static QString DefaultValuesFile();
  ~FrmTovrWindow() override;

  FrmTovr& Form() { return form_; }
  // List1's context menu and its "Copy", public so that tests can reach them.
  void ShowList1Menu(const QPoint& at);
  void CopyList1Lines();
  // The changes of the preview line chosen last, beside the window; null until one was shown.
  QWidget* ChangesWindow() const { return changes_window_; }

  // FrmTovrView, public so that tests can bracket their own input with a busy period.
  void BeginBusy() override;
  void EndBusy() override;

 protected:
  // A close asked during a run stops the run; the window closes once it has ended.
  void closeEvent(QCloseEvent* event) override;
  // The boxes, "Result" and the list take the room the window gains over its smallest size.
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildControls();
  void ConnectControls();
  // Puts each control at its measured place, widened or moved by what the window gained.
  void LayOut();
  QLineEdit* Box(TextBox box) const;
  QPushButton* Cmd(Button button) const;

  void SetText(TextBox box, const std::string& text) override;
  void SetEnabled(Button button, bool enabled) override;
  void SetCheck1(bool checked) override;
  void SetCheck2(bool checked) override;
  void SetCheck3(bool checked) override;
  void ShowRelFold(std::optional<TextBox> beside) override;
  void CloseChanges() override;
  void FocusBox(TextBox box) override;
  void SetInputEnabled(bool enabled) override;
  std::optional<FormValues> LoadValues() override;
  void SaveValues(const FormValues& values) override;
  void KeepFocusOf(QWidget* control);
  void GiveFocusBack();
  void SetOption1(int index) override;
  void AppendListLines(std::span<const std::string> lines) override;
  void ClearList() override;
  std::optional<std::string> ChooseFolder(const std::string& start) override;
  std::optional<std::string> ChoosePairsFile(const std::string& start) override;
  void SetTwoTextsEnabled(bool enabled) override;
  void Tell(const std::string& message) override;
  void SetCaption(Button button, const std::string& caption) override;
  void SetTimer1(bool enabled) override;
  void PostTick() override;
  void Unload() override;
  bool Confirm(const std::string& question) override;
  void SetListChecks(std::size_t first, std::span<const LineCheck> checks) override;
  void SetResultLabel(const std::string& text) override;
  void ShowChanges(const FileChanges& changes) override;

  QGroupBox* Frame1_ = nullptr;
  QRadioButton* Option1_[2] = {};
  QLabel* Label1_[2] = {};
  QLabel* Label2_ = nullptr;
  QLabel* Label3_ = nullptr;
  QLabel* Label4_ = nullptr;
  QLabel* Label5_ = nullptr;
  QLineEdit* Text1_ = nullptr;
  QLineEdit* Text2_ = nullptr;
  QLineEdit* Text3_ = nullptr;
  QLineEdit* Text4_ = nullptr;
  QCheckBox* Check1_ = nullptr;
  QCheckBox* Check2_ = nullptr;
  QCheckBox* Check3_ = nullptr;
  QPushButton* CmdSetFold_ = nullptr;
  QPushButton* CmdStart_ = nullptr;
  QPushButton* CmdListCr_ = nullptr;
  QPushButton* CmdPreview_ = nullptr;
  QPushButton* CmdRelFold_ = nullptr;
  QPushButton* CmdPairs_ = nullptr;
  bool two_texts_enabled_ = true;  // greyed while pairs take the two texts' place
  std::optional<TextBox> rel_fold_beside_;
  QWidget* changes_window_ = nullptr;
  QPlainTextEdit* changes_text_ = nullptr;
  QSyntaxHighlighter* marks_ = nullptr;
  QListView* List1_ = nullptr;
  ResultListModel* List1Lines_ = nullptr;
  QTimer* Timer1_ = nullptr;
  InputBlocker input_blocker_;
  int busy_depth_ = 0;
  QPointer<QWidget> focus_before_run_;  // greyed with the focus; given it back once enabled
  QString values_file_;
  FrmTovr form_{*this};
};

}  // namespace tovr
