#include "src/app/setup.hpp"

#include "api_client/store/store_files.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>
#include <sstream>

namespace qarvo::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIdentifier = "com.example.qarvo";

class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::temp_directory_path() / ("qarvo-setup-" + std::to_string(::getpid()));
    fs::remove_all(base);
    root = base / "qarvo/instances/work";
    fs::create_directories(root);
    app_data = base / std::string(kIdentifier);
    services.install_client_session = [this](shell::App&, const InstancePaths&, std::optional<api_client::DeviceInfo> d,
                                             std::optional<api_client::StoredSession> s) -> codec::Status<AppError> {
      ++installs;
      device = std::move(d);
      session = std::move(s);
      if (install_error) return codec::fail(*install_error);
      return codec::Done{};
    };
    services.install_disk_cache = [this](shell::App&, MediaDiskCache c) { cache = std::move(c); };
    services.set_client_identity = [this](std::string_view p, std::string_view v, std::string_view b) {
      identity = std::string(p) + "/" + std::string(v) + "/" + std::string(b);
    };
  }
  void TearDown() override { fs::remove_all(base); }

  std::string run_setup(std::map<std::string, std::string, std::less<>> env = {}) {
    if (!env.contains("LOCALAPPDATA")) env["LOCALAPPDATA"] = base.string();
    SetupOptions options{
        instance_paths(RuntimeContext{"work", root, true}, platform::fixed_environment(env), std::string(kIdentifier))};
    std::ostringstream err;
    setup_app(app.app(), options, services, err);
    return err.str();
  }
  static void write(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }

  testing::RunningApp app;
  fs::path base, root, app_data;
  SetupServices services;
  int installs = 0;
  std::optional<api_client::DeviceInfo> device;
  std::optional<api_client::StoredSession> session;
  std::optional<MediaDiskCache> cache;
  std::optional<AppError> install_error;
  std::string identity;
};

TEST(SetupVersion, SplitsVersionAndBuildNumber) {
  EXPECT_EQ(split_client_version("1.0.6"), (ClientVersion{"1.0.6", "0"}));
  EXPECT_EQ(split_client_version("1.2.3-beta.7"), (ClientVersion{"1.2.3", "7"}));
  EXPECT_EQ(split_client_version("1.2.3+meta"), (ClientVersion{"1.2.3", "0"}));
  EXPECT_EQ(split_client_version("1.2.3+m-rc.12"), (ClientVersion{"1.2.3", "12"}));
  EXPECT_EQ(split_client_version("1.2.3-rc.x"), (ClientVersion{"1.2.3", "0"}));
  EXPECT_EQ(split_client_version("1.2.3-rc."), (ClientVersion{"1.2.3", "0"}));
}

TEST_F(Setup, FirstStartIsSilentAndStartsSignedOut) {
  EXPECT_EQ(run_setup(), "");
  EXPECT_EQ(identity, "qarvo1/1.0.6/0");
  EXPECT_EQ(installs, 1);
  EXPECT_FALSE(device);
  EXPECT_FALSE(session);
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->folder, app_data / "media-cache" / "work");
  EXPECT_TRUE(cache->files.empty());
  EXPECT_EQ(cache->limit, 268435456u);
}

TEST_F(Setup, StoredRecordsAreLoadedAndCorruptOnesCountAsAbsent) {
  api_client::store::StoreFiles store(root);
  api_client::DeviceInfo info;
  info.device_id = "0123456789abcdef";
  ASSERT_TRUE(store.save_device_info(info));
  api_client::StoredSession stored;
  stored.credentials.email = "a@example.test";
  ASSERT_TRUE(store.save_session_file(stored));
  EXPECT_EQ(run_setup(), "");
  ASSERT_TRUE(device);
  EXPECT_EQ(device->device_id, "0123456789abcdef");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->credentials.email, "a@example.test");

  write(root / "session.msgpack", "\xc1\xc1 not a record");
  write(root / "device-info.msgpack", "");
  EXPECT_EQ(run_setup(), "");
  EXPECT_FALSE(session);
  EXPECT_FALSE(device);
}

