/*
 * Keeps menus as a graph of shared items, edited by page commands and read by whatever displays
 * them. MenuPlugin checks a command, finds its item through the resource table, changes it under
 * the one lock in Menus, and calls the watchers once that lock is released. A display then calls
 * entries for a fresh snapshot, and reports a click through choose, which flips check items and
 * sends the item's id to a handler. The lock is not recursive, so watchers and channel sends must
 * stay outside it.
 */
#include "plugins/menu/menu.hpp"

#include "plugins/image/image.hpp"
#include "plugins/support/support.hpp"
#include "shell/command_args.hpp"

#include <algorithm>
#include <array>
#include <set>

namespace qarvo::plugins::menu {

namespace {

struct KindName {
  Kind kind;
  std::string_view name;
};
// Both directions of the name lookup use this table, so a new Kind needs a row here; without one
// kind_name gives an empty text and kind_of refuses the name.
constexpr std::array<KindName, 6> kKinds = {{{Kind::menu, "Menu"},
                                             {Kind::submenu, "Submenu"},
                                             {Kind::item, "MenuItem"},
                                             {Kind::check, "Check"},
                                             {Kind::icon, "Icon"},
                                             {Kind::predefined, "Predefined"}}};

std::string_view kind_name(Kind kind) {
  for (const auto& k : kKinds)
    if (k.kind == kind) return k.name;
  return "";
}

std::optional<Kind> kind_of(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  for (const auto& k : kKinds)
    if (v.get_ref<const std::string&>() == k.name) return k.kind;
  return std::nullopt;
}

bool holds_items(Kind kind) { return kind == Kind::menu || kind == Kind::submenu; }

Json pair_of(const Item& item) { return Json::array({item.rid, kind_name(item.kind)}); }

// Wraps the error text in a type of its own, so that a refusal in Found cannot be confused with a
// text or Json value.
struct Refusal {
  std::string text;
};
template <class T>
using Found = codec::Result<T, Refusal>;

// The item `[rid, kind]` names; the kind must be the item's own.
Found<std::shared_ptr<Item>> item_of(ResourceTable& table, const Args& args, std::string_view key, const Json& pair) {
  const std::string why = "expected [rid, kind] of a menu item";
  // The order matters: the array and its size are tested before pair[0] and pair[1] are touched,
  // and kind_of proves pair[1] a known name, so it can be unwrapped and read as a string below.
  if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_unsigned() || !kind_of(pair[1]))
    return codec::fail(Refusal{args.refusal(key, why)});
  auto item = table.get<Item>(pair[0].get<std::uint64_t>());
  // A live rid with the wrong kind is refused like a missing one: if 7 is a Check, [7, "Icon"]
  // answers "no menu item 7 of kind Icon".
  if (!item || item->kind != *kind_of(pair[1]))
    return codec::fail(Refusal{"no menu item " + pair[0].dump() + " of kind " + pair[1].get<std::string>()});
  return item;
}

// The call's own item: {rid, kind}.
Found<std::shared_ptr<Item>> target_of(ResourceTable& table, const Args& args) {
  auto rid = args.number("rid");
  if (!rid) return codec::fail(Refusal{rid.error()});
  // Rebuilds the pair from the two separate arguments, so the call's own item passes the same
  // checks as items named in a list.
  return item_of(table, args, "kind", Json::array({*rid, args.value("kind")}));
}

// `items` as one [rid, kind] or a list of them.
Found<std::vector<std::shared_ptr<Item>>> items_of(ResourceTable& table, const Args& args) {
  const auto& v = args.value("items");
  std::vector<Json> pairs;
  // A number in first place tells one pair from a list of two: [7, "Check"] is a single item, [[7,
  // "Check"], [8, "Icon"]] is two. An empty list gives no items and is no error.
  if (v.is_array() && v.size() == 2 && v[0].is_number()) pairs.push_back(v);
  else if (v.is_array()) pairs.assign(v.begin(), v.end());
  else return codec::fail(Refusal{args.refusal("items", "expected [rid, kind] or a list of them")});
  std::vector<std::shared_ptr<Item>> out;
  for (const auto& p : pairs) {
    auto item = item_of(table, args, "items", p);
    // One bad pair refuses the whole list, so a caller never adds just part of it.
    if (!item) return codec::fail(item.take_error());
    out.push_back(*item);
  }
  return out;
}

// Searches depth first through `holder` and everything below it, comparing addresses. It ends only
// because the graph has no cycles, which the check before insertion in run keeps true. It takes no
// lock, so the caller must hold the one in Menus.
bool contains(const Item& holder, const Item* wanted) {
  if (&holder == wanted) return true;
  return std::any_of(holder.children.begin(), holder.children.end(),
                     [&](const auto& c) { return contains(*c, wanted); });
}

const std::set<std::string, std::less<>> kKnown = {"new",
                                                   "append",
                                                   "prepend",
                                                   "insert",
                                                   "remove",
                                                   "remove_at",
                                                   "items",
                                                   "get",
                                                   "text",
                                                   "set_text",
                                                   "is_enabled",
                                                   "set_enabled",
                                                   "is_checked",
                                                   "set_checked",
                                                   "set_accelerator",
                                                   "set_icon",
                                                   "popup",
                                                   "create_default",
                                                   "set_as_app_menu",
                                                   "set_as_window_menu",
                                                   "set_as_help_menu_for_nsapp",
                                                   "set_as_windows_menu_for_nsapp"};

class MenuPlugin final : public shell::Plugin {
 public:
  explicit MenuPlugin(std::shared_ptr<Menus> menus) : menus_(std::move(menus)) {}
  std::string name() const override { return "menu"; }

