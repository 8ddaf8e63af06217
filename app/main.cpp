// The program shows its one window and waits for the user; closing the window ends it.
#include <QApplication>

#include "window/qt/frm_tovr_window.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  tovr::FrmTovrWindow window;
  window.show();
  return app.exec();
}
