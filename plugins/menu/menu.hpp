#pragma once
// The "menu" plugin: menus the page builds item by item, each item a rid in the shared
// resource table, shown by the desktop where this system has a place for them (the tray
// icon's menu, see plugins/tray/).
//
// Page side (window.__QARVO_SHELL__.invoke("plugin:menu|<command>", args)); an item is
// named by [rid, kind], kind one of "Menu", "Submenu", "MenuItem", "Check", "Icon",
// "Predefined":
//   new {kind, options?: {id?, text?, enabled?, checked?, accelerator?, icon?: image rid,
//        items?: [[rid, kind]], item?: "Separator"}, handler?: channel} -> [rid, id]
//        (the id is "m<rid>" when none is given; a chosen item sends its id to the
//        handler of the item, else to that of the menu that holds it)
//   append, prepend {rid, kind, items: [rid, kind] | [[rid, kind]]}      -> null
//   insert {rid, kind, items, position}                                  -> null
//   remove {rid, kind, item: [rid, kind]}                                -> null
//   remove_at {rid, kind, position}                                      -> [rid, kind] | null
//   items {rid, kind}                                                    -> [[rid, kind]]
//   get {rid, kind, id}                                                  -> [rid, kind] | null
//   text, is_enabled, is_checked {rid, kind}                             -> text | bool
//   set_text {text}, set_enabled {enabled}, set_checked {checked},
//   set_accelerator {accelerator: text | null}, set_icon {icon: image rid | null}
//        (with {rid, kind})                                              -> null
// Only menus and submenus hold items; only check items are checked; only icon items take
// an icon; a separator is the one predefined item. An item may not hold itself nor one
// of the menus above it. What has no counterpart here answers a refusal instead of
// pretending: popup, set_as_window_menu and create_default "not supported by this web
// view" (the page's window belongs to the browser, where GTK cannot place a menu), and
// set_as_app_menu, set_as_help_menu_for_nsapp and set_as_windows_menu_for_nsapp
// "<command> is not available on this platform".

#include "platform/tray.hpp"
#include "plugins/support/resources.hpp"
#include "shell/app.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qarvo::plugins::menu {

enum class Kind { menu, submenu, item, check, icon, predefined };

struct Item final : Resource {
  Kind kind = Kind::item;
  std::uint64_t rid = 0;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  bool separator = false;
  std::optional<std::string> accelerator;
  std::optional<platform::RgbaImage> icon;
  std::vector<std::shared_ptr<Item>> children;
  std::optional<shell::Channel> handler;
};

// What the menus share with the places that show them: one lock over every item, and
// the watchers told after each change.
class Menus {
 public:
  explicit Menus(std::shared_ptr<ResourceTable> resources) : resources_(std::move(resources)) {}
  ResourceTable& resources() { return *resources_; }
  std::mutex& mutex() { return mu_; }
  // The entries `menu` shows now, ids being the items' rids.
  std::vector<platform::TrayMenuEntry> entries(const std::shared_ptr<Item>& menu);
  // An entry chosen: a check item flips, and its id goes to the nearest handler.
  void choose(const std::shared_ptr<Item>& menu, std::int32_t id);
  // `watcher` is called after every change of any menu, without the lock held.
  void watch(std::function<void()> watcher);
  void changed();

 private:
  std::shared_ptr<ResourceTable> resources_;
  std::mutex mu_;
  std::mutex watchers_mu_;
  std::vector<std::function<void()>> watchers_;
};

std::unique_ptr<shell::Plugin> make_menu_plugin(std::shared_ptr<Menus> menus);

}  // namespace qarvo::plugins::menu
