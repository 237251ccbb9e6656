// The registry of child instances against real files under a temporary base folder.

#include "src/features/instances/registry.hpp"
#include "tests/instances/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
namespace inst = qarvo::app::instances;
using qarvo::app::AppError;
using qarvo::app::app_error::Auth;
using qarvo::testing::read_text;
using qarvo::testing::TempDir;
using qarvo::testing::write_text;

// Gives a readable marker for any other kind of error, where `std::get` would throw.
std::string auth_text(const AppError& e) {
  if (!e.is<Auth>()) return "<not Auth>";
  return std::get<Auth>(e.value).text;
}

// `base` is the temporary folder itself, with no `qarvo` folder in it yet, so the tests also see
// which commands create one.
class Registry : public ::testing::Test {
 protected:
  TempDir dir{"registry"};
  fs::path base = dir.path();
  fs::path file = base / "qarvo/manager/instances.json";
  // Takes the label as it is stored: `folder("my-phone")`, not `folder("My Phone")`.
  fs::path folder(const std::string& label) const { return base / "qarvo/instances" / label; }
  // A fatal `ASSERT_` cannot be used in a function that returns a value. The check is therefore an
  // `EXPECT_`, and `<error>` is returned so that the caller's comparison fails as well.
  std::vector<std::string> list() const {
    auto labels = inst::list_child_instances(base);
    EXPECT_TRUE(labels) << auth_text(labels.error());
    return labels ? *labels : std::vector<std::string>{"<error>"};
  }
};

