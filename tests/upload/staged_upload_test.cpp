// The three staged-video uploads against the fake service: the bytes that arrive, the
// targets, limits, progress, one upload at a time, the race with a change of profile,
// the resend after a 401, and the staged files every outcome removes. The last test
// drives the shipped executable.

#include "api_client/session/session_state.hpp"
#include "src/media/video/mp4_patched.hpp"
#include "src/media/video/mp4_strip.hpp"
#include "tests/api_client/api_test_util.hpp"
#include "tests/app_shell/qarvo_process.hpp"
#include "tests/session/session_test_util.hpp"
#include "tests/upload/upload_harness.hpp"

#include <future>

namespace qarvo::app::upload_testing {
namespace {

using namespace std::chrono_literals;
using api_client::session::Session;
using qarvo::testing::FakeService;
using qarvo::testing::RecordedRequest;
using qarvo::testing::Reply;

// Runs staged-video uploads from command to wire: a video is staged, an upload command is invoked,
// and the test compares what the fake service recorded, what the progress channel delivered and
// what is left in the staged folder. The fixture installs a signed-in client in the app's state,
// and tests change that client's session while an upload is in flight to see which changes end it.
// Gated replies hold an upload open so that the order of events is fixed by the test. The last two
// tests stand outside the fixture: one runs the app with no client, the other talks to a separate
// process by JSON lines.
std::uint64_t unix_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}
// The n claim makes two tokens with the same expiry second differ as text, so a test can tell
// which one was sent.
std::string access_token(std::uint64_t exp, int n = 0) {
  return api_client::session::testing::make_jwt("{\"exp\":" + std::to_string(exp) + ",\"n\":" + std::to_string(n) +
                                                "}");
}
// The number n marks both the refresh token and the access token, and the profile name decides
// whether publishing this session counts as a switch.
Session session_for(std::string profile, int n = 0) {
  Session s;
  s.credentials = api_client::Credentials{"a@example.com", std::move(profile), "refresh-" + std::to_string(n)};
  s.token = api_client::StoredToken{access_token(unix_now() + 3600, n), unix_now() + 3600, std::nullopt};
  return s;
}

const fs::path kVideo = fixture("mp4/fixtures/avc_meta_gps.mp4");

// True when `body` is the video with its strip plan, stamped at some second of [from, to].
bool is_stripped_video(const std::string& body, std::uint64_t from, std::uint64_t to) {
  Bytes file = qarvo::testing::read_file(kVideo);
  // The caller knows just the span in which the upload was stamped, so each second of it is tried;
  // a span from 100 to 101 builds two candidates and either may match.
  for (std::uint64_t t = from; t <= to; ++t) {
    auto stripped = media::strip_video_in_memory(file, t);
    if (stripped && Bytes(body.begin(), body.end()) == *stripped) return true;
  }
  return false;
}

class StagedUpload : public UploadApp {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.ok()) << service.error();
    // The base class starts the app, and the client below is built on that app's executor, so this
    // has to come first.
    UploadApp::SetUp();
    auto c = api_client::session::new_session_client(app->app().runtime().blocking_executor(),
                                                     api_client::testing::test_device(), session_for("p1"), {},
                                                     api_client::testing::fake_service_options(service));
    ASSERT_TRUE(c.ok());
    client = *c;
    // The upload commands find their client through the app state; without one they answer
    // NotInitialized, as the test without a client shows.
    app->state().replace_api_client(client);
  }
  std::shared_ptr<api_client::session::SessionState> session() { return api_client::session::session_state(client); }
  // Stores under the generation read at this moment and blocks until done, so the new session is
  // in place when the test goes on.
  void publish(Session s) {
    auto st = session();
    app->app().runtime().block_on(st->store_session_if_current(std::move(s), st->session_generation()));
  }
  // Returns without waiting for the answer, unlike call, so a test can act while the upload is in
  // flight.
  std::future<shell::TestInvokeResult> start(const std::string& command, Json args) {
    return app->page().invoke(command, shell::InvokePayload(std::move(args)));
  }
  // The upload messages of one channel, as {phase, sent, total} texts.
  std::vector<std::string> progress(int channel) {
    std::vector<std::string> out;
    // The kind is tested first, so the channel and message fields are read only from channel
    // deliveries; those without an inner message are skipped.
    for (const auto& m : app->page().delivered())
      if (m.value("kind", "") == "channel" && m["channel"] == channel && m["message"].contains("message"))
        out.push_back(m["message"]["message"].dump());
    return out;
  }
  // Leaves out other requests such as the token refresh, so its size is the number of times a body
  // was sent.
  std::vector<RecordedRequest> uploads() {
    std::vector<RecordedRequest> out;
    for (auto& r : service.requests())
      if (r.path.starts_with("/api/v1/media") || r.path.starts_with("/api/v1/albums")) out.push_back(r);
    return out;
  }
  // The clock the video stamps are in; the bounds given to is_stripped_video must come from here
  // and not from unix_now.
  static std::uint64_t mp4_now() { return media::current_mp4_time(); }

  // Declared before the client and so destroyed after it; the app has already been reset in
  // TearDown by then.
  FakeService service;
  api_client::ApiClient client;
};

