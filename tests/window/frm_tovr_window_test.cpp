// The real Qt window, driven through its widgets as a user would.
#include "window/qt/frm_tovr_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCursor>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/fault_injection.h"
#include "tests/support/process.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tree_snapshot.h"
#include "tests/window/view_contract.h"

namespace tovr {
namespace {

// Runs the window's event loop until `done` says so, for 60 seconds at most: false when it never
// did, so that a fault fails the test instead of hanging it.
template <typename Done>
bool ProcessEventsUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

using ::tovr::testing::Control;
using ::tovr::testing::kLocalText;
using ::tovr::testing::kNetworkText;
using ::tovr::testing::Lines;
using ::tovr::testing::NamesBelow;
using ::tovr::testing::ReadBytes;
using ::tovr::testing::RecordingView;
using ::tovr::testing::TempTree;
using ::tovr::testing::WriteAsAnotherUser;

// The Qt window, played through its widgets with the events Qt Test makes, which pass where a
// user's do: through the application's event filters.
class QtView : public ::tovr::testing::ViewDriver {
 public:
  QtView() { window.show(); }

  template <typename Widget>
  Widget* Find(const char* name) {
    auto* widget = window.findChild<Widget*>(QString::fromLatin1(name));
    if (widget == nullptr) ADD_FAILURE() << "no control " << name;
    return widget;
  }
  QWidget* Find(Control control) {
    static constexpr const char* kNames[] = {
        "Text1",  "Text2",      "Text3",      "Text4",    "Option1_0", "Option1_1",
        "Check1", "Check2",     "CmdSetFold", "CmdStart", "CmdListCr", "CmdPreview",
        "Check3", "CmdRelFold", "Label5",     "List1",    "CmdPairs"};
    return Find<QWidget>(kNames[static_cast<int>(control)]);
  }
  QLineEdit* Text(int n) { return Find<QLineEdit>(QByteArray("Text").append('0' + n).constData()); }
  QPushButton* CmdStart() { return Find<QPushButton>("CmdStart"); }
  QPushButton* CmdListCr() { return Find<QPushButton>("CmdListCr"); }
  QPushButton* CmdSetFold() { return Find<QPushButton>("CmdSetFold"); }
  QListView* List1View() { return Find<QListView>("List1"); }

  // Replaces a box's text by typing, as the user would: select all, then type over it.
  void Type(QLineEdit* box, const QString& text) {
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Delete);
    for (QChar ch : text) {
      // Qt Test maps only ASCII characters to keys; others come as a key event carrying the text,
      // as an input method delivers them.
      if (ch.unicode() < 0x80) {
        QTest::keyClick(box, ch.toLatin1());
      } else {
        QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(ch), Qt::NoModifier);
      }
    }
  }
  void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

