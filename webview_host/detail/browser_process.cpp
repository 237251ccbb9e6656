#include "webview_host/detail/browser_process.hpp"

#include "codec/json.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace qarvo::webview_host::detail {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool is_high(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string without_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    // Backslashes occur only in strings, as escapes: each is taken whole.
    const auto unit = text[i + 1] == 'u' ? codec::json::scan::hex4(text, i + 2) : std::nullopt;
    if (!unit) {
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (is_high(*unit) && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
      if (auto next = codec::json::scan::hex4(text, i + 8); next && is_low(*next)) {
        out.append(text.substr(i, 12));
        i += 12;
        continue;
      }
    }
    if (is_high(*unit) || is_low(*unit)) out.append("\\ufffd");
    else out.append(text.substr(i, 6));
    i += 6;
  }
  return out;
}

std::optional<Json> read_binding_call(std::string_view text) {
  static constexpr std::string_view kHead = R"({"method":"Runtime.bindingCalled",)";
  static constexpr std::string_view kPayload = R"("payload":")";
  if (!text.starts_with(kHead)) return std::nullopt;
  // A quote inside a string is escaped, so this is the key itself.
  const auto key = text.find(kPayload, kHead.size());
  if (key == std::string_view::npos) return std::nullopt;
  // The payload is read by the same string reader as every other JSON text, from its
  // opening quote; `end` is left on its closing quote.
  const std::size_t open = key + kPayload.size() - 1;
  codec::json::Reader reader(text.substr(open));
  std::string payload;
  if (!reader.read_string(payload)) return std::nullopt;
  const std::size_t end = open + reader.offset() - 1;
  // Another "payload" key after it (a duplicate, or the one in "params" when this one sits
  // elsewhere) makes the general reader's value differ: such text is left to it.
  static constexpr std::string_view kKey = R"("payload")";
  for (auto at = text.find(kKey, end + 1); at != std::string_view::npos; at = text.find(kKey, at + 1)) {
    const auto after = text.find_first_not_of(" \t\n\r", at + kKey.size());
    if (after != std::string_view::npos && text[after] == ':') return std::nullopt;
  }
  // The rest, with the payload's string left empty, is small.
  std::string rest;
  rest.reserve(text.size() - (end - key));
  rest.append(text.substr(0, key + kPayload.size()));
  rest.append(text.substr(end));
  auto msg = Json::parse(rest, nullptr, false);
  if (!msg.is_object()) return std::nullopt;
  auto params = msg.find("params");
  if (params == msg.end() || !params->is_object()) return std::nullopt;
  auto slot = params->find("payload");
  if (slot == params->end() || !slot->is_string() || !slot->get_ref<const std::string&>().empty()) return std::nullopt;
  *slot = std::move(payload);
  return msg;
}

