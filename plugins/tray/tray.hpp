#pragma once
// The "tray" plugin: icons in the desktop's system tray with a menu of the menu plugin,
// through platform/tray.hpp (the StatusNotifierItem protocol on the session bus).
//
// Page side (window.__QARVO_SHELL__.invoke("plugin:tray|<command>", args)):
//   new {options?: {id?, icon?: image rid, menu?: [rid, "Menu" | "Submenu"], tooltip?, title?,
//        showMenuOnLeftClick?, iconAsTemplate?}, handler?: channel}   -> [rid, id]
//        (the id is "t<rid>" when none is given; another icon of the same id answers
//        "tray icon <id> already exists"). The handler gets
//        {type: "Click", id, position: {x, y}, button: "Left" | "Middle" | "Right",
//         buttonState: "Up"} when the panel reports a click.
//   get_by_id {id}                                    -> rid | null
//   remove_by_id {id}                                 -> null (the icon leaves the panel)
//   set_icon {rid, icon: image rid | null}            -> null
//   set_menu {rid, menu: [rid, kind] | null}          -> null
//   set_tooltip {rid, tooltip: text | null}, set_title {rid, title: text | null} -> null
//   set_visible {rid, visible}                        -> null
//   set_show_menu_on_left_click {rid, onLeft}         -> null
//   set_icon_as_template {rid, asTemplate}, set_icon_with_as_template {rid, icon, asTemplate},
//   set_temp_dir_path {rid, path}                     -> null
// Icons travel to the panel as pixels over the bus, so no icon file is ever written and
// the temporary folder is not used; template icons are a notion of another system's
// menu bar, so the flag is taken and has no effect (set_icon_with_as_template still sets
// the icon). Without a session bus, new answers "no session bus: <why>". Closing the
// rid with "plugin:resources|close" removes the icon as remove_by_id does.

#include "platform/tray.hpp"
#include "plugins/menu/menu.hpp"
#include "shell/app.hpp"

#include <memory>

namespace qarvo::plugins::tray {

std::unique_ptr<shell::Plugin> make_tray_plugin(std::shared_ptr<platform::TrayHost> host,
                                                std::shared_ptr<menu::Menus> menus);

}  // namespace qarvo::plugins::tray
