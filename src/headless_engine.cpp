/*
 * Gives the app a page object that drops every message and script handed to it, so start-up code
 * always gets a page; the spec and host are ignored.
 */
#include "src/headless_engine.hpp"

namespace qarvo::app {

namespace {

class HeadlessPage final : public shell::EnginePage {
 public:
  void deliver(const shell::Json&) override {}
  void evaluate_script(const std::string&) override {}
};

}  // namespace

std::shared_ptr<shell::EnginePage> HeadlessEngine::create_webview(const shell::WebviewSpec&,
                                                                  std::shared_ptr<shell::WebviewHost>) {
  return std::make_shared<HeadlessPage>();
}

}  // namespace qarvo::app
