#include "window/qt/frm_tovr_window.h"

#include <QAbstractListModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QFontDatabase>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStringList>
#include <QStyleFactory>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>

#include "engine/file_system.h"
#include "window/values_file.h"
#include "window/window_place.h"

namespace tovr {
namespace {

// The form is laid out in twips, as its controls were measured; 15 twips make a pixel at 96 dpi,
// and Qt scales these device-independent pixels with the screen.
QRect Twips(int left, int top, int width, int height) {
  return QRect(left / 15, top / 15, width / 15, height / 15);
}

constexpr QSize kFormSize(412, 445);

// How each control takes the room the window gains over kFormSize.
enum class Grow { None, Wider, Right, WiderAndTaller };
struct Measured {
  const char* name;
  QRect twips;  // left, top, width, height in twips
  Grow grow;
};
// Controls placed by LayOut: the boxes take the width, the buttons at the right edge move with it.
constexpr Measured kMeasured[] = {
    {"CmdStart", {4995, 180, 1050, 810}, Grow::Right},
    {"Text2", {1485, 1080, 4560, 285}, Grow::Wider},
    {"Text3", {1485, 1395, 4560, 285}, Grow::Wider},
    {"Text1", {1485, 1710, 4575, 270}, Grow::Wider},
    {"Text4", {1485, 2295, 4560, 270}, Grow::Wider},
    {"CmdPreview", {3585, 2745, 1215, 255}, Grow::Right},
    {"CmdListCr", {4860, 2745, 1215, 255}, Grow::Right},
    // Two lines, up to Preview, for the counts of a run however large; the text sits on the
    // bottom one, in the row of Preview and Clear.
    {"Label5", {135, 2610, 3405, 435}, Grow::Wider},
    {"List1", {90, 3060, 5985, 3375}, Grow::WiderAndTaller},
};
// "..." takes this much of the end of the box it stands beside, and a gap.
constexpr int kRelFoldTwips = 330;
constexpr int kRelFoldGapTwips = 45;

// The form is small: "Exchange from : " has 91 pixels, "Subfolders" beside its box 56. A narrow
// sans serif of 11 pixels fits every caption; a size in pixels rather than points keeps text and
// controls in proportion whatever the screen's dpi.
QFont FormFont() {
  QFont font;
  font.setFamilies({QStringLiteral("DejaVu Sans Condensed"),
                    QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Arial"),
                    QStringLiteral("Liberation Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}

// Fusion on every desktop, so the captions fit the same way everywhere, with a check box indicator
// small enough for Check1's 12 pixels of height.
class FormStyle : public QProxyStyle {
 public:
  FormStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight) return 11;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

template <typename Widget>
Widget* Place(QWidget* parent, const char* name, const QRect& geometry) {
  auto* widget = new Widget(parent);
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(geometry);
  return widget;
}

QLabel* PlaceLabel(QWidget* parent, const char* name, const QRect& geometry, const QString& text,
                   Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
  auto* label = Place<QLabel>(parent, name, geometry);
  label->setText(text);
  label->setAlignment(alignment);
  return label;
}

// Marks a changes view's occurrences block by block, as the view lays the blocks out. A mark kept
// as a cursor of its own (an extra selection) is moved on every later edit of the document and
// looked through for every block painted, which took minutes for a page of 40,000 changed lines.
class MarksHighlighter : public QSyntaxHighlighter {
 public:
  explicit MarksHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
    mark_.setBackground(QColor(255, 230, 120));
    mark_.setForeground(Qt::black);
  }
  // Each block's marks: its number, and the start and length of each mark within it.
  void SetMarks(std::vector<std::vector<std::pair<int, int>>> marks) { marks_ = std::move(marks); }

 protected:
  void highlightBlock(const QString& /*text*/) override {
    const int block = currentBlock().blockNumber();
    if (block < 0 || static_cast<std::size_t>(block) >= marks_.size()) return;
    for (const auto& [start, length] : marks_[static_cast<std::size_t>(block)])
      setFormat(start, length, mark_);
  }

 private:
  QTextCharFormat mark_;
  std::vector<std::vector<std::pair<int, int>>> marks_;
};

}  // namespace

// List1's lines. Rows are only ever appended at the end or all removed, so a batch of lines is one
// insertion however long it is, and the view keeps its scroll position across it.
class ResultListModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= lines_.size()) return {};
    if (role == Qt::DisplayRole) return lines_[index.row()];
    if (role == Qt::CheckStateRole) {
      const LineCheck check = CheckOf(index.row());
      if (check == LineCheck::None) return {};
      return check == LineCheck::Ticked ? Qt::Checked : Qt::Unchecked;
    }
    return {};
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags flags = QAbstractListModel::flags(index);
    if (index.isValid() && CheckOf(index.row()) != LineCheck::None)
      flags |= Qt::ItemIsUserCheckable;
    return flags;
  }
  // A click on a box, or Space on its line: FrmTovr decides, and shows the box through SetChecks.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (role != Qt::CheckStateRole || !index.isValid() || !on_tick_) return false;
    on_tick_(static_cast<std::size_t>(index.row()), value.value<Qt::CheckState>() == Qt::Checked);
    return true;
  }
  void OnTick(std::function<void(std::size_t, bool)> on_tick) { on_tick_ = std::move(on_tick); }
  void SetChecks(std::size_t first, std::span<const LineCheck> checks) {
    if (checks.empty()) return;
    if (checks_.size() < first + checks.size())
      checks_.resize(first + checks.size(), LineCheck::None);
    std::copy(checks.begin(), checks.end(), checks_.begin() + static_cast<std::ptrdiff_t>(first));
    const int top = static_cast<int>(first);
    const int bottom =
        std::min(static_cast<int>(first + checks.size()), static_cast<int>(lines_.size())) - 1;
    if (bottom >= top) emit dataChanged(index(top), index(bottom), {Qt::CheckStateRole});
  }
  void Append(std::span<const std::string> lines) {
    if (lines.empty()) return;
    const auto first = static_cast<int>(lines_.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(lines.size()) - 1);
    lines_.reserve(lines_.size() + static_cast<qsizetype>(lines.size()));
    for (const std::string& line : lines) lines_.append(FromNarrow(line));
    endInsertRows();
  }
  void Clear() {
    beginResetModel();
    lines_.clear();
    checks_.clear();
    endResetModel();
  }