  FrmTovr& Form() override { return window.Form(); }
  void Type(Control box, const std::string& text) override {
    Type(qobject_cast<QLineEdit*>(Find(box)), QString::fromLocal8Bit(text));
  }
  void TypeKey(Control box, char key) override {
    if (key == '\b') {
      QTest::keyClick(Find(box), Qt::Key_Backspace);
    } else {
      QTest::keyClick(Find(box), key);
    }
  }
  void Click(Control control) override { Click(qobject_cast<QAbstractButton*>(Find(control))); }
  void Focus(Control control) override {
    // Qt gives the keyboard only to a widget of the active window.
    if (!window.isActiveWindow()) {
      window.activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    Find(control)->setFocus();
  }
  void PressEnter(Control control) override { QTest::keyClick(Find(control), Qt::Key_Return); }
  // Qt Test's events come as the window system's: spontaneous, through the event filters, and a
  // press gives the focus.
  void UserClick(Control control) override { Click(control); }
  void UserKey(Control box, char key) override { TypeKey(box, key); }
  void PostClick(Control control) override {
    QWidget* widget = Find(control);
    const QPointF at = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(at);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QCoreApplication::postEvent(
          widget, new QMouseEvent(type, at, global, Qt::LeftButton,
                                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                  Qt::NoModifier));
    }
  }
  void PostKey(Control box, char key) override {
    const auto code = static_cast<int>(QChar::fromLatin1(key).toUpper().unicode());
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QCoreApplication::postEvent(
          Find(box), new QKeyEvent(type, code, Qt::NoModifier, QString(QChar::fromLatin1(key))));
    }
  }
  void ScrollUp() override {
    QWidget* rows = List1View()->viewport();
    const QPointF at = QRectF(rows->rect()).center();
    QWheelEvent wheel(at, rows->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(rows, &wheel);
  }
  void ProcessInput() override { QCoreApplication::processEvents(); }
  bool RunUntil(const std::function<bool()>& done) override { return ProcessEventsUntil(done); }

  std::string TextOf(Control control) override {
    QWidget* widget = Find(control);
    if (auto* box = qobject_cast<QLineEdit*>(widget)) return ToNarrow(box->text());
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return ToNarrow(button->text());
    ADD_FAILURE() << "no text in " << widget->objectName().toStdString();
    return {};
  }
  bool IsChecked(Control control) override {
    return qobject_cast<QAbstractButton*>(Find(control))->isChecked();
  }
  bool IsEnabled(Control control) override { return Find(control)->isEnabled(); }
  bool HasFocus(Control control) override { return QApplication::focusWidget() == Find(control); }
  bool HasSelectedText(Control box) override {
    return qobject_cast<QLineEdit*>(Find(box))->hasSelectedText();
  }
  // Each line as the list shows it, in UTF-8, which keeps every character it shows.
  Lines List1() override {
    const QAbstractItemModel* model = List1View()->model();
    Lines lines;
    for (int row = 0; row < model->rowCount(); ++row) {
      lines.push_back(model->index(row, 0).data().toString().toStdString());
    }
    return lines;
  }
  bool ShowsTheNewestLine() override {
    const QScrollBar* bar = List1View()->verticalScrollBar();
    return bar->maximum() > 0 && bar->value() == bar->maximum();
  }
  int ScrollPosition() override { return List1View()->verticalScrollBar()->value(); }
  Cursor CursorShown() override {
    const QCursor* cursor = QApplication::overrideCursor();
    if (cursor == nullptr) return Cursor::Usual;
    return cursor->shape() == Qt::WaitCursor ? Cursor::Wait : Cursor::Other;
  }

  static ::tovr::testing::Place PlaceFrom(const QRect& rect) {
    return {rect.x(), rect.y(), rect.width(), rect.height()};
  }
  // In the window's client area, as the contract has it, for the option buttons in Frame1 too.
  ::tovr::testing::Place PlaceOf(Control control) override {
    QWidget* widget = Find(control);
    return PlaceFrom(QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size()));
  }
  bool IsShown(Control control) override { return Find(control)->isVisible(); }
  bool TextFits(Control control) override {
    auto* label = qobject_cast<QLabel*>(Find(control));
    const QRect room = label->contentsRect();
    const int wrap = label->wordWrap() ? Qt::TextWordWrap : 0;
    const QRect needed =
        QFontMetrics(label->font())
            .boundingRect(room, wrap | static_cast<int>(label->alignment()), label->text());
    return needed.width() <= room.width() && needed.height() <= room.height();
  }
  ::tovr::testing::Place ChangesPlace() override {
    QWidget* changes = window.ChangesWindow();
    if (changes == nullptr || !changes->isVisible()) return {};
    return PlaceFrom(changes->frameGeometry());
  }
  ::tovr::testing::Place ScreenWork() override {
    return PlaceFrom(window.screen()->availableGeometry());
  }
  ::tovr::testing::Place WindowPlace() override { return PlaceFrom(window.frameGeometry()); }
  void Activate() override {
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  void Resize(int wider, int taller) override {
    window.resize(window.size() + QSize(wider, taller));
    QApplication::processEvents();
  }
  void MoveTo(int left, int top) override {
    window.move(left, top);
    QApplication::processEvents();
  }
  void SetLabelText(Control label, const std::string& text) override {
    qobject_cast<QLabel*>(Find(label))->setText(QString::fromStdString(text));
  }
  void ShowChangesOf(std::size_t line) override {
    List1View()->setCurrentIndex(List1View()->model()->index(static_cast<int>(line), 0));
    QApplication::processEvents();
  }
  // Answered once the chooser's own event loop runs, through its Open button.
  void AnswerPairsChooser(const std::string& path) override {
    QTimer::singleShot(0, [file = QString::fromLocal8Bit(path)] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr) << "no pairs file chooser shown";
      EXPECT_EQ(dialog->objectName(), "PairsChooser");
      EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
      dialog->selectFile(file);
      auto* buttons = dialog->findChild<QDialogButtonBox*>();
      QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
    });
  }

  void BeginBusy() override { window.BeginBusy(); }
  void EndBusy() override { window.EndBusy(); }
  void Enable(Control control) override { Find(control)->setEnabled(true); }
  bool Close() override { return window.close(); }
  bool IsOpen() override { return window.isVisible(); }
  bool WaitUntilClosed() override {
    return RunUntil([this] { return !window.isVisible(); });
  }

  FrmTovrWindow window;
};

