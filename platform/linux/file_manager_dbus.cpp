/*
 * Shows a file in the desktop's file manager by a blocking D-Bus call, and opens the parent folder
 * through the URL opener when that call fails. The private helper reports only success or failure,
 * so the reason for a D-Bus failure is dropped and the caller sees the opener's result instead.
 * The bus is the session bus, unless an address was given at construction.
 */
#include "platform/file_manager.hpp"

#include "platform/linux/glib_error.hpp"

#include <gio/gio.h>

namespace qarvo::platform {

namespace {

using linux_glib::take_error;

class DbusFileManager final : public FileManager {
 public:
  DbusFileManager(std::shared_ptr<UrlOpener> opener, std::optional<std::string> address)
      : opener_(std::move(opener)), address_(std::move(address)) {}

  codec::Status<std::string> reveal(const std::filesystem::path& path) override {
    if (show_items(path)) return codec::Done{};
    // Without a file manager on the bus the folder itself is the best the desktop offers.
    return opener_->open(path.parent_path().string());
  }

 private:
  // True when a file manager took the request; any failure (no bus, no such service,
  // its own refusal) leaves the fallback to the caller.
  bool show_items(const std::filesystem::path& path) {
    GError* error = nullptr;
    // A connection made from an address has to log in and say hello to the bus itself, which the
    // two flags ask for; g_bus_get_sync does both on its own.
    GDBusConnection* bus = address_
                               ? g_dbus_connection_new_for_address_sync(
                                     address_->c_str(),
                                     static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                     nullptr, nullptr, &error)
                               : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      take_error(error);
      return false;
    }
    // A relative path fails here, since a file URI needs an absolute one, and so ends in the
    // fallback.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) {
      take_error(error);
      g_object_unref(bus);
      return false;
    }
    const gchar* uris[] = {uri, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_free(uri);
    // Only the connection opened for address_ is ours to close; the session bus object is shared
    // by the whole process and just loses our reference.
    if (address_) g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) {
      take_error(error);
      return false;
    }
    g_variant_unref(reply);
    return true;
  }

  std::shared_ptr<UrlOpener> opener_;
  std::optional<std::string> address_;
};

}  // namespace

std::shared_ptr<FileManager> system_file_manager(std::shared_ptr<UrlOpener> folder_opener,
                                                 std::optional<std::string> bus_address) {
  return std::make_shared<DbusFileManager>(std::move(folder_opener), std::move(bus_address));
}

}  // namespace qarvo::platform