TEST_F(StagedUpload, TheServiceReceivesThePatchedBytesAndEveryStagedFileGoes) {
  service.route("POST", "/api/v1/media/profile",
                [](const RecordedRequest&) { return Reply::json(200, R"({"mediaId":"m1"})"); });
  std::string id = stage(qarvo::testing::read_file(kVideo));
  // Read on both sides of the call, because the stamp is taken somewhere inside it.
  const auto before = mp4_now();
  auto r = call("upload_staged_profile_video", Json{{"stagedId", id}, {"onProgress", "__CHANNEL__:4"}});
  const auto after = mp4_now();
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, (Json{{"mediaId", "m1"}}));
  auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("content-type"), "video/mp4");
  // Stripping patches the video without changing its length, so the original file size is the
  // expected length and also the progress total.
  EXPECT_EQ(sent[0].header("content-length"), std::to_string(fs::file_size(kVideo)));
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + session()->current_session()->token->session_id);
  EXPECT_TRUE(is_stripped_video(sent[0].body, before, after));
  const std::string total = std::to_string(fs::file_size(kVideo));
  EXPECT_EQ(progress(4),
            (std::vector<std::string>{R"({"phase":"uploading","sent":0,"total":)" + total + "}",
                                      R"({"phase":"uploading","sent":)" + total + ",\"total\":" + total + "}"}));
  EXPECT_TRUE(staged_names().empty());
}

TEST_F(StagedUpload, TargetsAndLimits) {
  service.route_prefix("POST", "/api/v1/", [](const RecordedRequest&) { return Reply::json(201, "true"); });
  const auto size = fs::file_size(kVideo);
  // The chat rows show that the duration in the query comes from the video: 3000 is sent although
  // lengthMs says 7000. A maxBodySize of 1 does not stop a chat upload. For the profile command
  // the limit is inclusive, since size passes and size - 1 is refused, and 0 is a real limit
  // rather than no limit.
  struct Case {
    std::string command;
    Json args;
    std::string target;  // empty: refused as too large before sending
  } cases[] = {
      {"upload_staged_album_video",
       {{"albumId", 7}, {"announce", true}},
       "/api/v1/albums/7/items?width=320&height=240&announce=true"},
      {"upload_staged_chat_video",
       {{"looping", false}, {"lengthMs", 7000}},
       "/api/v1/media/chat?durationMs=3000&looping=false"},
      {"upload_staged_chat_video",
       {{"looping", true}, {"maxBodySize", 1}, {"takenInApp", false}},
       "/api/v1/media/chat?durationMs=3000&looping=true"},
      {"upload_staged_profile_video", {{"maxBodySize", size}}, "/api/v1/media/profile"},
      {"upload_staged_profile_video", {{"maxBodySize", size - 1}}, ""},
      {"upload_staged_profile_video", {{"maxBodySize", 0}}, ""},
      {"upload_staged_album_video", {{"albumId", 1}, {"announce", false}, {"maxBodySize", 10}}, ""},
  };
  for (auto& c : cases) {
    // Forgets the requests of the previous case but keeps the route, so the counts below belong to
    // this case alone.
    service.clear();
    // Each upload consumes its staged file, whether sent or refused, so every case needs a new
    // one.
    c.args["stagedId"] = stage(qarvo::testing::read_file(kVideo));
    auto r = call(c.command, c.args);
    if (c.target.empty()) {
      EXPECT_EQ(r.value, media_error_json("upload_too_large")) << c.args;
      EXPECT_TRUE(uploads().empty());
    } else {
      ASSERT_TRUE(r.ok) << c.args << r.value;
      EXPECT_EQ(r.value, Json(true));
      ASSERT_EQ(uploads().size(), 1u) << c.args;
      EXPECT_EQ(uploads()[0].target, c.target);
      EXPECT_FALSE(uploads()[0].header("x-signature")) << c.args;
    }
    EXPECT_TRUE(staged_names().empty()) << c.args;
  }
}

