// The tray icon as a StatusNotifierItem (org.kde.StatusNotifierItem) with its menu as a
// com.canonical.dbusmenu object, on a session bus connection of each icon's own: the
// item's well-known name is what the panel's watcher follows, so hiding the icon gives
// the name up and showing it owns the name again. All bus work runs on one thread with
// its own main context.

#include "platform/environment.hpp"
#include "platform/linux/glib_error.hpp"
#include "platform/tray.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace qarvo::platform {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// The order of the two interfaces matters, as start picks them by index: the item first, the menu
// second. GDBus checks incoming calls against these signatures before a handler sees them, which
// is why the handlers unpack arguments with fixed format strings. A method added here also needs
// its own branch in on_item_call or on_menu_call, or it gets the reply of the last branch there.
constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
  </interface>
</node>)XML";

GDBusNodeInfo* introspection() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

// The environment's address wins; failing that, the socket named bus in the runtime folder is used
// if it exists. With XDG_RUNTIME_DIR=/run/user/1000 that gives unix:path=/run/user/1000/bus. An
// empty result means no bus was found, which add turns into an error.
std::string session_address() {
  auto env = process_environment();
  if (auto address = env("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) return *address;
  if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    std::error_code ec;
    if (std::filesystem::is_socket(*runtime + "/bus", ec)) return "unix:path=" + *runtime + "/bus";
  }
  return {};
}

// The bus thread every icon of a host shares.
class BusThread {
 public:
  // Context and loop exist before the thread starts, so its body can use both. The context has to
  // be the thread's default, because GDBus delivers the callbacks of objects, names and watches to
  // the default context of the thread that registered them.
  BusThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  // Waits for the thread before freeing what it uses. The last owner must let go on another
  // thread, because a thread cannot join itself.
  ~BusThread() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  // Runs `fn` on the bus thread and waits for it.
  template <class T>
  T run(std::function<T()> fn) {
    if (std::this_thread::get_id() == thread_.get_id()) return fn();
    std::packaged_task<T()> task(std::move(fn));
    auto done = task.get_future();
    // Captured by reference because a packaged_task cannot be copied, which std::function asks of
    // its callable. This frame stays alive meanwhile, as get() blocks until there is a result or
    // an exception to pass on.
    post([&task] { task(); });
    return done.get();
  }
  // Does not wait for fn, but when called on the bus thread it runs fn before returning, as GLib
  // invokes at once if the caller owns the context. Jobs queued from one other thread run in the
  // order they were posted, as they share one priority. Whatever fn captures must live until it
  // has run.
  void post(std::function<void()> fn) {
    auto* job = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

GVariant* pixmaps(const std::optional<RgbaImage>& icon) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (icon) {
    // The protocol's pixels are ARGB32 in network byte order.
    std::vector<std::uint8_t> argb(icon->rgba.size());
    // Moves alpha from the end of a pixel to its front: the bytes 10, 20, 30, 255 become 255, 10,
    // 20, 30. The bound i + 3 < size skips an incomplete last pixel and also holds for an empty
    // image.
    for (std::size_t i = 0; i + 3 < icon->rgba.size(); i += 4) {
      argb[i] = icon->rgba[i + 3];
      argb[i + 1] = icon->rgba[i];
      argb[i + 2] = icon->rgba[i + 1];
      argb[i + 3] = icon->rgba[i + 2];
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(icon->width), static_cast<gint32>(icon->height), bytes);
  }
  return g_variant_builder_end(&list);
}

// A plain item gets no type or toggle property, so asking for one through GetProperty is answered
// with an error. The result is floating: the container it is put into takes it over, and a caller
// that keeps it must sink it.
GVariant* entry_properties(const TrayMenuEntry& e) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  using Kind = TrayMenuEntry::Kind;
  if (e.kind == Kind::separator) {
    g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
  } else {
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(e.label.c_str()));
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(e.enabled));
  }
  if (e.kind == Kind::check) {
    g_variant_builder_add(&props, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
    g_variant_builder_add(&props, "{sv}", "toggle-state", g_variant_new_int32(e.checked ? 1 : 0));
  }
  if (e.kind == Kind::submenu)
    g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
  return g_variant_builder_end(&props);
}

// Follows the depth of the GetLayout call: 0 gives no children, 1 the direct children, and a
// negative depth the whole tree. A depth of 2 passes 1 to the children and 0 to the grandchildren,
// whose own children are then left out.
GVariant* layout(const TrayMenuEntry& e, int depth) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (depth != 0)
    for (const auto& c : e.children) g_variant_builder_add(&children, "v", layout(c, depth < 0 ? -1 : depth - 1));
  return g_variant_new("(i@a{sv}@av)", e.id, entry_properties(e), g_variant_builder_end(&children));
}

