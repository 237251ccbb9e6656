// Desktop notifications through the freedesktop notification server
// (org.freedesktop.Notifications, version 1.2) on the session bus, with GLib's GDBus.
//
// The bus is served by a thread of our own with its own main context: the window thread
// runs no GLib loop, and a server that hangs must never hold it. Notify goes out
// asynchronously with a time limit; the server's signals come in on that thread. The
// server keeps no list a client could ask for, so the toasts it took are remembered here.

#include "platform/notifications.hpp"

#include "codec/text.hpp"

#include "platform/environment.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

namespace qarvo::platform {

std::string NotificationServiceError::text() const {
  char code_text[16];
  std::snprintf(code_text, sizeof code_text, "0x%08X", code);
  return "Error { code: HRESULT(" + std::string(code_text) + "), message: " + codec::text::debug_quoted(message) + " }";
}

namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Far beyond what a desktop shows, small enough that a huge text never costs much.
constexpr std::size_t kMaxTitleBytes = 1024;
constexpr std::size_t kMaxBodyBytes = 64 * 1024;
// NotificationClosed reasons.
constexpr guint32 kExpired = 1;

NotificationServiceError error_of(const GError* error) {
  return NotificationServiceError{0x80004005, error && error->message ? error->message : "unknown failure"};
}

// ---------------------------------------------------------------- the toast document

struct ToastTexts {
  std::string title;
  std::string body;
};

NotificationServiceError refused() {
  return NotificationServiceError{kToastDocumentRefused, "An invalid character was found in text content."};
}

// One decoded character, or -1 for a sequence that is not UTF-8.
long next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t n = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return -1;
  long cp = n == 1 ? b0 : n == 2 ? (b0 & 0x1f) : n == 3 ? (b0 & 0x0f) : (b0 & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3f);
  }
  static constexpr long min_for[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < min_for[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return -1;
  i += n;
  return cp;
}

bool xml_char(long cp) {
  return cp == 0x9 || cp == 0xa || cp == 0xd || (cp >= 0x20 && cp <= 0xd7ff) || (cp >= 0xe000 && cp <= 0xfffd) ||
         (cp >= 0x10000 && cp <= 0x10ffff);
}

// The text of one <text> element: entities resolved, every character one XML allows.
codec::Result<std::string, NotificationServiceError> element_text(std::string_view escaped) {
  std::string out;
  out.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size();) {
    if (escaped[i] == '&') {
      static constexpr std::pair<std::string_view, char> entities[] = {
          {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
      bool matched = false;
      for (auto [entity, c] : entities) {
        if (escaped.substr(i, entity.size()) == entity) {
          out.push_back(c);
          i += entity.size();
          matched = true;
          break;
        }
      }
      if (!matched) return codec::fail(refused());
      continue;
    }
    const std::size_t start = i;
    const long cp = next_code_point(escaped, i);
    if (cp < 0 || !xml_char(cp) || cp == '<') return codec::fail(refused());
    out.append(escaped.substr(start, i - start));
  }
  return out;
}

// Reads the toast document the app builds; anything else is refused as the document
// loader refuses it.
codec::Result<ToastTexts, NotificationServiceError> load_document(std::string_view doc) {
  constexpr std::string_view head = "<toast><visual><binding template=\"ToastGeneric\"><text>";
  constexpr std::string_view middle = "</text><text>";
  constexpr std::string_view tail = "</text></binding></visual></toast>";
  if (!doc.starts_with(head) || !doc.ends_with(tail) || doc.size() < head.size() + middle.size() + tail.size())
    return codec::fail(
        NotificationServiceError{kToastDocumentRefused, "The toast document is not one this app builds."});
  auto inner = doc.substr(head.size(), doc.size() - head.size() - tail.size());
  auto split = inner.find(middle);
  if (split == std::string_view::npos)
    return codec::fail(
        NotificationServiceError{kToastDocumentRefused, "The toast document is not one this app builds."});
  auto title = element_text(inner.substr(0, split));
  if (!title) return codec::fail(title.take_error());
  auto body = element_text(inner.substr(split + middle.size()));
  if (!body) return codec::fail(body.take_error());
  return ToastTexts{std::move(title.value()), std::move(body.value())};
}

// At most `limit` bytes, cut between characters, with an ellipsis when cut.
std::string shortened(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit - 3;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  text.resize(cut);
  return text + "\xE2\x80\xA6";
}

// Servers that read markup in the body take "&", "<" and ">" as markup.
std::string markup_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out.push_back(c);
  }
  return out;
}

