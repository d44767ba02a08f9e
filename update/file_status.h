// Failures of the file layer, numbered as the Basic runtime of a Windows
// desktop numbers them (53 "file not found", 76 "path not found", ...), so
// that a setup failure reads as users of the installed application know it.
// Descriptions are Italian and name the path as the program was given it.
#pragma once

#include <string>

#include "db/status.h"

namespace aggiornamento {

namespace fserr {
inline constexpr int kBadFileName = 52;
inline constexpr int kFileNotFound = 53;
inline constexpr int kDeviceIo = 57;
inline constexpr int kFileExists = 58;
inline constexpr int kDiskFull = 61;
inline constexpr int kInputPastEnd = 62;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kPathFileAccess = 75;
inline constexpr int kPathNotFound = 76;
}  // namespace fserr

jet::Status FileNotFound(const std::string& path);
jet::Status PathNotFound(const std::string& path);
jet::Status PermissionDenied(const std::string& path);
jet::Status PathFileAccess(const std::string& path);
jet::Status InputPastEnd(const std::string& path);
jet::Status DiskFull(const std::string& path);
jet::Status DeviceIo(const std::string& path, const std::string& detail);
jet::Status BadFileName(const std::string& path);
// An entry that is no file to read or write: a FIFO, a device, a socket.
// `kind` says which, as an Italian noun with its article ("una FIFO").
jet::Status NotARegularFile(const std::string& path, const std::string& kind);
// A folder another run of the program holds locked (FileSystem::LockFolder).
jet::Status FolderInUse(const std::string& path);

// The failure of a POSIX call on `path` (errno value `error`) in the terms above.
jet::Status FromErrno(int error, const std::string& path);

}  // namespace aggiornamento
