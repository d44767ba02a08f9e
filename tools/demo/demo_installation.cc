/*
 * Turns a DemoSpec, which holds the rows and files of a demo as plain data, into folders,
 * databases and report files on disk. SmallDemo and ScaledDemo only fill a DemoSpec in memory;
 * BuildDemo does the writing. It starts with MakeLayout, which fixes the paths and creates the
 * folders, because the later steps write into them without creating any. Each database is created,
 * filled and closed by its own builder. The first step that fails ends the build with its Status,
 * and what was written before it stays on disk.
 */
#include "tools/demo/demo_installation.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "db/codepage.h"
#include "db/dao.h"

namespace demo {

namespace {

using jet::Status;
using jet::Variant;
namespace fs = std::filesystem;

constexpr char kCreateStampe[] =
    "Create table Stampe (Id counter, Procedura text(50), Nome text(50), Descrizione memo, "
    "Tipo text(10) default \"RPT\", Copie short default 1, constraint PrimaryKey primary key (Id))";
constexpr char kIndexStampe[] = "Create index ProcNome on Stampe (Procedura, Nome)";
// Only three columns are named: Id is a counter, and Tipo and Copie take the defaults declared in
// kCreateStampe. The marks are filled by position, so the order must match the one
// BuildSettingsDatabase passes.
constexpr char kInsertStampe[] =
    "Insert into Stampe (Procedura, Nome, Descrizione) values (?, ?, ?)";
constexpr char kCreateReports[] =
    "Create table Reports (Report text(50), Procedura text(50), Descrizione text(255))";
constexpr char kIndexReports[] = "Create index Report on Reports (Report)";
constexpr char kInsertReports[] =
    "Insert into Reports (Report, Procedura, Descrizione) values (?, ?, ?)";
constexpr char kCreateTemplate[] =
    "Create table Archivio (Codice text(20) not null, Valore double, constraint PrimaryKey primary "
    "key (Codice))";

Status IoError(const std::string& what, const std::error_code& ec) {
  return Status::Error(jet::err::kDiskIo, what + ": " + ec.message());
}

// Replaces the file if it exists, but does not create its folder. The stream is tested after
// close(), so that a failure while flushing the last buffered bytes is reported too.
Status WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  if (!out) return Status::Error(jet::err::kDiskIo, "Cannot write '" + path + "'.");
  return Status::OK();
}

// Runs the statements in the order given, so a table must come before its index. On success the
// database is left open in `*out` for the caller to fill and close.
Status CreateDatabase(const std::string& path, const std::vector<std::string>& statements,
                      std::unique_ptr<jet::Database>* out) {
  JET_RETURN_IF_ERROR(jet::Database::Create(path, out));
  for (const std::string& sql : statements) JET_RETURN_IF_ERROR((*out)->Execute(sql));
  return Status::OK();
}

Status BuildSettingsDatabase(const std::string& path, const std::vector<PrintRow>& rows) {
  std::unique_ptr<jet::Database> db;
  JET_RETURN_IF_ERROR(CreateDatabase(path, {kCreateStampe, kIndexStampe}, &db));
  for (const PrintRow& r : rows)
    JET_RETURN_IF_ERROR(db->Execute(kInsertStampe, {r.procedura, r.nome, r.descrizione}));
  db->Close();
  return Status::OK();
}

// Values travel as parameters, not as SQL text, so the apostrophe in "Etichette dell'indirizzario"
// needs no escaping and a Null Variant can be passed like any other value.
Status BuildCatalogue(const std::string& path, const std::vector<CatalogueRow>& rows) {
  std::unique_ptr<jet::Database> db;
  JET_RETURN_IF_ERROR(CreateDatabase(path, {kCreateReports, kIndexReports}, &db));
  for (const CatalogueRow& r : rows)
    JET_RETURN_IF_ERROR(db->Execute(kInsertReports, {r.report, r.procedura, r.descrizione}));
  db->Close();
  return Status::OK();
}

Status BuildTemplate(const std::string& path) {
  std::unique_ptr<jet::Database> db;
  JET_RETURN_IF_ERROR(CreateDatabase(path, {kCreateTemplate}, &db));
  JET_RETURN_IF_ERROR(db->Execute("Insert into Archivio (Codice, Valore) values (?, ?)",
                                  {Variant(std::string("VERSIONE")), Variant(3.0)}));
  db->Close();
  return Status::OK();
}

// Eighteen quoted values, one per line, in Windows-1252, the third being
// the data folder; the others are plausible but unused.
Status WriteWorkspaceSet(const std::string& path) {
  const char* values[] = {"Tarvigo",
                          "3.0",
                          kDataFolder,
                          "C:\\Programmi\\Tarvigo\\Archivi",
                          "C:\\Programmi\\Tarvigo\\Modelli",
                          "Città di Prova",
                          "0042",
                          "S",
                          "N",
                          "1",
                          "",
                          "Italiano",
                          "EUR",
                          "#2024-01-01#",
                          "LPT1:",
                          "0",
                          "0",
                          "Fine"};
  std::string utf8;
  // Each value gets quotes and CRLF, and the empty one still takes a line of its own (""), so
  // later values keep their position. Nothing is escaped: a value must not contain a quote mark.
  for (const char* v : values) utf8 += std::string("\"") + v + "\"\r\n";
  std::string ansi;
  // The "à" of "Città di Prova" is two bytes in UTF-8 (C3 A0) and one in Windows-1252 (E0), so the
  // text cannot be written as it stands.
  JET_RETURN_IF_ERROR(jet::CodePage().FromUtf8(utf8, &ansi));
  return WriteBytes(path, ansi);
}

Status WriteReports(const std::string& folder, const std::vector<ReportFile>& files) {
  for (const ReportFile& f : files) JET_RETURN_IF_ERROR(WriteBytes(folder + "/" + f.name, f.bytes));
  return Status::OK();
}

Status MakeLayout(const std::string& root, DemoPaths* paths) {
  paths->prefix = root + "/wine";
  paths->installation = paths->prefix + "/drive_c/Programmi/Tarvigo";
  paths->data = paths->installation + "/Dati";
  paths->package = root + "/pacchetto";
  std::error_code ec;
  for (const std::string& dir :
       {paths->installation + "/Set", paths->data + "/Reports", paths->data + "/Upgrade",
        paths->prefix + "/dosdevices", paths->package}) {
    // Missing parents are made as well, which is why drive_c and the installation folder have no
    // entry of their own. A folder that already exists is not an error.
    fs::create_directories(dir, ec);
    if (ec) return IoError("Cannot create '" + dir + "'", ec);
  }
  // symlink_status looks at the link itself, not at its target, so an existing link is left alone
  // even if it leads nowhere.
  if (!fs::exists(fs::symlink_status(paths->prefix + "/dosdevices/c:"))) {
    // The target is relative to the folder holding the link: from root/wine/dosdevices it leads to
    // root/wine/drive_c, and still does if the whole tree is moved.
    fs::create_directory_symlink("../drive_c", paths->prefix + "/dosdevices/c:", ec);
    if (ec) return IoError("Cannot create the drive link", ec);
  }
  return Status::OK();
}

Variant Text(const std::string& s) { return Variant(s); }

}  // namespace

