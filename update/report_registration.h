// Report registration: enters one report file of the package into the
// settings database's print table Stampe.
//
// For each row of the catalogue's Reports whose Report equals the report
// name, the first Stampe row with that catalogue row's Procedura and Report
// is changed, or a new row is added, and Procedura, Nome and Descrizione are
// written from the catalogue row, a Null as the blank " ". Values reach the
// engine only as parameters. Nothing is reported to the caller but failures,
// which go to the log; each one abandons only its own step:
// - the catalogue query: nothing is written for this report;
// - reading a catalogue row's Procedura or Report, the lookup, opening the
//   row for change or a new row: this catalogue row is skipped;
// - reading or writing one column: that column keeps its value;
// - saving the row: its pending changes are dropped;
// - moving to the next catalogue row: the registration ends there.
#pragma once

#include <string>

#include "db/dao.h"
#include "update/failure_log.h"

namespace aggiornamento {

inline constexpr char kCatalogueQuery[] = "Select * from Reports where Report = ?";
inline constexpr char kPrintTableLookup[] = "Select * from Stampe where Procedura = ? and Nome = ?";
inline constexpr char kBlank[] = " ";

// The file name up to its first dot: "3abc.new.rpt" → "3abc".
std::string ReportName(const std::string& file_name);

void RegisterReport(jet::Database& catalogue, jet::Database& settings, const std::string& file_name,
                    FailureLog* log);

}  // namespace aggiornamento
