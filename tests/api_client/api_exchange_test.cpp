// One exchange against the fake service: headers on the wire for every body kind and
// identity requirement, the user agent, answers of any status, time limits, the
// context setters, and the digest of a signed streamed body.

#include "tests/api_client/api_test_util.hpp"

#include "api_client/records/public_config.hpp"

#include <gmock/gmock.h>

namespace qarvo::api_client::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Removes the host and length headers in either spelling, so the expected lists need not mention
// them. The order of the remaining names is kept, which the sequence checks depend on.
std::vector<std::string> without_framing(std::vector<std::string> names) {
  std::erase_if(names, [](const std::string& n) {
    return n == "host" || n == "Host" || n == "content-length" || n == "Content-Length";
  });
  return names;
}

// The defaults describe a plain request without a body or identity demand, so a test states just
// what it varies.
ApiRequest request(std::string method, std::string path, RequestBody body = body::NoBody{},
                   DeviceInfoRequirement requirement = DeviceInfoRequirement::NotRequired) {
  ApiRequest r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.body = std::move(body);
  r.device_info = requirement;
  return r;
}

class Exchange : public ApiTest {
 protected:
  // Gives each path under the prefix an empty 200 answer, so a test adds routes just for the paths
  // that need another one; those exact routes win over this prefix.
  void SetUp() override {
    ApiTest::SetUp();
    service.route_prefix("*", "/api/v1/", [](const RecordedRequest&) { return Reply::json(200, "{}"); });
  }
  // Returns a copy of the newest request. If none arrived, the test is marked as failed and an
  // empty request is returned, because `back()` on an empty vector is undefined.
  RecordedRequest last() {
    auto all = service.requests();
    EXPECT_FALSE(all.empty());
    return all.empty() ? RecordedRequest{} : all.back();
  }
};

// Runs first in this binary: the identity is process-wide and set once.
TEST_F(Exchange, UserAgentBeforeAndAfterTheIdentityIsSet) {
  // This client is built before the identity is set and keeps the default user agent for its later
  // request, so the text is fixed when the client is built.
  auto before = client();
  set_client_identity("Qarvo-Desktop", "1.0.6", "42");  // refused token: the default stays
  set_client_identity("other", "9.9.9", "9");           // too late: ignored
  auto after = client();
  ASSERT_TRUE(run(runtime, execute_request(before, request("GET", "/api/v1/a"), std::nullopt)).ok());
  EXPECT_EQ(last().header("user-agent"), "qarvo1/0.0.0;0;Free;Windows;PC;unknown");
  ASSERT_TRUE(run(runtime, execute_request(after, request("GET", "/api/v1/b"), std::nullopt)).ok());
  // The first call is taken in part: its version 1.0.6 and build 42 appear, while the name it gave
  // is replaced by the default `qarvo1`. Nothing of the second call shows.
  EXPECT_EQ(last().header("user-agent"), "qarvo1/1.0.6;42;Free;Windows;PC;unknown");
}

