#pragma once
// A web engine that creates no window: the process runs its start-up, setup and event
// loop without a browser. The main web view's page is standard input and output: each
// line read is one message of the page's fallback transport (`{cmd, callback, raw,
// payload}`), and every delivery to the page (answers, events, channel messages) is
// written as one line of JSON. Scripts, tests and servers without a browser drive the
// app through it exactly as a page does.

#include "shell/app.hpp"

#include <istream>
#include <memory>
#include <ostream>

namespace qarvo::app {

// Reads page messages from `in` (until it ends) and writes deliveries to `out`; both
// must outlive the engine's pages.
std::shared_ptr<shell::WebviewEngine> make_headless_engine(std::istream& in, std::ostream& out);
// On the process's standard input and output.
std::shared_ptr<shell::WebviewEngine> make_headless_engine();

}  // namespace qarvo::app
