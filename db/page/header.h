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
//   0x600 512 commit slots, 2 bytes for each user u = 0..255 at 0x600 + 2u
//             (u = 0: the exclusive opener) [PG6.14][JL95]:
//               00 00  u is writing to the file (set first in a commit)
//               01 00  u met a damaged page
//               nn 01  neutral; nn counts u's commits (ours: real files
//                      hold such pairs, e.g. nwind 1a 01 11 01 00 01 ...;
//                      a new file 01 01 then 00 01 pairs)
//             A slot at 00 00 or 01 00 whose user is not connected means
//             the file needs repair (db/page/jet_locks.h). The area as a
//             whole tells a reader that another user wrote.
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

inline constexpr uint32_t kCommitSlotsOffset = 0x600;
inline constexpr int kCommitSlots = 256;
enum class SlotState { kNeutral, kWriting, kDamaged, kUnknown };
SlotState CommitSlotState(const PageBytes& page0, int user);
// 00 00 in user's slot; returns the counter it held (0 when not neutral).
uint8_t MarkSlotWriting(PageBytes* page0, int user);
// (counter, 01) in user's slot.
void MarkSlotNeutral(PageBytes* page0, int user, uint8_t counter);

// Masks or unmasks page 0's masked region in place (the same operation).
void ToggleHeaderMask(PageBytes* page0);

}  // namespace jet