// Header order is checked as well as presence, with one block for each body kind.
TEST_F(Exchange, HeaderSequencesPerBodyKindAndRequirement) {
  auto c = client();
  // The signed kinds further down need a key; the unsigned ones must send no signature headers
  // even though it is installed.
  install_key(c);
  // The order shared by requests with a token; each block below adds its own names to a copy.
  const std::vector<std::string> defaults_with_token = {"authorization", "l-time-zone",    "l-qarvo-roles",
                                                        "l-device-info", "accept",         "user-agent",
                                                        "l-locale",      "accept-language"};
  // Looks at the newest request, so it has to be called after the exchange it checks and before
  // the next one.
  auto expect_names = [&](std::vector<std::string> expected) {
    EXPECT_THAT(without_framing(last().header_names()), ElementsAreArray(expected));
  };

  ASSERT_TRUE(run(runtime, execute_request(c, request("GET", "/api/v1/x", body::NoBody{}, DeviceInfoRequirement::Real),
                                           std::string("tok")))
                  .ok());
  {
    auto r = last();
    EXPECT_EQ(r.header("authorization"), "Bearer tok");
    EXPECT_EQ(r.header("l-qarvo-roles"), "[FREE]");
    EXPECT_EQ(r.header("requirerealdeviceinfo"), "true");
    auto expected = defaults_with_token;
    // The identity demand goes in front of all the default headers.
    expected.insert(expected.begin(), "requirerealdeviceinfo");
    expected.push_back("accept-encoding");
    expect_names(expected);
  }

  // The length is asserted first because the content-length header is compared with the literal
  // 17.
  const std::string seventeen = R"({"a":"012345678"})";
  ASSERT_EQ(seventeen.size(), 17u);
  ASSERT_TRUE(
      run(runtime, execute_request(
                       c, request("POST", "/api/v1/x", body::Json{shared(seventeen)}, DeviceInfoRequirement::Anonymous),
                       std::nullopt))
          .ok());
  {
    auto r = last();
    auto names = r.header_names();
    // Just the host is removed here, so the place of content-length, between content-type and
    // accept-encoding, is checked too. With no token, both `authorization` and `l-qarvo-roles` are
    // missing from the list.
    std::erase(names, "Host");
    EXPECT_THAT(names, ElementsAre("requireanondeviceinfo", "l-time-zone", "l-device-info", "accept", "user-agent",
                                   "l-locale", "accept-language", "content-type", "content-length", "accept-encoding"));
    EXPECT_EQ(r.header("content-length"), "17");
    EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.header("authorization"), std::nullopt);
    EXPECT_EQ(r.body, seventeen);
  }

  ASSERT_TRUE(run(runtime, execute_request(c, request("PUT", "/api/v1/x", body::Raw{shared("raw"), "image/jpeg"}),
                                           std::string("tok")))
                  .ok());
  {
    auto expected = defaults_with_token;
    expected.insert(expected.end(), {"content-type", "accept-encoding"});
    expect_names(expected);
    EXPECT_EQ(last().header("content-type"), "image/jpeg");
  }

  ASSERT_TRUE(
      run(runtime, execute_request(c, request("PUT", "/api/v1/x", body::SignedRaw{shared("signed"), "text/plain"}),
                                   std::string("tok")))
          .ok());
  {
    auto expected = defaults_with_token;
    // A signed buffer puts accept-encoding before the signature headers and content-type last. The
    // signed stream below has content-type and accept-encoding after them, so the two lists cannot
    // be shared.
    expected.insert(expected.end(), {"accept-encoding", "x-key-id", "x-sig", "x-timestamp", "x-nonce", "content-type"});
    expect_names(expected);
    EXPECT_EQ(last().body, "signed");
  }

  // The same source serves the plain stream, the signed stream and the digest comparison at the
  // end, so reading it once must not use it up.
  auto source = std::make_shared<BytesBodySource>(shared("streamed body"));
  ASSERT_TRUE(run(runtime, execute_request(c, request("POST", "/api/v1/x", body::Streamed{source, "video/mp4"}),
                                           std::string("tok")))
                  .ok());
  {
    auto expected = defaults_with_token;
    expected.insert(expected.end(), {"content-type", "accept-encoding"});
    expect_names(expected);
    EXPECT_EQ(last().body, "streamed body");
  }

  // The cell is where the digest of the stream is kept, so repeated sends of the same request can
  // share it.
  auto signed_stream = body::SignedStreamed{std::make_shared<DigestCell>(), source, "video/mp4"};
  ASSERT_TRUE(run(runtime, execute_request(c, request("POST", "/api/v1/x", signed_stream), std::string("tok"))).ok());
  {
    auto expected = defaults_with_token;
    expected.insert(expected.end(), {"x-key-id", "x-sig", "x-timestamp", "x-nonce", "content-type", "accept-encoding"});
    expect_names(expected);
  }

  // A body handed over as the caller's byte vector is read where it lies: the source holds
  // that very buffer (no copy of an upload of many megabytes), and what goes out and what
  // is signed are the same bytes as the text form's.
  const std::string text = "streamed body";
  auto owned = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
  auto owned_source = std::make_shared<BytesBodySource>(BytesBodySource::OwnedBytes(owned));
  // Two owners, this variable and the source, show that the buffer is shared; a copy of the bytes
  // would leave the count at 1.
  EXPECT_EQ(owned.use_count(), 2);
  // Sending twice shows that each exchange reads the source from its start.
  for (int send = 0; send < 2; ++send) {
    ASSERT_TRUE(
        run(runtime, execute_request(c, request("POST", "/api/v1/x", body::Streamed{owned_source, "image/jpeg"}),
                                     std::string("tok")))
            .ok());
    EXPECT_EQ(last().body, text);
  }
  EXPECT_EQ(owned_source->size(), text.size());
  // Equal digests mean that a signature covers the same bytes whichever form the caller hands
  // over.
  EXPECT_EQ(owned_source->digest().value(), source->digest().value());
}

