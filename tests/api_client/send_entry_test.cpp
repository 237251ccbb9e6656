// The send entry: stored setter errors, path and method checks, device-key binding
// through the challenge (proofs checked by OpenSSL on the service side), signed
// resends and forgetting, and the 401 resend.

#include "tests/api_client/api_test_util.hpp"

#include <gmock/gmock.h>

namespace qarvo::api_client::testing {
namespace {

using Answer = codec::Result<ServiceAnswer, ApiError>;

// The coroutine takes the request by value and the result slot by shared pointer, so its frame
// owns both for as long as the spawned task runs. The slot is filled only once the send has
// finished, so a slot that is still empty after the join means the task never got that far.
rt::Task<void> send_into(BoundRequest request, std::shared_ptr<std::optional<Answer>> out) {
  auto op = send_request(std::move(request));
  out->emplace(co_await std::move(op));
}

// Each test gets fresh keys, routes and session, and drives the send entry either through the
// blocking `send` or by spawning `send_into`. A result that is ok() means only that an answer
// arrived, whatever its status, so a test that cares about the service's verdict has to compare
// the status too.
class SendEntry : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    keys.install(service);
    // The reply depends on the check of the recorded signature, so a wrongly signed upload comes
    // back as status 400 and not as an error of the send.
    service.route("POST", "/api/v1/upload", [this](const RecordedRequest& r) {
      return keys.signature_valid(r) ? Reply::json(200, R"({"stored":true})")
                                     : Reply::json(400, R"({"code":"unsigned"})");
    });
    service.route_prefix("*", "/api/v1/plain", [](const RecordedRequest&) { return Reply::json(200, "{}"); });
    // The client and the fixture share this object, so a test can change the profile id or make
    // the session fail after the client was built, and the next request sees it.
    session = std::make_shared<ScriptedSession>();
  }
  Answer send(BoundRequest r) { return run(runtime, send_request(std::move(r))); }
  // Nothing is signed or bound here. That happens during the send, so the first upload sent on a
  // client without a key also causes the challenge and the binding request.
  BoundRequest signed_upload(const ApiClient& c, std::string bytes = "photo bytes") {
    auto r = new_api_request(c, "POST", "/api/v1/upload");
    set_signed_bytes_stream_body(r, "image/jpeg", shared(std::move(bytes)));
    return r;
  }
  // Returns copies in the order the service recorded them. Filtering by path keeps the challenge
  // and binding traffic out of the counts the tests make.
  std::vector<RecordedRequest> to(std::string_view path) {
    std::vector<RecordedRequest> out;
    for (auto& r : service.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }

  DeviceKeyService keys;
  std::shared_ptr<ScriptedSession> session;
};

TEST_F(SendEntry, StoredSetterErrorReturnsWithoutConnecting) {
  auto c = client(session);
  auto r = new_api_request(c, "POST", "/api/v1/plain");
  // The setter returns nothing, so its failure has to travel inside the request and come out of
  // the send. A line break cannot stand in a header value, which is why this type is refused.
  set_bytes_stream_body(r, "text/plain\n", shared("x"));
  auto answer = send(std::move(r));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), invalid_request("invalid content type \"text/plain\\n\""));
  EXPECT_EQ(api_error_display(answer.error()), "invalid request: invalid content type \"text/plain\\n\"");
  // Connections are counted, not requests, which also rules out a connection that was opened and
  // then left unused.
  EXPECT_EQ(service.accepted_connections(), 0u);

  // A later valid setter replaces the stored error; tab and high bytes pass.
  auto again = new_api_request(c, "POST", "/api/v1/plain");
  set_signed_bytes_stream_body(again, "text/plain\n", shared("x"));
  set_bytes_stream_body(again, "text/plain;\tq=\xc3\xa9", shared("x"));
  ASSERT_TRUE(send(std::move(again)).ok());
  EXPECT_EQ(service.requests().back().header("content-type"), "text/plain;\tq=\xc3\xa9");

  auto json = new_api_request(c, "PUT", "/api/v1/plain");
  // The keys go in as b, a and come out as a, b because nlohmann's default object is sorted. A
  // null member is written out, not dropped.
  set_json_body(json, nlohmann::json{{"b", 1}, {"a", nullptr}});
  ASSERT_TRUE(send(std::move(json)).ok());
  EXPECT_EQ(service.requests().back().body, R"({"a":null,"b":1})");
  EXPECT_EQ(service.requests().back().header("authorization"), "Bearer tok-1");

  auto bad_json = new_api_request(c, "PUT", "/api/v1/plain");
  // A lone 0xff byte is not valid UTF-8, and nlohmann's dump throws on it by default. The caller
  // must get that as an InvalidRequest value from the send.
  set_json_body(bad_json, nlohmann::json(std::string("\xff")));
  auto bad = send(std::move(bad_json));
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().is<api_error::InvalidRequest>());
}