class WindowTest : public ::testing::Test, protected QtView {
 protected:
  ~WindowTest() override { ClearFaults(); }
};

TEST_F(WindowTest, IsAWindowThatGrowsFromItsFormSizeWithItsCaptionAndIcon) {
  EXPECT_EQ(window.windowTitle(), "KELV : local <-> Network");
  EXPECT_EQ(window.size(), QSize(412, 445));
  EXPECT_EQ(window.minimumSize(), QSize(412, 445));
  const Qt::WindowFlags flags = window.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowTitleHint);
  ASSERT_FALSE(window.windowIcon().isNull());
  EXPECT_EQ(window.windowIcon().pixmap(32, 32).size(), QSize(32, 32));
}

TEST_F(WindowTest, EveryControlHasItsPlaceAndText) {
  struct Control {
    const char* name;
    int left, top, width, height;  // twips; inside Frame1 for its options and labels
    const char* text;
  };
  const Control controls[] = {
      {"Frame1", 1485, 90, 2130, 915, "Choose"},
      {"Option1_0", 270, 270, 285, 240, "Option1"},
      {"Option1_1", 270, 540, 285, 240, "Option1"},
      {"Label1_0", 630, 270, 1365, 240, "for Network use"},
      {"Label1_1", 630, 585, 1140, 240, "for local use "},
      {"CmdStart", 4995, 180, 1050, 810, "START"},
      {"CmdPairs", 90, 735, 1365, 255, "Pairs..."},
      {"Label3", 90, 1125, 1365, 240, "Exchange from : "},
      {"Text2", 1485, 1080, 4560, 285, kNetworkText},
      {"Label2", 90, 1440, 1365, 195, "to  : "},
      {"Text3", 1485, 1395, 4560, 285, kLocalText},
      {"CmdSetFold", 90, 1710, 1395, 255, "Target Folder"},
      {"Text1", 1485, 1710, 4575, 270, ""},
      {"Check1", 1485, 2025, 1140, 180, "Subfolders"},
      {"Check2", 2760, 2025, 1560, 180, "Keep line endings"},
      {"Check3", 4380, 2025, 1680, 180, "Relative per page"},
      {"Label4", 90, 2340, 1365, 240, "Target files : "},
      {"Text4", 1485, 2295, 4560, 270, "*.html | *.js | *.vbs"},
      {"CmdListCr", 4860, 2745, 1215, 255, "Clear"},
      {"CmdPreview", 3585, 2745, 1215, 255, "Preview"},
      {"Label5", 135, 2610, 3405, 435, "Result :"},
      {"List1", 90, 3060, 5985, 3375, nullptr},
  };
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    QWidget* widget = Find<QWidget>(c.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), QRect(c.left / 15, c.top / 15, c.width / 15, c.height / 15));
    const bool in_frame =
        QByteArray(c.name).startsWith("Option1") || QByteArray(c.name).startsWith("Label1");
    EXPECT_EQ(widget->parentWidget(), in_frame ? Find<QWidget>("Frame1") : &window);
    if (c.text == nullptr) continue;
    QString text;
    if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
    if (auto* box = qobject_cast<QLineEdit*>(widget)) text = box->text();
    if (auto* frame = qobject_cast<QGroupBox*>(widget)) text = frame->title();
    EXPECT_EQ(text, QString::fromUtf8(c.text));
  }
  for (const char* name : {"Label2", "Label3", "Label4"}) {
    EXPECT_TRUE(Find<QLabel>(name)->alignment() & Qt::AlignRight) << name;
  }
}

