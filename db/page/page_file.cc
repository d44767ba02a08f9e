#include "db/page/page_file.h"

#include "db/wide_text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/magic.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "db/page/fault_guard.h"
#include "db/page/page_batch_io.h"
#endif

namespace jet {
namespace {

std::atomic<uint64_t> g_pages_read{0};

Status CheckLength(const std::string& name, uint64_t size) {
  if (size % kPageSize != 0) {
    return Status::Error(err::kUnrecognizedFormat,
                         "'" + name + "' is not a database file: its length (" +
                             std::to_string(size) + " bytes) is not a whole number of pages.");
  }
  if (size < 2ull * kPageSize) {
    return Status::Error(err::kUnrecognizedFormat,
                         "'" + name + "' is not a database file: it is too short (" +
                             std::to_string(size) + " bytes).");
  }
  return Status::OK();
}

Status PageOutOfRange(const std::string& name, uint32_t n, uint32_t count) {
  return Status::Error(err::kCorrupt, "'" + name + "' is damaged: page " + std::to_string(n) +
                                          " is past the end of the file (" + std::to_string(count) +
                                          " pages).");
}

Status ReadOnlyError(const std::string& name) {
  return Status::Error(err::kReadOnly,
                       "Cannot update. Database or object is read-only: '" + name + "'.");
}

#ifndef _WIN32

Status IoError(const std::string& name, const char* what) {
  return Status::Error(err::kDiskIo, "Disk or I/O error on '" + name + "' (" + what + ": " +
                                         std::strerror(errno) + ").");
}

// Pages are read, and those inside the file written, through a shared
// mapping of the file on a local disk (read-only for a read-only handle, or
// where a writable one cannot be made): it is the system's page cache,
// which every write fills, so a page copied from it is the file's current
// content, as a read call would give, and a page copied into it is written
// as a write call would write it (a sync makes it durable alike), without
// the call. The mapping reaches past the file's end, as far as a Jet 3 file
// can grow, so that the file grows into it: a mapping made again at every
// growth would fault in every page it had shown once more. Only pages below
// the file's length at the last Refresh (and those appended since) are
// touched; a page past a file's end cannot be read through a mapping. Once
// a few thousand distinct pages have been copied, the mapping's pages are
// let go (madvise: the file's cache stays, only the process's hold on it
// goes), so that reading a large file end to end keeps no more of it in the
// process's memory than the pager's cache does. Without a mapping, and for
// pages appended, read and write calls do the work.
class OsPageFile : public PageFile {
 public:
  OsPageFile(std::string name, int fd, bool read_only, const FileOptions& options)
      : name_(std::move(name)),
        fd_(fd),
        read_only_(read_only),
        may_map_(options.map_pages && OnLocalDisk(fd)) {}
  ~OsPageFile() override {
    UnmapAll();
    batch_.reset();
    close(fd_);
  }

  const std::string& name() const override { return name_; }
  bool read_only() const override { return read_only_; }
  uint32_t page_count() const override { return page_count_; }

  Status Refresh() override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return IoError(name_, "stat");
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size % kPageSize != 0 && size > 0) return CheckLength(name_, size);
    const uint32_t pages = static_cast<uint32_t>(size / kPageSize);
    if (pages > mapped_count_) UnmapAll();  // grown past the mapping
    page_count_ = pages;
    return Status::OK();
  }

  Status Read(uint32_t n, PageBytes* out) override {
    if (n >= page_count_) return PageOutOfRange(name_, n, page_count_);
    g_pages_read.fetch_add(1, std::memory_order_relaxed);
    if (const uint8_t* at = Mapped(n)) {
      if (CopyGuarded(out->data(), at, kPageSize)) return Status::OK();
      // Shrunk under the mapping by another program.
      UnmapAll();
      JET_RETURN_IF_ERROR(Refresh());
      if (n >= page_count_) return PageOutOfRange(name_, n, page_count_);
    }
    off_t at = static_cast<off_t>(n) * kPageSize;
    size_t done = 0;
    while (done < kPageSize) {
      ssize_t r = pread(fd_, out->data() + done, kPageSize - done, at + static_cast<off_t>(done));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return IoError(name_, "read");
      if (r == 0) {  // cut short under us: learn the new length, as a mapped read does
        JET_RETURN_IF_ERROR(Refresh());
        return PageOutOfRange(name_, n, page_count_);
      }
      done += static_cast<size_t>(r);
    }
    return Status::OK();
  }