TEST_F(SendEntry, ChecksBeforeAnythingIsSent) {
  auto c = client(session);
  EXPECT_EQ(send(new_api_request(c, "GET", "api/v1/plain")).error(),
            invalid_request("request path must begin with '/', got \"api/v1/plain\""));
  EXPECT_EQ(send(signed_upload(c)).ok(), true);  // binds and sends
  // Forgets the traffic of the successful upload, so the check for no requests further down covers
  // just the refused ones. The key bound by that upload stays in the client.
  service.clear();
  auto no_path = signed_upload(c);
  // An empty path has no first character to compare with '/', so it is a case of its own beside
  // the relative path above.
  no_path.path.clear();
  EXPECT_EQ(send(std::move(no_path)).error(), invalid_request("request path must begin with '/', got \"\""));
  // A method has to be a single HTTP token. A space would break up the request line, and the CR LF
  // in the next case would start a header line of its own.
  EXPECT_TRUE(send(new_api_request(c, "GE T", "/api/v1/plain")).error().is<api_error::InvalidRequest>());
  EXPECT_TRUE(send(new_api_request(c, "GET\r\nX: y", "/api/v1/plain")).error().is<api_error::InvalidRequest>());

  auto without = signed_upload(c);
  without.without_session = true;
  EXPECT_EQ(send(std::move(without)).error(), invalid_request("a signed body needs the session"));
  // The client already holds a key from the upload above, yet the send must still fail: a held key
  // is usable only for the profile the session names.
  session->profile_id.reset();
  EXPECT_EQ(send(signed_upload(c)).error(), auth_error("session has no profile id to bind a device key to"));
  // The profile id is still missing here, so this also fixes the order: the session's own failure
  // is reported ahead of the missing id.
  session->fail_with = auth_error("not signed in");
  EXPECT_EQ(send(signed_upload(c)).error(), auth_error("not signed in"));
  EXPECT_TRUE(service.requests().empty());

  // An extension method that is a token goes out as written, without the session.
  auto ext = new_api_request(c, "get", "/api/v1/plain");
  // The session is still set to fail, so the success below also shows that a request without the
  // session never asks it for a token.
  ext.without_session = true;
  ASSERT_TRUE(send(std::move(ext)).ok());
  EXPECT_EQ(service.requests().back().method, "get");
  EXPECT_EQ(service.requests().back().header("authorization"), std::nullopt);
}

