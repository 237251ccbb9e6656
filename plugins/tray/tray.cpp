/*
 * Puts icons on the system tray and changes them for the page. Commands are checked on the calling
 * thread; apart from the lookup by id, they then go to the blocking pool, where a shared core does
 * the work and its result answers the call. The resource table owns the icons and the index by id
 * refers to them weakly, so closing the rid is what ends an icon. Tray callbacks refer weakly to a
 * small state with its own mutex, which the commands update. Creation must claim the id before the
 * host adds the icon.
 */
#include "plugins/tray/tray.hpp"

#include "plugins/image/image.hpp"
#include "plugins/support/support.hpp"
#include "shell/command_args.hpp"

#include <map>
#include <mutex>
#include <set>

namespace qarvo::plugins::tray {

namespace {

// What the panel's callbacks read: they run on the tray's thread while the page may be
// changing the icon.
struct Wiring {
  // Held while menu is read or replaced, and while Tray::icon is first set or told of a menu edit.
  std::mutex mu;
  // Null when the icon has no menu. The callbacks copy the pointer under mu and use the copy after
  // releasing it.
  std::shared_ptr<menu::Item> menu;
  std::optional<shell::Channel> handler;
  // Like handler, filled in before the host gets the callbacks and not changed afterwards.
  std::string id;
};

struct Tray final : Resource {
  std::shared_ptr<Wiring> wiring;
  // Null from the moment the table holds the tray until the host has added the icon, so code that
  // gets a tray from the table must check it.
  std::unique_ptr<platform::TrayIcon> icon;  // its destructor takes the icon off the panel
};

// A command must be listed here to reach the core, whose last branch takes any name it does not
// test for as set_temp_dir_path.
const std::set<std::string, std::less<>> kKnown = {"new",
                                                   "get_by_id",
                                                   "remove_by_id",
                                                   "set_icon",
                                                   "set_menu",
                                                   "set_tooltip",
                                                   "set_title",
                                                   "set_visible",
                                                   "set_show_menu_on_left_click",
                                                   "set_icon_as_template",
                                                   "set_icon_with_as_template",
                                                   "set_temp_dir_path"};

// The plugin's state and work, shared with the calls still running on the blocking pool.
class Core {
 public:
  Core(std::shared_ptr<platform::TrayHost> host, std::shared_ptr<menu::Menus> menus)
      : host_(std::move(host)), menus_(std::move(menus)), icons_(std::make_shared<Icons>()) {
    // A menu edited after it was set on an icon reaches the panel too.
    menus_->watch([icons = std::weak_ptr<Icons>(icons_)] {
      // The watch holds the index weakly, so it does not keep it alive once the core is gone and
      // then does nothing.
      auto live = icons.lock();
      if (!live) return;
      for (const auto& tray : live->all()) {
        std::lock_guard lock(tray->wiring->mu);
        // An entry is in the index before its icon is set, so a menu edit can arrive in between.
        if (tray->icon) tray->icon->menu_changed();
      }
    });
  }

  std::optional<std::uint64_t> rid_of(const std::string& id) { return icons_->rid_of(id); }

  codec::Result<Json> create(const Args& args, std::optional<shell::Channel> handler) {
    return create_icon(args, std::move(handler));
  }
  codec::Result<Json> run(const std::string& cmd, const Args& args) { return change(cmd, args); }

 private:
  // The icons by their page ids, each entry naming the rid that holds it.
  class Icons {
   public:
    // Check and insert happen under one lock, so of two calls racing for the same id just one gets
    // it. Expired entries are pruned first, which lets an id be used again once its icon is
    // closed.
    bool claim(const std::string& id, std::uint64_t rid, std::shared_ptr<Tray> tray) {
      std::lock_guard lock(mu_);
      prune();
      if (by_id_.contains(id)) return false;
      by_id_[id] = {rid, tray};
      return true;
    }
    std::optional<std::uint64_t> rid_of(const std::string& id) {
      std::lock_guard lock(mu_);
      prune();
      auto it = by_id_.find(id);
      if (it == by_id_.end()) return std::nullopt;
      return it->second.rid;
    }
    std::vector<std::shared_ptr<Tray>> all() {
      std::lock_guard lock(mu_);
      std::vector<std::shared_ptr<Tray>> out;
      for (const auto& [id, entry] : by_id_)
        if (auto t = entry.tray.lock()) out.push_back(t);
      return out;
    }

