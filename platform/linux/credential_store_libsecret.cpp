/*
 * Keeps named secrets in the desktop's Secret Service through libsecret's blocking calls. Opening
 * goes in steps: the session bus address must be set, the bus is asked whether the service is
 * there, and only then is the service itself contacted. The store that comes out holds that
 * service object, and its lookup, save and remove find their item by one schema and the secret's
 * name. Errors from GLib and libsecret are turned into failed results carrying the library's own
 * text.
 */
#include "platform/credential_store.hpp"

#include <libsecret/secret.h>
#include <cstdlib>
#include <string>
#include <string_view>

namespace qarvo::platform {

namespace {

// Every secret of the app under one schema, told apart by its name.
const SecretSchema* schema() {
  // Static because callers get a pointer to it. The attribute list ends at the entry with a null
  // name. With SECRET_SCHEMA_NONE libsecret matches the schema's name as well, so an item of
  // another program that also has a "name" attribute is not mistaken for one of these.
  static const SecretSchema s = {"app.qarvo.Secret",
                                 SECRET_SCHEMA_NONE,
                                 {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Takes over `error`, which must not be null: the text is copied before the error is freed, and
// the caller's pointer must not be used afterwards.
std::string take_message(GError* error) {
  std::string message = error->message ? error->message : "the Secret Service failed";
  g_clear_error(&error);
  return message;
}

class SecretServiceStore final : public CredentialStore {
 public:
  // Takes over the caller's reference to `service`; the destructor gives it back.
  explicit SecretServiceStore(SecretService* service) : service_(service) {}
  ~SecretServiceStore() override { g_object_unref(service_); }
  bool available() const override { return true; }

  codec::Result<std::optional<std::string>> lookup(std::string_view name) const override {
    GError* error = nullptr;
    const std::string n(name);
    // The arguments after `&error` are attribute pairs closed by a null. A null result means
    // either a failure or no such item, so `error` has to be tested first.
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "name", n.c_str(), nullptr);
    if (error) return codec::fail(take_message(error));
    if (!found) return std::optional<std::string>();
    std::string out(found);
    secret_password_free(found);
    return std::optional<std::string>(std::move(out));
  }

  codec::Status<> save(std::string_view name, std::string_view label, std::string_view secret) override {
    GError* error = nullptr;
    const std::string n(name), l(label), v(secret);
    // An item already stored under the same name is updated, so saving twice leaves one secret.
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, l.c_str(), v.c_str(), nullptr, &error, "name",
                               n.c_str(), nullptr);
    if (error) return codec::fail(take_message(error));
    return codec::Done{};
  }

  codec::Status<> remove(std::string_view name) override {
    GError* error = nullptr;
    const std::string n(name);
    // Finding nothing to clear sets no error, so removing an unknown name succeeds.
    secret_password_clear_sync(schema(), nullptr, &error, "name", n.c_str(), nullptr);
    if (error) return codec::fail(take_message(error));
    return codec::Done{};
  }

 private:
  SecretService* service_;
};

// Asks the bus, with a short limit, whether anyone owns or can start the Secret
// Service, so a bus without one never makes start-up wait for an activation timeout.
bool secret_service_on_bus(GDBusConnection* bus) {
  // A running service is found by the first call; one that the bus could start shows up only in
  // the second. A failed call ends the search with false.
  for (const char* method : {"NameHasOwner", "ListActivatableNames"}) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        std::string_view(method) == "NameHasOwner" ? g_variant_new("(s)", "org.freedesktop.secrets") : nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    if (!reply) {
      g_clear_error(&error);
      return false;
    }
    bool found = false;
    if (std::string_view(method) == "NameHasOwner") {
      // GVariant writes a gboolean, which is wider than a bool, so `found` cannot be passed
      // directly.
      gboolean owned = FALSE;
      g_variant_get(reply, "(b)", &owned);
      found = owned;
    } else {
      GVariantIter* iter = nullptr;
      const char* name = nullptr;
      g_variant_get(reply, "(as)", &iter);
      // "&s" lends a pointer into the reply instead of copying, so the reply is released only
      // after the loop.
      while (g_variant_iter_next(iter, "&s", &name))
        if (std::string_view(name) == "org.freedesktop.secrets") found = true;
      g_variant_iter_free(iter);
    }
    g_variant_unref(reply);
    if (found) return true;
  }
  return false;
}

}  // namespace

codec::Result<std::shared_ptr<CredentialStore>> open_credential_store() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // An empty address counts as unset. Stopping here keeps GIO from looking for a bus or starting
  // one by itself.
  if (!address || !*address) return codec::fail("no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string message = error ? error->message : "no session bus";
    g_clear_error(&error);
    return codec::fail(message);
  }
  bool present = secret_service_on_bus(bus);
  // The connection is GIO's shared one; this only drops the reference taken above.
  g_object_unref(bus);
  if (!present) return codec::fail("no Secret Service on the session bus");
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) {
    std::string message = error ? error->message : "the Secret Service did not answer";
    g_clear_error(&error);
    return codec::fail(message);
  }
  return std::shared_ptr<CredentialStore>(std::make_shared<SecretServiceStore>(service));
}

}  // namespace qarvo::platform
