// Finding and starting the child executable, with real files and real processes.

#include "src/features/instances/launch.hpp"
#include "tests/instances/temp_dir.hpp"
#include "tests/support/eventually.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <csignal>

namespace {

namespace fs = std::filesystem;
namespace inst = qarvo::app::instances;
using qarvo::app::AppError;
using qarvo::app::app_error::Auth;
using qarvo::testing::eventually;
using qarvo::testing::read_text;
using qarvo::testing::TempDir;
using qarvo::testing::write_text;

// The `is<Auth>()` test comes first because `std::get` throws when the variant holds another
// alternative. The marker text then shows up in the failed comparison.
std::string launch_error_text(const AppError& e) { return e.is<Auth>() ? std::get<Auth>(e.value).text : "<not Auth>"; }

// Compared as a whole, so a change of wording in the finder must be made here too. The folder scan
// cases also use it to mark a case where no file is chosen.
const std::string kNotFound =
    "Could not find child executable. Place qarvo-client next to qarvo or set QARVO_CHILD_EXE.";

// The mode is set by `chmod` after writing because the mode of a newly created file is cut by the
// umask: under 022 a wanted 0775 would become 0755 and the permission tests would check something
// else.
void make_file(const fs::path& p, const std::string& text = "#!/bin/sh\n", mode_t mode = 0755) {
  write_text(p, text);
  ::chmod(p.c_str(), mode);
}

// The members initialise in the order written, each path built from the one above it, so they
// cannot be reordered.
class FindChild : public ::testing::Test {
 protected:
  TempDir dir{"find-child"};
  fs::path install = dir.path() / "install";
  fs::path manager = install / "qarvo-manager";

