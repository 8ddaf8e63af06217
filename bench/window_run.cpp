// tovr-bench-window DIR PAIRS [changes]: what the window adds to a run whose result list gets
// 100,000 lines; with "changes", only the changes view's measure below.
//
// The same run is made through the real window (offscreen: START clicked, the list filled live and
// painted while the run goes on, until the window is idle again) and headless (ExchangeRun with a
// view that only counts), alternating, on one tree of 100,000 pages that each hold the text once.
// Each run converts the whole tree in the opposite direction to the one before, so every run does
// the same work.
//
// During each window run the window is asked to repaint every 40 ms, as a desktop does when
// something covers and uncovers it, and the longest time between two paints (from the click to
// the end) shows how long the window's thread was ever unavailable.
//
// Then the changes of one previewed page of 40,000 changed lines (80,000 marked occurrences) are
// shown, PAIRS times: the time from choosing its line until the changes view has painted is how
// long the window's thread is taken.
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/exchange_run.h"
#include "window/qt/frm_tovr_window.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 5000;

struct CountingView : tovr::ExchangeView {
  long lines = 0;
  void AppendResultLine(std::string_view) override { ++lines; }
  void ClearResultList() override { lines = 0; }
  void SetClearEnabled(bool) override {}
};

void MakeTree(const fs::path& root) {
  if (fs::exists(root / "done")) return;
  fs::remove_all(root);
  for (int folder = 0; folder < kFolders; ++folder) {
    const fs::path dir = root / std::string("f").append(std::to_string(folder));
    fs::create_directories(dir);
    for (int file = 0; file < kFilesPerFolder; ++file) {
      std::ofstream(dir / std::string("p").append(std::to_string(file)).append(".html"),
                    std::ios::binary)
          << "<html><img src=\"file:///C:/Program%20Files/kelv/logo.png\"></html>\r\n";
    }
  }
  std::ofstream(root / "done") << "ok\n";
}

constexpr int kChangedLines = 40000;

void MakeLongPage(const fs::path& root) {
  if (fs::exists(root / "done")) return;
  fs::remove_all(root);
  fs::create_directories(root);
  std::ofstream page(root / "long.html", std::ios::binary);
  for (int line = 0; line < kChangedLines; ++line) {
    page << "<p><a href=\"file:///C:/Program%20Files/kelv/doc" << line << ".htm\">page " << line
         << "</a></p>\r\n";
  }
  std::ofstream(root / "done") << "ok\n";
}

using Clock = std::chrono::steady_clock;

