#include "db/page/lock_file.h"

#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace jet {
namespace {

constexpr uint64_t kFirstUser = ldb::kUserBase + 1;
constexpr uint64_t kUserCount = ldb::kMaxUsers;  // 10000001h..100000FFh [JL95][PG6.16]
constexpr char kAccount[] = "Admin";             // the default account [PG6.13]

// A closing last user holds the whole user range for a moment while it
// deletes the file, and an exclusive opener's check is as short: an open
// that finds the range taken tries again a few times before it gives up
// (ours).
constexpr int kOpenAttempts = 10;
constexpr int kOpenDelayMs = 10;

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The users this process holds, by .ldb path: a lock one of them holds is
// "another session on this machine" (3188) to the others [DAOERR].
std::mutex g_ours_mutex;
std::set<std::pair<std::string, int>>& Ours() {
  static std::set<std::pair<std::string, int>> ours;
  return ours;
}
bool OursInProcess(const std::string& path, int user) {
  std::lock_guard<std::mutex> guard(g_ours_mutex);
  return Ours().count({path, user}) > 0;
}
void NoteOurs(const std::string& path, int user, bool held) {
  std::lock_guard<std::mutex> guard(g_ours_mutex);
  if (held) {
    Ours().insert({path, user});
  } else {
    Ours().erase({path, user});
  }
}

std::string Field(std::string name) {
  if (name.size() > ldb::kNameSize - 1) name.resize(ldb::kNameSize - 1);
  name.resize(ldb::kNameSize, '\0');
  return name;
}

std::string Unpadded(const std::string& bytes, size_t at) {
  if (bytes.size() <= at) return "";
  std::string s = bytes.substr(at, ldb::kNameSize);
  size_t nul = s.find('\0');
  return nul == std::string::npos ? s : s.substr(0, nul);
}

// The first free user lock, one byte at a time from 10000001h [PG6.18], or
// for an exclusive open the whole range (user 0); -1 when refused.
int TakeUserLock(LdbHandle* handle, bool exclusive) {
  if (exclusive) return handle->TryLock(kFirstUser, kUserCount, /*exclusive=*/true) ? 0 : -1;
  for (int u = 1; u <= ldb::kMaxUsers; ++u) {
    if (handle->TryLock(ldb::kUserBase + u, 1, /*exclusive=*/true)) return u;
  }
  return -1;
}

Status InUse(const std::string& database_path) {
  return Status::Error(err::kInUse, "Couldn't use '" + database_path + "'; file already in use.");
}

}  // namespace

std::string LockFile::PathFor(const std::string& database_path) {
#ifdef _WIN32
  size_t folder_end = database_path.find_last_of("/\\");
#else
  size_t folder_end = database_path.find_last_of('/');
#endif
  size_t name_at = folder_end == std::string::npos ? 0 : folder_end + 1;
  size_t dot = database_path.find_last_of('.');
  if (dot == std::string::npos || dot < name_at) return database_path + ".ldb";
  return database_path.substr(0, dot) + ".ldb";
}

Status LockFile::Open(const std::string& database_path, bool exclusive, bool read_only,
                      std::unique_ptr<LockFile>* out) {
  out->reset();
  const std::string path = PathFor(database_path);
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    if (attempt > 0) Pause(kOpenDelayMs);
    std::unique_ptr<LdbHandle> handle;
    bool unwritable = false;
    JET_RETURN_IF_ERROR(LdbHandle::Open(path, &handle, &unwritable));
    if (unwritable) {
      if (read_only) return Status::OK();
      // On Windows a file the last user is deleting refuses opens as one
      // that may not be written does: it is tried again.
      if (attempt + 1 < kOpenAttempts) continue;
      return Status::Error(err::kCouldntLockFile,
                           "Couldn't lock file: '" + path + "' cannot be created or written.");
    }
    const int user = TakeUserLock(handle.get(), exclusive);
    if (user < 0) continue;
    // The last user may have deleted the file between our open and our lock.
    if (!handle->StillNamed()) continue;
    out->reset(new LockFile(std::move(handle), user));
    if (user > 0) NoteOurs(path, user, true);
    return Status::OK();
  }
  return InUse(database_path);
}

// Closing the handle drops every lock this open still holds.
LockFile::~LockFile() {
  if (user_ > 0) {
    handle_->Unlock(ldb::kUserBase + user_, 1);
    NoteOurs(path(), user_, false);
  } else {
    handle_->Unlock(kFirstUser, kUserCount);
  }
  // The last user out deletes the file [PG6.13][JL95]: it is last when it
  // can hold every user lock at once, and it deletes while it holds them,
  // so no one joins the file being deleted.
  if (handle_->TryLock(kFirstUser, kUserCount, /*exclusive=*/true)) {
    if (handle_->StillNamed()) handle_->Remove();
    handle_->Unlock(kFirstUser, kUserCount);
  }
}