DemoSpec SmallDemo() {
  DemoSpec d;
  jet::Variant null;
  // "3vendite" appears under three procedures, but Stampe below has it only under Vendite, so one
  // pair meets an existing row and two are new.
  d.catalogue = {
      {Text("3vendite"), Text("Vendite"), Text("Riepilogo vendite mensile")},
      {Text("3vendite"), Text("Magazzino"), Text("Vendite per articolo")},
      {Text("3vendite"), Text("Contabilità"), Text("Ricavi per cliente")},
      {Text("3giacenze"), Text("Magazzino"), Text("Giacenze di fine periodo")},
      {Text("3stgiacacq"), Text("Acquisti"), Text("Giacenze e acquisti")},
      {Text("3etichette"), null, Text("Etichette dell'indirizzario")},
      {Text("3listino"), Text("Vendite"), null},
      {Text("3scadenze"), Text("Contabilità"), Text("")},
  };
  d.stampe = {
      {Text("Vendite"), Text("3vendite"), Text("Versione precedente")},
      {Text("Acquisti"), Text("3stgiacacq"), Text("Da rimuovere")},
      {Text("Acquisti"), Text("3stgiacacq_old"), Text("Da rimuovere anche questa")},
      {Text("Personale"), Text("3presenze"), Text("Foglio presenze")},
  };
  // The names differ from the catalogue on purpose-built points: "3ETICHETTE.RPT" in case,
  // "3scadenze.v2.rpt" by a second dot, and "3nuovo.rpt" by having no catalogue row at all.
  for (const char* name : {"3vendite.rpt", "3giacenze.rpt", "3stgiacacq.rpt", "3ETICHETTE.RPT",
                           "3listino.rpt", "3scadenze.v2.rpt", "3nuovo.rpt"})
    d.package_reports.push_back({name, std::string("report ") + name + " versione 3.0\n"});
  // "3vendite.rpt" is also in the package with other text, so the two copies can be told apart;
  // "3presenze.rpt" exists only here.
  d.installed_reports = {{"3vendite.rpt", "report 3vendite.rpt versione 2.0\n"},
                         {"3presenze.rpt", "report 3presenze.rpt versione 2.0\n"}};
  return d;
}

