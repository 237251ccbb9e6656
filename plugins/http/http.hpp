#pragma once
// The "http" plugin: the page's requests to the external services the permission
// table names, through the project's HTTP client, bodies streamed piece by piece.
//
// Page side (window.__QARVO_SHELL__.invoke):
//   plugin:http|fetch             {method?, url, headers?: [[name, value], ...] or {name: value},
//                                  body?: bytes|text}
//                                  -> rid (nothing is sent yet)
//   plugin:http|fetch_send        {rid} -> {status, url, headers: [[name, value], ...], rid}
//   plugin:http|fetch_read_body   {rid} -> raw bytes: the next piece; an empty answer
//                                  is the body's end
//   plugin:http|fetch_cancel      {rid} -> null; a waiting fetch_send fails "Request cancelled"
//   plugin:http|fetch_cancel_body {rid} -> null; the transfer stops
//
// Every address, the first and each redirect's, must pass the scopes of the command's
// grants; an address outside them answers "url not allowed on the configured scope: <url>".

#include "net/http.hpp"
#include "plugins/acl/acl.hpp"
#include "shell/app.hpp"

#include <memory>

namespace qarvo::plugins::http {

struct HttpOptions {
  // The client's settings; tests add their authority and name pins here.
  net::ClientSettings client;
  // The service's media origin the app uses, which the table's media grants follow.
  std::string media_origin = std::string(acl::kBuiltInMediaOrigin);
  // The third parties' hosts the app is configured with, which the table's map, geocoder and
  // IP-location grants follow.
  acl::OutsideHosts outside;
  unsigned max_redirects = 5;
};

std::unique_ptr<shell::Plugin> make_http_plugin(HttpOptions options);

}  // namespace qarvo::plugins::http