// The list takes every pixel the window gains, the boxes its width; the rest of the form stays
// where it was measured.
TEST_F(WindowTest, TheListTakesTheRoomTheWindowGains) {
  std::vector<std::pair<QWidget*, QRect>> before;
  for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    before.emplace_back(child, child->geometry());
  }
  const QRect list = Find<QListView>("List1")->geometry();
  window.resize(700, 600);
  QApplication::processEvents();
  EXPECT_EQ(Find<QListView>("List1")->geometry(), list.adjusted(0, 0, 288, 155));
  const QStringList wider = {"Text1", "Text2", "Text3", "Text4", "Label5"};
  const QStringList moved = {"CmdStart", "CmdListCr", "CmdPreview"};
  for (const auto& [child, geometry] : before) {
    const QString name = child->objectName();
    if (name == "List1" || name == "CmdRelFold") continue;
    QRect expected = geometry;
    if (wider.contains(name)) expected.adjust(0, 0, 288, 0);
    if (moved.contains(name)) expected.translate(288, 0);
    EXPECT_EQ(child->geometry(), expected) << name.toStdString();
  }
  // Never smaller than the form.
  window.resize(300, 300);
  QApplication::processEvents();
  EXPECT_EQ(window.size(), QSize(412, 445));
  EXPECT_EQ(Find<QListView>("List1")->geometry(), list);
}

// Only the option buttons' own captions may be cut; everything else must be readable whole.
TEST_F(WindowTest, EveryCaptionFitsItsControl) {
  for (QLabel* label : window.findChildren<QLabel*>()) {
    const QFontMetrics metrics(label->font());
    EXPECT_LE(metrics.horizontalAdvance(label->text()), label->contentsRect().width())
        << label->objectName().toStdString();
    EXPECT_LE(metrics.height(), label->contentsRect().height())
        << label->objectName().toStdString();
  }
  for (QPushButton* button : window.findChildren<QPushButton*>()) {
    const QFontMetrics metrics(button->font());
    const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
    EXPECT_LE(metrics.horizontalAdvance(button->text()) + 2 * margin, button->width())
        << button->objectName().toStdString();
  }
  auto* check = Find<QCheckBox>("Check1");
  QStyleOptionButton option;
  option.initFrom(check);
  option.text = check->text();
  const QRect room = check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check);
  EXPECT_LE(QFontMetrics(check->font()).horizontalAdvance(check->text()), room.width());
  const QRect box = check->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, check);
  EXPECT_TRUE(check->rect().contains(box)) << "the check box's square is cut";
  auto* frame = Find<QGroupBox>("Frame1");
  EXPECT_LE(QFontMetrics(frame->font()).horizontalAdvance(frame->title()), frame->width());
}

// The changes view marks the occurrences, old and new, and nothing else of their lines.
TEST_F(WindowTest, TheChangesMarkTheOccurrences) {
  TempTree tree;
  tree.Write("a.html", std::string("x=") + kNetworkText + " y\r\n");
  Type(Text(1), QString::fromLocal8Bit(tree.Root()));
  Click(Find<QPushButton>("CmdPreview"));
  WaitForRunEnd();
  ShowChangesOf(0);
  ASSERT_NE(window.ChangesWindow(), nullptr);
  auto* text = window.ChangesWindow()->findChild<QPlainTextEdit*>("ChangesText");
  ASSERT_NE(text, nullptr);
  Lines marked;
  for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next()) {
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
      if (range.format.background().color() == QColor(255, 230, 120))
        marked.push_back(block.text().mid(range.start, range.length).toStdString());
    }
  }
  EXPECT_EQ(marked, (Lines{kNetworkText, kLocalText}));
}