  void SetUp() override { make_file(manager); }
  // Folds both outcomes into one string, the path or the error text, so that a test can compare
  // either with a single expectation.
  std::string found(std::vector<std::string> env = {}) {
    auto r = inst::find_child_executable({manager, std::move(env)});
    return r ? r->string() : launch_error_text(r.error());
  }
};

TEST_F(FindChild, TheFixedNamesInTheirOrderThenAScanOfTheFolder) {
  struct Case {
    std::vector<std::string> files;
    std::string chosen;  // a file name, or the error text
  };
  // Where a case holds two candidates, the expected one isn't simply the first listed: `client`
  // beats `client.exe`, which beats `child`. In the last case all files are executable, so their
  // names alone rule them out: one contains `manager`, one ends in upper-case `.EXE`, one in
  // `.txt`.
  const Case cases[] = {
      {{"child.exe", "client.exe"}, "client.exe"},
      {{"child", "client.exe"}, "client.exe"},
      {{"client.exe", "client"}, "client"},
      {{"Qarvo Child.exe"}, "Qarvo Child.exe"},
      {{"Qarvo Child", "qarvo"}, "Qarvo Child"},
      {{"qarvo"}, "qarvo"},
      {{"my-child-app.exe"}, "my-child-app.exe"},
      {{"My-Client"}, "My-Client"},
      {{"tools-client-manager.exe", "Tool-Client.EXE", "child-notes.txt"}, kNotFound},
  };
  for (const auto& c : cases) {
    for (const auto& f : c.files) make_file(install / f);
    auto chosen = found();
    EXPECT_EQ(chosen, c.chosen == kNotFound ? kNotFound : (install / c.chosen).string());
    // Each case must start with nothing but `qarvo-manager` in the folder, or a leftover of higher
    // rank would be chosen in the next one.
    for (const auto& f : c.files) fs::remove(install / f);
  }
}

TEST_F(FindChild, OnlyFilesThisUserMayRunAndNoOneElseCanHaveChanged) {
  make_file(install / "client", "#!/bin/sh\n", 0644);  // not executable
  make_file(install / "child", "#!/bin/sh\n", 0757);   // anyone may rewrite it
  // Giving a file to a foreign group needs privilege. Where `chown` is refused the file is
  // removed, so that part of the test drops out and the expectation below still holds. The uid of
  // -1 leaves the owner as it is.
  make_file(install / "qarvo-client", "#!/bin/sh\n", 0775);
  // Writable by a group that is not this user's.
  if (::chown((install / "qarvo-client").c_str(), static_cast<uid_t>(-1), ::getegid() + 1) != 0)
    fs::remove(install / "qarvo-client");
  // Carries one of the searched names, so existence alone must not be enough to be chosen.
  fs::create_directories(install / "qarvo-child");  // a folder
  EXPECT_EQ(found(), kNotFound);

  // The refused candidates are still there: a refusal moves the search on to the next name and
  // does not end it.
  make_file(install / "qarvo", "#!/bin/sh\n", 0755);
  EXPECT_EQ(found(), (install / "qarvo").string());
}

TEST_F(FindChild, TheVariableWinsWhenItNamesAFile) {
  // The fallback: when the variable is passed over, this path comes back instead of an error.
  make_file(install / "client");
  make_file(dir.path() / "elsewhere/kid");
  // `kid` lies outside the manager's folder and has neither `child` nor `client` in its name, so
  // the variable is the one way to reach it.
  EXPECT_EQ(found({"QARVO_CHILD_EXE=" + (dir.path() / "elsewhere/kid").string()}),
            (dir.path() / "elsewhere/kid").string());
  // A folder or nothing at all is passed over.
  EXPECT_EQ(found({"QARVO_CHILD_EXE=" + (dir.path() / "elsewhere").string()}), (install / "client").string());
  EXPECT_EQ(found({"QARVO_CHILD_EXE=" + (dir.path() / "missing").string()}), (install / "client").string());
}

TEST_F(FindChild, WithoutTheRunningExecutableThereIsNothingToSearch) {
  auto r = inst::find_child_executable({std::nullopt, {}});
  ASSERT_FALSE(r);
  // Only the beginning is compared, which leaves the system's reason after the colon open.
  EXPECT_TRUE(launch_error_text(r.error()).starts_with("Failed to resolve current executable path: "))
      << launch_error_text(r.error());
  // A bare file name has an empty `parent_path()`, so there is no folder to look in.
  auto bare = inst::find_child_executable({fs::path("qarvo"), {}});
  ASSERT_FALSE(bare);
  EXPECT_EQ(launch_error_text(bare.error()), "Current executable has no parent directory");
}

TEST(ChildEnvironment, TheChildIsToldItsModeAndLabelAndNotWhereChildrenAre) {
  // `QARVO_MODEX` begins with `QARVO_MODE`, so it survives only if names are compared in full up
  // to the `=`. The old values are dropped and the new three appended, in this order, after what
  // was kept.
  auto env = inst::child_environment({"HOME=/home/u", "QARVO_MANAGER_FORCE=1", "QARVO_CHILD_EXE=/x",
                                      "QARVO_MODE=manager", "QARVO_INSTANCE=old", "QARVO_MODEX=kept"},
                                     "work-phone");
  EXPECT_EQ(env, (std::vector<std::string>{"HOME=/home/u", "QARVO_MODEX=kept", "QARVO_MODE=child",
                                           "QARVO_INSTANCE=work-phone", "QARVO_MANAGER_FORCE=0"}));
}

// A stand-in child that records its arguments, environment and blocked signals, then
// ends.
class Launch : public ::testing::Test {
 protected:
  TempDir dir{"launch"};
  fs::path out = dir.path() / "record";
  // The space in the file name shows that the path reaches the system as one piece.
  fs::path script = dir.path() / "bin/fake child";