  // One scattered read call; a mapping copies page by page, and what a
  // short read left out is read page by page, which names the error.
  Status ReadRun(uint32_t first, uint32_t count, PageBytes* const* out) override {
    if (may_map_ || count < 2) return PageFile::ReadRun(first, count, out);
    constexpr uint32_t kMaxRun = 64;
    if (count > kMaxRun || first >= page_count_ || count > page_count_ - first)
      return PageFile::ReadRun(first, count, out);
    iovec iov[kMaxRun];
    PageBytes skipped;
    for (uint32_t i = 0; i < count; ++i)
      iov[i] = iovec{(out[i] != nullptr ? out[i] : &skipped)->data(), kPageSize};
    ssize_t r;
    do {
      r = preadv(fd_, iov, static_cast<int>(count), static_cast<off_t>(first) * kPageSize);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return IoError(name_, "read");
    const uint32_t whole = static_cast<uint32_t>(static_cast<size_t>(r) / kPageSize);
    g_pages_read.fetch_add(whole, std::memory_order_relaxed);
    return PageFile::ReadRun(first + whole, count - whole, out + whole);
  }

  Status Write(uint32_t n, const PageBytes& page) override {
    if (read_only_) return ReadOnlyError(name_);
    if (n > page_count_) return PageOutOfRange(name_, n, page_count_);
    // A write call, not the mapping: a write through a shared mapping faults
    // on every page that writeback made clean, and made adding rows to a
    // large table a third slower. Mapped readers see it all the same: one
    // page cache.
    off_t at = static_cast<off_t>(n) * kPageSize;
    size_t done = 0;
    while (done < kPageSize) {
      ssize_t w = pwrite(fd_, page.data() + done, kPageSize - done, at + static_cast<off_t>(done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return IoError(name_, "write");
      done += static_cast<size_t>(w);
    }
    if (n == page_count_) ++page_count_;
    return Status::OK();
  }

  // One call for the run (as many as IOV_MAX pages at a time); a short
  // write goes on from where it stopped.
  Status WriteRun(uint32_t first, const PageBytes* const* pages, size_t count) override {
    const PageRun run{first, pages, count};
    return WriteRuns(&run, 1);
  }

  // Read calls in one batch; through the mapping, page by page.
  Status ReadPages(const uint32_t* pages, size_t count, PageBytes* const* out) override {
    if (may_map_ || count < 2) return PageFile::ReadPages(pages, count, out);
    for (size_t i = 0; i < count; ++i)
      if (pages[i] >= page_count_) return PageOutOfRange(name_, pages[i], page_count_);
    JET_RETURN_IF_ERROR(Batch()->ReadPages(pages, count, out, &short_pages_));
    g_pages_read.fetch_add(count - short_pages_.size(), std::memory_order_relaxed);
    // Cut short under us: Read learns the new length and says so.
    for (size_t i : short_pages_) JET_RETURN_IF_ERROR(Read(pages[i], out[i]));
    return Status::OK();
  }

  Status WriteRuns(const PageRun* runs, size_t count) override {
    if (read_only_) return ReadOnlyError(name_);
    uint32_t end = page_count_;
    for (size_t r = 0; r < count; ++r) {
      if (runs[r].first > end) return PageOutOfRange(name_, runs[r].first, end);
      end = std::max(end, runs[r].first + static_cast<uint32_t>(runs[r].count));
    }
    JET_RETURN_IF_ERROR(Batch()->WriteRuns(runs, count));
    page_count_ = end;
    return Status::OK();
  }

  Status Sync() override {
    if (read_only_) return Status::OK();
    if (fdatasync(fd_) != 0) return IoError(name_, "sync");
    return Status::OK();
  }

  Status Truncate(uint32_t pages) override {
    if (read_only_) return ReadOnlyError(name_);
    if (ftruncate(fd_, static_cast<off_t>(pages) * kPageSize) != 0) {
      return IoError(name_, "truncate");
    }
    page_count_ = std::min(page_count_, pages);
    return Refresh();
  }

 private:
  static constexpr uint32_t kPagesBetweenReleases = 4096;  // 8 MiB of distinct pages

  // Page n (below page_count_) in the mapping, made on first use; null when
  // no mapping can be made, and the page is read or written with a call.
  uint8_t* Mapped(uint32_t n) {
    if (map_ == nullptr && !Map()) return nullptr;
    if (n >= mapped_count_) return nullptr;
    NoteTouched(n);
    return map_ + size_t{n} * kPageSize;
  }
  // Counts the distinct pages copied since the last release, and lets the
  // mapping's pages go once they are many. Pages copied again and again (a
  // table's definition, an index's root) count once, so that a long run of
  // small changes does not fault them in anew every few thousand reads.
  void NoteTouched(uint32_t n) {
    size_t word = n / 64;
    uint64_t bit = uint64_t{1} << (n % 64);
    if (word >= touched_.size()) touched_.resize(word + 1);
    if (touched_[word] & bit) return;
    touched_[word] |= bit;
    if (++touched_count_ < kPagesBetweenReleases) return;
    madvise(map_, size_t{mapped_count_} * kPageSize, MADV_DONTNEED);
    std::fill(touched_.begin(), touched_.end(), 0);
    touched_count_ = 0;
  }
  // Maps the most pages a Jet 3 file can have, or, where the address space
  // is too small for that, the file's present length.
  bool Map() {
    uint32_t want = std::max(page_count_, sizeof(void*) >= 8 ? kMaxPages : 0u);
    if (!may_map_ || want == 0) return false;
    size_t length = size_t{want} * kPageSize;
    void* m = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd_, 0);
    if (m == MAP_FAILED) {
      may_map_ = false;  // pread and pwrite from now on
      return false;
    }
    map_ = static_cast<uint8_t*>(m);
    mapped_count_ = want;
    return true;
  }
  // A mapping shows other programs' writes, and they see ours, only where
  // every program shares the one page cache: a local file system. On a
  // network share a mapped write would reach the server only at writeback,
  // so there pages go through read and write calls.
  static bool OnLocalDisk(int fd) {
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
      case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 alike
      case XFS_SUPER_MAGIC:
      case BTRFS_SUPER_MAGIC:
      case TMPFS_MAGIC:
      case F2FS_SUPER_MAGIC:
      case OVERLAYFS_SUPER_MAGIC: return true;
      default: return false;
    }
  }
  PageBatchIo* Batch() {
    if (!batch_) batch_ = std::make_unique<PageBatchIo>(fd_, name_);
    return batch_.get();
  }
  void UnmapAll() {
    if (map_ != nullptr) munmap(map_, size_t{mapped_count_} * kPageSize);
    map_ = nullptr;
    mapped_count_ = 0;
  }

  std::string name_;
  int fd_;
  bool read_only_;
  uint32_t page_count_ = 0;
  uint32_t mapped_count_ = 0;  // the pages map_ covers, past the file's end
  bool may_map_;
  uint8_t* map_ = nullptr;
  std::vector<uint64_t> touched_;  // a bit a page, since the last release
  uint32_t touched_count_ = 0;
  std::unique_ptr<PageBatchIo> batch_;  // made on the first batch
  std::vector<size_t> short_pages_;     // ReadPages', kept likewise
};

Status NotAFile(const std::string& path, mode_t mode) {
  return Status::Error(err::kCannotOpen, "Could not open '" + path + "': it is " +
                                             NonRegularFileKind(mode) + ", not a database file.");
}

// Whether the folder `path` would lie in exists: a missing file there is
// "not found", a missing folder on the way makes the path "not valid", as on
// Windows.
bool ParentFolderExists(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return true;  // the current folder
  std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Only regular files are opened: a FIFO's open would wait for a writer and
// a device's may act or read without end. The path is looked at before it
// is opened, and the file opened without waiting and looked at again, in
// case the path was changed in between.
Status OpenFd(const std::string& path, bool want_write, int* fd, bool* read_only) {
  *read_only = !want_write;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return NotAFile(path, st.st_mode);
  const int flags = O_CLOEXEC | O_NONBLOCK;
  *fd = open(path.c_str(), (want_write ? O_RDWR : O_RDONLY) | flags);
  if (*fd < 0 && want_write && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    *read_only = true;
    *fd = open(path.c_str(), O_RDONLY | flags);
  }
  if (*fd >= 0) {
    if (fstat(*fd, &st) != 0) {
      Status s = IoError(path, "stat");
      close(*fd);
      return s;
    }
    if (!S_ISREG(st.st_mode)) {
      close(*fd);
      return NotAFile(path, st.st_mode);
    }
    // No write permission for anyone is the read-only attribute: the file
    // is not changed by a process that could write it all the same (root).
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) *read_only = true;
    fcntl(*fd, F_SETFL, fcntl(*fd, F_GETFL) & ~O_NONBLOCK);
    return Status::OK();
  }
  if (errno == ENOENT && ParentFolderExists(path)) {
    return Status::Error(err::kFileNotFound, "Could not find file '" + path + "'.");
  }
  if (errno == ENOENT || errno == ENOTDIR) {
    return Status::Error(err::kPathNotFound, "'" + path + "' is not a valid path.");
  }
  return Status::Error(err::kCannotOpen,
                       "Could not open '" + path + "': " + std::strerror(errno) + ".");
}

#endif  // !_WIN32

}  // namespace

