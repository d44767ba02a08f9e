/*
 * Turns a lock region's short name, matched whole and in lower case, into its Region; other text
 * gives nullopt.
 */
#include "tests/support/jet_peer/lock_map.h"

namespace jet_peer {

std::optional<Region> RegionNamed(const std::string& name) {
  if (name == "page") return Region::kPage;
  if (name == "read") return Region::kTableRead;
  if (name == "write") return Region::kTableWrite;
  if (name == "deny") return Region::kDenyWrite;
  return std::nullopt;
}

}  // namespace jet_peer
