#include "window/window_place.h"

#include <algorithm>

namespace tovr {

ScreenRect PlaceBeside(const ScreenRect& form, int width, int height, const ScreenRect& work,
                       int gap) {
  ScreenRect placed{0, 0, std::min(width, work.Width), std::min(height, work.Height)};
  const int work_right = work.Left + work.Width;
  const int work_bottom = work.Top + work.Height;
  const int right_of_form = form.Left + form.Width + gap;
  const int left_of_form = form.Left - gap - placed.Width;
  if (right_of_form + placed.Width <= work_right) {
    placed.Left = right_of_form;
  } else if (left_of_form >= work.Left) {
    placed.Left = left_of_form;
  } else {
    // No room on either side: against the screen's right edge, over the form, rather than cut.
    placed.Left = work_right - placed.Width;
  }
  placed.Left = std::max(placed.Left, work.Left);
  placed.Top = std::clamp(form.Top, work.Top, std::max(work.Top, work_bottom - placed.Height));
  return placed;
}

}  // namespace tovr
