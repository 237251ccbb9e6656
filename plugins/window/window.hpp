#pragma once
// The "window" plugin: what the page may learn about its window, the focus state of
// each web view and its changes, and set_content_protected.
//
// Page side (window.__QARVO_SHELL__.invoke("plugin:window|<command>", args)):
//   title                                    -> text
//   is_maximized, is_minimized, is_fullscreen, is_visible -> bool
//   inner_size, outer_size                   -> {width, height}
//   inner_position, outer_position           -> {x, y}
//   scale_factor                             -> number
//   theme                                    -> "light" | "dark"
//   current_monitor, primary_monitor         -> monitor
//   available_monitors                       -> [monitor]
//   monitor_from_point {x, y}                -> monitor or null
//      monitor: {name: null, position: {x, y}, size: {width, height},
//                workArea: {position, size}, scaleFactor}
//   internal_toggle_maximize                 -> null (maximised <-> normal)
//   get_all_windows                          -> [label]
//   is_always_on_top (false), is_closable, is_decorated, is_enabled, is_maximizable,
//   is_minimizable, is_resizable (true)      -> bool: the app's windows never change these
//   is_focused                               -> bool
//   set_content_protected {protected}        -> null
//
// Sizes and positions are in the page's pixels at zoom 1. The engine learns the screen
// from the page, which sees only the monitor it is on: that one is every monitor the
// page is told of. A window the engine cannot describe (the headless app) answers the
// engine's "not supported by this web view". is_visible is false for a minimised
// window, which is what hiding a window makes of it. cursor_position answers
// "not supported by this web view" (the pointer outside the page is the desktop's
// business); activity_name and scene_identifier belong to mobile systems and answer
// "<command> is not available on this platform".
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