Result<std::shared_ptr<BrowserProcess>> BrowserProcess::launch(const LaunchSpec& spec, EventFn on_event,
                                                               std::function<void()> on_exit) {
  if (::access(spec.executable.c_str(), X_OK) != 0)
    return fail("Could not find the webview runtime, make sure it is installed");

  // Sockets rather than pipes so a write to a dead browser fails with EPIPE
  // instead of raising SIGPIPE in the whole app.
  int cmd[2], reply[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, cmd) != 0)
    return fail(std::string("WebView2 error: socketpair: ") + std::strerror(errno));
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, reply) != 0) {
    ::close(cmd[0]);
    ::close(cmd[1]);
    return fail(std::string("WebView2 error: socketpair: ") + std::strerror(errno));
  }
  ::shutdown(cmd[0], SHUT_RD);
  ::shutdown(reply[0], SHUT_WR);
  int log_fd = ::open(spec.log_path.empty() ? "/dev/null" : spec.log_path.c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log_fd < 0) log_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

  // Everything the child needs is prepared here: after fork only async-signal-safe calls.
  std::vector<std::string> argv_store;
  argv_store.push_back(spec.executable);
  argv_store.insert(argv_store.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    auto replaced = [&](const std::string& o) { return entry.starts_with(o.substr(0, o.find('=') + 1)); };
    if (std::none_of(spec.env.begin(), spec.env.end(), replaced)) env_store.emplace_back(entry);
  }
  env_store.insert(env_store.end(), spec.env.begin(), spec.env.end());
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  auto self = std::shared_ptr<BrowserProcess>(new BrowserProcess());
  self->on_event_ = std::move(on_event);
  self->on_exit_ = std::move(on_exit);
  self->to_browser_ = cmd[0];
  self->from_browser_ = reply[0];
  int child_cmd = cmd[1], child_reply = reply[1];
  pid_t parent = ::getpid();

  std::promise<int> started;  // pid, or -errno
  auto started_future = started.get_future();
  // The fork happens on the reader thread: the browser's parent-death signal is tied
  // to the thread that forked it, and this thread lives exactly as long as the pipe.
  self->reader_ =
      std::thread([raw = self.get(), &started, &argv, &envp, child_cmd, child_reply, log_fd, null_in, parent] {
        pid_t pid = ::fork();
        if (pid == 0) {
          // Move every fd we keep to 10 and above first, so no dup2 below lands on one of them.
          int c = ::fcntl(child_cmd, F_DUPFD, 10);
          int r = ::fcntl(child_reply, F_DUPFD, 10);
          int l = ::fcntl(log_fd, F_DUPFD, 10);
          int n = ::fcntl(null_in, F_DUPFD, 10);
          if (c < 0 || r < 0 || l < 0 || n < 0) ::_exit(127);
          if (::dup2(n, 0) < 0 || ::dup2(l, 1) < 0 || ::dup2(l, 2) < 0 || ::dup2(c, 3) < 0 || ::dup2(r, 4) < 0)
            ::_exit(127);
          ::close_range(5, ~0U, 0);
          ::setpgid(0, 0);
          ::prctl(PR_SET_PDEATHSIG, SIGKILL);
          if (::getppid() != parent) ::_exit(127);
          sigset_t none;
          sigemptyset(&none);
          ::sigprocmask(SIG_SETMASK, &none, nullptr);
          ::execve(argv[0], argv.data(), envp.data());
          ::_exit(127);
        }
        started.set_value(pid < 0 ? -errno : pid);
        if (pid < 0) return;
        raw->read_loop(raw->from_browser_);
      });
  int pid = started_future.get();
  ::close(child_cmd);
  ::close(child_reply);
  ::close(log_fd);
  ::close(null_in);
  if (pid < 0) {
    self->reader_.join();
    close_fd(self->to_browser_);
    close_fd(self->from_browser_);
    self->exited_ = true;
    return fail(std::string("WebView2 error: fork: ") + std::strerror(-pid));
  }
  self->pid_ = pid;
  ::setpgid(pid, pid);  // also from here, so the group exists before anyone signals it
  // The dispatcher keeps the process object alive until it stops, so a callback that
  // drops the last outside reference does not pull the object from under it.
  self->dispatcher_ = std::thread([keep = self] { keep->dispatch_loop(); });
  return self;
}

BrowserProcess::~BrowserProcess() { shutdown(std::chrono::seconds(2)); }

void BrowserProcess::read_loop(int fd) {
  std::string buffer;
  std::vector<char> chunk(1 << 16);
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::size_t old = buffer.size();
    buffer.append(chunk.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t pos = buffer.find('\0', old); pos != std::string::npos; pos = buffer.find('\0', start)) {
      handle_message(std::string_view(buffer).substr(start, pos - start));
      start = pos + 1;
    }
    buffer.erase(0, start);
  }
  pipe_closed_ = true;
  reap();
}

void BrowserProcess::reap() {
  // The pipe closing means the browser is going; give it a moment to exit on its own.
  int status = 0;
  bool done = false;
  for (int i = 0; i < 200 && !done; ++i) {
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) done = true;
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-pid_, SIGKILL);  // helpers left in the group, or the browser itself
  if (!done) ::waitpid(pid_, &status, 0);
  std::optional<std::string> failure;
  if (!done || WIFSIGNALED(status)) failure = "killed by signal " + std::to_string(done ? WTERMSIG(status) : SIGKILL);
  else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) failure = "exit code " + std::to_string(WEXITSTATUS(status));
  std::map<std::int64_t, ReplyFn> pending;
  {
    std::lock_guard lock(mu_);
    if (!close_asked_) failure_ = std::move(failure);
    pending.swap(pending_);
    exited_ = true;
    for (auto& [id, fn] : pending) {
      if (fn) queue_.push_back([fn = std::move(fn)] { fn(fail("the browser process is gone")); });
    }
    queue_.push_back([this] {
      if (on_exit_) on_exit_();
    });
  }
  cv_.notify_all();
}

