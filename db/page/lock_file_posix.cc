// The locking information file on Linux: open-file-description locks, so
// that each open is its own lock owner as a Windows handle is.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "db/page/lock_file_os.h"

namespace jet {
namespace {

constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// No write permission bit for anyone means "not to be written", for a
// process that could write it all the same (root) too: the rule the page
// file applies to the database itself.
bool MarkedUnwritable(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return (st.st_mode & kAnyWrite) == 0;
  return stat(FolderOf(path).c_str(), &st) == 0 && (st.st_mode & kAnyWrite) == 0;
}

struct flock Range(short type, uint64_t start, uint64_t length) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(length);
  return fl;
}

}  // namespace

Status LdbHandle::Open(const std::string& path, std::unique_ptr<LdbHandle>* out, bool* unwritable) {
  *unwritable = MarkedUnwritable(path);
  if (*unwritable) return Status::OK();
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EACCES || errno == EROFS || errno == EPERM) {
      *unwritable = true;
      return Status::OK();
    }
    return Status::Error(err::kCouldntLockFile, "Couldn't lock file: cannot open '" + path + "' (" +
                                                    std::strerror(errno) + ").");
  }
  out->reset(new LdbHandle(path, fd));
  return Status::OK();
}

bool LdbHandle::OpenToProbe(const std::string& path, std::unique_ptr<LdbHandle>* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->reset(new LdbHandle(path, fd));
  return true;
}

LdbHandle::~LdbHandle() { close(static_cast<int>(os_)); }  // closing drops every lock

bool LdbHandle::TryLock(uint64_t start, uint64_t length, bool exclusive) {
  struct flock fl = Range(exclusive ? F_WRLCK : F_RDLCK, start, length);
  while (fcntl(static_cast<int>(os_), F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void LdbHandle::Unlock(uint64_t start, uint64_t length) {
  struct flock fl = Range(F_UNLCK, start, length);
  fcntl(static_cast<int>(os_), F_OFD_SETLK, &fl);
}

// A lock call walks every lock on the file: one call, not one a range.
void LdbHandle::UnlockEach(const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
  if (ranges.empty()) return;
  const uint64_t start = ranges.front().first;
  Unlock(start, ranges.back().first + ranges.back().second - start);
}

// F_OFD_GETLK reports only other opens' locks, never this open's own.
bool LdbHandle::HeldByOther(uint64_t start, uint64_t length) {
  struct flock fl = Range(F_WRLCK, start, length);
  if (fcntl(static_cast<int>(os_), F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

Status LdbHandle::ReadAt(uint64_t offset, size_t length, std::string* out) {
  out->assign(length, '\0');
  ssize_t got = pread(static_cast<int>(os_), out->data(), length, static_cast<off_t>(offset));
  if (got < 0) {
    return Status::Error(
        err::kDiskIo, "Disk or I/O error on '" + path_ + "' (read: " + std::strerror(errno) + ").");
  }
  out->resize(static_cast<size_t>(got));
  return Status::OK();
}

Status LdbHandle::WriteAt(uint64_t offset, std::string_view bytes) {
  ssize_t put =
      pwrite(static_cast<int>(os_), bytes.data(), bytes.size(), static_cast<off_t>(offset));
  if (put != static_cast<ssize_t>(bytes.size())) {
    return Status::Error(err::kDiskIo, "Disk or I/O error on '" + path_ +
                                           "' (write: " + std::strerror(errno) + ").");
  }
  return Status::OK();
}

bool LdbHandle::StillNamed() {
  struct stat named, held;
  if (stat(path_.c_str(), &named) != 0) return false;
  if (fstat(static_cast<int>(os_), &held) != 0) return false;
  return named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

void LdbHandle::Remove() { unlink(path_.c_str()); }

std::string ComputerName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace jet

#endif  // !_WIN32
