/*
 * Recognizes, builds and serializes page 0, and edits the per-user commit slots on it. A
 * DatabaseHeader holds the page unmasked: Parse unmasks a copy, the accessors work on clear bytes,
 * and Serialize masks another copy for storage. The slot functions take a raw page instead, which
 * works on either form because the slots lie outside the masked region.
 */
#include "db/page/header.h"

#include <cstring>

#include "db/codepage.h"
#include "db/page/data_page.h"
#include "db/page/rc4.h"

namespace jet {
namespace {

constexpr uint8_t kMaskKey[4] = {0xC7, 0xDA, 0x39, 0x6B};
constexpr char kSignature[] = "Standard Jet DB";  // at 0x04, NUL included
constexpr uint8_t kPageStart[4] = {0x00, 0x01, 0x00, 0x00};

// 0x18..0x2F, the same in every Jet 3 file we have seen (in clear).
constexpr uint8_t kFixedSequence[24] = {0, 1, 0, 0, 1, 1, 0, 0, 2, 0, 0, 0,
                                        3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0};

Status NotDatabase(const std::string& file) {
  return Status::Error(err::kUnrecognizedFormat,
                       "Unrecognized database format '" + file + "': it is not a database file.");
}

}  // namespace

// The keystream is XORed over 0x18..0x95, so a second call restores the bytes.
void ToggleHeaderMask(PageBytes* page0) {
  Rc4Apply(kMaskKey, sizeof kMaskKey, page0->data() + kHeaderMaskOffset, kHeaderMaskLength);
}

Status DatabaseHeader::Parse(const std::string& file_name, const PageBytes& page0,
                             DatabaseHeader* out) {
  if (std::memcmp(page0.data(), kPageStart, sizeof kPageStart) != 0 ||
      std::memcmp(page0.data() + 4, kSignature, sizeof kSignature) != 0) {
    return NotDatabase(file_name);
  }
  // This byte lies below the masked region, so it can be tested before unmasking.
  uint8_t version = page0[0x14];
  if (version != 0) {
    return Status::Error(err::kUnrecognizedFormat, "'" + file_name +
                                                       "' is a Jet 4 or later database; only Jet 3 "
                                                       "(Access 97) files are supported.");
  }
  DatabaseHeader h;
  h.plain_ = page0;
  ToggleHeaderMask(&h.plain_);
  // The key is inside the masked region and means something only after the toggle above. Until
  // this test passes, `out` is left untouched.
  if (h.database_key() != 0) {
    return Status::Error(err::kUnrecognizedFormat,
                         "'" + file_name +
                             "' is an encrypted database; encrypted databases "
                             "are not supported.");
  }
  *out = h;
  return Status::OK();
}

// Built in clear, so it needs Serialize before it is stored. The zero fill also sets the version
// and database key that Parse accepts.
DatabaseHeader DatabaseHeader::NewJet3() {
  DatabaseHeader h;
  h.plain_.fill(0);
  std::memcpy(h.plain_.data(), kPageStart, sizeof kPageStart);
  std::memcpy(h.plain_.data() + 4, kSignature, sizeof kSignature);
  std::memcpy(h.plain_.data() + kHeaderMaskOffset, kFixedSequence, sizeof kFixedSequence);
  h.set_sort_order(kGeneralSortOrder);
  h.set_code_page(kDefaultCodePage);
  // What Jet 3.5 itself writes besides [observed in testIndexCodesV1997.mdb]:
  // its build number 3428 at 0x56 (later engines writing Jet 3 files put
  // theirs there and 1 at 0x38), and 0x600..0x7FF filled with the pairs
  // 01 01, 00 01, 00 01, ... (the byte at 0x602 varies between files; its
  // meaning is unknown).
  PutU16(&h.plain_[0x56], 3428);
  // As commit slots, these pairs make all 256 users neutral with counter 0; the next line gives
  // user 0 counter 1.
  for (size_t at = 0x600; at < kPageSize; at += 2) h.plain_[at + 1] = 0x01;
  h.plain_[0x600] = 0x01;
  return h;
}

// The second byte decides first: 01 is neutral whatever the counter, so 00 01 is neutral but 00 00
// is writing. `user` must be 0..255 to stay on the page.
SlotState CommitSlotState(const PageBytes& page0, int user) {
  const uint8_t* slot = &page0[kCommitSlotsOffset + 2 * size_t(user)];
  if (slot[1] == 0x01) return SlotState::kNeutral;
  if (slot[1] != 0x00) return SlotState::kUnknown;
  if (slot[0] == 0x00) return SlotState::kWriting;
  return slot[0] == 0x01 ? SlotState::kDamaged : SlotState::kUnknown;
}

// The counter is read before it is wiped, and the caller must keep it for MarkSlotNeutral. With
// JetLocks adding one, 1A 01 becomes 00 00 during the commit and 1B 01 after it.
uint8_t MarkSlotWriting(PageBytes* page0, int user) {
  uint8_t* slot = &(*page0)[kCommitSlotsOffset + 2 * size_t(user)];
  const uint8_t counter = slot[1] == 0x01 ? slot[0] : 0;
  slot[0] = slot[1] = 0x00;
  return counter;
}

void MarkSlotNeutral(PageBytes* page0, int user, uint8_t counter) {
  uint8_t* slot = &(*page0)[kCommitSlotsOffset + 2 * size_t(user)];
  slot[0] = counter;
  slot[1] = 0x01;
}

uint16_t DatabaseHeader::sort_order() const { return GetU16(&plain_[0x3A]); }
uint16_t DatabaseHeader::code_page() const { return GetU16(&plain_[0x3C]); }
uint32_t DatabaseHeader::database_key() const { return GetU32(&plain_[0x3E]); }
void DatabaseHeader::set_sort_order(uint16_t v) { PutU16(&plain_[0x3A], v); }
void DatabaseHeader::set_code_page(uint16_t v) { PutU16(&plain_[0x3C], v); }

PageBytes DatabaseHeader::Serialize() const {
  PageBytes page = plain_;
  ToggleHeaderMask(&page);
  return page;
}

}  // namespace jet
