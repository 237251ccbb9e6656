#include "api_client/media/media_fetch.hpp"

#include <algorithm>

#include "api_client/request.hpp"
#include "api_client/text_util.hpp"

namespace qarvo::api_client {

namespace {

using codec::fail;

// The first address counts as one request, so at most five redirects are followed.
constexpr std::size_t kMaxRequestsInChain = 5;
constexpr unsigned kHopCeiling = 16;

codec::Result<HeaderList, ApiError> with_range_or_gzip(HeaderList headers, std::optional<std::string_view> range) {
  auto last = range_or_gzip_header(range);
  if (!last) return fail(last.take_error());
  headers.push_back(std::move(last).value());
  return headers;
}

codec::Result<HeaderList, ApiError> headers_for(MediaHeaderSet set, const ClientContext& context,
                                                std::optional<std::string_view> range) {
  switch (set) {
    case MediaHeaderSet::AcceptAndAgent: return media_headers_with_accept(context.user_agent, range);
    case MediaHeaderSet::AgentOnly: return media_headers_with_identity(context.device_info, range);
    default: return media_headers_plain(range);
  }
}

struct Answered {
  net::Response response;
  LivenessMarker marker;
};

struct Attempt {
  std::optional<Answered> answered;
  std::optional<LivenessProbe> timed_out;  // no head in time
  std::optional<ApiError> error;
};

// One attempt: checks, headers, the send on the media client, the head deadline.
rt::Task<Attempt> send_media_request(const ApiClient& client, const MediaRequest& request) {
  auto& core = *client.core;
  auto url = net::Url::parse(request.url);
  if (!url)
    co_return Attempt{
        {}, {}, ApiError{api_error::InvalidRequest{"media url " + request.url + ": " + url.error().text}}};
  const std::string& media_base = core.options.endpoint.media_base;
  if (!is_allowed_media_url(url.value(), media_base))
    co_return Attempt{{}, {}, invalid_request("media url is not on an allowed host: " + request.url)};
  ContextRef ctx = co_await read_client_context(client);
  std::optional<std::string_view> range;
  if (request.range) range = *request.range;
  auto headers = headers_for(request.header_set, *ctx, range);
  if (!headers) co_return Attempt{{}, {}, headers.take_error()};

  net::Request out;
  out.method = "GET";
  std::string host = url->host();
  out.url = std::move(url).value();
  out.headers = std::move(headers).value();
  out.decode_gzip = true;
  auto probe = start_liveness_probe(*core.media_liveness, host, ctx);
  auto policy = media_redirect_policy(media_base, probe.redirected);
  net::HttpClient http = ctx->media_http;
  auto send_op = http.send_following(std::move(out), std::move(policy), kHopCeiling);
  auto head = co_await rt::timeout(core.options.timeouts.media_header_deadline, std::move(send_op));
  if (!head) co_return Attempt{{}, std::move(probe), {}};
  if (!*head) co_return Attempt{{}, {}, api_error_from_http_error(head->take_error())};
  net::Response response = std::move(*head).value();
  auto final_url = net::Url::parse(response.head().url);
  auto marker = liveness_marker(core.media_liveness, probe, final_url ? final_url->host() : host);
  co_return Attempt{Answered{std::move(response), std::move(marker)}, {}, {}};
}

// After a stalled start: lets the liveness bookkeeping decide whether the media client
// is replaced, and gives back the context that is current afterwards.
rt::Task<ContextRef> revive_http_client(const ApiClient& client, const LivenessProbe& probe) {
  auto& core = *client.core;
  auto guard = co_await core.context_lock.write();
  if (should_rebuild_media_client(*core.media_liveness, probe, core.context, std::chrono::steady_clock::now())) {
    auto built =
        build_media_http_client(core.blocking, core.options.timeouts.read_timeout, core.options, core.media_liveness);
    // A failed build keeps the current client; the caller then times out as before.
    if (built) core.context = client_context_with_media_client(*core.context, std::move(built).value());
  }
  co_return core.context;
}

// One GET of a media URL, sent once more after a stalled start when the media client
// was renewed meanwhile for the same device.
rt::Task<codec::Result<Answered, ApiError>> media_get(const ApiClient& client, const MediaRequest& request) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto op = send_media_request(client, request);
    Attempt result = co_await std::move(op);
    if (result.answered) co_return std::move(*result.answered);
    if (result.error) co_return fail(std::move(*result.error));
    const LivenessProbe& probe = *result.timed_out;
    auto revive_op = revive_http_client(client, probe);
    ContextRef now = co_await std::move(revive_op);
    if (attempt == 1 || now == probe.client || now->device_info.device_id != probe.client->device_info.device_id) break;
  }
  co_return fail(ApiError{api_error::Timeout{TimeoutKind::NoResponse}});
}

// The next piece with data, none at the end; every piece that arrives marks the host
// alive, so a long body keeps its host from being taken for dead.
rt::Task<codec::Result<std::optional<std::string>, ApiError>> next_piece(net::Response& response,
                                                                         const LivenessMarker& marker) {
  for (;;) {
    auto op = response.next_chunk();
    auto chunk = co_await std::move(op);
    if (!chunk) co_return fail(api_error_from_http_error(chunk.take_error()));
    if (!chunk.value()) co_return std::nullopt;
    if (chunk.value()->empty()) continue;
    mark_host_alive(marker);
    co_return std::move(chunk).value();
  }
}

// What both fetch forms give of an answer head.
struct HeadFields {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> content_length;  // only when the body is not decoded on its way in
  std::optional<std::string> content_type, content_range, accept_ranges;
};

