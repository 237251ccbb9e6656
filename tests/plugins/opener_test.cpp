/*
 * Checks which URLs and files the opener plugin passes on to the desktop, and how the system file
 * manager reaches a file manager over D-Bus. The plugin tests swap both platform services for
 * recorders, so they can compare the page's answer with what got through. The last test uses the
 * real file manager code against a private dbus-daemon, first with nobody serving the file manager
 * name and then with a small server thread. The recorders and that server are filled from other
 * threads in places, so their lists are read under their mutexes.
 */
#include "plugins/opener/opener.hpp"
#include "tests/plugins/plugin_app.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <mutex>

using namespace qarvo;
using namespace qarvo::testing;
using shell::Json;

namespace {

// Records what would have been started instead of starting it.
class RecordingOpener final : public platform::UrlOpener {
 public:
  codec::Status<std::string> open(std::string_view url) override {
    std::lock_guard lock(mu);
    opened.emplace_back(url);
    // The URL is recorded before this check, so a failed start still appears in `opened`. An
    // address containing `fail` is how a test asks for the error.
    if (url.find("fail") != std::string_view::npos) return codec::fail(std::string("No such file or directory"));
    return codec::Done{};
  }
  std::mutex mu;
  std::vector<std::string> opened;
};

class RecordingFileManager final : public platform::FileManager {
 public:
  // Succeeds for every path, even a missing one, so the refusals the page sees in these tests come
  // from the plugin.
  codec::Status<std::string> reveal(const std::filesystem::path& path) override {
    std::lock_guard lock(mu);
    shown.push_back(path);
    return codec::Done{};
  }
  std::mutex mu;
  std::vector<std::filesystem::path> shown;
};

class OpenerPluginTest : public PluginApp {
 protected:
  // Builds a tree with allowed and forbidden places side by side: the web view's data lies inside
  // the app's data folder, other.zip lies next to the Qarvo download folder, and data/link leads
  // out to `secret`. The folders must exist before the files are written, as ofstream creates no
  // directories.
  void SetUp() override {
    root = fresh_temp_dir("opener-plugin");
    plugins::acl::ScopeFolders folders;
    folders.app_data = folders.app_local_data = root / "data";
    folders.download = root / "Downloads";
    folders.webview_data = root / "data/webview";
    for (const char* d : {"data/webview", "Downloads/Qarvo", "secret"}) std::filesystem::create_directories(root / d);
    for (const char* f : {"data/chat.sqlite3", "data/webview/Cookies", "Downloads/Qarvo/backup.zip",
                          "Downloads/other.zip", "secret/id"})
      std::ofstream(root / f) << "x";
    std::filesystem::create_symlink(root / "secret", root / "data/link");
    std::vector<std::unique_ptr<shell::Plugin>> list;
    list.push_back(plugins::opener::make_opener_plugin({recorder, files, folders}));
    start(std::move(list));
  }
  // The base class stops the app and joins its loop first, so the tree is removed only after the
  // app has ended.
  void TearDown() override {
    PluginApp::TearDown();
    std::filesystem::remove_all(root);
  }
  std::filesystem::path root;
  std::shared_ptr<RecordingOpener> recorder = std::make_shared<RecordingOpener>();
  std::shared_ptr<RecordingFileManager> files = std::make_shared<RecordingFileManager>();
};

TEST_F(OpenerPluginTest, OpensOnlyTheGrantedSchemes) {
  for (const char* url : {"geo:52.37,4.89?q=Dam", "mailto:help@example.com", "tel:+31200000000",
                          "https://www.bing.com/images/search?q=x", "http://example.com/"})
    EXPECT_EQ(ok("plugin:opener|open_url", {{"url", url}}), nullptr) << url;
  // The last two have no scheme at all: one starts with a dash, the other is empty. Each is
  // refused with its own text repeated in the message.
  for (const char* url : {"ftp://example.com/file", "file:///etc/passwd", "javascript:alert(1)", "smb://host/share",
                          "-oProxyCommand=x", ""})
    EXPECT_EQ(error("plugin:opener|open_url", {{"url", url}}), std::string("Not allowed to open url ") + url);
  // The https scheme is granted, so this one gets through to the recorder, and the recorder's
  // error text is appended after the URL.
  EXPECT_EQ(error("plugin:opener|open_url", {{"url", "https://fail.example/"}}),
            "Failed to open url https://fail.example/: No such file or directory");
  std::lock_guard lock(recorder->mu);
  EXPECT_EQ(recorder->opened, (std::vector<std::string>{"geo:52.37,4.89?q=Dam", "mailto:help@example.com",
                                                        "tel:+31200000000", "https://www.bing.com/images/search?q=x",
                                                        "http://example.com/", "https://fail.example/"}));
}

TEST_F(OpenerPluginTest, RevealsOnlyFilesThePageMaySeeOrHasSaved) {
  for (const char* f : {"data/chat.sqlite3", "Downloads/Qarvo/backup.zip", "data"})
    EXPECT_EQ(ok("plugin:opener|reveal_item_in_dir", {{"path", (root / f).string()}}), nullptr) << f;
  struct Bad {
    std::string path;
    std::string text;
  };
  // The check works on the resolved path, and the message names that path. data/link/id follows
  // the link to secret/id, and Downloads/Qarvo/../../secret/id climbs two levels to the same file.
  // A missing file in an allowed folder gets a different text, so the page can tell it from a
  // refusal.
  const Bad bad[] = {
      {(root / "Downloads/other.zip").string(), "forbidden path: " + (root / "Downloads/other.zip").string()},
      {(root / "data/webview/Cookies").string(), "forbidden path: " + (root / "data/webview/Cookies").string()},
      {(root / "data/link/id").string(), "forbidden path: " + (root / "secret/id").string()},
      {(root / "Downloads/Qarvo/../../secret/id").string(), "forbidden path: " + (root / "secret/id").string()},
      {(root / "data/gone.txt").string(),
       "Failed to reveal " + (root / "data/gone.txt").string() + ": no such file or folder"},
  };
  for (const auto& b : bad) EXPECT_EQ(error("plugin:opener|reveal_item_in_dir", {{"path", b.path}}), b.text);
  // A relative path is refused even though a file of that name exists under `root`.
  EXPECT_TRUE(error("plugin:opener|reveal_item_in_dir", {{"path", "data/chat.sqlite3"}}).starts_with("forbidden path"));
  EXPECT_EQ(
      error("plugin:opener|reveal_item_in_dir"),
      "invalid args `path` for command `reveal_item_in_dir`: command reveal_item_in_dir missing required key path");
  std::lock_guard lock(files->mu);
  // Only the three accepted paths arrived, in call order; the refused ones never reached the file
  // manager.
  EXPECT_EQ(files->shown, (std::vector<std::filesystem::path>{root / "data/chat.sqlite3",
                                                              root / "Downloads/Qarvo/backup.zip", root / "data"}));
}

// A session bus of the test's own, and on it (when asked) a file manager that records
// the items it is asked to show.
class PrivateBus {
 public:
  // Starts the daemon and blocks until it has printed its address. On failure `address_` stays
  // empty, which the caller has to test before using the bus.
  PrivateBus() : config_(fresh_temp_dir("private-bus") / "bus.conf") {
    // No service folders: nothing on the machine is started in the test's place.
    std::ofstream(config_) << "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                              "<auth>EXTERNAL</auth><policy context='default'>"
                              "<allow send_destination='*' eavesdrop='true'/><allow eavesdrop='true'/>"
                              "<allow own='*'/></policy></busconfig>";
    const std::string config = "--config-file=" + config_.string();
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the pipe's write end, where the daemon prints its
    // address, and the unused read end is closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // With --nofork the daemon stays the process that was spawned, so `pid_` is the one the
    // destructor must signal and reap.
    char* argv[] = {const_cast<char*>("dbus-daemon"),       const_cast<char*>(config.c_str()),
                    const_cast<char*>("--nofork"),          const_cast<char*>("--nopidfile"),
                    const_cast<char*>("--print-address=1"), nullptr};
    if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The address is one line, read byte by byte up to the newline. The parent has closed its own
    // write end by now, so a daemon that dies early ends the loop with end of file instead of
    // leaving read waiting.
    char c;
    while (pid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') address_.push_back(c);
    ::close(out[0]);
  }
  // The order matters: the loop is told to quit, the thread is joined, and only then is the loop
  // released, because the thread is still using it. The daemon is stopped last, so the thread can
  // close its connection while the bus is up.
  ~PrivateBus() {
    if (loop_) g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
    if (loop_) g_main_loop_unref(loop_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(config_.parent_path());
  }
  const std::string& address() const { return address_; }

  // Serves org.freedesktop.FileManager1 on the bus until the bus goes.
  bool serve_file_manager() {
    std::promise<bool> owned;
    auto done = owned.get_future();
    // The thread borrows the promise from this stack frame; done.get() below keeps the frame alive
    // until the result is set.
    thread_ = std::thread([this, &owned] {
      GMainContext* context = g_main_context_new();
      // GDBus delivers an object's method calls to the context that is the thread's default at
      // registration, so this must come before the object is registered. Otherwise the calls would
      // wait on a context this thread does not run.
      g_main_context_push_thread_default(context);
      loop_ = g_main_loop_new(context, FALSE);
      GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
          address_.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
          "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
          "</method></interface></node>",
          nullptr);
      // The handler is a C function pointer, so the lambda can capture nothing; `this` reaches it
      // as `self` through the registration's user data.
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer self) {
            GVariantIter* uris = nullptr;
            const gchar* startup = nullptr;
            g_variant_get(params, "(as&s)", &uris, &startup);
            const gchar* uri = nullptr;
            auto* bus = static_cast<PrivateBus*>(self);
            // The `&s` format lends each string from `params` without copying it, so it is copied
            // into `shown` and not freed. The iterator is owned here and must be freed.
            while (g_variant_iter_loop(uris, "&s", &uri)) {
              std::lock_guard lock(bus->mu);
              bus->shown.emplace_back(uri);
            }
            g_variant_iter_free(uris);
            // A null value sends an empty reply. A reply is needed even so, or a caller waiting
            // for one would run into its timeout.
            g_dbus_method_invocation_return_value(invocation, nullptr);
          },
          nullptr,
          nullptr,
          {}};
      // The object is registered before the name is requested, so a client that finds the name
      // owned also finds the object. If connecting, parsing or registering fails, no request is
      // made and the result is false.
      bool ok = bus && node &&
                g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                                  this, nullptr, nullptr) > 0;
      GVariant* reply =
          ok ? g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                           "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr)
             : nullptr;
      if (reply) g_variant_unref(reply);
      // Reported before the loop runs, as g_main_loop_run does not return until it is told to
      // quit. A method call that arrives in between stays queued on the context.
      owned.set_value(reply != nullptr);
      g_main_loop_run(loop_);
      if (node) g_dbus_node_info_unref(node);
      if (bus) {
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
      }
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
    return done.get();
  }

