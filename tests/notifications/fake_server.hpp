/*
 * Plays the desktop's side of the notification protocol so that tests can script it and see what
 * it received. The constructor starts a thread that connects to the shared private bus, exports
 * the object and claims the name, and it returns once the claim is settled. Calls from the bus are
 * handled on that thread: they are recorded under a mutex, waiting tests are woken, and the reply
 * follows the flags set beforehand. Test actions go the other way, posted as jobs to the thread's
 * main context. Destruction posts the quit, joins the thread and then frees the loop.
 */
#pragma once
// A freedesktop notification server for tests: it owns org.freedesktop.Notifications on
// a test bus, records every call with its arguments, answers as scripted (a refusal, a
// reply held back) and sends the signals a desktop sends when the user clicks or closes
// a toast. Runs on a thread of its own with its own main context.

#include <gio/gio.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qarvo::notifications::testing {

// One private bus for a whole test program (a dbus-daemon of its own).
class TestBus {
 public:
  static const std::string& address() {
    static TestBus bus;
    return bus.address_;
  }

 private:
  TestBus() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    // The address is NULL until the daemon is up, so this has to come after g_test_dbus_up().
    address_ = g_test_dbus_get_bus_address(bus_);
  }
  GTestDBus* bus_ = nullptr;
  std::string address_;
};

struct NotifyCall {
  std::string app_name;
  guint32 replaces_id = 0;
  std::string app_icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  std::map<std::string, std::string> hints;  // string hints only
  gint32 expire_timeout = 0;
  // Stays 0 for a refused call; a held call has its id although the client does not get it.
  guint32 id = 0;  // what the server answered
};