#ifndef _WIN32

const char* NonRegularFileKind(unsigned mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

Status OpenPageFile(const std::string& path, const FileOptions& options,
                    std::unique_ptr<PageFile>* out) {
  int fd = -1;
  bool read_only = true;
  JET_RETURN_IF_ERROR(OpenFd(path, !options.read_only, &fd, &read_only));
  auto file = std::make_unique<OsPageFile>(path, fd, read_only, options);
  JET_RETURN_IF_ERROR(file->Refresh());
  JET_RETURN_IF_ERROR(CheckLength(path, uint64_t{file->page_count()} * kPageSize));
  *out = std::move(file);
  return Status::OK();
}

Status CreatePageFile(const std::string& path, std::unique_ptr<PageFile>* out) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) {
      return Status::Error(err::kCannotOpen, "Database '" + path + "' already exists.");
    }
    if (errno == ENOENT || errno == ENOTDIR) {
      return Status::Error(err::kPathNotFound, "'" + path + "' is not a valid path.");
    }
    return Status::Error(err::kCannotOpen,
                         "Could not create '" + path + "': " + std::strerror(errno) + ".");
  }
  auto file = std::make_unique<OsPageFile>(path, fd, false, FileOptions());
  JET_RETURN_IF_ERROR(file->Refresh());
  *out = std::move(file);
  return Status::OK();
}