 private:
  LineCheck CheckOf(int row) const {
    return static_cast<std::size_t>(row) < checks_.size() ? checks_[static_cast<std::size_t>(row)]
                                                          : LineCheck::None;
  }

  QStringList lines_;
  std::vector<LineCheck> checks_;
  std::function<void(std::size_t, bool)> on_tick_;
};

QString FromNarrow(std::string_view text) {
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToNarrow(const QString& text) { return text.toLocal8Bit().toStdString(); }

bool InputBlocker::IsListScrolling(QObject* watched) const {
  return list_ != nullptr &&
         (watched == list_ || watched == list_->viewport() ||
          watched == list_->verticalScrollBar() || watched == list_->horizontalScrollBar());
}

bool InputBlocker::eventFilter(QObject* watched, QEvent* event) {
  // Input reaches a widget through its top-level window first; the widget it is meant for
  // decides.
  if (watched->isWindowType()) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
      if (watched == stop_) return false;
      // The scroll bar is dragged; clicks into the rows would select them, and are dropped.
      return list_ == nullptr ||
             (watched != list_->verticalScrollBar() && watched != list_->horizontalScrollBar());
    case QEvent::Wheel:
      return !IsListScrolling(watched);
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      // Space presses a focused button; every other key, Tab among them, is dropped.
      const auto* key = static_cast<QKeyEvent*>(event);
      return !(watched == stop_ && key->key() == Qt::Key_Space);
    }
    // Text can also come in through a context menu's Paste, a drop or an input method.
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::InputMethod:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
      return true;
    default:
      return QObject::eventFilter(watched, event);
  }
}

