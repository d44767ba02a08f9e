/*
 * Plays one database user by turning each request into lock attempts and entry reads or writes on
 * a single LdbFile, and its outcome into a reply line. OpenShared sets user_, which then shapes
 * every page and table lock, so those calls refuse while it is 0. Close releases everything and
 * resets the state, after which the object can be opened again. The header slots are apart from
 * this: they go straight to the database file and need no open.
 */
#include "tests/support/jet_peer/jet_user.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace jet_peer {

namespace {

std::string Hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
  return buf;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// Jet's words for a database someone holds exclusively, or whose user
// locks are all taken.
std::string InUse(const std::string& mdb) {
  return "err 3045 Couldn't use '" + mdb + "'; file already in use.";
}

// The whole .ldb: unlocking it drops every lock of this open.
constexpr Range kEverything = {0, static_cast<uint64_t>(INT64_MAX) - 1};

}  // namespace

JetUser::JetUser(std::string mdb, std::string computer, std::string user)
    : mdb_(std::move(mdb)), computer_(std::move(computer)), name_(std::move(user)) {}

JetUser::~JetUser() {
  if (ldb_.is_open()) Close();
}

std::string JetUser::LdbPath() const {
  size_t slash = mdb_.find_last_of('/');
  size_t dot = mdb_.find_last_of('.');
  // A dot before the last slash belongs to a folder name: /a.b/db becomes /a.b/db.ldb, not /a.ldb.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return mdb_ + ".ldb";
  return mdb_.substr(0, dot) + ".ldb";
}

std::string JetUser::OpenShared() {
  if (ldb_.is_open()) return "err already open";
  std::string why;
  if (!ldb_.Open(LdbPath(), &why)) return "err " + why;
  for (int u = 1; u <= kMaxUsers; ++u) {
    uint64_t b = UserLockByte(u);
    // The lock decides who gets number u: with 1 and 2 held elsewhere, this user becomes 3. The
    // entry is written only once the lock is held, so two users following this order never write
    // the same one.
    if (!ldb_.TryLock({b, b}, /*exclusive=*/true)) continue;
    user_ = u;
    if (!ldb_.WriteEntry(u, computer_, name_)) {
      // Taken before Close, whose system calls can change errno.
      std::string e = std::strerror(errno);
      Close();
      return "err cannot write the .ldb entry: " + e;
    }
    return "ok user " + std::to_string(u);
  }
  ldb_.Close();
  return InUse(mdb_);
}

std::string JetUser::OpenExclusive() {
  if (ldb_.is_open()) return "err already open";
  std::string why;
  if (!ldb_.Open(LdbPath(), &why)) return "err " + why;
  if (!ldb_.TryLock(AllUserLocks(), /*exclusive=*/true)) {
    // Leave no .ldb behind that we made: another user has it, so it stays.
    ldb_.Close();
    return InUse(mdb_);
  }
  // user_ stays 0, so Lock, Unlock and BlankEntry refuse in this mode, while raw locks and probes
  // still work.
  exclusive_ = true;
  return "ok exclusive";
}

std::string JetUser::Close() {
  if (!ldb_.is_open()) return "err not open";
  ldb_.Unlock(kEverything);
  // The last user out deletes the file; anyone still connected keeps
  // their user lock, which this exclusive attempt then meets.
  bool last = ldb_.TryLock(AllUserLocks(), /*exclusive=*/true);
  // The whole user range is still locked here, so nobody can take a user lock on this file between
  // the check and the deletion.
  if (last) ::unlink(ldb_.path().c_str());
  ldb_.Close();
  user_ = 0;
  exclusive_ = false;
  return last ? "ok closed deleted" : "ok closed kept";
}

std::string JetUser::Lock(Region region, uint32_t page, bool exclusive) {
  if (user_ == 0) return "err not open shared";
  Range r = exclusive ? ExclusiveLock(region, page, user_) : SharedLock(region, page, user_);
  if (ldb_.TryLock(r, exclusive)) return "ok " + Hex(r.first) + " " + Hex(r.last);
  // substr(3) drops the "ok " of Who's reply: "ok exclusive 3 'PC' 'ann'" becomes "err locked
  // exclusive 3 'PC' 'ann'". Who looks after the failed attempt, so a holder that has just let go
  // gives "err locked free".
  return "err locked " + Who(region, page).substr(3);
}

std::string JetUser::Unlock(Region region, uint32_t page, bool exclusive) {
  if (user_ == 0) return "err not open shared";
  ldb_.Unlock(exclusive ? ExclusiveLock(region, page, user_) : SharedLock(region, page, user_));
  return "ok";
}

