#pragma once
// Installing a client: build it with the device identity and the session, swap it into
// the application's client slot, retire the one it replaces, and start the tasks that
// keep the store files, the device key and the UI in step with its session.
//
// The application provides its side through the small interfaces below; one
// `SessionApp` exists per process, so its install lock is process-wide without being
// a global.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_client/client.hpp"
#include "api_client/session/accounts.hpp"
#include "api_client/session/session_state.hpp"
#include "api_client/store/store_files.hpp"
#include "codec/json.hpp"
#include "codec/result.hpp"
#include "runtime/runtime.hpp"

namespace qarvo::api_client::session {

// The application's client slot and session-task list.
class ClientSlot {
 public:
  virtual ~ClientSlot() = default;
  virtual std::optional<ApiLocale> api_locale() const = 0;
  virtual bool app_active() const = 0;
  virtual std::optional<ApiClient> current_api_client() const = 0;
  // Aborts every tracked task first, then stores `client`; returns the previous client.
  virtual std::optional<ApiClient> replace_api_client(ApiClient client) = 0;
  virtual void track_session_task(rt::TaskHandle task) = 0;
};

// Events to every web view; the payload is JSON text. False when the emission failed.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual bool emit(std::string_view event, std::string_view payload_json) = 0;
  // Several payloads of one event, in order; a sink that can hand them over together
  // overrides this. False when any emission failed.
  virtual bool emit_all(std::string_view event, const std::vector<std::string>& payloads_json) {
    bool all = true;
    for (const auto& payload : payloads_json) all = emit(event, payload) && all;
    return all;
  }
};

// How events leave: a typed payload written by its field table (`nullptr` for null).
template <class T>
bool emit_event(EventSink& sink, std::string_view event, const T& payload) {
  return sink.emit(event, codec::json::write(payload));
}

// The media proxy's purge after a client is retired: open streams, video sessions,
// memory cache, disk cache, stream-only marks, recorded failures, flight locks.
class MediaPurge {
 public:
  virtual ~MediaPurge() = default;
  virtual rt::Task<void> purge_media_caches() { co_return; }
};

// The realtime connection's forwarders of frames and connection state for a new client;
// their handles are tracked with the client's other tasks.
class RealtimeForwarders {
 public:
  virtual ~RealtimeForwarders() = default;
  virtual std::vector<rt::TaskHandle> start(const ApiClient&) { return {}; }
};

struct SessionApp;

// What the UI hears of a new client's auth events (expiry, bans, failed and mended
// refreshes), and what the application does about them; the session layer only reports
// them. `start` subscribes before it returns, so none of the new client's events is
// missed; the tasks it gives back are tracked with the client's other tasks.
class AuthEventForwarder {
 public:
  virtual ~AuthEventForwarder() = default;
  virtual std::vector<rt::TaskHandle> start(const std::shared_ptr<SessionApp>&, const ApiClient&) { return {}; }
  // Whether the UI was told that `client`'s session is over and nothing has signed in or
  // out since. An event reaches only the pages listening at that moment; a page that
  // starts later (a reload) asks this instead.
  virtual bool session_ended(const ApiClient&) const { return false; }
};

struct SessionApp {
  rt::Executor executor;  // where the tasks run
  rt::Executor blocking;  // the client's blocking work
  std::shared_ptr<ClientSlot> slot;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<store::StoreFiles> store;
  std::shared_ptr<MediaPurge> media = std::make_shared<MediaPurge>();
  std::shared_ptr<RealtimeForwarders> realtime = std::make_shared<RealtimeForwarders>();
  std::shared_ptr<AuthEventForwarder> auth_events = std::make_shared<AuthEventForwarder>();
  std::shared_ptr<Diagnostics> diagnostics = stderr_diagnostics();
  SessionEnv env;
  ClientOptions options;
  // One installation at a time, so one installation's tasks are never left tracked
  // beside another's client.
  std::mutex install_mutex;
};
using AppHandle = std::shared_ptr<SessionApp>;

std::uint64_t unix_now_secs(const SessionEnv& env);

// Never waits; file, network and media work runs in the tasks it starts.
codec::Result<ApiClient, ApiError> install_client_session(const AppHandle& app, std::optional<DeviceInfo> device,
                                                          std::optional<Session> session);
// Writes the client's current session, device identity and saved account.
rt::Task<void> persist_session(AppHandle app, ApiClient client);
// Puts a stored key into the client when it belongs to the session's profile and is a
// valid key, then publishes it; false when it was not restored.
rt::Task<bool> restore_signing_key(ApiClient client, DeviceSigningKey record);

}  // namespace qarvo::api_client::session