  bool handle(shell::App&, shell::Invoke& call) override {
    const std::string cmd = call.command;
    if (!kKnown.contains(cmd)) return false;
    // Must come before the prefix test below, which set_as_window_menu would also match and so get
    // the other refusal.
    if (cmd == "popup" || cmd == "set_as_window_menu" || cmd == "create_default")
      return call.responder.reject(std::string(shell::kNotSupported)), true;
    if (cmd.starts_with("set_as_")) return call.responder.reject(cmd + " is not available on this platform"), true;
    Args args(call);
    Found<Json> answer = cmd == "new" ? create(call, args) : run(cmd, args);
    if (!answer) return call.responder.reject(answer.error().text), true;
    // Reached with the lock already released, as run's guard ended with it; watchers may therefore
    // call entries. Reads are left out, and so is "new", since no menu holds the fresh item yet. A
    // command that succeeds without effect, such as remove_at past the end, still notifies.
    if (cmd != "new" && cmd != "items" && cmd != "get" && !cmd.starts_with("is_") && cmd != "text") menus_->changed();
    call.responder.resolve(std::move(*answer));
    return true;
  }

 private:
  // Builds the item completely before adding it to the table, so any refusal on the way leaves
  // nothing behind. A new item can name only items that already exist, so no cycle can arise here.
  Found<Json> create(shell::Invoke& call, const Args& args) {
    auto kind = kind_of(args.value("kind"));
    if (!kind)
      return codec::fail(
          Refusal{args.refusal("kind", "expected one of Menu, Submenu, MenuItem, Check, Icon, Predefined")});
    const Json& options = args.value("options");
    if (!options.is_null() && !options.is_object())
      return codec::fail(Refusal{args.refusal("options", "expected an object")});
    // Two layers of result: the outer one fails on a wrong type, the inner one is empty when the
    // option is absent or null. The contains test must precede options[key], as indexing a const
    // Json with a missing key is undefined.
    auto text_option = [&](const char* key) -> Found<std::optional<std::string>> {
      if (options.is_null() || !options.contains(key) || options[key].is_null()) return std::optional<std::string>();
      if (!options[key].is_string())
        return codec::fail(Refusal{args.refusal("options", std::string(key) + ": expected a text")});
      return std::optional<std::string>(options[key].get<std::string>());
    };
    auto flag_option = [&](const char* key, bool absent) -> Found<bool> {
      if (options.is_null() || !options.contains(key) || options[key].is_null()) return absent;
      if (!options[key].is_boolean())
        return codec::fail(Refusal{args.refusal("options", std::string(key) + ": expected a bool")});
      return options[key].get<bool>();
    };
    auto item = std::make_shared<Item>();
    item->kind = *kind;
    auto id = text_option("id");
    auto text = text_option("text");
    auto accelerator = text_option("accelerator");
    auto enabled = flag_option("enabled", true);
    auto checked = flag_option("checked", false);
    // All five options are parsed first; the first failure in this order is the one reported,
    // texts before flags.
    for (auto* r : {&id, &text, &accelerator})
      if (!*r) return codec::fail(r->take_error());
    for (auto* r : {&enabled, &checked})
      if (!*r) return codec::fail(r->take_error());
    item->text = text->value_or("");
    item->accelerator = *accelerator;
    item->enabled = *enabled;
    // `checked` on another kind is dropped silently, not refused, but it must still be a bool or
    // null to get this far.
    item->checked = *kind == Kind::check && *checked;
    if (*kind == Kind::predefined) {
      // A missing `item` becomes null and is refused as "predefined menu item null is not
      // available on this platform".
      const Json which = options.is_object() ? options.value("item", Json()) : Json();
      if (which != "Separator")
        return codec::fail(Refusal{"predefined menu item " + which.dump() + " is not available on this platform"});
      item->separator = true;
    }
    auto& table = menus_->resources();
    if (options.is_object() && options.contains("icon") && !options["icon"].is_null()) {
      if (*kind != Kind::icon)
        return codec::fail(Refusal{args.refusal("options", "icon: only an Icon item takes an icon")});
      auto icon = icon_of(args, options["icon"]);
      if (!icon) return codec::fail(icon.take_error());
      item->icon = std::move(*icon);
    }
    if (options.is_object() && options.contains("items") && !options["items"].is_null()) {
      if (!holds_items(*kind)) return codec::fail(Refusal{args.refusal("options", "items: only a menu holds items")});
      if (!options["items"].is_array()) return codec::fail(Refusal{args.refusal("options", "items: expected a list")});
      for (const auto& p : options["items"]) {
        auto child = item_of(table, args, "options", p);
        if (!child) return codec::fail(child.take_error());
        // Shared ownership: the child lives on as long as a menu holds it, and the same item may
        // sit in several menus.
        item->children.push_back(*child);
      }
    }
    // The handler stands beside `kind` and `options` in the call, not within the options, and a
    // channel needs the call's web view, so it is read from the call again.
    shell::CommandArguments reader(call.command, call.payload, call.webview);
    auto handler = reader.opt_channel("handler");
    if (!handler) return codec::fail(Refusal{handler.error()});
    item->handler = std::move(*handler);
    // The item can be found in the table as soon as add returns, before its rid and id are
    // written. Holding the lock across all three makes a command that finds it early wait in run
    // until both are set.
    std::lock_guard lock(menus_->mutex());
    item->rid = table.add(item);
    // The default id needs the rid, hence the order: rid 12 without an id gets "m12".
    item->id = id->value_or("m" + std::to_string(item->rid));
    return Json::array({item->rid, item->id});
  }

