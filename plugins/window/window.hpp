#pragma once
// The "window" plugin: the focus state of each web view and its changes, and
// set_content_protected.
//
// The page's own script reports focus changes (the window's focus and blur events and
// document.hasFocus()), so the state is the page's view whatever the engine; each
// change reaches the web view's listeners as the event "window://focus-changed" with
// the focused flag. is_focused answers the last state reported (false before any).
// set_content_protected answers null: neither X11 nor Wayland lets a window keep its
// content out of screenshots, and the UI offers the switch only where it works.

#include "shell/app.hpp"

#include <memory>

namespace qarvo::plugins::window {

inline constexpr std::string_view kFocusEvent = "window://focus-changed";

std::unique_ptr<shell::Plugin> make_window_plugin();

}  // namespace qarvo::plugins::window
