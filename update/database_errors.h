// Database failures in the users' language: the engine describes its
// failures in English and names a database by the path it was opened with
// on the host; the run shows them in Italian, with the path as the run
// formed it ("C:\Programmi\Tarvigo\Dati\Impostazioni.mdb", "Reports.mdb").
// The tools (jetdb) keep the engine's English.
#pragma once

#include <string>

#include "db/status.h"

namespace aggiornamento {

// Whether `number` is one of the database engine's (Jet's range).
bool IsDatabaseError(int number);

// `status`, when it is the engine's, with the same number and the Italian
// description: Jet's own text for the numbers the run can meet (3024 "Impossibile
// trovare il file '…'.", 3044, 3045, 3049, 3343, 3051, 3027, 3022, 3314),
// a plain Italian one for the others, the database named by
// `windows_path`. Other statuses (the file layer's, already Italian) are
// returned as they are.
jet::Status InItalian(const jet::Status& status, const std::string& windows_path);

}  // namespace aggiornamento
