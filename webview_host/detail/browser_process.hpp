#pragma once
// One Chromium process and its DevTools pipe: launch, NUL-framed JSON messages both
// ways, command replies matched by id, and every event handed to one dispatcher
// thread in arrival order. Handlers running there must never wait for a reply.

#include "codec/json_document.hpp"
#include "codec/result.hpp"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qarvo::webview_host::detail {

// A DevTools message with every unpaired UTF-16 surrogate escape ("\udc80" without its
// other half) turned into U+FFFD. Chromium writes a binary request body into `postData`
// that way; a strict JSON reader refuses the whole message, and the paused request it
// announces would wait for ever. The body's bytes come whole in `postDataEntries`.
std::string without_lone_surrogates(std::string_view text);

// A page's binding call ("Runtime.bindingCalled") with its payload string taken by the
// strict JSON reader's string read, which copies plain text a run at a time, rather than
// by the general reader, which builds a string one character at a time: a call carrying a
// page of rows spent more time there than in SQLite. The same value as the general reader
// gives; nothing when the text is no such message or holds anything the general reader
// would refuse or repair (it then reads it as before).
std::optional<nlohmann::json> read_binding_call(std::string_view text);

using codec::fail;
using codec::Result;

using Json = nlohmann::json;

struct LaunchSpec {
  std::string executable;
  std::vector<std::string> args;  // without argv[0]
  std::string log_path;           // empty: /dev/null
  // "NAME=value" entries that replace or add to the environment the browser inherits.
  std::vector<std::string> env;
};

class BrowserProcess : public std::enable_shared_from_this<BrowserProcess> {
 public:
  // Result of a command: the "result" object, or the protocol's error message.
  using Reply = Result<Json>;
  using ReplyFn = std::function<void(Reply)>;
  using EventFn = std::function<void(const Json& message)>;

  // Starts the browser. `on_event` and `on_exit` run on the dispatcher thread;
  // `on_exit` once, after the pipe closed and the process was reaped.
  static Result<std::shared_ptr<BrowserProcess>> launch(const LaunchSpec& spec, EventFn on_event,
                                                        std::function<void()> on_exit);
  ~BrowserProcess();
  BrowserProcess(const BrowserProcess&) = delete;

  // Sends a command without waiting; `done` (optional) runs on the dispatcher thread.
  void send(const std::string& method, Json params, const std::string& session = {}, ReplyFn done = {});
  // Sends a command and waits for its reply (never from the dispatcher thread).
  Reply call(const std::string& method, Json params, const std::string& session = {},
             std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Runs `fn` on the dispatcher thread after everything queued so far.
  void post(std::function<void()> fn);

  pid_t pid() const { return pid_; }
  bool running() const { return !exited_; }
  // Once it has exited: why, when it ended on its own other than cleanly ("killed by
  // signal 9", "exit code 3"); none after a clean exit or one we asked for.
  std::optional<std::string> failure() const;
  bool on_dispatcher_thread() const { return std::this_thread::get_id() == dispatcher_.get_id(); }
  // Asks the browser to close, waits up to `grace`, then kills its process group.
  void shutdown(std::chrono::milliseconds grace = std::chrono::seconds(3));

 private:
  BrowserProcess() = default;
  void read_loop(int fd);
  void dispatch_loop();
  void handle_message(std::string_view text);
  void reap();

  pid_t pid_ = -1;
  int to_browser_ = -1;
  int from_browser_ = -1;
  EventFn on_event_;
  std::function<void()> on_exit_;

  std::mutex write_mu_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::map<std::int64_t, ReplyFn> pending_;
  std::int64_t next_id_ = 1;
  std::atomic<bool> exited_{false};
  std::atomic<bool> close_asked_{false};
  std::optional<std::string> failure_;
  std::atomic<bool> pipe_closed_{false};
  std::thread reader_;
  std::thread dispatcher_;
};

}  // namespace qarvo::webview_host::detail