std::string JetUser::LockRaw(Range r) {
  if (!ldb_.is_open()) return "err not open";
  if (ldb_.TryLock(r, /*exclusive=*/true)) return "ok " + Hex(r.first) + " " + Hex(r.last);
  return "err locked";
}

std::string JetUser::UnlockRaw(Range r) {
  if (!ldb_.is_open()) return "err not open";
  ldb_.Unlock(r);
  return "ok";
}

std::string JetUser::WriteSlot(int user, uint8_t first, uint8_t second) {
  if (user < 0 || user > kMaxUsers) return "err no such slot";
  int fd = ::open(mdb_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::string("err cannot open the database: ") + std::strerror(errno);
  uint8_t bytes[2] = {first, second};
  bool ok = ::pwrite(fd, bytes, 2, static_cast<off_t>(SlotOffset(user))) == 2;
  // fsync is the left operand so that it runs even after a failed write; either failure makes the
  // reply an error.
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  return ok ? "ok" : "err cannot write the slot";
}

std::string JetUser::ReadSlot(int user) {
  if (user < 0 || user > kMaxUsers) return "err no such slot";
  int fd = ::open(mdb_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("err cannot open the database: ") + std::strerror(errno);
  uint8_t bytes[2] = {};
  bool ok = ::pread(fd, bytes, 2, static_cast<off_t>(SlotOffset(user))) == 2;
  ::close(fd);
  char buf[8];
  // The first byte leads, as in the slot command: 0x00 and 0x0A print as 000A.
  std::snprintf(buf, sizeof buf, "%02X%02X", bytes[0], bytes[1]);
  return ok ? std::string("ok ") + buf : "err cannot read the slot";
}

std::string JetUser::ProbeRange(Range r) {
  if (!ldb_.is_open()) return "err not open";
  Probe p = ldb_.Test(r);
  if (!p.held) return "ok free";
  return std::string("ok held ") + (p.shared ? "shared " : "exclusive ") + Hex(p.range.first) +
         " " + Hex(p.range.last) + " user " + std::to_string(UserOfLastByte(p.range.last));
}

std::string JetUser::Named(int user) {
  Entry e = ldb_.ReadEntry(user);
  return std::to_string(user) + " " + Quoted(e.computer) + " " + Quoted(e.name);
}

std::string JetUser::Who(Region region, uint32_t page) {
  if (!ldb_.is_open()) return "err not open";
  const uint64_t base = PageBase(region, page);
  if (!ldb_.Test({base + 1, base + 0xFF}).held) return "ok free";
  // An exclusive lock covers every shared byte and one tail byte per user
  // number up to its holder's: the highest tail byte held names it.
  for (uint64_t b = base + 0x1FF; b > base + 0x100; --b) {
    // User 3's exclusive lock holds the tail bytes +101h to +103h. Counting down meets +103h
    // first, and 103h - 100h = 3; counting up would stop at +101h and name user 1.
    Probe p = ldb_.Test({b, b});
    if (p.held && !p.shared) return "ok exclusive " + Named(static_cast<int>(b - base - 0x100));
  }
  std::string shared;
  bool exclusive_unnamed = false;
  for (uint64_t b = base + 1; b <= base + 0xFF; ++b) {
    Probe p = ldb_.Test({b, b});
    if (!p.held) continue;
    // Reached when no tail byte is held exclusively, as after a LockRaw over the shared bytes
    // alone. One such byte outweighs any shared holders collected, since the bytes then no longer
    // stand for users.
    if (!p.shared) exclusive_unnamed = true;
    shared += " " + std::to_string(b - base);
  }
  if (exclusive_unnamed) return "ok exclusive-unnamed";
  return "ok shared" + shared;
}

std::string JetUser::Users() {
  if (!ldb_.is_open()) return "err not open";
  std::string out = "ok";
  for (int u = 1; u <= kMaxUsers; ++u) {
    uint64_t b = UserLockByte(u);
    // Test does not see this open's own locks, so our number is missing and a bare "ok" means
    // nobody else is connected.
    if (ldb_.Test({b, b}).held) {
      Entry e = ldb_.ReadEntry(u);
      out += " " + std::to_string(u) + ":" + Quoted(e.computer) + ":" + Quoted(e.name);
    }
  }
  return out;
}

std::string JetUser::Entries() {
  if (!ldb_.is_open()) return "err not open";
  std::string out = "ok";
  for (const Entry& e : ldb_.Entries())
    out += " " + std::to_string(e.user) + ":" + Quoted(e.computer) + ":" + Quoted(e.name);
  return out;
}

std::string JetUser::BlankEntry() {
  if (user_ == 0) return "err not open shared";
  // The user lock stays, so others still see this number in Users, with empty names.
  return ldb_.WriteEntry(user_, "", "") ? "ok" : "err cannot write the .ldb entry";
}

}  // namespace jet_peer
