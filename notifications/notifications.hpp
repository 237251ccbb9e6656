#pragma once
// Desktop notifications for the UI: the shell plugin "notification". Its page script
// gives pages the standard `Notification` API; its five commands
//
//   plugin:notification|notify                {options: NotificationData}  -> null
//   plugin:notification|get_active            {}                           -> [ActiveNotification]
//   plugin:notification|remove_active         {notifications?: [ref]}      -> null
//   plugin:notification|request_permission    {}                           -> "granted"
//   plugin:notification|is_permission_granted {}                           -> true
//
// show, list and close toasts through the desktop's notification service. A click on a
// toast brings the main window back and, when the notification had a group, sends the
// UI "tz:notification-clicked" with that group.
//
// `notify` answers as soon as the toast is handed to the window thread: whether the
// desktop shows it is never reported to the page, only a failure line on standard
// error. A command fails with the text of its NotificationError, as a JSON string.

#include "notifications/record.hpp"
#include "notifications/schedule.hpp"
#include "platform/notifications.hpp"
#include "shell/app.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace qarvo::notifications {

// The failure of a notification command.
class NotificationError {
 public:
  enum class Kind { io, show };
  static NotificationError io(std::string text) { return {Kind::io, std::move(text)}; }
  static NotificationError show(std::string text) { return {Kind::show, std::move(text)}; }
  Kind kind() const { return kind_; }
  // What the page is told: the I/O error's own text, or "failed to show notification: <text>".
  std::string text() const;
  // For the console: Io("...") or Show("...").
  std::string debug() const;

 private:
  NotificationError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

enum class PermissionState { granted, denied, prompt, prompt_with_rationale };
std::string_view permission_text(PermissionState state);

inline constexpr std::string_view kClickedEvent = "tz:notification-clicked";

// The five XML characters as entities, "&" first, everything else as it is.
std::string escape_xml(std::string_view text);
// The toast's tag, also its key in the registry: the id in decimal.
std::string notification_tag(std::int32_t id);
// The toast document of a title and a body.
std::string toast_document(std::string_view title, std::string_view body);

// The id a toast is filed under, from the folder the executable runs in: the configured
// identifier, or, in a Windows build-output folder (…\target\debug or …\target\release),
// the id development builds borrow.
inline constexpr std::string_view kDevelopmentAppId =
    "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe";
std::string toast_app_id(std::string_view executable_folder, std::string_view app_identifier);

// The page script with its platform flag written in ("true" as the desktop builds
// ship it: no permission prompt, pages start out "denied" until they ask).
std::string page_script(bool windows_flag = true);

struct PluginOptions {
  std::shared_ptr<platform::NotificationService> service;
  std::string app_identifier;
  // The toast's first line when the notification has no title.
  std::optional<std::string> product_name;
  std::function<std::optional<std::filesystem::path>()> executable_path;
  // Where the line about a toast that could not be shown goes (standard error).
  std::ostream* err = nullptr;
};

std::unique_ptr<shell::Plugin> make_notification_plugin(PluginOptions options);

}  // namespace qarvo::notifications
