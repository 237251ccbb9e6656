#pragma once
// One notification as the UI describes it, and the other records the notification
// commands read and answer. Arguments are read from the shell's parsed JSON through the
// codec's reader, so a refusal carries the same texts as every other command:
// "invalid args `options` for command `notify`: invalid type: null, expected a boolean".
// Object keys are visited in ascending byte order, unknown keys are skipped unread and
// the first failure is the answer.

#include "codec/json.hpp"
#include "codec/result.hpp"
#include "codec/schema.hpp"
#include "notifications/schedule.hpp"
#include "shell/ipc.hpp"
#include "url/url.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qarvo::notifications {

using shell::Json;

// An attachment: an id and an absolute URL, held parsed.
struct Attachment {
  std::string id;
  url::Url url;
};

// A JSON value kept as it came (the `extra` entries).
struct JsonValue {
  Json value;
};

struct NotificationData {
  std::int32_t id = 0;
  std::optional<std::string> channel_id;
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<Schedule> schedule;
  std::optional<std::string> large_body;
  std::optional<std::string> summary;
  std::optional<std::string> action_type_id;
  std::optional<std::string> group;
  bool group_summary = false;
  std::optional<std::string> sound;
  std::vector<std::string> inbox_lines;
  std::optional<std::string> icon;
  std::optional<std::string> large_icon;
  std::optional<std::string> icon_color;
  std::vector<Attachment> attachments;
  std::map<std::string, JsonValue> extra;
  bool ongoing = false;
  bool auto_cancel = false;
  bool silent = false;
};

// Uniform over the whole 32-bit range, from this thread's generator (seeded from the
// system's secure source); ids are not checked against ids in use.
std::int32_t random_notification_id();

// The default record: nothing given and a fresh random id.
NotificationData notification_data_default();

// Reads argument `key` of `command`'s call as a NotificationData. The failure is the
// call's whole answer text.
codec::Result<NotificationData, std::string> read_notification_data(std::string_view command, std::string_view key,
                                                                    const shell::InvokePayload& payload);

// One toast to remove: by tag when it has one, else by id.
struct ActiveNotificationRef {
  std::int32_t id = 0;
  std::optional<std::string> tag;
};

// `remove_active`'s list: none when the argument is absent or null (every toast goes).
codec::Result<std::optional<std::vector<ActiveNotificationRef>>, std::string> read_active_refs(
    std::string_view command, std::string_view key, const shell::InvokePayload& payload);

// One toast of the app as `get_active` lists it: id 0 and no title or body for a
// toast this process did not show.
struct ActiveNotification {
  std::int32_t id = 0;
  std::optional<std::string> tag;
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<std::string> group;
};

// Its JSON form: every key always present, in order, absent values as null; the keys
// after "group" are what a listed toast always carries here.
shell::OrderedJson to_json(const ActiveNotification& notification);

}  // namespace qarvo::notifications

template <>
struct qarvo::codec::Record<qarvo::notifications::NotificationData> {
  using T = qarvo::notifications::NotificationData;
  static constexpr std::string_view name = "NotificationData";
  // The order is the array form's element order.
  static constexpr auto fields = std::tuple{field("id", &T::id, Presence::defaulted),
                                            field("channelId", &T::channel_id, Presence::optional),
                                            field("title", &T::title, Presence::optional),
                                            field("body", &T::body, Presence::optional),
                                            field("schedule", &T::schedule, Presence::optional),
                                            field("largeBody", &T::large_body, Presence::optional),
                                            field("summary", &T::summary, Presence::optional),
                                            field("actionTypeId", &T::action_type_id, Presence::optional),
                                            field("group", &T::group, Presence::optional),
                                            field("groupSummary", &T::group_summary, Presence::defaulted),
                                            field("sound", &T::sound, Presence::optional),
                                            field("inboxLines", &T::inbox_lines, Presence::defaulted),
                                            field("icon", &T::icon, Presence::optional),
                                            field("largeIcon", &T::large_icon, Presence::optional),
                                            field("iconColor", &T::icon_color, Presence::optional),
                                            field("attachments", &T::attachments, Presence::defaulted),
                                            field("extra", &T::extra, Presence::defaulted),
                                            field("ongoing", &T::ongoing, Presence::defaulted),
                                            field("autoCancel", &T::auto_cancel, Presence::defaulted),
                                            field("silent", &T::silent, Presence::defaulted)};
};

template <>
struct qarvo::codec::Record<qarvo::notifications::ActiveNotificationRef> {
  using T = qarvo::notifications::ActiveNotificationRef;
  static constexpr std::string_view name = "ActiveNotificationRef";
  static constexpr auto fields =
      std::tuple{field("id", &T::id, Presence::required), field("tag", &T::tag, Presence::optional)};
};

// How the codec reads the values it has no rule of its own for.
template <>
struct qarvo::codec::json::Codec<qarvo::notifications::JsonValue> {
  static bool read(Reader& r, qarvo::notifications::JsonValue& out);
};

template <>
struct qarvo::codec::json::Codec<qarvo::notifications::Attachment> {
  static bool read(Reader& r, qarvo::notifications::Attachment& out);
};
