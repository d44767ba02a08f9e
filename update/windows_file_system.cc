// The file system on Windows: paths are used as they are, through the wide
// (UTF-16) calls, with the platform's own name matching and wildcards.
#ifdef _WIN32

#include <windows.h>
// The interface's names, not the Win32 macros of the same spelling.
#undef DeleteFile
#undef CopyFile
#undef ReplaceFile

#include "db/wide_text.h"
#include "update/file_status.h"
#include "update/file_system.h"

namespace aggiornamento {

namespace {

using jet::Status;

Status FromLastError(DWORD error, const std::string& path) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return FileNotFound(path);
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: return PathNotFound(path);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return PermissionDenied(path);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return DiskFull(path);
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE: return BadFileName(path);
    default: return DeviceIo(path, "codice " + std::to_string(error));
  }
}

class WindowsInputFile : public InputFile {
 public:
  WindowsInputFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  ~WindowsInputFile() override { CloseHandle(h_); }
  Status Read(size_t max, std::string* chunk) override {
    chunk->resize(max);
    DWORD got = 0;
    if (!ReadFile(h_, chunk->data(), static_cast<DWORD>(max), &got, nullptr)) {
      chunk->clear();
      return FromLastError(GetLastError(), path_);
    }
    chunk->resize(got);
    return Status::OK();
  }

 private:
  HANDLE h_;
  std::string path_;
};

