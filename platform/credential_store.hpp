#pragma once
// The desktop's credential store (the Secret Service, through libsecret).

#include "codec/result.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qarvo::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual bool available() const = 0;
  // Secrets of this app by name. A missing secret is none, not an error.
  virtual codec::Result<std::optional<std::string>> lookup(std::string_view name) const = 0;
  virtual codec::Status<> save(std::string_view name, std::string_view label, std::string_view secret) = 0;
  virtual codec::Status<> remove(std::string_view name) = 0;
};

// Connects to the Secret Service when a session bus is there. A machine without one
// (a headless box, a container) has no store: that is reported as an error text and
// the caller decides whether it matters.
codec::Result<std::shared_ptr<CredentialStore>> open_credential_store();

}  // namespace qarvo::platform