TEST_F(SendEntry, ConcurrentSignedRequestsBindOnce) {
  // The closed gate holds back the challenge's answer, which keeps the first upload in the middle
  // of its binding while the second one is started.
  keys.challenge_gate = std::make_shared<qarvo::testing::Gate>();
  auto c = client(session);
  // Taken before any key exists, so the change seen at the end is the publication of the newly
  // bound key.
  auto watch = c.device_key_watch();
  auto first = std::make_shared<std::optional<Answer>>();
  auto second = std::make_shared<std::optional<Answer>>();
  auto a = runtime.spawn(send_into(signed_upload(c, "one"), first));
  // The one request to wait for is the challenge. Once it has arrived, the first task is inside
  // the binding, and the second cannot overtake it.
  ASSERT_TRUE(service.wait_for_requests(1));
  auto b = runtime.spawn(send_into(signed_upload(c, "two"), second));
  // Only with the second queued behind the binding does this show that it waits for it.
  ASSERT_TRUE(eventually([&] { return c.core->signing_lock.waiting() == 1; }));
  keys.challenge_gate->open();
  runtime.block_on(a.join());
  runtime.block_on(b.join());
  ASSERT_TRUE(first->has_value() && second->has_value());
  ASSERT_TRUE((*first)->ok()) << api_error_display((*first)->error());
  ASSERT_TRUE((*second)->ok()) << api_error_display((*second)->error());
  // Status 200 comes only from the branch where the signature was valid, so both uploads were
  // signed with the key the service had bound.
  EXPECT_EQ((**first)->status, 200);
  EXPECT_EQ((**second)->status, 200);
  EXPECT_EQ(keys.challenges, 1);
  EXPECT_EQ(keys.bindings, 1);
  EXPECT_EQ(keys.bad_proofs, 0);

  auto challenge = to("/api/v1/me/device-key/challenge").at(0);
  EXPECT_EQ(challenge.header("authorization"), "Bearer tok-1");
  EXPECT_EQ(challenge.body, "");
  EXPECT_EQ(challenge.header("requirerealdeviceinfo"), std::nullopt);
  auto binding = to("/api/v1/me/device-key").at(0);
  EXPECT_THAT(binding.body, ::testing::StartsWith(R"({"keyId":")"));
  EXPECT_THAT(binding.body, ::testing::HasSubstr(R"(","publicKey":")"));
  EXPECT_EQ(binding.header("content-type"), "application/json; charset=utf-8");
  auto uploads = to("/api/v1/upload");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].header("x-key-id"), uploads[1].header("x-key-id"));

  ASSERT_TRUE(watch.has_changed());
  auto published = watch.borrow();
  ASSERT_TRUE(published.has_value());
  EXPECT_EQ(published->user_id, "profile-1");
  // The published form must be enough to restore the key: loading it again has to give the same id
  // the service recorded at binding.
  auto reloaded = signing_key_from_stored(*published);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->key_id, keys.bound_key_id);
}

TEST_F(SendEntry, FailedBindingKeepsAnotherProfilesKey) {
  keys.bind_status = 409;
  auto c = client(session);
  // The session belongs to profile-1, so this key of profile-0 does not fit and the upload has to
  // start a binding of its own.
  install_key(c, "profile-0");
  const std::string old_id = c.core->signing_key->key_id;
  auto answer = send(signed_upload(c));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), (ApiError{api_error::Api{"conflict", "Key exists", 409}}));
  // The new key replaces the old one only after the service has accepted it. On the 409 the old
  // key stays in place, but the upload is not sent under it either.
  ASSERT_TRUE(c.core->signing_key.has_value());
  EXPECT_EQ(c.core->signing_key->user_id, "profile-0");
  EXPECT_EQ(c.core->signing_key->key_id, old_id);
  EXPECT_TRUE(to("/api/v1/upload").empty());

  // The next signed request tries again with a new challenge and a new key.
  keys.bind_status = 200;
  ASSERT_TRUE(send(signed_upload(c)).ok());
  EXPECT_EQ(keys.challenges, 2);
  EXPECT_EQ(c.core->signing_key->user_id, "profile-1");
  EXPECT_NE(c.core->signing_key->key_id, old_id);
}