  void SetUp() override {
    // The record is written under a `.part` name and then renamed, so once `out` exists it is
    // complete and a waiting test cannot read half of it.
    make_file(script,
              // The mask is read first and with builtins only: while the shell waits for a
              // command it starts, it blocks every signal for a moment of its own.
              "#!/bin/sh\n"
              "while read -r l; do case \"$l\" in SigBlk*) blk=\"$l\";; esac; done < /proc/$$/status\n"
              "{ echo \"pid=$$\"; for a in \"$@\"; do echo \"arg=$a\"; done; env | sort;\n"
              "  echo \"$blk\"; } > \"" +
                  out.string() +
                  ".part\"\n"
                  "mv \"" +
                  out.string() + ".part\" \"" + out.string() + "\"\n");
  }
  std::vector<std::string> lines() {
    std::vector<std::string> r;
    std::istringstream in(read_text(out));
    for (std::string l; std::getline(in, l);) r.push_back(l);
    return r;
  }
  static bool has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  }
};

TEST_F(Launch, TheChildGetsExactlyItsTwoArgumentsAndItsEnvironmentAndIsReaped) {
  // The app blocks its stop signals; the child must not inherit that.
  sigset_t stop, old;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // The mask belongs to this thread and is put back right after the launch, before any assertion
  // can leave the test.
  pthread_sigmask(SIG_BLOCK, &stop, &old);
  // The manager path does not exist, so the child is found through the variable alone. `PATH` is
  // passed because the script calls `env`, `sort` and `mv`.
  auto started = inst::launch_child_instance(
      "Work Phone", {dir.path() / "no/such/manager",
                     {"PATH=/usr/bin:/bin", "KEEP=me", "QARVO_MANAGER_FORCE=1", "QARVO_CHILD_EXE=" + script.string()}});
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(started) << launch_error_text(started.error());

  ASSERT_TRUE(eventually([&] { return fs::exists(out); }));
  auto got = lines();
  std::vector<std::string> args;
  for (const auto& l : got)
    if (l.starts_with("arg=")) args.push_back(l.substr(4));
  EXPECT_EQ(args, (std::vector<std::string>{"--child", "--instance=work-phone"}));
  EXPECT_TRUE(has(got, "KEEP=me"));
  EXPECT_TRUE(has(got, "QARVO_MODE=child"));
  EXPECT_TRUE(has(got, "QARVO_INSTANCE=work-phone"));
  EXPECT_TRUE(has(got, "QARVO_MANAGER_FORCE=0"));
  for (const auto& l : got) EXPECT_FALSE(l.starts_with("QARVO_CHILD_EXE=")) << l;
  // One bit for each signal, lowest first. Had SIGINT (2) and SIGTERM (15) been inherited, the
  // mask would end in 4002.
  EXPECT_TRUE(has(got, "SigBlk:\t0000000000000000"));

  // Ended and collected: no zombie is left behind under this process.
  ASSERT_FALSE(got.empty());
  ASSERT_TRUE(got.front().starts_with("pid="));
  // `$$` is the script's own process id. An ended process keeps its `/proc` entry until its parent
  // waits for it, so the entry's disappearance proves the collection.
  auto proc = fs::path("/proc") / got.front().substr(4);
  EXPECT_TRUE(eventually([&] { return !fs::exists(proc); })) << proc << " " << read_text(proc / "stat");
}

TEST_F(Launch, AProgramThatCannotStartIsReportedWithThePathAndTheSystemText) {
  // The file exists and is executable, so the search accepts it. It is the start that fails, with
  // "No such file" for the missing interpreter.
  make_file(script, "#!/no/such/interpreter\n");
  auto started = inst::launch_child_instance("w", {std::nullopt, {"QARVO_CHILD_EXE=" + script.string()}});
  ASSERT_FALSE(started);
  EXPECT_EQ(launch_error_text(started.error()),
            "Failed to launch child instance 'w' via " + script.string() + ": No such file or directory (os error 2)");
}

TEST_F(Launch, NoChildExecutableMeansNoProcess) {
  TempDir empty{"launch-empty"};
  // The folder is empty; even the named manager is not there. The search gets as far as the scan
  // and fails with the ordinary text.
  auto started = inst::launch_child_instance("w", {empty.path() / "qarvo-manager", {}});
  ASSERT_FALSE(started);
  EXPECT_EQ(launch_error_text(started.error()), kNotFound);
}

}  // namespace
