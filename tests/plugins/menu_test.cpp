/*
 * Drives the menu plugin through the shell's invoke path and checks both the page's answers and
 * the entries a panel would get. Tests create items with `make`, which keeps them as [rid, kind]
 * pairs, and `on` turns such a pair into the arguments that address it. The fixture holds the same
 * Menus object the plugin works on, so a test can change state by command and then read it, or
 * choose an entry, directly in C++. One test walks a menu through its life, the other runs a table
 * of refusals.
 */
#include "plugins/menu/menu.hpp"
#include "plugins/fs/fs.hpp"
#include "tests/plugins/plugin_app.hpp"

#include <gtest/gtest.h>

using namespace qarvo;
using namespace qarvo::testing;
using shell::Json;

namespace {

class MenuPluginTest : public PluginApp {
 protected:
  // The menus and the resources plugin share one ResourceTable, so `plugin:resources|close` can
  // take a menu item's rid. Of the two plugins make_fs_plugins returns, only the resources one is
  // installed here.
  void SetUp() override {
    auto rids = std::make_shared<plugins::ResourceTable>();
    menus = std::make_shared<plugins::menu::Menus>(rids);
    plugins::fs::FsOptions fs_options;
    fs_options.resources = rids;
    auto [fs_plugin, resources] = plugins::fs::make_fs_plugins(fs_options);
    std::vector<std::unique_ptr<shell::Plugin>> list;
    list.push_back(std::move(resources));
    list.push_back(plugins::menu::make_menu_plugin(menus));
    start(std::move(list));
  }
  // A new item's [rid, kind].
  Json make(const std::string& kind, Json options = Json::object()) {
    // The answer is [rid, id]. The id is dropped and the kind put in its place, since later
    // commands address an item by rid and kind.
    auto made = ok("plugin:menu|new", {{"kind", kind}, {"options", options}});
    return Json::array({made[0], kind});
  }
  // `args` is a copy, and a `rid` or `kind` already in it is overwritten.
  Json on(const Json& item, Json args = Json::object()) {
    args["rid"] = item[0];
    args["kind"] = item[1];
    return args;
  }
  std::shared_ptr<plugins::menu::Menus> menus;
};

TEST_F(MenuPluginTest, BuildsAMenuThePanelCanShow) {
  auto open = make("MenuItem", {{"id", "open"}, {"text", "Open"}});
  auto mute = make("Check", {{"id", "mute"}, {"text", "Mute"}, {"checked", true}});
  auto line = make("Predefined", {{"item", "Separator"}});
  auto more = make("Submenu", {{"text", "More"}, {"items", {mute}}});
  auto menu = make("Menu", {{"items", {open}}});
  auto unnamed = ok("plugin:menu|new", {{"kind", "MenuItem"}});
  EXPECT_EQ(unnamed.at(1), "m" + unnamed.at(0).dump()) << "an item without an id is named after its rid";

  // The menu starts as [open], so this gives [open, line, more]. `items` is a list here and a bare
  // [rid, kind] pair in the insert below, which makes [line, open, line, more]: one item may stand
  // in a menu twice.
  ok("plugin:menu|append", on(menu, {{"items", {line, more}}}));
  ok("plugin:menu|insert", on(menu, {{"items", line}, {"position", 0}}));
  EXPECT_EQ(ok("plugin:menu|items", on(menu)), Json::array({line, open, line, more}));
  EXPECT_EQ(ok("plugin:menu|remove_at", on(menu, {{"position", 0}})), line);
  // A position past the end answers null and leaves the menu as it was, here with open, line and
  // more.
  EXPECT_EQ(ok("plugin:menu|remove_at", on(menu, {{"position", 9}})), nullptr);
  EXPECT_EQ(ok("plugin:menu|get", on(menu, {{"id", "open"}})), open);
  EXPECT_EQ(ok("plugin:menu|get", on(menu, {{"id", "mute"}})), nullptr) << "only the menu's own items";

  ok("plugin:menu|set_text", on(open, {{"text", "Open Qarvo"}}));
  ok("plugin:menu|set_enabled", on(open, {{"enabled", false}}));
  EXPECT_EQ(ok("plugin:menu|text", on(open)), "Open Qarvo");
  EXPECT_EQ(ok("plugin:menu|is_enabled", on(open)), false);
  EXPECT_EQ(ok("plugin:menu|is_checked", on(mute)), true);

  // What a panel is handed: the rids as entry ids, a submenu with its entries.
  auto root = menus->resources().get<plugins::menu::Item>(menu[0].get<std::uint64_t>());
  auto entries = menus->entries(root);
  using Kind = platform::TrayMenuEntry::Kind;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].label, "Open Qarvo");
  EXPECT_FALSE(entries[0].enabled);
  EXPECT_EQ(entries[1].kind, Kind::separator);
  EXPECT_EQ(entries[2].kind, Kind::submenu);
  ASSERT_EQ(entries[2].children.size(), 1u);
  EXPECT_EQ(entries[2].children[0].kind, Kind::check);
  EXPECT_TRUE(entries[2].children[0].checked);

  // Choosing flips a check item; a disabled item or one of another menu does nothing.
  menus->choose(root, mute[0].get<int>());
  // `mute` sits inside the submenu, so choose looks below the root's own entries, unlike `get`. It
  // was created checked, so one choice leaves it unchecked.
  EXPECT_EQ(ok("plugin:menu|is_checked", on(mute)), false);
  menus->choose(root, open[0].get<int>());
  menus->choose(root, 9999);

  ok("plugin:menu|remove", on(menu, {{"item", more}}));
  EXPECT_EQ(ok("plugin:menu|items", on(menu)), Json::array({open, line}));
  // `open` is still in the menu when its rid is closed, and the close must succeed all the same.
  ok("plugin:resources|close", {{"rid", open[0]}});
}