// Contrasts the two levels: `execute_request` hands back whatever the service answered, while
// `send_once` also turns block pages into errors.
TEST_F(Exchange, AnswersOfAnyStatusAndBlockPages) {
  service.route("GET", "/api/v1/err", [](const RecordedRequest&) { return Reply::json(500, R"({"code":"oops"})"); });
  service.route("GET", "/api/v1/edge", [](const RecordedRequest&) { return Reply::text(403, "Forbidden"); });
  service.route("GET", "/api/v1/zip", [](const RecordedRequest&) {
    auto r = Reply::json(200, R"({"packed":true})");
    // The service compresses this answer, and the test expects the readable JSON, so the client
    // has to unpack it before returning the body.
    r.gzip = true;
    return r;
  });
  auto c = client();
  auto raw = run(runtime, execute_request(c, request("GET", "/api/v1/err"), std::nullopt));
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(raw->status, 500);
  EXPECT_EQ(*raw->body, R"({"code":"oops"})");
  // A 500 with a JSON body is still an answer at this level; making an API error of it is left to
  // the caller.
  auto once = run(runtime, send_once(c, request("GET", "/api/v1/err")));
  ASSERT_TRUE(once.ok());
  EXPECT_EQ(once->status, 500);
  auto edge_raw = run(runtime, execute_request(c, request("GET", "/api/v1/edge"), std::nullopt));
  ASSERT_TRUE(edge_raw.ok());
  EXPECT_EQ(edge_raw->status, 403);
  // The same 403 that passed as a raw answer above is now a block, because its body is plain text
  // and not JSON.
  auto edge = run(runtime, send_once(c, request("GET", "/api/v1/edge")));
  ASSERT_FALSE(edge.ok());
  EXPECT_EQ(edge.error(), (ApiError{api_error::Blocked{EdgeBlock::NetworkEdge}}));
  auto zip = run(runtime, send_once(c, request("GET", "/api/v1/zip")));
  ASSERT_TRUE(zip.ok());
  EXPECT_EQ(zip->body, R"({"packed":true})");
}

TEST_F(Exchange, PublicConfigIsFetchedAnonymously) {
  // The four replies are used up in this order, one for each fetch below: a full config, one
  // without the required field, a blank body and a refusal. The unknown `extra` member in the
  // first must be ignored.
  service.route("GET", "/api/v1/config",
                qarvo::testing::replies_in_turn({Reply::json(200, R"({"registration":{"mode":"open"},"extra":[1]})"),
                                                 Reply::json(200, "{}"), Reply::json(200, "  "),
                                                 Reply::json(400, R"({"code":"bad","title":"Bad"})")}));
  auto c = client();
  auto ok = run(runtime, fetch_public_config(c));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->registration_mode, "open");
  EXPECT_EQ(last().header("requireanondeviceinfo"), "true");
  EXPECT_FALSE(last().header("authorization"));
  auto missing = run(runtime, fetch_public_config(c));
  ASSERT_FALSE(missing.ok());
  // The parser's own text is passed on: column 2 is the closing brace of `{}`, where the missing
  // field is noticed.
  EXPECT_EQ(missing.error(), http_error("missing field `registration` at line 1 column 2"));
  auto empty = run(runtime, fetch_public_config(c));
  ASSERT_FALSE(empty.ok());
  // Just the kind is checked for the blank body, not the parser's wording.
  EXPECT_TRUE(empty.error().is<api_error::Http>());
  auto problem = run(runtime, fetch_public_config(c));
  ASSERT_FALSE(problem.ok());
  EXPECT_EQ(problem.error(), (ApiError{api_error::Api{"bad", "Bad", 400}}));
}

