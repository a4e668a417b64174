#pragma once
// The page as orvweb serves it: the built-in file with the site's room names
// written in, so the login form can offer every room (a site whose first room
// is down must still be reachable).
#include <string>
#include <vector>

namespace orv::web {

// The page with the JSON list of names (UTF-8) in its room-names element.
std::string PageWithRooms(const std::vector<std::string>& roomNames);

} // namespace orv::web
