#include "manager/window_layout.h"

namespace ostrel {

ListLayout ComputeListLayout(int right, int bottom, int top) {
  const float split = static_cast<float>(right) * 0.7f;
  ListLayout layout;
  layout.users = {0, top, static_cast<int>(split), bottom - top};
  layout.keys = {static_cast<int>(split), top, static_cast<int>(static_cast<float>(right) - split),
                 bottom - top};
  return layout;
}

}  // namespace ostrel
