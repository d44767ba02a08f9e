// A Tarvigo installation on the test's own drive C: (test_drive.h) and an
// update package in a temporary folder, built with our engine, for the
// end-to-end tests.
//
//   C:\Programmi\Tarvigo\Set\Workspace.set
//   C:\Programmi\Tarvigo\Dati\{Impostazioni.mdb,Reports\,Upgrade\}
//   <tmp>/pacchetto/{Reports.mdb,3*.rpt,TempTarvigo.mdb}
#pragma once

#include <string>
#include <vector>

#include "db/status.h"
#include "db/variant.h"
#include "tests/support/temp_dir.h"
#include "update/file_system.h"
#include "update/support/test_drive.h"

namespace agg::testing {

struct Statement {
  std::string sql;
  std::vector<jet::Variant> params;
};

// Creates a new database at `path` and executes each statement in it.
jet::Status MakeDatabase(const std::string& path, const std::vector<Statement>& statements);

// Each row of a Select as "v1|v2|...": Null as "<null>", numbers in decimal.
jet::Status QueryRows(const std::string& path, const std::string& sql,
                      std::vector<std::string>* rows);

jet::Variant T(const std::string& text);  // a text value
inline const jet::Variant kNull = jet::Null();

class Installation {
 public:
  Installation();

  // Statements that make the usual Stampe: Id counter key, Procedura, Nome,
  // Descrizione memo, Tipo text default "RPT", Copie short default 1, and
  // the index on Procedura and Nome.
  static std::vector<Statement> StampeTable();
  static std::vector<Statement> ReportsTable();  // Report, Procedura, Descrizione
  static Statement PrintRow(jet::Variant procedura, jet::Variant nome, jet::Variant descrizione);
  static Statement CatalogueRow(jet::Variant report, jet::Variant procedura,
                                jet::Variant descrizione);

  // Workspace.set naming `data_folder` (OnDrive is applied to it).
  void WriteSettings(const std::string& data_folder = "C:\\Programmi\\Tarvigo\\Dati");
  jet::Status MakeSettingsDatabase(const std::vector<Statement>& statements);
  jet::Status MakeCatalogue(const std::vector<Statement>& statements);
  jet::Status MakeTemplate();
  void AddPackageReport(const std::string& name);    // its bytes: "new <name>"
  void AddInstalledReport(const std::string& name);  // its bytes: "old <name>"

  // Stampe as "Procedura|Nome|Descrizione|Tipo|Copie", sorted.
  std::vector<std::string> PrintTable() const;
  // Stampe as "Id|Procedura|Nome", in Id order.
  std::vector<std::string> PrintTableIds() const;
  // "name=bytes" of every entry of a folder, sorted; folders as "name/",
  // FIFOs, devices and sockets as "name (not a file)".
  static std::vector<std::string> Files(const std::string& folder);

  const std::string& root() const { return tmp_.path(); }
  // The file system the run uses on the installation's drive.
  std::unique_ptr<aggiornamento::FileSystem> NewFileSystem() const {
    return drive_.NewFileSystem();
  }
  std::string prefix;        // WINEPREFIX ("" on Windows)
  std::string installation;  // host folder of C:\Programmi\Tarvigo
  std::string data;          // host folder of C:\Programmi\Tarvigo\Dati
  std::string package;       // the package folder
  std::string settings_db;   // data + "/Impostazioni.mdb"

 private:
  TempDir tmp_;
  TestDrive drive_;
};

// The judges' view of a database: each returns "" when the tool accepts
// it, or what it said otherwise. A judge that is not there is a failure:
// the result says so (and *ran is false).
std::string JetdbCheck(const std::string& file, bool* ran);
std::string Jet3Verify(const std::string& file, bool* ran);
// The rows of a table as mdb-json / mdb-reader give them, each reduced to
// the listed columns "v1|v2|..." (missing or null: "<null>"), sorted; when
// the peer does not run, one row "failed: <what it said>" and *ran false.
std::vector<std::string> MdbJsonColumns(const std::string& file, const std::string& table,
                                        const std::vector<std::string>& columns, bool* ran);
std::vector<std::string> MdbReaderColumns(const std::string& file, const std::string& table,
                                          const std::vector<std::string>& columns, bool* ran);

}  // namespace agg::testing