// With 10 reports, 4 procedures and 40 Stampe rows, the catalogue gets 40 rows and the package 10
// files. Reports 0, 2, 4, 6 and 8 are also installed, with bodies of the same size but different
// bytes, and give Stampe 20 rows; the filler adds the other 20.
DemoSpec ScaledDemo(int reports, int procedures, int stampe_rows, size_t report_bytes) {
  DemoSpec d;
  std::string body(report_bytes, 'r');
  for (int r = 0; r < reports; ++r) {
    std::string name = "3rep" + std::to_string(r);
    for (int p = 0; p < procedures; ++p)
      d.catalogue.push_back({Text(name), Text("Proc" + std::to_string(p)),
                             Text("Descrizione di " + name + " per Proc" + std::to_string(p))});
    d.package_reports.push_back({name + ".rpt", body});
    if (r % 2 == 0) d.installed_reports.push_back({name + ".rpt", std::string(report_bytes, 'o')});
  }
  // Half the package's rows are there already; the rest of Stampe is other reports.
  for (int r = 0; r < reports; r += 2)
    for (int p = 0; p < procedures; ++p)
      d.stampe.push_back(
          {Text("Proc" + std::to_string(p)), Text("3rep" + std::to_string(r)), Text("vecchia")});
  // Counting starts at the rows already present, so `stampe_rows` is a minimum: if the loop above
  // added more, none are removed. The "4altro" names cannot coincide with the "3rep" ones.
  for (int i = static_cast<int>(d.stampe.size()); i < stampe_rows; ++i)
    d.stampe.push_back({Text("Proc" + std::to_string(i % 50)), Text("4altro" + std::to_string(i)),
                        Text("Altra stampa " + std::to_string(i))});
  return d;
}

// `paths` is filled in before the first folder is created, so it is set even when a later step
// fails.
Status BuildDemo(const std::string& root, const DemoSpec& layout, DemoPaths* paths) {
  JET_RETURN_IF_ERROR(MakeLayout(root, paths));
  JET_RETURN_IF_ERROR(WriteWorkspaceSet(paths->installation + "/Set/Workspace.set"));
  JET_RETURN_IF_ERROR(BuildSettingsDatabase(paths->data + "/Impostazioni.mdb", layout.stampe));
  JET_RETURN_IF_ERROR(WriteReports(paths->data + "/Reports", layout.installed_reports));
  JET_RETURN_IF_ERROR(BuildCatalogue(paths->package + "/Reports.mdb", layout.catalogue));
  JET_RETURN_IF_ERROR(WriteReports(paths->package, layout.package_reports));
  return BuildTemplate(paths->package + "/TempTarvigo.mdb");
}

}  // namespace demo