// Searches depth first, starting with the root itself, so of two entries with the same id the
// earlier one is found. The pointer leads into the tree passed in and lives no longer than that
// tree.
const TrayMenuEntry* find_entry(const TrayMenuEntry& root, std::int32_t id) {
  if (root.id == id) return &root;
  for (const auto& c : root.children)
    if (auto* found = find_entry(c, id)) return found;
  return nullptr;
}

// One icon's bus side; touched on the bus thread only, but for `state`.
struct Item {
  std::string id;
  TrayEvents events;
  GDBusConnection* connection = nullptr;
  guint item_object = 0, menu_object = 0, owner = 0, watcher = 0;
  std::string bus_name;
  bool name_owned = false;
  bool watcher_present = false;
  std::uint32_t revision = 1;

  // Guards state alone: the icon's setters write it on the caller's thread while the bus thread
  // reads it through snapshot.
  std::mutex mu;
  struct State {
    std::string title, tooltip;
    std::optional<RgbaImage> icon;
    bool visible = true, has_menu = false, on_left = false;
  } state;

  State snapshot() {
    std::lock_guard lock(mu);
    return state;
  }
  // Asks for a fresh menu on each query and puts it under a root made here. The callback runs on
  // the bus thread with mu already released, so it may call the icon's setters. The handlers hold
  // the returned tree in a local because the entries they find point into it.
  TrayMenuEntry menu() {
    TrayMenuEntry root;
    root.kind = TrayMenuEntry::Kind::submenu;
    if (snapshot().has_menu && events.menu) root.children = events.menu();
    return root;
  }

  void emit(const char* path, const char* interface, const char* signal, GVariant* args = nullptr) {
    if (connection) g_dbus_connection_emit_signal(connection, nullptr, path, interface, signal, args, nullptr);
  }

  // Needs both the owned name and a running watcher, which turn up in either order. Whichever
  // callback comes second finds both flags set and makes the call; the first one returns here.
  void register_with_watcher() {
    if (!name_owned || !watcher_present) return;
    g_dbus_connection_call(connection, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           nullptr, nullptr);
  }

