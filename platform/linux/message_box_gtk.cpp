/*
 * Shows an error in a modal GTK dialog and blocks the caller until the user answers it; a second
 * implementation drops the message for runs that should stay silent.
 */
#include "platform/message_box.hpp"

#include <gtk/gtk.h>
#include <cstdlib>

namespace qarvo::platform {

namespace {

class SilentBox final : public MessageBox {
 public:
  void show_error(const std::string&, const std::string&) override {}
};

class GtkBox final : public MessageBox {
 public:
  void show_error(const std::string& caption, const std::string& text) override {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // An empty variable counts as no display. Without X11 or Wayland the message is dropped
    // quietly, as it is when GTK can't start.
    if ((!x11 || !*x11) && (!wayland || !*wayland)) return;
    if (!gtk_init_check()) return;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast;
    // the loop travels as the signal's data.
    auto quit = +[](GtkDialog*, int, gpointer data) { g_main_loop_quit(static_cast<GMainLoop*>(data)); };
    g_signal_connect(dialog, "response", G_CALLBACK(quit), loop);
    auto closed = +[](GtkWindow*, gpointer data) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(data));
      return FALSE;
    };
    g_signal_connect(dialog, "close-request", G_CALLBACK(closed), loop);
    gtk_window_present(GTK_WINDOW(dialog));
    // Runs a loop of its own until a handler quits it, so the caller needs none.
    g_main_loop_run(loop);
    gtk_window_destroy(GTK_WINDOW(dialog));
    g_main_loop_unref(loop);
  }
};

}  // namespace

std::unique_ptr<MessageBox> system_message_box() { return std::make_unique<GtkBox>(); }
std::unique_ptr<MessageBox> silent_message_box() { return std::make_unique<SilentBox>(); }

}  // namespace qarvo::platform
