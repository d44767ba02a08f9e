// Wine-style drives for the update tests.
#pragma once

#include <string>

namespace agg::testing {

// A Wine prefix `name` under `root`: root/name/dosdevices/c: links to
// root/name/drive_c, as Wine makes it. Returns the prefix folder.
std::string MakeWinePrefix(const std::string& root, const std::string& name = "prefix");

}  // namespace agg::testing