  // A nonzero owner means the name was already asked for, so showing a visible icon again changes
  // nothing. Without queueing, a name held by someone else is reported as lost instead of being
  // waited for. The answer comes later through the loop, so the name is not yet owned when this
  // returns.
  void own_name() {
    if (owner) return;
    owner = g_bus_own_name_on_connection(
        connection, bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const gchar*, gpointer data) {
          auto* self = static_cast<Item*>(data);
          self->name_owned = true;
          self->register_with_watcher();
        },
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Item*>(data)->name_owned = false; }, this,
        nullptr);
  }
  // Clears name_owned itself instead of waiting for the lost-name callback, so a watcher that
  // appears in the meantime is not told of a name that is gone. Zeroing owner lets own_name ask
  // again.
  void give_up_name() {
    if (owner) g_bus_unown_name(owner);
    owner = 0;
    name_owned = false;
  }

  // Serves both objects through one vtable and tells them apart by interface. The clicked callback
  // runs before the reply is sent, so a slow one holds up the panel and the other icons on this
  // bus thread. Scroll gets an empty reply and raises no event.
  static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                           GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Item*>(data);
    if (std::string_view(interface) == "org.kde.StatusNotifierItem") {
      std::string_view m = method;
      if (m == "Activate" || m == "SecondaryActivate" || m == "ContextMenu") {
        gint32 x = 0, y = 0;
        g_variant_get(params, "(ii)", &x, &y);
        const char* button = m == "Activate" ? "Left" : m == "SecondaryActivate" ? "Middle" : "Right";
        if (self->events.clicked) self->events.clicked(button, x, y);
      }
      return g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    self->on_menu_call(method, params, invocation);
  }

  // Each branch returns right after its reply, since an invocation takes one reply and is used up
  // by it. The menu is rebuilt for each query, so an id from an older layout may no longer be
  // found.
  void on_menu_call(std::string_view method, GVariant* params, GDBusMethodInvocation* invocation) {
    if (method == "GetLayout") {
      gint32 parent = 0, depth = -1;
      g_variant_get(params, "(ii@as)", &parent, &depth, nullptr);
      auto root = menu();
      const auto* from = find_entry(root, parent);
      if (!from)
        return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                     "no menu entry %d", parent);
      return g_dbus_method_invocation_return_value(invocation,
                                                   g_variant_new("(u@(ia{sv}av))", revision, layout(*from, depth)));
    }
    if (method == "GetGroupProperties") {
      GVariantIter* ids = nullptr;
      g_variant_get(params, "(ai@as)", &ids, nullptr);
      auto root = menu();
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      gint32 id = 0;
      while (g_variant_iter_next(ids, "i", &id))
        if (const auto* e = find_entry(root, id)) g_variant_builder_add(&out, "(i@a{sv})", id, entry_properties(*e));
      g_variant_iter_free(ids);
      return g_dbus_method_invocation_return_value(invocation,
                                                   g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    }
    if (method == "GetProperty") {
      gint32 id = 0;
      const gchar* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      auto root = menu();
      const auto* e = find_entry(root, id);
      GVariant* props = e ? g_variant_ref_sink(entry_properties(*e)) : nullptr;
      GVariant* value = props ? g_variant_lookup_value(props, name, nullptr) : nullptr;
      if (props) g_variant_unref(props);
      if (!value)
        return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                     "no property %s of menu entry %d", name, id);
      return g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    }
    if (method == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
      if (std::string_view(event) == "clicked" && events.menu_chosen) events.menu_chosen(id);
      return g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    if (method == "EventGroup") {
      GVariantIter* list = nullptr;
      g_variant_get(params, "(a(isvu))", &list);
      gint32 id = 0;
      const gchar* event = nullptr;
      GVariant* data = nullptr;
      guint32 stamp = 0;
      // Each round yields a new reference to data, which the loop releases, while event points
      // into the message and needs no freeing.
      while (g_variant_iter_next(list, "(i&svu)", &id, &event, &data, &stamp)) {
        if (std::string_view(event) == "clicked" && events.menu_chosen) events.menu_chosen(id);
        g_variant_unref(data);
      }
      g_variant_iter_free(list);
      return g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    }
    // Nothing has to be refreshed before showing, as changes are announced with LayoutUpdated.
    if (method == "AboutToShow") return g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    // AboutToShowGroup
    GVariant* none = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
    return g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", none, g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* property,
                          GError** error, gpointer data) {
    auto* self = static_cast<Item*>(data);
    std::string_view p = property;
    if (std::string_view(interface) == "com.canonical.dbusmenu") {
      if (p == "Version") return g_variant_new_uint32(3);
      if (p == "TextDirection") return g_variant_new_string("ltr");
      if (p == "Status") return g_variant_new_string("normal");
      return g_variant_new_strv(nullptr, 0);  // IconThemePath
    }
    auto s = self->snapshot();
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(self->id.c_str());
    if (p == "Title") return g_variant_new_string(s.title.c_str());
    // Stays Active even for a hidden icon, which disappears by giving up its bus name.
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return pixmaps(s.icon);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return pixmaps(std::nullopt);
    if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName")
      return g_variant_new_string("");
    if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", pixmaps(std::nullopt), s.tooltip.c_str(), "");
    if (p == "ItemIsMenu") return g_variant_new_boolean(s.has_menu && s.on_left);
    // An object path cannot be an empty string, so a path where this item registers nothing stands
    // for having no menu.
    if (p == "Menu") return g_variant_new_object_path(s.has_menu ? kMenuPath : "/NO_DBUSMENU");
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  // Must run on the bus thread, whose default context then receives the callbacks of everything
  // registered here. On failure it leaves behind what was already set up, and the caller has to
  // run stop, as add does.
  codec::Status<std::string> start(const std::string& address) {
    GError* error = nullptr;
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) return codec::fail("no session bus: " + linux_glib::take_error(error));
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    static const GDBusInterfaceVTable vtable = {&Item::on_item_call, &Item::on_get, nullptr, {}};
    item_object = g_dbus_connection_register_object(connection, kItemPath, introspection()->interfaces[0], &vtable,
                                                    this, nullptr, &error);
    // The menu object is tried only if the item object was registered, so menu_object is 0 when
    // either step failed and the one check below covers both.
    if (item_object)
      menu_object = g_dbus_connection_register_object(connection, kMenuPath, introspection()->interfaces[1], &vtable,
                                                      this, nullptr, &error);
    if (!menu_object) return codec::fail("the tray icon cannot be published: " + linux_glib::take_error(error));
    watcher = g_bus_watch_name_on_connection(
        connection, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
          auto* self = static_cast<Item*>(data);
          // A watcher that starts (or restarts) learns of the icon again.
          self->watcher_present = true;
          self->register_with_watcher();
        },
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Item*>(data)->watcher_present = false; }, this,
        nullptr);
    // Comes after both objects are registered, so whoever sees the name appear can already query
    // them.
    own_name();
    return codec::Done{};
  }

  // Copes with an item that start left half built, since each step looks at its own id or pointer
  // first. The connection goes last because the steps before it still use it. Call it once per
  // item: the watcher and object ids are not reset.
  void stop() {
    give_up_name();
    if (watcher) g_bus_unwatch_name(watcher);
    if (item_object) g_dbus_connection_unregister_object(connection, item_object);
    if (menu_object) g_dbus_connection_unregister_object(connection, menu_object);
    if (connection) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    connection = nullptr;
  }
};