TEST_F(MenuPluginTest, RefusesWhatItCannotDo) {
  auto item = make("MenuItem", {{"text", "A"}});
  auto menu = make("Menu");
  auto sub = make("Submenu");
  // Puts `sub` inside `menu`, so the case that appends `menu` to `sub` would close a loop: menu,
  // sub, menu.
  ok("plugin:menu|append", on(menu, {{"items", sub}}));
  const auto rid = [](const Json& pair) { return pair[0].dump(); };
  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  };
  // A rid that exists under another kind gets the same answer as an unknown one: `menu` asked for
  // as a Submenu is refused just like rid 999.
  const Case cases[] = {
      {"new",
       {{"kind", "Window"}},
       "invalid args `kind` for command `new`: expected one of Menu, Submenu, MenuItem, Check, Icon, Predefined"},
      {"new",
       {{"kind", "Predefined"}, {"options", {{"item", "Quit"}}}},
       "predefined menu item \"Quit\" is not available on this platform"},
      {"new",
       {{"kind", "MenuItem"}, {"options", {{"items", {item}}}}},
       "invalid args `options` for command `new`: items: only a menu holds items"},
      {"new",
       {{"kind", "MenuItem"}, {"options", {{"icon", 1}}}},
       "invalid args `options` for command `new`: icon: only an Icon item takes an icon"},
      {"new",
       {{"kind", "MenuItem"}, {"options", {{"text", 5}}}},
       "invalid args `options` for command `new`: text: expected a text"},
      {"append", on(item, {{"items", menu}}), "menu item " + rid(item) + " holds no items"},
      {"append", on(sub, {{"items", menu}}), "a menu cannot hold itself"},
      {"append", on(menu, {{"items", "x"}}),
       "invalid args `items` for command `append`: expected [rid, kind] or a list of them"},
      {"is_checked", on(item), "menu item " + rid(item) + " is not a check item"},
      {"set_icon", on(item, {{"icon", nullptr}}), "menu item " + rid(item) + " is not an icon item"},
      {"text", {{"rid", menu[0]}, {"kind", "Submenu"}}, "no menu item " + rid(menu) + " of kind Submenu"},
      {"text", {{"rid", 999}, {"kind", "Menu"}}, "no menu item 999 of kind Menu"},
      {"popup", on(menu), "not supported by this web view"},
      {"set_as_window_menu", on(menu), "not supported by this web view"},
      {"create_default", Json::object(), "not supported by this web view"},
      {"set_as_app_menu", on(menu), "set_as_app_menu is not available on this platform"},
      {"set_as_help_menu_for_nsapp", on(sub), "set_as_help_menu_for_nsapp is not available on this platform"},
      {"set_as_windows_menu_for_nsapp", on(sub), "set_as_windows_menu_for_nsapp is not available on this platform"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error("plugin:menu|" + c.cmd, c.args), c.error) << c.cmd << " " << c.args.dump();
}

}  // namespace