TEST_F(WindowTest, CopyTakesTheSelectedLinesOrEveryLine) {
  TempTree tree;
  tree.Write("a.html", "file:///C:/Program%20Files/kelv/");
  tree.Write("sub/b.js", "file:///C:/Program%20Files/kelv/");
  Type(Text(1), QString::fromLocal8Bit(tree.Root()));
  Start();
  ASSERT_EQ(List1(), (Lines{"    a.html", "*/sub", "    b.js"}));
  window.CopyList1Lines();
  EXPECT_EQ(QApplication::clipboard()->text(), "    a.html\n*/sub\n    b.js\n");
  auto* list = Find<QListView>("List1");
  list->setCurrentIndex(list->model()->index(2, 0));
  window.CopyList1Lines();
  EXPECT_EQ(QApplication::clipboard()->text(), "    b.js\n");

  // Ctrl+click adds a line; a right click on a selected line keeps the selection for the menu;
  // Ctrl+C copies it.
  const QRect first = list->visualRect(list->model()->index(0, 0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, first.center());
  const QRect third = list->visualRect(list->model()->index(2, 0));
  QTest::mousePress(list->viewport(), Qt::RightButton, Qt::NoModifier, third.center());
  QTest::mouseRelease(list->viewport(), Qt::RightButton, Qt::NoModifier, third.center());
  EXPECT_EQ(list->selectionModel()->selectedRows().size(), 2);
  QApplication::clipboard()->clear();
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "    a.html\n    b.js\n");
  // Ctrl+A takes every line.
  QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "    a.html\n*/sub\n    b.js\n");
}

// The values set up come back at the next start, from a file no one else may write, in a folder
// no one else may write; any other file leaves the form with its defaults and is not written over
// when the window closes.
TEST(WindowValuesTest, AreKeptFromOneStartToTheNextInAFileOfTheUsersOwn) {
  TempTree tree;
  tree.MakeFolder("config");
  const std::string folder = tree.Path("config");
  const std::string path = tree.Path("config/tovr.ini");
  const QString file = QString::fromLocal8Bit(path);
  {
    FrmTovrWindow first(nullptr, file);
    first.show();
    auto* text1 = first.findChild<QLineEdit*>(QStringLiteral("Text1"));
    text1->setFocus();
    QTest::keyClicks(text1, "/srv/www");
    QTest::mouseClick(first.findChild<QRadioButton*>(QStringLiteral("Option1_1")), Qt::LeftButton);
    QTest::mouseClick(first.findChild<QCheckBox*>(QStringLiteral("Check2")), Qt::LeftButton);
    first.close();
  }
  const std::string kept = ReadBytes(path);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A start and a close, which keeps the values shown where it may.
  const auto start_again = [&] {
    FrmTovrWindow second(nullptr, file);
    const FrmTovr& form = second.Form();
    const auto values = std::tuple(form.Text(TextBox::Text1), form.Option1(), form.Check2(),
                                   second.findChild<QLineEdit*>(QStringLiteral("Text1"))->text());
    second.close();
    return values;
  };
  EXPECT_EQ(start_again(), std::tuple(std::string("/srv/www"), 1, !kKeepLineEndingsByDefault,
                                      QStringLiteral("/srv/www")));
  EXPECT_EQ(ReadBytes(path), kept);
  struct Spoil {
    const char* name;
    std::function<int()> make;
  };
  for (const Spoil& spoil : std::vector<Spoil>{
           {"a folder anyone may write", [&] { return ::chmod(folder.c_str(), 0777); }},
           {"another user's folder", [&] { return ::chown(folder.c_str(), 65534, 65534); }},
           {"another user's file", [&] { return ::chown(path.c_str(), 65534, 65534); }},
           {"a file its group may write", [&] { return ::chmod(path.c_str(), 0660); }}}) {
    SCOPED_TRACE(spoil.name);
    ASSERT_EQ(::chown(folder.c_str(), 0, 0) | ::chmod(folder.c_str(), 0700) |
                  ::chown(path.c_str(), 0, 0) | ::chmod(path.c_str(), 0600) | spoil.make(),
              0);
    EXPECT_EQ(start_again(), std::tuple(std::string(), 0, kKeepLineEndingsByDefault, QString()));
    EXPECT_EQ(ReadBytes(path), kept);
  }
}

