/*
 * Builds the file layer's Italian failure statuses, each with a Basic runtime number and the path
 * in apostrophes. FromErrno sorts POSIX errors into these same functions, so a cause reads alike
 * whether a caller names it directly or passes an errno value.
 */
#include "update/file_status.h"

#include <cerrno>
#include <cstring>

namespace aggiornamento {

namespace {
// Adds the space, the apostrophes and the full stop, so `text` comes without them: "Accesso negato
// a" and X:\a become "Accesso negato a 'X:\a'."
jet::Status Make(int number, const std::string& text, const std::string& path) {
  return jet::Status::Error(number, text + " '" + path + "'.");
}
}  // namespace

jet::Status FileNotFound(const std::string& path) {
  return Make(fserr::kFileNotFound, "Impossibile trovare il file", path);
}
jet::Status PathNotFound(const std::string& path) {
  return Make(fserr::kPathNotFound, "Impossibile trovare il percorso", path);
}
jet::Status PermissionDenied(const std::string& path) {
  return Make(fserr::kPermissionDenied, "Accesso negato a", path);
}
jet::Status PathFileAccess(const std::string& path) {
  return Make(fserr::kPathFileAccess, "Errore di accesso al percorso o al file", path);
}
jet::Status InputPastEnd(const std::string& path) {
  return Make(fserr::kInputPastEnd, "Lettura oltre la fine del file", path);
}
jet::Status DiskFull(const std::string& path) {
  return Make(fserr::kDiskFull, "Disco pieno durante la scrittura di", path);
}
jet::Status DeviceIo(const std::string& path, const std::string& detail) {
  return jet::Status::Error(fserr::kDeviceIo, "Errore di I/O su '" + path + "' (" + detail + ").");
}
jet::Status BadFileName(const std::string& path) {
  return Make(fserr::kBadFileName, "Nome di file non valido:", path);
}

// Has the same number as PathFileAccess, 75, so callers can tell the two apart by the description
// alone.
jet::Status NotARegularFile(const std::string& path, const std::string& kind) {
  return jet::Status::Error(fserr::kPathFileAccess, "Errore di accesso al percorso o al file '" +
                                                        path + "': non è un file ma " + kind + ".");
}

// Shares number 70 with PermissionDenied; just the description says that another run holds the
// folder.
jet::Status FolderInUse(const std::string& path) {
  return jet::Status::Error(
      fserr::kPermissionDenied,
      "Accesso negato a '" + path + "': è in uso da un altro aggiornamento in corso.");
}

// DeployFile takes 53 and 76 to mean that no file was there, so an error with another cause must
// not be mapped to FileNotFound or PathNotFound.
jet::Status FromErrno(int error, const std::string& path) {
  switch (error) {
    case ENOENT: return FileNotFound(path);
    case ENOTDIR: return PathNotFound(path);
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY: return PermissionDenied(path);
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY:
    case EBUSY: return PathFileAccess(path);
    case ENOSPC:
#ifdef EDQUOT  // no disk quotas in Windows' C library
    case EDQUOT:
#endif
    // A file beyond the size limit is reported as a full disk too, although space may remain.
    case EFBIG: return DiskFull(path);
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ: return BadFileName(path);
    // Keeps the system's own wording as the detail, so an unforeseen error can still be
    // identified; that part may not be in Italian.
    default: return DeviceIo(path, std::strerror(error));
  }
}

}  // namespace aggiornamento
