// The desktop identity against real folders: launchers in a temporary applications
// folder and desktop, the icon files, and the settings store file.

#include "src/features/disguise/identity_sync.hpp"
#include "tests/instances/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace dg = qarvo::app::disguise;
using qarvo::platform::DesktopEntry;
using qarvo::platform::RegistryStore;
using qarvo::testing::read_text;
using qarvo::testing::TempDir;
using qarvo::testing::write_text;

// The expected store keys below are built from this id, and one launcher also carries it in its
// X-Qarvo-AppId entry.
constexpr const char* kId = "com.example.qarvo";
// Equal to the program in the default Exec line of launcher(), so a launcher without an
// X-Qarvo-AppId entry can still be recognised by what it starts.
const fs::path kExe = "/opt/qarvo/qarvo";

// Extra lines land at the end of the main group and must bring their own line break: the break
// after them is the blank line before the action group. That second group has a Name and an Exec
// of its own, so code that ignored group borders would read or change the wrong ones.
std::string launcher(const std::string& extra = "", const std::string& exec = "/opt/qarvo/qarvo %U") {
  return "# written by the installer\n"
         "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Qarvo\n"
         "Exec=" +
         exec +
         "\n"
         "Icon=qarvo\n" +
         extra +
         "\n"
         "[Desktop Action new]\n"
         "Name=New Window\n"
         "Exec=/opt/qarvo/qarvo --new\n";
}

mode_t mode_of(const fs::path& p) {
  // Zeroed first, so a path that cannot be examined gives mode 0, which matches none of the modes
  // expected below.
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The mask drops the file type but keeps the set-id and sticky bits next to the ordinary
  // permissions, so a stray special bit would show too.
  return st.st_mode & 07777;
}

std::string bytes_of(std::span<const std::uint8_t> b) { return std::string(b.begin(), b.end()); }

TEST(LauncherFileStem, UnsafeCharactersBecomeDashesAndTrailingDotsAndSpacesGo) {
  // The control character U+0085 takes two bytes in UTF-8 yet gives a single dash, so replacement
  // goes by character and not by byte; its literal is split because the following b would
  // otherwise count as a hex digit. Trailing dots and spaces go as one mixed run, " . ." included,
  // and a name made of dots alone leaves an empty stem.
  const std::pair<std::string, std::string> cases[] = {
      {"A/B: C?.", "A-B- C-"},
      {"Calculator", "Calculator"},
      {"<a>|*\"\\", "-a-----"},
      {"x\x01y\x7fz", "x-y-z"},
      {"a\xc2\x85"
       "b",
       "a-b"},
      {"Notiz\xc3\xa9n . .", "Notiz\xc3\xa9n"},
      {"\xe2\x98\x80 Sun", "\xe2\x98\x80 Sun"},
      {"...", ""},
  };
  for (const auto& [name, stem] : cases) EXPECT_EQ(dg::launcher_file_stem(name), stem) << name;
}

TEST(DesktopEntryFile, KeysAreReadAndWrittenInPlaceAndEverythingElseIsKept) {
  TempDir dir{"entry"};
  auto path = dir.path() / "a.desktop";
  write_text(path, launcher("Comment=\\sleading and a \\\\ backslash\n"));
  ::chmod(path.c_str(), 0755);
  auto entry = DesktopEntry::open(path);
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(entry->get("Name"), "Qarvo");  // the main group's, not the action's
  EXPECT_EQ(entry->get("Comment"), " leading and a \\ backslash");
  EXPECT_EQ(entry->get("Missing"), std::nullopt);

  entry->set("Name", "Notes");
  // A key the group lacks is appended at the end of the main group, before the blank line. Its
  // leading space is written as \s and its line break as \n, because either one raw would be lost
  // or would start a new line.
  entry->set("X-New", " two\nlines");
  entry->remove("Type");
  ASSERT_TRUE(entry->save());
  // The whole text is compared, so the replaced Name must stay in its old place, the untouched
  // Comment must keep its escapes as they were, and the Name of the action group must not change.
  EXPECT_EQ(read_text(path),
            "# written by the installer\n"
            "[Desktop Entry]\n"
            "Name=Notes\n"
            "Exec=/opt/qarvo/qarvo %U\n"
            "Icon=qarvo\n"
            "Comment=\\sleading and a \\\\ backslash\n"
            "X-New=\\stwo\\nlines\n"
            "\n"
            "[Desktop Action new]\n"
            "Name=New Window\n"
            "Exec=/opt/qarvo/qarvo --new\n");
  // A launcher on the desktop runs only while it is executable.
  EXPECT_EQ(mode_of(path), 0755u);
}