Status LockFile::WriteEntry() {
  if (user_ <= 0) return Status::OK();
  return handle_->WriteAt(ldb::EntryOffset(user_), Field(ComputerName()) + Field(kAccount));
}

void LockFile::EntryNames(int user, std::string* computer, std::string* account) {
  std::string bytes;
  computer->clear();
  account->clear();
  if (user < 1 || user > ldb::kMaxUsers) return;
  if (!handle_->ReadAt(ldb::EntryOffset(user), ldb::kEntrySize, &bytes).ok()) return;
  *computer = Unpadded(bytes, 0);
  *account = Unpadded(bytes, ldb::kNameSize);
}

namespace {
struct Span {
  uint64_t start, length;
};
Span Shared(uint64_t region, uint32_t page, int user) {
  return {ldb::PageBase(region, page) + uint64_t(user), 1};
}
Span Exclusive(uint64_t region, uint32_t page, int user) {
  return {ldb::PageBase(region, page) + 1, 0x100 + uint64_t(user)};
}
Span Of(uint64_t region, uint32_t page, int user, bool exclusive) {
  return exclusive ? Exclusive(region, page, user) : Shared(region, page, user);
}
}  // namespace

bool LockFile::TryLock(uint64_t region, uint32_t page, bool exclusive) {
  const Span span = Of(region, page, user_, exclusive);
  return handle_->TryLock(span.start, span.length, exclusive);
}

void LockFile::Unlock(uint64_t region, uint32_t page, bool exclusive) {
  const Span span = Of(region, page, user_, exclusive);
  handle_->Unlock(span.start, span.length);
}

void LockFile::UnlockPages(uint64_t region, const std::vector<uint32_t>& pages) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  ranges.reserve(pages.size());
  for (uint32_t page : pages) {
    const Span span = Exclusive(region, page, user_);
    ranges.emplace_back(span.start, span.length);
  }
  handle_->UnlockEach(ranges);
}

// The highest held byte of +101h..+1FFh is +100h + holder [JL95].
int LockFile::ExclusiveHolder(uint64_t region, uint32_t page) {
  const uint64_t base = ldb::PageBase(region, page);
  if (!handle_->HeldByOther(base + 0x101, 0xFF)) return 0;
  for (int b = 0x1FF; b > 0x100; --b) {
    if (handle_->HeldByOther(base + b, 1)) return b - 0x100;
  }
  return 0;
}

// A shared lock is one user's byte; an exclusive one covers every user's
// byte at once. So a held byte names its user only when some other byte is
// free: every byte held is an exclusive lock whose holder its tail did not
// name (0).
int LockFile::SharedHolder(uint64_t region, uint32_t page) {
  const uint64_t base = ldb::PageBase(region, page);
  int holder = 0;
  bool some_free = false;
  for (int u = 1; u <= ldb::kMaxUsers && !(holder != 0 && some_free); ++u) {
    if (u == user_) continue;
    if (handle_->HeldByOther(base + u, 1)) {
      if (holder == 0) holder = u;
    } else {
      some_free = true;
    }
  }
  return some_free ? holder : 0;
}

bool LockFile::InThisProcess(int user) { return OursInProcess(path(), user); }

bool LockFile::UserConnected(int user) {
  if (user_ == 0 || user == user_ || user < 1 || user > ldb::kMaxUsers) return false;
  return handle_->HeldByOther(ldb::kUserBase + user, 1);
}

// Probed around our own user lock, which Windows would count.
bool LockFile::OthersConnected() {
  if (user_ == 0) return false;
  if (user_ > 1 && handle_->HeldByOther(kFirstUser, uint64_t(user_ - 1))) return true;
  return user_ < ldb::kMaxUsers &&
         handle_->HeldByOther(ldb::kUserBase + user_ + 1, uint64_t(ldb::kMaxUsers - user_));
}

bool LockFile::UserConnectedOnDisk(const std::string& database_path, int user) {
  if (user < 1 || user > ldb::kMaxUsers) return false;
  std::unique_ptr<LdbHandle> probe;
  if (!LdbHandle::OpenToProbe(PathFor(database_path), &probe)) return false;
  return probe->HeldByOther(ldb::kUserBase + user, 1);
}

}  // namespace jet
