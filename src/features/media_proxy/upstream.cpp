/*
 * Adapts the API client's media calls to the MediaClient and UpstreamBody interfaces. Each call of
 * a source asks AppState for its client anew and wraps it in an adapter, which packs the address,
 * range and headers into a MediaRequest. A fetch gives the whole body at once, while an open hands
 * over a stream that is then read chunk by chunk. The download source pairs the adapter with an
 * error mapping bound to the same client.
 */
#include "src/features/media_proxy/upstream.hpp"

#include "api_client/media/media_fetch.hpp"
#include "src/core/app_state.hpp"
#include "src/core/session_recovery.hpp"

namespace qarvo::app::media_proxy {

namespace {

api_client::MediaHeaderSet header_set(std::optional<MediaKind> kind) {
  // Tested first because the next line dereferences `kind`. Whatever is not an image falls to
  // AgentOnly there, so a value added to MediaKind would too.
  if (!kind) return api_client::MediaHeaderSet::Plain;
  return *kind == MediaKind::image ? api_client::MediaHeaderSet::AcceptAndAgent : api_client::MediaHeaderSet::AgentOnly;
}

class ApiBody final : public UpstreamBody {
 public:
  explicit ApiBody(api_client::MediaStream stream) : stream_(std::move(stream)) {
    // Read from stream_, since the parameter has already been moved from; stream_ keeps its own
    // values for next() to go on with.
    status = stream_.status;
    content_length = stream_.content_length;
    content_type = stream_.content_type;
    content_range = stream_.content_range;
    accept_ranges = stream_.accept_ranges;
  }
  rt::Task<codec::Result<std::optional<std::string>, api_client::ApiError>> next() override {
    co_return co_await api_client::next_media_chunk(stream_);
  }

 private:
  api_client::MediaStream stream_;
};

class ApiMediaClient final : public MediaClient {
 public:
  explicit ApiMediaClient(api_client::ApiClient client) : client_(std::move(client)) {}

  rt::Task<codec::Result<FetchedMedia, api_client::ApiError>> fetch(std::string url, std::optional<std::string> range,
                                                                    MediaKind kind, std::uint64_t limit) override {
    api_client::MediaRequest request{std::move(url), std::move(range), header_set(kind), limit};
    auto op = api_client::fetch_media(client_, std::move(request));
    auto answer = co_await std::move(op);
    if (!answer) co_return codec::fail(answer.take_error());
    FetchedMedia out;
    out.status = answer->status;
    out.content_type = std::move(answer->content_type);
    out.content_range = std::move(answer->content_range);
    out.accept_ranges = std::move(answer->accept_ranges);
    out.body = std::move(answer->body);
    co_return out;
  }

  rt::Task<codec::Result<std::unique_ptr<UpstreamBody>, api_client::ApiError>> open(
      std::string url, std::optional<std::string> range, std::optional<MediaKind> kind) override {
    api_client::MediaRequest request{std::move(url), std::move(range), header_set(kind), 0};
    auto op = api_client::open_media_stream(client_, std::move(request));
    auto stream = co_await std::move(op);
    if (!stream) co_return codec::fail(stream.take_error());
    // The stream moves into the body, so whoever holds the returned pointer owns it.
    co_return std::unique_ptr<UpstreamBody>(std::make_unique<ApiBody>(std::move(stream).value()));
  }

 private:
  api_client::ApiClient client_;
};

}  // namespace

ClientSource app_state_clients(std::shared_ptr<AppState> state) {
  // The closure shares ownership of AppState, keeping it alive as long as the source exists.
  return [state = std::move(state)]() -> std::shared_ptr<MediaClient> {
    auto client = state->current_api_client();
    // The reason for having no client is dropped here; app_state_downloads passes it on instead.
    if (!client) return nullptr;
    return std::make_shared<ApiMediaClient>(std::move(client).value());
  };
}

}  // namespace qarvo::app::media_proxy

namespace qarvo::app::media_proxy {

DownloadSource app_state_downloads(std::shared_ptr<AppState> state) {
  return [state = std::move(state)]() -> codec::Result<DownloadClient, AppError> {
    auto client = state->current_api_client();
    if (!client) return codec::fail(client.take_error());
    // Used twice, so that an error is mapped with the client that made the call even if AppState
    // has switched to another meanwhile.
    auto copy = client.value();
    DownloadClient out;
    out.client = std::make_shared<ApiMediaClient>(copy);
    out.error_of = [copy](const api_client::ApiError& e) { return session_app_error(api_error_for_session(e, copy)); };
    return out;
  };
}

}  // namespace qarvo::app::media_proxy