  // An image of the image plugin, copied: the menu keeps showing it after it is closed.
  Found<platform::RgbaImage> icon_of(const Args& args, const Json& rid) {
    if (!rid.is_number_unsigned()) return codec::fail(Refusal{args.refusal("icon", "expected the rid of an image")});
    auto image = image::image_of(menus_->resources(), rid.get<std::uint64_t>());
    if (!image) return codec::fail(Refusal{"no image " + rid.dump()});
    return std::move(*image);
  }

  // Runs every command except "new" on an existing item. Each branch checks its arguments before
  // it writes, so a refusal leaves the item unchanged. `target` owns a share of the item, which
  // keeps the reference below valid for the whole call even if its rid is closed meanwhile.
  Found<Json> run(const std::string& cmd, const Args& args) {
    auto& table = menus_->resources();
    auto target = target_of(table, args);
    if (!target) return codec::fail(target.take_error());
    Item& item = **target;
    // The item was looked up before this lock; that is sound because its kind is set before it
    // enters the table and is not changed afterwards.
    std::lock_guard lock(menus_->mutex());
    if (cmd == "text") return Json(item.text);
    if (cmd == "is_enabled") return Json(item.enabled);
    if (cmd == "set_text") {
      auto text = args.text("text");
      if (!text) return codec::fail(Refusal{text.error()});
      item.text = std::move(*text);
      return Json();
    }
    if (cmd == "set_accelerator") {
      auto text = args.optional_text("accelerator");
      if (!text) return codec::fail(Refusal{text.error()});
      item.accelerator = std::move(*text);
      return Json();
    }
    if (cmd == "set_enabled") {
      auto flag = args.flag("enabled", true);
      if (!flag) return codec::fail(Refusal{flag.error()});
      item.enabled = *flag;
      return Json();
    }
    if (cmd == "is_checked" || cmd == "set_checked") {
      if (item.kind != Kind::check)
        return codec::fail(Refusal{"menu item " + std::to_string(item.rid) + " is not a check item"});
      if (cmd == "is_checked") return Json(item.checked);
      auto flag = args.flag("checked", false);
      if (!flag) return codec::fail(Refusal{flag.error()});
      item.checked = *flag;
      return Json();
    }
    if (cmd == "set_icon") {
      if (item.kind != Kind::icon)
        return codec::fail(Refusal{"menu item " + std::to_string(item.rid) + " is not an icon item"});
      const Json& rid = args.value("icon");
      if (rid.is_null()) {
        item.icon.reset();
        return Json();
      }
      // The image table is used with the menu lock held, as in create's add. Code that took the
      // two locks the other way round could deadlock.
      auto icon = icon_of(args, rid);
      if (!icon) return codec::fail(icon.take_error());
      item.icon = std::move(*icon);
      return Json();
    }
    // A gate for everything below: the commands left all work on the children, so an item that
    // cannot have any stops here.
    if (!holds_items(item.kind))
      return codec::fail(Refusal{"menu item " + std::to_string(item.rid) + " holds no items"});
    auto& children = item.children;
    if (cmd == "items") {
      Json out = Json::array();
      for (const auto& c : children) out.push_back(pair_of(*c));
      return out;
    }
    if (cmd == "get") {
      auto id = args.text("id");
      if (!id) return codec::fail(Refusal{id.error()});
      for (const auto& c : children)
        if (c->id == *id) return pair_of(*c);
      return Json();
    }
    if (cmd == "remove_at") {
      auto at = args.number("position");
      if (!at) return codec::fail(Refusal{at.error()});
      // A position past the end answers null, not a refusal: with 3 children, 0 to 2 remove one
      // and 3 changes nothing.
      if (*at >= children.size()) return Json();
      // A copy of the pointer, since erasing the entry might otherwise drop the last owner before
      // its pair is built.
      auto gone = children[*at];
      children.erase(children.begin() + static_cast<std::ptrdiff_t>(*at));
      return pair_of(*gone);
    }
    if (cmd == "remove") {
      auto gone = item_of(table, args, "item", args.value("item"));
      if (!gone) return codec::fail(gone.take_error());
      // Matches by identity, and takes out only the first occurrence if the menu holds the item
      // more than once.
      auto it = std::find(children.begin(), children.end(), *gone);
      if (it == children.end())
        return codec::fail(Refusal{"menu item " + std::to_string((*gone)->rid) + " is not in this menu"});
      children.erase(it);
      return Json();
    }
    // append, prepend, insert
    auto added = items_of(table, args);
    if (!added) return codec::fail(added.take_error());
    // Refuses an item that is the target or has it somewhere below. If A holds B, appending A to B
    // would close a loop, and contains, entries and choose would recurse without end.
    for (const auto& a : *added)
      if (contains(*a, &item)) return codec::fail(Refusal{"a menu cannot hold itself"});
    std::size_t at = cmd == "append" ? children.size() : 0;
    if (cmd == "insert") {
      auto position = args.number("position");
      if (!position) return codec::fail(Refusal{position.error()});
      // Clamped, not refused: with 3 children, position 9 inserts at 3, the end. The new items
      // keep the order in which they were listed.
      at = std::min<std::size_t>(*position, children.size());
    }
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(at), added->begin(), added->end());
    return Json();
  }

