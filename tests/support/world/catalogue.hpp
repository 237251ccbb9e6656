#pragma once

// The service's calls as the app may make them (catalogue.cpp): a request outside them is
// refused by the world with the reason, loudly, so that no suite passes on a call, a query
// key or a body member the real service would not know.

#include "tests/support/fake_service.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace qarvo::testing::world {

// True for the paths the catalogue speaks for: the REST API, the status probe and the
// release list. Media, tiles, the geocoder and the other outside hosts are not its business.
bool catalogue_covers(std::string_view path);
// Why `request` is no call of the catalogue; nothing when it is one.
std::optional<std::string> off_catalogue(const RecordedRequest& request);

}  // namespace qarvo::testing::world
