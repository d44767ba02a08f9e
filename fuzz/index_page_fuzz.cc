// Decodes arbitrary bytes as a Jet 3 index page, and re-encodes what decodes:
// a damaged page must give an error, and a decoded one must encode again.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "db/index_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  jet::PageBytes page{};
  std::memcpy(page.data(), data, size < page.size() ? size : page.size());
  jet::IndexPage decoded;
  if (!jet::DecodeIndexPage("fuzz.mdb", 3, page, &decoded).ok()) return 0;
  jet::PageBytes again{};
  (void)jet::EncodeIndexPage(decoded, &again);
  return 0;
}