TEST_F(Registry, TheFileIsPrettyPrintedJsonWithoutAFinalLineFeed) {
  struct Case {
    inst::ManagedInstances labels;
    std::string bytes;
  };
  // The last case gives its labels out of order: the file lists them sorted, and what is read back
  // still equals what was given.
  const Case cases[] = {
      {{}, "{\n  \"labels\": []\n}"},
      {{"work"}, "{\n  \"labels\": [\n    \"work\"\n  ]\n}"},
      {{"work", "my-phone"}, "{\n  \"labels\": [\n    \"my-phone\",\n    \"work\"\n  ]\n}"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(inst::write_managed_instances(file, c.labels));
    EXPECT_EQ(read_text(file), c.bytes);
    auto back = inst::read_managed_instances(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.labels);
  }
  // Replaced whole through a file of its own: only the owner reads it, nothing is left
  // beside it.
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask strips the file type bits from `st_mode` and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A count of one means that `instances.json` is alone in its folder, with no temporary file left
  // next to it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(Registry, ReadingNormalisesWhatWasWrittenByHandAndNamesTheRecordInItsErrors) {
  struct Case {
    std::string text;
    std::vector<std::string> labels;  // or, when empty, the error after the prefix
    std::string error;
  };
  // In the first case `B` folds into `b`, `manager` is dropped, `a b` becomes `a-b`, the result is
  // sorted and the unknown key is ignored. Columns count from 1 and point at the last character
  // read: in `{"labels": null}` the `null` fills columns 12 to 15, hence 15.
  const Case cases[] = {
      {R"({"labels": ["b", "B", "manager", "a b"], "other": 1})", {"a-b", "b"}, ""},
      {R"([["x"]])", {"x"}, ""},
      {R"({"labels": []} )", {}, ""},
      {"", {}, "EOF while parsing a value at line 1 column 0"},
      {"{}", {}, "missing field `labels` at line 1 column 2"},
      {R"({"labels": null})", {}, "invalid type: null, expected a sequence at line 1 column 15"},
      {R"({"labels": [], "labels": []})", {}, "duplicate field `labels` at line 1 column 23"},
      {R"("labels")", {}, "invalid type: string \"labels\", expected struct ManagedInstancesFile at line 1 column 8"},
      {R"({"labels": []} x)", {}, "trailing characters at line 1 column 16"},
  };
  for (const auto& c : cases) {
    write_text(file, c.text);
    auto labels = inst::list_child_instances(base);
    // The error text decides which outcome is expected. An empty label list cannot, since
    // `{"labels": []}` is valid and yields one.
    if (c.error.empty()) {
      ASSERT_TRUE(labels) << c.text << ": " << auth_text(labels.error());
      EXPECT_EQ(*labels, c.labels) << c.text;
    } else {
      ASSERT_FALSE(labels) << c.text;
      EXPECT_EQ(auth_text(labels.error()), "Failed parsing manager instances file " + file.string() + ": " + c.error)
          << c.text;
    }
  }

  // The byte 0xFF does not occur in UTF-8. The error says "reading", not "parsing", so the text is
  // checked before the JSON is looked at.
  write_text(file, "{\"labels\": [\"\xff\"]}");
  auto bad = inst::list_child_instances(base);
  ASSERT_FALSE(bad);
  EXPECT_EQ(auth_text(bad.error()),
            "Failed reading manager instances file " + file.string() + ": stream did not contain valid UTF-8");

  // A folder in the file's place is an error; a path that exists but cannot be read must not pass
  // for the empty registry of a missing file.
  fs::remove(file);
  fs::create_directories(file);
  auto folder_there = inst::list_child_instances(base);
  ASSERT_FALSE(folder_there);
  EXPECT_EQ(auth_text(folder_there.error()),
            "Failed reading manager instances file " + file.string() + ": Is a directory (os error 21)");
}

TEST_F(Registry, NoFileIsAnEmptyRegistry) { EXPECT_EQ(list(), std::vector<std::string>{}); }

TEST_F(Registry, CreateNormalisesMakesTheFolderAndRegistersOnce) {
  auto made = inst::create_child_instance(base, "My Phone");
  ASSERT_TRUE(made) << auth_text(made.error());
  EXPECT_EQ(*made, "my-phone");
  EXPECT_TRUE(fs::is_directory(folder("my-phone")));
  struct stat st {};
  ASSERT_EQ(::stat(folder("my-phone").c_str(), &st), 0);
  // The folder is open to its owner alone, whatever the umask of the test run would have allowed.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Normalises to the same `my-phone`. Creating a registered label again succeeds and adds no
  // second entry.
  ASSERT_TRUE(inst::create_child_instance(base, "my phone"));
  ASSERT_TRUE(inst::create_child_instance(base, "Work"));
  EXPECT_EQ(read_text(file), "{\n  \"labels\": [\n    \"my-phone\",\n    \"work\"\n  ]\n}");
}

TEST_F(Registry, ReservedAndEmptyLabelsAreRefusedBeforeAnythingChanges) {
  // Each input is paired with the label it normalises to, which is the one the message names.
  // Input that leaves nothing, such as `___`, becomes `default` and is refused for that.
  const std::pair<std::string, std::string> cases[] = {
      {"MANAGER", "manager"}, {" manager ", "manager"}, {"", "default"}, {"___", "default"}, {"Default", "default"}};
  for (const auto& [input, reserved] : cases) {
    auto made = inst::create_child_instance(base, input);
    ASSERT_FALSE(made) << input;
    EXPECT_EQ(auth_text(made.error()), "'" + reserved + "' is reserved and cannot be used as child label");
  }
  // Not even the top folder was made, so the refusal comes before the first write.
  EXPECT_FALSE(fs::exists(base / "qarvo"));
}

TEST_F(Registry, RemoveForgetsTheLabelAndKeepsItsFolder) {
  ASSERT_TRUE(inst::create_child_instance(base, "work"));
  write_text(folder("work") / "session.msgpack", "s");
  // The label is normalised here too: `Work` removes `work`.
  ASSERT_TRUE(inst::remove_child_instance(base, "Work"));
  EXPECT_EQ(list(), std::vector<std::string>{});
  EXPECT_EQ(read_text(folder("work") / "session.msgpack"), "s");

  // An unknown label changes nothing but still writes the registry.
  fs::remove(file);
  // The file was deleted just before, so finding it again proves that the command wrote it and did
  // not merely succeed.
  ASSERT_TRUE(inst::remove_child_instance(base, "ghost"));
  EXPECT_EQ(read_text(file), "{\n  \"labels\": []\n}");

  // Created again, the label finds its old folder.
  ASSERT_TRUE(inst::create_child_instance(base, "work"));
  // An existing folder is accepted and its contents stay, so a label removed by mistake can be
  // recovered by creating it again.
  EXPECT_EQ(read_text(folder("work") / "session.msgpack"), "s");
}

TEST_F(Registry, RenameMovesTheFolderWithItsFiles) {
  ASSERT_TRUE(inst::create_child_instance(base, "work"));
  ASSERT_TRUE(inst::create_child_instance(base, "home"));
  write_text(folder("work") / "session.msgpack", "s");

  auto renamed = inst::rename_child_instance(base, "work", "Office Laptop");
  ASSERT_TRUE(renamed) << auth_text(renamed.error());
  EXPECT_EQ(*renamed, "office-laptop");
  EXPECT_FALSE(fs::exists(folder("work")));
  EXPECT_EQ(read_text(folder("office-laptop") / "session.msgpack"), "s");
  EXPECT_EQ(list(), (std::vector<std::string>{"home", "office-laptop"}));

  // A folder deleted by hand comes back empty under the new name.
  fs::remove_all(folder("home"));
  // With no folder to move, the rename still succeeds: it makes a new one and updates the
  // registry.
  ASSERT_TRUE(inst::rename_child_instance(base, "home", "house"));
  EXPECT_TRUE(fs::is_directory(folder("house")));
  EXPECT_EQ(list(), (std::vector<std::string>{"house", "office-laptop"}));
}

TEST_F(Registry, RenameRefusalsLeaveRegistryAndFoldersAlone) {
  ASSERT_TRUE(inst::create_child_instance(base, "work"));
  ASSERT_TRUE(inst::create_child_instance(base, "home"));
  // Kept as raw bytes, so the later comparisons catch a changed entry as well as a changed layout.
  const auto before = read_text(file);

  struct Case {
    std::string from, to, error;
  };
  // Both labels are checked against the reserved names, and in normalised form: `__` is reported
  // as `default` and `Home` collides with `home`.
  const Case cases[] = {
      {"work", "manager", "'manager' is reserved and cannot be used as child label"},
      {"manager", "work2", "'manager' is reserved and cannot be used as child label"},
      {"work", "__", "'default' is reserved and cannot be used as child label"},
      // The missing old label is reported before the taken new one.
      {"ghost", "home", "Cannot rename missing instance 'ghost'"},
      {"work", "Home", "Instance label 'home' already exists"},
  };
  for (const auto& c : cases) {
    auto r = inst::rename_child_instance(base, c.from, c.to);
    ASSERT_FALSE(r) << c.from << " -> " << c.to;
    EXPECT_EQ(auth_text(r.error()), c.error);
  }
  EXPECT_EQ(read_text(file), before);
  EXPECT_TRUE(fs::is_directory(folder("work")));
  EXPECT_TRUE(fs::is_directory(folder("home")));

  // The same label after normalisation answers at once, even for an unknown one.
  auto same = inst::rename_child_instance(base, "Unknown", "unknown");
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, "unknown");
  // The early answer neither registers `unknown` nor rewrites the file.
  EXPECT_EQ(read_text(file), before);
}