// The session bus from the environment, or the user's bus socket in the runtime folder.
// Not GLib's own lookup: without XDG_RUNTIME_DIR it makes the user's cache folder, and
// it would start a bus of its own under X11 just for notifications.
std::string session_bus_address() {
  auto env = process_environment();
  if (auto address = env("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) return *address;
  if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    const std::string socket = *runtime + "/bus";
    std::error_code ec;
    if (std::filesystem::is_socket(socket, ec)) return "unix:path=" + socket;
  }
  return {};
}

// ---------------------------------------------------------------- the service

struct Entry {
  guint32 server_id = 0;
  std::string app_id;
  std::string tag;
  std::string group;
  ToastEvents events;
  bool expired = false;  // the server let it time out, but may still keep it
};

class DbusNotifications final : public NotificationService {
 public:
  explicit DbusNotifications(NotificationServiceOptions options) : options_(std::move(options)) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] { run(); });
  }

  ~DbusNotifications() override {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  codec::Status<NotificationServiceError> show(const std::string& app_id, Toast toast, ToastEvents events) override {
    auto texts = load_document(toast.document);
    if (!texts) return codec::fail(texts.take_error());
    auto job = std::make_unique<ShowJob>();
    job->self = this;
    job->app_id = app_id;
    job->tag = std::move(toast.tag);
    job->group = toast.group.value_or("");
    job->texts = std::move(texts.value());
    job->events = std::move(events);
    post(std::move(job), [](ShowJob& j) { j.self->send_notify(j); });
    return codec::Done{};
  }

  codec::Result<std::vector<ListedToast>, NotificationServiceError> list(const std::string& app_id) override {
    wait_connected();
    std::vector<ListedToast> out;
    std::lock_guard lock(mu_);
    for (const auto& e : entries_)
      if (e.app_id == app_id) out.push_back(ListedToast{e.tag, e.group});
    return out;
  }

  codec::Status<NotificationServiceError> clear(const std::string& app_id) override {
    return close_where([&](const Entry& e) { return e.app_id == app_id; });
  }

  codec::Status<NotificationServiceError> remove(const std::string& tag, const std::string& group,
                                                 const std::string& app_id) override {
    return close_where([&](const Entry& e) { return e.app_id == app_id && e.tag == tag && e.group == group; });
  }

 private:
  struct ShowJob {
    DbusNotifications* self;
    std::string app_id, tag, group, app_name;
    ToastTexts texts;
    ToastEvents events;
    guint32 replaces = 0;
  };

  // Runs `fn(*job)` on the bus thread.
  template <class Job, class Fn>
  void post(std::unique_ptr<Job> job, Fn) {
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          Fn{}(*static_cast<Job*>(data));
          return G_SOURCE_REMOVE;
        },
        job.release(), [](gpointer data) { delete static_cast<Job*>(data); });
  }

  // ---- the bus thread

  void run() {
    g_main_context_push_thread_default(context_);
    connect();
    {
      std::lock_guard lock(mu_);
      connected_ = true;
    }
    cv_.notify_all();
    if (connection_) g_main_loop_run(loop_);
    if (connection_) {
      for (auto id : subscriptions_) g_dbus_connection_signal_unsubscribe(connection_, id);
      if (watch_) g_bus_unwatch_name(watch_);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
      connection_ = nullptr;
    }
    // Replies still under way are dropped with the context: nothing is left to tell.
    g_main_context_pop_thread_default(context_);
  }

  void connect() {
    GError* error = nullptr;
    std::string address = options_.bus_address ? *options_.bus_address : session_bus_address();
    if (!address.empty()) {
      // A connection of our own: the process-wide session bus object would close the
      // process when the bus goes away, and tests run a bus per test.
      connection_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    }
    if (!connection_) {
      std::ostream& log = options_.log ? *options_.log : std::cerr;
      log << "[notifications] no session bus, desktop notifications are off: " +
                 std::string(error && error->message ? error->message : "DBUS_SESSION_BUS_ADDRESS is not set") + "\n"
          << std::flush;
      if (error) g_error_free(error);
      return;
    }
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
    // Clicks and closes count only from the server's current owner (checked again on
    // arrival) and only for toasts this process showed: any client on the bus can send
    // a signal with these names.
    for (const char* signal : {"ActionInvoked", "NotificationClosed"}) {
      subscriptions_.push_back(g_dbus_connection_signal_subscribe(connection_, kBusName, kInterface, signal,
                                                                  kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                  &DbusNotifications::on_signal, this, nullptr));
    }
    watch_ =
        g_bus_watch_name_on_connection(connection_, kBusName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       &DbusNotifications::on_owner, &DbusNotifications::on_owner_gone, this, nullptr);
  }

  static void on_owner(GDBusConnection* connection, const gchar*, const gchar* owner, gpointer data) {
    auto* self = static_cast<DbusNotifications*>(data);
    {
      std::lock_guard lock(self->mu_);
      self->owner_ = owner ? owner : "";
      self->body_markup_ = false;
    }
    g_dbus_connection_call(connection, kBusName, kObjectPath, kInterface, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                           static_cast<gint>(self->options_.call_limit.count()), nullptr,
                           &DbusNotifications::on_capabilities, self);
  }

  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<DbusNotifications*>(data);
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (!reply) return;
    GVariantIter* iter = nullptr;
    const gchar* capability = nullptr;
    bool markup = false;
    g_variant_get(reply, "(as)", &iter);
    while (g_variant_iter_loop(iter, "&s", &capability))
      if (std::string_view(capability) == "body-markup") markup = true;
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    std::lock_guard lock(self->mu_);
    self->body_markup_ = markup;
  }

  // The server went away, and every toast with it.
  static void on_owner_gone(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<DbusNotifications*>(data);
    std::deque<Entry> gone;
    {
      std::lock_guard lock(self->mu_);
      self->owner_.clear();
      gone.swap(self->entries_);
    }
    for (auto& e : gone)
      if (e.events.dismissed) e.events.dismissed();
  }

  void send_notify(ShowJob& job) {
    if (!connection_) return;  // no bus: toasts go nowhere, quietly
    // Asked here, off the window thread: the name may come from a file.
    if (options_.display_name) job.app_name = options_.display_name();
    bool markup;
    {
      std::lock_guard lock(mu_);
      markup = body_markup_;
      for (const auto& e : entries_)
        if (e.app_id == job.app_id && e.tag == job.tag && e.group == job.group) job.replaces = e.server_id;
    }
    std::string title = shortened(std::move(job.texts.title), kMaxTitleBytes);
    std::string body = shortened(std::move(job.texts.body), kMaxBodyBytes);
    if (markup) body = markup_escaped(body);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (!options_.desktop_entry.empty())
      g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(options_.desktop_entry.c_str()));
    GVariant* params = g_variant_new("(susssasa{sv}i)", job.app_name.c_str(), job.replaces, "", title.c_str(),
                                     body.c_str(), &actions, &hints, -1);
    auto* pending = new ShowJob(std::move(job));
    g_dbus_connection_call(connection_, kBusName, kObjectPath, kInterface, "Notify", params, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(options_.call_limit.count()), nullptr,
                           &DbusNotifications::on_notified, pending);
  }

  static void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ShowJob> job(static_cast<ShowJob*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
      auto failure = error_of(error);
      g_error_free(error);
      if (job->events.failed) job->events.failed(std::move(failure));
      return;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    auto* self = job->self;
    std::optional<Entry> evicted;
    {
      std::lock_guard lock(self->mu_);
      std::erase_if(self->entries_, [&](const Entry& e) { return e.server_id == id || e.server_id == job->replaces; });
      self->entries_.push_back(
          Entry{id, std::move(job->app_id), std::move(job->tag), std::move(job->group), std::move(job->events), false});
      if (self->entries_.size() > self->options_.max_listed) {
        evicted = std::move(self->entries_.front());
        self->entries_.pop_front();
      }
    }
    if (evicted && evicted->events.dismissed) evicted->events.dismissed();
  }

  static void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* signal,
                        GVariant* params, gpointer data) {
    auto* self = static_cast<DbusNotifications*>(data);
    const std::string_view name(signal);
    guint32 id = 0;
    const gchar* action = nullptr;
    guint32 reason = 0;
    if (name == "ActionInvoked" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
      g_variant_get(params, "(u&s)", &id, &action);
    } else if (name == "NotificationClosed" && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
      g_variant_get(params, "(uu)", &id, &reason);
    } else {
      return;
    }
    std::optional<Entry> done;
    bool clicked = false;
    {
      std::lock_guard lock(self->mu_);
      if (self->owner_.empty() || !sender || self->owner_ != sender) return;
      auto it =
          std::find_if(self->entries_.begin(), self->entries_.end(), [&](const Entry& e) { return e.server_id == id; });
      if (it == self->entries_.end()) return;
      if (action) {
        if (std::string_view(action) != "default") return;
        clicked = true;
      } else if (reason == kExpired) {
        // Timed out on screen; desktops keep such toasts in their history, so it stays
        // listed until it is closed.
        it->expired = true;
        return;
      }
      done = std::move(*it);
      self->entries_.erase(it);
    }
    if (clicked) {
      if (done->events.activated) done->events.activated();
    } else if (done->events.dismissed) {
      done->events.dismissed();
    }
  }

  // ---- callers' threads

  void wait_connected() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return connected_; });
  }

  template <class Match>
  codec::Status<NotificationServiceError> close_where(Match match) {
    wait_connected();
    if (!connection_) return codec::Done{};
    std::vector<std::pair<guint32, bool>> ids;
    {
      std::lock_guard lock(mu_);
      for (const auto& e : entries_)
        if (match(e)) ids.emplace_back(e.server_id, e.expired);
    }
    for (auto [id, expired] : ids) {
      GError* error = nullptr;
      GVariant* reply = g_dbus_connection_call_sync(connection_, kBusName, kObjectPath, kInterface, "CloseNotification",
                                                    g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                    static_cast<gint>(options_.call_limit.count()), nullptr, &error);
      if (reply) g_variant_unref(reply);
      // A server answers an error for a toast it no longer has; one that timed out may
      // be gone already.
      if (!reply && !expired) {
        auto failure = error_of(error);
        g_error_free(error);
        return codec::fail(std::move(failure));
      }
      if (error) g_error_free(error);
      forget(id);
    }
    return codec::Done{};
  }

  // A toast closed on our request leaves the list; its end is reported from the bus
  // thread, as every report is, so the caller may hold its own locks meanwhile.
  void forget(guint32 id) {
    std::unique_ptr<Entry> done;
    {
      std::lock_guard lock(mu_);
      auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.server_id == id; });
      if (it == entries_.end()) return;
      done = std::make_unique<Entry>(std::move(*it));
      entries_.erase(it);
    }
    post(std::move(done), [](Entry& e) {
      if (e.events.dismissed) e.events.dismissed();
    });
  }

  NotificationServiceOptions options_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  // Touched on the bus thread only.
  GDBusConnection* connection_ = nullptr;  // set before `connected_`, then read-only until the thread ends
  std::vector<guint> subscriptions_;
  guint watch_ = 0;

  std::mutex mu_;
  std::condition_variable cv_;
  bool connected_ = false;
  std::string owner_;  // the unique name that owns the server's name now
  bool body_markup_ = false;
  std::deque<Entry> entries_;  // oldest first
};

}  // namespace

std::shared_ptr<NotificationService> open_notification_service(NotificationServiceOptions options) {
  return std::make_shared<DbusNotifications>(std::move(options));
}

}  // namespace qarvo::platform
