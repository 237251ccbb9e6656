// The manager as shipped: the real executable in manager mode, driven through its
// headless page, registers an instance and launches it; the child is the same
// executable, found beside the manager, and runs as that instance in its own folder.

#include "codec/json_document.hpp"
#include "tests/app_shell/qarvo_process.hpp"
#include "tests/instances/temp_dir.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_service.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using qarvo::testing::eventually;
using qarvo::testing::FakeService;
using qarvo::testing::QarvoProcess;
using qarvo::testing::read_text;
using qarvo::testing::TempDir;

TEST(ManagerProcess, RegistersAnInstanceAndLaunchesAChildThatRunsInItsOwnFolder) {
  ASSERT_TRUE(fs::exists(qarvo::testing::qarvo_executable()));
  FakeService service;
  ASSERT_TRUE(service.ok()) << service.error();
  TempDir dir{"manager"};
  const auto base = dir.path() / "base";
  const auto home = dir.path() / "home";
  fs::create_directories(home);

  QarvoProcess manager({"--manager"}, base,
                       {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                        "XDG_CONFIG_HOME=" + (home / "config").string(), "QARVO_API_BASE=" + service.base_url()});
  ASSERT_TRUE(manager.wait_for_output("manager mode, instance 'manager'")) << manager.out();
  const auto mode_file = base / "qarvo/manager/runtime-mode.txt";
  EXPECT_TRUE(read_text(mode_file).starts_with("mode=manager\nlabel=manager\n")) << read_text(mode_file);

  auto created = manager.call(1, "create_child_instance", {{"label", "Work Phone"}});
  ASSERT_EQ(created["ok"], true) << created.dump();
  EXPECT_EQ(created["value"], "work-phone");
  auto listed = manager.call(2, "list_child_instances", nlohmann::json::object());
  EXPECT_EQ(listed["value"], nlohmann::json::array({"work-phone"})) << listed.dump();
  auto refused = manager.call(3, "rename_child_instance", {{"oldLabel", "work-phone"}, {"newLabel", "Manager"}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["value"],
            (nlohmann::json{{"kind", "Auth"}, {"message", "'manager' is reserved and cannot be used as child label"}}));
  auto bad_args = manager.call(4, "launch_child_instance", {{"label", 7}});
  EXPECT_EQ(bad_args["ok"], false);

  // Nothing else is sent once the child runs: it shares the manager's standard streams.
  auto launched = manager.call(5, "launch_child_instance", {{"label", "work-phone"}});
  ASSERT_EQ(launched["ok"], true) << launched.dump();
  EXPECT_EQ(launched["value"], nullptr);
  ASSERT_TRUE(manager.wait_for_output("child mode, instance 'work-phone', data in " +
                                      (base / "qarvo/instances/work-phone").string()))
      << manager.out();
  EXPECT_TRUE(read_text(mode_file).starts_with("mode=child\nlabel=work-phone\n")) << read_text(mode_file);

  const auto lock = base / "qarvo/instances/work-phone/instance.lock";
  ASSERT_TRUE(eventually([&] { return read_text(lock).starts_with("pid="); }));
  auto pid_text = read_text(lock).substr(4);
  pid_text.pop_back();
  const auto child = fs::path("/proc") / pid_text;
  EXPECT_EQ(fs::canonical(child / "exe"), fs::canonical(qarvo::testing::qarvo_executable()));
  std::string args = read_text(child / "cmdline");
  std::replace(args.begin(), args.end(), '\0', ' ');
  EXPECT_TRUE(args.ends_with(" --child --instance=work-phone ")) << args;

  // The manager collects its child: once stopped it leaves no zombie behind.
  ::kill(std::stoi(pid_text), SIGTERM);
  EXPECT_TRUE(eventually([&] { return !fs::exists(child); })) << read_text(child / "stat");
  EXPECT_FALSE(fs::exists(lock));

  manager.signal(SIGTERM);
  EXPECT_EQ(manager.wait_exit(), 0);
}

}  // namespace
