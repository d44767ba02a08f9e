/*
 * Keeps one descriptor on the .ldb for both its byte-range locks and its fixed-size name entries.
 * The two are independent: writing an entry checks no lock, so the caller must already hold the
 * user lock that goes with it. Open has to succeed before locks or entries are used.
 */
#include "tests/support/jet_peer/ldb_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace jet_peer {

namespace {

struct flock RangeLock(Range r, short type) {
  struct flock fl;
  // Zeroing also sets l_pid to 0, which the F_OFD_ commands require.
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(r.first);
  fl.l_len = static_cast<off_t>(r.length());
  return fl;
}

std::string Field(const char* bytes) {
  // A name that fills all kNameSize bytes has no NUL, so the count must also stop at the field's
  // end.
  size_t n = 0;
  while (n < kNameSize && bytes[n] != '\0') ++n;
  return std::string(bytes, n);
}

}  // namespace

LdbFile::~LdbFile() { Close(); }

bool LdbFile::Open(const std::string& path, std::string* why) {
  Close();
  // Without O_TRUNC, the entries of users already connected survive.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    *why = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  path_ = path;
  return true;
}

void LdbFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool LdbFile::TryLock(Range r, bool exclusive) {
  struct flock fl = RangeLock(r, exclusive ? F_WRLCK : F_RDLCK);
  return ::fcntl(fd_, F_OFD_SETLK, &fl) == 0;
}

void LdbFile::Unlock(Range r) {
  struct flock fl = RangeLock(r, F_UNLCK);
  ::fcntl(fd_, F_OFD_SETLK, &fl);
}

Probe LdbFile::Test(Range r) {
  // A write lock conflicts with shared and exclusive holders alike; the kernel overwrites fl with
  // one such lock, or sets F_UNLCK when there is none.
  struct flock fl = RangeLock(r, F_WRLCK);
  Probe p;
  if (::fcntl(fd_, F_OFD_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) return p;
  p.held = true;
  p.shared = fl.l_type == F_RDLCK;
  p.range.first = static_cast<uint64_t>(fl.l_start);
  // A lock to the end of the file reports length 0.
  p.range.last = fl.l_len == 0 ? UINT64_MAX : p.range.first + static_cast<uint64_t>(fl.l_len) - 1;
  return p;
}

bool LdbFile::WriteEntry(int user, const std::string& computer, const std::string& name) {
  char entry[kEntrySize] = {};
  // Longer names are cut at kNameSize; shorter ones keep the zero padding, which also erases a
  // previous name.
  std::memcpy(entry, computer.data(), std::min<size_t>(computer.size(), kNameSize));
  std::memcpy(entry + kNameSize, name.data(), std::min<size_t>(name.size(), kNameSize));
  return ::pwrite(fd_, entry, kEntrySize, static_cast<off_t>(EntryOffset(user))) ==
         static_cast<ssize_t>(kEntrySize);
}

Entry LdbFile::ReadEntry(int user) {
  char entry[kEntrySize] = {};
  Entry e;
  e.user = user;
  // Past the end of the file pread gives 0 and both names stay empty, which Entries takes as no
  // entry.
  if (::pread(fd_, entry, kEntrySize, static_cast<off_t>(EntryOffset(user))) <= 0) return e;
  e.computer = Field(entry);
  e.name = Field(entry + kNameSize);
  return e;
}

std::vector<Entry> LdbFile::Entries() {
  std::vector<Entry> out;
  for (int u = 1; u <= kMaxUsers; ++u) {
    Entry e = ReadEntry(u);
    if (!e.computer.empty() || !e.name.empty()) out.push_back(e);
  }
  return out;
}

}  // namespace jet_peer
