#pragma once
// The picture the desktop shows for the app's windows, at the sizes it draws them
// (title bar, taskbar, window switcher). The browser gives an app window only its page's
// 16-pixel icon, which a switcher blows up into a blur; the keeper holds larger pictures
// on the top-level windows of one process and window class, and puts them back whenever
// the browser writes its own (at every new page icon).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace qarvo::platform {

class WindowIconKeeper {
 public:
  // Watches the X display DISPLAY names, on a thread and connection of its own, for the
  // windows of `pid` whose class (either part of WM_CLASS) is `window_class`. Without a
  // display there is nothing to keep: null. (A Wayland desktop takes a window's icon
  // from the desktop entry its app id names, not from the window.)
  static std::unique_ptr<WindowIconKeeper> start(pid_t pid, std::string window_class);
  virtual ~WindowIconKeeper() = default;

  // PNG pictures, any order; one that does not decode is left out. The windows get them
  // at once, largest first. None leaves the windows to the browser from then on.
  virtual void set(const std::vector<std::vector<std::uint8_t>>& pngs) = 0;
};

}  // namespace qarvo::platform
