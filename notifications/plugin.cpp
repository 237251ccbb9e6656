/*
 * Runs the page's notification commands against the desktop's notification service and routes the
 * service's reports back to the app. The plugin's handle picks a coroutine by command name and
 * spawns it; the coroutine reads the arguments, works through the shared Center and answers
 * through the call's responder. Showing is posted to the window thread, while listing and removing
 * run on the blocking executor. The Center keeps a record of each toast under its tag, filed
 * before the toast is handed over and dropped when the service reports it gone or a command
 * removes it. Commands are refused until setup has attached the app.
 */
#include "notifications/notifications.hpp"

#include "codec/text.hpp"
#include "runtime/runtime.hpp"

#include <atomic>
#include <iostream>
#include <map>
#include <mutex>

namespace qarvo::notifications {

namespace detail {
std::string_view page_script_template();  // generated from page_script.js
}

// ---------------------------------------------------------------- texts

std::string NotificationError::text() const {
  return kind_ == Kind::io ? text_ : "failed to show notification: " + text_;
}

// Puts the raw text inside the kind's wrapper, without the prefix that text() adds, so the console
// line does not say twice that showing failed.
std::string NotificationError::debug() const {
  return (kind_ == Kind::io ? "Io(" : "Show(") + codec::text::debug_quoted(text_) + ")";
}

// The switch has no default, which lets a compiler warn when a new state is left out. The return
// after it covers a value outside the enumerators, where the function would otherwise end without
// a result.
std::string_view permission_text(PermissionState state) {
  switch (state) {
    case PermissionState::granted: return "granted";
    case PermissionState::denied: return "denied";
    case PermissionState::prompt: return "prompt";
    case PermissionState::prompt_with_rationale: return "prompt-with-rationale";
  }
  return "denied";
}

// Makes a single pass over the input, so the ampersand of an entity just written is never escaped
// again: a<b becomes a&lt;b, and an input that already reads &lt; becomes &amp;lt;.
std::string escape_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string notification_tag(std::int32_t id) { return std::to_string(id); }

// Both texts go through escape_xml, so markup in a title or body is shown as text and cannot end
// its element early. An empty title still yields its text element, which keeps the body in second
// place.
std::string toast_document(std::string_view title, std::string_view body) {
  return "<toast><visual><binding template=\"ToastGeneric\"><text>" + escape_xml(title) + "</text><text>" +
         escape_xml(body) + "</text></binding></visual></toast>";
}

// The comparison is exact: backslashes, lower case and the very end of the path. A folder ending
// in \target\debug\deps or /target/debug gets the configured identifier.
std::string toast_app_id(std::string_view folder, std::string_view app_identifier) {
  if (folder.ends_with("\\target\\debug") || folder.ends_with("\\target\\release"))
    return std::string(kDevelopmentAppId);
  return std::string(app_identifier);
}

std::string page_script(bool windows_flag) {
  std::string script(detail::page_script_template());
  constexpr std::string_view placeholder = "__TEMPLATE_windows__";
  const std::string flag = windows_flag ? "true" : "false";
  // Each search starts behind the flag just written, so the loop always moves forward and every
  // placeholder is replaced, however many the template holds.
  for (auto at = script.find(placeholder); at != std::string::npos; at = script.find(placeholder, at + flag.size()))
    script.replace(at, placeholder.size(), flag);
  return script;
}

namespace {

using shell::OrderedJson;

// A shown notification as the app remembers it: the texts the toast shows, which the
// desktop's list does not give back. `serial` tells two showings of one tag apart.
struct ActiveToastRecord {
  std::int32_t id = 0;
  std::string title;
  std::string body;
  std::optional<std::string> group;
  std::uint64_t serial = 0;
};

// The plugin's state, shared by its commands, the window thread and the service's
// reports.
class Center {
 public:
  explicit Center(PluginOptions options) : options_(std::move(options)) {}

  shell::App* app() const { return app_.load(); }
  void attach(shell::App& app) { app_.store(&app); }
  void detach_service() { options_.service.reset(); }
  platform::NotificationService* service() const { return options_.service.get(); }

  // Asks for the executable's path anew at each call and fails with an Io error when there is
  // none, which also covers options that carry no path function. Commands and setup share this, so
  // they agree on the id a toast is filed under.
  codec::Result<std::string, NotificationError> app_id() const {
    auto exe = options_.executable_path ? options_.executable_path() : std::nullopt;
    if (!exe) return codec::fail(NotificationError::io("the path of the running executable is not available"));
    return toast_app_id(exe->parent_path().string(), options_.app_identifier);
  }