class WindowsListing : public Listing {
 public:
  WindowsListing(HANDLE h, const WIN32_FIND_DATAW& first, std::string pattern)
      : h_(h), data_(first), pattern_(std::move(pattern)) {}
  ~WindowsListing() override {
    if (h_ != INVALID_HANDLE_VALUE) FindClose(h_);
  }
  Status Next(DirEntry* entry, bool* done) override {
    for (;;) {
      if (h_ == INVALID_HANDLE_VALUE) {
        *done = true;
        return Status::OK();
      }
      if (!have_) {
        if (!FindNextFileW(h_, &data_)) {
          DWORD error = GetLastError();
          FindClose(h_);
          h_ = INVALID_HANDLE_VALUE;
          if (error == ERROR_NO_MORE_FILES) continue;
          return FromLastError(error, pattern_);
        }
      }
      have_ = false;
      if (data_.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) continue;
      std::string name = jet::Utf8FromWide(data_.cFileName);
      if (name == "." || name == "..") continue;
      entry->name = name;
      entry->is_folder = (data_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      *done = false;
      return Status::OK();
    }
  }

 private:
  HANDLE h_;
  WIN32_FIND_DATAW data_;
  bool have_ = true;  // data_ holds the first entry, not yet given out
  std::string pattern_;
};

bool IsReadOnlyOrFolder(const std::string& path, Status* why) {
  DWORD attributes = GetFileAttributesW(jet::WideFromUtf8(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    *why = PathFileAccess(path);
    return true;
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    *why = PermissionDenied(path);
    return true;
  }
  return false;
}

// The installed file at `path` under the letter case of `path` itself: a
// replace keeps the name the folder already holds, so a name that differs
// only in case is first renamed, in one step (the file is never missing).
Status TakeLetterCaseOf(const std::string& path) {
  WIN32_FIND_DATAW found;
  const std::wstring wide = jet::WideFromUtf8(path);
  HANDLE h = FindFirstFileW(wide.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return Status::OK();  // nothing installed yet
  FindClose(h);
  const size_t slash = wide.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? L"" : wide.substr(0, slash + 1);
  const std::wstring installed = folder + found.cFileName;
  if (installed == wide) return Status::OK();
  if (!MoveFileExW(installed.c_str(), wide.c_str(), MOVEFILE_WRITE_THROUGH))
    return FromLastError(GetLastError(), path);
  return Status::OK();
}

// A named mutex per folder: the system gives it to the next waiter when
// its holder ends without releasing it.
class MutexFolderLock : public FolderLock {
 public:
  explicit MutexFolderLock(HANDLE h) : h_(h) {}
  ~MutexFolderLock() override {
    ReleaseMutex(h_);
    CloseHandle(h_);
  }

 private:
  HANDLE h_;
};

// The mutex's name for a folder: its full path, in one letter case, with
// the backslashes a name may not hold replaced.
std::wstring MutexName(const std::string& path) {
  std::wstring wide = jet::WideFromUtf8(path);
  wchar_t full[MAX_PATH * 2];
  DWORD n = GetFullPathNameW(wide.c_str(), MAX_PATH * 2, full, nullptr);
  std::wstring name = n > 0 && n < MAX_PATH * 2 ? std::wstring(full, n) : wide;
  while (!name.empty() && (name.back() == L'\\' || name.back() == L'/')) name.pop_back();
  CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
  for (wchar_t& c : name) {
    if (c == L'\\' || c == L'/' || c == L':') c = L'_';
  }
  return L"Local\\Aggiornamento-" + name;
}

class WindowsFileSystem : public FileSystem {
 public:
  // The path as it is, once the folder it lies in is known to exist (as the
  // Wine file system finds it), so that a missing folder is "path not
  // found" here too rather than whatever the engine makes of it.
  Status HostPath(const std::string& path, std::string* host) override {
    size_t slash = path.find_last_of("\\/");
    if (slash != std::string::npos && slash > 0) {
      std::string folder = path.substr(0, slash);
      DWORD attributes = GetFileAttributesW(jet::WideFromUtf8(folder).c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return FromLastError(ERROR_PATH_NOT_FOUND, path);
    }
    *host = path;
    return Status::OK();
  }

  // Windows opens no FIFO by a file path; a folder is what can stand there.
  Status CheckRegularOrAbsent(const std::string& path) override {
    DWORD attributes = GetFileAttributesW(jet::WideFromUtf8(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return PathFileAccess(path);
    return Status::OK();
  }

  Status OpenForReading(const std::string& path, std::unique_ptr<InputFile>* out) override {
    HANDLE h = CreateFileW(jet::WideFromUtf8(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FromLastError(GetLastError(), path);
    *out = std::make_unique<WindowsInputFile>(h, path);
    return Status::OK();
  }

  Status StartListing(const std::string& pattern, std::unique_ptr<Listing>* out) override {
    WIN32_FIND_DATAW first{};
    HANDLE h = FindFirstFileW(jet::WideFromUtf8(pattern).c_str(), &first);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES)
        return FromLastError(error, pattern);
    }
    *out = std::make_unique<WindowsListing>(h, first, pattern);
    return Status::OK();
  }

  Status DeleteFile(const std::string& path) override {
    if (!DeleteFileW(jet::WideFromUtf8(path).c_str())) return FromLastError(GetLastError(), path);
    return Status::OK();
  }

  Status DeleteTemporary(const std::string& path) override {
    DWORD attributes = GetFileAttributesW(jet::WideFromUtf8(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesW(jet::WideFromUtf8(path).c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    return DeleteFile(path);
  }

  Status CopyFile(const std::string& from, const std::string& to) override {
    if (!CopyFileW(jet::WideFromUtf8(from).c_str(), jet::WideFromUtf8(to).c_str(), FALSE)) {
      DWORD error = GetLastError();
      // The failure names the file it concerns: a missing source, not the target.
      bool source_missing =
          GetFileAttributesW(jet::WideFromUtf8(from).c_str()) == INVALID_FILE_ATTRIBUTES;
      return FromLastError(error, source_missing ? from : to);
    }
    return Status::OK();
  }

  Status LockFolder(const std::string& path, int wait_ms,
                    std::unique_ptr<FolderLock>* out) override {
    HANDLE h = CreateMutexW(nullptr, FALSE, MutexName(path).c_str());
    if (h == nullptr) return FromLastError(GetLastError(), path);
    DWORD waited = WaitForSingleObject(h, static_cast<DWORD>(wait_ms));
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      CloseHandle(h);
      return FolderInUse(path);
    }
    *out = std::make_unique<MutexFolderLock>(h);
    return Status::OK();
  }

  Status ReplaceFile(const std::string& from, const std::string& to) override {
    Status why;
    if (IsReadOnlyOrFolder(to, &why)) return why;
    JET_RETURN_IF_ERROR(TakeLetterCaseOf(to));
    if (!MoveFileExW(jet::WideFromUtf8(from).c_str(), jet::WideFromUtf8(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return FromLastError(GetLastError(), to);
    return Status::OK();
  }
};

}  // namespace

std::unique_ptr<FileSystem> NewHostFileSystem() { return std::make_unique<WindowsFileSystem>(); }

}  // namespace aggiornamento

#endif  // _WIN32