// Sets one limit far below the other in each half, so it is clear which of the two ended the
// exchange.
TEST_F(Exchange, TimeLimits) {
  service.route("GET", "/api/v1/hole", [](const RecordedRequest&) { return Reply::black_hole(); });
  service.route("GET", "/api/v1/stall", [](const RecordedRequest&) { return Reply::head_then_stall(100); });
  service.route("GET", "/api/v1/trickle", [](const RecordedRequest&) {
    Reply r;
    // Twenty pieces 100 ms apart take about two seconds in all, though no single gap is long.
    for (int i = 0; i < 20; ++i) r.pieces.push_back({100ms, "x"});
    return r;
  });
  auto o = options();
  // 300 ms of silence ends both requests long before the 5 s deadline. The first gets no head and
  // counts as no response; the second stops after its head and counts as a stalled one.
  o.timeouts.read_timeout = 300ms;
  o.request_deadline = 5s;
  auto c = client(o);
  auto hole = run(runtime, execute_request(c, request("GET", "/api/v1/hole"), std::nullopt));
  ASSERT_FALSE(hole.ok());
  EXPECT_EQ(hole.error(), (ApiError{api_error::Timeout{TimeoutKind::NoResponse}}));
  auto stall = run(runtime, execute_request(c, request("GET", "/api/v1/stall"), std::nullopt));
  ASSERT_FALSE(stall.ok());
  EXPECT_EQ(stall.error(), (ApiError{api_error::Timeout{TimeoutKind::ResponseStalled}}));

  auto slow = options();
  // The gaps of 100 ms stay well within the 2 s read limit, so the 500 ms deadline for the whole
  // request is what cuts the trickle off.
  slow.timeouts.read_timeout = 2s;
  slow.request_deadline = 500ms;
  auto s = client(slow);
  auto trickle = run(runtime, execute_request(s, request("GET", "/api/v1/trickle"), std::nullopt));
  ASSERT_FALSE(trickle.ok());
  EXPECT_EQ(trickle.error(), (ApiError{api_error::Timeout{TimeoutKind::TransferTooSlow}}));

  auto closed = options();
  // Relies on nothing listening on port 1 of the local machine. The message differs between
  // systems, so just the kind is checked.
  closed.endpoint.api_base = "https://127.0.0.1:1";
  auto refused = run(runtime, execute_request(client(closed), request("GET", "/api/v1/x"), std::nullopt));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().is<api_error::Connect>()) << api_error_display(refused.error());
}