  // The process's notification identity is fixed once, by the first caller. Windows
  // files the process under it; a freedesktop server knows a sender only by what each
  // toast carries (its desktop entry), so here it is kept and nothing more.
  void ensure_process_app_id(const std::string& id) {
    std::call_once(process_app_id_once_, [&] { process_app_id_ = id; });
  }

  // On the window thread: files the record and hands the toast to the desktop.
  static void show(const std::shared_ptr<Center>& self, NotificationData data, const std::string& app_id) {
    // Only an absent title falls back to the product name; a title given as an empty string stays
    // empty.
    std::string title = data.title ? *data.title : self->options_.product_name.value_or("");
    std::string body = data.body.value_or("");
    std::string tag = notification_tag(data.id);
    // Each showing gets its own number, so a late report about an earlier toast cannot be taken
    // for one about its successor under the same tag.
    const std::uint64_t serial = self->next_serial_++;
    {
      // The record is filed before the service is called, so a report that comes in at once
      // already finds it. The lock ends with this block: forget takes the same non-recursive mutex
      // and may be reached from a report made during the show call.
      std::lock_guard lock(self->active_mu_);
      self->active_[tag] = ActiveToastRecord{data.id, title, body, data.group, serial};
    }
    {
      std::lock_guard lock(self->live_mu_);
      self->live_[tag] = serial;
    }
    // The handlers are given to a service that this object itself holds. A shared pointer in them
    // could keep both alive for good; with a weak one, a report that comes after the state is gone
    // does nothing.
    std::weak_ptr<Center> weak = self;
    platform::ToastEvents events;
    events.activated = [weak, tag, group = data.group, serial] {
      if (auto c = weak.lock()) c->on_activated(c, tag, group, serial);
    };
    events.dismissed = [weak, tag, serial] {
      if (auto c = weak.lock()) c->forget(tag, serial);
    };
    events.failed = [weak, tag, serial](platform::NotificationServiceError error) {
      if (auto c = weak.lock()) {
        c->forget(tag, serial);
        c->report_show_failure(error);
      }
    };
    auto* service = self->service();
    if (!service) return;
    // A refusal returned here and the failed event end the same way: the record filed above is
    // withdrawn and the failure goes to the error stream.
    auto shown = service->show(app_id, {toast_document(title, body), tag, data.group}, std::move(events));
    if (!shown) {
      self->forget(tag, serial);
      self->report_show_failure(shown.error());
    }
  }

  // A toast that left the desktop: its record goes too, unless the tag was shown again.
  void forget(const std::string& tag, std::uint64_t serial) {
    {
      std::lock_guard lock(live_mu_);
      live_.erase(tag);
    }
    std::lock_guard lock(active_mu_);
    // Suppose tag 7 was shown with serial 1 and again with serial 2. The dismissal of the first
    // showing finds serial 2 in the record and leaves it alone; only a report carrying serial 2
    // removes it.
    if (auto it = active_.find(tag); it != active_.end() && it->second.serial == serial) active_.erase(it);
  }

  // Drops the record on the thread that reports the click, then queues the window work. The queued
  // function holds a shared pointer, so the state outlives the wait even if the plugin goes first.
  void on_activated(const std::shared_ptr<Center>& self, const std::string& tag, std::optional<std::string> group,
                    std::uint64_t serial) {
    forget(tag, serial);
    auto* app = this->app();
    if (!app) return;
    app->run_on_window_thread([self, group = std::move(group)] { self->on_clicked(group); });
  }

  // On the window thread: the main window comes back, then the UI hears the group.
  void on_clicked(const std::optional<std::string>& group) {
    auto* app = this->app();
    if (!app) return;
    if (auto main = app->webview("main")) {
      static_cast<void>(main->set_visible(true));
      static_cast<void>(main->focus());
    }
    if (group) app->emit(kClickedEvent, Json(*group));
  }

  // The line is built whole and written in one insertion, then flushed. Without a configured
  // stream it goes to standard error.
  void report_show_failure(const platform::NotificationServiceError& error) {
    const std::string line =
        "Qarvo failed to show Windows toast: " + NotificationError::show(error.text()).debug() + "\n";
    std::ostream& out = options_.err ? *options_.err : std::cerr;
    out << line << std::flush;
  }