TEST_F(Setup, LegacyKeyFileIsRemoved) {
  write(root / "device-signing-key.msgpack", "old");
  run_setup();
  EXPECT_FALSE(fs::exists(root / "device-signing-key.msgpack"));
}

TEST_F(Setup, ClientFailureIsOneWarningLine) {
  install_error = AppError{app_error::Auth{"no device"}};
  EXPECT_EQ(run_setup(), "Warning: failed to initialize ApiClient: Auth error: no device\n");
}

TEST_F(Setup, CacheScanCountsPlainFilesOnly) {
  auto dir = app_data / "media-cache" / "work";
  write(dir / "a", std::string(10, 'a'));
  write(dir / "b", std::string(20, 'b'));
  write(dir / "c", std::string(30, 'c'));
  fs::create_directories(dir / "sub");
  write(dir / "sub" / "inner", std::string(99, 'x'));
  write(base / "outside", std::string(1000, 'o'));
  fs::create_symlink(base / "outside", dir / "link");
  EXPECT_EQ(run_setup(), "");
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->files, (std::map<std::string, std::uint64_t>{{"a", 10}, {"b", 20}, {"c", 30}}));
  EXPECT_EQ(cache->in_use, 60u);
}

TEST_F(Setup, CacheAboveTheLimitIsInstalledUnchanged) {
  auto dir = app_data / "media-cache" / "work";
  fs::create_directories(dir);
  for (const char* name : {"big1", "big2"}) {
    std::ofstream(dir / name).close();
    fs::resize_file(dir / name, 150u * 1024 * 1024);  // sparse
  }
  run_setup();
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->in_use, 300u * 1024 * 1024);
  EXPECT_TRUE(fs::exists(dir / "big1") && fs::exists(dir / "big2"));
}

TEST_F(Setup, CacheFolderThatCannotBeMade) {
  write(app_data / "media-cache", "a file in the folder's place");
  auto err = run_setup();
  EXPECT_TRUE(err.starts_with("[media] disk cache unavailable: failed to create folder " +
                              (app_data / "media-cache" / "work").string() + ": Not a directory"))
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_FALSE(cache);
}

TEST_F(Setup, StagedMediaOfThisInstanceOnlyIsCleared) {
  write(app_data / "staged-media" / "work" / "s1.part", "x");
  write(app_data / "staged-media" / "home" / "s2.part", "y");
  EXPECT_EQ(run_setup(), "");
  EXPECT_FALSE(fs::exists(app_data / "staged-media" / "work"));
  EXPECT_TRUE(fs::exists(app_data / "staged-media" / "home" / "s2.part"));
}

TEST_F(Setup, NoLocalDataFolder) {
  std::map<std::string, std::string, std::less<>> none;
  SetupOptions options{
      instance_paths(RuntimeContext{"work", root, true}, platform::fixed_environment(none), std::string(kIdentifier))};
  std::ostringstream out;
  setup_app(app.app(), options, services, out);
  EXPECT_EQ(out.str(),
            "[media] no cache directory, photos stay in memory only: no local application data folder: "
            "LOCALAPPDATA, XDG_DATA_HOME and HOME are unset\n"
            "[upload] could not clear staged media: no local application data folder: LOCALAPPDATA, XDG_DATA_HOME "
            "and HOME are unset\n");
}

TEST(PermissionPolicy, GrantsMediaAndLocationToTheAppOnly) {
  using shell::PermissionDecision;
  using shell::PermissionKind;
  auto policy = app_permission_policy();
  for (auto kind : {PermissionKind::camera, PermissionKind::microphone, PermissionKind::geolocation}) {
    EXPECT_EQ(policy(kind, "http://app.localhost"), PermissionDecision::allow);
    EXPECT_EQ(policy(kind, "https://elsewhere.example"), PermissionDecision::deny);
    EXPECT_EQ(policy(kind, "http://app.localhost.evil.example"), PermissionDecision::deny);
    EXPECT_EQ(policy(kind, "http://ipc.localhost"), PermissionDecision::deny);
  }
  EXPECT_EQ(policy(PermissionKind::other, "http://app.localhost"), PermissionDecision::deny);
}

}  // namespace
}  // namespace qarvo::app