// Runs on one client throughout, so each step starts from the locale, identity and key left by the
// one before.
TEST_F(Exchange, LocaleAndIdentitySetters) {
  auto c = client();
  // A line break is not allowed in a header value. The call must fail before it stores anything,
  // so the locale stays `en_US` and no override is left behind.
  auto bad = run(runtime, set_client_locale(c, "de_DE", "de-DE\n"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), invalid_request("invalid locale header: failed to parse header value"));
  EXPECT_EQ(run(runtime, device_info(c)).locale, "en_US");
  EXPECT_FALSE(c.core->locale_override.has_value());

  // A tab is a permitted character in a header value, so this one is accepted and stored as given.
  ASSERT_TRUE(run(runtime, set_client_locale(c, "de_DE", "de-DE\t")).ok());
  ASSERT_TRUE(run(runtime, execute_request(c, request("GET", "/api/v1/x"), std::nullopt)).ok());
  EXPECT_EQ(last().header("l-locale"), "de_DE");
  EXPECT_EQ(last().header("accept-language"), "de-DE");  // the server trims the tab

  // Same values again: the context stays, the override is kept for the next identity.
  auto before = run(runtime, read_client_context(c));
  ASSERT_TRUE(run(runtime, set_client_locale(c, "de_DE", "de-DE\t")).ok());
  EXPECT_EQ(run(runtime, read_client_context(c)), before);

  install_key(c);
  // Taken after the key is installed, so the change seen below can come just from
  // `set_device_info`.
  auto watch = c.device_key_watch();
  auto fresh = test_device();
  fresh.device_id = "0000000000000abc";
  auto previous = run(runtime, set_device_info(c, fresh));
  // The result is the identity that was replaced, not the new one.
  ASSERT_TRUE(previous.ok());
  EXPECT_EQ(previous->device_id, "00000000000000ff");
  auto now = run(runtime, device_info(c));
  EXPECT_EQ(now.device_id, "0000000000000abc");
  // The new identity keeps the locale chosen earlier, tab included, because the override is
  // applied on top of the one handed in.
  EXPECT_EQ(now.locale, "de_DE");
  EXPECT_EQ(now.accept_language, "de-DE\t");
  // The signing key belongs to the old device id, so it is dropped with it, and watchers are told
  // through an empty value.
  EXPECT_FALSE(c.core->signing_key.has_value());
  EXPECT_TRUE(watch.has_changed());
  EXPECT_EQ(watch.borrow(), std::nullopt);

  // A rebuild keeps identity and key but opens new connections.
  install_key(c);
  ASSERT_TRUE(run(runtime, execute_request(c, request("GET", "/api/v1/y"), std::nullopt)).ok());
  ASSERT_TRUE(run(runtime, execute_request(c, request("GET", "/api/v1/y"), std::nullopt)).ok());
  auto reused = service.requests();
  // First shows that two requests in a row share a connection; without that, a new id after the
  // rebuild would prove nothing.
  EXPECT_EQ(reused[reused.size() - 1].connection_id, reused[reused.size() - 2].connection_id);
  ASSERT_TRUE(run(runtime, rebuild_http_client(c)).ok());
  ASSERT_TRUE(run(runtime, execute_request(c, request("GET", "/api/v1/y"), std::nullopt)).ok());
  auto after = service.requests();
  EXPECT_NE(after.back().connection_id, reused.back().connection_id);
  EXPECT_TRUE(c.core->signing_key.has_value());
  EXPECT_EQ(run(runtime, device_info(c)).device_id, "0000000000000abc");

  auto ctx = run(runtime, read_client_context(c));
  auto media = build_media_http_client(runtime.blocking_executor(), 1s, options(), c.core->media_liveness);
  ASSERT_TRUE(media.ok());
  // Builds a second context that differs in its media client and carries over the identity and
  // user agent; the 1 s read limit shows that the new client is in it.
  auto swapped = client_context_with_media_client(*ctx, media.value());
  EXPECT_EQ(swapped->device_info, ctx->device_info);
  EXPECT_EQ(swapped->user_agent, ctx->user_agent);
  EXPECT_EQ(swapped->media_http.settings().read_timeout, std::optional<std::chrono::milliseconds>(1s));
}