// Notes the time of every paint of the window.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QWidget* window) : window_(window) { window->installEventFilter(this); }
  void Begin() {
    last_ = Clock::now();
    longest_ = 0;
  }
  // Ends the watch; the longest gap between two paints, in milliseconds.
  double End() {
    Note(Clock::now());
    return longest_;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Paint) Note(Clock::now());
    return false;
  }

 private:
  void Note(Clock::time_point now) {
    longest_ = std::max(longest_, std::chrono::duration<double, std::milli>(now - last_).count());
    last_ = now;
  }
  QWidget* window_;
  Clock::time_point last_;
  double longest_ = 0;
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "changes")) {
    std::fprintf(stderr, "usage: tovr-bench-window DIR PAIRS [changes]\n");
    return 2;
  }
  const bool changes_only = argc == 4;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const fs::path root = fs::path(argv[1]) / "window-100k";
  const int pairs = std::max(1, std::atoi(argv[2]));
  if (!changes_only) MakeTree(root);

  tovr::FrmTovrWindow window;
  window.show();
  QApplication::processEvents();
  window.Form().UserEditsText(tovr::TextBox::Text1, root.string());
  auto* start = window.findChild<QPushButton*>(QStringLiteral("CmdStart"));
  QRadioButton* option[2] = {window.findChild<QRadioButton*>(QStringLiteral("Option1_0")),
                             window.findChild<QRadioButton*>(QStringLiteral("Option1_1"))};
  if (start == nullptr || option[0] == nullptr || option[1] == nullptr) {
    std::fprintf(stderr, "tovr-bench-window: the window's controls were not found\n");
    return 1;
  }

  // The tree starts in the network direction (absolute addresses); the window converts towards
  // relative paths, the headless run back.
  const std::string net = "file:///C:/Program%20Files/kelv/";
  const std::string rel = "../../kelv/";
  PaintWatch paints(&window);
  QTimer damage;
  damage.setInterval(40);
  QObject::connect(&damage, &QTimer::timeout, &window, [&window] { window.update(); });
  double longest_gap = 0;
  std::vector<double> window_times;
  std::vector<double> headless_times;
  std::vector<double> ratios;
  for (int pair = 0; pair <= (changes_only ? -1 : pairs); ++pair) {
    option[0]->click();  // network use: from the absolute address to the relative path
    // Each timed run starts with nothing of the run before still waiting to be written, as in
    // bench/run: the runs flush to disk, and neither side should pay for the other's writes.
    sync();
    auto t0 = Clock::now();
    paints.Begin();
    damage.start();
    start->click();
    // The run's end posts the tick that ends it in the window, so this wait always ends.
    while (window.Form().State() != tovr::RunState::Idle) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    window.repaint();
    const double window_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    damage.stop();
    const double gap = paints.End();
    const std::int32_t window_changed = window.Form().ChangedCount();

    CountingView view;
    std::int32_t changed = 0;
    sync();
    t0 = Clock::now();
    tovr::ExchangeRun({root.string(), "*.html | *.js | *.vbs", rel, net, true}, view, changed);
    const double headless_seconds = std::chrono::duration<double>(Clock::now() - t0).count();

    std::fprintf(stderr,
                 "  window pair %d: window %.3fs (%d rewritten, %zu lines, longest paint gap "
                 "%.0f ms), headless %.3fs (%ld lines)%s\n",
                 pair, window_seconds, window_changed, window.Form().List1().size(), gap,
                 headless_seconds, view.lines, pair == 0 ? " (warm-up)" : "");
    if (window_changed != kFolders * kFilesPerFolder || changed != window_changed ||
        window.Form().List1().size() != static_cast<std::size_t>(view.lines)) {
      std::fprintf(stderr, "tovr-bench-window: the runs did not convert the whole tree\n");
      return 1;
    }
    if (pair == 0) continue;
    longest_gap = std::max(longest_gap, gap);
    window_times.push_back(window_seconds);
    headless_times.push_back(headless_seconds);
    ratios.push_back(window_seconds / headless_seconds);
  }
  // The changes of a long page, shown from a preview.
  const fs::path long_root = fs::path(argv[1]) / "changes-40k";
  MakeLongPage(long_root);
  window.Form().UserEditsText(tovr::TextBox::Text1, long_root.string());
  option[0]->click();
  window.Form().CmdPreview_Click();
  while (window.Form().State() != tovr::RunState::Idle) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  if (window.Form().List1() != std::vector<std::string>{"    long.html"}) {
    std::fprintf(stderr, "tovr-bench-window: the preview of the long page went wrong\n");
    return 1;
  }
  std::vector<double> changes_times;
  for (int round = 0; round <= pairs; ++round) {
    const auto t0 = Clock::now();
    window.Form().List1_Select(0);
    QApplication::processEvents();
    if (window.ChangesWindow() != nullptr) window.ChangesWindow()->repaint();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::fprintf(stderr, "  changes of a %d-line page: %.0f ms%s\n", kChangedLines, ms,
                 round == 0 ? " (warm-up)" : "");
    if (round > 0) changes_times.push_back(ms);
  }

  std::printf(
      "window=%.4f headless=%.4f ratio=%.3f longest_paint_gap_ms=%.0f changes_ms=%.0f "
      "pairs=%d per_pair=",
      Median(window_times), Median(headless_times), Median(ratios), longest_gap,
      Median(changes_times), pairs);
  for (double r : ratios) std::printf("%.3f ", r);
  std::printf("\n");
  return 0;
}
