// openbox, the window manager the suite installs, on the test's display (DISPLAY, a
// private Xvfb) for the life of the object: windows then get frames, focus and a stacking
// order as on a desktop, and the window manager's rules for raising and focusing apply.
#pragma once

#include <string>

#include "tests/support/child_process.h"

namespace test_support {

class WindowManager {
  public:
    /// Starts openbox with its settings and cache under `home` (the system's defaults
    /// apply) and waits until it manages the screen; false when it did not.
    bool Start(const std::string& home);

  private:
    BackgroundProcess process_;
};

}  // namespace test_support