#else  // _WIN32

namespace {

Status WinError(const std::string& name, const char* what) {
  return Status::Error(err::kDiskIo, "Disk or I/O error on '" + name + "' (" + what + ", error " +
                                         std::to_string(GetLastError()) + ").");
}

// Pages through positioned read and write calls.
class WinPageFile : public PageFile {
 public:
  WinPageFile(std::string name, HANDLE h, bool read_only)
      : name_(std::move(name)), h_(h), read_only_(read_only) {}
  ~WinPageFile() override { CloseHandle(h_); }
  const std::string& name() const override { return name_; }
  bool read_only() const override { return read_only_; }
  uint32_t page_count() const override { return page_count_; }
  Status Refresh() override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h_, &size)) return WinError(name_, "size");
    uint64_t bytes = static_cast<uint64_t>(size.QuadPart);
    if (bytes % kPageSize != 0) return CheckLength(name_, bytes);
    page_count_ = static_cast<uint32_t>(bytes / kPageSize);
    return Status::OK();
  }
  Status Read(uint32_t n, PageBytes* out) override {
    if (n >= page_count_) return PageOutOfRange(name_, n, page_count_);
    g_pages_read.fetch_add(1, std::memory_order_relaxed);
    OVERLAPPED ov{};
    uint64_t at = uint64_t{n} * kPageSize;
    ov.Offset = static_cast<DWORD>(at);
    ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!ReadFile(h_, out->data(), kPageSize, &got, &ov)) {
      if (GetLastError() != ERROR_HANDLE_EOF) return WinError(name_, "read");
      got = 0;
    }
    if (got != kPageSize) {  // cut short under us: learn the new length
      JET_RETURN_IF_ERROR(Refresh());
      return PageOutOfRange(name_, n, page_count_);
    }
    return Status::OK();
  }
  Status Write(uint32_t n, const PageBytes& page) override {
    if (read_only_) return ReadOnlyError(name_);
    if (n > page_count_) return PageOutOfRange(name_, n, page_count_);
    OVERLAPPED ov{};
    uint64_t at = uint64_t{n} * kPageSize;
    ov.Offset = static_cast<DWORD>(at);
    ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD put = 0;
    if (!WriteFile(h_, page.data(), kPageSize, &put, &ov) || put != kPageSize) {
      return WinError(name_, "write");
    }
    if (n == page_count_) ++page_count_;
    return Status::OK();
  }
  Status Sync() override {
    if (!read_only_ && !FlushFileBuffers(h_)) return WinError(name_, "sync");
    return Status::OK();
  }
  Status Truncate(uint32_t pages) override {
    if (read_only_) return ReadOnlyError(name_);
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(pages) * kPageSize;
    if (!SetFileInformationByHandle(h_, FileEndOfFileInfo, &info, sizeof info)) {
      return WinError(name_, "truncate");
    }
    return Refresh();
  }

 private:
  std::string name_;
  HANDLE h_;
  bool read_only_;
  uint32_t page_count_ = 0;
};

