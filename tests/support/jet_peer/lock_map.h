// Where a Jet 3.5 user puts its locks, written down from the locking paper
// ("Understanding Microsoft Jet Locking", 1995/1997) and the engine guide's
// chapter 6, for the test peer only. It shares nothing with db/: the peer
// exists to check the engine from outside.
//
// Every lock is a byte-range lock on the locking information file
// <name>.ldb, never on the .mdb. u is the user number 1..255.
//
//   user lock       1 byte at 10000000h + u, exclusive, open to close
//   .ldb entry      64 bytes at (u - 1) * 64: computer name (32 bytes),
//                   user name (32 bytes), ANSI, NUL-padded
//   region R        20000000h page write/read, 40000000h table-read,
//                   50000000h table-write, 60000000h deny-write
//   shared lock     1 byte at R + p * 200h + u
//   exclusive lock  R + p * 200h + 01h through R + p * 200h + 100h + u: the
//                   first 256 bytes keep shared lockers out, the tail names
//                   the holder (the last byte's low two hex digits are u)
//   exclusive open  the whole user range 10000001h..100000FFh, exclusive
//   header slot     2 bytes at 600h + 2u of the .mdb's page 0 (u = 0: the
//                   exclusive opener's)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace jet_peer {

inline constexpr uint64_t kUserBase = 0x10000000;
inline constexpr int kMaxUsers = 255;
inline constexpr uint64_t kEntrySize = 64;
inline constexpr uint64_t kNameSize = 32;
inline constexpr uint64_t kPageStride = 0x200;
inline constexpr uint64_t kSlotBase = 0x600;

enum class Region : uint64_t {
  kPage = 0x20000000,
  kTableRead = 0x40000000,
  kTableWrite = 0x50000000,
  kDenyWrite = 0x60000000,
};

// "page", "read", "write", "deny".
std::optional<Region> RegionNamed(const std::string& name);

// An inclusive byte range of the .ldb.
struct Range {
  uint64_t first = 0;
  uint64_t last = 0;
  uint64_t length() const { return last - first + 1; }
};

inline uint64_t UserLockByte(int user) { return kUserBase + static_cast<uint64_t>(user); }
inline Range AllUserLocks() { return {UserLockByte(1), UserLockByte(kMaxUsers)}; }
inline uint64_t EntryOffset(int user) { return static_cast<uint64_t>(user - 1) * kEntrySize; }

inline uint64_t PageBase(Region r, uint32_t page) {
  return static_cast<uint64_t>(r) + static_cast<uint64_t>(page) * kPageStride;
}
inline Range SharedLock(Region r, uint32_t page, int user) {
  uint64_t b = PageBase(r, page) + static_cast<uint64_t>(user);
  return {b, b};
}
inline Range ExclusiveLock(Region r, uint32_t page, int user) {
  return {PageBase(r, page) + 1, PageBase(r, page) + 0x100 + static_cast<uint64_t>(user)};
}
// The holder's user number from the last byte of its lock, as the paper
// decodes lock traces: the low two hex digits.
inline int UserOfLastByte(uint64_t last) { return static_cast<int>(last & 0xFF); }

inline uint64_t SlotOffset(int user) { return kSlotBase + 2 * static_cast<uint64_t>(user); }

}  // namespace jet_peer