HeadFields head_fields(const net::ResponseHead& head) {
  HeadFields out;
  out.status = static_cast<std::uint16_t>(head.status);
  if (!head.header("content-encoding")) out.content_length = head.content_length;
  out.content_type = response_header_text(head, "content-type");
  out.content_range = response_header_text(head, "content-range");
  out.accept_ranges = response_header_text(head, "accept-ranges");
  return out;
}

// `expected`: the stated length, when the body arrives as stated. The first piece
// becomes the body (the HTTP client sizes it for the stated length, so a body that
// arrives at once is never copied); later pieces are appended to it.
rt::Task<codec::Result<std::string, ApiError>> read_limited(Answered& answered, std::uint64_t limit,
                                                            std::optional<std::uint64_t> expected) {
  std::string body;
  for (;;) {
    auto op = next_piece(answered.response, answered.marker);
    auto piece = co_await std::move(op);
    if (!piece) co_return fail(piece.take_error());
    if (!piece.value()) co_return std::move(body);
    std::string& got = *piece.value();
    if (body.size() + got.size() > limit) co_return fail(ApiError{api_error::MediaTooLarge{limit}});
    if (body.empty()) {
      body = std::move(got);
      if (expected) body.reserve(static_cast<std::size_t>(std::min(*expected, limit)));
    } else {
      body += got;
    }
  }
}

}  // namespace

bool is_allowed_media_url(const net::Url& url, std::string_view media_base) {
  if (url.empty()) return false;
  if (url.scheme() == "https" && is_gif_host(url.host())) return true;
  auto base = net::Url::parse(media_base);
  if (!base) return false;
  return url.scheme() == base->scheme() && url.host() == base->host() && url.port() == base->port();
}

codec::Result<HeaderList, ApiError> media_headers_with_accept(std::string_view user_agent,
                                                              std::optional<std::string_view> range) {
  if (!text::valid_header_value(user_agent))
    return fail(http_error("invalid header value: failed to parse header value"));
  HeaderList h;
  h.push_back({"accept", "image/webp,image/*;q=0.8"});
  h.push_back({"user-agent", std::string(user_agent)});
  return with_range_or_gzip(std::move(h), range);
}

codec::Result<HeaderList, ApiError> media_headers_with_identity(const DeviceInfo& device_info,
                                                                std::optional<std::string_view> range) {
  auto agent = user_agent_for(client_identity(), device_info);
  if (!text::valid_header_value(agent)) return fail(http_error("invalid header value: failed to parse header value"));
  HeaderList h;
  h.push_back({"user-agent", std::move(agent)});
  return with_range_or_gzip(std::move(h), range);
}

codec::Result<HeaderList, ApiError> media_headers_plain(std::optional<std::string_view> range) {
  return with_range_or_gzip({}, range);
}

std::optional<std::string> response_header_text(const net::ResponseHead& head, std::string_view name) {
  auto value = head.header(name);
  if (!value) return std::nullopt;
  for (unsigned char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  return std::string(*value);
}

net::RedirectPolicy media_redirect_policy(std::string media_base, std::shared_ptr<std::atomic<bool>> redirected) {
  return [media_base = std::move(media_base), redirected = std::move(redirected)](const net::RedirectAttempt& a) {
    if (a.chain.size() > kMaxRequestsInChain) return net::RedirectAction::stop;
    if (!is_allowed_media_url(a.to, media_base)) return net::RedirectAction::stop;
    redirected->store(true);
    return net::RedirectAction::follow;
  };
}

rt::Task<codec::Result<MediaAnswer, ApiError>> fetch_media(ApiClient client, MediaRequest request) {
  auto op = media_get(client, request);
  auto sent = co_await std::move(op);
  if (!sent) co_return fail(sent.take_error());
  Answered answered = std::move(sent).value();
  auto head = head_fields(answered.response.head());
  MediaAnswer answer{
      head.status, std::move(head.content_type), std::move(head.content_range), std::move(head.accept_ranges), {}};
  if (head.content_length && *head.content_length > request.limit)
    co_return fail(ApiError{api_error::MediaTooLarge{request.limit}});
  auto read_op = read_limited(answered, request.limit, head.content_length);
  std::optional<codec::Result<std::string, ApiError>> body;
  // A small answer usually comes whole with its head: reading it cannot stall, so it
  // needs no timer racing it.
  if (answered.response.fully_arrived()) body = co_await std::move(read_op);
  else body = co_await rt::timeout(client.core->options.timeouts.media_fetch_deadline, std::move(read_op));
  if (!body) co_return fail(ApiError{api_error::Timeout{TimeoutKind::TransferTooSlow}});
  if (!*body) co_return fail(body->take_error());
  answer.body = std::move(*body).value();
  co_return answer;
}

rt::Task<codec::Result<MediaStream, ApiError>> open_media_stream(ApiClient client, MediaRequest request) {
  auto op = media_get(client, request);
  auto sent = co_await std::move(op);
  if (!sent) co_return fail(sent.take_error());
  Answered answered = std::move(sent).value();
  auto head = head_fields(answered.response.head());
  co_return MediaStream{head.status,
                        head.content_length,
                        std::move(head.content_type),
                        std::move(head.content_range),
                        std::move(head.accept_ranges),
                        std::move(answered.response),
                        std::move(answered.marker)};
}

rt::Task<codec::Result<std::optional<std::string>, ApiError>> next_media_chunk(MediaStream& stream) {
  return next_piece(stream.response, stream.marker);
}

}  // namespace qarvo::api_client
