/*
 * Swaps a newly built client into the application's slot and starts the coroutines that follow it:
 * one mirrors session changes to the store files and the UI, another restores and saves the device
 * signing key. Installation runs under a lock and leaves slow work to spawned tasks. The client is
 * created first, then swapped in, and its tasks are tracked only after that, because the swap
 * aborts all tasks tracked so far. The watch loops check after each wake-up that their client is
 * still the installed one before acting.
 */
#include "api_client/session/install.hpp"

#include <chrono>

#include "api_client/device.hpp"
#include "api_client/session/signin.hpp"
#include "api_client/signing.hpp"

namespace qarvo::api_client::session {

namespace {

// A replaced client's tasks are aborted, but an abort lands at their next suspension
// point: a watcher woken by the retired client's sign-out could still act on it. Only the
// installed client's tasks may touch the store files.
bool is_installed(const SessionApp& app, const ApiClient& client) {
  auto current = app.slot->current_api_client();
  // Clients are compared by `core`, so a copy of the installed client counts as installed. An
  // empty slot means that no client is.
  return current && current->core == client.core;
}

// Best effort: the result is discarded, so a failed locale update does not disturb the
// installation. As in the other tasks here, the arguments are taken by value because the coroutine
// outlives the call that spawned it.
rt::Task<void> apply_locale_task(ApiClient client, ApiLocale locale) {
  auto op = set_client_locale(client, locale.locale, locale.accept_language);
  auto ignored = co_await std::move(op);
  static_cast<void>(ignored);
}

rt::Task<void> retire_client_task(AppHandle app, ApiClient previous) {
  co_await sign_out(previous);
  co_await app->media->purge_media_caches();
}

rt::Task<void> session_watch_task(AppHandle app, ApiClient client, rt::WatchReceiver<std::optional<Session>> watch,
                                  std::optional<Restriction> last_restriction) {
  // A session present from the start is only registered in the account switcher; the session files
  // are written when a later change arrives.
  if (auto initial = watch.borrow()) {
    auto device = co_await device_info(client);
    if (auto registered = register_saved_account(*app->store, *initial, device, unix_now_secs(app->env)); !registered)
      app->diagnostics->line("[auth] failed to register account in switcher: " +
                             auth_failure_display(registered.error()));
  }
  while (co_await watch.changed()) {
    if (!is_installed(*app, client)) co_return;
    auto current = watch.borrow();
    if (!current) {
      auto removed = app->store->remove_session_file();
      static_cast<void>(removed);
      // Forgotten on sign-out, so that the next session announces its restriction even if it
      // equals the previous one.
      last_restriction.reset();
      continue;
    }
    auto restriction = session_restriction(current);
    // Only a difference is announced, not each session update. A lifted restriction yields no
    // payload and thus no event, but it is still remembered, so the same restriction coming back
    // is announced again.
    if (restriction != last_restriction) {
      // The UI hears of the change before the files are rewritten.
      if (auto payload = restriction_payload_of(current)) emit_event(*app->events, "auth:restriction", *payload);
      last_restriction = std::move(restriction);
    }
    auto device = co_await device_info(client);
    persist_session_files(*app->store, *app->diagnostics, *current, device, unix_now_secs(app->env));
  }
}

rt::Task<void> device_key_task(AppHandle app, ApiClient client,
                               rt::WatchReceiver<std::optional<DeviceSigningKey>> watch) {
  if (auto profile = current_profile_id(client)) {
    std::optional<DeviceSigningKey> record;
    // A missing, unreadable or undecodable file counts as no stored key and is left in place. Only
    // a decoded key that the client then refuses has its file removed.
    if (auto name = store::device_key_store_name(*profile)) {
      auto bytes = app->store->read_store_file(name.value());
      if (bytes && bytes.value()) {
        auto decoded = decode_device_signing_key({bytes.value()->data(), bytes.value()->size()});
        if (decoded) record = std::move(decoded).value();
      }
    }
    if (record) {
      auto op = restore_signing_key(client, std::move(*record));
      if (!co_await std::move(op)) app->store->remove_device_key_file(*profile);
    }
  }
  while (co_await watch.changed()) {
    if (!is_installed(*app, client)) co_return;
    auto published = watch.borrow();
    // An empty publication does not delete the saved file. The profile is looked up anew for each
    // key, as it names the file to write.
    if (!published) continue;
    auto profile = current_profile_id(client);
    if (!profile) continue;
    if (auto saved = app->store->save_device_key_file(*profile, *published); !saved)
      app->diagnostics->line("[signing] failed to persist signing key: Auth error: " + saved.error().message);
  }
}

}  // namespace

std::uint64_t unix_now_secs(const SessionEnv& env) {
  // Rounds down, so half a second before the epoch becomes -1, which is then reported as 0 instead
  // of wrapping to a huge value.
  auto secs = std::chrono::floor<std::chrono::seconds>(env.clock->system_now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

rt::Task<bool> restore_signing_key(ApiClient client, DeviceSigningKey record) {
  auto state = session_state(client);
  if (state) {
    // A key is refused only when the session's profile is known and differs from the key's owner;
    // an unknown profile does not block it.
    auto profile = co_await state->session_profile_id();
    if (profile && profile.value() && *profile.value() != record.user_id) co_return false;
  }
  auto key = signing_key_from_stored(record);
  if (!key) co_return false;
  auto op = install_signing_key(client, std::move(*key));
  co_await std::move(op);
  // Published after the key is installed, so those who watch for it do not hear of a key the
  // client cannot use yet. `record` may be moved only now, as the key was derived from it above.
  client.core->device_key_tx.send(std::move(record));
  co_return true;
}

codec::Result<ApiClient, ApiError> install_client_session(const AppHandle& app, std::optional<DeviceInfo> device,
                                                          std::optional<Session> session) {
  std::lock_guard install(app->install_mutex);
  const auto locale = app->slot->api_locale();
  DeviceInfo info;
  if (device) {
    info = std::move(*device);
    // The application's chosen locale wins over the one in the caller's device data.
    if (locale) {
      info.locale = locale->locale;
      info.accept_language = locale->accept_language;
    }
  } else {
    info = desktop_device_info();
  }
  auto created = new_session_client(app->blocking, std::move(info), std::move(session), app->env, app->options);
  // Returning here leaves the slot and the previous client untouched, since nothing has been
  // replaced yet.
  if (!created) return created;
  ApiClient client = created.value();
  auto state = session_state(client);
  if (locale) rt::spawn(app->executor, apply_locale_task(client, *locale));
  // Set before the swap, so the client already has the right activity state when others can get it
  // from the slot.
  state->set_client_active_flag(app->slot->app_active());
  auto previous = app->slot->replace_api_client(client);
  if (previous) rt::spawn(app->executor, retire_client_task(app, std::move(*previous)));

  // Seeds the watcher with the restriction the session starts with, so that it announces only
  // later changes.
  auto last_restriction = session_restriction(state->current_session());
  app->slot->track_session_task(
      rt::spawn(app->executor, session_watch_task(app, client, state->session_watch(), std::move(last_restriction))));
  app->slot->track_session_task(rt::spawn(app->executor, device_key_task(app, client, client.device_key_watch())));
  auto forwarders = app->realtime->start(client);
  auto auth_forwarders = app->auth_events->start(app, client);
  for (auto& task : forwarders) app->slot->track_session_task(std::move(task));
  for (auto& task : auth_forwarders) app->slot->track_session_task(std::move(task));
  return client;
}

rt::Task<void> persist_session(AppHandle app, ApiClient client) {
  auto state = session_state(client);
  if (!state) co_return;
  auto current = state->current_session();
  if (!current) co_return;
  auto device = co_await device_info(client);
  persist_session_files(*app->store, *app->diagnostics, *current, device, unix_now_secs(app->env));
}

}  // namespace qarvo::api_client::session
