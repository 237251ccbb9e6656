#pragma once
// A web engine that creates no window: the process runs its start-up, setup and
// event loop without a browser, until it is told to end.

#include "shell/app.hpp"

namespace qarvo::app {

class HeadlessEngine final : public shell::WebviewEngine {
 public:
  std::shared_ptr<shell::EnginePage> create_webview(const shell::WebviewSpec& spec,
                                                    std::shared_ptr<shell::WebviewHost> host) override;
  std::string version() const override { return {}; }
};

}  // namespace qarvo::app
