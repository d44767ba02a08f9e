// JetUser: one user of a shared .mdb as Jet 3.5 would be, for the tests'
// peer: it takes its user lock and writes its entry in <name>.ldb, places
// and drops page and table locks in Jet's shapes (lock_map.h), finds the
// holders of other users' locks, and leaves the .ldb as Jet does when it
// closes. Nothing waits: each lock is one attempt, so the test decides
// timing. Each call returns the reply line the peer prints: "ok ..." or
// "err ...".
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/jet_peer/ldb_file.h"

namespace jet_peer {

class JetUser {
 public:
  JetUser(std::string mdb, std::string computer, std::string user);
  ~JetUser();

  // Shared open: the .ldb (created if absent), the first free user lock
  // from 10000001h, then our entry. "ok user U".
  std::string OpenShared();
  // Exclusive open: every user lock at once, so it fails while anyone is
  // connected and keeps every later opener from finding a free one. The
  // .ldb gets no entry (there is no user number for it).
  std::string OpenExclusive();
  // Drops every lock, and deletes the .ldb when no other user is left
  // (the closer that can lock the whole user range). "ok closed deleted"
  // or "ok closed kept".
  std::string Close();

  // Exclusive (write) or shared (read) lock in `region` on page p.
  std::string Lock(Region region, uint32_t page, bool exclusive);
  std::string Unlock(Region region, uint32_t page, bool exclusive);
  // Exactly these bytes, exclusive: a holder with no user tail.
  std::string LockRaw(Range r);
  std::string UnlockRaw(Range r);

  // The 2-byte header slot of `user` in the .mdb's page 0.
  std::string WriteSlot(int user, uint8_t first, uint8_t second);
  std::string ReadSlot(int user);

  // Another user's lock over the bytes: "ok free" or
  // "ok held shared|exclusive FIRST LAST user U" (U from the last byte).
  std::string ProbeRange(Range r);
  // Who holds locks on page p of `region`: "ok free", "ok exclusive U
  // 'computer' 'user'" (U from the highest locked byte of +101h..+1FFh, its
  // names from the .ldb), "ok exclusive-unnamed" (no tail byte held), or
  // "ok shared U1 U2 ..." (the +u bytes held).
  std::string Who(Region region, uint32_t page);
  // Users whose user lock another open holds: "ok U:'computer':'user' ...".
  std::string Users();
  // Every entry of the .ldb with a name in it, held or not.
  std::string Entries();
  // Clears our own entry (a holder that cannot be named).
  std::string BlankEntry();

  int user() const { return user_; }

 private:
  std::string Named(int user);
  std::string LdbPath() const;

  std::string mdb_;
  std::string computer_;
  std::string name_;
  LdbFile ldb_;
  int user_ = 0;  // 0: not open shared
  bool exclusive_ = false;
};

}  // namespace jet_peer
