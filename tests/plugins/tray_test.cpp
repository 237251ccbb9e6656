// The tray icon on a private session bus, seen from the panel's side: a watcher of the
// test's own learns of the icon as a desktop's panel does, then reads it and clicks it
// over the bus.
#include "plugins/tray/tray.hpp"
#include "plugins/fs/fs.hpp"
#include "plugins/image/image.hpp"
#include "plugins/menu/menu.hpp"
#include "tests/plugins/plugin_app.hpp"
#include "tests/support/eventually.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <mutex>

using namespace qarvo;
using namespace qarvo::testing;
using shell::Json;

namespace {

// Runs the tray plugin against a message bus started for the tests and looks at it from both ends.
// Commands go in through the plugin app that the fixture builds, while Panel plays the desktop:
// its own thread records registrations, and its static helpers read properties, fetch the menu
// layout and send clicks over fresh connections. The bus address is the one thing both sides
// share, so nothing touches the user's session bus. What the user does comes back as channel
// messages on the page. Registration, clicks and name changes cross threads, so the tests poll for
// them with eventually.
const std::string& test_bus() {
  // The function-local static runs the lambda once, on the first call, so both tests and each
  // helper connection use the same daemon. The address is copied into a string because the bus
  // object owns the returned pointer.
  static const std::string address = [] {
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    return std::string(g_test_dbus_get_bus_address(bus));
  }();
  return address;
}

// Opens a new private connection on each call and blocks until it is authenticated. The
// message-bus flag makes it say hello to the daemon, without which it would have no unique name
// and could not call others by name. The caller owns the returned reference.
GDBusConnection* connect_to_bus() {
  return g_dbus_connection_new_for_address_sync(
      test_bus().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// The panel: owns the watcher's name, records the items that register, and asks them
// what a panel asks.
class Panel {
 public:
  // The thread starts in the body, after the members declared below thread_ have been initialised.
  // The constructor returns without waiting for the name to be owned, so a test can't assume that
  // the watcher is already there.
  Panel() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      // Pushed before connecting and registering, because GDBus delivers the callbacks of an
      // object in the context that was the thread's default when it was registered. Without this,
      // on_call would wait on a context that nobody runs.
      g_main_context_push_thread_default(context_);
      connection_ = connect_to_bus();
      static const char* xml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
          <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
        </interface></node>)";
      // GDBus checks incoming calls against this description, so on_call can rely on getting
      // exactly one string.
      info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
      static const GDBusInterfaceVTable vtable = {&Panel::on_call, nullptr, nullptr, {}};
      // The object is registered before the name is requested, so whoever sees the name appear
      // finds the object behind it.
      g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", info_->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      g_bus_own_name_on_connection(connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                   nullptr, nullptr, nullptr);
      g_main_loop_run(loop_);
      // Closing the connection also gives up the watcher's name. It happens here, after the loop
      // has ended, so no call can still be dispatched to this Panel.
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
      g_dbus_node_info_unref(info_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~Panel() {
    // Quitting goes through the context as a queued source, not as a direct call: if the thread
    // has not reached g_main_loop_run yet, the source waits for it, whereas an early
    // g_main_loop_quit would be lost and the join would hang. The lambda's comma expression yields
    // G_SOURCE_REMOVE, so it runs once.
    g_main_context_invoke(
        context_, [](gpointer loop) { return g_main_loop_quit(static_cast<GMainLoop*>(loop)), G_SOURCE_REMOVE; },
        loop_);
    // The thread uses the loop and the context up to its last statement, so both may be released
    // only after the join.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  std::vector<std::string> registered() {
    // The vector grows on the panel's thread, so the test gets a copy made under the lock.
    std::lock_guard lock(mu_);
    return registered_;
  }
  // A call to the registered item `service`, answered as a variant or nothing.
  static GVariant* call(const std::string& service, const char* path, const char* interface, const char* method,
                        GVariant* args) {
    // A connection of its own for each call keeps the helper static and independent of the Panel's
    // thread.
    GDBusConnection* c = connect_to_bus();
    GError* error = nullptr;
    // Blocks for at most 10000 ms. A floating args variant is consumed by the call, so callers
    // build it inline and don't free it.
    GVariant* reply = g_dbus_connection_call_sync(c, service.c_str(), path, interface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    // The failure is recorded without ending the test, and the reply is then null, which property
    // and text both accept.
    if (error) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    g_object_unref(c);
    return reply;
  }
  static GVariant* property(const std::string& service, const char* name) {
    GVariant* reply = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // Get answers with a variant inside a tuple. Unpacking it yields a reference of its own, so
    // the value outlives the reply and the caller must release it, usually by handing it to text.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
  // Takes over the reference and prints the value with its type annotations, which is why expected
  // texts read like "objectpath '/MenuBar'". A null becomes "none", so a failed call shows up as a
  // plain mismatch. It also serves to discard replies nobody reads.
  static std::string text(GVariant* v) {
    if (!v) return "none";
    gchar* printed = g_variant_print(v, TRUE);
    std::string out = printed;
    g_free(printed);
    g_variant_unref(v);
    return out;
  }
  static bool has_owner(const std::string& name) {
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", name.c_str()));
    // The "b" format writes a gboolean, which is an int, so a C++ bool would be too small here.
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }

 private:
  // Runs on the panel's thread, from its main loop.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Panel*>(data);
    const gchar* service = nullptr;
    // "&s" borrows the text from params without copying; push_back then makes the copy that lasts.
    g_variant_get(params, "(&s)", &service);
    {
      std::lock_guard lock(self->mu_);
      self->registered_.push_back(service);
    }
    // A null value stands for the empty tuple, as the method has no out arguments. The name is
    // recorded first, so it is already listed when the icon gets its answer.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  // Both this and info_ are set and released on the panel's thread.
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  // Guards registered_, the only data that the test and the panel's thread both use.
  std::mutex mu_;
  std::vector<std::string> registered_;
};

class TrayOnTheBus : public PluginApp {
 protected:
  void SetUp() override {
    // One table serves resources, images and menus, so a rid handed out by one plugin can be
    // passed to another.
    auto rids = std::make_shared<plugins::ResourceTable>();
    auto menus = std::make_shared<plugins::menu::Menus>(rids);
    plugins::fs::FsOptions fs_options;
    fs_options.resources = rids;
    // Only the resources half goes into the list; the fs plugin itself is not started.
    auto [fs_plugin, resources] = plugins::fs::make_fs_plugins(fs_options);
    std::vector<std::unique_ptr<shell::Plugin>> list;
    list.push_back(std::move(resources));
    list.push_back(plugins::image::make_image_plugin({rids, {}}));
    list.push_back(plugins::menu::make_menu_plugin(menus));
    // The tray gets the same Menus object as the menu plugin, which lets it find a menu by rid.
    list.push_back(plugins::tray::make_tray_plugin(platform::session_tray_host(test_bus()), menus));
    start(std::move(list));
  }
  // The messages channel `id` carried, in order.
  std::vector<Json> channel(int id) {
    std::vector<Json> out;
    // The defaults "" and -1 match no wanted message, so entries without a kind or a channel are
    // skipped.
    for (const auto& m : page->delivered())
      if (m.value("kind", "") == "channel" && m.value("channel", -1) == id) out.push_back(m["message"]["message"]);
    return out;
  }
};

TEST_F(TrayOnTheBus, ThePanelShowsTheIconAndItsMenuAndReportsClicks) {
  Panel panel;
  // Two RGBA pixels, 2 * 1 * 4 = 8 bytes. The blue one has alpha 128, which must come out as 0x80
  // at the front of its ARGB form.
  auto image = ok("plugin:image|new", {{"rgba", {255, 0, 0, 255, 0, 0, 255, 128}}, {"width", 2}, {"height", 1}});
  // The answer is an array whose first element is the rid; later commands and the parent menu
  // refer to the item by it.
  auto mute = ok("plugin:menu|new", {{"kind", "Check"}, {"options", {{"id", "mute"}, {"text", "Mute"}}}});
  auto line = ok("plugin:menu|new", {{"kind", "Predefined"}, {"options", {{"item", "Separator"}}}});
  auto quit = ok("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"id", "quit"}, {"text", "Quit"}}}});
  auto menu = ok("plugin:menu|new",
                 {{"kind", "Menu"},
                  {"options", {{"items", {{mute[0], "Check"}, {line[0], "Predefined"}, {quit[0], "MenuItem"}}}}},
                  {"handler", "__CHANNEL__:3"}});
  // Channel 4 carries clicks on the icon and channel 3 those in the menu, so the two kinds of
  // event can be checked apart.
  auto tray = ok("plugin:tray|new", {{"options",
                                      {{"id", "main"},
                                       {"icon", image},
                                       {"menu", {menu[0], "Menu"}},
                                       {"title", "Qarvo"},
                                       {"tooltip", "2 new messages"}}},
                                     {"handler", "__CHANNEL__:4"}});
  EXPECT_EQ(tray.at(1), "main");
  EXPECT_EQ(ok("plugin:tray|get_by_id", {{"id", "main"}}), tray.at(0));

  // Must be an ASSERT: front() on an empty list would be undefined.
  ASSERT_TRUE(eventually([&] { return !panel.registered().empty(); })) << "the icon never reached the watcher";
  const std::string item = panel.registered().front();
  EXPECT_EQ(Panel::text(Panel::property(item, "Id")), "'main'");
  EXPECT_EQ(Panel::text(Panel::property(item, "Title")), "'Qarvo'");
  EXPECT_EQ(Panel::text(Panel::property(item, "Menu")), "objectpath '/MenuBar'");
  // The tooltip text belongs in the third field; the icon name, the pixmaps and the last text stay
  // empty.
  EXPECT_EQ(Panel::text(Panel::property(item, "ToolTip")), "('', @a(iiay) [], '2 new messages', '')");
  // ARGB in network order: opaque red, then half-transparent blue.
  EXPECT_EQ(Panel::text(Panel::property(item, "IconPixmap")),
            "[(2, 1, [byte 0xff, 0xff, 0x00, 0x00, 0x80, 0x00, 0x00, 0xff])]");

  // Parent 0 and depth -1 ask for the whole tree from the root, and the empty name list asks for
  // all properties.
  auto layout = [&] {
    return Panel::text(Panel::call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                   g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0))));
  };
  const std::string before = layout();
  // Matching on printed text also pins the order of the properties. The check item starts with
  // toggle-state 0.
  EXPECT_NE(before.find("'label': <'Mute'>, 'enabled': <true>, 'toggle-type': <'checkmark'>, 'toggle-state': <0>"),
            std::string::npos)
      << before;
  EXPECT_NE(before.find("{'type': <'separator'>}"), std::string::npos) << before;
  EXPECT_NE(before.find("'label': <'Quit'>"), std::string::npos) << before;

  // The user picks "Mute" in the panel's menu, then clicks the icon.
  Panel::text(Panel::call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                          g_variant_new("(isvu)", mute[0].get<int>(), "clicked", g_variant_new_int32(0), 0u)));
  // The event named the item by its rid, while the channel carries the item's own id, "mute".
  ASSERT_TRUE(eventually([&] { return !channel(3).empty(); }));
  EXPECT_EQ(channel(3), std::vector<Json>{"mute"});
  // Picking the item must flip the state that the menu plugin reports as well as the one the panel
  // sees.
  EXPECT_EQ(ok("plugin:menu|is_checked", {{"rid", mute[0]}, {"kind", "Check"}}), true);
  EXPECT_NE(layout().find("'toggle-state': <1>"), std::string::npos);
  Panel::text(Panel::call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                          g_variant_new("(ii)", 10, 20)));
  ASSERT_TRUE(eventually([&] { return !channel(4).empty(); }));
  // The 10 and 20 given to Activate come back as the position of a left click.
  EXPECT_EQ(channel(4).front(), (Json{{"type", "Click"},
                                      {"id", "main"},
                                      {"position", {{"x", 10}, {"y", 20}}},
                                      {"button", "Left"},
                                      {"buttonState", "Up"}}));

  // Changes after the start reach the panel; hiding gives the name up, showing registers again.
  ok("plugin:tray|set_title", {{"rid", tray[0]}, {"title", "Qarvo (away)"}});
  // Read without polling: once the command has answered, the new title must already be visible on
  // the bus. The menu text below is held to the same.
  EXPECT_EQ(Panel::text(Panel::property(item, "Title")), "'Qarvo (away)'");
  ok("plugin:menu|set_text", {{"rid", quit[0]}, {"kind", "MenuItem"}, {"text", "Quit Qarvo"}});
  EXPECT_NE(layout().find("'label': <'Quit Qarvo'>"), std::string::npos);
  ok("plugin:tray|set_visible", {{"rid", tray[0]}, {"visible", false}});
  EXPECT_TRUE(eventually([&] { return !Panel::has_owner(item); }));
  ok("plugin:tray|set_visible", {{"rid", tray[0]}, {"visible", true}});
  // The list is never cleared, so the second entry is the new registration.
  EXPECT_TRUE(eventually([&] { return panel.registered().size() == 2; }));

  ok("plugin:tray|remove_by_id", {{"id", "main"}});
  EXPECT_TRUE(eventually([&] { return !Panel::has_owner(item); }));
  // An unknown id is answered with null here, whereas remove_by_id reports it as an error.
  EXPECT_EQ(ok("plugin:tray|get_by_id", {{"id", "main"}}), nullptr);
}

// No Panel is built here, so the commands have to work without this test's watcher on the bus.
TEST_F(TrayOnTheBus, RefusesWhatItCannotShow) {
  auto menu_item = ok("plugin:menu|new", {{"kind", "MenuItem"}});
  auto tray = ok("plugin:tray|new", {{"options", {{"id", "one"}}}});
  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  };
  // The menu cases differ in where they fail. "MenuItem" is no kind a tray accepts, so the
  // argument's form is refused; "Menu" has the right form, but the rid belongs to a MenuItem, so
  // the lookup fails. 999 stands for a rid that was not handed out.
  const Case cases[] = {
      {"new", {{"options", {{"id", "one"}}}}, "tray icon one already exists"},
      {"new",
       {{"options", {{"menu", {menu_item[0], "MenuItem"}}}}},
       "invalid args `options` for command `new`: expected [rid, \"Menu\" | \"Submenu\"] or null"},
      {"new", {{"options", {{"icon", 999}}}}, "no image 999"},
      {"set_menu",
       {{"rid", tray[0]}, {"menu", {menu_item[0], "Menu"}}},
       "no menu item " + menu_item[0].dump() + " of kind Menu"},
      {"set_title", {{"rid", 999}, {"title", "x"}}, "no tray icon 999"},
      {"set_visible",
       {{"rid", tray[0]}, {"visible", "yes"}},
       "invalid args `visible` for command `set_visible`: expected a boolean"},
      {"remove_by_id", {{"id", "two"}}, "no tray icon two"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error("plugin:tray|" + c.cmd, c.args), c.error) << c.cmd << " " << c.args.dump();
  // Platform-only settings are taken and change nothing.
  ok("plugin:tray|set_icon_as_template", {{"rid", tray[0]}, {"asTemplate", true}});
  ok("plugin:tray|set_temp_dir_path", {{"rid", tray[0]}, {"path", "/tmp"}});
  // Closing the rid takes the icon away as remove_by_id does.
  ok("plugin:resources|close", {{"rid", tray[0]}});
  EXPECT_EQ(ok("plugin:tray|get_by_id", {{"id", "one"}}), nullptr);
}

}  // namespace
