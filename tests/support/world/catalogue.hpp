#pragma once

// The service's calls as the app may make them (catalogue.cpp): a request outside them is
// refused by the world with the reason, loudly, so that no suite passes on a call, a query
// key or a body member the real service would not know.

#include "tests/support/fake_service.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qarvo::testing::world {

// True for the paths the catalogue speaks for: the REST API, the status probe and the
// release list. Media, tiles, the geocoder and the other outside hosts are not its business.
bool catalogue_covers(std::string_view path);
// Why `request` is no call of the catalogue; nothing when it is one.
std::optional<std::string> off_catalogue(const RecordedRequest& request);
// A path's segments, empty ones (doubled or trailing slashes) left out: how both the
// catalogue and the world's router read "/profiles/{id}" and the paths matched to it.
std::vector<std::string_view> path_segments(std::string_view path);

}  // namespace qarvo::testing::world