TEST_F(StagedUpload, BadInputIsRefusedWithNothingSentAndNothingLeft) {
  // The service would accept anything, so each error below has to come from the app itself.
  service.route_prefix("POST", "/api/v1/", [](const RecordedRequest&) { return Reply::json(200, "{}"); });
  const Bytes video = qarvo::testing::read_file(kVideo);
  // The first 2000 bytes are still recognised as a video, which is why this case ends in
  // video_unstrippable and not in not_media.
  const Bytes truncated(video.begin(), video.begin() + 2000);
  // The same Matroska bytes appear twice: without an edit they are refused as not_media, with one
  // the trim refuses them first as video_untrimmable.
  struct Case {
    std::string name;
    Bytes staged;  // staged as the input when not empty
    Json extra;
    Json error;
  } cases[] = {
      {"malformed id", {}, {{"stagedId", "x"}}, media_error_json("That file was never staged by this app")},
      {"never staged",
       {},
       {{"stagedId", "0f1c2a3b-4d5e-4f60-8172-a3b4c5d6e7f8"}},
       media_error_json("No such file or directory (os error 2)")},
      {"empty file", {}, {}, media_error_json("not_media")},
      {"photo", qarvo::testing::read_file(fixture("photo/fixtures/grey.png")), {}, media_error_json("not_media")},
      {"matroska", qarvo::testing::read_file(fixture("matroska/fixtures/h264.mkv")), {}, media_error_json("not_media")},
      {"matroska trim",
       qarvo::testing::read_file(fixture("matroska/fixtures/h264.mkv")),
       {{"edit", {{"startMs", 0}, {"maxMs", 1000}}}},
       media_error_json("video_untrimmable")},
      {"truncated", truncated, {}, media_error_json("video_unstrippable")},
  };
  for (auto& c : cases) {
    Json args = c.extra;
    // Cases that bring their own id keep it. The rest get a new staged file, and an empty byte
    // list then means a staged file of length zero.
    if (!args.contains("stagedId")) args["stagedId"] = stage(c.staged);
    ::testing::internal::CaptureStderr();
    auto r = call("upload_staged_profile_video", args);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.value, c.error) << c.name;
    EXPECT_TRUE(staged_names().empty()) << c.name;
  }
  // Requests are not cleared between cases, so this one check covers them all.
  EXPECT_TRUE(uploads().empty());
  // An argument of the wrong type is the bridge's plain text; the staged file stays.
  std::string id = stage(qarvo::testing::read_file(kVideo));
  auto r = call("upload_staged_chat_video",
                Json{{"stagedId", id}, {"looping", true}, {"edit", {{"startMs", -1}, {"maxMs", 1}}}});
  EXPECT_EQ(r.value,
            "invalid args `edit` for command `upload_staged_chat_video`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(staged_names(), std::vector<std::string>{id});
}

