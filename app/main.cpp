// The program shows its one window and waits for the user; closing the window ends it.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "engine/run_journal.h"
#include "window/qt/frm_tovr_window.h"

namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Whether Qt has somewhere to show the window. Without this test a start over SSH without a
// display ends in Qt's own text about platform plugins, which tells an administrator nothing
// about what to do instead.
bool DisplayFound(int argc, char* argv[]) {
  if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY")) return true;
  // "-platform NAME" on the command line, or QT_QPA_PLATFORM, may name a platform that draws
  // without a display server (offscreen, vnc, linuxfb, eglfs); the two that need one cannot work
  // here.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0) return true;
  }
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform == nullptr) return false;
  const std::string_view name(platform);
  return !name.empty() && !name.starts_with("xcb") && !name.starts_with("wayland");
}

}  // namespace

int main(int argc, char* argv[]) {
  if (!DisplayFound(argc, argv)) {
    std::fputs(
        "tovr: no display was found (neither DISPLAY nor WAYLAND_DISPLAY is set), so the window "
        "cannot open. Start tovr on a desktop, or over SSH with X forwarding (ssh -X); or make "
        "the same run from a terminal with \"tovr-cli FOLDER\" (see tovr-cli --help).\n",
        stderr);
    return 1;
  }
  QApplication app(argc, argv);
  // Ties the window to its installed desktop entry, so that docks and task switchers show the
  // entry's name and icon (on Wayland the compositor knows the window by this id alone).
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.tovr.Tovr"));
  // The values set up are kept for the next start in the user's own configuration folder.
  tovr::FrmTovrWindow window(nullptr, tovr::FrmTovrWindow::DefaultValuesFile());
  // Every run from the window keeps its journal, so that it can be undone from List1's menu.
  tovr::JournalPlace place;
  // Without a home folder the place stays empty, and each run's first line says so.
  if (tovr::DefaultJournalPlace(place) != std::errc::not_supported) window.Form().SetJournal(place);
  window.show();
  return app.exec();
}
