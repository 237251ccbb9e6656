#pragma once
// Opening an address with the user's default handler (the browser for http and https).
// The caller learns only whether the handler could be started; what the browser then
// does is its own business.

#include "codec/result.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace qarvo::platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // The system's text for why the handler could not be started, on failure.
  virtual codec::Status<std::string> open(std::string_view url) = 0;
};

// xdg-open from the search path, started detached with the process's environment. The
// address is one argument of its own, never read by a shell.
std::shared_ptr<UrlOpener> system_url_opener();

}  // namespace qarvo::platform
