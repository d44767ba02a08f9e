// A demo installation of Tarvigo and an update package, built with our
// engine, for the demo, the console driver and the benchmark.
//
// Layout under `root`:
//   root/wine/                      a Wine prefix: dosdevices/c: -> ../drive_c
//   root/wine/drive_c/Programmi/Tarvigo/Set/Workspace.set
//   root/wine/drive_c/Programmi/Tarvigo/Dati/ with Impostazioni.mdb, Reports, Upgrade
//   root/pacchetto/                 Reports.mdb, 3*.rpt, TempTarvigo.mdb
// With WINEPREFIX=root/wine the default installation folder
// "C:\Programmi\Tarvigo" finds it; the run starts in root/pacchetto.
#pragma once

#include <string>
#include <vector>

#include "db/status.h"
#include "db/variant.h"

namespace demo {

struct ReportFile {
  std::string name;
  std::string bytes;
};

struct CatalogueRow {  // Reports.mdb, table Reports
  jet::Variant report, procedura, descrizione;
};

struct PrintRow {  // Impostazioni.mdb, table Stampe
  jet::Variant procedura, nome, descrizione;
};

struct DemoSpec {
  std::vector<PrintRow> stampe;  // before the update
  std::vector<CatalogueRow> catalogue;
  std::vector<ReportFile> package_reports;
  std::vector<ReportFile> installed_reports;
};

struct DemoPaths {
  std::string prefix;        // the Wine prefix (WINEPREFIX)
  std::string installation;  // host folder of C:\Programmi\Tarvigo
  std::string data;          // host folder of C:\Programmi\Tarvigo\Dati
  std::string package;       // host folder to run in
};

// The Windows path of the installation and of its data folder.
inline constexpr char kInstallationFolder[] = "C:\\Programmi\\Tarvigo";
inline constexpr char kDataFolder[] = "C:\\Programmi\\Tarvigo\\Dati";

// A few reports under several procedures, with Null, empty, accented and
// apostrophe values, an entry the clean-up removes, an installed older copy.
DemoSpec SmallDemo();

// `reports` report files of `report_bytes` each, `procedures` catalogue rows
// per report, and a Stampe of `stampe_rows` rows (the package's among them).
DemoSpec ScaledDemo(int reports, int procedures, int stampe_rows, size_t report_bytes);

// Builds it all under `root`, which must not hold a demo yet.
jet::Status BuildDemo(const std::string& root, const DemoSpec& layout, DemoPaths* paths);

}  // namespace demo