TEST(DesktopEntryFile, TheProgramIsTheFirstWordOfExecWithItsQuotingUndone) {
  TempDir dir{"exec"};
  // The third case needs two rounds of unescaping: the doubled backslash in the file first becomes
  // one, and that one then escapes the quote inside the quoted word. A command run through env
  // yields env itself, since nothing looks past the first word. An empty value and an unclosed
  // quote yield no program, and TryExec is not taken for Exec.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Exec=/opt/qarvo/qarvo %U", "/opt/qarvo/qarvo"},
      {"Exec=\"/opt/My Apps/qarvo\" --x", "/opt/My Apps/qarvo"},
      {"Exec=\"/opt/a \\\\\"b\\\\\"/qarvo\"", "/opt/a \"b\"/qarvo"},
      {"Exec=qarvo", "qarvo"},
      {"Exec = env A=1 qarvo", "env"},
      {"Exec=", std::nullopt},
      {"Exec=\"/opt/unclosed", std::nullopt},
      {"TryExec=/opt/qarvo/qarvo", std::nullopt},
  };
  for (const auto& [line, program] : cases) {
    write_text(dir.path() / "e.desktop", "[Desktop Entry]\n" + line + "\n");
    auto entry = DesktopEntry::open(dir.path() / "e.desktop");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->exec_program(), program) << line;
  }
}

TEST(DesktopEntryFile, OnlyUtf8TextWithTheMainGroupIsALauncher) {
  TempDir dir{"entry-bad"};
  // The byte e9 is an accented e in Latin-1, but in UTF-8 it opens a three-byte sequence, which
  // the line break after it cannot continue.
  write_text(dir.path() / "a.desktop", "[Desktop Entry]\nName=Caf\xe9\n");
  write_text(dir.path() / "b.desktop", "[Desktop Action x]\nName=x\n");
  EXPECT_FALSE(DesktopEntry::open(dir.path() / "a.desktop"));
  EXPECT_FALSE(DesktopEntry::open(dir.path() / "b.desktop"));
  EXPECT_FALSE(DesktopEntry::open(dir.path() / "none.desktop"));
}

TEST(SettingsStore, KeysOfTheirOwnInAPrivateFileThatSeveralWritersShare) {
  TempDir dir{"store"};
  // Nothing here creates cfg/app, so a store has to cope with a missing file when asked for a key,
  // and with missing folders when it first writes.
  RegistryStore store(dir.path() / "cfg/app/registry.json");
  EXPECT_FALSE(store.key_exists("Software\\A"));
  EXPECT_FALSE(store.set_value("Software\\A", "x", "1"));  // no such key
  ASSERT_TRUE(store.create_key("Software\\A\\Disguise"));
  // Shares its first letters with the key deleted below but is no child of it, so deletion has to
  // compare whole path parts and not just a text prefix.
  ASSERT_TRUE(store.create_key("Software\\A\\DisguiseOld"));
  ASSERT_TRUE(store.create_key("Software\\A\\Disguise\\Sub"));
  ASSERT_TRUE(store.set_value("Software\\A\\Disguise", "Shortcut0", "/p/\xc3\xa9.desktop"));
  // A second store object on the same file sees the value, so it has reached the disk and does not
  // live only in the first object.
  EXPECT_EQ(RegistryStore(store.file()).value("Software\\A\\Disguise", "Shortcut0"), "/p/\xc3\xa9.desktop");
  EXPECT_EQ(mode_of(store.file()), 0600u);

  ASSERT_TRUE(store.delete_tree("Software\\A\\Disguise"));
  EXPECT_FALSE(store.key_exists("Software\\A\\Disguise"));
  EXPECT_FALSE(store.key_exists("Software\\A\\Disguise\\Sub"));
  EXPECT_TRUE(store.key_exists("Software\\A\\DisguiseOld"));

  // Writers in parallel, each with a fresh store object as separate calls have: no
  // change is lost.
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([file = store.file(), i] {
      RegistryStore own(file);
      for (int j = 0; j < 10; ++j) (void)own.create_key("K" + std::to_string(i) + "-" + std::to_string(j));
    });
  // Without the joins the count below could run while keys are still being added.
  for (auto& t : writers) t.join();
  // Eight writers with ten keys each make 80, and DisguiseOld, which outlived the deletion, is the
  // 81st. The parents Software and Software\A are therefore not listed as keys of their own.
  EXPECT_EQ(store.keys().size(), 81u);

  // What cannot be read is no key, and the next change starts it afresh.
  write_text(store.file(), "{\"K\": ");
  EXPECT_FALSE(store.key_exists("K0-0"));
  ASSERT_TRUE(store.create_key("Fresh"));
  // The damaged text is dropped as a whole, so the file holds nothing but the new key.
  EXPECT_EQ(read_text(store.file()), "{\"Fresh\":{}}");
}

