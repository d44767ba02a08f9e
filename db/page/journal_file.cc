/*
 * Backs the journal with one of three stores: POSIX descriptors, Windows handles, or strings in
 * memory; the platform macro picks which OS pair is built. A file layer's Create or Open hands the
 * caller a file object, which from then on works without going back to the layer. The OS file
 * objects keep their own idea of where the file ends and move it only after a write or truncate
 * succeeds. Memory files keep no such copy: they share their string with the layer's map, so the
 * string is the state.
 */
#include "db/page/journal_file.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include "db/wide_text.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace jet {
namespace {

// Shares its bytes with the map entry it came from, so two handles opened on one path see each
// other's appends at once. The shared pointer also keeps the bytes alive for an open handle after
// the path is deleted.
class MemoryJournalFile : public JournalFile {
 public:
  MemoryJournalFile(std::string path, std::shared_ptr<std::string> bytes)
      : path_(std::move(path)), bytes_(std::move(bytes)) {}
  const std::string& path() const override { return path_; }
  uint64_t size() const override { return bytes_->size(); }
  Status Append(const void* data, size_t n) override {
    bytes_->append(static_cast<const char*>(data), n);
    return Status::OK();
  }
  Status ReadAll(std::string* out) override {
    *out = *bytes_;
    return Status::OK();
  }
  Status Sync() override { return Status::OK(); }
  Status Truncate(uint64_t size) override {
    // Only shrinks: with 100 bytes held, Truncate(40) leaves 40 and Truncate(200) leaves 100.
    if (size < bytes_->size()) bytes_->resize(size);
    return Status::OK();
  }

 private:
  std::string path_;
  std::shared_ptr<std::string> bytes_;
};

#ifndef _WIN32

// Takes the reason from errno as it stands on entry, so a library call made between the failure
// and this one could replace it.
Status JournalIoError(const std::string& path, const char* what) {
  return Status::Error(err::kDiskIo, "Disk or I/O error on the journal '" + path + "' (" + what +
                                         ": " + std::strerror(errno) + ").");
}

// Owns the descriptor and closes it on destruction. Reads and writes pass explicit offsets, so the
// descriptor's own file position plays no part.
class PosixJournalFile : public JournalFile {
 public:
  PosixJournalFile(std::string path, int fd, uint64_t size)
      : path_(std::move(path)), fd_(fd), size_(size) {}
  ~PosixJournalFile() override { close(fd_); }
  const std::string& path() const override { return path_; }
  uint64_t size() const override { return size_; }
  Status Append(const void* data, size_t n) override {
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < n) {
      // A write may take fewer bytes than asked, so the loop resumes after what was taken. With
      // size_ 512 and n 4096, a first write of 1000 is followed by one of 3096 at offset 1512.
      ssize_t w = pwrite(fd_, p + done, n - done, static_cast<off_t>(size_ + done));
      if (w < 0 && errno == EINTR) continue;
      // Zero counts as failure too; otherwise a write that makes no progress would loop forever.
      if (w <= 0) return JournalIoError(path_, "write");
      done += static_cast<size_t>(w);
    }
    // Moved only once all n bytes are in. After a failed append size_ still marks the old end, so
    // the next append overwrites whatever part was written.
    size_ += n;
    return Status::OK();
  }
  Status ReadAll(std::string* out) override {
    out->assign(size_, '\0');
    size_t done = 0;
    while (done < size_) {
      ssize_t r = pread(fd_, out->data() + done, size_ - done, static_cast<off_t>(done));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return JournalIoError(path_, "read");
      // The file ended before the cached size, for instance because another handle shortened it;
      // the resize below then cuts the zero padding off.
      if (r == 0) break;
      done += static_cast<size_t>(r);
    }
    out->resize(done);
    return Status::OK();
  }
  Status Sync() override {
    // fdatasync flushes the data and the metadata needed to read it back, a changed length
    // included, but not the folder entry; that is left to SyncFolder.
    if (fdatasync(fd_) != 0) return JournalIoError(path_, "sync");
    return Status::OK();
  }
  Status Truncate(uint64_t size) override {
    if (ftruncate(fd_, static_cast<off_t>(size)) != 0) return JournalIoError(path_, "truncate");
    size_ = size;
    return Status::OK();
  }

 private:
  std::string path_;
  int fd_;
  // Read from the file at open and afterwards changed only by this object's Append and Truncate,
  // so growth through another handle goes unseen.
  uint64_t size_;
};

