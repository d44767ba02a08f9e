/*
 * Copies to a temporary name first and swaps it in afterwards, so a copy that breaks off leaves
 * the target alone. The status returned is that of the copy or swap, never of the cleanup.
 */
#include "update/deploy.h"

#include "update/file_status.h"

namespace aggiornamento {

jet::Status DeployFile(FileSystem& fs, const std::string& from, const std::string& to,
                       jet::Status* leftover) {
  *leftover = jet::Status::OK();
  std::string temporary = to + kTemporarySuffix;
  jet::Status status = fs.CopyFile(from, temporary);
  if (status.ok()) status = fs.ReplaceFile(temporary, to);
  if (!status.ok()) {
    jet::Status removed = fs.DeleteTemporary(temporary);
    // The copy may have failed before creating anything, so there is nothing left over to report.
    bool never_made =
        removed.number() == fserr::kFileNotFound || removed.number() == fserr::kPathNotFound;
    if (!removed.ok() && !never_made) *leftover = removed;
  }
  return status;
}

}  // namespace aggiornamento