TEST_F(StagedUpload, AnEditSendsThePreparedFileAndRemovesBoth) {
  service.route("POST", "/api/v1/media/profile", [](const RecordedRequest&) { return Reply::json(200, "{}"); });
  std::string id = stage(qarvo::testing::read_file(fixture("mp4/fixtures/avc_aac_gop2s.mp4")));
  // The edit is given here as a pair, start then length, where other tests use named fields: 2500
  // and 3000 ask for the window from 2.5 s to 5.5 s.
  auto r = call("upload_staged_profile_video",
                Json{{"stagedId", id}, {"edit", Json::array({2500, 3000})}, {"onProgress", "__CHANNEL__:2"}});
  ASSERT_TRUE(r.ok) << r.value;
  auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_LT(sent[0].body.size(), fs::file_size(fixture("mp4/fixtures/avc_aac_gop2s.mp4")));
  auto messages = progress(2);
  ASSERT_GE(messages.size(), 3u);
  // The total is 0 while editing; the next message carries the size of the prepared file, which is
  // what gets sent.
  EXPECT_EQ(messages[0], R"({"phase":"editing","sent":0,"total":0})");
  EXPECT_EQ(messages[1], R"({"phase":"uploading","sent":0,"total":)" + std::to_string(sent[0].body.size()) + "}");
  // Two files have to be gone: the staged input and the prepared one made from it.
  EXPECT_TRUE(staged_names().empty());
}

TEST_F(StagedUpload, UploadsRunOneAtATime) {
  auto gate = std::make_shared<qarvo::testing::Gate>();
  service.route("POST", "/api/v1/media/profile",
                qarvo::testing::replies_in_turn({
                    [&] {
                      Reply first = Reply::json(200, "1");
                      first.gate = gate;
                      return first;
                    }(),
                    Reply::json(200, "2"),
                }));
  auto first = start("upload_staged_profile_video", Json{{"stagedId", stage(qarvo::testing::read_file(kVideo))}});
  // The first upload must have reached the service before the second starts, or the order of the
  // two replies would be open.
  ASSERT_TRUE(service.wait_for_requests(1));
  // Staging this file succeeds while the first upload is held, so only uploads queue behind one
  // another, not the staging commands.
  auto second = start("upload_staged_profile_video", Json{{"stagedId", stage(qarvo::testing::read_file(kVideo))}});
  // Gives a second request time to show up if the uploads were not kept apart.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(uploads().size(), 1u);  // the second waits for the first's answer
  gate->open();
  // Waits with a limit before get, which would otherwise block for as long as an upload is stuck.
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(first.get().value, 1);
  EXPECT_EQ(second.get().value, 2);
  EXPECT_EQ(uploads().size(), 2u);
}