class PosixJournalFs : public JournalFs {
 public:
  bool Exists(const std::string& path) override {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  Status Create(const std::string& path, std::unique_ptr<JournalFile>* out) override {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return JournalIoError(path, "create");
    *out = std::make_unique<PosixJournalFile>(path, fd, 0);
    return Status::OK();
  }
  Status Open(const std::string& path, std::unique_ptr<JournalFile>* out) override {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    // A file that refuses writing can still be opened and read; Append and Truncate on such a
    // handle return an error.
    if (fd < 0) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return JournalIoError(path, "open");
    struct stat st;
    if (fstat(fd, &st) != 0) {
      close(fd);
      return JournalIoError(path, "stat");
    }
    *out = std::make_unique<PosixJournalFile>(path, fd, static_cast<uint64_t>(st.st_size));
    return Status::OK();
  }
  Status Delete(const std::string& path) override {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return JournalIoError(path, "delete");
    return Status::OK();
  }
  Status SyncFolder(const std::string& path) override {
    size_t slash = path.find_last_of('/');
    // "db/a.x" gives "db", "/a.x" gives "/", and a bare "a.x" gives ".", the current folder.
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return JournalIoError(folder, "open folder");
    int r = fsync(fd);
    close(fd);
    if (r != 0) return JournalIoError(folder, "sync folder");
    return Status::OK();
  }
};

#else  // _WIN32

Status JournalIoError(const std::string& path, const char* what) {
  return Status::Error(err::kDiskIo, "Disk or I/O error on the journal '" + path + "' (" + what +
                                         ", error " + std::to_string(GetLastError()) + ").");
}

class WinJournalFile : public JournalFile {
 public:
  WinJournalFile(std::string path, HANDLE h, uint64_t size)
      : path_(std::move(path)), h_(h), size_(size) {}
  ~WinJournalFile() override { CloseHandle(h_); }
  const std::string& path() const override { return path_; }
  uint64_t size() const override { return size_; }
  Status Append(const void* data, size_t n) override {
    OVERLAPPED ov{};
    // The 64-bit offset travels in two halves: size_ 0x100000010 becomes Offset 0x10 and
    // OffsetHigh 1. The handle is not opened for overlapped I/O, so the call still completes
    // before it returns and the structure only supplies the position.
    ov.Offset = static_cast<DWORD>(size_);
    ov.OffsetHigh = static_cast<DWORD>(size_ >> 32);
    DWORD put = 0;
    // A short write is an error here rather than resumed, and size_ stays at the old end.
    if (!WriteFile(h_, data, static_cast<DWORD>(n), &put, &ov) || put != n) {
      return JournalIoError(path_, "write");
    }
    size_ += n;
    return Status::OK();
  }
  Status ReadAll(std::string* out) override {
    out->assign(size_, '\0');
    OVERLAPPED ov{};
    DWORD got = 0;
    // An empty file skips the read: got stays 0 and the result is an empty string.
    if (size_ > 0 && !ReadFile(h_, out->data(), static_cast<DWORD>(size_), &got, &ov)) {
      return JournalIoError(path_, "read");
    }
    out->resize(got);
    return Status::OK();
  }
  Status Sync() override {
    if (!FlushFileBuffers(h_)) return JournalIoError(path_, "sync");
    return Status::OK();
  }
  Status Truncate(uint64_t size) override {
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    // Sets the end directly, without moving a file pointer first.
    if (!SetFileInformationByHandle(h_, FileEndOfFileInfo, &info, sizeof info)) {
      return JournalIoError(path_, "truncate");
    }
    size_ = size;
    return Status::OK();
  }

 private:
  std::string path_;
  HANDLE h_;
  uint64_t size_;
};

class WinJournalFs : public JournalFs {
 public:
  bool Exists(const std::string& path) override {
    return GetFileAttributesW(WideFromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  Status Create(const std::string& path, std::unique_ptr<JournalFile>* out) override {
    return OpenWith(path, CREATE_ALWAYS, out);
  }
  Status Open(const std::string& path, std::unique_ptr<JournalFile>* out) override {
    return OpenWith(path, OPEN_EXISTING, out);
  }
  Status Delete(const std::string& path) override {
    // A file already gone counts as deleted, so deleting twice succeeds.
    if (!DeleteFileW(WideFromUtf8(path).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
      return JournalIoError(path, "delete");
    }
    return Status::OK();
  }
  // NTFS journals its own folder entries; a folder cannot be flushed.
  Status SyncFolder(const std::string&) override { return Status::OK(); }

 private:
  // Create and Open differ only in the disposition: CREATE_ALWAYS empties a file already there,
  // while OPEN_EXISTING fails when there is none.
  static Status OpenWith(const std::string& path, DWORD disposition,
                         std::unique_ptr<JournalFile>* out) {
    // Sharing read, write and delete lets other handles open the file, and lets Delete be called
    // on it, while this one is open.
    HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return JournalIoError(path, "open");
    LARGE_INTEGER size{};
    GetFileSizeEx(h, &size);
    *out = std::make_unique<WinJournalFile>(path, h, static_cast<uint64_t>(size.QuadPart));
    return Status::OK();
  }
};

#endif  // _WIN32

}  // namespace

// The layer is a function-local static, built on the first call; the language makes that safe when
// threads race to it. Callers borrow the pointer and must not delete it.
JournalFs* OsJournalFs() {
#ifdef _WIN32
  static WinJournalFs fs;
#else
  static PosixJournalFs fs;
#endif
  return &fs;
}

Status MemoryJournalFs::Create(const std::string& path, std::unique_ptr<JournalFile>* out) {
  auto bytes = std::make_shared<std::string>();
  // Puts a fresh string in the map instead of clearing the old one, so a handle from before keeps
  // its former bytes and its appends do not reach the new file.
  files_[path] = bytes;
  *out = std::make_unique<MemoryJournalFile>(path, std::move(bytes));
  return Status::OK();
}

Status MemoryJournalFs::Open(const std::string& path, std::unique_ptr<JournalFile>* out) {
  // Uses find because operator[] would insert a null entry for a missing path, and Exists would
  // then report it as present.
  auto it = files_.find(path);
  if (it == files_.end()) {
    return Status::Error(err::kDiskIo, "Disk or I/O error on the journal '" + path + "' (open).");
  }
  *out = std::make_unique<MemoryJournalFile>(path, it->second);
  return Status::OK();
}

}  // namespace jet
