/*
 * Carries the web view's REST calls out and returns each answer as the bytes of
 * `encode_answer_map`. `request` checks the method and the accept value, then sends an absolute
 * address through the shared plain client and any other path through the current API client. A
 * call whose payload is raw bytes is caught in `commands`, split into arguments and body, and
 * joined again in `run_framed_request`, from where it follows the same path as a JSON call. The
 * coroutines work on their own copy of the client they started with, while the plain client sits
 * behind a mutex in `PlainHttpCell`.
 */
#include "src/features/rest/rest_commands.hpp"

#include "api_client/media/media_fetch.hpp"
#include "api_client/request.hpp"
#include "api_client/text_util.hpp"
#include "codec/json_document.hpp"
#include "src/core/session_recovery.hpp"
#include "src/features/rest/answer_map.hpp"

namespace qarvo::app::rest {

namespace {

using codec::fail;

AppError http_app_error(std::string text) { return AppError{app_error::Http{std::move(text)}}; }

// A client failure as the UI sees it, judged against the client that sent the call.
AppError app_error_for(const api_client::ApiError& error, const api_client::ApiClient& client) {
  return session_app_error(api_error_for_session(error, client));
}

// The external route: a plain request on the shared client, nothing of the API client.
rt::Task<codec::Result<shell::Bytes, AppError>> external_request(RequestArgs args, rt::Executor blocking,
                                                                 PlainHttpCell* plain) {
  // A null cell is refused first, before a client is built or the address is parsed.
  if (!plain) co_return fail(AppError{app_error::NotInitialized{}});
  auto client = plain->get_or_build(blocking);
  if (!client) co_return fail(client.take_error());
  auto url = net::Url::parse(args.path);
  if (!url) co_return fail(http_app_error(url.error().text));
  net::Request out;
  out.method = args.method;
  out.url = std::move(url).value();
  if (args.accept) out.headers.push_back({"accept", *args.accept});
  if (args.body) {
    // With no content type given the body is labelled JSON, but on this route it is neither parsed
    // nor checked.
    out.headers.push_back({"content-type", args.content_type.value_or("application/json")});
    out.body = std::string(args.body->begin(), args.body->end());
  }
  net::HttpClient http = std::move(client).value();
  auto send_op = http.send(std::move(out));
  auto sent = co_await std::move(send_op);
  if (!sent) co_return fail(http_app_error(sent.error().text));
  net::Response response = std::move(sent).value();
  // The status is not judged here: a 404 with its body is packed like a 200, and only a failed
  // send or read becomes an error.
  auto status = static_cast<std::uint16_t>(response.status());
  auto read_op = response.read_all();
  auto body = co_await std::move(read_op);
  if (!body) co_return fail(http_app_error(body.error().text));
  co_return encode_answer_map(status, body.value());
}

// Builds the callback that reports an upload to the page. `total` is fixed when the callback is
// made and `sent` comes with each call, so 250 bytes out of 1000 give the message {phase:
// "uploading", sent: 250, total: 1000}. The callback owns the channel, so it does not depend on
// the arguments it came from.
api_client::BytesBodySource::Progress progress_callback(shell::Channel channel, std::uint64_t total) {
  return [channel = std::move(channel), total](std::uint64_t sent) {
    shell::Json message = shell::Json::object();
    message["phase"] = "uploading";
    message["sent"] = sent;
    message["total"] = total;
    channel.send(message);
  };
}

// Reads `state` only before the first await. After that the call holds its own client, so a change
// of the current client while the request is out does not alter which one a failure is judged
// against.
rt::Task<codec::Result<shell::Bytes, AppError>> service_request(RequestArgs args, const AppState* state) {
  if (!state) co_return fail(AppError{app_error::NotInitialized{}});
  auto current = state->current_api_client();
  if (!current) co_return fail(current.take_error());
  api_client::ApiClient client = std::move(current).value();
  auto request = api_client::new_api_request(client, std::move(args.method), std::move(args.path));
  request.without_session = args.unauthenticated;
  // Given, it takes the place of the default "accept" on the wire (one name, one value).
  if (args.accept) request.extra_headers.push_back({"accept", *args.accept});
  if (args.body) {
    const auto& bytes = *args.body;
    // The content type picks the form of the body. Without one the bytes must parse as JSON, so an
    // empty body is refused. With one they go out as raw bytes, and only there are `progress` and
    // `signed_body` looked at.
    if (!args.content_type) {
      nlohmann::json parsed;
      std::optional<std::string> why;
      try {
        parsed = nlohmann::json::parse(bytes.begin(), bytes.end());
      } catch (const nlohmann::json::exception& e) {
        why = e.what();
      }
      if (why) co_return fail(http_app_error("Request body is not JSON: " + *why));
      api_client::set_json_body(request, parsed);
    } else {
      // The body is handed to the transfer as it came from the page, not copied: an upload
      // of many megabytes is held once while it goes out.
      auto shared = std::make_shared<const shell::Bytes>(std::move(*args.body));
      // `bytes` refers to the vector inside this optional, so it must not be used from here on;
      // `shared` now owns the data.
      args.body.reset();
      // Read before `shared` is moved into the request below. A call without a progress channel
      // passes an empty callback.
      const std::uint64_t total = shared->size();
      api_client::BytesBodySource::Progress progress;
      if (args.progress) progress = progress_callback(*args.progress, total);
      if (args.signed_body)
        api_client::set_signed_bytes_stream_body(request, *args.content_type, std::move(shared), std::move(progress));
      else api_client::set_bytes_stream_body(request, *args.content_type, std::move(shared), std::move(progress));
    }
  }
  auto send_op = api_client::send_request(std::move(request));
  auto answer = co_await std::move(send_op);
  if (!answer) co_return fail(app_error_for(answer.error(), client));
  co_return encode_answer_map(answer->status, answer->body);
}

}  // namespace

bool is_method_token(std::string_view method) { return net::is_token(method); }

// Looks for the client, builds one with the lock released, then looks again, so a build in
// progress blocks no other caller. Two first callers may both build; the second to take the lock
// finds `client_` set, drops its own and returns the stored one. A failed build stores nothing, so
// the next call tries again.
codec::Result<net::HttpClient, AppError> PlainHttpCell::get_or_build(rt::Executor blocking) {
  {
    std::lock_guard lock(mutex_);
    if (client_) return *client_;
  }
  auto built = net::HttpClient::create(std::move(blocking), net::ClientSettings{});
  if (!built) return fail(http_app_error("Failed to build HTTP client: " + built.error().text));
  std::lock_guard lock(mutex_);
  if (!client_) client_ = std::move(built).value();
  return *client_;
}

rt::Task<codec::Result<shell::Bytes, AppError>> request(RequestArgs args, const AppState* state, rt::Executor blocking,
                                                        PlainHttpCell* plain) {
  // Checked before the route is chosen, so both routes refuse a bad method without sending
  // anything.
  if (!is_method_token(args.method))
    co_return fail(AppError{app_error::Api{400, "bad_request", "Invalid method: " + args.method}});
  if (args.accept && !api_client::text::valid_header_value(*args.accept))
    co_return fail(http_app_error("invalid header value: failed to parse header value"));
  if (args.path.starts_with("https://") || args.path.starts_with("http://")) {
    auto op = external_request(std::move(args), std::move(blocking), plain);
    co_return co_await std::move(op);
  }
  auto op = service_request(std::move(args), state);
  co_return co_await std::move(op);
}

rt::Task<codec::Result<shell::Bytes, AppError>> fetch_external(FetchExternalArgs args, const AppState* state) {
  if (!state) co_return fail(AppError{app_error::NotInitialized{}});
  auto current = state->current_api_client();
  if (!current) co_return fail(current.take_error());
  api_client::ApiClient client = std::move(current).value();
  api_client::MediaRequest media{std::move(args.url), std::move(args.range), api_client::MediaHeaderSet::Plain,
                                 kFetchExternalLimit};
  auto op = api_client::fetch_media(client, std::move(media));
  auto answer = co_await std::move(op);
  // `client` was passed on without being moved, so it is still there to judge the failure against.
  if (!answer) co_return fail(app_error_for(answer.error(), client));
  co_return encode_answer_map(answer->status, answer->body);
}

namespace {

// `request` gets only a bare pointer to the cell; the shared pointer in this coroutine's frame
// keeps the cell alive until the call ends. `ctx` is a reference, so the caller has to keep it
// alive just as long.
rt::Task<CommandResult<shell::Bytes>> request_task(CommandContext& ctx, RequestArgs args,
                                                   std::shared_ptr<PlainHttpCell> plain) {
  auto op = request(std::move(args), &ctx.state, ctx.runtime.blocking_executor(), plain.get());
  co_return co_await std::move(op);
}

rt::Task<CommandResult<shell::Bytes>> fetch_external_task(CommandContext& ctx, FetchExternalArgs args) {
  auto op = fetch_external(std::move(args), &ctx.state);
  co_return co_await std::move(op);
}

// A framed call: its arguments are read as any JSON call's, then the body is set, which
// the arguments themselves must not carry as well.
rt::Task<void> run_framed_request(CommandContext ctx, shell::Invoke call, shell::Bytes body,
                                  std::shared_ptr<PlainHttpCell> plain) {
  CommandArguments reader(call.command, call.payload, call.webview);
  // Taken out of the call first, since each path below answers through it exactly once: a reject
  // ends the coroutine, otherwise the result is sent at the end.
  auto responder = std::move(call.responder);
  auto args = read_args<RequestArgs>(reader);
  if (!args) co_return responder.reject(args.error());
  if (args.value().body)
    co_return responder.reject(
        shell::invalid_args(call.command, "body", "given twice: in the frame and its arguments"));
  args.value().body = std::move(body);
  auto op = request_task(ctx, std::move(args).value(), plain);
  auto result = co_await std::move(op);
  core::detail::answer(responder, std::move(result));
}

}  // namespace

// Only splits the frame. Whether the arguments fit `RequestArgs` is decided later by `read_args`,
// so an error from here concerns the frame itself.
codec::Result<FramedRequest, std::string> unframe_request(shell::Bytes payload) {
  auto framed = shell::unframe_call(std::move(payload));
  if (!framed) return fail(framed.error());
  return FramedRequest{std::move(framed.value().args), std::move(framed.value().body)};
}

CommandTable commands(std::shared_ptr<PlainHttpCell> plain) {
  auto request_spec = task<RequestArgs>(
      "request", [plain](CommandContext& ctx, RequestArgs args) { return request_task(ctx, std::move(args), plain); });
  // Upload bodies come as the call's raw bytes so they never travel as a JSON array of numbers;
  // every other call takes the JSON road unchanged.
  request_spec.run = [json_run = std::move(request_spec.run), plain](CommandContext ctx, shell::Invoke& call) {
    // Null when the payload is not raw bytes; such a call goes to the runner saved from the
    // original spec.
    shell::Bytes* raw = call.payload.bytes();
    if (!raw) return json_run(std::move(ctx), call);
    auto framed = unframe_request(std::move(*raw));
    if (!framed) return call.responder.reject(shell::invalid_args(call.command, "body", framed.error()));
    // The bytes were moved out above, so the payload is replaced by the JSON arguments for
    // `read_args` to find.
    call.payload = shell::InvokePayload(std::move(framed.value().args));
    // The job takes its own context, call, body and cell, because it goes on after this handler
    // has returned. The reject above must therefore come before `call` is moved.
    auto job = run_framed_request(ctx, std::move(call), std::move(framed.value().body), plain);
    rt::spawn(ctx.runtime.executor(), std::move(job));
  };
  return {
      std::move(request_spec),
      task<FetchExternalArgs>("fetch_external", fetch_external_task),
  };
}

}  // namespace qarvo::app::rest