// An exclusive open shares the file with no one [PG6.21]: a program that
// knows nothing of the .ldb is kept out too.
HANDLE OpenWin(const std::string& path, DWORD access, DWORD disposition, bool exclusive = false) {
  const DWORD share = exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
  return CreateFileW(WideFromUtf8(path).c_str(), access, share, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool IsFolder(const std::string& path) {
  DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The numbers the Linux calls give for the same failures.
Status OpenFailure(DWORD error, const std::string& path, const char* verb) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return Status::Error(err::kFileNotFound, "Could not find file '" + path + "'.");
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
      return Status::Error(err::kPathNotFound, "'" + path + "' is not a valid path.");
    case ERROR_SHARING_VIOLATION:
      return Status::Error(err::kInUse, "Couldn't use '" + path + "'; file already in use.");
    default:
      return Status::Error(err::kCannotOpen, std::string("Could not ") + verb + " '" + path +
                                                 "' (error " + std::to_string(error) + ").");
  }
}

}  // namespace

Status OpenPageFile(const std::string& path, const FileOptions& options,
                    std::unique_ptr<PageFile>* out) {
  // The read-only attribute is looked at first: the system lets some
  // processes (Wine's run as root, say) write such a file all the same.
  DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
  bool read_only = options.read_only || (attributes != INVALID_FILE_ATTRIBUTES &&
                                         (attributes & FILE_ATTRIBUTE_READONLY));
  HANDLE h = OpenWin(path, read_only ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING,
                     options.exclusive);
  // A file with the read-only attribute, or one the user may not write,
  // opens read-only, as Jet does.
  if (h == INVALID_HANDLE_VALUE && !read_only && GetLastError() == ERROR_ACCESS_DENIED &&
      !IsFolder(path)) {
    read_only = true;
    h = OpenWin(path, GENERIC_READ, OPEN_EXISTING, options.exclusive);
  }
  if (h == INVALID_HANDLE_VALUE) return OpenFailure(GetLastError(), path, "open");
  auto file = std::make_unique<WinPageFile>(path, h, read_only);
  JET_RETURN_IF_ERROR(file->Refresh());
  JET_RETURN_IF_ERROR(CheckLength(path, uint64_t{file->page_count()} * kPageSize));
  *out = std::move(file);
  return Status::OK();
}

