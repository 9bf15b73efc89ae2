// Where the two lists go in the main window's client area.
#pragma once

namespace ostrel {

struct ChildRect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct ListLayout {
  ChildRect users;
  ChildRect keys;
};

// The users list takes 70 % of the client width from the left, the keys list
// the rest; both start at `top` (the command surface's height) and reach the
// bottom. The split is computed in single precision and the two widths are
// truncated separately, so they may add up to one pixel less than `right`.
ListLayout ComputeListLayout(int right, int bottom, int top);

}  // namespace ostrel