  // Joins the desktop's list, which decides what is listed, with the records, which supply id,
  // title and body. It waits for the desktop, so it belongs on the blocking executor.
  codec::Result<OrderedJson, NotificationError> list_active() {
    auto id = app_id();
    if (!id) return codec::fail(id.take_error());
    std::lock_guard commands(commands_mu_);
    auto* service = this->service();
    std::vector<platform::ListedToast> listed;
    if (service) {
      auto got = service->list(*id);
      if (!got) return codec::fail(NotificationError::show(got.error().text()));
      listed = std::move(got.value());
    }
    OrderedJson out = OrderedJson::array();
    // Taken only after the desktop has answered, so a toast being shown on the window thread waits
    // for the merge below at most.
    std::lock_guard lock(active_mu_);
    for (auto& toast : listed) {
      ActiveNotification n;
      n.tag = toast.tag;
      // The service reports a missing group as an empty string; it stays absent here and so
      // becomes null in the answer.
      if (!toast.group.empty()) n.group = toast.group;
      if (auto it = active_.find(toast.tag); it != active_.end()) {
        n.id = it->second.id;
        n.title = it->second.title;
        n.body = it->second.body;
      }
      out.push_back(to_json(n));
    }
    return out;
  }

  // No list means every toast, while an empty list removes nothing and succeeds. The references
  // are handled in order and the first refusal ends the work, so toasts removed before it stay
  // removed.
  codec::Status<NotificationError> remove_active(const std::optional<std::vector<ActiveNotificationRef>>& refs) {
    auto id = app_id();
    if (!id) return codec::fail(id.take_error());
    // One listing or removal at a time; the record lock itself is held only for a copy
    // or an update, never while the desktop is asked, so showing a toast on the window
    // thread never waits for the desktop.
    std::lock_guard commands(commands_mu_);
    auto* service = this->service();
    if (!refs) {
      if (service) {
        if (auto cleared = service->clear(*id); !cleared)
          return codec::fail(NotificationError::show(cleared.error().text()));
      }
      std::lock_guard lock(active_mu_);
      active_.clear();
      return codec::Done{};
    }
    for (const auto& ref : *refs) {
      // The tag wins when both are given: id 5 with tag "9" removes toast 9, and id 5 alone
      // removes tag "5".
      const std::string key = ref.tag ? *ref.tag : notification_tag(ref.id);
      std::string group;
      {
        std::lock_guard lock(active_mu_);
        // The desktop is asked with tag and group together, but the page sends no group, so it
        // comes from the record. It is copied out so that the lock can be released before the
        // call. A toast without a record or group is asked for with an empty one.
        if (auto it = active_.find(key); it != active_.end() && it->second.group) group = *it->second.group;
      }
      if (service) {
        if (auto removed = service->remove(key, group, *id); !removed)
          return codec::fail(NotificationError::show(removed.error().text()));
      }
      // Reached only when the desktop did not refuse, so a toast whose removal failed keeps its
      // record and can be removed by a later call.
      std::lock_guard lock(active_mu_);
      active_.erase(key);
    }
    return codec::Done{};
  }