// Gives each test its own applications folder, desktop, icon folder and store file below one
// temporary folder. A test writes launchers, runs the sync with places(), then compares the
// folders and the store with what it expects.
class Sync : public ::testing::Test {
 protected:
  // Members are initialised in the order of their declaration and the paths below are built from
  // this one, so it has to stay first.
  TempDir dir{"sync"};
  fs::path apps = dir.path() / "data/applications";
  fs::path desk = dir.path() / "Desk";
  fs::path icons = dir.path() / "base/qarvo/disguise";
  RegistryStore store{dir.path() / "config/registry.json"};
  const dg::DisguiseProfile* calculator = dg::find_disguise_profile("calculator");

  // Built anew on each call, so a test can change its copy, such as the product name or the
  // executable, without touching the fixture.
  dg::IdentityPlaces places() const {
    return dg::IdentityPlaces{kId, "Qarvo", kExe, icons, store, {{apps, true, true}, {desk, true, true}}};
  }
  // Relative paths of the regular files at any depth. A folder that does not exist gives an empty
  // set, because the error code keeps the iterator's constructor from throwing.
  static std::set<std::string> files(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
      if (e.is_regular_file()) out.insert(fs::relative(e.path(), folder).string());
    return out;
  }
};

TEST_F(Sync, ADisguiseDressesTheAppsLaunchersAndTheRealIdentityUndressesThem) {
  // Kept so that the launcher can be compared byte for byte after it has been dressed and
  // undressed again.
  const auto ours = launcher("X-Qarvo-AppId=" + std::string(kId) + "\n");
  write_text(apps / "Qarvo.desktop", ours);
  ::chmod((apps / "Qarvo.desktop").c_str(), 0755);
  write_text(apps / "sub/Qarvo.desktop", launcher());         // found by its program
  write_text(apps / "sub/deeper/Qarvo.desktop", launcher());  // too deep
  // Has an upper-case extension, a quoted program and another install folder than kExe, and must
  // be found all the same.
  write_text(desk / "q.DESKTOP", launcher("", "\"/usr/local/bin/qarvo\""));
  write_text(apps / "gedit.desktop", launcher("", "/usr/bin/gedit %F"));
  // Starts the app's own program but is not UTF-8, so it cannot be opened as a launcher and has to
  // stay as it is.
  write_text(apps / "latin1.desktop", "[Desktop Entry]\nName=Caf\xe9\nExec=/opt/qarvo/qarvo\n");
  // Pictures left from another disguise, one with an upper-case extension, must go, while the file
  // current beside them must survive the cleaning.
  write_text(icons / "weather.ico", "old");
  write_text(icons / "Stale.PNG", "old");
  write_text(icons / "current", "calculator");
  const auto untouched =
      std::map<std::string, std::string>{{"sub/deeper/Qarvo.desktop", read_text(apps / "sub/deeper/Qarvo.desktop")},
                                         {"gedit.desktop", read_text(apps / "gedit.desktop")},
                                         {"latin1.desktop", read_text(apps / "latin1.desktop")}};

  ASSERT_TRUE(dg::sync_disguise_identity(places(), calculator));

  EXPECT_EQ(files(icons), (std::set<std::string>{"calculator.ico", "calculator.png", "current"}));
  EXPECT_EQ(read_text(icons / "calculator.png"), bytes_of(calculator->png));
  EXPECT_EQ(read_text(icons / "calculator.ico"), bytes_of(calculator->ico));
  EXPECT_EQ(files(apps), (std::set<std::string>{"Calculator.desktop", "sub/Calculator.desktop",
                                                "sub/deeper/Qarvo.desktop", "gedit.desktop", "latin1.desktop"}));
  // The old name q.DESKTOP is replaced as a whole, extension included.
  EXPECT_EQ(files(desk), (std::set<std::string>{"Calculator.desktop"}));
  for (const auto& [name, text] : untouched) EXPECT_EQ(read_text(apps / name), text) << name;

  auto dressed = DesktopEntry::open(apps / "Calculator.desktop");
  ASSERT_TRUE(dressed);
  EXPECT_EQ(dressed->get("Name"), "Calculator");
  EXPECT_EQ(dressed->get("Icon"), (icons / "calculator.png").string());
  // The icon from before the disguise is kept inside the launcher itself, which is where the way
  // back to the real identity can find it.
  EXPECT_EQ(dressed->get("X-Qarvo-Real-Icon"), "qarvo");
  EXPECT_EQ(mode_of(apps / "Calculator.desktop"), 0755u);

  const auto key = "Software\\" + std::string(kId) + "\\Disguise";
  // A named copy, because looking up with square brackets needs a map that can be changed.
  auto keys = store.keys();
  std::set<std::string> listed;
  for (const auto& [name, value] : keys[key]) listed.insert(name + "=" + value);
  EXPECT_EQ(listed.size(), 3u);
  for (const auto& p : {apps / "Calculator.desktop", apps / "sub/Calculator.desktop", desk / "Calculator.desktop"}) {
    bool found = false;
    // Only the path at the end is compared, as the order in which the folders list their files,
    // and with it the number in a value's name, is not fixed.
    for (const auto& l : listed) found = found || l.ends_with("=" + p.string());
    EXPECT_TRUE(found) << p;
  }
  const auto model = "Software\\Classes\\AppUserModelId\\" + std::string(kId);
  EXPECT_EQ(store.value(model, "DisplayName"), "Calculator");
  EXPECT_EQ(store.value(model, "IconUri"), (icons / "calculator.png").string());

  // Once more changes nothing.
  const auto once = read_text(apps / "Calculator.desktop");
  // A second run must not take the disguise's picture for the real icon. If it did,
  // X-Qarvo-Real-Icon would point to calculator.png and the original could not be restored.
  ASSERT_TRUE(dg::sync_disguise_identity(places(), calculator));
  EXPECT_EQ(read_text(apps / "Calculator.desktop"), once);

  // A null profile stands for the real identity.
  ASSERT_TRUE(dg::sync_disguise_identity(places(), nullptr));
  EXPECT_EQ(files(icons), (std::set<std::string>{"current"}));
  EXPECT_EQ(read_text(apps / "Qarvo.desktop"), ours);
  EXPECT_EQ(mode_of(apps / "Qarvo.desktop"), 0755u);
  // The launcher that began as q.DESKTOP comes back under the product name, since its first file
  // name is not remembered.
  EXPECT_EQ(files(desk), (std::set<std::string>{"Qarvo.desktop"}));
  EXPECT_FALSE(store.key_exists(key));
  EXPECT_FALSE(store.key_exists(model));
}