FrmTovrWindow::FrmTovrWindow(QWidget* parent, QString values_file)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint),
      values_file_(std::move(values_file)) {
  setObjectName(QStringLiteral("FrmTovr"));
  setWindowTitle(QStringLiteral("KELV : local <-> Network"));
  setWindowIcon(QIcon(QStringLiteral(":/tovr/tovr.png")));
  setFont(FormFont());
  // The form as it was measured is the smallest it gets; "Result" takes any room added.
  setMinimumSize(kFormSize);
  resize(kFormSize);
  BuildControls();
  // Made after the controls, so that it is also destroyed after them.
  auto* style = new FormStyle;
  style->setParent(this);
  setStyle(style);
  for (QWidget* child : findChildren<QWidget*>()) child->setStyle(style);
  Timer1_ = new QTimer(this);
  Timer1_->setInterval(kTimer1Interval);
  input_blocker_.LetThrough(CmdStart_, List1_);
  ConnectControls();
  form_.Form_Load();
}

FrmTovrWindow::~FrmTovrWindow() {
  if (busy_depth_ > 0) {
    qApp->removeEventFilter(&input_blocker_);
    QApplication::restoreOverrideCursor();
  }
}

void FrmTovrWindow::BuildControls() {
  Frame1_ = Place<QGroupBox>(this, "Frame1", Twips(1485, 90, 2130, 915));
  Frame1_->setTitle(QStringLiteral("Choose"));
  // The option buttons are narrower than their caption on purpose: only the labels beside them
  // name the presets.
  Option1_[0] = Place<QRadioButton>(Frame1_, "Option1_0", Twips(270, 270, 285, 240));
  Option1_[1] = Place<QRadioButton>(Frame1_, "Option1_1", Twips(270, 540, 285, 240));
  for (QRadioButton* option : Option1_) option->setText(QStringLiteral("Option1"));
  Label1_[0] = PlaceLabel(Frame1_, "Label1_0", Twips(630, 270, 1365, 240),
                          QStringLiteral("for Network use"));
  Label1_[1] =
      PlaceLabel(Frame1_, "Label1_1", Twips(630, 585, 1140, 240), QStringLiteral("for local use "));

  CmdStart_ = Place<QPushButton>(this, "CmdStart", Twips(4995, 180, 1050, 810));
  CmdStart_->setText(QStringLiteral("START"));
  // In the free corner above "Exchange from : ", in that label's column, left of Frame1: no
  // other control moves for it.
  CmdPairs_ = Place<QPushButton>(this, "CmdPairs", Twips(90, 735, 1365, 255));
  CmdPairs_->setText(QStringLiteral("Pairs..."));
  CmdPairs_->setToolTip(
      QStringLiteral("A file of pairs, FROM, a tab and TO on each line, in place of the two "
                     "texts; or back to the two texts"));

  constexpr Qt::Alignment kRight = Qt::AlignRight | Qt::AlignVCenter;
  Label3_ = PlaceLabel(this, "Label3", Twips(90, 1125, 1365, 240),
                       QStringLiteral("Exchange from : "), kRight);
  Text2_ = Place<QLineEdit>(this, "Text2", Twips(1485, 1080, 4560, 285));
  Label2_ =
      PlaceLabel(this, "Label2", Twips(90, 1440, 1365, 195), QStringLiteral("to  : "), kRight);
  Text3_ = Place<QLineEdit>(this, "Text3", Twips(1485, 1395, 4560, 285));
  CmdSetFold_ = Place<QPushButton>(this, "CmdSetFold", Twips(90, 1710, 1395, 255));
  CmdSetFold_->setText(QStringLiteral("Target Folder"));
  Text1_ = Place<QLineEdit>(this, "Text1", Twips(1485, 1710, 4575, 270));
  Check1_ = Place<QCheckBox>(this, "Check1", Twips(1485, 2025, 1140, 180));
  Check1_->setText(QStringLiteral("Subfolders"));
  // Beside Subfolders, on its line.
  Check2_ = Place<QCheckBox>(this, "Check2", Twips(2760, 2025, 1560, 180));
  Check2_->setText(QStringLiteral("Keep line endings"));
  Check3_ = Place<QCheckBox>(this, "Check3", Twips(4380, 2025, 1680, 180));
  Check3_->setText(QStringLiteral("Relative per page"));
  Check3_->setToolTip(QStringLiteral(
      "The relative text (\"to\" for network use, \"Exchange from\" for local use) names a "
      "folder, and each page gets its own relative path to it"));
  Label4_ = PlaceLabel(this, "Label4", Twips(90, 2340, 1365, 240),
                       QStringLiteral("Target files : "), kRight);
  Text4_ = Place<QLineEdit>(this, "Text4", Twips(1485, 2295, 4560, 270));
  CmdListCr_ = Place<QPushButton>(this, "CmdListCr", Twips(4860, 2745, 1215, 255));
  CmdListCr_->setText(QStringLiteral("Clear"));
  // Beside Clear, in its row and of its height.
  CmdPreview_ = Place<QPushButton>(this, "CmdPreview", Twips(3585, 2745, 1215, 255));
  CmdPreview_->setText(QStringLiteral("Preview"));
  // Wide enough, up to Preview, for the counts of a run as it goes.
  Label5_ = PlaceLabel(this, "Label5", Twips(135, 2610, 3405, 435), QStringLiteral("Result :"),
                       Qt::AlignLeft | Qt::AlignBottom);
  Label5_->setWordWrap(true);
  CmdRelFold_ = Place<QPushButton>(this, "CmdRelFold", Twips(0, 0, kRelFoldTwips, 285));
  CmdRelFold_->setText(QStringLiteral("..."));
  CmdRelFold_->setToolTip(QStringLiteral("Choose the folder the pages link to"));
  CmdRelFold_->hide();

  List1_ = Place<QListView>(this, "List1", Twips(90, 3060, 5985, 3375));
  List1Lines_ = new ResultListModel(List1_);
  List1_->setModel(List1Lines_);
  // Every line is one row of the same height; letting the view assume so keeps a list of a
  // hundred thousand lines as cheap to fill as a short one.
  List1_->setUniformItemSizes(true);
  List1_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Shift and Ctrl extend the selection, Ctrl+A selects every line, Ctrl+C copies them.
  List1_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  auto* copy = new QAction(List1_);
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WidgetShortcut);
  List1_->addAction(copy);
  connect(copy, &QAction::triggered, this, [this] { CopyList1Lines(); });

  // Tab order follows the form from top to bottom, as a user reads it.
  QWidget::setTabOrder(Option1_[0], Option1_[1]);
  QWidget::setTabOrder(Option1_[1], CmdStart_);
  QWidget::setTabOrder(CmdStart_, CmdPairs_);
  QWidget::setTabOrder(CmdPairs_, Text2_);
  QWidget::setTabOrder(Text2_, Text3_);
  QWidget::setTabOrder(Text3_, CmdRelFold_);
  QWidget::setTabOrder(CmdRelFold_, CmdSetFold_);
  QWidget::setTabOrder(CmdSetFold_, Text1_);
  QWidget::setTabOrder(Text1_, Check1_);
  QWidget::setTabOrder(Check1_, Check2_);
  QWidget::setTabOrder(Check2_, Check3_);
  QWidget::setTabOrder(Check3_, Text4_);
  QWidget::setTabOrder(Text4_, CmdPreview_);
  QWidget::setTabOrder(CmdPreview_, CmdListCr_);
  QWidget::setTabOrder(CmdListCr_, List1_);
}

