#pragma once
// The one-shot HTTP/1.1 listener on 127.0.0.1 that receives the browser's return from an
// external sign-in: it answers the callback with a short page or a redirect, hands the
// code (or the provider's error) on, and ends. Anything else gets a 404 and the wait
// goes on, for 600 seconds in all and 5 seconds a request.

#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qarvo::app::accounts {

struct OAuthCallback {
  std::string provider;  // "google" or "apple"
  std::optional<std::string> code;
  std::optional<std::string> error;
  std::optional<std::string> done;  // an http(s) address to send the browser to
  bool operator==(const OAuthCallback&) const = default;
};

// application/x-www-form-urlencoded pairs: "+" is a space, escapes decoded, invalid
// UTF-8 replaced.
std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view query);
// The value of the first pair named "done", untrimmed.
std::optional<std::string> find_done_param(const std::vector<std::pair<std::string, std::string>>& pairs);

// The request head as text. None for anything but "GET /google" or "GET /apple" with a
// usable code or error, for a request line longer than 16,383 bytes, and for a Host
// header that names anything but 127.0.0.1: a page elsewhere that got the browser to
// resolve its own name to this address must not reach the listener.
std::optional<OAuthCallback> parse_callback_request(std::string_view text);

inline constexpr std::string_view kNotFoundAnswer =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// The 302 to `done` when there is one, else the 200 page.
std::string callback_answer(const OAuthCallback& callback);

struct ListenerLimits {
  rt::Clock* clock = &rt::system_clock();
  std::chrono::seconds overall{600};
  std::chrono::seconds per_request{5};
};

// A listener on 127.0.0.1 with a port the system chose, or none.
std::optional<boost::asio::ip::tcp::acceptor> bind_loopback_listener(const rt::Executor& executor);

// Serves connections one after the other until a callback arrived (then `on_callback`
// runs once) or the overall limit passed. Errors are dropped; nothing is logged.
rt::Task<void> oauth_loopback_server(boost::asio::ip::tcp::acceptor acceptor,
                                     std::function<void(const OAuthCallback&)> on_callback, ListenerLimits limits);

}  // namespace qarvo::app::accounts