 private:
  PluginOptions options_;
  // Null until setup succeeds; the command coroutines test it first and refuse the call while it
  // is null.
  std::atomic<shell::App*> app_{nullptr};
  std::once_flag process_app_id_once_;
  std::string process_app_id_;
  std::atomic<std::uint64_t> next_serial_{1};
  // Guards active_. Where commands_mu_ is needed too, that one is taken first; keep this order, or
  // two threads can block each other.
  std::mutex active_mu_;
  std::map<std::string, ActiveToastRecord> active_;
  std::mutex live_mu_;
  std::map<std::string, std::uint64_t> live_;
  std::mutex commands_mu_;
};

// ---------------------------------------------------------------- command tasks

constexpr std::string_view kStateMissing = "state not managed: NotificationState";

// Returns void so that a coroutine can write co_return reject(...), which refuses the call and
// leaves in one statement.
void reject(shell::Responder& responder, const std::string& text) { responder.reject(Json(text)); }

// Checks in order the attached app, the arguments and the app id, and answers with the first
// failure. The center is taken by value, so the coroutine's frame keeps the state alive while it
// runs.
rt::Task<void> notify_task(std::shared_ptr<Center> center, shell::Invoke call) {
  auto responder = std::move(call.responder);
  auto* app = center->app();
  if (!app) co_return reject(responder, std::string(kStateMissing));
  auto data = read_notification_data("notify", "options", call.payload);
  if (!data) co_return reject(responder, data.error());
  auto id = center->app_id();
  if (!id) co_return reject(responder, id.error().text());
  // Must come before the id is moved into the window-thread function below.
  center->ensure_process_app_id(*id);
  auto job = std::make_shared<NotificationData>(std::move(data.value()));
  // The data sits behind a shared pointer because a lambda's captures are const when it runs, and
  // the record is moved out of it. The function is therefore good for one run only.
  app->run_on_window_thread([center, job, id = std::move(id.value())] { Center::show(center, std::move(*job), id); });
  responder.resolve(nullptr);
}

rt::Task<void> get_active_task(std::shared_ptr<Center> center, shell::Invoke call) {
  auto responder = std::move(call.responder);
  auto* app = center->app();
  if (!app) co_return reject(responder, std::string(kStateMissing));
  // spawn_blocking keeps a reference to the executor until it is awaited.
  const auto blocking = app->runtime().blocking_executor();
  auto op = rt::spawn_blocking(blocking, [center] { return center->list_active(); });
  // The listing waits for the desktop on a blocking thread while this coroutine is suspended, so
  // the executor that runs the commands stays free.
  auto listed = co_await std::move(op);
  if (!listed) co_return reject(responder, listed.error().text());
  responder.resolve_ordered(*listed);
}

rt::Task<void> remove_active_task(std::shared_ptr<Center> center, shell::Invoke call) {
  auto responder = std::move(call.responder);
  auto* app = center->app();
  if (!app) co_return reject(responder, std::string(kStateMissing));
  // The whole list is read before anything is removed, so one malformed entry refuses the call and
  // leaves every toast in place.
  auto refs = read_active_refs("remove_active", "notifications", call.payload);
  if (!refs) co_return reject(responder, refs.error());
  auto list = std::move(refs.value());
  const auto blocking = app->runtime().blocking_executor();
  auto op = rt::spawn_blocking(blocking, [center, list = std::move(list)] { return center->remove_active(list); });
  auto removed = co_await std::move(op);
  if (!removed) co_return reject(responder, removed.error().text());
  responder.resolve(nullptr);
}

// Serves both permission commands: asking is answered with the text "granted", checking with the
// boolean true.
rt::Task<void> permission_task(std::shared_ptr<Center> center, shell::Invoke call, bool ask) {
  auto responder = std::move(call.responder);
  if (!center->app()) co_return reject(responder, std::string(kStateMissing));
  // The desktop has no permission prompt: notifications are always allowed.
  if (ask) responder.resolve(Json(std::string(permission_text(PermissionState::granted))));
  else responder.resolve(true);
}

class NotificationPlugin final : public shell::Plugin {
 public:
  explicit NotificationPlugin(PluginOptions options) : center_(std::make_shared<Center>(std::move(options))) {}
  ~NotificationPlugin() override {
    // The service's reports end with it, before the state they report to.
    center_->detach_service();
  }

  std::string name() const override { return "notification"; }
  std::vector<std::string> init_scripts() const override { return {page_script(true)}; }

  // Attaching is the last step, and only with a known app id. If the path is not available the
  // plugin stays loaded, but its commands are refused with the state-missing text.
  void setup(shell::App& app) override {
    auto id = center_->app_id();
    if (!id) {
      std::cerr << "[notifications] notifications are off: " + id.error().text() + "\n";
      return;
    }
    center_->ensure_process_app_id(*id);
    center_->attach(app);
  }

  // Returning false for an unknown name leaves the invoke untouched, since it is moved from only
  // once a command has matched.
  bool handle(shell::App& app, shell::Invoke& invoke) override {
    // Whole names only: the same letters in another case are another command.
    const std::string& name = invoke.command;
    rt::Task<void> (*plain)(std::shared_ptr<Center>, shell::Invoke) = nullptr;
    if (name == "notify") plain = notify_task;
    else if (name == "get_active") plain = get_active_task;
    else if (name == "remove_active") plain = remove_active_task;
    else if (name != "request_permission" && name != "is_permission_granted") return false;
    // Worked out before the invoke is moved, because name is a reference into it.
    const bool ask = name == "request_permission";
    auto task = plain ? plain(center_, std::move(invoke)) : permission_task(center_, std::move(invoke), ask);
    rt::spawn(app.runtime().executor(), std::move(task));
    return true;
  }

 private:
  std::shared_ptr<Center> center_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_notification_plugin(PluginOptions options) {
  return std::make_unique<NotificationPlugin>(std::move(options));
}

}  // namespace qarvo::notifications
