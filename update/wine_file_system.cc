// The file system elsewhere than on Windows: Windows paths over a Wine prefix.
//
// - A drive "X:" is the folder $prefix/dosdevices/x: (Wine's drive links);
//   a missing one is "path not found".
// - A path without a drive is used as it is: "\a" from the host's root,
//   anything else relative to the current directory.
// - Each name that does not exist with its exact letter case is looked up in
//   its folder ignoring case, as Windows would; when several names differ
//   only in case, the exact one wins, then the first in byte order. The
//   folders' names are kept indexed between calls (folder_names.h).
// - A file is read-only, as Windows sees it, when no one may write it (Wine
//   shows such files with the read-only attribute); deleting or replacing it
//   is refused, whoever the process runs as.
// - Names beginning with "." are hidden (Wine's default) and never listed.
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "update/file_status.h"
#include "update/file_system.h"
#include "update/folder_names.h"
#include "update/win_path.h"

namespace aggiornamento {

namespace {

using jet::Status;

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool IsFolder(const std::string& host) {
  struct stat st;
  return ::stat(host.empty() ? "." : host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& host) {
  struct stat st;
  return ::lstat(host.c_str(), &st) == 0;
}

bool IsReadOnly(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// "dir/name" → dir ("" for the current folder, "/" for the root) and name,
// the inverse of Join.
void SplitHost(const std::string& host, std::string* dir, std::string* name) {
  size_t slash = host.rfind('/');
  *dir = slash == std::string::npos ? "" : slash == 0 ? "/" : host.substr(0, slash);
  *name = slash == std::string::npos ? host : host.substr(slash + 1);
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
  size_t cut = sep != std::string::npos ? sep + 1
               : (pattern.size() >= 2 && pattern[1] == ':') ? 2
                                                            : 0;
  *folder = pattern.substr(0, cut);
  *wildcard = pattern.substr(cut);
}

class WineFileSystem : public FileSystem {
 public:
  explicit WineFileSystem(std::string prefix) : prefix_(std::move(prefix)) {}

  Status HostPath(const std::string& path, std::string* host) override {
    return Resolve(path, host);
  }

  Status OpenForReading(const std::string& path, std::unique_ptr<InputFile>* out) override {
    std::string host;
    JET_RETURN_IF_ERROR(Resolve(path, &host));
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FromErrno(errno, path);
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(fd);
      return PathFileAccess(path);
    }
    *out = std::make_unique<PosixInputFile>(fd, path);
    return Status::OK();
  }

  Status StartListing(const std::string& pattern, std::unique_ptr<Listing>* out) override {
    std::string folder, wildcard, host;
    SplitPattern(pattern, &folder, &wildcard);
    JET_RETURN_IF_ERROR(Resolve(folder, &host));
    DIR* d = ::opendir(host.empty() ? "." : host.c_str());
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
    std::string host;
    JET_RETURN_IF_ERROR(Resolve(path, &host));
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) return FromErrno(errno, path);
    if (S_ISDIR(st.st_mode)) return PathFileAccess(path);
    if (IsReadOnly(st)) return PermissionDenied(path);
    std::string dir, name;
    SplitHost(host, &dir, &name);
    names_.Changing(dir);
    int failed = ::unlink(host.c_str()) != 0 ? errno : 0;
    names_.Changed(dir, "", failed ? "" : name);
    if (failed) return FromErrno(failed, path);
    return Status::OK();
  }

  Status CopyFile(const std::string& from, const std::string& to) override {
    std::string host_from, host_to;
    JET_RETURN_IF_ERROR(Resolve(from, &host_from));
    JET_RETURN_IF_ERROR(Resolve(to, &host_to));
    struct stat st;
    if (::stat(host_from.c_str(), &st) != 0) return FromErrno(errno, from);
    if (S_ISDIR(st.st_mode)) return PathFileAccess(from);
    JET_RETURN_IF_ERROR(CheckReplaceable(host_to, to));
    std::string dir, name;
    SplitHost(host_to, &dir, &name);
    names_.Changing(dir);
    std::error_code ec;
    std::filesystem::copy_file(host_from, host_to,
                               std::filesystem::copy_options::overwrite_existing, ec);
    names_.Changed(dir, Exists(host_to) ? name : "", "");
    if (ec) return FromErrno(ec.value(), to);
    return Status::OK();
  }

  Status ReplaceFile(const std::string& from, const std::string& to) override {
    std::string host_from, host_to;
    JET_RETURN_IF_ERROR(Resolve(from, &host_from));
    JET_RETURN_IF_ERROR(Resolve(to, &host_to));
    struct stat st;
    if (::lstat(host_from.c_str(), &st) != 0) return FromErrno(errno, from);
    JET_RETURN_IF_ERROR(CheckReplaceable(host_to, to));
    std::string dir_from, name_from, dir_to, name_to;
    SplitHost(host_from, &dir_from, &name_from);
    SplitHost(host_to, &dir_to, &name_to);
    names_.Changing(dir_from);
    names_.Changing(dir_to);
    int failed = ::rename(host_from.c_str(), host_to.c_str()) != 0 ? errno : 0;
    if (!failed) {
      names_.Changed(dir_from, "", name_from);
      names_.Changed(dir_to, name_to, "");
    }
    if (failed) return FromErrno(failed, to);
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

  Status Root(const WindowsPath& parsed, const std::string& path, std::string* dir) const {
    if (parsed.unc) return PathNotFound(path);
    if (parsed.drive != 0) {
      if (prefix_.empty()) return PathNotFound(path);
      *dir = Join(prefix_, std::string("dosdevices/") + parsed.drive + ":");
      if (!IsFolder(*dir)) return PathNotFound(path);
    } else {
      *dir = parsed.rooted ? "/" : "";
    }
    return Status::OK();
  }

  Status Resolve(const std::string& path, std::string* host) {
    if (path.find('\0') != std::string::npos) return BadFileName(path);
    WindowsPath parsed = ParseWindowsPath(path);
    std::string dir;
    JET_RETURN_IF_ERROR(Root(parsed, path, &dir));
    if (ResolveExactly(parsed, dir, host)) return Status::OK();
    for (size_t i = 0; i < parsed.parts.size(); ++i) {
      const std::string& name = parsed.parts[i];
      std::string exact = Join(dir, name);
      std::string found;
      if (i + 1 == parsed.parts.size()) {
        bool other_case = !Exists(exact) && names_.Find(dir, name, false, &found);
        *host = other_case ? Join(dir, found) : exact;
        return Status::OK();
      }
      if (IsFolder(exact)) {
        dir = exact;
      } else if (!Exists(exact) && names_.Find(dir, name, true, &found)) {
        dir = Join(dir, found);
      } else {
        return PathNotFound(path);
      }
    }
    *host = dir.empty() ? "." : dir;
    return Status::OK();
  }

  // The common case in one or two stats: every name as written, with at
  // most the last one differing in case. What it finds is what the walk
  // below would find, since an existing path's folders all exist exactly.
  bool ResolveExactly(const WindowsPath& parsed, const std::string& root, std::string* host) {
    if (parsed.parts.empty()) return false;
    std::string dir = root;
    for (size_t i = 0; i + 1 < parsed.parts.size(); ++i) dir = Join(dir, parsed.parts[i]);
    const std::string& name = parsed.parts.back();
    std::string exact = Join(dir, name);
    if (Exists(exact)) {
      *host = exact;
      return true;
    }
    if (!IsFolder(dir)) return false;
    std::string found;
    *host = names_.Find(dir, name, false, &found) ? Join(dir, found) : exact;
    return true;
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
