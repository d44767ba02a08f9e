// The file system elsewhere than on Windows: Windows paths over a Wine prefix.
//
// - A drive "X:" is the folder $prefix/dosdevices/x: (Wine's drive links);
//   a missing one is "path not found".
// - A path without a drive is used as it is: "\a" from the host's root,
//   anything else relative to the current directory.
// - Each name that does not exist with its exact letter case is looked up in
//   its folder ignoring case, as Windows would; when several names differ
//   only in case, the exact one wins, then the first in byte order. The
//   folders' names are kept indexed between calls (folder_names.h). A file
//   replaced takes the letter case of the name it is replaced by.
// - A file is read-only, as Windows sees it, when no one may write it (Wine
//   shows such files with the read-only attribute); deleting, replacing or
//   copying onto it is refused, whoever the process runs as. A copy is made
//   with its source's permissions as the umask lets them through, so the
//   copy of a read-only file is read-only, as Windows copies the attribute.
// - Names beginning with "." are hidden (Wine's default) and never listed.
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "update/file_status.h"
#include "update/file_system.h"
#include "update/folder_names.h"
#include "update/win_path.h"

namespace aggiornamento {

namespace {

using jet::Status;

// Appends a name to a host path: "" is the current folder, and a path
// ending in "/" (the root) takes no second one.
void AppendName(std::string* path, std::string_view name) {
  if (!path->empty() && path->back() != '/') path->push_back('/');
  path->append(name);
}

std::string Join(const std::string& dir, const std::string& name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out = dir;
  AppendName(&out, name);
  return out;
}

// Appends the first `count` names of `parts` to *path.
void AppendParts(const std::vector<std::string_view>& parts, size_t count, std::string* path) {
  for (size_t i = 0; i < count; ++i) AppendName(path, parts[i]);
}

bool IsFolder(const std::string& host) {
  struct stat st;
  return ::stat(host.empty() ? "." : host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsReadOnly(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

class PosixInputFile : public InputFile {
 public:
  PosixInputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixInputFile() override { ::close(fd_); }

  Status Read(size_t max, std::string* chunk) override {
    chunk->resize(max);
    for (;;) {
      ssize_t n = ::read(fd_, chunk->data(), max);
      if (n >= 0) {
        chunk->resize(static_cast<size_t>(n));
        return Status::OK();
      }
      if (errno != EINTR) {
        chunk->clear();
        return FromErrno(errno, path_);
      }
    }
  }

 private:
  int fd_;
  std::string path_;
};

// The matching entries, taken when the listing starts: a single pass that
// the run's own copies into the same folder cannot prolong.
class SnapshotListing : public Listing {
 public:
  explicit SnapshotListing(std::vector<DirEntry> entries) : entries_(std::move(entries)) {}
  Status Next(DirEntry* entry, bool* done) override {
    *done = next_ >= entries_.size();
    if (!*done) *entry = entries_[next_++];
    return Status::OK();
  }

 private:
  std::vector<DirEntry> entries_;
  size_t next_ = 0;
};

bool EntryIsFolder(const std::string& dir, const struct dirent& e) {
  if (e.d_type == DT_DIR) return true;
  if (e.d_type == DT_REG) return false;
  return IsFolder(Join(dir, e.d_name));  // links and file systems without types
}

// "dir\pattern" → folder text (with its separator) and wildcard.
void SplitPattern(const std::string& pattern, std::string* folder, std::string* wildcard) {
  size_t sep = pattern.find_last_of("\\/");
  size_t cut = sep != std::string::npos                     ? sep + 1
               : (pattern.size() >= 2 && pattern[1] == ':') ? 2
                                                            : 0;
  *folder = pattern.substr(0, cut);
  *wildcard = pattern.substr(cut);
}

// The first `size` bytes of `in` (its size when it was opened) to `out`, in
// the kernel where it can (copy_file_range), else through a buffer: never
// more, however the source grows meanwhile; less when it shrinks. Returns 0
// or the errno value of the failure.
int CopyBytes(int in, int out, off_t size) {
  off_t copied = 0;
  while (copied < size) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(size - copied), 0);
    if (n > 0) {
      copied += n;
      continue;
    }
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    bool unsupported = errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
    if (copied == 0 && unsupported) break;
    return errno;
  }
  std::vector<char> buffer(64 * 1024);
  while (copied < size) {
    size_t want =
        static_cast<size_t>(std::min<off_t>(size - copied, static_cast<off_t>(buffer.size())));
    ssize_t n = ::read(in, buffer.data(), want);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      done += w;
    }
    copied += n;
  }
  return 0;
}

// What an entry is when it is neither a file nor a folder, for messages.
const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "una FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "un dispositivo";
  if (S_ISSOCK(mode)) return "un socket";
  if (S_ISLNK(mode)) return "un collegamento";
  return "un elemento speciale";
}

// Only regular files are read or written: opening a FIFO would wait for
// its other end, and a device may act on its opening or be read without
// end. A folder is a path-access failure, as Windows gives it.
Status RegularFileOnly(const struct stat& st, const std::string& path) {
  if (S_ISREG(st.st_mode)) return Status::OK();
  if (S_ISDIR(st.st_mode)) return PathFileAccess(path);
  return NotARegularFile(path, KindOf(st.st_mode));
}

// open() without waiting, for a regular file only: the path is looked at
// first (links followed), so that nothing else is opened at all, and the
// file opened is looked at again, in case the path changed in between.
// Returns the descriptor, in blocking mode again, or -1 with *why set.
int OpenRegular(const std::string& host, int flags, const std::string& path, Status* why,
                struct stat* st) {
  if (::stat(host.c_str(), st) == 0 && !(*why = RegularFileOnly(*st, path)).ok()) return -1;
  int fd = ::open(host.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *why = FromErrno(errno, path);
    return -1;
  }
  if (::fstat(fd, st) != 0) {
    *why = FromErrno(errno, path);
    ::close(fd);
    return -1;
  }
  if (!(*why = RegularFileOnly(*st, path)).ok()) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// flock() on a folder: released when the descriptor is closed, or by the
// system when the process ends.
class FlockFolderLock : public FolderLock {
 public:
  explicit FlockFolderLock(int fd) : fd_(fd) {}
  ~FlockFolderLock() override {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

// Whether two parsed paths name entries of the same folder, as written.
bool SameFolder(const WindowsPathView& a, const WindowsPathView& b) {
  return a.drive == b.drive && a.rooted == b.rooted && a.unc == b.unc && !a.parts.empty() &&
         a.parts.size() == b.parts.size() &&
         std::equal(a.parts.begin(), a.parts.end() - 1, b.parts.begin());
}

// A Windows path found on the host: its folder and, unless the path names
// a root, its last name as the folder spells it.
struct Located {
  std::string dir;
  FolderNames::Entry entry;
  std::string host() const {
    return entry.name.empty() ? (dir.empty() ? "." : dir) : Join(dir, entry.name);
  }
};

// Each operation looks its paths up once: one stat of the folder when the
// path is written with its folders' exact case (the folder-name index of
// folder_names.h answers for the last name), and applies its own change to
// that index after it. Refusals come from the calls themselves where the
// system gives them (opening a folder for writing, renaming onto one) and
// from the mode of the existing file otherwise.
class WineFileSystem : public FileSystem {
 public:
  explicit WineFileSystem(std::string prefix) : prefix_(std::move(prefix)) {}

  Status HostPath(const std::string& path, std::string* host) override {
    Located at;
    JET_RETURN_IF_ERROR(Locate(path, &at));
    *host = at.host();
    return Status::OK();
  }

  Status CheckRegularOrAbsent(const std::string& path) override {
    Located at;
    JET_RETURN_IF_ERROR(Locate(path, &at));
    struct stat st;
    if (::stat(at.host().c_str(), &st) != 0) return Status::OK();
    return RegularFileOnly(st, path);
  }

  Status OpenForReading(const std::string& path, std::unique_ptr<InputFile>* out) override {
    int fd;
    struct stat st;
    JET_RETURN_IF_ERROR(OpenExisting(path, &fd, &st));
    *out = std::make_unique<PosixInputFile>(fd, path);
    return Status::OK();
  }

  Status StartListing(const std::string& pattern, std::unique_ptr<Listing>* out) override {
    std::string folder, wildcard;
    SplitPattern(pattern, &folder, &wildcard);
    Located at;
    JET_RETURN_IF_ERROR(Locate(folder, &at));
    std::string host = at.host();
    DIR* d = ::opendir(host.c_str());
    if (d == nullptr) return errno == ENOENT ? PathNotFound(pattern) : FromErrno(errno, pattern);
    std::vector<DirEntry> entries;
    while (struct dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.' || !MatchesWildcard(e->d_name, wildcard)) continue;
      entries.push_back(DirEntry{e->d_name, EntryIsFolder(host, *e)});
    }
    ::closedir(d);
    *out = std::make_unique<SnapshotListing>(std::move(entries));
    return Status::OK();
  }

  Status DeleteFile(const std::string& path) override {
    return Delete(path, /*even_read_only=*/false);
  }
  Status DeleteTemporary(const std::string& path) override {
    return Delete(path, /*even_read_only=*/true);
  }

  Status Delete(const std::string& path, bool even_read_only) {
    Located at;
    JET_RETURN_IF_ERROR(Locate(path, &at));
    if (at.entry.name.empty()) return PathFileAccess(path);  // a drive or root
    std::string host = at.host();
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) return FromErrno(errno, path);
    if (S_ISDIR(st.st_mode)) return PathFileAccess(path);
    if (IsReadOnly(st) && !even_read_only) return PermissionDenied(path);
    if (::unlink(host.c_str()) != 0) return FromErrno(errno, path);
    names_.Changed(at.dir, "", at.entry.name);
    return Status::OK();
  }

  Status CopyFile(const std::string& from, const std::string& to) override {
    Located target;
    JET_RETURN_IF_ERROR(Locate(to, &target));
    int in;
    struct stat st;
    JET_RETURN_IF_ERROR(OpenExisting(from, &in, &st));
    int out;
    Status s = OpenTarget(target, to, st.st_mode & 0777, &out);
    if (!s.ok()) {
      ::close(in);
      return s;
    }
    int failed = CopyBytes(in, out, st.st_size);
    ::close(in);
    if (::close(out) != 0 && failed == 0) failed = errno;
    names_.Changed(target.dir, target.entry.name, "");
    if (failed) return FromErrno(failed, to);
    return Status::OK();
  }

  Status LockFolder(const std::string& path, int wait_ms,
                    std::unique_ptr<FolderLock>* out) override {
    Located at;
    JET_RETURN_IF_ERROR(Locate(path, &at));
    int fd = ::open(at.host().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) return PathNotFound(path);
    if (fd < 0) {  // a folder that may not be read cannot be locked; the steps go on unlocked
      *out = std::make_unique<FlockFolderLock>(-1);
      return Status::OK();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {  // no locks on this file system
        ::close(fd);
        fd = -1;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        ::close(fd);
        return FolderInUse(path);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    *out = std::make_unique<FlockFolderLock>(fd);
    return Status::OK();
  }

  Status ReplaceFile(const std::string& from, const std::string& to) override {
    if (from.find('\0') != std::string::npos) return BadFileName(from);
    if (to.find('\0') != std::string::npos) return BadFileName(to);
    WindowsPathView parsed_from = ParseWindowsPathView(from), parsed_to = ParseWindowsPathView(to);
    Located source, target;
    if (SameFolder(parsed_from, parsed_to)) {
      source.entry.name = parsed_from.parts.back();
      target.entry.name = parsed_to.parts.back();
      JET_RETURN_IF_ERROR(
          LocateFolder(parsed_from, from, {&source.entry, &target.entry}, &source.dir));
      target.dir = source.dir;
    } else {
      JET_RETURN_IF_ERROR(Locate(from, &source));
      JET_RETURN_IF_ERROR(Locate(to, &target));
    }
    if (source.entry.name.empty()) return PathFileAccess(from);  // a drive or root
    if (target.entry.name.empty()) return PathFileAccess(to);
    if (source.entry.absent) return FileNotFound(from);
    if (!target.entry.absent) {
      JET_RETURN_IF_ERROR(CheckReplaceable(target.host(), to));
      JET_RETURN_IF_ERROR(Respell(&target, parsed_to.parts.back(), to));
    }
    const std::string target_host = target.host();
    if (::rename(source.host().c_str(), target_host.c_str()) != 0) {
      return errno == ENOENT ? FromErrno(errno, from) : FromErrno(errno, to);
    }
    if (source.dir == target.dir) {
      names_.Changed(target.dir, target.entry.name, source.entry.name);
    } else {
      names_.Changed(source.dir, "", source.entry.name);
      names_.Changed(target.dir, target.entry.name, "");
    }
    return Status::OK();
  }

 private:
  // An existing `to` must be a file that may be written.
  static Status CheckReplaceable(const std::string& host, const std::string& path) {
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) return Status::OK();
    if (S_ISDIR(st.st_mode)) return PathFileAccess(path);
    if (IsReadOnly(st)) return PermissionDenied(path);
    return Status::OK();
  }

  // An existing `at` found under another letter case than `written` takes
  // the written name, in a rename of its own: the file is never missing,
  // and the replacement that follows keeps the new name, as deleting and
  // copying would.
  Status Respell(Located* at, std::string_view written, const std::string& path) {
    if (at->entry.name == written) return Status::OK();
    const std::string old_host = at->host();
    std::string old_name = std::move(at->entry.name);
    at->entry.name = std::string(written);
    if (::rename(old_host.c_str(), at->host().c_str()) != 0) {
      at->entry.name = std::move(old_name);
      return FromErrno(errno, path);
    }
    names_.Changed(at->dir, at->entry.name, old_name);
    return Status::OK();
  }

  // Opens an existing regular file for reading: the path as written first,
  // which needs no look-up, then found ignoring case.
  Status OpenExisting(const std::string& path, int* fd, struct stat* st) {
    if (path.find('\0') != std::string::npos) return BadFileName(path);
    WindowsPathView parsed = ParseWindowsPathView(path);
    std::string host;
    JET_RETURN_IF_ERROR(Root(parsed, path, &host));
    AppendParts(parsed.parts, parsed.parts.size(), &host);
    if (host.empty()) host = ".";
    Status why;
    *fd = OpenRegular(host, O_RDONLY, path, &why, st);
    bool missing = why.number() == fserr::kFileNotFound || why.number() == fserr::kPathNotFound;
    if (*fd < 0 && missing) {
      Located at;
      JET_RETURN_IF_ERROR(Locate(path, &at));
      *fd = OpenRegular(at.host(), O_RDONLY, path, &why, st);
    }
    return *fd >= 0 ? Status::OK() : why;
  }

  // Opens `at` for writing it from its start: a new file with `mode` (as
  // the umask lets it through), or an existing regular file that may be
  // written, not followed where it is a link.
  static Status OpenTarget(const Located& at, const std::string& path, mode_t mode, int* fd) {
    std::string host = at.host();
    *fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (*fd >= 0) return Status::OK();
    if (errno != EEXIST) return FromErrno(errno, path);
    struct stat st;
    if (::lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return NotARegularFile(path, KindOf(st.st_mode));
    Status why;
    *fd = OpenRegular(host, O_WRONLY | O_NOFOLLOW, path, &why, &st);
    if (*fd < 0) return why;
    if (IsReadOnly(st)) {
      ::close(*fd);
      return PermissionDenied(path);
    }
    if (::ftruncate(*fd, 0) != 0) {
      int failed = errno;
      ::close(*fd);
      return FromErrno(failed, path);
    }
    return Status::OK();
  }

  // The host folder of drive, host root or current folder the path starts
  // at, with room reserved for the path's names to be appended.
  Status Root(const WindowsPathView& parsed, const std::string& path, std::string* dir) const {
    if (parsed.unc) return PathNotFound(path);
    if (parsed.drive != 0 && prefix_.empty()) return PathNotFound(path);
    dir->clear();
    dir->reserve(prefix_.size() + path.size() + 16);
    if (parsed.drive != 0) {
      *dir = prefix_;
      AppendName(dir, "dosdevices/");
      dir->push_back(parsed.drive);
      dir->push_back(':');
    } else if (parsed.rooted) {
      dir->push_back('/');
    }
    return Status::OK();
  }

  Status Locate(const std::string& path, Located* at) {
    if (path.find('\0') != std::string::npos) return BadFileName(path);
    WindowsPathView parsed = ParseWindowsPathView(path);
    if (parsed.parts.empty()) {
      JET_RETURN_IF_ERROR(Root(parsed, path, &at->dir));
      if (parsed.drive != 0 && !IsFolder(at->dir)) return PathNotFound(path);
      return Status::OK();
    }
    at->entry.name = parsed.parts.back();
    return LocateFolder(parsed, path, {&at->entry}, &at->dir);
  }

  // The host folder of the last name of `parsed` (which has names), with
  // `entries` spelled in it. The folders as written, when they exist (what
  // the walk below would find, since an existing path's folders all exist
  // exactly); otherwise name by name, ignoring case, as Windows would.
  Status LocateFolder(const WindowsPathView& parsed, const std::string& path,
                      std::initializer_list<FolderNames::Entry*> entries, std::string* dir) {
    std::string exact;
    JET_RETURN_IF_ERROR(Root(parsed, path, &exact));
    size_t root_size = exact.size();
    AppendParts(parsed.parts, parsed.parts.size() - 1, &exact);
    if (names_.Spell(exact, entries)) {
      *dir = std::move(exact);
      return Status::OK();
    }
    std::string root = exact.substr(0, root_size);
    if (parsed.drive != 0 && !IsFolder(root)) return PathNotFound(path);
    *dir = std::move(root);
    for (size_t i = 0; i + 1 < parsed.parts.size(); ++i) {
      const std::string name(parsed.parts[i]);
      std::string found;
      std::string exact_folder = Join(*dir, name);
      if (IsFolder(exact_folder)) {
        *dir = std::move(exact_folder);
      } else if (names_.FindFolder(*dir, name, &found)) {
        *dir = Join(*dir, found);
      } else {
        return PathNotFound(path);
      }
    }
    if (!names_.Spell(*dir, entries)) return PathNotFound(path);
    return Status::OK();
  }

  std::string prefix_;
  FolderNames names_;
};

}  // namespace

std::unique_ptr<FileSystem> NewWineFileSystem(const std::string& prefix) {
  return std::make_unique<WineFileSystem>(prefix);
}

std::unique_ptr<FileSystem> NewHostFileSystem() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix != nullptr && *prefix != '\0') return NewWineFileSystem(prefix);
  const char* home = std::getenv("HOME");
  return NewWineFileSystem(home != nullptr && *home != '\0' ? std::string(home) + "/.wine" : "");
}

}  // namespace aggiornamento

#endif  // !_WIN32
