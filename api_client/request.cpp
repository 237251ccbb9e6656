/*
 * Builds HTTP requests, sends them and turns the outcome into a `ServiceAnswer` or an `ApiError`.
 * A `BoundRequest` goes through `send_request` to `send_with_device_key`, which binds a signing
 * key if a signed body needs one, then to `send_with_reactive_refresh`, which may repeat the
 * request, and at the bottom to `execute_request`, which makes one attempt. Calls without a
 * session end in `send_once` instead. The signing key in `client.core` is shared and is bound
 * under `signing_lock`. An HTTP error status can come back as an ordinary answer, so callers must
 * check it.
 */
#include "api_client/request.hpp"

#include "api_client/stream/upload_watchdog.hpp"

#include <algorithm>
#include <cstring>

#include "api_client/records/device_records.hpp"
#include "api_client/text_util.hpp"
#include "codec/text.hpp"

namespace qarvo::api_client {

using codec::fail;

namespace {

constexpr std::uint64_t kProgressStep = 262'144;

// One pass over bytes that are already in memory. The position belongs to the reader, so each
// reader starts at byte 0 and its progress reports start over too.
class BytesReader : public net::BodySource {
 public:
  BytesReader(std::shared_ptr<const void> owner, std::string_view bytes, BytesBodySource::Progress progress)
      : owner_(std::move(owner)), bytes_(bytes), progress_(std::move(progress)) {}
  codec::Result<std::size_t, std::string> read(std::span<char> buffer) override {
    // At the end this is 0, which tells the caller that the body is complete.
    std::size_t n = std::min(buffer.size(), bytes_.size() - offset_);
    std::memcpy(buffer.data(), bytes_.data() + offset_, n);
    offset_ += n;
    // Reports once at least 262144 bytes have been added since the last report, and again on the
    // empty read at the end so that the total is reported. With reads of 100000 bytes the first
    // report comes at 300000 and the next at 600000.
    if (progress_ && (n == 0 || offset_ - reported_ >= kProgressStep)) {
      reported_ = offset_;
      progress_(offset_);
    }
    return n;
  }