void BrowserProcess::handle_message(std::string_view text) {
  auto msg = read_binding_call(text).value_or(Json());
  if (msg.is_null()) msg = Json::parse(text.begin(), text.end(), nullptr, false);
  if (msg.is_discarded()) {
    const std::string repaired = without_lone_surrogates(text);
    msg = Json::parse(repaired.begin(), repaired.end(), nullptr, false);
  }
  if (!msg.is_object()) return;
  std::lock_guard lock(mu_);
  if (auto it = msg.find("id"); it != msg.end() && it->is_number_integer()) {
    auto p = pending_.find(it->get<std::int64_t>());
    if (p == pending_.end()) return;
    auto fn = std::move(p->second);
    pending_.erase(p);
    if (!fn) return;
    if (auto err = msg.find("error"); err != msg.end()) {
      std::string text_ = err->is_object() ? err->value("message", std::string("error")) : "error";
      queue_.push_back([fn = std::move(fn), text_ = std::move(text_)] { fn(fail(text_)); });
    } else {
      auto result = msg.value("result", Json::object());
      queue_.push_back([fn = std::move(fn), result = std::move(result)] { fn(result); });
    }
  } else {
    queue_.push_back([this, msg = std::move(msg)] {
      if (on_event_) on_event_(msg);
    });
  }
  cv_.notify_all();
}

void BrowserProcess::dispatch_loop() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !queue_.empty() || stopping_; });
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
}

void BrowserProcess::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_all();
}

void BrowserProcess::send(const std::string& method, Json params, const std::string& session, ReplyFn done) {
  Json msg = {{"method", method}, {"params", std::move(params)}};
  if (!session.empty()) msg["sessionId"] = session;
  {
    std::lock_guard lock(mu_);
    if (exited_ || pipe_closed_) {
      if (done) queue_.push_back([done = std::move(done)] { done(fail("the browser process is gone")); });
      cv_.notify_all();
      return;
    }
    auto id = next_id_++;
    msg["id"] = id;
    if (done) {
      // Errors name the command they answer.
      done = [done = std::move(done), method](Reply r) {
        if (!r) return done(fail(method + ": " + r.error()));
        done(std::move(r));
      };
    }
    pending_[id] = std::move(done);
  }
  std::string text = msg.dump(-1, ' ', false, Json::error_handler_t::replace);
  text.push_back('\0');
  std::lock_guard lock(write_mu_);
  std::size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::send(to_browser_, text.data() + off, text.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the reader sees the end and fails what is pending
    off += static_cast<std::size_t>(n);
  }
}

BrowserProcess::Reply BrowserProcess::call(const std::string& method, Json params, const std::string& session,
                                           std::chrono::milliseconds limit) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  send(method, std::move(params), session, [promise](Reply r) { promise->set_value(std::move(r)); });
  if (future.wait_for(limit) != std::future_status::ready) return fail(method + " timed out");
  return future.get();
}

std::optional<std::string> BrowserProcess::failure() const {
  std::lock_guard lock(mu_);
  return failure_;
}

void BrowserProcess::shutdown(std::chrono::milliseconds grace) {
  close_asked_ = true;
  if (pid_ > 0 && !exited_) {
    send("Browser.close", Json::object());
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, grace, [&] { return exited_.load(); })) {
      lock.unlock();
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      lock.lock();
      cv_.wait(lock, [&] { return exited_.load(); });
    }
  }
  if (reader_.joinable()) {
    if (reader_.get_id() == std::this_thread::get_id()) reader_.detach();
    else reader_.join();
  }
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (dispatcher_.joinable()) {
    if (dispatcher_.get_id() == std::this_thread::get_id()) dispatcher_.detach();
    else dispatcher_.join();
  }
  std::lock_guard lock(write_mu_);
  close_fd(to_browser_);
  close_fd(from_browser_);
}

}  // namespace qarvo::webview_host::detail
