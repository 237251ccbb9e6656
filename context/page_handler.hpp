#pragma once
// Serves the UI at the app's own origin (http://app.localhost/): request address to
// file key with the single-page fallbacks, content types, and the page CSP.

#include "context/context.hpp"

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace qarvo::context {

// Debug records of the page handler (fallback messages).
using DebugLog = std::function<void(const std::string&)>;

// The Content-Security-Policy header value for a page: the configured directives,
// with the page's script hashes appended to script-src unless that directive is on
// the no-modify list. `hashes` are script sources ("'sha256-…'"); the embedded UI has
// no style hashes, and style-src stays as configured.
std::string page_csp(const SecuritySettings& security, std::span<const std::string> hashes);

// The path of a request address without its origin, query and fragment:
// "app://localhost/chat?x" → "/chat".
std::string request_path(std::string_view uri);

// Answers one page request from `assets`: the file for the path, else path + ".html",
// else path + "/index.html", else "/index.html" (so in-app routes load the page), else 500.
shell::SchemeResponse serve_page(const shell::AssetProvider& assets, const SecuritySettings& security,
                                 std::string_view scheme, std::string_view uri, const DebugLog& log = {});

// The handler to register as the app's page scheme:
// `AppBuilder::register_async_scheme("app", page_handler(context))`. It answers from
// the app's installed provider when there is one (an updater may replace the built-in
// files), else from the context's, on the blocking pool.
shell::SchemeHandler page_handler(const AppContext& context, DebugLog log = {});

}  // namespace qarvo::context