 private:
  std::shared_ptr<const void> owner_;  // keeps bytes_ alive
  std::string_view bytes_;
  BytesBodySource::Progress progress_;
  std::size_t offset_ = 0;
  std::size_t reported_ = 0;
};

// A null pointer counts as an empty body.
std::string_view bytes_view(const SharedBytes& b) { return b ? std::string_view(*b) : std::string_view(); }

std::string_view bytes_view(const BytesBodySource::OwnedBytes& b) {
  return b ? std::string_view(reinterpret_cast<const char*>(b->data()), b->size()) : std::string_view();
}

}  // namespace

// The view is taken before `bytes` is moved into `owner_`. Moving a shared pointer leaves the
// string where it is, so the view stays valid for as long as `owner_` holds it.
BytesBodySource::BytesBodySource(SharedBytes bytes, Progress progress)
    : view_(bytes_view(bytes)), progress_(std::move(progress)) {
  owner_ = std::move(bytes);
}

BytesBodySource::BytesBodySource(OwnedBytes bytes, Progress progress)
    : view_(bytes_view(bytes)), progress_(std::move(progress)) {
  owner_ = std::move(bytes);
}

// Every call gives a new reader that shares the bytes, so the same body can be sent more than
// once.
codec::Result<std::shared_ptr<net::BodySource>, std::string> BytesBodySource::open() const {
  return std::shared_ptr<net::BodySource>(std::make_shared<BytesReader>(owner_, view_, progress_));
}

codec::Result<Digest, std::string> BytesBodySource::digest() const { return sha256(view_); }

bool is_signed(const RequestBody& body) {
  return std::holds_alternative<body::SignedRaw>(body) || std::holds_alternative<body::SignedStreamed>(body);
}

std::string bearer_value(std::string_view token) { return "Bearer " + std::string(token); }

// Checks the value before it becomes a header; the error quotes the rejected text.
codec::Result<std::string, ApiError> content_type_value(std::string_view text) {
  if (!text::valid_header_value(text)) return fail(invalid_request("invalid content type " + debug_quoted(text)));
  return std::string(text);
}

// Gives one header or the other. A byte range counts bytes of the encoded form, so gzip is not
// requested together with a range.
codec::Result<net::Header, ApiError> range_or_gzip_header(std::optional<std::string_view> range) {
  if (!range) return net::Header{"accept-encoding", "gzip"};
  if (!text::valid_header_value(*range)) return fail(http_error("invalid header value: failed to parse header value"));
  return net::Header{"range", std::string(*range)};
}

namespace {

// The digest of a signed streamed body: from the cell, or computed once on a blocking worker.
rt::Task<codec::Result<Digest, ApiError>> streamed_digest(const ApiClient& client, const body::SignedStreamed& b) {
  // The cell is shared by copies of the body, so a repeated request finds the digest of the first
  // attempt. `mutex` guards the value for short moments and is not held across a `co_await`;
  // `gate` is the lock that is held while the digest is computed.
  auto& cell = *b.digest;
  {
    std::lock_guard lock(cell.mutex);
    if (cell.value) co_return *cell.value;
  }
  auto gate = co_await cell.gate.lock();
  {
    // Another request may have filled the cell while this one waited at the gate.
    std::lock_guard lock(cell.mutex);
    if (cell.value) co_return *cell.value;
  }
  auto source = b.source;
  // The job holds its own reference, so the source outlives the work on the other thread.
  auto job = [source]() { return source->digest(); };
  codec::Result<Digest, std::string> result = fail(std::string("the digest task ended without a result"));
  try {
    auto op = rt::spawn_blocking(client.core->blocking, std::move(job));
    result = co_await std::move(op);
  } catch (const std::exception& e) {
    co_return fail(http_error(e.what()));
  }
  // A failure is not kept in the cell, so a later attempt computes the digest again.
  if (!result) co_return fail(http_error("request body source failed: " + result.error()));
  std::lock_guard lock(cell.mutex);
  cell.value = result.value();
  co_return result.value();
}

}  // namespace

// Makes a single attempt, without a refresh or a repeat. Headers are collected first, then laid
// out in the order each kind of body needs, and one response is read whole. `client` and `request`
// are references and must stay alive until the task ends.
rt::Task<codec::Result<RawAnswer, ApiError>> execute_request(const ApiClient& client, const ApiRequest& request,
                                                             std::optional<std::string> access_token) {
  auto& core = *client.core;
  ContextRef ctx = co_await read_client_context(client);

  // `auth_view` points into `authorization`, so the string must stay unchanged until the headers
  // are built. Without a token neither the authorization nor the roles value is passed on.
  std::optional<std::string> authorization;
  std::optional<std::string_view> auth_view, roles;
  if (access_token) {
    authorization = bearer_value(*access_token);
    auth_view = *authorization;
    roles = kRolesValue;
  }
  auto built = default_headers(ctx->device_info, ctx->user_agent, auth_view, roles);
  if (!built) co_return fail(built.take_error());
  HeaderList headers = std::move(built).value();
  for (const auto& h : request.extra_headers) headers.push_back(h);

  // A bad URL is kept as an error and reported only after the body is prepared, so a signing
  // failure is returned ahead of it.
  auto url = net::Url::parse(core.options.endpoint.api_base + request.path);

  net::Request out;
  out.method = request.method;
  out.decode_gzip = true;
  HeaderList wire;
  device_info_requirement_header(wire, request.device_info);

  std::optional<std::chrono::milliseconds> limit = core.options.request_deadline;
  std::shared_ptr<const BodySource> streamed_source;
  const auto& b = request.body;
  if (std::holds_alternative<body::NoBody>(b)) {
    apply_headers_without_body(wire, headers);
  } else if (auto* json = std::get_if<body::Json>(&b)) {
    apply_headers_and_body(wire, headers, kJsonContentType, bytes_view(json->bytes).size());
    // Copied rather than moved, because the caller may send the same request again.
    out.body = std::string(bytes_view(json->bytes));
  } else if (auto* raw = std::get_if<body::Raw>(&b)) {
    apply_headers_and_body(wire, headers, raw->content_type, bytes_view(raw->bytes).size());
    out.body = std::string(bytes_view(raw->bytes));
    // Raw bodies replace both the overall limit and the read timeout with their own deadline.
    limit = core.options.timeouts.raw_body_deadline;
    out.read_timeout = core.options.timeouts.raw_body_deadline;
  } else if (auto* signed_raw = std::get_if<body::SignedRaw>(&b)) {
    // The bytes are in memory, so they are hashed right here; the signature covers this digest.
    Digest digest = sha256(bytes_view(signed_raw->bytes));
    auto signature = co_await sign_request(client, *ctx, digest);
    if (!signature) co_return fail(signature.take_error());
    // The order is the usual headers, then the signature, then the content type.
    apply_headers(wire, headers);
    auto sig_headers = sign_request_headers(signature.value());
    if (!sig_headers) co_return fail(sig_headers.take_error());
    apply_headers(wire, sig_headers.value());
    set_header(wire, "content-type", signed_raw->content_type);
    out.body = std::string(bytes_view(signed_raw->bytes));
    limit = core.options.timeouts.raw_body_deadline;
    out.read_timeout = core.options.timeouts.raw_body_deadline;
  } else {
    // Streamed kinds: the body is read piece by piece; the client's read timeout
    // bounds every stall, and no overall limit applies to a long transfer.
    std::shared_ptr<BodySource> source;
    std::string content_type;
    if (auto* streamed = std::get_if<body::Streamed>(&b)) {
      source = streamed->source;
      content_type = streamed->content_type;
    } else {
      const auto& signed_streamed = std::get<body::SignedStreamed>(b);
      // The digest has to be known before the first byte goes out, since the signature travels in
      // the headers; the source is therefore read once for the digest and again for the upload.
      auto digest = co_await streamed_digest(client, signed_streamed);
      if (!digest) co_return fail(digest.take_error());
      auto signature = co_await sign_request(client, *ctx, digest.value());
      if (!signature) co_return fail(signature.take_error());
      auto sig_headers = sign_request_headers(signature.value());
      if (!sig_headers) co_return fail(sig_headers.take_error());
      // Appended to `headers`, so the loop below places them after the extra headers and before
      // the content type.
      for (auto& h : sig_headers.value()) headers.push_back(std::move(h));
      source = signed_streamed.source;
      content_type = signed_streamed.content_type;
    }
    // `accept-encoding` is held back here and set last, after the content type.
    for (const auto& h : headers)
      if (h.name != "accept-encoding") set_header(wire, h.name, h.value);
    set_header(wire, "content-type", content_type);
    for (const auto& h : headers)
      if (h.name == "accept-encoding") set_header(wire, h.name, h.value);
    streamed_source = std::move(source);
    // Without this the request deadline would cut off a long upload that is still moving.
    limit.reset();
  }

  if (!url) co_return fail(api_error_from_http_error(url.take_error()));
  out.url = std::move(url).value();
  out.headers = std::move(wire);
  out.deadline = limit;
  // A streamed body goes out under the upload watchdog instead of the client's limits.
  if (streamed_source) {
    // The watchdog opens and sends the body, so this path skips the code below, including the
    // mapping of timeouts.
    auto op = stream_with_watchdog(core, ctx->http, std::move(out), std::move(streamed_source));
    co_return co_await std::move(op);
  }

  // Taken after signing and hashing, so their time does not count towards the limit in
  // `map_failure`.
  const auto start = std::chrono::steady_clock::now();
  auto map_failure = [&](net::HttpError e) {
    ApiError error = api_error_from_http_error(std::move(e));
    // Tells an expired overall limit from other timeouts. With a limit of 30 s, a timeout after 30
    // s or more becomes `TransferTooSlow`, while one after 10 s keeps its own kind.
    if (limit && error.is<api_error::Timeout>() && std::chrono::steady_clock::now() - start >= *limit)
      return ApiError{api_error::Timeout{TimeoutKind::TransferTooSlow}};
    return error;
  };

  net::HttpClient http = ctx->http;
  auto send_op = http.send(std::move(out));
  auto sent = co_await std::move(send_op);
  if (!sent) co_return fail(map_failure(sent.take_error()));
  net::Response response = std::move(sent).value();
  // Done for every status and before the body is read, so a 401 or a body that breaks off still
  // updates the offset.
  update_clock_offset(core, response.head().headers);
  auto status = static_cast<std::uint16_t>(response.status());
  auto read_op = response.read_all();
  auto whole = co_await std::move(read_op);
  if (!whole) co_return fail(map_failure(whole.take_error()));
  co_return RawAnswer{status, std::make_shared<const std::string>(std::move(whole).value())};
}

// One attempt without a token, hence without a session or a refresh.
rt::Task<codec::Result<ServiceAnswer, ApiError>> send_once(const ApiClient& client, const ApiRequest& request) {
  std::optional<std::string> no_token;
  auto op = execute_request(client, request, std::move(no_token));
  auto answer = co_await std::move(op);
  if (!answer) co_return fail(answer.take_error());
  // `check_edge_block` yields either an error or the answer. It gets its own copy of the text
  // because the raw body is shared and const.
  auto checked = check_edge_block(answer->status, std::string(bytes_view(answer->body)));
  if (auto* error = std::get_if<ApiError>(&checked)) co_return fail(std::move(*error));
  co_return std::get<ServiceAnswer>(std::move(checked));
}

rt::Task<codec::Result<ServiceAnswer, ApiError>> exchange_json_raw(const ApiClient& client, std::string method,
                                                                   std::string path,
                                                                   std::optional<std::string> json_body,
                                                                   DeviceInfoRequirement requirement) {
  ApiRequest request;
  // Without a JSON text the body keeps its initial state.
  if (json_body) request.body = body::Json{std::make_shared<const std::string>(std::move(*json_body))};
  request.method = std::move(method);
  request.path = std::move(path);
  request.device_info = requirement;
  co_return co_await send_once(client, request);
}

// Sends with the session's token and repeats at most once for a refused token and once for a
// signature problem, so one call makes three attempts at the most. Other answers go back with
// their status.
rt::Task<codec::Result<ServiceAnswer, ApiError>> send_with_reactive_refresh(const ApiClient& client,
                                                                            const ApiRequest& request,
                                                                            bool with_session) {
  if (!with_session || !client.session) co_return co_await send_once(client, request);
  auto& session = *client.session;
  auto first = co_await session.fresh_access_token();
  if (!first) co_return fail(first.take_error());
  AccessToken current = std::move(first).value();
  // Signature problems can only concern signed bodies, so other answers are not searched for them.
  const bool signed_body = is_signed(request.body);
  bool handled_401 = false, handled_signature = false;
  for (;;) {
    std::optional<std::string> token = current.token;
    auto op = execute_request(client, request, std::move(token));
    auto answer = co_await std::move(op);
    if (!answer) co_return fail(answer.take_error());
    const auto status = answer->status;
    // Only the first 401 leads to a refresh. If the refresh reports false, or a second 401
    // follows, the answer goes on through the checks below and returns to the caller.
    if (status == 401 && !handled_401) {
      handled_401 = true;
      if (co_await session.reactive_refresh(current)) {
        // The token in use is handed over and replaced, so the next pass does not repeat the
        // refused one.
        auto next = co_await session.access_token_for_request(current);
        if (!next) co_return fail(next.take_error());
        current = std::move(next).value();
        continue;
      }
    }
    // The verdict is read from the body of any status outside 200 to 299, including a 401 that was
    // not resolved above.
    if (signed_body && (status < 200 || status > 299)) {
      auto verdict = classify_signature_problem(bytes_view(answer->body));
      // The next pass calls `execute_request` again, which makes a new signature; for a streamed
      // body the digest comes from its cell. A second verdict of this kind ends the loop with the
      // service's answer.
      if (verdict == SignatureProblem::Resend && !handled_signature) {
        handled_signature = true;
        auto next = co_await session.access_token_for_request(current);
        if (!next) co_return fail(next.take_error());
        current = std::move(next).value();
        continue;
      }
      // A rejected key is not retried here: the key is forgotten and the answer still goes back to
      // the caller.
      if (verdict == SignatureProblem::KeyRejected) co_await forget_signing_key(client);
    }
    auto checked = check_edge_block(status, std::string(bytes_view(answer->body)));
    if (auto* error = std::get_if<ApiError>(&checked)) co_return fail(std::move(*error));
    co_return std::get<ServiceAnswer>(std::move(checked));
  }
}

namespace {

// The values go through the JSON escaper, so quotes or backslashes in them cannot break the
// object.
std::string binding_body(const SigningKey& key, std::string_view signature) {
  std::string out = "{\"keyId\":";
  codec::text::append_json_string(out, key.key_id);
  out += ",\"publicKey\":";
  codec::text::append_json_string(out, key.public_key);
  out += ",\"signature\":";
  codec::text::append_json_string(out, signature);
  out += '}';
  return out;
}

bool success(std::uint16_t status) { return status >= 200 && status <= 299; }

// Binds a new key for `profile_id` through the service's challenge. The caller holds
// the signing lock, so concurrent signed requests wait for this one binding.
rt::Task<codec::Status<ApiError>> bind_device_key(const ApiClient& client, const std::string& profile_id) {
  auto ctx = co_await read_client_context(client);
  // The key stays local until the service has accepted it, so a failure on the way leaves the key
  // in `client.core` as it was.
  SigningKey key = generate_signing_key(profile_id);

  ApiRequest challenge_request;
  challenge_request.method = "POST";
  challenge_request.path = "/api/v1/me/device-key/challenge";
  // Goes through `send_with_reactive_refresh` and not `send_with_device_key`: the latter takes the
  // signing lock for signed bodies, while these two requests are unsigned and run with that lock
  // already held.
  auto challenge_answer = co_await send_with_reactive_refresh(client, challenge_request, true);
  if (!challenge_answer) co_return fail(challenge_answer.take_error());
  // A refusal arrives as an answer, not as an error, so the status needs its own check.
  if (!success(challenge_answer->status))
    co_return fail(parse_api_problem(challenge_answer->status, challenge_answer->body));
  auto challenge = read_challenge_response(challenge_answer->body);
  if (!challenge) co_return fail(http_error(challenge.error().text()));

  // The proof ties the new key to this device and to this one challenge.
  std::string proof = sign_binding(key, ctx->device_info.device_id, challenge->challenge);
  ApiRequest bind_request;
  bind_request.method = "PUT";
  bind_request.path = "/api/v1/me/device-key";
  bind_request.body = body::Json{std::make_shared<const std::string>(binding_body(key, proof))};
  auto bind_answer = co_await send_with_reactive_refresh(client, bind_request, true);
  if (!bind_answer) co_return fail(bind_answer.take_error());
  if (!success(bind_answer->status)) co_return fail(parse_api_problem(bind_answer->status, bind_answer->body));

  // The form to be stored is made before `key` is moved away on the next line.
  auto stored = stored_signing_key(key);
  client.core->signing_key = std::move(key);
  // Hands the new key to the receiver of the channel once it is in place for signing.
  client.core->device_key_tx.send(std::move(stored));
  co_return codec::Done{};
}

}  // namespace

// Checks the path and the method first, so that a bad one fails before anything is sent. For a
// signed body it then brings the signing key in line with the signed-in profile.
rt::Task<codec::Result<ServiceAnswer, ApiError>> send_with_device_key(const ApiClient& client,
                                                                      const ApiRequest& request, bool with_session) {
  if (auto path = check_request_path(request.path); !path) co_return fail(path.take_error());
  if (!net::is_token(request.method)) co_return fail(invalid_request("invalid method " + debug_quoted(request.method)));
  if (!is_signed(request.body)) co_return co_await send_with_reactive_refresh(client, request, with_session);
  // The key is bound to a profile, and only a session can supply one.
  if (!with_session || !client.session) co_return fail(invalid_request("a signed body needs the session"));

  auto token = co_await client.session->fresh_access_token();
  if (!token) co_return fail(token.take_error());
  if (!token->profile_id) co_return fail(auth_error("session has no profile id to bind a device key to"));
  // A copy, because the reference goes to `bind_device_key` and is used across its waits.
  const std::string profile_id = *token->profile_id;
  {
    auto guard = co_await client.core->signing_lock.lock();
    auto& slot = client.core->signing_key;
    // Checked under the lock, so of several signed requests that arrive together the first binds
    // the key and the others find it ready. A key of another profile counts as missing, which
    // covers a switch of accounts.
    if (!slot || slot->user_id != profile_id) {
      auto bound = co_await bind_device_key(client, profile_id);
      if (!bound) co_return fail(bound.take_error());
    }
  }
  // The lock is released by now, so a long upload does not hold up other signed requests.
  co_return co_await send_with_reactive_refresh(client, request, true);
}

// Starts without a body; the setters below fill it in.
BoundRequest new_api_request(const ApiClient& client, std::string method, std::string path) {
  BoundRequest r{std::move(path), RequestBody{body::NoBody{}}, std::move(method), client, false};
  return r;
}

// Returns the request for chaining. A failure is stored in place of the body and comes out in
// `send_request`.
BoundRequest& set_json_body(BoundRequest& request, const nlohmann::json& value) {
  try {
    std::string text;
    text.reserve(128);
    // `dump` throws on a string that is not valid UTF-8, which is what the handler below turns
    // into an error.
    text = value.dump();
    request.body = RequestBody{body::Json{std::make_shared<const std::string>(std::move(text))}};
  } catch (const nlohmann::json::exception& e) {
    request.body = invalid_request(e.what());
  }
  return request;
}

namespace {
// Common end of the stream setters. It replaces whatever body or error the request held before, so
// the last setter decides.
BoundRequest& set_stream(BoundRequest& request, std::string_view content_type, std::shared_ptr<BodySource> source,
                         bool signed_body) {
  auto type = content_type_value(content_type);
  if (!type) {
    request.body = type.take_error();
    return request;
  }
  // A signed body gets a new digest cell, so a digest of an earlier source cannot be reused for
  // this one.
  if (signed_body)
    request.body =
        RequestBody{body::SignedStreamed{std::make_shared<DigestCell>(), std::move(source), std::move(type).value()}};
  else request.body = RequestBody{body::Streamed{std::move(source), std::move(type).value()}};
  return request;
}
}  // namespace

BoundRequest& set_bytes_stream_body(BoundRequest& request, std::string_view content_type, SharedBytes bytes,
                                    BytesBodySource::Progress progress) {
  // With a bad content type no source is built; `set_stream` records the error before it would use
  // the null pointer.
  if (!text::valid_header_value(content_type)) return set_stream(request, content_type, nullptr, false);
  return set_stream(request, content_type, std::make_shared<BytesBodySource>(std::move(bytes), std::move(progress)),
                    false);
}

BoundRequest& set_signed_bytes_stream_body(BoundRequest& request, std::string_view content_type, SharedBytes bytes,
                                           BytesBodySource::Progress progress) {
  if (!text::valid_header_value(content_type)) return set_stream(request, content_type, nullptr, true);
  return set_stream(request, content_type, std::make_shared<BytesBodySource>(std::move(bytes), std::move(progress)),
                    true);
}

// Same as the overload above, for bytes held as a vector instead of a string.
BoundRequest& set_bytes_stream_body(BoundRequest& request, std::string_view content_type,
                                    BytesBodySource::OwnedBytes bytes, BytesBodySource::Progress progress) {
  if (!text::valid_header_value(content_type)) return set_stream(request, content_type, nullptr, false);
  return set_stream(request, content_type, std::make_shared<BytesBodySource>(std::move(bytes), std::move(progress)),
                    false);
}

BoundRequest& set_signed_bytes_stream_body(BoundRequest& request, std::string_view content_type,
                                           BytesBodySource::OwnedBytes bytes, BytesBodySource::Progress progress) {
  if (!text::valid_header_value(content_type)) return set_stream(request, content_type, nullptr, true);
  return set_stream(request, content_type, std::make_shared<BytesBodySource>(std::move(bytes), std::move(progress)),
                    true);
}

// Sends the video unsigned; `set_video_stream_body` is the signed counterpart.
BoundRequest& set_video_body(BoundRequest& request, std::shared_ptr<BodySource> staged_file) {
  return set_stream(request, "video/mp4", std::move(staged_file), false);
}

// Signed, so sending it needs a session with a profile id.
BoundRequest& set_video_stream_body(BoundRequest& request, std::shared_ptr<BodySource> staged_file) {
  return set_stream(request, "video/mp4", std::move(staged_file), true);
}

// Takes the request by value, so the coroutine owns it until the answer is in.
rt::Task<codec::Result<ServiceAnswer, ApiError>> send_request(BoundRequest request) {
  // An error left by a setter ends the call here, before any network traffic.
  if (auto* error = std::get_if<ApiError>(&request.body)) co_return fail(std::move(*error));
  ApiRequest api;
  api.body = std::get<RequestBody>(std::move(request.body));
  api.method = std::move(request.method);
  api.path = std::move(request.path);
  api.extra_headers = std::move(request.extra_headers);
  api.device_info = DeviceInfoRequirement::NotRequired;
  // `client` and `without_session` were not moved from above, so they are still good to use.
  co_return co_await send_with_device_key(request.client, api, !request.without_session);
}

// Passes `read_public_config` as the reader of the body and sends no body of its own.
rt::Task<codec::Result<PublicConfig, ApiError>> fetch_public_config(const ApiClient& client) {
  auto op = exchange_json<PublicConfig>(client, "GET", api_path("/config"), std::nullopt,
                                        DeviceInfoRequirement::Anonymous, &read_public_config);
  co_return co_await std::move(op);
}

}  // namespace qarvo::api_client
