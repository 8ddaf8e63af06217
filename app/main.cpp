// The program shows its one window and waits for the user; closing the window ends it.
#include <QApplication>

#include "window/qt/frm_tovr_window.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // Ties the window to its installed desktop entry, so that docks and task switchers show the
  // entry's name and icon (on Wayland the compositor knows the window by this id alone).
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.tovr.Tovr"));
  tovr::FrmTovrWindow window;
  window.show();
  return app.exec();
}
