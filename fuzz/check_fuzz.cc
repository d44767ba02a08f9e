// Checks a database made of arbitrary bytes. Whatever the damage, the check
// must finish with problem lines, never a crash, a hang or a huge allocation.
#include <cstddef>
#include <cstdint>
#include <string>

#include "db/check/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  jet::CheckReport report;
  (void)jet::CheckBytes("fuzz.mdb", std::string(reinterpret_cast<const char*>(data), size),
                        &report);
  return 0;
}
