// ChangeLocks: what the pager needs from the multi-user locking protocol.
//
// The pager knows when a change begins, which pages it writes, when it writes
// the database file and when it reads; the protocol (the locking information
// file beside the database, see lock_file.h) knows how other users are kept
// out. Every call is bounded: a lock another user holds is retried for a
// while, then refused with the protocol's error naming the holder.
//
// Contract, for one process's Pager:
//   LockWriter()       held from BeginChange/BeginTransaction to the end of the
//                      change or outermost transaction; writers of any process
//                      exclude each other while they hold it.
//   LockPage(n)        before page n is first written in a change (appended
//                      pages included); held until ReleasePageLocks, which the
//                      pager calls when the change or outermost transaction
//                      ends (committed or rolled back).
//   LockCommit()       held while a commit writes the database file; while it
//                      is held no reader of ours in another process reads.
//   LockRead()         shared, held for one batch of reads outside a change;
//                      waits while another process holds LockCommit.
//   user()             this process's user number (1-255), 0 when the database
//                      is open exclusively.
//   UserConnected(u)   another open of the database holds user u's lock (so a
//                      journal that user left is still its own, not a crash's).
//   OthersConnected()  any other user is connected.
#pragma once

#include <cstdint>

#include "db/status.h"

namespace jet {

class ChangeLocks {
 public:
  virtual ~ChangeLocks() = default;

  virtual Status LockWriter() = 0;
  virtual void UnlockWriter() = 0;

  virtual Status LockPage(uint32_t page) = 0;
  virtual void ReleasePageLocks() = 0;

  virtual Status LockCommit() = 0;
  virtual void UnlockCommit() = 0;

  virtual Status LockRead() = 0;
  virtual void UnlockRead() = 0;

  virtual int user() const = 0;
  virtual bool UserConnected(int user) = 0;
  virtual bool OthersConnected() = 0;
};

// For files no other process can see (in memory, or being created): every
// lock is granted at once.
class NoLocks : public ChangeLocks {
 public:
  Status LockWriter() override { return Status::OK(); }
  void UnlockWriter() override {}
  Status LockPage(uint32_t) override { return Status::OK(); }
  void ReleasePageLocks() override {}
  Status LockCommit() override { return Status::OK(); }
  void UnlockCommit() override {}
  Status LockRead() override { return Status::OK(); }
  void UnlockRead() override {}
  int user() const override { return 0; }
  bool UserConnected(int) override { return false; }
  bool OthersConnected() override { return false; }
};

}  // namespace jet