// sudo -E: the values file the environment names lies in another user's home. Root's window makes
// no folder of its own there, which that user's window would refuse from then on.
TEST(WindowValuesTest, AreNeverKeptInAFolderMadeInAnotherUsersPlace) {
  TempTree tree;
  tree.MakeFolder("home");
  ASSERT_EQ(
      ::chmod(tree.Path("home").c_str(), 0777) | ::chown(tree.Path("home").c_str(), 65534, 65534),
      0);
  {
    FrmTovrWindow window(nullptr, QString::fromLocal8Bit(tree.Path("home/.config/tovr/tovr.ini")));
    window.show();
    window.close();
  }
  EXPECT_FALSE(std::filesystem::exists(tree.Path("home/.config")));
}

// A link never brings in the values of a folder other than the one checked: neither a link at the
// file's name to a file of the user's own that lies in another user's folder (who may swap it for
// a file of theirs at any moment), nor the folder swapped, between two starts, for a link to
// another user's folder. The form starts with its defaults, and its close keeps them in the user's
// own folder, replacing a link at the name rather than writing through it.
TEST(WindowValuesTest, NeverComeThroughALinkFromAnotherFolder) {
  const std::string elsewhere = "[General]\nText1=/elsewhere\nOption1=1\n";
  struct Case {
    const char* name;
    std::function<void(const TempTree&)> swap;
    bool kept_in_config;  // whether the close leaves config/tovr.ini a file of the user's own
  };
  const std::vector<Case> cases = {
      {"a link at the name to the user's own file in another user's folder",
       [](const TempTree& tree) {
         std::filesystem::remove(tree.Path("config/tovr.ini"));
         std::filesystem::create_symlink("../other/left.ini", tree.Path("config/tovr.ini"));
       },
       true},
      {"the folder swapped for a link to another user's folder",
       [](const TempTree& tree) {
         std::filesystem::rename(tree.Path("config"), tree.Path("config.before"));
         std::filesystem::create_directory_symlink("other", tree.Path("config"));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    ::chmod(tree.Root().c_str(), 0755);
    tree.Write("config/tovr.ini", "[General]\nText1=/srv/www\n");
    ::chmod(tree.Path("config").c_str(), 0700);
    ::chmod(tree.Path("config/tovr.ini").c_str(), 0600);
    const QString file = QString::fromLocal8Bit(tree.Path("config/tovr.ini"));
    // Another user's folder, with their values file and one of the user's, left there earlier.
    tree.Write("other/left.ini", elsewhere);
    ::chmod(tree.Path("other/left.ini").c_str(), 0600);
    ASSERT_EQ(::chown(tree.Path("other").c_str(), 65534, 65534), 0);
    ASSERT_EQ(WriteAsAnotherUser(tree.Path("other/tovr.ini"), elsewhere), "");
    const std::vector<std::string> others = {ReadBytes(tree.Path("other/left.ini")),
                                             ReadBytes(tree.Path("other/tovr.ini"))};
    c.swap(tree);
    {
      FrmTovrWindow second(nullptr, file);
      EXPECT_EQ(second.Form().Text(TextBox::Text1), "");
      EXPECT_EQ(second.Form().Option1(), 0);
      second.close();
    }
    EXPECT_EQ((std::vector<std::string>{ReadBytes(tree.Path("other/left.ini")),
                                        ReadBytes(tree.Path("other/tovr.ini"))}),
              others);
    struct stat st {};
    ASSERT_EQ(lstat(tree.Path("config/tovr.ini").c_str(), &st), 0);
    EXPECT_EQ(S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 07777) == 0600,
              c.kept_in_config);
  }
}

TEST_F(WindowTest, FailureLinesAppearInRunOrder) {
  TempTree tree;
  const char text[] = "file:///C:/Program%20Files/kelv/\r\n";
  tree.Write("a.html", text);
  tree.Write("s/b.html", text);
  tree.Write("s/t/c.html", text);
  InjectFault(FaultPoint::OpenFile, EACCES, 0, "b.html");

  Type(Text(1), QString::fromLocal8Bit(tree.Root()));
  Start();
  EXPECT_EQ(List1(),
            (Lines{"    a.html", "*/s", "!   b.html : Permission denied", "*/s/t", "    c.html"}));
  EXPECT_EQ(tree.Read("s/b.html"), text);
}

// Names arrive as bytes in the system's encoding; bytes it cannot decode are shown with a
// replacement mark, and typed non-ASCII text reaches the file system as the same bytes.
TEST_F(WindowTest, TextsCrossInTheNarrowEncoding) {
  TempTree tree;
  tree.Write("Sit\xC3\xA9/caf\xE9.html", "file:///C:/Program%20Files/kelv/\r\n");
  Type(Text(1), QString::fromLocal8Bit(tree.Path("Sit\xC3\xA9")));
  Start();
  EXPECT_EQ(List1(), Lines{"    caf\xEF\xBF\xBD.html"});
  EXPECT_EQ(tree.Read("Sit\xC3\xA9/caf\xE9.html"), "../../kelv/\r\n");
}

TEST_F(WindowTest, DisabledStartDoesNotRun) {
  TempTree tree;
  tree.Write("a.html", "file:///C:/Program%20Files/kelv/\r\n");
  window.Form().UserEditsText(TextBox::Text4, "*.html");  // nothing in Text1
  Start();
  EXPECT_EQ(tree.Read("a.html"), "file:///C:/Program%20Files/kelv/\r\n");
  EXPECT_EQ(List1(), Lines{});
}

// The run through the real window ends as the same run made headless on an identical tree.
TEST_F(WindowTest, EndStateMatchesAHeadlessRun) {
  const auto make_tree = [](const TempTree& tree) {
    const std::string text = "<a href=\"file:///C:/Program%20Files/kelv/x\">\r\n";
    for (int folder = 0; folder < 3; ++folder) {
      std::string dir = "f";
      dir += std::to_string(folder);
      for (int file = 0; file < 400; ++file) {
        std::string name = dir;
        name.append("/p").append(std::to_string(file)).append(".html");
        tree.Write(name, file % 7 == 3 ? "plain\r\n" : text);
      }
      tree.Write(dir + "/deep/s.js", text);
    }
    tree.Write("locked.js", text);
  };
  TempTree headless_tree;
  TempTree window_tree;
  make_tree(headless_tree);
  make_tree(window_tree);
  RecordingView headless;
  std::int32_t headless_changed = -1;
  InjectFault(FaultPoint::OpenFile, EACCES, 0, "locked.js");
  ExchangeRun({headless_tree.Root(), "*.html | *.js | *.vbs", kNetworkText, kLocalText, true},
              headless, headless_changed);

  InjectFault(FaultPoint::OpenFile, EACCES, 0, "locked.js");
  Type(Text(1), QString::fromLocal8Bit(window_tree.Root()));
  Start();
  Lines expected;
  for (const std::string& line : headless.Lines) {
    expected.push_back(QString::fromLocal8Bit(line).toStdString());
  }
  EXPECT_EQ(List1(), expected);
  EXPECT_EQ(window.Form().ChangedCount(), headless_changed);
  // Counted by hand: 3 folders of 400 pages, of which the 57 numbered 3, 10, ... 395 hold
  // nothing, and a script in each folder's subfolder; the locked script gets its line.
  EXPECT_EQ(headless_changed, 3 * (400 - 57) + 3);
  EXPECT_EQ(
      std::count(headless.Lines.begin(), headless.Lines.end(), "!   locked.js : Permission denied"),
      1);
  EXPECT_EQ(CmdListCr()->isEnabled(), headless.ClearEnabled.value_or(false));
  EXPECT_EQ(NamesBelow(window_tree.Root()), NamesBelow(headless_tree.Root()));
  for (const std::string& name : NamesBelow(headless_tree.Root())) {
    if (std::filesystem::is_directory(headless_tree.Path(name))) continue;
    ASSERT_EQ(window_tree.Read(name), headless_tree.Read(name)) << name;
  }
}

// The chooser is Qt's own folder dialog; the test answers it from the event loop it runs in.
class ChooserTest : public WindowTest {
 protected:
  void AnswerChooser(const std::function<void(QFileDialog*)>& answer,
                     const QString& opens_at = QDir::homePath()) {
    QTimer::singleShot(0, [answer, opens_at] {
      QFileDialog* found = nullptr;
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible())
          found = dialog;
      }
      ASSERT_NE(found, nullptr) << "no folder chooser shown";
      EXPECT_EQ(found->parentWidget(), nullptr);
      EXPECT_TRUE(found->testOption(QFileDialog::DontUseNativeDialog));
      EXPECT_FALSE(found->testOption(QFileDialog::ShowDirsOnly));
      EXPECT_EQ(found->fileMode(), QFileDialog::Directory);
      EXPECT_EQ(found->directory().absolutePath(), QDir(opens_at).absolutePath());
      answer(found);
    });
  }
};

