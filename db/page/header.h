// DatabaseHeader: page 0 of a Jet 3 file.
//
// Layout (offsets into the page):
//   0x00  4   00 01 00 00
//   0x04  15  "Standard Jet DB", then 0x00
//   0x14  1   format version: 0 = Jet 3; 1 and above = Jet 4 or later
//   0x18  126 masked region: XOR with the RC4 keystream of key C7 DA 39 6B.
//             Unmasked, it holds (offsets still from page start):
//               0x3A u16 sort order (1033 = General)
//               0x3C u16 code page (1252)
//               0x3E u32 database key; non-zero = pages encrypted
//               0x42 20  database password, NUL-padded
//               0x56 u16 build number of the engine that made the file
//   0x600 512 01 01, then 00 01 pairs (as Jet 3.5 makes a file; unknown)
// Every other byte is kept as read, so writing the header back changes only
// what a setter changed.
#pragma once

#include <cstdint>
#include <string>

#include "db/page/page_file.h"
#include "db/status.h"

namespace jet {

inline constexpr uint32_t kHeaderMaskOffset = 0x18;
// The General sort order, as the header (0x3A) and a Text column's
// collation (TDEF) name it.
inline constexpr uint16_t kGeneralSortOrder = 1033;
inline constexpr uint32_t kHeaderMaskLength = 126;

class DatabaseHeader {
 public:
  // Checks signature and version and refuses encrypted files; `file_name`
  // appears in every message. Errors are err::kUnrecognizedFormat.
  static Status Parse(const std::string& file_name, const PageBytes& page0, DatabaseHeader* out);
  // The header of a new Jet 3 database as Jet 3.5 writes it: General sort
  // order, code page 1252.
  static DatabaseHeader NewJet3();

  uint8_t version() const { return plain_[0x14]; }
  uint16_t sort_order() const;
  uint16_t code_page() const;
  uint32_t database_key() const;

  void set_sort_order(uint16_t v);
  void set_code_page(uint16_t v);

  // Page 0 as stored: the masked region masked again.
  PageBytes Serialize() const;
  // Page 0 with the masked region in clear.
  const PageBytes& plain() const { return plain_; }

 private:
  PageBytes plain_{};
};

// Masks or unmasks page 0's masked region in place (the same operation).
void ToggleHeaderMask(PageBytes* page0);

}  // namespace jet
