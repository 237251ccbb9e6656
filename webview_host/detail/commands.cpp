// The command transport. A call arrives through a page binding (the quickest way from a
// page to us the engine has: no request interception, no network stack) and is served
// exactly as a request to the ipc scheme would be, so the shell's origin and frame
// checks, answer forms and CORS rule apply unchanged. Answers, events and channel
// messages go back as deliveries, sent at once by the thread that has them, without a
// hop to another thread; whatever piles up meanwhile leaves in one evaluate.

#include "webview_host/detail/engine.hpp"
#include "webview_host/schemes.hpp"

#include <charconv>
#include <random>

namespace qarvo::webview_host::detail {

namespace {

constexpr const char* kCommandScheme = "ipc";
// Byte answers above this size are fetched through the scheme instead (measured with
// webview_host_bench: a 2 MiB answer in a script takes about twice a fetch of it).
constexpr std::size_t kLargestInlineBytes = 256 * 1024;
constexpr std::size_t kMostParked = 8;

std::string delivery_prefix() { return "window.__QARVO_SHELL__&&window.__QARVO_SHELL__.deliver("; }

// The delivery that settles the page's call `callback`. A JSON answer's text is
// spliced in as it is (a JSON text is a JavaScript expression); bytes travel as base64,
// or when large as a token the page fetches them by (see Page::park).
std::string answer_script(std::uint64_t callback, shell::SchemeResponse r, const std::string& origin, Page* parking) {
  // The page's fetch would fail without the CORS grant; the bridge must see the same.
  auto allowed = shell::header_value(r.headers, "access-control-allow-origin");
  if (!allowed || (*allowed != "*" && *allowed != origin)) {
    return delivery_prefix() + R"({"kind":"answer","callback":)" + std::to_string(callback) + R"(,"refused":true});)";
  }
  const bool ok = r.status >= 200 && r.status < 300;
  auto type = shell::header_value(r.headers, "content-type").value_or("");
  std::string_view text(reinterpret_cast<const char*>(r.body.data()), r.body.size());
  const bool json = type.starts_with("application/json") && Json::accept(text);
  if (!json && parking && r.body.size() > kLargestInlineBytes) {
    const auto status = ok ? "true" : "false";
    auto parked = parking->park(std::move(r));
    std::string script = delivery_prefix() + R"({"kind":"answer","callback":)" + std::to_string(callback) +
                         R"(,"ok":)" + status + R"(,"raw":true,"fetch":")" + parked.token + '"';
    if (!parked.at.empty()) script += R"(,"at":")" + parked.at + '"';
    return script + "});";
  }
  std::string script = delivery_prefix() + R"({"kind":"answer","callback":)" + std::to_string(callback) + R"(,"ok":)" +
                       (ok ? "true" : "false") + R"(,"raw":)" + (json ? "false" : "true") + R"(,"value":)";
  if (json) {
    script.append(text);
  } else {
    script += '"';
    script += base64_encode(r.body.data(), r.body.size());
    script += '"';
  }
  script += "});";
  return script;
}

}  // namespace

// ---------------------------------------------------------------- the outbox

Page::Parked Page::park(shell::SchemeResponse answer) {
  if (auto engine = engine_.lock(); engine && engine->commands()) {
    Pass pass;
    pass.call.label = label();
    pass.answer = std::move(answer);
    auto token = engine->commands()->issue(std::move(pass));
    if (!token.empty()) return {token, engine->commands()->pass_url(token)};
    answer = std::move(*pass.answer);
  }
  std::lock_guard lock(out_mu_);
  // Not guessable, so no other document can take the answer before its page does.
  std::random_device random;
  const std::uint64_t secret = (std::uint64_t{random()} << 32) | random();
  auto token = std::to_string(next_parked_++) + "-" + std::to_string(secret);
  parked_.emplace_back(token, std::move(answer));
  if (parked_.size() > kMostParked) parked_.pop_front();
  return {token, {}};
}

std::optional<shell::SchemeResponse> Page::unpark(const std::string& token) {
  if (auto engine = engine_.lock(); engine && engine->commands()) {
    // Only this web view's own answers: a pass of another one stays spent.
    if (auto pass = engine->commands()->take(token)) {
      if (pass->answer && pass->call.label == label()) return std::move(pass->answer);
      return std::nullopt;
    }
  }
  std::lock_guard lock(out_mu_);
  for (auto it = parked_.begin(); it != parked_.end(); ++it) {
    if (it->first != token) continue;
    auto answer = std::move(it->second);
    parked_.erase(it);
    return answer;
  }
  return std::nullopt;
}

void Page::deliver(const Json& message) { post_script(session(), 0, shell::page_delivery_script(message), true); }

void Page::deliver_text(const std::string& message) {
  post_script(session(), 0, shell::page_delivery_script_text(message), true);
}

void Page::deliver_texts(const std::vector<std::string>& messages) {
  std::vector<std::string> scripts;
  scripts.reserve(messages.size());
  for (const auto& m : messages) scripts.push_back(shell::page_delivery_script_text(m));
  post_scripts(session(), 0, std::move(scripts), true);
}

void Page::evaluate_script(const std::string& script) { post_script(session(), 0, script, false); }

void Page::post_script(const std::string& session, int context, std::string script, bool joinable) {
  std::vector<std::string> scripts;
  scripts.push_back(std::move(script));
  post_scripts(session, context, std::move(scripts), joinable);
}