// It opens at the typed folder, else at home; Cancel leaves everything as it was.
TEST_F(ChooserTest, CancelLeavesText1AndStartAsTheyWere) {
  TempTree tree;
  tree.MakeFolder("site");
  const QString site = QString::fromLocal8Bit(tree.Path("site"));
  for (const QString& typed : {QString(), QStringLiteral("/typed/nowhere"), site}) {
    Type(Text(1), typed);
    AnswerChooser(
        [](QFileDialog* dialog) {
          auto* buttons = dialog->findChild<QDialogButtonBox*>();
          QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        },
        typed == site ? site : QDir::homePath());
    Click(CmdSetFold());
    EXPECT_EQ(Text(1)->text(), typed);
    EXPECT_EQ(CmdStart()->isEnabled(), !typed.isEmpty());
  }
}

TEST_F(ChooserTest, ChosenFolderGoesIntoText1AndEnablesStart) {
  TempTree tree;
  tree.MakeFolder("site");
  tree.Write("site/page.html", "file:///C:/Program%20Files/kelv/\r\n");
  const QString site = QString::fromLocal8Bit(tree.Path("site"));
  AnswerChooser([site](QFileDialog* dialog) {
    dialog->selectFile(site);
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
  });
  Click(CmdSetFold());
  EXPECT_EQ(Text(1)->text(), site);
  EXPECT_TRUE(CmdStart()->isEnabled());

  Start();
  EXPECT_EQ(List1(), Lines{"    page.html"});
}

// "..." of "Relative per page" opens at the target when its box names no folder there, and the
// folder chosen goes into the box.
TEST_F(ChooserTest, RelativePerPageFolderIsChosenIntoItsBox) {
  TempTree tree;
  tree.MakeFolder("site");
  tree.MakeFolder("kelv");
  const QString site = QString::fromLocal8Bit(tree.Path("site"));
  const QString kelv = QString::fromLocal8Bit(tree.Path("kelv"));
  Type(Text(1), site);
  Click(Find<QCheckBox>("Check3"));
  AnswerChooser(
      [kelv](QFileDialog* dialog) {
        dialog->selectFile(kelv);
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
      },
      site);
  Click(Find<QPushButton>("CmdRelFold"));
  EXPECT_EQ(Text(3)->text(), kelv);
}

}  // namespace

namespace testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, ViewContract, ::testing::Types<QtView>);
}  // namespace testing
}  // namespace tovr
