#pragma once
// The desktop's notification service: show a toast, hear of its click and its end,
// list and close the toasts this process showed. On Linux it is the freedesktop
// notification server on the session bus (org.freedesktop.Notifications); without a
// session bus the service stays quiet: toasts go nowhere, the list is empty.
//
// A toast is handed over as the toast document the app builds,
//   <toast><visual><binding template="ToastGeneric"><text>T</text><text>B</text></binding></visual></toast>
// with T and B escaped for XML; a document whose texts are not valid UTF-8 or hold
// characters XML 1.0 does not allow is refused, as the document loader would.

#include "codec/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qarvo::platform {

// A failed call into the service: a result code and the service's message. `text()`
// is the form the UI is told, "Error { code: HRESULT(0x80004005), message: \"...\" }".
struct NotificationServiceError {
  std::uint32_t code = 0x80004005;  // a failure the service reported, whatever its kind
  std::string message;
  std::string text() const;
};

// The code of a toast document the loader refuses.
inline constexpr std::uint32_t kToastDocumentRefused = 0xC00CE508;

// What a shown toast reports. Each runs on the service's own thread, at most once,
// and never while the service holds a lock of its own.
struct ToastEvents {
  std::function<void()> activated;                       // the user clicked it (it then leaves the list)
  std::function<void()> dismissed;                       // it left the list otherwise: closed, or pushed out
  std::function<void(NotificationServiceError)> failed;  // the service did not take it
};

struct Toast {
  std::string document;
  std::string tag;
  std::optional<std::string> group;
};

// A toast of the app the service still shows or keeps.
struct ListedToast {
  std::string tag;
  std::string group;  // empty without one
};

class NotificationService {
 public:
  virtual ~NotificationService() = default;
  // Checks the document and hands the toast over; never waits for the service. A
  // toast with the tag and group of a listed one takes its place.
  virtual codec::Status<NotificationServiceError> show(const std::string& app_id, Toast toast, ToastEvents events) = 0;
  // The app's toasts, oldest first.
  virtual codec::Result<std::vector<ListedToast>, NotificationServiceError> list(const std::string& app_id) = 0;
  // These wait for the service (up to the call limit): not for the window thread.
  virtual codec::Status<NotificationServiceError> clear(const std::string& app_id) = 0;
  // Closes the app's toasts with exactly this tag and group; none is not a failure.
  virtual codec::Status<NotificationServiceError> remove(const std::string& tag, const std::string& group,
                                                         const std::string& app_id) = 0;
};

struct NotificationServiceOptions {
  // The sender's name the desktop shows, asked afresh for every toast on the service's
  // own thread (the app's disguise may change it while the app runs).
  std::function<std::string()> display_name;
  // The desktop entry (file name without ".desktop") the toasts belong to.
  std::string desktop_entry;
  // A bus address instead of the session bus (tests run a bus of their own).
  std::optional<std::string> bus_address;
  // How long one call may wait for the service.
  std::chrono::milliseconds call_limit = std::chrono::seconds(5);
  // The most toasts kept listed; the oldest leaves (reported as dismissed) beyond it.
  std::size_t max_listed = 256;
  // Where the one line about a missing session bus goes.
  std::ostream* log = nullptr;
};

// Connects in the background: the call itself never waits for the bus.
std::shared_ptr<NotificationService> open_notification_service(NotificationServiceOptions options);

}  // namespace qarvo::platform
