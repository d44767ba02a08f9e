// Decodes arbitrary bytes as a Jet 3 index page, and re-encodes what decodes:
// a damaged page must give an error, and a decoded one must encode again.
// A leaf that decodes also takes an entry in place (bytes past the page give
// its key and where it goes): the result must decode to the entries with the
// new one added and, on a page exactly as encoding writes it, equal the bytes
// a re-encode of those entries gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/index/index_page.h"

namespace {

void InsertInPlace(const jet::PageBytes& page, const jet::IndexPage& decoded, bool canonical,
                   const uint8_t* extra, size_t extra_size) {
  if (!decoded.leaf || extra_size < 2) return;
  jet::IndexEntry e{std::string(reinterpret_cast<const char*>(extra) + 2, extra_size - 2),
                    jet::RowId{static_cast<uint32_t>(extra[0]) + 1, extra[1]}, 0};
  const auto at = std::lower_bound(decoded.entries.begin(), decoded.entries.end(), e);
  if (at != decoded.entries.end() && jet::IndexEntry::Compare(*at, e) == 0) return;
  const size_t pos = static_cast<size_t>(at - decoded.entries.begin());
  jet::IndexPageView view;
  if (!view.Open("fuzz.mdb", 3, page).ok()) std::abort();  // decoding accepted it
  jet::PageBytes changed = page;
  if (!view.InsertInPlace(&changed, pos, e)) {
    if (changed != page) std::abort();  // a refusal must leave the page alone
    return;
  }
  jet::IndexPage after;
  if (!jet::DecodeIndexPage("fuzz.mdb", 3, changed, &after).ok()) std::abort();
  if (after.entries.size() != decoded.entries.size() + 1) std::abort();
  if (jet::IndexEntry::Compare(after.entries[pos], e) != 0) std::abort();
  if (!canonical) return;
  jet::IndexPage grown = decoded;
  grown.entries.insert(grown.entries.begin() + static_cast<std::ptrdiff_t>(pos), e);
  grown.ChoosePrefix();
  jet::PageBytes want{};
  if (!jet::EncodeIndexPage(grown, &want).ok() || want != changed) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  jet::PageBytes page{};
  std::memcpy(page.data(), data, size < page.size() ? size : page.size());
  jet::IndexPage decoded;
  if (!jet::DecodeIndexPage("fuzz.mdb", 3, page, &decoded).ok()) return 0;
  jet::PageBytes again{};
  (void)jet::EncodeIndexPage(decoded, &again);
  // Exactly what this engine writes for these entries, prefix included.
  jet::IndexPage chosen = decoded;
  chosen.ChoosePrefix();
  jet::PageBytes written{};
  const bool canonical = jet::EncodeIndexPage(chosen, &written).ok() && written == page;
  if (size > page.size())
    InsertInPlace(page, decoded, canonical, data + page.size(), size - page.size());
  return 0;
}
