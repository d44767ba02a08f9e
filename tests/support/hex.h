// Bytes as spaced upper-case hex ("7F 60 00"), for messages about keys.
#pragma once

#include <string>
#include <string_view>

namespace agg::testing {
std::string Hex(std::string_view bytes);
}  // namespace agg::testing