  std::shared_ptr<Menus> menus_;
};

}  // namespace

// Copies the tree into plain entries under the lock, so the caller can use them without it. `menu`
// itself gets no entry, only what it holds. The lock is taken once here and not in the recursive
// step, which would deadlock on itself.
std::vector<platform::TrayMenuEntry> Menus::entries(const std::shared_ptr<Item>& menu) {
  std::lock_guard lock(mu_);
  std::function<std::vector<platform::TrayMenuEntry>(const Item&)> walk = [&](const Item& holder) {
    std::vector<platform::TrayMenuEntry> out;
    for (const auto& c : holder.children) {
      platform::TrayMenuEntry e;
      e.id = static_cast<std::int32_t>(c->rid);
      e.label = c->text;
      e.enabled = c->enabled;
      e.checked = c->checked;
      // The separator flag is tested first, as its kind, predefined, would otherwise fall through
      // to a plain item. MenuItem and Icon both end there.
      e.kind = c->separator             ? platform::TrayMenuEntry::Kind::separator
               : holds_items(c->kind)   ? platform::TrayMenuEntry::Kind::submenu
               : c->kind == Kind::check ? platform::TrayMenuEntry::Kind::check
                                        : platform::TrayMenuEntry::Kind::item;
      if (holds_items(c->kind)) e.children = walk(*c);
      out.push_back(std::move(e));
    }
    return out;
  };
  return walk(*menu);
}