TEST_F(SendEntry, ClockDriftResendsOnceWithANewNonce) {
  // The single scripted reply answers the resend as well, so the test also shows that the second
  // drift answer ends the matter: two requests, and the last 400 goes to the caller.
  service.route("POST", "/api/v1/drift",
                qarvo::testing::replies_in_turn({Reply::json(400, R"({"code":"signature_clock_drift"})")}));
  auto c = client(session);
  auto r = new_api_request(c, "POST", "/api/v1/drift");
  set_signed_bytes_stream_body(r, "image/jpeg", shared("x"));
  auto answer = send(std::move(r));
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->status, 400);
  auto sent = to("/api/v1/drift");
  ASSERT_EQ(sent.size(), 2u);
  // The resend has to be signed afresh. Repeating the first nonce and signature would carry the
  // same stale proof again.
  EXPECT_NE(sent[0].header("x-nonce"), sent[1].header("x-nonce"));
  EXPECT_NE(sent[0].header("x-sig"), sent[1].header("x-sig"));
  EXPECT_TRUE(keys.signature_valid(sent[1]));

  // An unsigned request with the same answer is not resent.
  service.clear();
  auto plain = new_api_request(c, "POST", "/api/v1/drift");
  set_bytes_stream_body(plain, "image/jpeg", shared("x"));
  ASSERT_TRUE(send(std::move(plain)).ok());
  EXPECT_EQ(to("/api/v1/drift").size(), 1u);
}

TEST_F(SendEntry, InvalidSignatureForgetsTheKey) {
  service.route("POST", "/api/v1/rejected",
                [](const RecordedRequest&) { return Reply::json(401, R"({"code":"signature_invalid"})"); });
  auto c = client(session);
  ASSERT_TRUE(send(signed_upload(c)).ok());
  ASSERT_TRUE(c.core->signing_key.has_value());
  // Taken after the binding, so the change checked below can only come from the key being
  // forgotten.
  auto watch = c.device_key_watch();
  auto r = new_api_request(c, "POST", "/api/v1/rejected");
  set_signed_bytes_stream_body(r, "image/jpeg", shared("x"));
  auto answer = send(std::move(r));
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->status, 401);
  EXPECT_EQ(answer->body, R"({"code":"signature_invalid"})");
  // One refresh-and-resend for the 401, no resend for the signature.
  EXPECT_EQ(to("/api/v1/rejected").size(), 2u);
  EXPECT_EQ(to("/api/v1/rejected")[1].header("authorization"), "Bearer tok-2");
  EXPECT_FALSE(c.core->signing_key.has_value());
  ASSERT_TRUE(watch.has_changed());
  EXPECT_EQ(watch.borrow(), std::nullopt);
  ASSERT_TRUE(send(signed_upload(c)).ok());
  // One challenge belongs to the first upload and one to this last one. The resend after the 401
  // added none, so it did not bind a new key.
  EXPECT_EQ(keys.challenges, 2);
}

TEST_F(SendEntry, UnauthorizedResendsOnceWithTheNewToken) {
  service.route(
      "GET", "/api/v1/me",
      qarvo::testing::replies_in_turn({Reply::json(401, R"({"code":"expired"})"), Reply::json(200, R"({"me":1})")}));
  service.route("GET", "/api/v1/always401", [](const RecordedRequest&) { return Reply::json(401, "{}"); });
  service.route("GET", "/api/v1/blocked", [](const RecordedRequest&) { return Reply::text(503, "_cf_chl_opt"); });
  auto c = client(session);
  auto me = send(new_api_request(c, "GET", "/api/v1/me"));
  ASSERT_TRUE(me.ok());
  EXPECT_EQ(me->status, 200);
  auto sent = to("/api/v1/me");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(sent[1].header("authorization"), "Bearer tok-2");

  auto twice = send(new_api_request(c, "GET", "/api/v1/always401"));
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(twice->status, 401);
  EXPECT_EQ(to("/api/v1/always401").size(), 2u);

  // The count goes from two to three: without the session there is no token to refresh, so the 401
  // is returned after a single request.
  auto no_session = new_api_request(c, "GET", "/api/v1/always401");
  no_session.without_session = true;
  ASSERT_TRUE(send(std::move(no_session)).ok());
  EXPECT_EQ(to("/api/v1/always401").size(), 3u);

  // The marker in the body turns this 503 into an error, whereas the 401 above came back as an
  // ordinary answer.
  EXPECT_EQ(send(new_api_request(c, "GET", "/api/v1/blocked")).error(),
            (ApiError{api_error::Blocked{EdgeBlock::Cloudflare}}));
}

}  // namespace
}  // namespace qarvo::api_client::testing
