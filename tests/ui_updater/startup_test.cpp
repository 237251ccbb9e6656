// The start of the updater on real folders: its settings, rollback, the choice of the
// served bundle with its records, the state it starts with, and two processes choosing
// at once on one store.

#include "tests/ui_updater/log_capture.hpp"
#include "ui_updater/activate.hpp"
#include "ui_updater/config.hpp"
#include "ui_updater/init.hpp"
#include "ui_updater/rollback.hpp"
#include "ui_updater/selection.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

namespace qarvo::ui_updater {
namespace {

using shell::Json;
using testing::Capture;
using testing::make_bundle;
using testing::meta_of;
using testing::Record;
using testing::TempDir;
namespace fs = std::filesystem;

constexpr LogLevel W = LogLevel::warn, I = LogLevel::info, E = LogLevel::error;

// Shared by the wrong shapes, types and ranges in the table below and by a missing plugin entry. A
// missing or null endpoint has its own text, but only when the pubkey is present:
// {"endpoint":null} alone gives this one.
const std::string kInvalid = "configuration error: missing or invalid 'plugins.hotswap' in qarvo.conf.json";

TEST(HotswapConfig, Defaults) {
  auto c = read_hotswap_config(
      Json::parse(R"({"hotswap":{"endpoint":"https://u/ota/{{channel}}/latest.json","pubkey":"K"}})"));
  ASSERT_TRUE(c);
  // 536870912 is 512 * 1024 * 1024.
  EXPECT_EQ(c->max_bundle_size, 536870912u);
  EXPECT_TRUE(c->require_https);
  EXPECT_EQ(c->binary_cache_policy, BinaryCachePolicy::discard_on_upgrade);
  EXPECT_EQ(c->confirmation_policy, ConfirmationPolicy{});
  EXPECT_EQ(c->rollback_policy, RollbackPolicy::latest_confirmed);
  EXPECT_EQ(c->max_retained_versions, 2u);
  EXPECT_EQ(c->headers, std::nullopt);
  EXPECT_EQ(c->channel, std::nullopt);
  EXPECT_EQ(c->max_retries, 3u);
  // The settings may also come as an array read by position, endpoint first and pubkey second.
  // Items left off the end take their defaults.
  auto as_array = read_hotswap_config(Json::parse(R"({"hotswap":["https://u/ota/{{channel}}/latest.json","K"]})"));
  ASSERT_TRUE(as_array);
  EXPECT_EQ(as_array->endpoint, c->endpoint);
  EXPECT_EQ(as_array->pubkey, "K");
}

// Each entry, written inside {"endpoint":…,"pubkey":"K", <here>} unless it is a whole
// entry, and what it reads as: "" for accepted, else the error's text.
TEST(HotswapConfig, EntryTable) {
  const std::string ok;
  const std::string endpoint_missing = "configuration error: 'endpoint' is required in plugins.hotswap config";
  // The rows pin the edges. max_retries takes 4294967295, the largest 32-bit unsigned value, and
  // refuses 4294967296, -1 and 2.0, while max_bundle_size takes the largest 64-bit one. A policy
  // without data may be a string or an object with that one key set to null; a number there, no
  // key, two keys or a different letter case is refused. Arrays of one or twelve items are
  // refused, even if the extra ones are null, while unknown object keys are ignored.
  struct Case {
    std::string entry;
    std::string outcome;
  } cases[] = {
      {R"({"endpoint":null,"pubkey":"K"})", endpoint_missing},
      {R"({"pubkey":"K"})", endpoint_missing},
      {R"({"endpoint":"https://u"})", kInvalid},
      {R"({"endpoint":"https://u","pubkey":null})", kInvalid},
      {R"({"endpoint":null})", kInvalid},
      {"null", kInvalid},
      {R"("https://u")", kInvalid},
      {"5", kInvalid},
      {"true", kInvalid},
      {R"(["https://u"])", kInvalid},
      {R"(["https://u","K",null,null,null,null,null,null,null,null,null,null])", kInvalid},
      {R"(["https://u","K",1,false,"never_discard",{"grace_period":{"max_unconfirmed_launches":2}},"embedded_only",3,{"a":"b"},"beta",0])",
       ok},
      {R"({"endpoint":"https://u","pubkey":"K","max_retries":-1})", kInvalid},
      {R"({"endpoint":"https://u","pubkey":"K","max_retries":2.0})", kInvalid},
      {R"({"endpoint":"https://u","pubkey":"K","max_retries":4294967296})", kInvalid},
      {R"({"endpoint":"https://u","pubkey":"K","max_retries":4294967295})", ok},
      {R"({"endpoint":"https://u","pubkey":"K","max_bundle_size":18446744073709551615})", ok},
      {R"({"endpoint":"https://u","pubkey":"K","max_bundle_size":0})", ok},
      {R"({"endpoint":"https://u","pubkey":"K","confirmation_policy":"grace_period"})", kInvalid},
      {R"({"endpoint":"https://u","pubkey":"K","confirmation_policy":{"grace_period":{"max_unconfirmed_launches":0,"x":1}}})",
       ok},
      {R"({"endpoint":"https://u","pubkey":"K","confirmation_policy":{"grace_period":{}}})", kInvalid},
      {R"({"endpoint":"https://u","pubkey":"K","rollback_policy":{"embedded_only":null}})", ok},
      {R"({"endpoint":"https://u","pubkey":"K","rollback_policy":{"embedded_only":1}})", kInvalid},
      {R"({"endpoint":"https://u","pubkey":"K","rollback_policy":{}})", kInvalid},
      {R"({"endpoint":"https://u","pubkey":"K","rollback_policy":"Embedded_only"})", kInvalid},
      {R"({"endpoint":"https://u","pubkey":"K","binary_cache_policy":{"keep_compatible":null,"never_discard":null}})",
       kInvalid},
      {R"({"endpoint":"https://u","pubkey":"K","headers":{"a":1}})", kInvalid},
      {R"({"endpoint":"https://u","pubkey":"K","headers":null,"channel":null,"other":[1]})", ok},
      {R"({"endpoint":"https://u","pubkey":"K","require_https":"no"})", kInvalid},
  };
  for (const auto& c : cases) {
    auto read = read_hotswap_config(Json::parse(R"({"hotswap":)" + c.entry + "}"));
    // Folding success into "" lets a single comparison catch a wrong acceptance, a wrong refusal
    // and a wrong message.
    EXPECT_EQ(read ? std::string() : read.error().text(), c.outcome) << c.entry;
  }
  EXPECT_EQ(read_hotswap_config(Json::parse(R"({"other":{}})")).error().text(), kInvalid);

  auto grace = read_hotswap_config(Json::parse(
      R"({"hotswap":{"endpoint":"e","pubkey":"K","confirmation_policy":{"grace_period":{"max_unconfirmed_launches":0}},"max_retained_versions":3}})"));
  // A grace of 0 is kept as written and stays a grace_period; it is not replaced by a default.
  EXPECT_EQ(grace->confirmation_policy, (ConfirmationPolicy{ConfirmationPolicy::Kind::grace_period, 0}));
}

TEST(HotswapConfig, EndpointRule) {
  struct Case {
    std::string endpoint;
    bool require_https;
    bool ok;
  } cases[] = {{"https://u", true, true},  {"HTTPS://u", true, false}, {"http://u", true, false},
               {"HTTPS://u", false, true}, {"http://u", false, true},  {"ftp", false, true},
               {"", false, true}};
  for (const auto& c : cases) {
    HotswapConfig config;
    config.endpoint = c.endpoint;
    config.require_https = c.require_https;
    auto checked = check_endpoint(config);
    EXPECT_EQ(bool(checked), c.ok) << c.endpoint;
    if (!checked) {
      EXPECT_EQ(checked.error().text(),
                "insecure URL rejected: " + c.endpoint + " (set require_https = false to allow)");
    }
  }
}

TEST(RollbackTarget, Policies) {
  // Candidates are given highest sequence first, all confirmed. With 7 as the current sequence,
  // latest_confirmed takes 9 although it is newer than 7, while immediate_previous_confirmed takes
  // 5, the highest below 7. Below 3 nothing is left, and without a current sequence there is no
  // "previous" to find, so both give nullopt.
  std::vector<HotswapMeta> c{meta_of(9, true), meta_of(5, true), meta_of(3, true)};
  EXPECT_EQ(pick_rollback_target(RollbackPolicy::latest_confirmed, 7, c), 9u);
  EXPECT_EQ(pick_rollback_target(RollbackPolicy::latest_confirmed, std::nullopt, {}), std::nullopt);
  EXPECT_EQ(pick_rollback_target(RollbackPolicy::immediate_previous_confirmed, 7, c), 5u);
  EXPECT_EQ(pick_rollback_target(RollbackPolicy::immediate_previous_confirmed, 3, c), std::nullopt);
  EXPECT_EQ(pick_rollback_target(RollbackPolicy::immediate_previous_confirmed, std::nullopt, c), std::nullopt);
  EXPECT_EQ(pick_rollback_target(RollbackPolicy::embedded_only, 7, c), std::nullopt);
}

TEST(Rollback, StoreCases) {
  const std::string embedded = "[hotswap] Rolled back to embedded assets (no valid previous version)";
  // Each case is a whole store before and after one rollback. In "skips unfit" the binary is
  // 1.5.0: 4 is unconfirmed, 5 needs 1.6.0, 6 has a version and a minimum behind the binary, and
  // the minimum of 8 does not parse, so 2 is what remains.
  struct Case {
    std::string name;
    RollbackPolicy policy;
    // Written to the file as it stands; "" means that no pointer file is created. The padded "
    // seq-7 \n" still counts as 7, which is why that case lands on 5.
    std::string pointer;
    std::vector<HotswapMeta> bundles;  // each in "seq-<sequence>"
    // The version of the bundle rolled back to, or nullopt when the embedded assets take over or
    // nothing was done.
    std::optional<std::string> result;
    // nullopt demands that the pointer file is gone, not merely empty. A rejected pointer is left
    // as it was.
    std::optional<std::string> pointer_after;
    std::vector<Record> records;
  } cases[] = {
      {"latest",
       RollbackPolicy::latest_confirmed,
       "seq-7",
       {meta_of(3, true, "1.5.0-ota.3"), meta_of(7, false), meta_of(9, true, "1.5.0-ota.9")},
       "1.5.0-ota.9",
       "seq-9",
       {{I, "[hotswap] Rolled back to seq-9"}}},
      {"previous",
       RollbackPolicy::immediate_previous_confirmed,
       " seq-7 \n",
       {meta_of(3, true), meta_of(5, true, "1.5.0-ota.5"), meta_of(7, false), meta_of(9, true)},
       "1.5.0-ota.5",
       "seq-5",
       {{I, "[hotswap] Rolled back to seq-5"}}},
      {"previous of the lowest",
       RollbackPolicy::immediate_previous_confirmed,
       "seq-3",
       {meta_of(3, false), meta_of(5, true)},
       std::nullopt,
       std::nullopt,
       {{I, embedded}}},
      {"embedded only",
       RollbackPolicy::embedded_only,
       "seq-7",
       {meta_of(5, true), meta_of(7, false)},
       std::nullopt,
       std::nullopt,
       {{I, embedded}}},
      {"skips unfit",
       RollbackPolicy::latest_confirmed,
       "seq-7",
       {meta_of(2, true, "1.5.0-ota.2"), meta_of(4, false), meta_of(5, true, "1.5.0", "1.6.0"),
        meta_of(6, true, "1.4.0-ota.6", "1.0.0"), meta_of(8, true, "1.5.0", "bad")},
       "1.5.0-ota.2",
       "seq-2",
       {{I, "[hotswap] Rolled back to seq-2"}}},
      {"rejected pointer",
       RollbackPolicy::latest_confirmed,
       "seq-7/..",
       {meta_of(7, false), meta_of(5, true)},
       std::nullopt,
       "seq-7/..",
       {{W, "[hotswap] Rejecting unsafe pointer value: seq-7/.."}}},
      {"no pointer", RollbackPolicy::latest_confirmed, "", {meta_of(5, true)}, std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    // Folders are named from the sequence in the metadata, the same way a rollback target is
    // turned back into a path.
    for (const auto& m : c.bundles) make_bundle(tmp.path, folder_name(m.sequence), m);
    if (!c.pointer.empty()) testing::write_text(tmp.path / "current", c.pointer);
    Capture capture;
    EXPECT_EQ(rollback_version(tmp.path, "1.5.0", c.policy, capture.log()), c.result) << c.name;
    EXPECT_EQ(capture.take(), c.records) << c.name;
    if (c.pointer_after) EXPECT_EQ(testing::read_text(tmp.path / "current"), *c.pointer_after) << c.name;
    else EXPECT_FALSE(fs::exists(tmp.path / "current")) << c.name;
    // The broken folder goes exactly when the pointer was accepted.
    if (auto accepted = validate_pointer_value(c.pointer, Log{})) {
      // The accepted value is used instead of the raw pointer, because the raw text may carry
      // whitespace and would then name a folder that was never there, making the check pass for
      // nothing.
      EXPECT_FALSE(fs::exists(tmp.path / *accepted)) << c.name;
    } else if (!c.pointer.empty()) {
      // A rejected pointer names no folder that may be deleted, so seq-7 has to survive although
      // it is unconfirmed.
      EXPECT_TRUE(fs::exists(tmp.path / "seq-7")) << c.name;
    }
  }
}

TEST(Rollback, UnparsableBinaryLetsConfirmedDecideAndPlainNamesAreRebuilt) {
  TempDir tmp;
  make_bundle(tmp.path, "seq-7", meta_of(7, false));
  make_bundle(tmp.path, "seq-009", meta_of(9, true, "1.0.0", "9.9.9"));  // only under a padded name
  testing::write_text(tmp.path / "current", "seq-7");
  Capture capture;
  // Binary "" does not parse: the min-binary check is skipped, 9 is picked, but "seq-9"
  // does not exist, so nothing is pointed at.
  EXPECT_EQ(rollback_version(tmp.path, "", RollbackPolicy::latest_confirmed, capture.log()), std::nullopt);
  EXPECT_EQ(capture.take(),
            (std::vector<Record>{{I, "[hotswap] Rolled back to embedded assets (no valid previous version)"}}));
  // The pointer is dropped along with the broken bundle, so the next start does not find a name
  // whose folder is gone.
  EXPECT_FALSE(fs::exists(tmp.path / "current"));
  // Only the folder that was pointed at is removed; a candidate that could not be used stays on
  // disk.
  EXPECT_TRUE(fs::exists(tmp.path / "seq-009"));
}

// The selection matrix: one store per case, the exact records, what is served and what
// is left on disk.
TEST(StartupSelection, Matrix) {
  using K = ConfirmationPolicy::Kind;
  // Baseline for the matrix. Each of the other four sets differs from it in one field, so a
  // different outcome for the same bundle comes from that field.
  const StartupPolicies single{
      BinaryCachePolicy::discard_on_upgrade, {K::single_launch, 0}, RollbackPolicy::latest_confirmed};
  // A limit of 2 allows two unconfirmed launches: stored counts 0 and 1 are served and raised to 1
  // and 2, and a stored 2 rolls back. The logged launch number is the stored count plus one.
  const StartupPolicies grace2{
      BinaryCachePolicy::discard_on_upgrade, {K::grace_period, 2}, RollbackPolicy::latest_confirmed};
  // A limit of 0 leaves no free launch, so the first unconfirmed start already rolls back, just as
  // single_launch does.
  const StartupPolicies grace0{
      BinaryCachePolicy::discard_on_upgrade, {K::grace_period, 0}, RollbackPolicy::latest_confirmed};
  const StartupPolicies keep{
      BinaryCachePolicy::keep_compatible, {K::single_launch, 0}, RollbackPolicy::latest_confirmed};
  const StartupPolicies never{
      BinaryCachePolicy::never_discard, {K::single_launch, 0}, RollbackPolicy::latest_confirmed};
  // Takes the metadata by value and returns the changed copy. The binary recorded at install
  // decides before the minimum does: under discard_on_upgrade with binary 1.5.0 and minimum 1.4.0,
  // an installed value of 1.5.0 keeps the bundle and 1.4.0 discards it. The unparsable "junk"
  // counts as absent, so the minimum 1.4.0 decides and the bundle goes.
  auto with = [](HotswapMeta m, std::optional<std::string> installed, std::uint32_t count = 0) {
    m.installed_with_binary = std::move(installed);
    m.unconfirmed_launch_count = count;
    return m;
  };
  const std::string discards = "[hotswap] Binary cache policy discards cached v";
  // A bundle of 1.4.0-ota.2 is discarded by binary 1.5.0 under keep_compatible and never_discard
  // too, so those policies only spare bundles that are not superseded. 1.5.0-ota.1 is not
  // superseded by 1.5.0, although plain semver order puts a pre-release below its release; a
  // comparison that followed that order would throw away every such update.
  struct Case {
    std::string name;
    StartupPolicies policies;
    std::string binary;
    HotswapMeta active;                 // in seq-7, pointed at
    std::optional<HotswapMeta> older;   // in seq-5
    // nullopt means the embedded assets are served, either because no bundle fits or because a
    // rollback found no target.
    std::optional<std::string> served;  // folder name
    std::vector<Record> records;
    // True also for bundles that are not served because a version does not parse or a newer binary
    // is needed: those stay on disk. A discard or a rollback removes the folder.
    bool active_kept;
    // nullopt in the cases where the folder is gone and there is no metadata left to read. A
    // confirmed bundle keeps its 0, since only unconfirmed launches are counted.
    std::optional<std::uint32_t> count_after;
  } cases[] = {
      {"confirmed", single, "1.5.0", meta_of(7, true), std::nullopt, "seq-7", {}, true, 0},
      {"empty binary",
       single,
       "",
       meta_of(7, true),
       std::nullopt,
       std::nullopt,
       {{W,
         "[hotswap] Invalid semver in binary_version '': empty string, expected a semver version. Falling back to "
         "embedded."}},
       true,
       0},
      {"two-part minimum",
       single,
       "1.5.0",
       meta_of(7, true, "1.5.0-ota.1", "1.2"),
       std::nullopt,
       std::nullopt,
       {{W,
         "[hotswap] Invalid semver in min_binary_version '1.2': unexpected end of input while parsing patch version "
         "number. Falling back to embedded."}},
       true,
       0},
      {"needs newer binary",
       single,
       "1.0.0",
       meta_of(7, true, "1.1.0-ota.1", "1.1.0"),
       std::nullopt,
       std::nullopt,
       {{W, "[hotswap] Cached v1.1.0-ota.1 requires binary >= 1.1.0, current is 1.0.0. Falling back to embedded."}},
       true,
       0},
      {"superseded under never_discard",
       never,
       "1.5.0",
       meta_of(7, true, "1.4.0-ota.2", "1.4.0"),
       std::nullopt,
       std::nullopt,
       {{I, discards + "1.4.0-ota.2 (binary=1.5.0, min=1.4.0)."}},
       false,
       std::nullopt},
      {"superseded under keep_compatible",
       keep,
       "1.5.0",
       meta_of(7, true, "1.4.0-ota.2", "1.4.0"),
       std::nullopt,
       std::nullopt,
       {{I, discards + "1.4.0-ota.2 (binary=1.5.0, min=1.4.0)."}},
       false,
       std::nullopt},
      {"installed with older",
       single,
       "1.5.0",
       with(meta_of(7, true, "1.5.0-ota.1", "1.4.0"), "1.4.0"),
       std::nullopt,
       std::nullopt,
       {{I, discards + "1.5.0-ota.1 (binary=1.5.0, min=1.4.0)."}},
       false,
       std::nullopt},
      {"installed with same",
       single,
       "1.5.0",
       with(meta_of(7, true, "1.5.0-ota.1", "1.4.0"), "1.5.0"),
       std::nullopt,
       "seq-7",
       {},
       true,
       0},
      {"no installed, older minimum",
       single,
       "1.5.0",
       with(meta_of(7, true, "1.5.0-ota.1", "1.4.0"), "junk"),
       std::nullopt,
       std::nullopt,
       {{I, discards + "1.5.0-ota.1 (binary=1.5.0, min=1.4.0)."}},
       false,
       std::nullopt},
      {"no installed, same minimum", single, "1.5.0", meta_of(7, true), std::nullopt, "seq-7", {}, true, 0},
      {"keep_compatible keeps",
       keep,
       "1.5.0",
       with(meta_of(7, true, "1.5.0-ota.1", "1.4.0"), "1.4.0"),
       std::nullopt,
       "seq-7",
       {},
       true,
       0},
      {"never_discard keeps",
       never,
       "1.5.0",
       meta_of(7, true, "1.5.0-ota.1", "1.4.0"),
       std::nullopt,
       "seq-7",
       {},
       true,
       0},
      {"single launch rolls back to confirmed",
       single,
       "1.5.0",
       meta_of(7, false),
       meta_of(5, true),
       "seq-5",
       {{W, "[hotswap] v1.5.0-ota.1 was not confirmed (notifyReady not called). Rolling back."},
        {I, "[hotswap] Rolled back to seq-5"}},
       false,
       std::nullopt},
      {"single launch rolls back to embedded",
       single,
       "1.5.0",
       meta_of(7, false),
       meta_of(5, false),
       std::nullopt,
       {{W, "[hotswap] v1.5.0-ota.1 was not confirmed (notifyReady not called). Rolling back."},
        {I, "[hotswap] Rolled back to embedded assets (no valid previous version)"}},
       false,
       std::nullopt},
      {"grace count 0",
       grace2,
       "1.5.0",
       meta_of(7, false),
       std::nullopt,
       "seq-7",
       {{I, "[hotswap] v1.5.0-ota.1 unconfirmed (launch 1), keeping for now."}},
       true,
       1},
      {"grace count 1",
       grace2,
       "1.5.0",
       with(meta_of(7, false), std::nullopt, 1),
       std::nullopt,
       "seq-7",
       {{I, "[hotswap] v1.5.0-ota.1 unconfirmed (launch 2), keeping for now."}},
       true,
       2},
      {"grace count 2",
       grace2,
       "1.5.0",
       with(meta_of(7, false), std::nullopt, 2),
       std::nullopt,
       std::nullopt,
       {{W, "[hotswap] v1.5.0-ota.1 was not confirmed (notifyReady not called). Rolling back."},
        {I, "[hotswap] Rolled back to embedded assets (no valid previous version)"}},
       false,
       std::nullopt},
      {"grace of 0",
       grace0,
       "1.5.0",
       meta_of(7, false),
       meta_of(5, true),
       "seq-5",
       {{W, "[hotswap] v1.5.0-ota.1 was not confirmed (notifyReady not called). Rolling back."},
        {I, "[hotswap] Rolled back to seq-5"}},
       false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    make_bundle(tmp.path, "seq-7", c.active);
    if (c.older) make_bundle(tmp.path, "seq-5", *c.older);
    testing::write_text(tmp.path / "current", "seq-7");
    Capture capture;
    auto served = select_startup_version(tmp.path, c.binary, c.policies, capture.log());
    // The function returns a full path, so the expected folder name is joined to this case's own
    // store.
    EXPECT_EQ(served, c.served ? std::optional(tmp.path / *c.served) : std::nullopt) << c.name;
    EXPECT_EQ(capture.take(), c.records) << c.name;
    EXPECT_EQ(fs::exists(tmp.path / "seq-7"), c.active_kept) << c.name;
    if (c.count_after) {
      EXPECT_EQ(read_meta(tmp.path / "seq-7")->unconfirmed_launch_count, *c.count_after) << c.name;
    }
    // Falling back without removing the bundle must leave the pointer alone too, so that the
    // bundle can be chosen again under another binary version.
    if (c.active_kept && !c.served) {
      EXPECT_EQ(testing::read_text(tmp.path / "current"), "seq-7") << c.name;
    }
  }
}

// One store is reused, and each step moves the pointer to another bundle, so what earlier steps
// left behind must not influence the later ones.
TEST(StartupSelection, BrokenStores) {
  const StartupPolicies defaults;
  TempDir tmp;
  Capture capture;
  EXPECT_EQ(select_startup_version(tmp.path, "1.5.0", defaults, capture.log()), std::nullopt);
  EXPECT_TRUE(capture.take().empty());  // no pointer: nothing to say

  fs::create_directories(tmp.path / "seq-7");
  // JSON cut off in the middle, so the file exists but cannot be parsed.
  testing::write_text(tmp.path / "seq-7" / "hotswap-meta.json", "{\"version\":");
  testing::write_text(tmp.path / "current", "seq-7");
  EXPECT_EQ(select_startup_version(tmp.path, "1.5.0", defaults, capture.log()), std::nullopt);
  EXPECT_EQ(capture.take(),
            (std::vector<Record>{{W, "[hotswap] Failed to read metadata from " + (tmp.path / "seq-7").string() +
                                         ". Falling back to embedded."}}));
  // Unreadable metadata is no reason to delete: both the folder and the pointer stay, and the
  // start only falls back.
  EXPECT_TRUE(fs::exists(tmp.path / "seq-7"));
  EXPECT_TRUE(fs::exists(tmp.path / "current"));

  // Metadata without its files (a removal cut short) is no bundle to serve.
  make_bundle(tmp.path, "seq-6", meta_of(6, true));
  // Leaves the metadata file alone in the folder. It still parses and is confirmed, so only a look
  // at the bundle's files can turn it down.
  fs::remove(tmp.path / "seq-6" / "index.html");
  testing::write_text(tmp.path / "current", "seq-6");
  EXPECT_EQ(select_startup_version(tmp.path, "1.5.0", defaults, capture.log()), std::nullopt);
  EXPECT_EQ(capture.take(), (std::vector<Record>{{W, "[hotswap] The bundle in " + (tmp.path / "seq-6").string() +
                                                         " is incomplete. Falling back to embedded."}}));

  // A confirmed bundle's metadata is not rewritten.
  make_bundle(tmp.path, "seq-8", meta_of(8, true));
  // An unchanged write time shows that the file was not touched; comparing its contents would miss
  // a rewrite with the same values.
  auto before = fs::last_write_time(tmp.path / "seq-8" / "hotswap-meta.json");
  testing::write_text(tmp.path / "current", "seq-8");
  EXPECT_EQ(select_startup_version(tmp.path, "1.5.0", defaults, capture.log()), tmp.path / "seq-8");
  EXPECT_EQ(fs::last_write_time(tmp.path / "seq-8" / "hotswap-meta.json"), before);
}

TEST(StartupSelection, CountThatCannotBeWrittenStillServes) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  TempDir tmp;
  make_bundle(tmp.path, "seq-7", meta_of(7, false));
  testing::write_text(tmp.path / "current", "seq-7");
  // The file can still be read, so selection gets as far as raising the count, and then the write
  // is refused. The folder stays writable, so this relies on the count being written into the
  // existing file: a rename over it would succeed.
  fs::permissions(tmp.path / "seq-7" / "hotswap-meta.json", fs::perms::owner_read);
  Capture capture;
  StartupPolicies grace{BinaryCachePolicy::discard_on_upgrade,
                        {ConfirmationPolicy::Kind::grace_period, 3},
                        RollbackPolicy::latest_confirmed};
  EXPECT_EQ(select_startup_version(tmp.path, "1.5.0", grace, capture.log()), tmp.path / "seq-7");
  auto records = capture.take();
  // Guards the indexing below. The failure is logged second, after the record about the launch.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1],
            (Record{E, "[hotswap] Failed to persist unconfirmed launch count for " + (tmp.path / "seq-7").string() +
                           ": I/O error: Permission denied (os error 13)"}));
  // The launch was served but not counted, so a store in this condition does not use up its grace.
  EXPECT_EQ(read_meta(tmp.path / "seq-7")->unconfirmed_launch_count, 0u);
}

// GoogleTest builds a new fixture for each TEST_F, so each test starts with an empty roaming
// folder and no records.
struct InitFixture : ::testing::Test {
  TempDir roaming;
  Capture capture;
  std::shared_ptr<shell::AssetProvider> embedded;  // unused by the start itself
  InitOptions options(std::string version = "1.5.0", std::string entry = R"({"endpoint":"https://u","pubkey":"K"})") {
    return testing::init_options(roaming.path, capture, std::move(version), std::move(entry));
  }
  // Has to match the path the updater derives from the roaming folder and the identifier
  // "app.test" set in init_options; otherwise bundles planted here would not be found.
  fs::path base() const { return roaming.path / "app.test" / "hotswap"; }
};

TEST_F(InitFixture, EmptyStoreServesEmbedded) {
  auto started = init_hotswap(options());
  ASSERT_TRUE(started);
  // The test did not create this folder; the start did, even with nothing to serve.
  EXPECT_TRUE(fs::is_directory(base()));
  EXPECT_EQ(capture.take(), (std::vector<Record>{{I, "[hotswap] No cached assets found, using embedded assets"}}));
  auto& s = *started->state;
  // 0 stands for no bundle, and the version, channel and live folder are empty along with it.
  EXPECT_EQ(s.current_sequence.get().value(), 0u);
  EXPECT_EQ(s.current_version.get().value(), std::nullopt);
  EXPECT_EQ(s.active_channel.get().value(), std::nullopt);
  EXPECT_EQ(s.live_dir->current(), std::nullopt);
  EXPECT_EQ(s.max_bundle_size, 536870912u);
  EXPECT_EQ(s.max_retries, 3u);
  EXPECT_TRUE(s.require_https);
  EXPECT_EQ(s.rollback_policy, RollbackPolicy::latest_confirmed);
  EXPECT_EQ(started->plugin->name(), "hotswap");
}

TEST_F(InitFixture, ServedBundleSeedsTheState) {
  fs::create_directories(base());
  auto meta = meta_of(7, true, "1.5.0-ota.7");
  // Differs from the "main" in the settings on purpose: active_channel has to come from the served
  // bundle and channel from the settings, and equal values would hide a mix-up.
  meta.channel = "beta";
  make_bundle(base(), "seq-7", meta);
  testing::write_text(base() / "current", "seq-7");
  auto started =
      init_hotswap(options("1.5.0", R"({"endpoint":"https://u","pubkey":"K","channel":"main","headers":{"X-A":"1"}})"));
  ASSERT_TRUE(started);
  EXPECT_EQ(capture.take(),
            (std::vector<Record>{{I, "[hotswap] Serving assets from: " + (base() / "seq-7").string()}}));
  auto& s = *started->state;
  EXPECT_EQ(s.current_sequence.get().value(), 7u);
  EXPECT_EQ(s.current_version.get().value(), "1.5.0-ota.7");
  EXPECT_EQ(s.active_channel.get().value(), "beta");
  EXPECT_EQ(s.channel.get().value(), "main");
  EXPECT_EQ(s.headers.get().value(), (std::map<std::string, std::string>{{"X-A", "1"}}));
  EXPECT_EQ(s.live_dir->current(), base() / "seq-7");
}

TEST_F(InitFixture, LeftoversOfAKilledInstallAreSweptAtStart) {
  fs::create_directories(base());
  make_bundle(base(), "seq-7", meta_of(7, true, "1.5.0-ota.7"));
  testing::write_text(base() / "current", "seq-7");
  // What a kill leaves: a staging folder mid-extraction and a removal cut short between its
  // rename and its end; a download another instance runs now keeps its folder.
  testing::write_text(base() / ".tmp-seq-8" / "assets" / "deep" / "app.js", "half");
  testing::write_text(base() / ".trash-seq-6-4242-0" / "index.html", "old");
  fs::create_directories(base() / ".tmp-seq-9");
  // The claim stays alive across init_hotswap below. It is what tells .tmp-seq-9 apart from the
  // abandoned .tmp-seq-8, as the names alone do not.
  auto claim = StagingClaim::take(base() / ".tmp-seq-9");
  ASSERT_TRUE(claim);
  auto started = init_hotswap(options());
  ASSERT_TRUE(started);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(base())) left.insert(e.path().filename().string());
  // The .lock file was not made by this test; the start creates it and leaves it. The .trash
  // folder is gone as well, though its removal has no record in the list below.
  EXPECT_EQ(left, (std::set<std::string>{".lock", ".tmp-seq-9", "current", "seq-7"}));
  EXPECT_EQ(started->state->live_dir->current(), base() / "seq-7");
  EXPECT_EQ(capture.take(),
            (std::vector<Record>{{I, "[hotswap] Cleaning up temp dir: .tmp-seq-8"},
                                 {I, "[hotswap] Keeping temp dir in use by a download: .tmp-seq-9"},
                                 {I, "[hotswap] Serving assets from: " + (base() / "seq-7").string()}}));
}

TEST_F(InitFixture, MissingVersionWarnsAndServesEmbedded) {
  fs::create_directories(base());
  make_bundle(base(), "seq-7", meta_of(7, true));
  testing::write_text(base() / "current", "seq-7");
  auto started = init_hotswap(options(""));
  ASSERT_TRUE(started);
  auto records = capture.take();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], (Record{W,
                                "[hotswap] No 'version' set in qarvo.conf.json. Binary compatibility checks will "
                                "not work correctly."}));
  // Only the beginning is compared, since the Matrix case "empty binary" checks the full text.
  EXPECT_TRUE(records[1].text.starts_with("[hotswap] Invalid semver in binary_version ''"));
  EXPECT_EQ(started->state->binary_version, "");
  EXPECT_EQ(started->state->live_dir->current(), std::nullopt);
}

TEST_F(InitFixture, SettingsErrorsWriteNothing) {
  auto insecure = init_hotswap(options("1.5.0", R"({"endpoint":"http://u","pubkey":"K"})"));
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error().text(), "insecure URL rejected: http://u (set require_https = false to allow)");
  auto invalid = init_hotswap(options("1.5.0", R"({"endpoint":"https://u"})"));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().text(), kInvalid);
  // Not even the app's own folder may appear, so the settings have to be checked before the store
  // is created.
  EXPECT_FALSE(fs::exists(roaming.path / "app.test"));
}

TEST_F(InitFixture, NoPrivateStoreMeansEmbeddedAndNoWrites) {
  // A store folder others can write is never read: a planted bundle is not served.
  fs::create_directories(base());
  make_bundle(base(), "seq-7", meta_of(7, true));
  testing::write_text(base() / "current", "seq-7");
  // perms::all adds write access for group and others, which makes the store unusable although its
  // bundle is confirmed and fits the binary.
  fs::permissions(base(), fs::perms::all);
  auto started = init_hotswap(options());
  ASSERT_TRUE(started);
  EXPECT_EQ(started->state->live_dir->current(), std::nullopt);
  // An unusable store does not fail the start. The state just carries no base folder, and code
  // that uses base_dir has to expect that.
  EXPECT_EQ(started->state->base_dir, std::nullopt);
  auto records = capture.take();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0].text.starts_with("[hotswap] Bundle store unusable (")) << records[0];
  EXPECT_TRUE(fs::exists(base() / "seq-7"));

  auto o = options();
  // Replaces the environment with one that has no APPDATA, so there is no roaming folder to build
  // a store path from.
  o.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  auto no_folder = init_hotswap(std::move(o));
  ASSERT_TRUE(no_folder);
  EXPECT_EQ(no_folder->state->base_dir, std::nullopt);
}

// Two processes start on one store at once, over and over, with an unconfirmed bundle in
// its grace: each start raises the launch count by one, so lost updates would show as a
// count below the number of starts.
TEST(StartupSelection, TwoProcessesShareTheStoreUnderItsLock) {
  TempDir tmp;
  make_bundle(tmp.path, "seq-7", meta_of(7, false));
  testing::write_text(tmp.path / "current", "seq-7");
  constexpr int kStarts = 150;
  // The limit is far above the 300 starts made here, so no start rolls back and each one has to
  // raise the count.
  const StartupPolicies grace{BinaryCachePolicy::discard_on_upgrade,
                              {ConfirmationPolicy::Kind::grace_period, 1'000'000},
                              RollbackPolicy::latest_confirmed};
  // Serves as a starting gate and carries no data. A read returns 0 only once every write end is
  // closed, so each child closes its own copy and then waits for the parent to close the last one
  // after both forks.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      char go;
      ::close(ready[1]);
      // Any result other than end of file leaves with 3, which keeps a broken gate apart from the
      // 1 for a start that did not serve. _exit skips destructors; a normal return would run
      // TempDir's and delete the store while the other process uses it.
      if (::read(ready[0], &go, 1) != 0) ::_exit(3);  // wait until both are forked
      // Created after the fork, so each process has a lock object of its own instead of an
      // inherited one.
      StoreLock lock(tmp.path);
      int served = 0;
      for (int i = 0; i < kStarts; ++i) {
        // Held through the whole selection, because raising the count is a read followed by a
        // write. Without it both processes could read 41 and both write 42, losing one start.
        auto held = lock.hold();
        // The comparison adds 1 when seq-7 was served, so the sum equals kStarts only if no start
        // fell back.
        served += select_startup_version(tmp.path, "1.5.0", grace, Log{}) == tmp.path / "seq-7";
      }
      ::_exit(served == kStarts ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(ready[0]);
  ::close(ready[1]);  // both start now
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A failed expectation inside a child would not reach this process, so the exit status carries
    // the child's result.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // 2 * 150 = 300 with no update lost. The count is read only after both children have ended.
  EXPECT_EQ(read_meta(tmp.path / "seq-7")->unconfirmed_launch_count, 2u * kStarts);
}

}  // namespace
}  // namespace qarvo::ui_updater
