// Renders the window as the user first sees it into a PNG (first argument), from the real widgets.
// Run it under QT_QPA_PLATFORM=offscreen; tools/window-screenshot.sh does.
#include <QApplication>
#include <QPixmap>
#include <cstdio>

#include "window/qt/frm_tovr_window.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: tovr_screenshot OUTPUT.png\n");
    return 2;
  }
  tovr::FrmTovrWindow window;
  window.show();
  QApplication::processEvents();
  if (!window.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "tovr_screenshot: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