class SniIcon final : public TrayIcon {
 public:
  SniIcon(std::shared_ptr<BusThread> bus, std::unique_ptr<Item> item) : bus_(std::move(bus)), item_(std::move(item)) {}
  ~SniIcon() override {
    // Torn down on the bus thread, where its callbacks run: none runs once this returns.
    bus_->run<int>([item = item_.get()] {
      item->stop();
      return 0;
    });
  }
  void set_icon(std::optional<RgbaImage> icon) override {
    change([&](Item::State& s) { s.icon = std::move(icon); }, "NewIcon");
  }
  void set_title(std::string title) override {
    change([&](Item::State& s) { s.title = std::move(title); }, "NewTitle");
  }
  void set_tooltip(std::string tooltip) override {
    change([&](Item::State& s) { s.tooltip = std::move(tooltip); }, "NewToolTip");
  }
  void set_visible(bool visible) override {
    change([&](Item::State& s) { s.visible = visible; }, nullptr);
    bus_->post([item = item_.get(), visible] { visible ? item->own_name() : item->give_up_name(); });
  }
  void set_has_menu(bool has_menu) override {
    // The declared signals include none for Menu or ItemIsMenu, so NewStatus goes out although the
    // status itself stays the same.
    change([&](Item::State& s) { s.has_menu = has_menu; }, "NewStatus");
    menu_changed();
  }
  void set_menu_on_left_click(bool on_left) override {
    change([&](Item::State& s) { s.on_left = on_left; }, "NewStatus");
  }
  void menu_changed() override {
    bus_->post([item = item_.get()] {
      // Counted up on the bus thread, where GetLayout reads it, so it needs no lock. The first
      // change sends revision 2 with parent 0, which means the whole menu from the root.
      ++item->revision;
      item->emit(kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated", g_variant_new("(ui)", item->revision, 0));
    });
  }

 private:
  template <class Fn>
  void change(Fn fn, const char* signal) {
    {
      // Released before the signal is posted, so the lock is not held during bus work. The new
      // value is in place first, so a panel that reads the property on the signal gets it.
      std::lock_guard lock(item_->mu);
      fn(item_->state);
    }
    if (!signal) return;
    // The name is kept as a bare pointer until the job runs, so callers pass string literals.
    bus_->post([item = item_.get(), signal] {
      GVariant* args = std::string_view(signal) == "NewStatus" ? g_variant_new("(s)", "Active") : nullptr;
      item->emit(kItemPath, "org.kde.StatusNotifierItem", signal, args);
    });
  }

  // Declared first, destroyed last: the posted jobs that name `item_` run before the
  // destructor's teardown returns, as the bus thread runs them in order.
  std::shared_ptr<BusThread> bus_;
  std::unique_ptr<Item> item_;
};

class SniHost final : public TrayHost {
 public:
  explicit SniHost(std::optional<std::string> address) : address_(std::move(address)) {}
  codec::Result<std::unique_ptr<TrayIcon>> add(const std::string& id, TrayEvents events) override {
    // An address given to the host is used as it is, so an empty one ends in the error below and
    // does not fall back to the environment.
    const std::string address = address_ ? *address_ : session_address();
    if (address.empty()) return codec::fail("no session bus: DBUS_SESSION_BUS_ADDRESS is not set");
    std::shared_ptr<BusThread> bus;
    {
      std::lock_guard lock(mu_);
      // The thread starts with the first icon and ends when the host and the last icon are gone.
      // The lock keeps two adds at once from making two threads.
      if (!bus_) bus_ = std::make_shared<BusThread>();
      bus = bus_;
    }
    // Stays at one heap address from here on, because start gives GLib this pointer for its
    // callbacks.
    auto item = std::make_unique<Item>();
    item->id = id;
    item->events = std::move(events);
    // In process 4242 the first icon asks for org.kde.StatusNotifierItem-4242-1 and the next for
    // the same name ending in -2. The number moves on even when start fails.
    item->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++count_);
    auto started = bus->run<codec::Status<std::string>>([&] { return item->start(address); });
    if (!started) {
      // Whatever start set up before failing must be undone on the bus thread before item is
      // freed, or a callback could reach a dead item.
      bus->run<int>([&] {
        item->stop();
        return 0;
      });
      return codec::fail(started.error());
    }
    return std::unique_ptr<TrayIcon>(std::make_unique<SniIcon>(bus, std::move(item)));
  }

 private:
  std::optional<std::string> address_;
  std::mutex mu_;
  std::shared_ptr<BusThread> bus_;
  std::atomic<int> count_{0};
};

}  // namespace

// Contacts no bus yet: that happens in add, so a missing bus shows up as an error there.
std::shared_ptr<TrayHost> session_tray_host(std::optional<std::string> bus_address) {
  return std::make_shared<SniHost>(std::move(bus_address));
}

}  // namespace qarvo::platform