Status CreatePageFile(const std::string& path, std::unique_ptr<PageFile>* out) {
  HANDLE h = OpenWin(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
        (error == ERROR_ACCESS_DENIED && IsFolder(path))) {
      return Status::Error(err::kCannotOpen, "Database '" + path + "' already exists.");
    }
    if (error == ERROR_FILE_NOT_FOUND) error = ERROR_PATH_NOT_FOUND;  // a folder on the way
    return OpenFailure(error, path, "create");
  }
  auto file = std::make_unique<WinPageFile>(path, h, false);
  JET_RETURN_IF_ERROR(file->Refresh());
  *out = std::move(file);
  return Status::OK();
}

#endif  // _WIN32

MemoryPageFile::MemoryPageFile(std::string name, std::string bytes)
    : name_(std::move(name)), bytes_(std::move(bytes)) {}

uint32_t MemoryPageFile::page_count() const {
  return static_cast<uint32_t>(bytes_.size() / kPageSize);
}

Status PageFile::ReadRun(uint32_t first, uint32_t count, PageBytes* const* out) {
  for (uint32_t i = 0; i < count; ++i)
    if (out[i] != nullptr) JET_RETURN_IF_ERROR(Read(first + i, out[i]));
  return Status::OK();
}

Status PageFile::ReadPages(const uint32_t* pages, size_t count, PageBytes* const* out) {
  for (size_t i = 0; i < count; ++i) JET_RETURN_IF_ERROR(Read(pages[i], out[i]));
  return Status::OK();
}

Status PageFile::WriteRuns(const PageRun* runs, size_t count) {
  for (size_t r = 0; r < count; ++r)
    JET_RETURN_IF_ERROR(WriteRun(runs[r].first, runs[r].pages, runs[r].count));
  return Status::OK();
}

Status MemoryPageFile::Read(uint32_t n, PageBytes* out) {
  if (n >= page_count()) return PageOutOfRange(name_, n, page_count());
  std::memcpy(out->data(), bytes_.data() + size_t{n} * kPageSize, kPageSize);
  return Status::OK();
}

Status MemoryPageFile::Write(uint32_t n, const PageBytes& page) {
  if (n > page_count()) return PageOutOfRange(name_, n, page_count());
  if (writes_left_ == 0) {
    return Status::Error(err::kDiskIo, "Disk or I/O error on '" + name_ + "' (write).");
  }
  if (writes_left_ > 0) --writes_left_;
  if (n == page_count()) bytes_.resize(bytes_.size() + kPageSize);
  std::memcpy(bytes_.data() + size_t{n} * kPageSize, page.data(), kPageSize);
  ++writes_done_;
  return Status::OK();
}

Status MemoryPageFile::Truncate(uint32_t pages) {
  if (pages < page_count()) bytes_.resize(size_t{pages} * kPageSize);
  return Status::OK();
}

Status PageFileFromBytes(std::string name, std::string bytes, std::unique_ptr<PageFile>* out) {
  JET_RETURN_IF_ERROR(CheckLength(name, bytes.size()));
  *out = std::make_unique<MemoryPageFile>(std::move(name), std::move(bytes));
  return Status::OK();
}

uint64_t PagesReadFromFiles() { return g_pages_read.load(std::memory_order_relaxed); }

uint64_t PhysicalMemoryBytes() {
#ifdef _WIN32
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
#else
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
#endif
}

}  // namespace jet