   private:
    // An icon closed through "resources|close" is gone from the resource table only.
    void prune() {
      // The caller must hold mu_.
      std::erase_if(by_id_, [](const auto& e) { return e.second.tray.expired(); });
    }
    struct Entry {
      std::uint64_t rid;
      // Weak, so that an entry does not keep an icon on the panel after its rid is closed.
      std::weak_ptr<Tray> tray;
    };
    std::mutex mu_;
    std::map<std::string, Entry> by_id_;
  };

  // A null pair gives a null item, which means no menu and is not an error. The kind must match
  // the item itself: [4, "Menu"] is refused when rid 4 is a submenu.
  codec::Result<std::shared_ptr<menu::Item>> menu_of(const Args& args, const Json& pair, std::string_view key) {
    if (pair.is_null()) return std::shared_ptr<menu::Item>();
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_unsigned() ||
        (pair[1] != "Menu" && pair[1] != "Submenu"))
      return codec::fail(args.refusal(key, "expected [rid, \"Menu\" | \"Submenu\"] or null"));
    auto item = menus_->resources().get<menu::Item>(pair[0].get<std::uint64_t>());
    const auto kind = pair[1] == "Menu" ? menu::Kind::menu : menu::Kind::submenu;
    if (!item || item->kind != kind)
      return codec::fail("no menu item " + pair[0].dump() + " of kind " + pair[1].get<std::string>());
    return item;
  }

  codec::Result<std::optional<platform::RgbaImage>> icon_of(const Args& args, const Json& rid, std::string_view key) {
    if (rid.is_null()) return std::optional<platform::RgbaImage>();
    if (!rid.is_number_unsigned()) return codec::fail(args.refusal(key, "expected the rid of an image or null"));
    auto image = image::image_of(menus_->resources(), rid.get<std::uint64_t>());
    if (!image) return codec::fail("no image " + rid.dump());
    return std::optional<platform::RgbaImage>(std::move(*image));
  }

  static codec::Result<std::optional<std::string>> text_or_null(const Args& args, const Json& v, std::string_view key) {
    if (v.is_null()) return std::optional<std::string>();
    if (!v.is_string()) return codec::fail(args.refusal(key, "expected a text or null"));
    return std::optional<std::string>(v.get<std::string>());
  }

  // The lock ends before the icon is told, so a callback asking for the menu can take mu and finds
  // the new one already stored.
  void wire(platform::TrayIcon& icon, Wiring& wiring, const std::shared_ptr<menu::Item>& menu) {
    {
      std::lock_guard lock(wiring.mu);
      wiring.menu = menu;
    }
    icon.set_has_menu(menu != nullptr);
  }

