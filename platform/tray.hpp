#pragma once
// An icon in the desktop's system tray with its menu, as the StatusNotifierItem
// protocol offers it: the icon, title and tooltip are published on the session bus,
// the desktop's panel draws them and the menu, and reports clicks back.

#include "codec/result.hpp"
#include "platform/image_decoder.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qarvo::platform {

// One entry of a tray menu as the panel shows it; ids are the caller's, and 0 is the
// menu itself.
struct TrayMenuEntry {
  enum class Kind { item, check, separator, submenu };
  std::int32_t id = 0;
  Kind kind = Kind::item;
  std::string label;
  bool enabled = true;
  bool checked = false;
  std::vector<TrayMenuEntry> children;  // a submenu's entries
};

// Called on the tray's own thread.
struct TrayEvents {
  // "Left" (the icon activated), "Middle" (the secondary activation) or "Right" (the
  // panel asks for a menu), with the pointer's position on the screen.
  std::function<void(const std::string& button, std::int32_t x, std::int32_t y)> clicked;
  // A menu entry chosen.
  std::function<void(std::int32_t id)> menu_chosen;
  // The menu as it is now, read whenever the panel asks for it.
  std::function<std::vector<TrayMenuEntry>()> menu;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;  // the icon leaves the panel
  virtual void set_icon(std::optional<RgbaImage> icon) = 0;
  virtual void set_title(std::string title) = 0;
  virtual void set_tooltip(std::string tooltip) = 0;
  virtual void set_visible(bool visible) = 0;
  // Whether the icon offers a menu at all, and whether a left click opens it.
  virtual void set_has_menu(bool has_menu) = 0;
  virtual void set_menu_on_left_click(bool on_left) = 0;
  // The menu changed; the panel reads it again.
  virtual void menu_changed() = 0;
};

class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // A new icon, shown (and shown again whenever the panel's watcher restarts) until it is
  // destroyed or hidden. Fails without a session bus.
  virtual codec::Result<std::unique_ptr<TrayIcon>> add(const std::string& id, TrayEvents events) = 0;
};

// The session bus of DBUS_SESSION_BUS_ADDRESS, or `bus_address`.
std::shared_ptr<TrayHost> session_tray_host(std::optional<std::string> bus_address = std::nullopt);

}  // namespace qarvo::platform
