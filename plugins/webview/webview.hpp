#pragma once
// The "webview" plugin: what the page may learn about the web views of the app.
//
// Page side (window.__QARVO_SHELL__.invoke("plugin:webview|<command>", args)):
//   get_all_webviews                 -> [{label, windowLabel}]
//   webview_position {label?}        -> {x, y}
//   webview_size     {label?}        -> {width, height}
//   internal_toggle_devtools         -> fails: "not supported by this web view"
// `label` names another web view of the app; the calling one when left out, and an
// unknown one answers "webview not found: <label>". Each window holds exactly one web
// view that fills it, so a web view's label is its window's, and its position and size
// are those of its window's page area (the page's pixels at zoom 1, from the engine). A
// web view the engine cannot describe (the headless app) answers
// "not supported by this web view". The engine has no operation that opens the browser's
// developer tools, so a toggle is refused rather than answered as done.

#include "shell/app.hpp"

#include <memory>

namespace qarvo::plugins::webview {

std::unique_ptr<shell::Plugin> make_webview_plugin();

}  // namespace qarvo::plugins::webview