void FrmTovrWindow::ConnectControls() {
  // textEdited, unlike textChanged, is raised by the user only, so FrmTovr setting a text does
  // not come back to it as an edit.
  for (TextBox box : {TextBox::Text1, TextBox::Text2, TextBox::Text3, TextBox::Text4}) {
    connect(Box(box), &QLineEdit::textEdited, this,
            [this, box](const QString& text) { form_.UserEditsText(box, ToNarrow(text)); });
  }
  for (int index : {0, 1}) {
    connect(Option1_[index], &QRadioButton::clicked, this,
            [this, index] { form_.UserSelectsOption1(index); });
  }
  connect(Check1_, &QCheckBox::clicked, this,
          [this](bool checked) { form_.UserSetsCheck1(checked); });
  connect(Check2_, &QCheckBox::clicked, this,
          [this](bool checked) { form_.UserSetsCheck2(checked); });
  connect(Check3_, &QCheckBox::clicked, this,
          [this](bool checked) { form_.UserSetsCheck3(checked); });
  // Enter in any box starts, as on a form whose default button is START.
  for (TextBox box : {TextBox::Text1, TextBox::Text2, TextBox::Text3, TextBox::Text4}) {
    connect(Box(box), &QLineEdit::returnPressed, this, [this] { form_.UserPressesEnter(); });
  }
  connect(CmdSetFold_, &QPushButton::clicked, this, [this] { form_.CmdSetFold_Click(); });
  connect(CmdStart_, &QPushButton::clicked, this, [this] { form_.CmdStart_Click(); });
  connect(CmdListCr_, &QPushButton::clicked, this, [this] { form_.CmdListCr_Click(); });
  connect(CmdPreview_, &QPushButton::clicked, this, [this] { form_.CmdPreview_Click(); });
  connect(CmdRelFold_, &QPushButton::clicked, this, [this] { form_.CmdRelFold_Click(); });
  connect(CmdPairs_, &QPushButton::clicked, this, [this] { form_.CmdPairs_Click(); });
  List1Lines_->OnTick([this](std::size_t line, bool ticked) { form_.UserTicksLine(line, ticked); });
  // Selecting a line shows its changes; so does Enter on it.
  connect(List1_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            if (current.isValid()) form_.List1_Select(static_cast<std::size_t>(current.row()));
          });
  connect(List1_, &QListView::activated, this, [this](const QModelIndex& index) {
    if (index.isValid()) form_.List1_Select(static_cast<std::size_t>(index.row()));
  });
  connect(Timer1_, &QTimer::timeout, this, [this] { form_.Timer1_Tick(); });
  List1_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(List1_, &QListView::customContextMenuRequested, this,
          [this](const QPoint& at) { ShowList1Menu(at); });
}