  // The options are read and checked before anything is registered, so a refused option leaves
  // nothing to undo. Then come the rid, the id that may be derived from it, the host, and last the
  // settings, which need the icon the host returns.
  codec::Result<Json> create_icon(const Args& args, std::optional<shell::Channel> handler) {
    const Json& options = args.value("options");
    if (!options.is_null() && !options.is_object()) return codec::fail(args.refusal("options", "expected an object"));
    auto option = [&](const char* key) { return options.is_object() ? options.value(key, Json()) : Json(); };
    auto id = text_or_null(args, option("id"), "options");
    auto title = text_or_null(args, option("title"), "options");
    auto tooltip = text_or_null(args, option("tooltip"), "options");
    if (!id) return codec::fail(id.error());
    if (!title) return codec::fail(title.error());
    if (!tooltip) return codec::fail(tooltip.error());
    auto menu = menu_of(args, option("menu"), "options");
    if (!menu) return codec::fail(menu.error());
    auto icon = icon_of(args, option("icon"), "options");
    if (!icon) return codec::fail(icon.error());
    // A non-null showMenuOnLeftClick wins over menuOnLeftClick: false in the first and true in the
    // second gives false.
    const Json on_left =
        option("showMenuOnLeftClick").is_null() ? option("menuOnLeftClick") : option("showMenuOnLeftClick");
    if (!on_left.is_null() && !on_left.is_boolean())
      return codec::fail(args.refusal("options", "showMenuOnLeftClick: expected a bool"));

    auto tray = std::make_shared<Tray>();
    tray->wiring = std::make_shared<Wiring>();
    tray->wiring->handler = std::move(handler);
    auto& table = menus_->resources();
    // The rid must exist first, because an icon without an id is named after it: rid 7 gives "t7".
    const auto rid = table.add(tray);
    tray->wiring->id = id->value_or("t" + std::to_string(rid));
    if (!icons_->claim(tray->wiring->id, rid, tray)) {
      table.close(rid);
      return codec::fail("tray icon " + tray->wiring->id + " already exists");
    }
    platform::TrayEvents events;
    // Weak, so callbacks that still arrive once the tray is gone find nothing and return.
    std::weak_ptr<Wiring> weak = tray->wiring;
    events.clicked = [weak](const std::string& button, std::int32_t x, std::int32_t y) {
      auto w = weak.lock();
      if (!w) return;
      std::lock_guard lock(w->mu);
      if (w->handler)
        w->handler->send(Json{{"type", "Click"},
                              {"id", w->id},
                              {"position", {{"x", x}, {"y", y}}},
                              {"button", button},
                              {"buttonState", "Up"}});
    };
    // The entries are built when asked for, so they follow the menu as it stands at that moment;
    // no menu gives an empty list. mu is released before menus is called.
    events.menu = [weak, menus = menus_]() -> std::vector<platform::TrayMenuEntry> {
      auto w = weak.lock();
      if (!w) return {};
      std::shared_ptr<menu::Item> menu;
      {
        std::lock_guard lock(w->mu);
        menu = w->menu;
      }
      return menu ? menus->entries(menu) : std::vector<platform::TrayMenuEntry>{};
    };
    // The choice goes to the menu the icon has now, and is dropped when it has none.
    events.menu_chosen = [weak, menus = menus_](std::int32_t id) {
      auto w = weak.lock();
      if (!w) return;
      std::shared_ptr<menu::Item> menu;
      {
        std::lock_guard lock(w->mu);
        menu = w->menu;
      }
      if (menu) menus->choose(menu, id);
    };
    auto added = host_->add(tray->wiring->id, std::move(events));
    if (!added) {
      // Closing the rid drops the table's reference. The index entry expires with the last
      // reference, which frees the id for another try.
      table.close(rid);
      return codec::fail(added.error());
    }
    {
      std::lock_guard lock(tray->wiring->mu);
      tray->icon = std::move(*added);
    }
    if (*title) tray->icon->set_title(**title);
    if (*tooltip) tray->icon->set_tooltip(**tooltip);
    if (*icon) tray->icon->set_icon(std::move(*icon));
    if (on_left.is_boolean()) tray->icon->set_menu_on_left_click(on_left.get<bool>());
    // The menu goes in last; until then the menu callback answers an empty list.
    wire(*tray->icon, *tray->wiring, *menu);
    return Json::array({rid, tray->wiring->id});
  }

