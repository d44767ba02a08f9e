// The locking information file on Windows: LockFileEx on the handle, at the
// same offsets as on Linux.
#ifdef _WIN32

#include <windows.h>

#include "db/page/lock_file_os.h"
#include "db/wide_text.h"

namespace jet {
namespace {

HANDLE H(intptr_t os) { return reinterpret_cast<HANDLE>(os); }

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

// Every sharing mode: other users open, lock and (the last of them) delete
// the file while we hold it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (!GetFileInformationByHandle(a, &ia) || !GetFileInformationByHandle(b, &ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

}  // namespace

Status LdbHandle::Open(const std::string& path, std::unique_ptr<LdbHandle>* out, bool* unwritable) {
  *unwritable = false;
  HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                         kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT) {
      *unwritable = true;
      return Status::OK();
    }
    return Status::Error(err::kCouldntLockFile, "Couldn't lock file: cannot open '" + path +
                                                    "' (error " + std::to_string(error) + ").");
  }
  out->reset(new LdbHandle(path, reinterpret_cast<intptr_t>(h)));
  return Status::OK();
}

bool LdbHandle::OpenToProbe(const std::string& path, std::unique_ptr<LdbHandle>* out) {
  HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  out->reset(new LdbHandle(path, reinterpret_cast<intptr_t>(h)));
  return true;
}

LdbHandle::~LdbHandle() { CloseHandle(H(os_)); }  // closing drops every lock

bool LdbHandle::TryLock(uint64_t start, uint64_t length, bool exclusive) {
  OVERLAPPED ov = At(start);
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  return LockFileEx(H(os_), flags, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32),
                    &ov) != 0;
}

void LdbHandle::Unlock(uint64_t start, uint64_t length) {
  OVERLAPPED ov = At(start);
  UnlockFileEx(H(os_), 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &ov);
}

void LdbHandle::UnlockEach(const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
  for (const auto& [start, length] : ranges) Unlock(start, length);
}

// Windows has no question "who holds this range": an exclusive lock that
// is granted (and given back at once) shows that no one does.
bool LdbHandle::HeldByOther(uint64_t start, uint64_t length) {
  if (!TryLock(start, length, /*exclusive=*/true)) return true;
  Unlock(start, length);
  return false;
}

Status LdbHandle::ReadAt(uint64_t offset, size_t length, std::string* out) {
  out->assign(length, '\0');
  OVERLAPPED ov = At(offset);
  DWORD got = 0;
  if (!ReadFile(H(os_), out->data(), static_cast<DWORD>(length), &got, &ov) &&
      GetLastError() != ERROR_HANDLE_EOF) {
    return Status::Error(err::kDiskIo, "Disk or I/O error on '" + path_ + "' (read, error " +
                                           std::to_string(GetLastError()) + ").");
  }
  out->resize(got);
  return Status::OK();
}

Status LdbHandle::WriteAt(uint64_t offset, std::string_view bytes) {
  OVERLAPPED ov = At(offset);
  DWORD put = 0;
  if (!WriteFile(H(os_), bytes.data(), static_cast<DWORD>(bytes.size()), &put, &ov) ||
      put != bytes.size()) {
    return Status::Error(err::kDiskIo, "Disk or I/O error on '" + path_ + "' (write, error " +
                                           std::to_string(GetLastError()) + ").");
  }
  return Status::OK();
}

// A file the last user has marked for deletion cannot be opened again by
// name: that, too, says the name no longer leads to our file.
bool LdbHandle::StillNamed() {
  HANDLE named = CreateFileW(WideFromUtf8(path_).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  bool same = SameFile(named, H(os_));
  CloseHandle(named);
  return same;
}

// Deleted when the last handle closes; every other user's handle was opened
// sharing deletion.
void LdbHandle::Remove() {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = TRUE;
  SetFileInformationByHandle(H(os_), FileDispositionInfo, &info, sizeof info);
}

std::string ComputerName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size)) return "";
  return std::string(name, size);
}

}  // namespace jet

#endif  // _WIN32