// Works in two phases: under the lock it finds the item, flips it and copies the channel and id
// out; after the lock it notifies and sends. A stale id that is no longer under `menu` does
// nothing.
void Menus::choose(const std::shared_ptr<Item>& menu, std::int32_t id) {
  std::optional<shell::Channel> to;
  std::string item_id;
  bool flipped = false;
  {
    std::lock_guard lock(mu_);
    // The chosen item, found under `menu` (never another menu's item by its rid), and
    // the nearest handler on the way down to it.
    std::function<bool(Item&, std::optional<shell::Channel>)> find = [&](Item& holder,
                                                                         std::optional<shell::Channel> near) {
      // `near` is passed by value, so a submenu's handler reaches only its own branch. If the menu
      // has handler A and a submenu has B, an item in the submenu without its own sends to B, and
      // one directly in the menu to A.
      if (holder.handler) near = holder.handler;
      for (auto& c : holder.children) {
        if (c->rid == static_cast<std::uint64_t>(id) && !holds_items(c->kind) && !c->separator) {
          // True means the search is over, not that something was chosen: a disabled item is found
          // but neither flips nor sends.
          if (!c->enabled) return true;
          if (c->kind == Kind::check) c->checked = !c->checked, flipped = true;
          to = c->handler ? c->handler : near;
          item_id = c->id;
          return true;
        }
        if (holds_items(c->kind) && find(*c, near)) return true;
      }
      return false;
    };
    find(*menu, std::nullopt);
  }
  // Watchers run before the id is sent, so displays are told of the new check mark first. Without
  // a handler on the item or above it, nothing is sent.
  if (flipped) changed();
  if (to) to->send(Json(item_id));
}

// Watchers cannot be taken off again, so whatever one captures must stay usable for as long as
// this object may call it.
void Menus::watch(std::function<void()> watcher) {
  std::lock_guard lock(watchers_mu_);
  watchers_.push_back(std::move(watcher));
}

void Menus::changed() {
  std::vector<std::function<void()>> now;
  {
    std::lock_guard lock(watchers_mu_);
    // Calling from a copy leaves the list unlocked, so a watcher may itself call watch or changed;
    // one added meanwhile is first called at the next change. Watchers run on the thread that made
    // the change.
    now = watchers_;
  }
  for (const auto& w : now) w();
}

std::unique_ptr<shell::Plugin> make_menu_plugin(std::shared_ptr<Menus> menus) {
  return std::make_unique<MenuPlugin>(std::move(menus));
}

}  // namespace qarvo::plugins::menu
