/*
 * Copies a report's catalogue rows into the print table, one row at a time. RegisterReport owns
 * the catalogue cursor and is the only one to move it; for each position it makes a
 * RowRegistration, which reads the current row, finds or adds the target row, fills its columns
 * and saves it. Failures are put in the log with a text naming the step, so no status travels back
 * up.
 */
#include "update/report_registration.h"

#include <memory>

namespace aggiornamento {

namespace {

using jet::Status;
using jet::Variant;

// Pairs a target column with its source; the names differ only for Nome, which is filled from
// Report.
struct ColumnMapping {
  const char* print_table;  // Stampe
  const char* catalogue;    // Reports
};

// In the order the columns are written.
constexpr ColumnMapping kMapping[] = {
    {"Procedura", "Procedura"},
    {"Nome", "Report"},
    {"Descrizione", "Descrizione"},
};

// A value as the lookup compares it: Null is the empty text.
Variant LookupValue(const Variant& v) { return jet::IsNull(v) ? Variant(std::string()) : v; }

// A value as it is written: Null is the blank.
Variant WrittenValue(const Variant& v) { return jet::IsNull(v) ? Variant(std::string(kBlank)) : v; }

// Serves log texts only; a value that holds no string is shown by a fixed phrase.
std::string Quoted(const Variant& v) {
  const std::string* text = std::get_if<std::string>(&v);
  return text != nullptr ? "'" + *text + "'" : "(valore non di testo)";
}

// Handles the row the cursor stands on. It keeps references to the cursor, the settings database
// and the report name, so all must outlive it.
class RowRegistration {
 public:
  RowRegistration(jet::Recordset& catalogue_row, jet::Database& settings, const std::string& report,
                  FailureLog* log)
      : row_(catalogue_row), settings_(settings), report_(report), log_(log) {}

  void Run() {
    Variant procedura, nome;
    if (!Read("Procedura", &procedura) || !Read("Report", &nome)) return;
    // Set only once both key values are read, as it quotes one of them; Read therefore words its
    // own log entries.
    what_ = "Registrazione del report " + report_ + " (procedura " + Quoted(procedura) + ")";
    std::unique_ptr<jet::Recordset> target;
    Status s = settings_.OpenRecordset(kPrintTableLookup, {procedura, nome}, &target);
    if (!s.ok()) return log_->Add(what_ + ", ricerca in Stampe", s);
    if (!OpenRow(*target)) return;
    for (const ColumnMapping& m : kMapping) CopyColumn(m, *target);
    s = target->Update();
    if (!s.ok()) {
      // Ends the pending edit or addition, so that nothing of the unsaved row is kept.
      target->CancelUpdate();
      log_->Add(what_ + ", salvataggio della riga di Stampe", s);
    }
  }

 private:
  bool Read(const char* column, Variant* value) {
    jet::Field* field;
    Status s = row_.Fields(column, &field);
    if (!s.ok()) {
      log_->Add("Registrazione del report " + report_ + ", campo " + column + " del catalogo", s);
      return false;
    }
    *value = LookupValue(field->Value());
    return true;
  }

  // The first matching row for change, or a new one.
  bool OpenRow(jet::Recordset& target) {
    bool found = target.RecordCount() >= 1;
    Status s = found ? target.MoveFirst() : target.AddNew();
    // Edit acts on the current row, hence after MoveFirst; a row begun by AddNew is already open
    // for writing.
    if (s.ok() && found) s = target.Edit();
    if (!s.ok())
      log_->Add(what_ + (found ? ", modifica della riga di Stampe" : ", nuova riga di Stampe"), s);
    return s.ok();
  }

  // The first failing call stops the later ones through s, and its status is logged; Run then goes
  // on with the next column.
  void CopyColumn(const ColumnMapping& m, jet::Recordset& target) {
    jet::Field* from;
    jet::Field* to;
    Status s = row_.Fields(m.catalogue, &from);
    if (s.ok()) s = target.Fields(m.print_table, &to);
    if (s.ok()) s = to->SetValue(WrittenValue(from->Value()));
    if (!s.ok()) log_->Add(what_ + ", campo " + m.print_table, s);
  }

  jet::Recordset& row_;
  jet::Database& settings_;
  const std::string& report_;
  FailureLog* log_;
  std::string what_;
};

}  // namespace

// Without a dot, find gives npos and the whole name is kept; a name starting with a dot gives an
// empty text.
std::string ReportName(const std::string& file_name) {
  return file_name.substr(0, file_name.find('.'));
}

void RegisterReport(jet::Database& catalogue, jet::Database& settings, const std::string& file_name,
                    FailureLog* log) {
  std::string report = ReportName(file_name);
  std::unique_ptr<jet::Recordset> rows;
  Status s = catalogue.OpenRecordset(kCatalogueQuery, {Variant(report)}, &rows);
  if (!s.ok()) return log->Add("Lettura del catalogo per il report " + report, s);
  // A report the catalogue does not list is no failure: nothing is written or logged.
  if (rows->RecordCount() == 0) return;
  s = rows->MoveFirst();
  if (!s.ok()) log->Add("Lettura del catalogo per il report " + report + ", prima riga", s);
  while (!rows->Eof()) {
    RowRegistration(*rows, settings, report, log).Run();
    s = rows->MoveNext();
    if (!s.ok()) {
      // A cursor that cannot advance would give the same row forever.
      return log->Add("Lettura del catalogo per il report " + report + ", riga successiva", s);
    }
  }
}

}  // namespace aggiornamento
