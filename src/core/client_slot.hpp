#pragma once
// AppState as the session layer's client slot: the session layer installs clients and
// tracks their tasks through it.

#include "api_client/session/install.hpp"
#include "src/core/app_state.hpp"

#include <memory>

namespace qarvo::app {
inline namespace core {

class AppStateClientSlot final : public api_client::session::ClientSlot {
 public:
  explicit AppStateClientSlot(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

  std::optional<ApiLocale> api_locale() const override;
  bool app_active() const override;
  std::optional<ApiClient> current_api_client() const override;
  std::optional<ApiClient> replace_api_client(ApiClient client) override;
  void track_session_task(rt::TaskHandle task) override;

 private:
  std::shared_ptr<AppState> state_;
};

}  // namespace core
}  // namespace qarvo::app