// List1's context menu: the window's only menu, so that undo adds no control to the layout.
void FrmTovrWindow::ShowList1Menu(const QPoint& at) {
  QMenu menu(this);
  QAction* copy = menu.addAction(QStringLiteral("Copy"));
  copy->setEnabled(!form_.List1().empty());
  QAction* undo = menu.addAction(QStringLiteral("Undo this run"));
  undo->setEnabled(form_.CanUndo());
  const QAction* chosen = menu.exec(List1_->viewport()->mapToGlobal(at));
  if (chosen == copy) CopyList1Lines();
  if (chosen == undo) form_.UndoRun_Click();
}

void FrmTovrWindow::CopyList1Lines() {
  std::vector<std::size_t> selected;
  for (const QModelIndex& index : List1_->selectionModel()->selectedRows()) {
    if (index.row() >= 0) selected.push_back(static_cast<std::size_t>(index.row()));
  }
  QApplication::clipboard()->setText(FromNarrow(form_.List1CopyText(std::move(selected))));
}

bool FrmTovrWindow::Confirm(const std::string& question) {
  return QMessageBox::question(this, windowTitle(), FromNarrow(question),
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

QLineEdit* FrmTovrWindow::Box(TextBox box) const {
  switch (box) {
    case TextBox::Text1:
      return Text1_;
    case TextBox::Text2:
      return Text2_;
    case TextBox::Text3:
      return Text3_;
    case TextBox::Text4:
      return Text4_;
  }
  return Text1_;
}

QPushButton* FrmTovrWindow::Cmd(Button button) const {
  switch (button) {
    case Button::CmdSetFold:
      return CmdSetFold_;
    case Button::CmdStart:
      return CmdStart_;
    case Button::CmdListCr:
      return CmdListCr_;
    case Button::CmdPreview:
      return CmdPreview_;
    case Button::CmdRelFold:
      return CmdRelFold_;
    case Button::CmdPairs:
      return CmdPairs_;
  }
  return CmdStart_;
}

void FrmTovrWindow::SetText(TextBox box, const std::string& text) {
  Box(box)->setText(FromNarrow(text));
}

void FrmTovrWindow::SetEnabled(Button button, bool enabled) {
  if (!enabled) KeepFocusOf(Cmd(button));
  Cmd(button)->setEnabled(enabled);
  if (enabled) GiveFocusBack();
}

// A control greyed while it has the focus loses it to the next one in the tab order, a box whose
// text Qt then selects whole; the control gets it back when it takes input again.
void FrmTovrWindow::KeepFocusOf(QWidget* control) {
  if (!control->hasFocus()) return;
  focus_before_run_ = control;
  // Taken away first, so that it does not pass down the controls being greyed one by one.
  control->clearFocus();
}

void FrmTovrWindow::GiveFocusBack() {
  if (!focus_before_run_ || busy_depth_ > 0 || !focus_before_run_->isEnabled()) return;
  focus_before_run_->setFocus(Qt::OtherFocusReason);
  focus_before_run_ = nullptr;
}

void FrmTovrWindow::SetCheck1(bool checked) { Check1_->setChecked(checked); }

void FrmTovrWindow::SetCheck2(bool checked) { Check2_->setChecked(checked); }

void FrmTovrWindow::SetCheck3(bool checked) { Check3_->setChecked(checked); }

void FrmTovrWindow::ShowRelFold(std::optional<TextBox> beside) {
  rel_fold_beside_ = beside;
  LayOut();
}

void FrmTovrWindow::FocusBox(TextBox box) {
  // Taken when the window is first activated, if it is not yet.
  Box(box)->setFocus(Qt::OtherFocusReason);
}

void FrmTovrWindow::SetInputEnabled(bool enabled) {
  for (QWidget* control : std::initializer_list<QWidget*>{Text1_, Text4_, Check1_, Check2_}) {
    if (!enabled) KeepFocusOf(control);
    control->setEnabled(enabled);
  }
  for (QWidget* control :
       std::initializer_list<QWidget*>{Text2_, Text3_, Option1_[0], Option1_[1], Check3_}) {
    if (!enabled) KeepFocusOf(control);
    control->setEnabled(enabled && two_texts_enabled_);
  }
  if (enabled) GiveFocusBack();
}

void FrmTovrWindow::SetTwoTextsEnabled(bool enabled) {
  two_texts_enabled_ = enabled;
  for (QWidget* control :
       std::initializer_list<QWidget*>{Text2_, Text3_, Option1_[0], Option1_[1], Check3_})
    control->setEnabled(enabled);
}

void FrmTovrWindow::Tell(const std::string& message) {
  QMessageBox::warning(this, windowTitle(), FromNarrow(message));
}

QString FrmTovrWindow::DefaultValuesFile() {
  // Where QSettings keeps an application's INI file, named without asking QSettings, which would
  // read the file by its path to say so.
  return QDir::cleanPath(
      QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
          .absoluteFilePath(QStringLiteral("tovr/tovr.ini")));
}

// Kept values fill the boxes a run reads, so they are taken only from a file of the user's own that
// no one else may write, in a folder no one else may write, judged on the very file that is read:
// under sudo -E, or with a shared configuration folder, another user's file could otherwise choose
// the folder a root run rewrites.
std::optional<FormValues> FrmTovrWindow::LoadValues() {
  if (values_file_.isEmpty()) return std::nullopt;
  std::string bytes;
  if (ReadOwnFile(QFile::encodeName(values_file_).toStdString(), bytes)) return std::nullopt;
  std::optional<FormValues> values = ParseValuesFile(bytes);
  if (values) {
    for (std::string& text : values->Texts) text = ToNarrow(QString::fromStdString(text));
  }
  return values;
}

void FrmTovrWindow::SaveValues(const FormValues& values) {
  if (values_file_.isEmpty()) return;
  FormValues file_values = values;
  for (std::string& text : file_values.Texts) text = FromNarrow(text).toStdString();
  // A file that is not the user's own is left as it is, and the values are not kept.
  WriteOwnFile(QFile::encodeName(values_file_).toStdString(), ValuesFileText(file_values));
}

void FrmTovrWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOut();
}

void FrmTovrWindow::LayOut() {
  const int wider = std::max(0, width() - kFormSize.width());
  const int taller = std::max(0, height() - kFormSize.height());
  for (const Measured& control : kMeasured) {
    auto* widget = findChild<QWidget*>(QString::fromLatin1(control.name));
    if (widget == nullptr) continue;
    const QRect& t = control.twips;
    QRect place = Twips(t.x(), t.y(), t.width(), t.height());
    if (control.grow == Grow::Wider || control.grow == Grow::WiderAndTaller)
      place.setWidth(place.width() + wider);
    if (control.grow == Grow::WiderAndTaller) place.setHeight(place.height() + taller);
    if (control.grow == Grow::Right) place.translate(wider, 0);
    widget->setGeometry(place);
  }
  CmdRelFold_->setVisible(rel_fold_beside_.has_value());
  if (!rel_fold_beside_) return;
  QLineEdit* box = Box(*rel_fold_beside_);
  QRect place = box->geometry();
  const int button = kRelFoldTwips / 15;
  place.setWidth(place.width() - button - kRelFoldGapTwips / 15);
  box->setGeometry(place);
  CmdRelFold_->setGeometry(place.right() + 1 + kRelFoldGapTwips / 15, place.top(), button,
                           place.height());
}

void FrmTovrWindow::SetOption1(int index) { Option1_[index == 1 ? 1 : 0]->setChecked(true); }

void FrmTovrWindow::AppendListLines(std::span<const std::string> lines) {
  // The list follows the newest line, unless the user has scrolled up to read.
  const QScrollBar* bar = List1_->verticalScrollBar();
  const bool follow = bar->value() == bar->maximum();
  List1Lines_->Append(lines);
  if (follow) List1_->scrollToBottom();
}

void FrmTovrWindow::ClearList() { List1Lines_->Clear(); }

void FrmTovrWindow::SetListChecks(std::size_t first, std::span<const LineCheck> checks) {
  List1Lines_->SetChecks(first, checks);
}

void FrmTovrWindow::SetResultLabel(const std::string& text) {
  Label5_->setText(FromNarrow(text));
  Label5_->setToolTip(Label5_->text());
}

void FrmTovrWindow::CloseChanges() {
  if (changes_window_ != nullptr) changes_window_->hide();
}

void FrmTovrWindow::ShowChanges(const FileChanges& changes) {
  const bool opening = changes_window_ == nullptr || !changes_window_->isVisible();
  if (changes_window_ == nullptr) {
    // A window of its own beside the form, which stays as small as it is; it is not modal, so the
    // user goes on ticking and choosing lines while it shows.
    changes_window_ = new QWidget(this, Qt::Tool);
    changes_window_->setObjectName(QStringLiteral("Changes"));
    changes_window_->resize(560, 445);
    changes_text_ = new QPlainTextEdit(changes_window_);
    changes_text_->setObjectName(QStringLiteral("ChangesText"));
    changes_text_->setReadOnly(true);
    changes_text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    changes_text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Nothing to undo in a read-only view; keeping the steps would only cost.
    changes_text_->document()->setUndoRedoEnabled(false);
    marks_ = new MarksHighlighter(changes_text_->document());
    auto* layout = new QVBoxLayout(changes_window_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(changes_text_);
  }
  if (opening) {
    // Whole on the form's screen, beside the form where there is room. Its frame is taken to be
    // as thick as the form's.
    const QRect form = frameGeometry();
    const QSize frame = form.size() - size();
    const QRect work = screen()->availableGeometry();
    const ScreenRect placed =
        PlaceBeside({form.x(), form.y(), form.width(), form.height()}, 560 + frame.width(),
                    445 + frame.height(), {work.x(), work.y(), work.width(), work.height()}, 8);
    changes_window_->resize(placed.Width - frame.width(), placed.Height - frame.height());
    changes_window_->move(placed.Left, placed.Top);
  }
  changes_window_->setWindowTitle(QStringLiteral("Changes: ") + FromNarrow(changes.Title));
  // The marks are byte ranges of the narrow text: each piece is decoded on its own, so that its
  // place in the decoded text is known, and each mark is kept by its line (a block of the view)
  // and its place in that line. No mark spans a line.
  QString text;
  std::vector<std::vector<std::pair<int, int>>> marks;
  int line = 0;
  int line_start = 0;
  const auto count_lines = [&](int from) {
    for (int i = from; i < static_cast<int>(text.size()); ++i) {
      if (text[i] == QLatin1Char('\n')) {
        ++line;
        line_start = i + 1;
      }
    }
  };
  std::size_t at = 0;
  const std::string_view bytes = changes.Text;
  for (const auto& [first, last] : changes.Marks) {
    if (first < at || last > bytes.size()) continue;
    const auto before = static_cast<int>(text.size());
    text += FromNarrow(bytes.substr(at, first - at));
    count_lines(before);
    const auto start = static_cast<int>(text.size());
    text += FromNarrow(bytes.substr(first, last - first));
    if (marks.size() <= static_cast<std::size_t>(line))
      marks.resize(static_cast<std::size_t>(line) + 1);
    marks[static_cast<std::size_t>(line)].emplace_back(start - line_start,
                                                       static_cast<int>(text.size()) - start);
    count_lines(start);
    at = last;
  }
  text += FromNarrow(bytes.substr(at));
  static_cast<MarksHighlighter*>(marks_)->SetMarks(std::move(marks));
  changes_text_->setPlainText(text);
  changes_window_->show();
}

void FrmTovrWindow::SetCaption(Button button, const std::string& caption) {
  Cmd(button)->setText(FromNarrow(caption));
}

void FrmTovrWindow::SetTimer1(bool enabled) {
  if (enabled) {
    Timer1_->start();
  } else {
    Timer1_->stop();
  }
}

void FrmTovrWindow::PostTick() {
  // Called on the run's thread; the tick runs on the window's, as the next event.
  QMetaObject::invokeMethod(
      this, [this] { form_.Timer1_Tick(); }, Qt::QueuedConnection);
}

void FrmTovrWindow::Unload() {
  QMetaObject::invokeMethod(
      this, [this] { close(); }, Qt::QueuedConnection);
}

void FrmTovrWindow::closeEvent(QCloseEvent* event) {
  if (form_.Form_QueryUnload()) {
    event->accept();
  } else {
    event->ignore();
  }
}

std::optional<std::string> FrmTovrWindow::ChooseFolder(const std::string& start) {
  // Qt's own dialog rather than the desktop's, so that it behaves alike everywhere; no owner
  // window, starting at the typed folder (else at home), files shown beside the folders.
  const QString typed = FromNarrow(start);
  const QString at = !typed.isEmpty() && QFileInfo(typed).isDir() ? typed : QDir::homePath();
  QFileDialog dialog(nullptr, QString(), at);
  dialog.setObjectName(QStringLiteral("FolderChooser"));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setOption(QFileDialog::ShowDirsOnly, false);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setWindowIcon(windowIcon());
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::string();
  return ToNarrow(QDir::toNativeSeparators(chosen.first()));
}

std::optional<std::string> FrmTovrWindow::ChoosePairsFile(const std::string& start) {
  // As the folder chooser: Qt's own dialog, starting at `start` when it is a folder.
  const QString typed = FromNarrow(start);
  const QString at = !typed.isEmpty() && QFileInfo(typed).isDir() ? typed : QDir::homePath();
  QFileDialog dialog(nullptr, QStringLiteral("Pairs file: FROM, a tab and TO on each line"), at);
  dialog.setObjectName(QStringLiteral("PairsChooser"));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setWindowIcon(windowIcon());
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  return ToNarrow(QDir::toNativeSeparators(chosen.first()));
}

void FrmTovrWindow::BeginBusy() {
  if (busy_depth_++ > 0) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  qApp->installEventFilter(&input_blocker_);
}

void FrmTovrWindow::EndBusy() {
  if (busy_depth_ == 0 || --busy_depth_ > 0) return;
  // Clicks and keys given as the run ended may still be queued; take them in while the blocker is
  // up, so that a late click on STOP is not replayed as a new START.
  QCoreApplication::processEvents();
  qApp->removeEventFilter(&input_blocker_);
  QApplication::restoreOverrideCursor();
  GiveFocusBack();
}

}  // namespace tovr
