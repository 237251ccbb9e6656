#pragma once
// The account commands: password sign-in and sign-up, external sign-in through the
// system browser, password and e-mail upkeep, bans, push tokens, the token commands,
// saved accounts with switching and sign-out, and the session state the UI asks about.
// Each runs as a task; failures answer the UI as AppErrors.

#include "api_client/session/install.hpp"
#include "platform/url_opener.hpp"
#include "src/core/command.hpp"
#include "src/features/accounts/google_auth.hpp"
#include "src/features/accounts/loopback.hpp"

#include <memory>

namespace qarvo::app::accounts {

struct AccountServices {
  // The session layer's side of the app: client installation, store files, events.
  std::shared_ptr<api_client::session::SessionApp> session;
  std::shared_ptr<GoogleAuth> google = std::make_shared<GoogleAuth>();
  std::shared_ptr<platform::UrlOpener> opener = platform::system_url_opener();
  ListenerLimits listener;
};

CommandTable commands(AccountServices services);

}  // namespace qarvo::app::accounts
