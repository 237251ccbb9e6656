/*
 * Forwards the session layer's calls to the shared AppState, which does the locking.
 */
#include "src/core/client_slot.hpp"

namespace qarvo::app {
inline namespace core {

std::optional<ApiLocale> AppStateClientSlot::api_locale() const { return state_->api_locale(); }

bool AppStateClientSlot::app_active() const { return state_->app_active().load(); }

std::optional<ApiClient> AppStateClientSlot::current_api_client() const {
  auto client = state_->current_api_client();
  // The slot's interface has no error to give, so NotInitialized becomes an empty optional here.
  if (!client) return std::nullopt;
  return *client;
}

std::optional<ApiClient> AppStateClientSlot::replace_api_client(ApiClient client) {
  return state_->replace_api_client(std::move(client));
}

void AppStateClientSlot::track_session_task(rt::TaskHandle task) { state_->track_session_task(std::move(task)); }

}  // namespace core
}  // namespace qarvo::app
