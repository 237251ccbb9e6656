/*
 * Answers file dialogs either with fixed paths or with GTK's native chooser. For GTK, the calling
 * thread queues a job and blocks on a future, while a single worker thread initialises GTK and
 * runs the jobs one after another. Each job shows its chooser and runs a main loop until the user
 * responds, then hands the paths back through the promise. The queue and the stop flag are shared
 * between the threads under one mutex.
 */
#include "platform/file_dialog.hpp"

#include <gtk/gtk.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace qarvo::platform {

namespace {

using Answer = codec::Result<std::optional<std::vector<std::string>>>;

// Only the kind of the request matters here: filters, title and the other options are ignored, and
// the path is returned without checking that it exists.
class FixedDialog final : public FileDialog {
 public:
  FixedDialog(std::optional<std::string> open, std::optional<std::string> save)
      : open_(std::move(open)), save_(std::move(save)) {}
  Answer ask(const FileDialogRequest& request) override {
    const auto& answer = request.kind == FileDialogRequest::Kind::open ? open_ : save_;
    if (!answer || answer->empty()) return std::optional<std::vector<std::string>>();
    return std::optional<std::vector<std::string>>(std::vector<std::string>{*answer});
  }

 private:
  std::optional<std::string> open_, save_;
};

// GTK wants one thread for all its calls: this one, started on the first dialog and
// kept for the next ones. GtkFileDialog needs GTK 4.10; 4.8's native chooser also
// goes through the desktop portal when one runs.
class GtkDialogs final : public FileDialog {
 public:
  ~GtkDialogs() override {
    {
      // Set under the lock so that the worker cannot miss it between testing its condition and
      // going to sleep. The lock is released before the join, since the worker needs it to finish.
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  Answer ask(const FileDialogRequest& request) override {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // Tested before the worker is started; an empty variable counts as no display.
    if ((!x11 || !*x11) && (!wayland || !*wayland)) return codec::fail(std::string("no display for a file dialog"));
    std::promise<Answer> promise;
    auto future = promise.get_future();
    {
      std::lock_guard lock(mu_);
      // Started under the lock, so two first dialogs at the same moment still share one thread.
      if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
      // The request is captured by reference, which holds because ask() stays blocked until show()
      // is done with it.
      queue_.push_back([&request, &promise](bool gtk) {
        promise.set_value(gtk ? show(request) : Answer(codec::fail(std::string("GTK could not start"))));
      });
    }
    cv_.notify_all();
    return future.get();
  }

 private:
  void loop() {
    // Run on the worker so that this becomes GTK's thread. The result goes to each job, so callers
    // get an error instead of waiting forever when GTK cannot start.
    const bool ready = gtk_init_check();
    for (;;) {
      std::function<void(bool)> job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        // The worker leaves only when the queue is empty: jobs queued before the stop are still
        // run, as their callers wait for an answer.
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      // Run without the lock, so others can queue requests while a dialog is open.
      job(ready);
    }
  }

  static Answer show(const FileDialogRequest& request) {
    const bool open = request.kind == FileDialogRequest::Kind::open;
    // `directory` wins over the kind, so a save request with it set picks a folder as well.
    GtkFileChooserAction action = request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                  : open            ? GTK_FILE_CHOOSER_ACTION_OPEN
                                                    : GTK_FILE_CHOOSER_ACTION_SAVE;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(request.title.c_str(), nullptr, action, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    // GTK allows several files only when opening, so `multiple` has no effect on a save dialog.
    gtk_file_chooser_set_select_multiple(fc, open && request.multiple);
    for (const auto& f : request.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) gtk_file_filter_add_suffix(filter, ext.c_str());
      gtk_file_chooser_add_filter(fc, filter);
      // The chooser holds its own reference to the filter.
      g_object_unref(filter);
    }
    if (request.default_path && !request.default_path->empty()) {
      GFile* where = g_file_new_for_path(request.default_path->c_str());
      // Saving to /tmp/out.zip opens /tmp with "out.zip" filled in as the name. A path that is an
      // existing folder, or the default of an open dialog, is used as the folder itself.
      if (!open && !g_file_test(request.default_path->c_str(), G_FILE_TEST_IS_DIR)) {
        GFile* parent = g_file_get_parent(where);
        if (parent) {
          gtk_file_chooser_set_current_folder(fc, parent, nullptr);
          g_object_unref(parent);
        }
        gchar* base = g_file_get_basename(where);
        gtk_file_chooser_set_current_name(fc, base);
        g_free(base);
      } else {
        gtk_file_chooser_set_current_folder(fc, where, nullptr);
      }
      g_object_unref(where);
    }
    struct Wait {
      GMainLoop* loop;
      int response = GTK_RESPONSE_CANCEL;
    } wait{g_main_loop_new(nullptr, FALSE)};
    auto done = +[](GtkNativeDialog*, int response, gpointer data) {
      auto* w = static_cast<Wait*>(data);
      w->response = response;
      g_main_loop_quit(w->loop);
    };
    g_signal_connect(chooser, "response", G_CALLBACK(done), &wait);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    // Showing the dialog returns at once; this loop blocks until the response handler quits it.
    // `wait` can live on the stack because the function does not go on before then.
    g_main_loop_run(wait.loop);
    g_main_loop_unref(wait.loop);

    std::optional<std::vector<std::string>> chosen;
    if (wait.response == GTK_RESPONSE_ACCEPT) {
      // An accepted dialog gets a list even if it stays empty, which keeps it apart from a
      // cancelled one, where `chosen` has no value.
      chosen.emplace();
      GListModel* files = gtk_file_chooser_get_files(fc);
      for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
        auto* file = static_cast<GFile*>(g_list_model_get_item(files, i));
        // A file without a local path gives null here and is left out.
        if (gchar* path = g_file_get_path(file)) {
          chosen->emplace_back(path);
          g_free(path);
        }
        g_object_unref(file);
      }
      g_object_unref(files);
    }
    g_object_unref(chooser);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return chosen;
  }

  // Guards `queue_`, `stopping_` and the starting of `thread_`.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void(bool)>> queue_;
  std::thread thread_;
  bool stopping_ = false;
};

}  // namespace

std::shared_ptr<FileDialog> system_file_dialog() { return std::make_shared<GtkDialogs>(); }

std::shared_ptr<FileDialog> fixed_file_dialog(std::optional<std::string> open, std::optional<std::string> save) {
  return std::make_shared<FixedDialog>(std::move(open), std::move(save));
}

}  // namespace qarvo::platform