  std::mutex mu;
  std::vector<std::string> shown;

 private:
  std::filesystem::path config_;
  pid_t pid_ = -1;
  std::string address_;
  std::thread thread_;
  // Null until serve_file_manager's thread creates it, so the destructor tests it for a bus that
  // was never served.
  GMainLoop* loop_ = nullptr;
};

TEST(SystemFileManager, AsksTheBussFileManagerElseOpensTheFolder) {
  auto root = fresh_temp_dir("file-manager");
  // The space in the name shows the escaping: the bus must receive a%20b.zip, not the raw path.
  std::ofstream(root / "a b.zip") << "x";
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  auto opener = std::make_shared<RecordingOpener>();
  // The manager gets the private bus's address, so the test does not depend on a file manager in
  // the user's own session.
  auto manager = platform::system_file_manager(opener, bus.address());

  // No file manager on the bus yet: the folder goes to the default handler.
  ASSERT_TRUE(manager->reveal(root / "a b.zip"));
  {
    // The lock is held only in this block. Keeping it through the next reveal would deadlock if
    // that call used the opener on this thread.
    std::lock_guard lock(opener->mu);
    EXPECT_EQ(opener->opened, std::vector<std::string>{root.string()});
  }

  ASSERT_TRUE(bus.serve_file_manager());
  // The same manager object is used again, so it must notice a file manager that appeared after
  // its first call.
  ASSERT_TRUE(manager->reveal(root / "a b.zip"));
  {
    std::lock_guard lock(bus.mu);
    EXPECT_EQ(bus.shown, std::vector<std::string>{"file://" + root.string() + "/a%20b.zip"});
  }
  std::lock_guard lock(opener->mu);
  EXPECT_EQ(opener->opened.size(), 1u) << "the folder is not opened as well";
  std::filesystem::remove_all(root);
}

}  // namespace