void Page::post_scripts(const std::string& session, int context, std::vector<std::string> scripts, bool joinable) {
  auto engine = engine_.lock();
  if (!engine || session.empty() || closed_ || scripts.empty()) return;
  std::unique_lock lock(out_mu_);
  for (auto& script : scripts) outbox_.push_back(Outgoing{session, context, std::move(script), joinable});
  // One thread sends at a time, so the order of arrival is the order on the pipe.
  if (sending_) return;
  sending_ = true;
  std::vector<Outgoing> batch;
  while (!outbox_.empty()) {
    batch.swap(outbox_);
    lock.unlock();
    send_batch(batch);
    batch.clear();
    lock.lock();
  }
  sending_ = false;
}

void Page::send_batch(std::vector<Outgoing>& batch) {
  auto engine = engine_.lock();
  if (!engine) return;
  auto send = [&](const Outgoing& out, std::string expression) {
    Json params = {{"expression", std::move(expression)}};
    if (out.context != 0) params["contextId"] = out.context;
    engine->browser().send("Runtime.evaluate", std::move(params), out.session);
  };
  // Neighbouring deliveries for the same document join; a script of the app's own is
  // sent alone, so its mistakes cannot cost a delivery. Order is kept throughout.
  for (std::size_t i = 0; i < batch.size();) {
    std::size_t j = i + 1;
    if (batch[i].joinable) {
      while (j < batch.size() && batch[j].joinable && batch[j].session == batch[i].session &&
             batch[j].context == batch[i].context)
        ++j;
    }
    if (j == i + 1) {
      send(batch[i], std::move(batch[i].script));
    } else {
      std::string joined;
      std::size_t size = 0;
      for (std::size_t k = i; k < j; ++k) size += batch[k].script.size();
      joined.reserve(size);
      for (std::size_t k = i; k < j; ++k) joined += batch[k].script;
      send(batch[i], std::move(joined));
    }
    i = j;
  }
}

// ---------------------------------------------------------------- calls

void Engine::serve_invoke(const std::shared_ptr<Session>& s, const std::shared_ptr<Page>& page, int context,
                          const ContextInfo& info, bool main_frame, const std::string& payload) {
  // "<callback>\n<command as encodeURIComponent wrote it>\n<JSON text>"
  const auto first = payload.find('\n');
  const auto second = first == std::string::npos ? std::string::npos : payload.find('\n', first + 1);
  if (second == std::string::npos) return;
  std::uint64_t callback = 0;
  auto [end, error] = std::from_chars(payload.data(), payload.data() + first, callback);
  if (error != std::errc() || end != payload.data() + first) return;

  auto session_id = s->id;
  auto origin = info.origin;
  std::weak_ptr<Page> weak = page;
  auto answer = [weak, session_id, context, callback, origin](shell::SchemeResponse r) {
    if (auto p = weak.lock())
      p->post_script(session_id, context, answer_script(callback, std::move(r), origin, p.get()), true);
  };
  // "<callback>\n\n\n<command>": a pass for a large body, which the page then sends
  // straight to the command listener; the call is served as one through the scheme, with
  // this document's origin and frame. Without a listener the page keeps to the scheme.
  if (first + 1 == second && payload.size() > second + 1 && payload[second + 1] == '\n') {
    auto* listener = commands_.get();
    if (!listener) return answer(shell::SchemeResponse{404, {{"access-control-allow-origin", origin}}, {}});
    Pass pass;
    pass.call = LoopbackCall{page->label(), origin, main_frame, "POST", "/" + payload.substr(second + 2), {}, {}};
    auto token = listener->issue(std::move(pass));
    if (token.empty()) return answer(shell::SchemeResponse{503, {{"access-control-allow-origin", origin}}, {}});
    auto text = Json(listener->pass_url(token)).dump();
    return answer(shell::SchemeResponse{200,
                                        {{"content-type", "application/json"}, {"access-control-allow-origin", origin}},
                                        shell::Bytes(text.begin(), text.end())});
  }
  // "<callback>\n\n<token>": a parked answer the page could not fetch (its CSP may
  // forbid the scheme), wanted in the script after all.
  if (first + 1 == second) {
    auto parked = page->unpark(payload.substr(second + 1));
    auto p = std::move(parked).value_or(shell::SchemeResponse{410, {}, {}});
    page->post_script(session_id, context, answer_script(callback, std::move(p), origin, nullptr), true);
    return;
  }
  const auto& schemes = page->spec().schemes;
  if (std::find(schemes.begin(), schemes.end(), kCommandScheme) == schemes.end()) {
    answer(shell::SchemeResponse{404, {}, {}});
    return;
  }
  std::string address =
      std::string("http://") + kCommandScheme + ".localhost/" + payload.substr(first + 1, second - first - 1);
  shell::Headers headers = {{"content-type", "text/plain;charset=UTF-8"}, {"origin", origin}};
  auto built =
      build_scheme_request("POST", address, kCommandScheme, std::move(headers),
                           shell::Bytes(payload.begin() + static_cast<std::ptrdiff_t>(second + 1), payload.end()));
  if (!built) {
    answer(shell::SchemeResponse{400, {}, {}});
    return;
  }
  page->host()->on_scheme_request(kCommandScheme, std::move(*built), std::move(origin), main_frame,
                                  shell::SchemeResponder(std::move(answer)));
}

}  // namespace qarvo::webview_host::detail
