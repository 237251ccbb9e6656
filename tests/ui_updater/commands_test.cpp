// The updater's commands on a real store: settings overrides, the served version,
// confirmation, rollback, their events and the argument errors.

#include "ui_updater/commands.hpp"
#include "runtime/runtime.hpp"
#include "tests/ui_updater/log_capture.hpp"
#include "ui_updater/init.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <thread>

namespace qarvo::ui_updater {
namespace {

using shell::Json;
using testing::Capture;
using testing::make_bundle;
using testing::meta_of;
using testing::Record;
using testing::TempDir;
namespace fs = std::filesystem;

// Calls the updater's commands directly against a store in a temporary folder and compares replies
// and errors as exact text. A fixture test first lays out bundle folders and the `current`
// pointer, then calls start(), because init reads them to decide what is served. The resulting
// state is passed into the commands, whose events go to a vector and whose log records go to a
// capture, so one call can be checked in its reply, on disk and in memory. One test forks a child
// that plays a second instance on the same store.
TEST(Lifecycle, PayloadBytes) {
  EXPECT_EQ(lifecycle_payload("check-start").dump(), R"({"event":"check-start"})");
  EXPECT_EQ(lifecycle_payload("apply", "1.4.0", 12).dump(), R"({"event":"apply","version":"1.4.0","sequence":12})");
  EXPECT_EQ(lifecycle_payload("check-error", std::nullopt, std::nullopt, "HTTP 500: \"x\"").dump(),
            R"({"event":"check-error","error":"HTTP 500: \"x\""})");
  EXPECT_FALSE(app_lifecycle_sink(nullptr));
}

TEST(ConfigureArgs, Reading) {
  auto read = [](std::string text) { return read_configure_args(shell::InvokePayload(Json::parse(text))); };
  // A null endpoint reads as not given, while a null header value is kept as an entry without a
  // value, which hotswap_configure takes as a request to remove that header. The unknown key
  // `other` is ignored rather than refused.
  auto ok = read(R"({"channel":"beta","endpoint":null,"headers":{"A":"1","B":null},"other":5})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->channel, "beta");
  EXPECT_EQ(ok->endpoint, std::nullopt);
  EXPECT_EQ(ok->headers, (std::map<std::string, std::optional<std::string>>{{"A", "1"}, {"B", std::nullopt}}));
  struct Case {
    std::string payload;
    std::string error;
  } cases[] = {
      {R"({"channel":5})",
       "invalid args `channel` for command `hotswap_configure`: invalid type: integer `5`, expected a string"},
      {R"({"endpoint":true})",
       "invalid args `endpoint` for command `hotswap_configure`: invalid type: boolean `true`, expected a string"},
      {R"({"headers":["a"]})",
       "invalid args `headers` for command `hotswap_configure`: invalid type: sequence, expected a map"},
      {R"({"headers":{"a":1.5}})",
       "invalid args `headers` for command `hotswap_configure`: invalid type: floating point `1.5`, expected a string"},
  };
  // A wrong value inside the headers map is reported under `headers`, not under its own key:
  // {"a":1.5} names `headers` and the floating point value.
  for (const auto& c : cases) EXPECT_EQ(read(c.payload).error(), c.error) << c.payload;
  // A raw byte payload has no keys to look up, so reading fails with the error for `channel` even
  // though nothing was said about a channel.
  auto raw = read_configure_args(shell::InvokePayload(shell::Bytes{1, 2}));
  EXPECT_EQ(raw.error(),
            "invalid args `channel` for command `hotswap_configure`: command hotswap_configure expected a value for "
            "key channel but the IPC call used a bytes payload");
}

// Shared by the command tests. A test that wants a bundle served must write it and the pointer
// before start(); changes on disk after that do not alter what init already chose.
struct CommandsFixture : ::testing::Test {
  TempDir roaming;
  Capture capture;
  std::vector<std::string> events;
  // Payloads are kept as dumped text, so comparisons also pin the order of the keys.
  LifecycleSink sink = [this](const shell::OrderedJson& p) { events.push_back(p.dump()); };
  fs::path base() const { return roaming.path / "app.test" / "hotswap"; }
  // Starts the updater for binary version 1.5.0 with `entry` as its configuration. The default
  // holds just an endpoint and a key, so a test that depends on channel, headers or policy passes
  // its own.
  std::shared_ptr<HotswapState> start(std::string entry = R"({"endpoint":"https://u","pubkey":"K"})") {
    auto started = init_hotswap(testing::init_options(roaming.path, capture, "1.5.0", std::move(entry)));
    EXPECT_TRUE(started);
    // Drops the records init wrote, so that a later take() sees the commands' records alone.
    capture.take();
    return started->state;
  }
};

TEST_F(CommandsFixture, GetConfigAndConfigure) {
  auto state = start(R"({"endpoint":"https://u","pubkey":"K","headers":{"Keep":"k","Authorization":"a"}})");
  EXPECT_EQ(hotswap_get_config(*state)->dump(),
            R"({"channel":null,"endpoint":null,"headers":{"Authorization":"a","Keep":"k"}})");
  ConfigureArgs args;
  args.channel = "beta";
  args.endpoint = "http://insecure/";
  args.headers = {{"Authorization", std::nullopt}};
  // The three settings are not changed as one unit. Channel is stored first, then the endpoint is
  // checked, and a refused endpoint ends the call before the headers are touched.
  auto refused = hotswap_configure(*state, args);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "insecure URL rejected: http://insecure/ (set require_https = false to allow)");
  // The channel was already changed; the override and the headers were not.
  EXPECT_EQ(hotswap_get_config(*state)->dump(),
            R"({"channel":"beta","endpoint":null,"headers":{"Authorization":"a","Keep":"k"}})");
  args.endpoint = "https://other/{{channel}}";
  args.headers = {{"Authorization", std::nullopt}, {"X-New", "n"}};
  // Headers are merged, not replaced: from Authorization and Keep, the entry without a value
  // removes Authorization, X-New is added and the unmentioned Keep stays. The {{channel}}
  // placeholder is stored as written.
  ASSERT_TRUE(hotswap_configure(*state, args));
  EXPECT_EQ(hotswap_get_config(*state)->dump(),
            R"({"channel":"beta","endpoint":"https://other/{{channel}}","headers":{"Keep":"k","X-New":"n"}})");
}

TEST_F(CommandsFixture, EmbeddedServedAnswersAndWritesNothing) {
  auto state = start();
  EXPECT_EQ(hotswap_current_version(*state)->dump(),
            R"({"version":null,"sequence":0,"binary_version":"1.5.0","active":false})");
  // With the embedded assets served there is no bundle to confirm, so the command succeeds with
  // null and sends no event. A page can call it without knowing what it was served from.
  EXPECT_EQ(hotswap_notify_ready(*state, sink)->dump(), "null");
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(list_version_dirs(base()).empty());
}

TEST_F(CommandsFixture, NotifyReadyConfirmsTheServedBundle) {
  fs::create_directories(base());
  make_bundle(base(), "seq-7", meta_of(7, false, "1.5.0-ota.7"));
  testing::write_text(base() / "current", "seq-7");
  auto state = start(
      R"({"endpoint":"https://u","pubkey":"K","confirmation_policy":{"grace_period":{"max_unconfirmed_launches":3}}})");
  // Init has already counted this launch in the metadata on disk. One launch is within the three
  // the grace period allows, so the unconfirmed bundle is still served.
  EXPECT_EQ(read_meta(base() / "seq-7")->unconfirmed_launch_count, 1u);
  EXPECT_EQ(hotswap_current_version(*state)->dump(),
            R"({"version":"1.5.0-ota.7","sequence":7,"binary_version":"1.5.0","active":true})");
  // Confirming twice leaves the same metadata, but each call sends its own event and writes its
  // own record, hence the two copies expected of both below.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(hotswap_notify_ready(*state, sink)->dump(), "null");
  auto meta = read_meta(base() / "seq-7");
  EXPECT_TRUE(meta->confirmed);
  EXPECT_EQ(meta->unconfirmed_launch_count, 0u);
  EXPECT_EQ(events,
            (std::vector<std::string>(2, R"({"event":"ready-confirmed","version":"1.5.0-ota.7","sequence":7})")));
  EXPECT_EQ(capture.take(),
            (std::vector<Record>(2, Record{LogLevel::info, "[hotswap] Sequence 7 confirmed as ready"})));
}

TEST_F(CommandsFixture, RollbackCommandMovesTheServedBundle) {
  fs::create_directories(base());
  auto older = meta_of(5, true, "1.5.0-ota.5");
  // The older bundle has a channel of its own, so the later check on active_channel shows that
  // rollback takes the channel from the bundle it lands on.
  older.channel = "beta";
  make_bundle(base(), "seq-5", older);
  make_bundle(base(), "seq-7", meta_of(7, true, "1.5.0-ota.7"));
  testing::write_text(base() / "current", "seq-7");
  auto state = start();
  EXPECT_EQ(state->live_dir->current(), base() / "seq-7");

  // The first rollback goes from 7 to 5, the confirmed bundle below it, and answers in the same
  // form as hotswap_current_version. The folder it left is deleted, so sequence 7 cannot be picked
  // again.
  EXPECT_EQ(hotswap_rollback(*state, sink)->dump(),
            R"({"version":"1.5.0-ota.5","sequence":5,"binary_version":"1.5.0","active":true})");
  EXPECT_EQ(state->live_dir->current(), base() / "seq-5");
  EXPECT_EQ(state->active_channel.get().value(), "beta");
  EXPECT_FALSE(fs::exists(base() / "seq-7"));
  // Nothing older than 5 remains, so the second rollback falls back to the embedded assets: no
  // live folder, sequence 0, and an event without version or sequence.
  EXPECT_EQ(hotswap_rollback(*state, sink)->dump(),
            R"({"version":null,"sequence":0,"binary_version":"1.5.0","active":false})");
  EXPECT_EQ(state->live_dir->current(), std::nullopt);
  EXPECT_EQ(events, (std::vector<std::string>{R"({"event":"rollback","version":"1.5.0-ota.5","sequence":5})",
                                              R"({"event":"rollback"})"}));
}

TEST_F(CommandsFixture, PoisonedFieldFailsOnlyItsUsers) {
  auto state = start();
  // An exception that leaves the callback passes through with() and marks the value as poisoned,
  // since the callback may have left it half changed.
  EXPECT_THROW((void)state->current_sequence.with([](std::uint64_t&) { throw std::runtime_error("died"); }),
               std::runtime_error);
  EXPECT_EQ(hotswap_current_version(*state).error().text(), "internal state error: lock poisoned");
  EXPECT_EQ(hotswap_notify_ready(*state, sink).error().text(), "internal state error: lock poisoned");
  // The poison is kept per field: this command does not read current_sequence, so it still
  // answers.
  EXPECT_TRUE(hotswap_get_config(*state));
}

// A pending offer as a check would leave it. Its minimum binary version equals the 1.5.0 that
// start() uses, so the version requirement is met.
HotswapManifest offer_of(std::uint64_t sequence, std::string version, std::string url = "https://u/b.tar.gz") {
  HotswapManifest m;
  m.version = std::move(version);
  m.sequence = sequence;
  m.url = std::move(url);
  m.signature = "S";
  m.min_binary_version = "1.5.0";
  return m;
}

// The "(ok) " prefix keeps an unexpected success from matching an expected error and shows its
// reply in the failure message.
std::string error_text(const CommandResult& r) { return r ? std::string("(ok) ") + r->dump() : r.error().text(); }

TEST_F(CommandsFixture, ActivateTakesTheDownloadedOfferOnlyOnce) {
  fs::create_directories(base());
  make_bundle(base(), "seq-1", meta_of(1, true, "1.5.0-ota.1"));
  // Neither the served bundle nor the one about to be activated, so this is what the clean-up
  // should remove.
  make_bundle(base(), "seq-2", meta_of(2, false, "1.5.0-ota.2"));
  testing::write_text(base() / "current", "seq-1");
  fs::create_directories(base() / ".tmp-seq-7");
  auto state = start(R"({"endpoint":"https://u","pubkey":"K","channel":"beta"})");
  EXPECT_EQ(error_text(hotswap_activate(*state, sink)), "no pending update \u2014 call check first");

  ASSERT_TRUE(state->pending_manifest.set(offer_of(3, "1.5.0-ota.3")));
  // Not downloaded: no folder, or a plain file where the folder would be.
  const std::string not_downloaded = "configuration error: update not downloaded yet \u2014 call download first";
  EXPECT_EQ(error_text(hotswap_activate(*state, sink)), not_downloaded);
  testing::write_text(base() / "seq-3", "a file");
  EXPECT_EQ(error_text(hotswap_activate(*state, sink)), not_downloaded);
  fs::remove(base() / "seq-3");
  // Left by a removal cut short before the rename aside: metadata kept, files gone.
  make_bundle(base(), "seq-3", meta_of(3, false, "1.5.0-ota.3"));
  // The metadata file alone does not make a bundle: without index.html the folder counts as not
  // downloaded.
  fs::remove(base() / "seq-3" / "index.html");
  EXPECT_EQ(error_text(hotswap_activate(*state, sink)), not_downloaded);
  fs::remove_all(base() / "seq-3");
  // A removal cut short after it leaves only trash, which the next clean-up sweeps.
  testing::write_text(base() / ".trash-seq-2-1-0" / "hotswap-meta.json", "{}");
  EXPECT_TRUE(events.empty());
  // After all the refusals the pointer still names the old bundle, so a failed activation has not
  // moved it part of the way.
  EXPECT_EQ(testing::read_text(base() / "current"), "seq-1");

  // Installed by any means: activated, cleaned up, committed.
  make_bundle(base(), "seq-3", meta_of(3, false, "1.5.0-ota.3"));
  // Changed after start, so that active_channel can be told apart: it must become "nightly", the
  // channel set at activation, and not the configured "beta".
  ASSERT_TRUE(state->channel.set("nightly"));
  EXPECT_EQ(hotswap_activate(*state, sink)->dump(), R"("1.5.0-ota.3")");
  EXPECT_EQ(events, (std::vector<std::string>{R"({"event":"apply","version":"1.5.0-ota.3","sequence":3})"}));
  EXPECT_EQ(testing::read_text(base() / "current"), "seq-3");
  // Kept: the new bundle and the rollback target; seq-2 and the staging folder are gone.
  EXPECT_TRUE(fs::exists(base() / "seq-1"));
  EXPECT_FALSE(fs::exists(base() / "seq-2"));
  EXPECT_FALSE(fs::exists(base() / ".tmp-seq-7"));
  EXPECT_FALSE(fs::exists(base() / ".trash-seq-2-1-0"));
  // Also catches trash folders under names this test does not know, such as any the clean-up makes
  // itself.
  for (const auto& e : fs::directory_iterator(base()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".trash-")) << e.path();
  EXPECT_EQ(hotswap_current_version(*state)->dump(),
            R"({"version":"1.5.0-ota.3","sequence":3,"binary_version":"1.5.0","active":true})");
  EXPECT_EQ(state->active_channel.get().value(), "nightly");
  EXPECT_EQ(state->live_dir->current(), base() / "seq-3");
  // A successful activation uses up the offer, so the next call fails as if no check had been
  // made. The refused calls above kept it.
  EXPECT_EQ(error_text(hotswap_activate(*state, sink)), "no pending update \u2014 call check first");
  // The confirmation goes to the bundle just activated, before any reload.
  EXPECT_EQ(hotswap_notify_ready(*state, sink)->dump(), "null");
  EXPECT_TRUE(read_meta(base() / "seq-3")->confirmed);
}

TEST_F(CommandsFixture, ActivateSwapsInAReplacementOfTheServedSequence) {
  fs::create_directories(base());
  make_bundle(base(), "seq-4", meta_of(4, true, "1.5.0-ota.4"), "stable four");
  testing::write_text(base() / "current", "seq-4");
  auto state = start();
  // Another channel's bundle 4, downloaded while the stable one is served.
  make_bundle(staged_replacement_dir(base(), 4).parent_path(), staged_replacement_dir(base(), 4).filename().string(),
              meta_of(4, false, "1.5.0-beta.4"), "beta four");
  // The offer has the same sequence as the served bundle, so the number cannot tell the two apart.
  // Activation has to look in the staged folder for this one.
  ASSERT_TRUE(state->pending_manifest.set(offer_of(4, "1.5.0-beta.4")));
  EXPECT_EQ(testing::read_text(base() / "seq-4" / "index.html"), "stable four");
  // Without its staged folder the offer is not there: the served folder holds stable 4.
  fs::rename(staged_replacement_dir(base(), 4), base() / "aside");
  EXPECT_EQ(error_text(hotswap_activate(*state, sink)),
            "configuration error: update not downloaded yet \u2014 call download first");
  fs::rename(base() / "aside", staged_replacement_dir(base(), 4));

  // The staged folder takes the place of seq-4. The live path is the same before and after, so
  // only the content of index.html shows that the swap took place.
  EXPECT_EQ(hotswap_activate(*state, sink)->dump(), R"("1.5.0-beta.4")");
  EXPECT_EQ(testing::read_text(base() / "seq-4" / "index.html"), "beta four");
  EXPECT_FALSE(fs::exists(staged_replacement_dir(base(), 4)));
  EXPECT_EQ(state->live_dir->current(), base() / "seq-4");
}

TEST_F(CommandsFixture, ApplyFailuresKeepTheOfferAndTheServedBundle) {
  fs::create_directories(base());
  make_bundle(base(), "seq-1", meta_of(1, true, "1.5.0-ota.1"));
  testing::write_text(base() / "current", "seq-1");
  auto state = start();
  rt::Runtime runtime;
  // block_on returns when the whole apply has ended, so the checks that follow see its final
  // state.
  auto apply = [&] { return runtime.block_on(hotswap_apply(state, runtime.blocking_executor(), {sink, {}})); };
  EXPECT_EQ(error_text(apply()), "no pending update \u2014 call check first");
  // Plain http is refused under the default settings before any connection, so nothing needs to
  // listen on that port.
  ASSERT_TRUE(state->pending_manifest.set(offer_of(2, "1.5.0-ota.2", "http://127.0.0.1:9/b.tar.gz")));
  EXPECT_EQ(error_text(apply()),
            "insecure URL rejected: http://127.0.0.1:9/b.tar.gz (set require_https = false to allow)");
  // The offer survives the failure, so a later apply can try again without a new check.
  EXPECT_TRUE(state->pending_manifest.get().value().has_value());
  EXPECT_EQ(testing::read_text(base() / "current"), "seq-1");
  EXPECT_EQ(state->live_dir->current(), base() / "seq-1");
  // Other events are allowed here; what must be absent is "apply", which would announce a switch
  // that did not happen.
  for (const auto& e : events) EXPECT_EQ(e.find(R"("event":"apply")"), std::string::npos) << e;
}

// Another instance in the middle of a download (its store lock held, its staging folder
// filling): an activation here waits for it, so its clean-up cannot sweep that folder.
TEST_F(CommandsFixture, ActivationWaitsForAnotherInstancesStoreWork) {
  fs::create_directories(base());
  make_bundle(base(), "seq-1", meta_of(1, true, "1.5.0-ota.1"));
  make_bundle(base(), "seq-2", meta_of(2, false, "1.5.0-ota.2"));
  testing::write_text(base() / "current", "seq-1");
  auto state = start();
  ASSERT_TRUE(state->pending_manifest.set(offer_of(2, "1.5.0-ota.2")));

  // Two pipes put the processes in step: the child writes to `held` once it owns the lock, and the
  // parent writes to `release` to let it finish.
  int held[2], release[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(release), 0);
  // Forked before this test starts its own thread: a fork copies just the calling thread, and a
  // mutex held by another would stay locked in the child.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens the store lock for itself, as a separate instance would. It holds it until
    // _exit, which ends the process without running the test framework's or the fixture's
    // clean-up.
    auto lock = StoreLock(base()).hold();
    fs::create_directories(base() / ".tmp-seq-9" / "assets");
    char c = 1;
    (void)!::write(held[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    // The download finishes: its staging folder becomes its bundle folder.
    fs::rename(base() / ".tmp-seq-9", base() / "seq-9");
    ::_exit(0);
  }
  char c = 0;
  // Blocks until the child owns the lock and its staging folder exists; without this the
  // activation could win the race and prove nothing.
  ASSERT_EQ(::read(held[0], &c, 1), 1);
  std::thread activation([&] { EXPECT_EQ(hotswap_activate(*state, sink)->dump(), R"("1.5.0-ota.2")"); });
  // Long enough for an activation that ignored the lock to move the pointer or sweep the folder,
  // which the next two checks would show.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(testing::read_text(base() / "current"), "seq-1");
  EXPECT_TRUE(fs::exists(base() / ".tmp-seq-9"));
  (void)!::write(release[1], &c, 1);
  // The child ends after the release, its lock goes with it, and the waiting activation can run.
  // The pointer is read after this join.
  activation.join();
  int status = 0;
  ::waitpid(child, &status, 0);
  // The other instance found its staging folder where it left it (the rename would have
  // thrown otherwise).
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(testing::read_text(base() / "current"), "seq-2");
  for (int fd : {held[0], held[1], release[0], release[1]}) ::close(fd);
}

}  // namespace
}  // namespace qarvo::ui_updater