TEST(ClientBasics, PathsAndBases) {
  EXPECT_EQ(api_path("/auth/refresh"), "/api/v1/auth/refresh");
  EXPECT_EQ(api_path(""), "/api/v1");
  EXPECT_TRUE(check_request_path("/x").ok());
  // The refused path is quoted in the message, so an empty one is still visible as `""`.
  EXPECT_EQ(check_request_path("api/v1").error(), invalid_request("request path must begin with '/', got \"api/v1\""));
  EXPECT_EQ(check_request_path("").error(), invalid_request("request path must begin with '/', got \"\""));
  // White space at the ends goes first, then all trailing slashes, so the doubled slash leaves
  // none behind.
  EXPECT_EQ(clean_base("  https://api.example.com//  \n"), "https://api.example.com");
  // Nothing remains after the slashes are removed, so the placeholder is used. It ends in
  // `.invalid`, a reserved domain that does not resolve, so a missing base cannot reach a real
  // host.
  EXPECT_EQ(clean_base("///"), kPlaceholderBase);
  EXPECT_EQ(clean_base(" \xc2\xa0 "), kPlaceholderBase);
  EXPECT_TRUE(std::string(kPlaceholderBase).ends_with(".invalid"));
  EXPECT_EQ(api_base_url(), std::string(api_base_str()));
  EXPECT_EQ(bearer_value(""), "Bearer ");
  // A range and gzip exclude each other here: the helper gives one header or the other, since byte
  // positions would not fit a compressed body.
  EXPECT_EQ(range_or_gzip_header("bytes=0-1023").value(), (net::Header{"range", "bytes=0-1023"}));
  EXPECT_EQ(range_or_gzip_header(std::nullopt).value(), (net::Header{"accept-encoding", "gzip"}));
  // 0x7f is the DEL control character, which a header value may not contain.
  EXPECT_EQ(range_or_gzip_header("bytes=0-\x7f").error(),
            http_error("invalid header value: failed to parse header value"));
  // A lower bound that tells seconds from a zero or unset clock; milliseconds would pass it as
  // well.
  EXPECT_GT(unix_now_secs(), 1'700'000'000u);
}

// Counts digest computations and can fail them.
class CountingSource : public BodySource {
 public:
  // Wraps an in-memory source, so size, content and digest are real and just the counting and the
  // failure are added.
  explicit CountingSource(std::string bytes) : inner_(std::make_shared<const std::string>(std::move(bytes))) {}
  std::atomic<int> digests{0};
  std::atomic<bool> fail{false};
  std::uint64_t size() const override { return inner_.size(); }
  codec::Result<std::shared_ptr<net::BodySource>, std::string> open() const override { return inner_.open(); }
  codec::Result<Digest, std::string> digest() const override {
    // Counted before the failure check, so failed attempts show in the total. The cast is needed
    // because the method is const, and it relies on the object itself being created non-const.
    ++const_cast<CountingSource*>(this)->digests;
    if (fail) return codec::fail(std::string("disk gone"));
    return inner_.digest();
  }

 private:
  BytesBodySource inner_;
};

// Sends one request object three times, first with a failing source, to show when the digest is
// computed and when it is reused.
TEST_F(Exchange, SignedStreamDigestOncePerRequest) {
  DeviceKeyService keys;
  keys.install(service);
  auto c = client();
  install_key(c);
  {
    std::lock_guard lock(keys.mutex);
    // Copies the id and public key of the client's installed key into the fake key service, so
    // `signature_valid` can check the requests against it.
    keys.bound_key_id = c.core->signing_key->key_id;
    keys.bound_spki = c.core->signing_key->public_key;
  }
  auto source = std::make_shared<CountingSource>("video bytes");
  source->fail = true;
  // Passing `r` by value copies the pointer to the digest cell and not the cell, so the three
  // calls share one digest.
  auto r = request("POST", "/api/v1/upload", body::SignedStreamed{std::make_shared<DigestCell>(), source, "video/mp4"});
  auto failed = run(runtime, execute_request(c, r, std::string("tok")));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), http_error("request body source failed: disk gone"));
  // The signature headers need the digest before anything is sent, so a failing source ends the
  // request without even opening a connection.
  EXPECT_EQ(service.accepted_connections(), 0u);
  source->fail = false;
  ASSERT_TRUE(run(runtime, execute_request(c, r, std::string("tok"))).ok());
  ASSERT_TRUE(run(runtime, execute_request(c, r, std::string("tok"))).ok());
  // The failure was not stored in the cell, or the second call would have failed as well; the
  // third call adds nothing to the count.
  EXPECT_EQ(source->digests.load(), 2);  // one failure, then one success reused
  auto sent = service.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(keys.signature_valid(sent[0]));
  EXPECT_TRUE(keys.signature_valid(sent[1]));
  // Reusing the digest must not mean reusing the signature: each send gets a new nonce, and both
  // signatures still check out.
  EXPECT_NE(sent[0].header("x-nonce"), sent[1].header("x-nonce"));
}

}  // namespace
}  // namespace qarvo::api_client::testing