class FakeNotificationServer {
 public:
  explicit FakeNotificationServer(std::vector<std::string> capabilities = {"actions", "body"})
      : capabilities_(std::move(capabilities)) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mu_);
    // Either outcome of the claim ends this wait; owns_name() tells which. The callbacks run from
    // the loop, so by then it is running and the destructor's quit cannot come too early.
    ready_cv_.wait(lock, [&] { return ready_; });
  }
  ~FakeNotificationServer() {
    invoke([this] { g_main_loop_quit(loop_); });
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  bool owns_name() {
    std::lock_guard lock(mu_);
    return owned_;
  }

  std::vector<NotifyCall> notify_calls() {
    std::lock_guard lock(mu_);
    return notify_calls_;
  }
  std::vector<guint32> close_calls() {
    std::lock_guard lock(mu_);
    return close_calls_;
  }
  bool wait_notify_calls(std::size_t n) {
    return wait([&] { return notify_calls_.size() >= n; });
  }
  bool wait_close_calls(std::size_t n) {
    return wait([&] { return close_calls_.size() >= n; });
  }

  // The next Notify or CloseNotification is answered with an error.
  void refuse_next_notify() {
    std::lock_guard lock(mu_);
    refuse_notify_ = true;
  }
  void refuse_next_close() {
    std::lock_guard lock(mu_);
    refuse_close_ = true;
  }
  // Notify calls get no answer at all (a hung server).
  void hold_notify_replies() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }

  // What a desktop sends when the user clicks the toast: the action, then its close.
  void click(guint32 id) {
    // Captures by value, as click() returns before the job has to run. One job sends both signals,
    // which fixes their order.
    invoke([this, id] {
      emit(connection_, "ActionInvoked", g_variant_new("(us)", id, "default"));
      emit(connection_, "NotificationClosed", g_variant_new("(uu)", id, 2u));
    });
  }
  void close(guint32 id, guint32 reason) {
    invoke([this, id, reason] { emit(connection_, "NotificationClosed", g_variant_new("(uu)", id, reason)); });
  }
  // The server's name is given up: the server is gone.
  void vanish() {
    invoke([this] {
      // Clearing the id keeps run() from giving the name up a second time at shutdown. The
      // connection stays open.
      if (owner_id_) g_bus_unown_name(owner_id_);
      owner_id_ = 0;
    });
  }

  // Sends `signal` from another client of the bus, as anyone on the bus can.
  static void spoof(const char* signal, GVariant* params) {
    GError* error = nullptr;
    // A separate connection has its own unique bus name, so receivers can tell this sender from
    // the server. The flush gets the signal out before the connection closes.
    GDBusConnection* other = g_dbus_connection_new_for_address_sync(
        TestBus::address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(other, nullptr) << (error ? error->message : "");
    emit(other, signal, params);
    g_dbus_connection_flush_sync(other, nullptr, nullptr);
    g_dbus_connection_close_sync(other, nullptr, nullptr);
    g_object_unref(other);
  }

 private:
  // GDBus checks incoming arguments against this description before on_method runs, so the types
  // here and the format strings there have to change together.
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
      "<arg type='u' direction='out'/></method>"
      "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
      "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
      "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
      "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
      "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
      "</interface></node>";

  static void emit(GDBusConnection* c, const char* signal, GVariant* params) {
    // Having no destination makes it a broadcast. The floating params are consumed by the call, so
    // callers do not free them.
    g_dbus_connection_emit_signal(c, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", signal,
                                  params, nullptr);
  }

  template <class Fn>
  void invoke(Fn fn) {
    // The job is moved to the heap because it can outlive this call when posted from a test's
    // thread; GLib deletes it through the last lambda after its single run.
    auto* job = new Fn(std::move(fn));
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<Fn*>(data))();
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<Fn*>(data); });
  }

  template <class Pred>
  bool wait(Pred pred) {
    // pred runs with mu_ held, so it reads the fields directly; calling notify_calls() inside it
    // would lock the mutex twice. The result is false if 20 seconds pass first.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), pred);
  }

  void run() {
    // GDBus delivers calls and name callbacks to the context that is the thread default at
    // registration. Without this they would go to the global context, which this thread does not
    // run, and the constructor would keep waiting.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        TestBus::address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    node_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeNotificationServer::on_method, nullptr, nullptr, {}};
    // The object is exported before the name is claimed, so a client that reacts to the new owner
    // finds it there.
    g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications", node_->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    owner_id_ = g_bus_own_name_on_connection(connection_, "org.freedesktop.Notifications",
                                             G_BUS_NAME_OWNER_FLAGS_REPLACE, &FakeNotificationServer::on_acquired,
                                             &FakeNotificationServer::on_lost, this, nullptr);
    g_main_loop_run(loop_);
    if (owner_id_) g_bus_unown_name(owner_id_);
    for (auto* held : held_) g_object_unref(held);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_dbus_node_info_unref(node_);
    g_main_context_pop_thread_default(context_);
  }

  static void on_acquired(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<FakeNotificationServer*>(data);
    std::lock_guard lock(self->mu_);
    self->owned_ = true;
    self->ready_ = true;
    self->ready_cv_.notify_all();
  }

  static void on_lost(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<FakeNotificationServer*>(data);
    std::lock_guard lock(self->mu_);
    self->owned_ = false;
    // Set here too, since GDBus also calls this when the name could not be acquired; otherwise the
    // constructor would go on waiting.
    self->ready_ = true;
    self->ready_cv_.notify_all();
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeNotificationServer*>(data);
    const std::string name(method);
    if (name == "Notify") {
      NotifyCall call;
      const gchar *app_name, *icon, *summary, *body;
      GVariantIter *actions, *hints;
      // The "&s" strings point into params and are copied below. The two iterators are allocated
      // and have to be freed.
      g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app_name, &call.replaces_id, &icon, &summary, &body, &actions,
                    &hints, &call.expire_timeout);
      call.app_name = app_name;
      call.app_icon = icon;
      call.summary = summary;
      call.body = body;
      const gchar* action;
      while (g_variant_iter_loop(actions, "&s", &action)) call.actions.push_back(action);
      const gchar* key;
      GVariant* value;
      while (g_variant_iter_loop(hints, "{&sv}", &key, &value))
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) call.hints[key] = g_variant_get_string(value, nullptr);
      g_variant_iter_free(actions);
      g_variant_iter_free(hints);
      std::unique_lock lock(self->mu_);
      if (self->refuse_notify_) {
        self->refuse_notify_ = false;
        self->notify_calls_.push_back(call);
        self->cv_.notify_all();
        lock.unlock();
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "refused");
        return;
      }
      // A replacement keeps its id and uses up no number: after toasts 1, 2 and 3, replacing 1
      // answers 1 and the next new toast gets 4.
      call.id = call.replaces_id ? call.replaces_id : self->next_id_++;
      self->notify_calls_.push_back(call);
      self->cv_.notify_all();
      if (self->hold_) {
        // No reply is sent, so the caller waits until its own time limit ends the call.
        self->held_.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
        return;
      }
      lock.unlock();
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
    } else if (name == "CloseNotification") {
      guint32 id = 0;
      g_variant_get(params, "(u)", &id);
      std::unique_lock lock(self->mu_);
      self->close_calls_.push_back(id);
      self->cv_.notify_all();
      if (self->refuse_close_) {
        self->refuse_close_ = false;
        lock.unlock();
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "cannot close");
        return;
      }
      lock.unlock();
      // Reason 3 means closed by a CloseNotification call. It goes out ahead of the reply, so the
      // client meets the signal first.
      emit(self->connection_, "NotificationClosed", g_variant_new("(uu)", id, 3u));
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "GetCapabilities") {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      for (const auto& c : self->capabilities_) g_variant_builder_add(&caps, "s", c.c_str());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    } else {
      // Only GetServerInformation gets here, as GDBus turns away methods that kXml does not
      // declare.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "qarvo-tests", "1", "1.2"));
    }
  }

  std::vector<std::string> capabilities_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint owner_id_ = 0;
  std::vector<GDBusMethodInvocation*> held_;

  // Guards the flags, the counter and the records below. Of the fields above, capabilities_ does
  // not change after construction, and connection_, node_, owner_id_ and held_ are touched by the
  // server thread alone.
  std::mutex mu_;
  std::condition_variable cv_, ready_cv_;
  bool ready_ = false, owned_ = false;
  bool refuse_notify_ = false, refuse_close_ = false, hold_ = false;
  guint32 next_id_ = 1;
  std::vector<NotifyCall> notify_calls_;
  std::vector<guint32> close_calls_;
};

}  // namespace qarvo::notifications::testing
