// Deployment of one file into the installation, keeping the installed copy
// whenever the new one cannot be put in place.
#pragma once

#include <string>

#include "db/status.h"
#include "update/file_system.h"

namespace aggiornamento {

// Appended to the target's name for the copy in progress. No name the run
// lists (3*.rpt) ends with it.
inline constexpr char kTemporarySuffix[] = ".aggtmp";

// Copies `from` beside `to` under a temporary name, then replaces `to` with
// it in one step. On failure `to` is as before (the installed copy stays, or
// stays absent) and the temporary copy is removed; should that removal fail
// too, *leftover says why. A missing installed copy is not a failure.
jet::Status DeployFile(FileSystem& fs, const std::string& from, const std::string& to,
                       jet::Status* leftover);

}  // namespace aggiornamento
