#pragma once
// What a page may ask the device for, and the one policy that decides it. The
// application writes the policy; engines only ask it, so no engine keeps a list of
// grants of its own.

#include <functional>
#include <string_view>

namespace qarvo::shell {

enum class PermissionKind { microphone, camera, geolocation, other };
enum class PermissionDecision { allow, deny };

// Decides `kind` for the origin that asks ("http://app.localhost"). It must not depend
// on when it is asked: engines may ask ahead of any request, on any thread.
using PermissionPolicy = std::function<PermissionDecision(PermissionKind kind, std::string_view origin)>;

}  // namespace qarvo::shell
