// Media fetches against the fake service: the allow-list, the header sets, redirects
// checked hop by hop, the size limit, gzip, the head deadline.

#include "api_client/media/media_fetch.hpp"
#include "tests/api_client/api_test_util.hpp"

#include <gmock/gmock.h>

#include <functional>

namespace qarvo::api_client::testing {
namespace {

using ::testing::ElementsAre;

// The service answers at once, but a head on a fresh connection can still take a while on
// a busy machine: the default head limit is far beyond that. Cases that wait out a stalled
// head pass a shorter one, which must still leave room for the heads they need.
constexpr auto kStalledHeadDeadline = 3s;

// Shared set-up for the cases below: options whose outside names lead to the fake service, a
// one-call fetch, and a view of the headers a request carried.
class Media : public ApiTest {
 protected:
  ClientOptions media_options(std::chrono::milliseconds head_deadline = 20s) {
    auto o = options();
    // Both names point at the fake service, so an address that wrongly passed the allow-list would
    // show up in its counts instead of going out to the network.
    o.endpoint.resolve = {service.resolve_entry("media.giphy.com"), service.resolve_entry("evil.example")};
    o.timeouts.media_header_deadline = head_deadline;
    return o;
  }
  // Asks for a client on each call, so cases about pooled connections don't use it: they hold one
  // client across their requests. The default limit is 1 MiB, far above the small bodies most
  // cases serve.
  codec::Result<MediaAnswer, ApiError> fetch(std::string url, std::uint64_t limit = 1 << 20,
                                             MediaHeaderSet set = MediaHeaderSet::Plain,
                                             std::optional<std::string> range = std::nullopt) {
    MediaRequest r{std::move(url), std::move(range), set, limit};
    return run(runtime, fetch_media(client(media_options()), std::move(r)));
  }
  std::string url(std::string_view path) { return service.base_url() + std::string(path); }
  // Leaves out the host header, whose value depends on the service's address, and keeps the rest
  // in the order received. An exact match on the result therefore proves the order and the absence
  // of extra headers.
  static std::vector<std::string> own_headers(const RecordedRequest& r) {
    std::vector<std::string> out;
    for (auto& h : r.headers)
      if (h.name != "host" && h.name != "Host") out.push_back(h.name + ": " + h.value);
    return out;
  }
};

// The media origin must match in scheme, host and port: an explicit 443 equals the https default,
// while 8443 is refused. GIF hosts are held to https and exact names, but another port is
// accepted, as the media4 row on 8443 shows. Text before an '@' is user info, so in those rows the
// real host is evil.example.
TEST(MediaAllowList, OnlyHttpsGifHostsAndTheMediaOrigin) {
  const std::string base = "https://cdn.qarvo.test";
  struct Row {
    const char* url;
    bool allowed;
  } rows[] = {
      {"https://cdn.qarvo.test/a.jpg", true},
      {"https://cdn.qarvo.test:443/a.jpg", true},
      {"https://CDN.qarvo.test/a.jpg", true},  // checked against the parsed host below
      {"http://cdn.qarvo.test/a.jpg", false},
      {"https://cdn.qarvo.test:8443/a.jpg", false},
      {"https://cdn.qarvo.test.evil.example/a.jpg", false},
      {"https://cdn.qarvo.test@evil.example/a.jpg", false},
      {"https://evil.example/cdn.qarvo.test/a.jpg", false},
      {"https://media.giphy.com/x.gif", true},
      {"https://media4.giphy.com:8443/x.gif", true},
      {"https://api.giphy.com/v1", true},
      {"http://media.giphy.com/x.gif", false},
      {"https://media5.giphy.com/x.gif", false},
      {"https://giphy.com/x.gif", false},
      {"https://media.giphy.com@evil.example/x.gif", false},
  };
  for (auto row : rows) {
    auto u = net::Url::parse(row.url);
    // Each row has to parse, or a refusal could come from the parser and say nothing about the
    // list.
    ASSERT_TRUE(u.ok()) << row.url;
    if (std::string_view(row.url) == "https://CDN.qarvo.test/a.jpg") {
      // Hosts compare as the parser leaves them; whatever it does, both sides agree.
      EXPECT_EQ(is_allowed_media_url(u.value(), base), u->host() == "cdn.qarvo.test") << row.url;
      continue;
    }
    EXPECT_EQ(is_allowed_media_url(u.value(), base), row.allowed) << row.url;
  }
  // A media origin that is not itself a URL matches nothing; it does not open the list to every
  // host.
  EXPECT_FALSE(is_allowed_media_url(net::Url::parse("https://cdn.qarvo.test/").value(), "not a url"));
}

TEST_F(Media, RefusedAddressesNeverConnect) {
  // The rows differ in what is wrong: the scheme, the host, a host hidden behind user info, and
  // the port. The error quotes the full address as it was given.
  struct Row {
    std::string url;
    ApiError error;
  } rows[] = {
      {"http://127.0.0.1:" + std::to_string(service.port()) + "/a",
       invalid_request("media url is not on an allowed host: http://127.0.0.1:" + std::to_string(service.port()) +
                       "/a")},
      {service.host_url("evil.example") + "/a",
       invalid_request("media url is not on an allowed host: " + service.host_url("evil.example") + "/a")},
      {"https://127.0.0.1:" + std::to_string(service.port()) + "@evil.example/a",
       invalid_request("media url is not on an allowed host: https://127.0.0.1:" + std::to_string(service.port()) +
                       "@evil.example/a")},
      {"https://127.0.0.1:1/a", invalid_request("media url is not on an allowed host: https://127.0.0.1:1/a")},
  };
  for (auto& row : rows) {
    auto answer = fetch(row.url);
    ASSERT_FALSE(answer.ok()) << row.url;
    EXPECT_EQ(answer.error(), row.error);
  }
  // An address that does not parse gets a different text from one that is off the list. The part
  // after the prefix is left open here.
  auto bad = fetch("not a url");
  ASSERT_FALSE(bad.ok());
  // Checked first because std::get throws when the variant holds another error.
  ASSERT_TRUE(bad.error().is<api_error::InvalidRequest>());
  EXPECT_THAT(std::get<api_error::InvalidRequest>(bad.error().value).text,
              ::testing::StartsWith("media url not a url: "));
  // Covers the four rows and the unparsable address together: the refusal comes before a
  // connection is opened, not merely before a request is sent.
  EXPECT_EQ(service.accepted_connections(), 0u);
}

// Each fetch adds one recorded request, so rec[0] to rec[4] follow the order of the calls. A range
// takes the place of "accept-encoding: gzip", and the two are not sent together.
TEST_F(Media, HeaderSetsInOrder) {
  service.route("GET", "/m", [](const RecordedRequest&) { return Reply::text(200, "m"); });
  // Fixes the identity from which the expected user agent is computed further down.
  set_client_identity("qarvo1", "0.0.0", "0");
  ASSERT_TRUE(fetch(url("/m")).ok());
  ASSERT_TRUE(fetch(url("/m"), 1 << 20, MediaHeaderSet::Plain, "bytes=0-").ok());
  ASSERT_TRUE(fetch(url("/m"), 1 << 20, MediaHeaderSet::AgentOnly).ok());
  ASSERT_TRUE(fetch(url("/m"), 1 << 20, MediaHeaderSet::AcceptAndAgent, "bytes=5-9").ok());
  // A value cast from 7 gets the same headers as Plain, so an unexpected number neither fails nor
  // adds a header.
  ASSERT_TRUE(fetch(url("/m"), 1 << 20, static_cast<MediaHeaderSet>(7)).ok());
  auto rec = service.requests();
  ASSERT_EQ(rec.size(), 5u);
  EXPECT_THAT(own_headers(rec[0]), ElementsAre("accept-encoding: gzip"));
  EXPECT_THAT(own_headers(rec[1]), ElementsAre("range: bytes=0-"));
  EXPECT_THAT(own_headers(rec[2]),
              ElementsAre("user-agent: " + user_agent_for(client_identity(), test_device()), "accept-encoding: gzip"));
  // The count guards the three indexed reads below and also shows that gzip is not offered next to
  // the range.
  ASSERT_EQ(own_headers(rec[3]).size(), 3u);
  EXPECT_EQ(own_headers(rec[3])[0], "accept: image/webp,image/*;q=0.8");
  EXPECT_THAT(own_headers(rec[3])[1], ::testing::StartsWith("user-agent: "));
  EXPECT_EQ(own_headers(rec[3])[2], "range: bytes=5-9");
  EXPECT_THAT(own_headers(rec[4]), ElementsAre("accept-encoding: gzip"));
  // A line break in the range is refused as an HTTP error before sending, which is why the request
  // count stays at five.
  auto bad = fetch(url("/m"), 1 << 20, MediaHeaderSet::Plain, "bytes=0-\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), http_error("invalid header value: failed to parse header value"));
  EXPECT_EQ(service.requests().size(), 5u);
}

// At most five redirects are followed. A redirect that may not be followed, by count or by host,
// is handed back as an ordinary answer with its 302 status and not as an error.
TEST_F(Media, RedirectsAreCheckedHopByHop) {
  // Builds a chain in which /hop/0 to /hop/5 each point to the next number. The index is captured
  // by value because the handlers run after the loop variable is gone.
  for (int i = 0; i < 6; ++i)
    service.route("GET", "/hop/" + std::to_string(i),
                  [i](const RecordedRequest&) { return Reply::redirect(302, "/hop/" + std::to_string(i + 1)); });
  service.route("GET", "/hop/6", [](const RecordedRequest&) { return Reply::text(200, "end"); });
  service.route("GET", "/away", [this](const RecordedRequest&) {
    return Reply::redirect(302, service.host_url("evil.example") + "/x");
  });
  // Starting at /hop/1 takes five redirects (1 to 2, up to 5 to 6) and so six requests, the last
  // of them answered by /hop/6.
  auto five = fetch(url("/hop/1"));
  ASSERT_TRUE(five.ok()) << api_error_display(five.error());
  EXPECT_EQ(five->status, 200);
  EXPECT_EQ(five->body, "end");
  EXPECT_EQ(service.requests().size(), 6u);

  // Drops the recorded requests so that the next count starts from zero; the routes stay in place.
  service.clear();
  // One hop more: after five redirects the client is at /hop/5, whose own 302 would be the sixth.
  // It is returned, and /hop/6 is never asked.
  auto six = fetch(url("/hop/0"));
  ASSERT_TRUE(six.ok());
  EXPECT_EQ(six->status, 302);
  EXPECT_EQ(service.requests().size(), 6u);
  EXPECT_EQ(service.requests().back().path, "/hop/5");

  service.clear();
  // evil.example resolves to this same service, so a followed redirect would have been recorded as
  // a second request.
  auto away = fetch(url("/away"));
  ASSERT_TRUE(away.ok());
  EXPECT_EQ(away->status, 302);
  ASSERT_EQ(service.requests().size(), 1u);
}

// Leaving the media origin is allowed when the target is itself on the list. A second service
// plays the GIF host, so its own request count proves where the redirect ended.
TEST_F(Media, RedirectToAGifHostIsFollowed) {
  qarvo::testing::FakeServiceOptions gif_options;
  // The certificate must cover this name, since the client connects under it and not under the
  // loopback address.
  gif_options.extra_dns_names = {"media.giphy.com"};
  FakeService gifs(gif_options);
  ASSERT_TRUE(gifs.ok()) << gifs.error();
  gifs.route("GET", "/g.gif", [](const RecordedRequest&) { return Reply::text(200, "GIF89a", "image/gif"); });
  service.route("GET", "/gif", [&](const RecordedRequest&) {
    return Reply::redirect(301, gifs.host_url("media.giphy.com") + "/g.gif");
  });
  auto o = media_options();
  // The fetch talks to both services over TLS, one after the other, so both certificate
  // authorities have to be trusted.
  o.endpoint.extra_ca_pem = service.ca_pem() + "\n" + gifs.ca_pem();
  // Replaces the fixture's entries: here media.giphy.com has to lead to the second service and not
  // to the first.
  o.endpoint.resolve = {gifs.resolve_entry("media.giphy.com")};
  MediaRequest r{url("/gif"), std::nullopt, MediaHeaderSet::Plain, 1024};
  auto gif = run(runtime, fetch_media(client(o), std::move(r)));
  ASSERT_TRUE(gif.ok()) << api_error_display(gif.error());
  EXPECT_EQ(gif->status, 200);
  EXPECT_EQ(gif->body, "GIF89a");
  EXPECT_EQ(gifs.requests().size(), 1u);
}

// A body of exactly 100,000 bytes passes and 100,001 fails, however the extra byte becomes known:
// through a declared length or while pieces are read.
TEST_F(Media, LimitIsExact) {
  const std::uint64_t limit = 100'000;
  service.route("GET", "/exact", [&](const RecordedRequest&) { return Reply::text(200, std::string(limit, 'a')); });
  service.route("GET", "/over", [&](const RecordedRequest&) { return Reply::text(200, std::string(limit + 1, 'a')); });
  // A chunked answer declares no total length, so the excess shows only on reading: 100,000 bytes
  // are still fine, and the single "b" after them is too much.
  service.route("GET", "/chunked", [&](const RecordedRequest&) {
    Reply r;
    r.chunked = true;
    r.pieces = {{0ms, std::string(limit, 'a')}, {0ms, "b"}};
    return r;
  });
  // The answer stalls after its head, so the expected error has to come from the announced length.
  // Waiting for the body would end in something other than MediaTooLarge.
  service.route("GET", "/lying", [&](const RecordedRequest&) { return Reply::head_then_stall(limit + 1); });
  auto exact = fetch(url("/exact"), limit);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact->body.size(), limit);
  EXPECT_EQ(exact->content_type, "text/plain");
  for (auto path : {"/over", "/chunked", "/lying"}) {
    auto over = fetch(url(path), limit);
    ASSERT_FALSE(over.ok()) << path;
    // The error carries the limit that was set, not the size that was found.
    EXPECT_EQ(over.error(), (ApiError{api_error::MediaTooLarge{limit}})) << path;
  }
}

// The caller gets the decoded body. A head field with a control byte is reported as absent without
// failing the fetch, while a tab inside a value is kept.
TEST_F(Media, GzipIsDecodedAndHeadFieldsAreVisibleAsciiOnly) {
  service.route("GET", "/z", [](const RecordedRequest&) {
    auto r = Reply::text(200, std::string(50'000, 'z'), "image/gif");
    r.gzip = true;
    r.headers.push_back({"accept-ranges", "by\x01tes"});
    r.headers.push_back({"content-range", "bytes\t0-1/2"});
    return r;
  });
  // The limit of 60,000 leaves room for the 50,000 decoded bytes, so the size check cannot
  // interfere here.
  auto z = fetch(url("/z"), 60'000);
  ASSERT_TRUE(z.ok()) << api_error_display(z.error());
  EXPECT_EQ(z->body, std::string(50'000, 'z'));
  EXPECT_EQ(z->content_type, "image/gif");
  EXPECT_EQ(z->accept_ranges, std::nullopt);
  EXPECT_EQ(z->content_range, "bytes\t0-1/2");
}

// The request is the first on its client, so there is no pooled connection to blame and the
// timeout comes straight back. The shorter deadline spares the case the default wait of 20
// seconds.
TEST_F(Media, NoHeadInTimeIsNoResponse) {
  service.route("GET", "/hole", [](const RecordedRequest&) { return Reply::black_hole(); });
  MediaRequest r{url("/hole"), std::nullopt, MediaHeaderSet::Plain, 1 << 20};
  auto answer = run(runtime, fetch_media(client(media_options(1500ms)), std::move(r)));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), (ApiError{api_error::Timeout{TimeoutKind::NoResponse}}));
}

// An HTTP error status is not a failed fetch: 416 arrives as a successful result with its body,
// and judging the status is left to the caller.
TEST_F(Media, StatusesAreAnswers) {
  service.route("GET", "/gone", [](const RecordedRequest&) { return Reply::text(416, "no"); });
  auto answer = fetch(url("/gone"));
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->status, 416);
  EXPECT_EQ(answer->body, "no");
}

TEST_F(Media, StalledPooledConnectionIsRebuiltOnceAndRetried) {
  // The first request gets the image and the later ones get no answer; the last reply goes on
  // serving once the list is used up.
  service.route("GET", "/img", qarvo::testing::replies_in_turn({Reply::text(200, "img"), Reply::black_hole()}));
  // One client is kept for the whole case, as the second request must find the first one's
  // connection in the pool.
  auto c = client(media_options(kStalledHeadDeadline));
  auto get = [&] {
    return run(runtime, fetch_media(c, MediaRequest{url("/img"), std::nullopt, MediaHeaderSet::Plain, 1024}));
  };
  ASSERT_TRUE(get().ok());
  // The context is the thing compared: a rebuild puts a new one in its place, so an equal context
  // later means that no rebuild took place.
  auto before = run(runtime, read_client_context(c));

  // The pooled connection stalls: one rebuild, one retry on the new client.
  auto stalled = get();
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error(), (ApiError{api_error::Timeout{TimeoutKind::NoResponse}}));
  // The three are the image, the stalled try on the pooled connection and the retry. The retry
  // runs on a new client, which accounts for the second connection; it stalls too, so the caller
  // still sees the timeout.
  EXPECT_EQ(service.requests().size(), 3u);
  EXPECT_EQ(service.accepted_connections(), 2u);
  auto after = run(runtime, read_client_context(c));
  EXPECT_NE(after, before);
  EXPECT_EQ(after->http.counters().connects, before->http.counters().connects);  // only the media client changed

  // A stall on a connection of its own is not the pool's fault: no rebuild, no retry.
  auto fresh = get();
  ASSERT_FALSE(fresh.ok());
  // Exactly one request more than before, so this stall was reported without a second try.
  EXPECT_EQ(service.requests().size(), 4u);
  EXPECT_EQ(run(runtime, read_client_context(c)), after);
}

using Fetch = rt::Task<codec::Result<MediaAnswer, ApiError>>;

// True once an answer head or body piece from the service's host was seen after `since`.
bool host_alive_since(MediaLiveness& liveness, std::chrono::steady_clock::time_point since) {
  // Requests running on the runtime update the same record, so it is read under its lock.
  std::lock_guard lock(liveness.mutex);
  auto it = liveness.hosts.find("127.0.0.1");
  // A host that is not recorded, or has no success yet, counts as not alive.
  return it != liveness.hosts.end() && it->second.last_success && *it->second.last_success >= since;
}

// The operation is taken by value and so lives in the coroutine's frame. The counter is borrowed:
// it must outlive the task, and callers join the task before relying on the number. A failed fetch
// leaves it untouched.
rt::Task<void> body_size(Fetch op, std::atomic<std::size_t>* n) {
  auto answer = co_await std::move(op);
  if (answer) *n = answer->body.size();
}

// Owns the stream until it ends. An error and a normal end both stop the loop, so the caller has
// to compare the byte total to know that the whole body came through.
rt::Task<void> drain(MediaStream stream, std::atomic<std::size_t>* n) {
  for (;;) {
    auto op = next_media_chunk(stream);
    auto piece = co_await std::move(op);
    if (!piece || !piece.value()) co_return;
    *n += piece.value()->size();
  }
}

TEST_F(Media, BodyPiecesStillArrivingKeepTheHostAlive) {
  // Two pooled connections: one carries a slow body, the other stalls. The stalled
  // request's host is sending, so the pool is not dead: no rebuild and no retry.
  for (bool as_stream : {true, false}) {
    SCOPED_TRACE(as_stream ? "next_media_chunk" : "fetch_media");
    service.clear();
    // The same service serves both rounds, so connections are counted as a difference from this
    // point.
    const auto connections = service.accepted_connections();
    // Shared with the route's handler, which holds its own reference and can therefore outlast
    // this round.
    auto warm_gate = std::make_shared<qarvo::testing::Gate>();
    service.route("GET", "/warm", [warm_gate](const RecordedRequest&) {
      auto r = Reply::text(200, "w");
      r.gate = warm_gate;
      return r;
    });
    service.route("GET", "/slow", [](const RecordedRequest&) {
      Reply r;
      // Fourteen pieces at 200 ms make a body of about 2.8 s and 1,400 bytes. Pieces thus keep
      // arriving well after the stalled request has been sent, and those are what must count as
      // signs of life.
      for (int i = 0; i < 14; ++i) r.pieces.push_back({200ms, std::string(100, 's')});
      return r;
    });
    service.route("GET", "/hole", [](const RecordedRequest&) { return Reply::black_hole(); });
    // A new client per round starts with an empty pool, so the two warm-ups below have to open its
    // two connections.
    auto c = client(media_options(kStalledHeadDeadline));
    auto get = [&](std::string path) {
      return fetch_media(c, MediaRequest{url(path), std::nullopt, MediaHeaderSet::Plain, 1 << 20});
    };
    std::atomic<std::size_t> warm{0};
    auto w1 = runtime.spawn(body_size(get("/warm"), &warm));
    auto w2 = runtime.spawn(body_size(get("/warm"), &warm));
    // Both held at the service at once: neither can reuse the other's connection.
    ASSERT_TRUE(service.wait_for_requests(2, 20s));
    // Opened only after both requests have arrived; earlier, the first could finish and lend its
    // connection to the second, leaving one in the pool.
    warm_gate->open();
    // Both warm-ups must be finished before the pool has two idle connections to offer.
    run(runtime, w1.join());
    run(runtime, w2.join());
    ASSERT_EQ(service.accepted_connections() - connections, 2u);
    auto before = run(runtime, read_client_context(c));

    std::optional<rt::TaskHandle> reader;
    std::atomic<std::size_t> read{0};
    if (as_stream) {
      auto stream = run(runtime, open_media_stream(c, MediaRequest{url("/slow"), std::nullopt, MediaHeaderSet::Plain}));
      ASSERT_TRUE(stream.ok());
      reader = runtime.spawn(drain(std::move(stream).value(), &read));
    } else {
      // Taken before the slow request starts, so that the successes of the warm-ups cannot satisfy
      // the wait below.
      const auto sent = std::chrono::steady_clock::now();
      reader = runtime.spawn(body_size(get("/slow"), &read));
      // Its head marks the host alive; from then on only its body pieces can.
      ASSERT_TRUE(eventually([&] { return host_alive_since(*c.core->media_liveness, sent); }));
    }
    auto stalled = run(runtime, get("/hole"));
    ASSERT_FALSE(stalled.ok());
    EXPECT_EQ(stalled.error(), (ApiError{api_error::Timeout{TimeoutKind::NoResponse}}));
    // The same context means that no rebuild happened, although the request failed on a pooled
    // connection.
    EXPECT_EQ(run(runtime, read_client_context(c)), before);
    // The reader must have ended before its total is read, as the last pieces may still be on
    // their way.
    run(runtime, reader->join());
    EXPECT_EQ(read.load(), 1400u);
    EXPECT_EQ(service.requests().size(), 4u);  // two warm-ups, the slow body, one stalled try
    // Still two: the slow body and the stalled request each reused a warm connection, which is
    // what makes this a stall of the pool and not of a new connection.
    EXPECT_EQ(service.accepted_connections() - connections, 2u);
  }
}

// Calls the decision directly with a liveness record of its own and invented times, so the 120 s
// wait is tested without waiting. A granted rebuild changes the record, so the order of the checks
// matters.
TEST_F(Media, RebuildsAreRationedPerClient) {
  auto c = client(media_options());
  auto ctx = run(runtime, read_client_context(c));
  auto liveness = std::make_shared<MediaLiveness>();
  auto alive = [&](const LivenessProbe& probe, std::string host) { liveness_marker(liveness, probe, std::move(host)); };
  // One fixed starting point; the later checks add seconds to it and do not read the clock again.
  const auto now = std::chrono::steady_clock::now();
  auto probe = start_liveness_probe(*liveness, "cdn", ctx);
  // The first stall is granted at once. The grant raises the generation to 1 and starts the wait
  // that the next checks run into.
  EXPECT_TRUE(should_rebuild_media_client(*liveness, probe, ctx, now));
  EXPECT_EQ(liveness->generation, 1u);

  // A second stall within 120 s, with no success on the new client meanwhile.
  auto second = start_liveness_probe(*liveness, "cdn", ctx);
  EXPECT_FALSE(should_rebuild_media_client(*liveness, second, ctx, now + 119s));
  // The boundary is inclusive: 120 s after the grant is enough. The refusal at 119 s did not start
  // the wait anew.
  EXPECT_TRUE(should_rebuild_media_client(*liveness, second, ctx, now + 120s));

  // A success of a request sent before the latest rebuild does not lift the wait; one
  // by a request of the latest generation does, at once.
  auto old = start_liveness_probe(*liveness, "cdn", ctx);
  auto third = start_liveness_probe(*liveness, "cdn", ctx);
  // Set back by hand so that the probe looks like one begun before the rebuilds.
  old.generation_at_start = 0;
  // The success is given to another host on purpose: one from "cdn" would block the rebuild for a
  // different reason, namely that the stalled host had answered.
  alive(old, "other");
  EXPECT_FALSE(should_rebuild_media_client(*liveness, third, ctx, now + 121s));
  alive(third, "other");
  // Just 1 s after the last grant and at the same moment as the refusal above, so the success on
  // the latest generation is the one thing that changed.
  EXPECT_TRUE(should_rebuild_media_client(*liveness, third, ctx, now + 121s));

  // No rebuild when the host answered since the probe, the request was redirected,
  // or the client was already replaced.
  auto answered = start_liveness_probe(*liveness, "cdn", ctx);
  alive(answered, "cdn");
  // 500 s lies far past the wait, so this refusal and the next two come from their own reasons and
  // not from the ration.
  EXPECT_FALSE(should_rebuild_media_client(*liveness, answered, ctx, now + 500s));
  auto redirected = start_liveness_probe(*liveness, "x", ctx);
  redirected.redirected->store(true);
  EXPECT_FALSE(should_rebuild_media_client(*liveness, redirected, ctx, now + 500s));
  auto replaced = start_liveness_probe(*liveness, "x", ctx);
  // A new context around the very same media client still counts as replaced: the decision goes by
  // the context, not by the client inside it.
  auto other = client_context_with_media_client(*ctx, ctx->media_http);
  EXPECT_FALSE(should_rebuild_media_client(*liveness, replaced, other, now + 500s));
  // The same probe and time with the original context are granted, which pins the refusal above on
  // the context. It also shows that refusals do not use up the ration.
  EXPECT_TRUE(should_rebuild_media_client(*liveness, replaced, ctx, now + 500s));
}

// A new connection since the probe suggests that the stalled request was not on an old pooled one,
// so no rebuild is due. For a GIF host, a lookup of a different GIF host explains the connection
// away, and the rebuild goes ahead. A lookup without a connection changes nothing.
TEST_F(Media, OwnLookupsAndConnectionsSinceTheProbeAreNoStall) {
  auto ctx = run(runtime, read_client_context(client(media_options())));
  const std::string gif = "media2.giphy.com";
  struct Row {
    const char* what;
    std::string host;  // of the stalled request
    // What happens between the start of the probe and the decision.
    std::function<void(MediaLiveness&)> meanwhile;
    bool rebuild;
  } rows[] = {
      {"nothing", gif, [](MediaLiveness&) {}, true},
      {"its own lookup and connection", gif, [&](MediaLiveness& l) { count_media_lookup(l, gif), count_connection(l); },
       false},
      {"a lookup and connection for another GIF host", gif,
       [](MediaLiveness& l) { count_media_lookup(l, "media0.giphy.com"), count_connection(l); }, true},
      {"a connection to a host outside the GIF service", gif, [](MediaLiveness& l) { count_connection(l); }, false},
      {"a connection to the media host", "cdn.qarvo.test", [](MediaLiveness& l) { count_connection(l); }, false},
      {"a lookup of a host outside the GIF service", "cdn.qarvo.test",
       [](MediaLiveness& l) { count_media_lookup(l, "cdn.qarvo.test"); }, true},
  };
  for (auto& row : rows) {
    // A new record for each row, or the first granted rebuild would make the following rows run
    // into the wait.
    MediaLiveness liveness;
    // Made before the probe, so it must not count. Without it, the "nothing" row could not tell a
    // total from an increase since the probe.
    count_connection(liveness);  // an earlier connection of the pool
    auto probe = start_liveness_probe(liveness, row.host, ctx);
    row.meanwhile(liveness);
    EXPECT_EQ(should_rebuild_media_client(liveness, probe, ctx, std::chrono::steady_clock::now()), row.rebuild)
        << row.what;
  }
  EXPECT_TRUE(is_gif_host("media4.giphy.com"));
  // The comparison is case-sensitive, so a host has to be in lower case to be recognised.
  EXPECT_FALSE(is_gif_host("MEDIA.giphy.com"));
}

}  // namespace
}  // namespace qarvo::api_client::testing
