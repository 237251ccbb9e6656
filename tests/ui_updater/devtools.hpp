#pragma once
// The app's own Chromium seen through its test-only DevTools port: the page targets and
// script run in the app's page (Runtime.evaluate over the target's websocket).

#include "codec/json_document.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace qarvo::ui_updater::testing {

namespace devtools_detail {
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
}  // namespace devtools_detail

// GET on the DevTools endpoint; none while nothing listens yet.
inline std::optional<nlohmann::json> devtools_get(std::uint16_t port, const std::string& target) {
  using namespace devtools_detail;
  try {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    beast::http::request<beast::http::empty_body> req(beast::http::verb::get, target, 11);
    req.set(beast::http::field::host, "127.0.0.1:" + std::to_string(port));
    beast::http::write(socket, req);
    beast::flat_buffer buffer;
    beast::http::response<beast::http::string_body> res;
    beast::http::read(socket, buffer, res);
    return nlohmann::json::parse(res.body());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The app's page target (on the app scheme), when there is one yet.
inline std::optional<nlohmann::json> app_page(std::uint16_t port) {
  auto targets = devtools_get(port, "/json/list");
  if (!targets || !targets->is_array()) return std::nullopt;
  for (const auto& t : *targets)
    if (t.value("type", "") == "page" && t.value("url", "").starts_with("http://app.localhost/")) return t;
  return std::nullopt;
}

struct Evaluated {
  nlohmann::json value;   // the result by value (null for undefined)
  std::string exception;  // the thrown value's description; empty when none was thrown
  bool reached = false;   // false: the target could not be reached
};

// Runs `expression` in the page; a promise is awaited.
inline Evaluated evaluate(std::uint16_t port, const std::string& page_id, const std::string& expression) {
  using namespace devtools_detail;
  Evaluated out;
  try {
    asio::io_context io;
    beast::websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    ws.handshake("127.0.0.1:" + std::to_string(port), "/devtools/page/" + page_id);
    nlohmann::json call = {{"id", 1},
                           {"method", "Runtime.evaluate"},
                           {"params", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}}};
    ws.write(asio::buffer(call.dump()));
    for (;;) {
      beast::flat_buffer buffer;
      ws.read(buffer);
      auto msg = nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
      if (msg.value("id", 0) != 1) continue;
      ws.close(beast::websocket::close_code::normal);
      out.reached = msg.contains("result");
      const auto& result = msg["result"];
      if (result.contains("exceptionDetails")) {
        const auto& details = result["exceptionDetails"];
        out.exception = details.contains("exception") ? details["exception"].value("description", "")
                                                      : details.value("text", "exception");
        if (out.exception.empty() && details.contains("exception"))
          out.exception = details["exception"].value("value", nlohmann::json()).dump();
      } else {
        out.value = result["result"].value("value", nlohmann::json());
      }
      return out;
    }
  } catch (const std::exception& e) {
    out.exception = e.what();
    return out;
  }
}

}  // namespace qarvo::ui_updater::testing