TEST_F(StagedUpload, AProfileSwitchEndsTheUploadAndARefreshDoesNot) {
  // The service stops reading the body, so the upload is in flight until something ends it.
  auto gate = std::make_shared<qarvo::testing::Gate>();
  qarvo::testing::RouteOptions held;
  // The service counts the request after 1000 body bytes, so wait_for_requests returns while the
  // rest of the video is still unsent.
  held.answer_after_body_bytes = 1000;
  service.route(
      "POST", "/api/v1/media/profile",
      [gate](const RecordedRequest&) {
        Reply r = Reply::json(200, R"("done")");
        r.gate = gate;
        return r;
      },
      held);
  auto refreshed = start("upload_staged_profile_video", Json{{"stagedId", stage(qarvo::testing::read_file(kVideo))}});
  ASSERT_TRUE(service.wait_for_requests(1));
  publish(session_for("p1", 2));  // a new token of the same profile
  // Leaves time for the upload to end, should the new token wrongly count as a change of profile.
  std::this_thread::sleep_for(300ms);
  EXPECT_NE(refreshed.wait_for(0s), std::future_status::ready);
  gate->open();
  ASSERT_EQ(refreshed.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(refreshed.get().value, "done");

  // Without this the earlier request would satisfy the next wait_for_requests(1) before the second
  // upload had arrived.
  service.clear();
  service.route(
      "POST", "/api/v1/media/profile", [](const RecordedRequest&) { return Reply::black_hole(); }, held);
  auto switched = start("upload_staged_profile_video", Json{{"stagedId", stage(qarvo::testing::read_file(kVideo))}});
  ASSERT_TRUE(service.wait_for_requests(1));
  // No gate is opened for this upload, so the new profile is what has to end it. The caller sees
  // SessionCleared although another session is now stored.
  publish(session_for("p2", 3));
  ASSERT_EQ(switched.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(switched.get().value, (Json{{"kind", "SessionCleared"}}));
  EXPECT_TRUE(staged_names().empty());

  // Signed out before the send: the first "uploading" message, then NotSignedIn.
  app->app().runtime().block_on(session()->clear_session());
  auto r = call("upload_staged_profile_video",
                Json{{"stagedId", stage(qarvo::testing::read_file(kVideo))}, {"onProgress", "__CHANNEL__:9"}});
  // The client is still installed and has merely lost its session, hence NotSignedIn and not
  // NotInitialized.
  EXPECT_EQ(r.value, (Json{{"kind", "NotSignedIn"}}));
  EXPECT_EQ(progress(9), std::vector<std::string>{R"({"phase":"uploading","sent":0,"total":)" +
                                                  std::to_string(fs::file_size(kVideo)) + "}"});
  EXPECT_TRUE(staged_names().empty());
}

TEST_F(StagedUpload, A401IsAnsweredByOneResendThatReadsTheBodyAgain) {
  service.route("POST", "/api/v1/auth/refresh", [](const RecordedRequest&) {
    // The same profile as the running session, so the refresh does not end the upload; n is 5
    // against the fixture's 0, so the new token differs even if both expire in the same second.
    return Reply::json(200, R"({"profileId":"p1","accessToken":")" + access_token(unix_now() + 3600, 5) +
                                R"(","refreshToken":"refresh-5"})");
  });
  service.route(
      "POST", "/api/v1/media/profile",
      qarvo::testing::replies_in_turn({Reply::json(401, R"({"code":"unauthorized"})"), Reply::json(200, "7")}));
  auto r = call("upload_staged_profile_video",
                Json{{"stagedId", stage(qarvo::testing::read_file(kVideo))}, {"onProgress", "__CHANNEL__:3"}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, 7);
  auto sent = uploads();
  ASSERT_EQ(sent.size(), 2u);
  // The bodies match only if the resend repeats the same stamp; stripping again in a later second
  // would change the bytes.
  EXPECT_EQ(sent[0].body, sent[1].body);
  EXPECT_NE(sent[1].header("authorization"), sent[0].header("authorization"));
  EXPECT_EQ(sent[1].header("authorization"), "Bearer " + session()->current_session()->token->session_id);
  const std::string total = std::to_string(fs::file_size(kVideo));
  const std::string end = R"({"phase":"uploading","sent":)" + total + ",\"total\":" + total + "}";
  auto messages = progress(3);
  // The command's own first message once, then each send counts from its start.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), R"({"phase":"uploading","sent":0,"total":)" + total + "}"), 1);
  // One closing message for each send: the refused attempt had also reported its full size before
  // the 401 was handled.
  EXPECT_GE(std::count(messages.begin(), messages.end(), end), 2);
}

TEST(StagedUploadWithoutClient, NotInitializedAtOnceAndTheInputGoes) {
  TempDir root;
  ::setenv("LOCALAPPDATA", root.path.c_str(), 1);
  // Built after the environment variable is set, so that its staged folder lies under the
  // temporary root.
  app::testing::RunningApp app;
  auto id = app.call("stage_media").value.get<std::string>();
  auto r = app.call("upload_staged_album_video", Json{{"stagedId", id}, {"albumId", 1}, {"announce", false}});
  EXPECT_EQ(r.value, (Json{{"kind", "NotInitialized"}}));
  // The input is removed even though the command fails before there is a client to send with.
  EXPECT_FALSE(fs::exists(root.path / std::string(context::app_identifier()) / "staged-media" / "work" / id));
}

// The shipped executable, headless, with a stored session: the page stages a video in
// base64 chunks and uploads it; the fake service receives the stripped bytes.
TEST(StagedUploadProcess, ThePageStagesAndUploadsThroughTheExecutable) {
  ASSERT_TRUE(fs::exists(qarvo::testing::qarvo_executable()));
  FakeService service;
  ASSERT_TRUE(service.ok());
  service.route("POST", "/api/v1/media/profile",
                [](const RecordedRequest&) { return Reply::json(200, R"({"id":9})"); });
  TempDir base;
  fs::create_directories(base.path / "qarvo/instances/t");
  // The service's certificate authority goes into a file because the separate process can be told
  // of it only by path. The temporary stream closes at the end of this statement, so the file is
  // complete before the process starts.
  std::ofstream(base.path / "ca.pem") << service.ca_pem();
  {
    auto bytes = api_client::encode_stored_session(session_for("p1"));
    ASSERT_TRUE(bytes.ok());
    // The session has to be on disk before the launch, in the folder of the instance named on the
    // command line.
    qarvo::testing::write_file(base.path / "qarvo/instances/t/session.msgpack", *bytes);
  }
  qarvo::testing::QarvoProcess p(
      {"--child", "--instance=t"}, base.path,
      {"QARVO_API_BASE=" + service.base_url(), "QARVO_EXTRA_CA_FILE=" + (base.path / "ca.pem").string()});
  // Commands are sent once this line has appeared, which shows the child is up.
  ASSERT_TRUE(p.wait_for_output("child mode, instance 't'")) << p.out();
  auto answer = [&p](int callback) { return p.answer(callback, 30s); };
  p.send_line(R"({"cmd":"stage_media","callback":1,"raw":false,"payload":{}})");
  auto staged = answer(1);
  ASSERT_EQ(staged["ok"], true) << p.out();
  const std::string id = staged["value"].get<std::string>();
  const Bytes video = qarvo::testing::read_file(kVideo);
  // Chunk callbacks run from 11 upwards, clear of 1 for staging and 2 for the upload, so each
  // answer matches one command.
  int callback = 10;
  // A full piece of 30,000 bytes becomes 40,000 base64 characters; the last piece is cut at the
  // end of the video.
  for (std::size_t at = 0; at < video.size(); at += 30'000) {
    Bytes piece(video.begin() + static_cast<long>(at),
                video.begin() + static_cast<long>(std::min(video.size(), at + 30'000)));
    p.send_line(Json{{"cmd", "append_staged_media"},
                     {"callback", ++callback},
                     {"raw", false},
                     {"payload", {{"id", id}, {"chunk", base64(piece)}}}}
                    .dump());
    // Waiting for each answer before sending the next piece keeps the appends in file order.
    ASSERT_EQ(answer(callback)["ok"], true) << p.out();
  }
  const auto before = media::current_mp4_time();
  p.send_line(
      Json{{"cmd", "upload_staged_profile_video"}, {"callback", 2}, {"raw", false}, {"payload", {{"stagedId", id}}}}
          .dump());
  auto uploaded = answer(2);
  const auto after = media::current_mp4_time();
  ASSERT_EQ(uploaded["ok"], true) << uploaded.dump() << p.out();
  EXPECT_EQ(uploaded["value"], (Json{{"id", 9}}));
  auto requests = service.requests();
  // Counts every request, not just uploads, so the stored token was used as it stood, with no
  // refresh.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(is_stripped_video(requests[0].body, before, after));
  // The folder under staged-media is named after the instance, here t, where the in-process tests
  // use work.
  EXPECT_FALSE(fs::exists(base.path / std::string(context::app_identifier()) / "staged-media" / "t" / id));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0);
}

}  // namespace
}  // namespace qarvo::app::upload_testing