  codec::Result<Json> change(const std::string& cmd, const Args& args) {
    auto& table = menus_->resources();
    if (cmd == "remove_by_id") {
      auto id = args.text("id");
      if (!id) return codec::fail(id.error());
      auto rid = icons_->rid_of(*id);
      if (!rid) return codec::fail("no tray icon " + *id);
      // Nothing is erased from the index here: its entry expires with the tray and the next lookup
      // prunes it.
      table.close(*rid);
      return Json();
    }
    auto rid = args.number("rid");
    if (!rid) return codec::fail(rid.error());
    // This reference keeps the icon valid until the command ends, even if another call closes the
    // rid meanwhile.
    auto tray = table.get<Tray>(*rid);
    if (!tray || !tray->icon) return codec::fail("no tray icon " + std::to_string(*rid));
    auto& icon = *tray->icon;
    if (cmd == "set_icon" || cmd == "set_icon_with_as_template") {
      auto image = icon_of(args, args.value("icon"), "icon");
      if (!image) return codec::fail(image.error());
      icon.set_icon(std::move(*image));
    } else if (cmd == "set_menu") {
      auto menu = menu_of(args, args.value("menu"), "menu");
      if (!menu) return codec::fail(menu.error());
      wire(icon, *tray->wiring, *menu);
    } else if (cmd == "set_tooltip" || cmd == "set_title") {
      const char* key = cmd == "set_tooltip" ? "tooltip" : "title";
      auto text = text_or_null(args, args.value(key), key);
      if (!text) return codec::fail(text.error());
      cmd == "set_tooltip" ? icon.set_tooltip(text->value_or("")) : icon.set_title(text->value_or(""));
    } else if (cmd == "set_visible" || cmd == "set_show_menu_on_left_click") {
      const char* key = cmd == "set_visible" ? "visible" : "onLeft";
      auto flag = args.flag(key, false);
      if (!flag) return codec::fail(flag.error());
      cmd == "set_visible" ? icon.set_visible(*flag) : icon.set_menu_on_left_click(*flag);
    } else if (cmd == "set_icon_as_template") {
      if (auto flag = args.flag("asTemplate", false); !flag) return codec::fail(flag.error());
    } else {  // set_temp_dir_path
      if (auto path = text_or_null(args, args.value("path"), "path"); !path) return codec::fail(path.error());
    }
    return Json();
  }

  std::shared_ptr<platform::TrayHost> host_;
  std::shared_ptr<menu::Menus> menus_;
  std::shared_ptr<Icons> icons_;
};

class TrayPlugin final : public shell::Plugin {
 public:
  explicit TrayPlugin(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::string name() const override { return "tray"; }

  bool handle(shell::App& app, shell::Invoke& call) override {
    const std::string cmd = call.command;
    if (!kKnown.contains(cmd)) return false;
    auto args = std::make_shared<Args>(call);
    // Only the index is read here, so the answer does not need the blocking pool.
    if (cmd == "get_by_id") {
      auto id = args->text("id");
      if (!id) return call.responder.reject(id.error()), true;
      auto rid = core_->rid_of(*id);
      call.responder.resolve(rid ? Json(*rid) : Json());
      return true;
    }
    std::optional<shell::Channel> handler;
    if (cmd == "new") {
      // The reader needs the call's payload and web view, so the channel is taken out before the
      // work leaves for the pool, where the call is not at hand.
      shell::CommandArguments reader(call.command, call.payload, call.webview);
      auto channel = reader.opt_channel("handler");
      if (!channel) return call.responder.reject(channel.error()), true;
      handler = std::move(*channel);
    }
    // Publishing on the bus waits for the tray's thread: not on the thread serving the page.
    answer_blocking(app, std::move(call.responder), [core = core_, cmd, args, handler]() -> shell::InvokeResponse {
      auto answer = cmd == "new" ? core->create(*args, handler) : core->run(cmd, *args);
      if (!answer) return refused(answer.error());
      return shell::InvokeResponse::ok(std::move(*answer));
    });
    return true;
  }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_tray_plugin(std::shared_ptr<platform::TrayHost> host,
                                                std::shared_ptr<menu::Menus> menus) {
  return std::make_unique<TrayPlugin>(std::make_shared<Core>(std::move(host), std::move(menus)));
}

}  // namespace qarvo::plugins::tray
