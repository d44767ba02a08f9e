/*
 * Builds the folders, databases and report files that an update run works on, and reads them back
 * as plain text for comparison. The constructor makes only folders; databases, settings and
 * reports come from the Make, Write and Add methods, so a test can leave any of them out. Database
 * rows become "v1|v2" strings, whether they come from the engine or from an outside tool. Readers
 * that return rows put an error or failure into the result as a row, so a failed comparison prints
 * the reason.
 */
#include "update/support/installation.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "db/dao.h"
#include "tests/support/files.h"
#include "tests/support/peers.h"

namespace agg::testing {

namespace fs = std::filesystem;
using jet::Status;
using jet::Variant;

namespace {

std::string Text(const Variant& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using X = std::decay_t<decltype(x)>;
        // The order of the branches matters: bool is an integral type too, and below that branch
        // it would print as 1 or 0 rather than True or False.
        if constexpr (std::is_same_v<X, jet::Null>)
          return "<null>";
        else if constexpr (std::is_same_v<X, std::string>)
          return x;
        else if constexpr (std::is_same_v<X, bool>)
          return x ? "True" : "False";
        else if constexpr (std::is_integral_v<X>)
          return std::to_string(static_cast<long long>(x));
        else if constexpr (std::is_floating_point_v<X>) {
          // The stream's default of six significant digits applies: 2.5 stays 2.5, but 1234567.0
          // becomes 1.23457e+06.
          std::ostringstream s;
          s << x;
          return s.str();
        } else
          return "<?>";
      },
      v);
}

// Strings are taken without the quotes that dump would add, so a text reads the same here as in
// QueryRows.
std::string JsonText(const nlohmann::json& j) {
  if (j.is_null()) return "<null>";
  if (j.is_string()) return j.get<std::string>();
  return j.dump();
}

// The rows reduced to `columns`, sorted; or what the peer said.
std::vector<std::string> Reduced(const std::vector<nlohmann::json>& lines,
                                 const std::string& failure,
                                 const std::vector<std::string>& columns, bool* ran) {
  *ran = failure.empty();
  // The failure takes the place of the rows, so a tool that did not run cannot pass for an empty
  // table.
  if (!*ran) return {"failed: " + failure};
  std::vector<std::string> rows;
  for (const nlohmann::json& j : lines) {
    std::string row;
    for (size_t i = 0; i < columns.size(); ++i)
      row += (i ? "|" : "") + (j.is_object() && j.contains(columns[i]) ? JsonText(j[columns[i]])
                                                                       : std::string("<null>"));
    rows.push_back(row);
  }
  // Sorted so that the order in which a tool lists the rows does not matter.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// "" when the program accepts the file; otherwise all it said.
std::string Verdict(const Command& command) {
  CommandResult r = RunProgram(command);
  return r.ok() ? "" : r.out + r.err;
}

}  // namespace

Variant T(const std::string& text) { return Variant(text); }

// Stops at the first statement that fails; those before it have already been executed.
Status MakeDatabase(const std::string& path, const std::vector<Statement>& statements) {
  std::unique_ptr<jet::Database> db;
  JET_RETURN_IF_ERROR(jet::Database::Create(path, &db));
  for (const Statement& s : statements) {
    Status st = db->Execute(s.sql, s.params);
    // Keeps the error number and adds the SQL, which tells the failing statement from the others
    // in the list.
    if (!st.ok()) return Status::Error(st.number(), st.description() + " [" + s.sql + "]");
  }
  db->Close();
  return Status::OK();
}

Status QueryRows(const std::string& path, const std::string& sql, std::vector<std::string>* rows) {
  std::unique_ptr<jet::Database> db;
  JET_RETURN_IF_ERROR(jet::Database::Open(path, &db));
  std::unique_ptr<jet::Recordset> rs;
  JET_RETURN_IF_ERROR(db->OpenRecordset(sql, &rs));
  // Cleared only once the query is open, so a failure before this leaves the caller's rows as they
  // were. A failure while moving leaves the rows read so far.
  rows->clear();
  // An empty result returns here, so MoveFirst is called only when there is a row to go to.
  if (rs->RecordCount() == 0) return Status::OK();
  JET_RETURN_IF_ERROR(rs->MoveFirst());
  while (!rs->Eof()) {
    std::string row;
    for (size_t i = 0; i < rs->FieldCount(); ++i)
      row += (i ? "|" : "") + Text(rs->FieldAt(i)->Value());
    rows->push_back(row);
    JET_RETURN_IF_ERROR(rs->MoveNext());
  }
  return Status::OK();
}

// The paths build on one another, so the order of the assignments matters. settings_db is just a
// name until MakeSettingsDatabase creates the file.
Installation::Installation() {
  prefix = drive_.prefix();
  installation = drive_.c() + "/Programmi/Tarvigo";
  data = installation + "/Dati";
  package = tmp_.path() + "/pacchetto";
  settings_db = data + "/Impostazioni.mdb";
  for (const std::string& dir :
       {installation + "/Set", data + "/Reports", data + "/Upgrade", package})
    fs::create_directories(dir);
}

// The table comes first, since the index statement needs it; both must run in this order.
std::vector<Statement> Installation::StampeTable() {
  return {{"Create table Stampe (Id counter, Procedura text(50), Nome text(50), Descrizione memo, "
           "Tipo text(10) default \"RPT\", Copie short default 1, constraint PrimaryKey primary "
           "key (Id))",
           {}},
          {"Create index ProcNome on Stampe (Procedura, Nome)", {}}};
}

