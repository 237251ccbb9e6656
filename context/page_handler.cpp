#include "context/page_handler.hpp"

#include "codec/text.hpp"
#include "runtime/runtime.hpp"

#include <memory>

namespace qarvo::context {

namespace {

shell::Bytes to_bytes(std::string_view s) { return shell::Bytes(s.begin(), s.end()); }

}  // namespace

std::string page_csp(const SecuritySettings& security, std::span<const std::string> hashes) {
  auto frozen = [&](std::string_view directive) {
    for (const auto& d : security.no_modify)
      if (d == directive) return true;
    return false;
  };
  std::string out;
  for (const auto& [name, sources] : security.csp) {
    if (!out.empty()) out += "; ";
    out += name;
    out += ' ';
    out += sources;
    if (name == "script-src" && !frozen(name))
      for (const auto& h : hashes) {
        out += ' ';
        out += h;
      }
  }
  return out;
}

std::string request_path(std::string_view uri) {
  auto scheme_end = uri.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? uri : uri.substr(scheme_end + 3);
  if (scheme_end != std::string_view::npos) {
    auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  auto cut = rest.find_first_of("?#");
  if (cut != std::string_view::npos) rest = rest.substr(0, cut);
  return codec::text::percent_decode(rest);
}

shell::SchemeResponse serve_page(const shell::AssetProvider& assets, const SecuritySettings& security,
                                 std::string_view scheme, std::string_view uri, const DebugLog& log) {
  std::string path = request_path(uri);
  if (path.ends_with('/')) path.pop_back();
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";

  auto say = [&](const std::string& text) {
    if (log) log(text);
  };
  std::string key = "/" + path;
  auto asset = assets.get(key);
  if (!asset) {
    say("Asset `" + path + "` not found; fallback to " + path + ".html");
    key = "/" + path + ".html";
    asset = assets.get(key);
  }
  if (!asset) {
    say("Asset `" + path + "` not found; fallback to " + path + "/index.html");
    key = "/" + path + "/index.html";
    asset = assets.get(key);
  }
  if (!asset) {
    say("Asset `" + path + "` not found; fallback to index.html");
    key = "/index.html";
    asset = assets.get(key);
  }
  if (!asset)
    return shell::SchemeResponse{500, {{"content-type", "text/plain"}}, to_bytes("Asset `" + path + "` not found")};

  shell::SchemeResponse response;
  response.status = 200;
  response.headers.emplace_back("content-type", asset->mime_type);
  // Only the app's own pages load these files.
  response.headers.emplace_back("access-control-allow-origin", shell::web_origin_of(scheme));
  // Vite names every file it puts under assets/ by its content, so a name never comes to
  // mean other bytes (an updated bundle brings new names): the page's later loads may take
  // them from the browser's memory instead of asking again and compiling them afresh.
  if (key.starts_with("/assets/")) response.headers.emplace_back("cache-control", "max-age=31536000, immutable");
  if (key.ends_with(".html")) {
    auto hashes = assets.csp_hashes(key);
    response.headers.emplace_back("content-security-policy", page_csp(security, hashes));
  }
  response.body = std::move(asset->bytes);
  return response;
}

shell::SchemeHandler page_handler(const AppContext& context, DebugLog log) {
  struct Shared {
    SecuritySettings security;
    std::shared_ptr<shell::AssetProvider> assets;
    DebugLog log;
  };
  auto shared = std::make_shared<const Shared>(Shared{context.config.security, context.assets, std::move(log)});
  return [shared](shell::App& app, shell::SchemeRequest request, shell::SchemeResponder responder) {
    auto scheme_end = request.uri.find("://");
    std::string scheme = scheme_end == std::string::npos ? std::string("app") : request.uri.substr(0, scheme_end);
    // The app's own provider (an updater's over the built-in files) comes first.
    std::shared_ptr<const shell::AssetProvider> provider = app.assets();
    if (!provider) provider = shared->assets;
    if (!provider) {
      responder.respond(
          shell::SchemeResponse{500, {{"content-type", "text/plain"}}, to_bytes("no UI files installed")});
      return;
    }
    // Decompressing a large bundle takes tens of milliseconds, and every page call waits
    // for the window thread: keep it off there, whichever provider has the file.
    rt::post_blocking(app.runtime().blocking_executor(),
                      [shared, provider = std::move(provider), scheme = std::move(scheme), uri = std::move(request.uri),
                       responder = std::move(responder)]() mutable {
                        responder.respond(serve_page(*provider, shared->security, scheme, uri, shared->log));
                      });
  };
}

}  // namespace qarvo::context
