// tovr-bench-changes DIR ROUNDS (Windows, or Wine): how long the native window's thread is taken
// to show the changes of one previewed page of 40,000 changed lines (80,000 marked occurrences),
// from choosing its line until the changes view has painted. The first round is a warm-up.
#include <objbase.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "window/win32/frm_tovr_win32.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kChangedLines = 40000;

// Writes the page as kChangedLines CR LF-ended lines, truncating any page left by an earlier
// invocation so that each start previews the same bytes.
void MakeLongPage(const fs::path& root) {
  fs::create_directories(root);
  std::ofstream page(root / "long.html", std::ios::binary | std::ios::trunc);
  for (int line = 0; line < kChangedLines; ++line) {
    page << "<p><a href=\"file:///C:/Program%20Files/kelv/doc" << line << ".htm\">page " << line
         << "</a></p>\r\n";
  }
}

// Dispatches messages until the form's run state is Idle again, or GetMessageA reports quit or
// error, then drains whatever is still queued without waiting, so the preview's last updates reach
// List1 before it is checked.
void PumpUntilIdle(tovr::FrmTovrWin32& window) {
  MSG message{};
  while (window.Form().State() != tovr::RunState::Idle &&
         GetMessageA(&message, nullptr, 0, 0) > 0) {
    tovr::FrmTovrWin32::Dispatch(window.Handle(), message);
  }
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    tovr::FrmTovrWin32::Dispatch(window.Handle(), message);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tovr-bench-changes DIR ROUNDS\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const fs::path root = fs::path(argv[1]) / "changes-40k";
  // A non-numeric or non-positive count becomes 1, so times is never empty when the median is
  // read.
  const int rounds = std::max(1, std::atoi(argv[2]));
  MakeLongPage(root);
  tovr::FrmTovrWin32 window(GetModuleHandleA(nullptr));
  ShowWindow(window.Handle(), SW_SHOWNOACTIVATE);
  window.Form().UserEditsText(tovr::TextBox::Text1, root.string());
  window.Form().CmdPreview_Click();
  PumpUntilIdle(window);
  // Exactly one changed page is expected; anything else means the timing below would measure other
  // work.
  if (window.Form().List1().size() != 1) {
    std::fprintf(stderr, "tovr-bench-changes: the preview of the long page went wrong\n");
    return 1;
  }
  std::vector<double> times;
  // The loop runs rounds + 1 times: round 0 is the warm-up and is not kept.
  for (int round = 0; round <= rounds; ++round) {
    const auto t0 = Clock::now();
    window.Form().List1_Select(0);
    if (window.ChangesWindow() != nullptr) {
      // RDW_UPDATENOW paints inside the timed span; without it the paint would come with a later
      // WM_PAINT, outside the measurement.
      RedrawWindow(window.ChangesWindow(), nullptr, nullptr,
                   RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::fprintf(stderr, "  changes of a %d-line page: %.0f ms%s\n", kChangedLines, ms,
                 round == 0 ? " (warm-up)" : "");
    if (round > 0) times.push_back(ms);
  }
  std::sort(times.begin(), times.end());
  // The median of the sorted times: with 4 rounds it reads times[2], the upper of the two middle
  // values.
  std::printf("changes_ms=%.0f rounds=%d\n", times[times.size() / 2], rounds);
  CoUninitialize();
  return 0;
}