TEST_F(Registry, RenameOntoTheFilesOfARemovedInstanceFailsWithoutTouchingThem) {
  ASSERT_TRUE(inst::create_child_instance(base, "old"));
  write_text(folder("old") / "session.msgpack", "old session");
  // Removing drops the label but leaves the folder, so `old` counts as free in the registry and
  // the rename gets as far as the file system.
  ASSERT_TRUE(inst::remove_child_instance(base, "old"));
  ASSERT_TRUE(inst::create_child_instance(base, "new"));
  const auto before = read_text(file);

  auto r = inst::rename_child_instance(base, "new", "old");
  ASSERT_FALSE(r);
  // The system's rename replaces an empty folder but refuses one with files in it. That refusal is
  // what protects the old session here.
  EXPECT_EQ(auth_text(r.error()), "Failed to rename instance directory " + folder("new").string() + " -> " +
                                      folder("old").string() + ": Directory not empty (os error 39)");
  EXPECT_EQ(read_text(folder("old") / "session.msgpack"), "old session");
  EXPECT_TRUE(fs::is_directory(folder("new")));
  // The registry still lists `new`, matching the folder that stayed in place. A failed move must
  // not leave a label without its folder.
  EXPECT_EQ(read_text(file), before);
}

TEST_F(Registry, ACorruptFileStopsEveryCommandWithItsParseText) {
  write_text(file, "{\"labels\": [");
  // The twelve characters of the text all parse, and input ends inside the list, hence column 12.
  // The same text is expected from all three commands.
  const std::string text =
      "Failed parsing manager instances file " + file.string() + ": EOF while parsing a list at line 1 column 12";
  auto made = inst::create_child_instance(base, "work");
  ASSERT_FALSE(made);
  EXPECT_EQ(auth_text(made.error()), text);
  auto removed = inst::remove_child_instance(base, "work");
  ASSERT_FALSE(removed);
  EXPECT_EQ(auth_text(removed.error()), text);
  auto listed = inst::list_child_instances(base);
  ASSERT_FALSE(listed);
  EXPECT_EQ(auth_text(listed.error()), text);
  // A command that took the broken file for an empty registry and saved it would wipe the labels
  // still to be rescued by hand.
  EXPECT_EQ(read_text(file), "{\"labels\": [");
}

}  // namespace