std::vector<Statement> Installation::ReportsTable() {
  return {
      {"Create table Reports (Report text(50), Procedura text(50), Descrizione text(255))", {}}};
}

// Id, Tipo and Copie are left out, so the counter and the defaults "RPT" and 1 fill them. The
// values are parameters, so apostrophes need no escaping and Null can be passed.
Statement Installation::PrintRow(Variant procedura, Variant nome, Variant descrizione) {
  return {"Insert into Stampe (Procedura, Nome, Descrizione) values (?, ?, ?)",
          {std::move(procedura), std::move(nome), std::move(descrizione)}};
}

Statement Installation::CatalogueRow(Variant report, Variant procedura, Variant descrizione) {
  return {"Insert into Reports (Report, Procedura, Descrizione) values (?, ?, ?)",
          {std::move(report), std::move(procedura), std::move(descrizione)}};
}

void Installation::WriteSettings(const std::string& data_folder) {
  // The data folder is the third value, and v4 to v18 bring the total to the eighteen that the
  // settings reader requires. The quotes keep a comma or outer blanks in the folder name part of
  // the value.
  std::string text = "\"Tarvigo\",\"3.0\",\"" + OnDrive(data_folder) + "\"";
  for (int i = 4; i <= 18; ++i) text += ",\"v" + std::to_string(i) + "\"";
  WriteFileBytes(installation + "/Set/Workspace.set", text + "\r\n");
}

Status Installation::MakeSettingsDatabase(const std::vector<Statement>& statements) {
  return MakeDatabase(settings_db, statements);
}

Status Installation::MakeCatalogue(const std::vector<Statement>& statements) {
  return MakeDatabase(package + "/Reports.mdb", statements);
}

Status Installation::MakeTemplate() {
  return MakeDatabase(package + "/TempTarvigo.mdb",
                      {{"Create table Versione (Numero text(10))", {}},
                       {"Insert into Versione (Numero) values (?)", {T("3.0")}}});
}

void Installation::AddPackageReport(const std::string& name) {
  // AddPackageReport("3abc.rpt") writes "new 3abc.rpt", while the installed one holds "old
  // 3abc.rpt". Files() therefore shows which of the two is in a folder.
  WriteFileBytes(package + "/" + name, "new " + name);
}

void Installation::AddInstalledReport(const std::string& name) {
  WriteFileBytes(data + "/Reports/" + name, "old " + name);
}

std::vector<std::string> Installation::PrintTable() const {
  std::vector<std::string> rows;
  Status s =
      QueryRows(settings_db, "Select Procedura, Nome, Descrizione, Tipo, Copie from Stampe", &rows);
  if (!s.ok()) return {"error: " + s.ToString()};
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<std::string> Installation::PrintTableIds() const {
  std::vector<std::string> rows;
  Status s = QueryRows(settings_db, "Select Id, Procedura, Nome from Stampe", &rows);
  // Must return before the sort, because std::stol throws on a row that does not begin with a
  // number.
  if (!s.ok()) return {"error: " + s.ToString()};
  // stol stops at the first '|', so "10|P|N" counts as 10 and follows "9|P|N"; compared as text it
  // would come first.
  std::sort(rows.begin(), rows.end(),
            [](const std::string& a, const std::string& b) { return std::stol(a) < std::stol(b); });
  return rows;
}

std::vector<std::string> Installation::Files(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  // With the error code a folder that cannot be opened gives no entries instead of an exception,
  // so the result is empty.
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    std::string name = e.path().filename().string();
    if (e.is_directory()) {
      files.push_back(name + "/");
    } else if (!e.is_regular_file()) {
      files.push_back(name + " (not a file)");  // reading a FIFO would wait
    } else {
      files.push_back(name + "=" + ReadFileBytes(e.path().string()));
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string JetdbCheck(const std::string& file, bool* ran) {
  std::string jetdb = JetdbPath();
  *ran = fs::exists(jetdb);
  if (!*ran) return "jetdb is not built at " + jetdb;
  Command command;
  command.argv = {jetdb, "check", file};
  command.stderr_to_stdout = true;
  // A fixed locale keeps the tool's text independent of the one the tests run in.
  command.environment = {{"LC_ALL", "C.UTF-8"}};
  return Verdict(command);
}

std::string Jet3Verify(const std::string& file, bool* ran) {
  *ran = fs::exists(JET3_VERIFY);
  // JET3_VERIFY must be a string literal, as it is joined to the text before it at compile time.
  if (!*ran) return "jet3verify is not at " JET3_VERIFY;
  std::string out;
  return RunVerifier(file, &out) == 0 ? "" : out;
}

std::vector<std::string> MdbJsonColumns(const std::string& file, const std::string& table,
                                        const std::vector<std::string>& columns, bool* ran) {
  std::string failure;
  // A failure of the tool arrives in `failure`, which Reduced turns into the single "failed: " row
  // and a false *ran.
  std::vector<nlohmann::json> lines = MdbJsonRows(file, table, &failure);
  return Reduced(lines, failure, columns, ran);
}

std::vector<std::string> MdbReaderColumns(const std::string& file, const std::string& table,
                                          const std::vector<std::string>& columns, bool* ran) {
  std::string failure;
  std::vector<nlohmann::json> lines = MdbReaderRows(file, table, &failure);
  return Reduced(lines, failure, columns, ran);
}

}  // namespace agg::testing
