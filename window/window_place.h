// Where a window of the form's own opens, worked out in pixels without a toolkit, so that both
// views place it alike and tests check it without a screen.
#pragma once

namespace tovr {

struct ScreenRect {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// A window of `width` by `height` (its frame) beside `form`: to its right, else to its left, else
// over it, always whole within `work` (the screen's area for windows), made smaller only where the
// work area is smaller than it. `gap` pixels separate it from the form.
ScreenRect PlaceBeside(const ScreenRect& form, int width, int height, const ScreenRect& work,
                       int gap);

}  // namespace tovr