TEST_F(Sync, TheNewNameTakenByAnotherProgramKeepsOursAndByAnotherOfOursRemovesOurs) {
  write_text(apps / "Qarvo.desktop", launcher());
  // The two folders differ only in who holds the wanted name: here a foreign program, on the
  // desktop an older launcher of the app.
  write_text(apps / "Calculator.desktop", launcher("", "/usr/bin/gnome-calculator"));
  const auto foreign = read_text(apps / "Calculator.desktop");
  write_text(desk / "Qarvo.desktop", launcher());
  write_text(desk / "Calculator.desktop", launcher("Comment=an older copy\n"));

  ASSERT_TRUE(dg::sync_disguise_identity(places(), calculator));
  EXPECT_EQ(read_text(apps / "Calculator.desktop"), foreign);
  auto kept = DesktopEntry::open(apps / "Qarvo.desktop");
  ASSERT_TRUE(kept);
  // The launcher keeps its file name but is dressed nonetheless.
  EXPECT_EQ(kept->get("Icon"), (icons / "calculator.png").string());
  EXPECT_EQ(files(desk), (std::set<std::string>{"Calculator.desktop"}));
  auto keys = store.keys();
  std::set<std::string> listed;
  for (const auto& [name, value] : keys["Software\\" + std::string(kId) + "\\Disguise"]) listed.insert(value);
  EXPECT_EQ(listed.size(), 2u);
  EXPECT_TRUE(listed.contains((apps / "Qarvo.desktop").string()));
  EXPECT_TRUE(listed.contains((desk / "Calculator.desktop").string()));
}

