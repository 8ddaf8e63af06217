// Renders the real widgets into PNGs for the README, without a display (run it under
// QT_QPA_PLATFORM=offscreen; tools/window-screenshot.sh does):
//   tovr_screenshot WINDOW.png                       the window as the user first sees it
//   tovr_screenshot PREVIEW.png CHANGES.png FOLDER   a preview of FOLDER in a grown window, one
//                                                    line unticked, and its first line's changes
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPixmap>
#include <QThread>
#include <cstdio>

#include "window/qt/frm_tovr_window.h"

namespace {

bool Save(QWidget* widget, const char* path) {
  if (widget != nullptr && widget->grab().save(QString::fromLocal8Bit(path), "PNG")) return true;
  std::fprintf(stderr, "tovr_screenshot: cannot write %s\n", path);
  return false;
}

// The preview runs on the form's worker thread; its lines reach the window on the window's timer.
bool WaitForIdle(tovr::FrmTovr& form) {
  QElapsedTimer clock;
  clock.start();
  while (form.State() != tovr::RunState::Idle || !form.Previewing()) {
    if (clock.elapsed() > 30000) return false;
    QApplication::processEvents();
    QThread::msleep(10);
  }
  QApplication::processEvents();
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr,
                 "usage: tovr_screenshot WINDOW.png\n"
                 "       tovr_screenshot PREVIEW.png CHANGES.png FOLDER\n");
    return 2;
  }
  tovr::FrmTovrWindow window;
  window.show();
  QApplication::processEvents();
  if (argc == 2) return Save(&window, argv[1]) ? 0 : 1;

  // Grown a little, as a user makes room for a longer list.
  window.resize(560, 480);
  tovr::FrmTovr& form = window.Form();
  // Typed as the user would, so that the box shows the folder too.
  if (auto* text1 = window.findChild<QLineEdit*>(QStringLiteral("Text1"))) {
    text1->setText(QString::fromLocal8Bit(argv[3]));
  }
  form.UserEditsText(tovr::TextBox::Text1, argv[3]);
  form.CmdPreview_Click();
  if (!WaitForIdle(form)) {
    std::fprintf(stderr, "tovr_screenshot: the preview of %s did not end\n", argv[3]);
    return 1;
  }
  // The last page left out, as a user leaves out a page they want to keep as it is.
  const std::vector<tovr::LineCheck> checks = form.LineChecks();
  for (std::size_t i = checks.size(); i-- > 0;) {
    if (checks[i] == tovr::LineCheck::Ticked) {
      form.UserTicksLine(i, false);
      break;
    }
  }
  form.List1_Select(0);
  QApplication::processEvents();
  return Save(&window, argv[1]) && Save(window.ChangesWindow(), argv[2]) ? 0 : 1;
}
