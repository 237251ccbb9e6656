#pragma once
// The desktop's credential store (the Secret Service, through libsecret).

#include "codec/result.hpp"

#include <memory>
#include <string>

namespace qarvo::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual bool available() const = 0;
};

// Connects to the Secret Service when a session bus is there. A machine without one
// (a headless box, a container) has no store: that is reported as an error text and
// the caller decides whether it matters.
codec::Result<std::shared_ptr<CredentialStore>> open_credential_store();

}  // namespace qarvo::platform