TEST_F(Sync, ALauncherWhoseNewNameIsItselfIsRenamedNeverDeleted) {
  // Only the letter case differs.
  write_text(apps / "qarvo.desktop", launcher());
  // Even with no disguise to undo, the sync brings the file name to the exact spelling of the
  // product name.
  ASSERT_TRUE(dg::sync_disguise_identity(places(), nullptr));
  EXPECT_EQ(files(apps), (std::set<std::string>{"Qarvo.desktop"}));

  // A folder that ignores letter case finds the launcher itself under the new name. A
  // link from the new name to the old stands in for it here; both spellings are tried,
  // so whichever one the folder lists first, the launcher is once met before its alias.
  for (const std::string product : {"Qarvo", "qarvo"}) {
    const std::string other = product == "Qarvo" ? "qarvo" : "Qarvo";
    fs::remove_all(desk);
    write_text(desk / (other + ".desktop"), launcher());
    // The target is relative, so it is resolved within the desktop folder. If the sync took the
    // link for a second launcher and deleted the real file, the link would dangle and opening it
    // below would fail.
    fs::create_symlink(other + ".desktop", desk / (product + ".desktop"));
    auto p = places();
    p.product_name = product;
    ASSERT_TRUE(dg::sync_disguise_identity(p, nullptr));
    const auto kept = desk / (product + ".desktop");
    // Asks about the entry itself without following links, so a link left under the new name would
    // not pass for the launcher.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(kept))) << product;
    auto entry = DesktopEntry::open(kept);
    ASSERT_TRUE(entry) << product;
    EXPECT_EQ(entry->get("Name"), product);
  }
}

TEST_F(Sync, WithoutLaunchersTheDisguiseListsNoneAndOnlyAnExistingUninstallEntryIsUpdated) {
  const auto key = "Software\\" + std::string(kId) + "\\Disguise";
  const auto uninstall = std::string("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Qarvo");
  // Stands for a list left by an earlier disguise whose launcher no longer exists.
  ASSERT_TRUE(store.create_key(key));
  ASSERT_TRUE(store.set_value(key, "Shortcut0", "/gone.desktop"));

  ASSERT_TRUE(dg::sync_disguise_identity(places(), calculator));
  EXPECT_FALSE(store.key_exists(key));
  // The sync updates this entry where it finds one but must not create it.
  EXPECT_FALSE(store.key_exists(uninstall));

  ASSERT_TRUE(store.create_key(uninstall));
  ASSERT_TRUE(dg::sync_disguise_identity(places(), calculator));
  EXPECT_EQ(store.value(uninstall, "DisplayName"), "Calculator");
  // The uninstall entry gets the ico file, whereas launchers and the AppUserModelId key use the
  // png.
  EXPECT_EQ(store.value(uninstall, "DisplayIcon"), (icons / "calculator.ico").string());
  ASSERT_TRUE(dg::sync_disguise_identity(places(), nullptr));
  EXPECT_EQ(store.value(uninstall, "DisplayName"), "Qarvo");
  // Back in the real identity the icon comes from the executable, whose path is stored with quotes
  // around it.
  EXPECT_EQ(store.value(uninstall, "DisplayIcon"), "\"/opt/qarvo/qarvo\"");
}

TEST_F(Sync, AnUnknownExecutableChangesNothing) {
  write_text(apps / "Qarvo.desktop", launcher());
  auto p = places();
  // The check has to come before any write, which is why the icon folder, the launcher and the
  // store file are all inspected afterwards.
  p.exe.reset();
  auto r = dg::sync_disguise_identity(p, calculator);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the path of the running executable is unknown");
  EXPECT_FALSE(fs::exists(icons));
  EXPECT_EQ(read_text(apps / "Qarvo.desktop"), launcher());
  EXPECT_FALSE(fs::exists(store.file()));
}

}  // namespace
