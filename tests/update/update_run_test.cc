// The whole update run, end to end: an installation on the test's own drive
// C: and a package, both built with our engine, then every row of Stampe and
// every file checked, and the changed database shown to the other readers.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "db/dao.h"
#include "update/failure_log.h"
#include "update/file_status.h"
#include "update/file_system.h"
#include "update/update_run.h"
#include "update/support/faulty_file_system.h"
#include "update/support/installation.h"
#include "tests/support/child.h"
#include "tests/support/deferred_judge.h"
#include "tests/support/exclusive_holder.h"
#include "tests/support/files.h"
#include "tests/support/peers.h"

namespace aggiornamento {
namespace {

using agg::testing::FaultyFileSystem;
using agg::testing::Installation;
using agg::testing::kNull;
using agg::testing::Op;
using agg::testing::ScopedCurrentFolder;
using agg::testing::Statement;
using agg::testing::T;
using Rows = std::vector<std::string>;
namespace stdfs = std::filesystem;

// Read-only for everyone: the POSIX mode 444, the read-only attribute on Windows.
constexpr stdfs::perms kReadOnly =
    stdfs::perms::owner_read | stdfs::perms::group_read | stdfs::perms::others_read;

// Takes a copy and orders it by bytes, so expected lists can be written in any order and still
// compare equal to a sorted listing.
Rows Sorted(Rows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// mdb-json leaves out zero-length values as it leaves out Nulls.
Rows AsMdbJsonShows(const Rows& rows) {
  // Turns each empty field into <null>, so "Contabilità|3scadenze||RPT|1" becomes
  // "Contabilità|3scadenze|<null>|RPT|1". The result is sorted again because the inserted text can
  // change the order of the rows.
  Rows out;
  for (const std::string& row : rows) {
    std::string shown, field;
    // getline yields no final empty field when the text ends at a separator. The extra "|" gives
    // the last field an end of its own, so an empty one is still seen.
    std::stringstream fields(row + "|");
    while (std::getline(fields, field, '|'))
      shown += (shown.empty() ? "" : "|") + (field.empty() ? "<null>" : field);
    out.push_back(shown);
  }
  return Sorted(out);
}

// Answers the run's questions and keeps what it did: `events` holds the order of the calls,
// `messages` the texts shown. A test may change `folder` before the run to point it at another
// installation.
class RecordingHost : public RunHost {
 public:
  std::string folder = agg::testing::OnDrive("C:\\Programmi\\Tarvigo");
  std::vector<std::string> events;
  std::vector<std::string> messages;

  std::string InstallationFolder() override {
    events.push_back("folder");
    return folder;
  }
  void SetBusy(bool busy) override { events.push_back(busy ? "busy" : "idle"); }
  void ShowMessage(const std::string& text) override {
    events.push_back("message");
    messages.push_back(text);
  }
};

// Id is left out of the insert, so the table's counter gives it. The order in which rows are
// inserted therefore decides their Ids.
Statement StampeRow(const char* procedura, const char* nome, const char* descrizione,
                    const char* tipo = "RPT", int copie = 1) {
  return {"Insert into Stampe (Procedura, Nome, Descrizione, Tipo, Copie) values (?, ?, ?, ?, ?)",
          {T(procedura), T(nome), T(descrizione), T(tipo), jet::Variant(int32_t{copie})}};
}

// The order matters, since tests rely on Ids 1 to 9. Rows 2 to 4 begin with 3stgiacacq in some
// letter case and are what the clean-up deletes. Row 5 is one step shorter and must survive. Row 6
// has no catalogue entry, rows 7 and 8 are a duplicate pair, and row 9 differs from the catalogue
// in letter case only.
std::vector<Statement> StandardStampe() {
  std::vector<Statement> s = Installation::StampeTable();
  for (Statement row :
       {StampeRow("Vendite", "3vendite", "Versione precedente", "SPECIALE", 2),  // Id 1
        StampeRow("Acquisti", "3stgiacacq", "x"),                                // 2
        StampeRow("Acquisti", "3stgiacacqVecchio", "y"),                         // 3
        StampeRow("Acquisti", "3STGIACACQ2", "z"),                               // 4
        StampeRow("Acquisti", "3stgiaca", "w"),                                  // 5
        StampeRow("Personale", "3presenze", "Foglio presenze"),                  // 6
        StampeRow("Vendite", "3doppio", "Prima"),                                // 7
        StampeRow("Vendite", "3doppio", "Seconda"),                              // 8
        StampeRow("VENDITE", "3Listino", "Vecchio listino", "LST", 3)})          // 9
    s.push_back(row);
  return s;
}

// The catalogue; without Descrizione, the same rows with that column left out.
std::vector<Statement> StandardCatalogue(bool with_descrizione = true) {
  // The variant without Descrizione has a column Altro in its place, so the table keeps its width
  // and only the lookup of that field by name fails.
  std::vector<Statement> table = {
      {with_descrizione
           ? "Create table Reports (Report text(50), Procedura text(50), Descrizione text(255))"
           : "Create table Reports (Report text(50), Procedura text(50), Altro text(255))",
       {}}};
  // Drops the third value when the column is missing, so both variants are filled from the one
  // list below.
  auto row = [&](jet::Variant report, jet::Variant procedura, jet::Variant descrizione) {
    if (with_descrizione) return Installation::CatalogueRow(report, procedura, descrizione);
    return Statement{"Insert into Reports (Report, Procedura) values (?, ?)", {report, procedura}};
  };
  // Each entry sets up a case. 3vendite has three procedures: one changes an existing row, two add
  // rows. A Null Procedura or Descrizione ends up as a single blank in Stampe, while an empty
  // Descrizione stays empty. 3listino comes twice for one procedure, and the later text is the one
  // that remains. 3cartella is a folder in the package, and 3altro has no file at all, so neither
  // is registered.
  for (Statement r : {row(T("3vendite"), T("Vendite"), T("Riepilogo vendite")),
                      row(T("3vendite"), T("Magazzino"), T("Vendite per articolo")),
                      row(T("3vendite"), T("Contabilità"), T("Ricavi per cliente")),
                      row(T("3giacenze"), T("Magazzino"), kNull),
                      row(T("3stgiacacq"), T("Acquisti"), T("Giacenze e acquisti")),
                      row(T("3etichette"), kNull, T("Etichette dell'indirizzario")),
                      row(T("3listino"), T("Vendite"), T("")),
                      row(T("3listino"), T("Vendite"), T("Listino prezzi")),
                      row(T("3scadenze"), T("Contabilità"), T("")),
                      row(T("3abc"), T("Vendite"), T("Report con punto")),
                      row(T("3"), T("Vendite"), T("Report di una cifra")),
                      row(T("3l'anno"), T("Contabilità"), T("Bilancio dell'anno")),
                      row(T("3cartella"), T("Vendite"), T("Non registrare")),
                      row(T("3doppio"), T("Vendite"), T("Nuova descrizione")),
                      row(T("3altro"), T("Vendite"), T("Nessun file"))})
    table.push_back(r);
  return table;
}

// Names are matched to the catalogue without regard to letter case and up to the first dot:
// 3ETICHETTE.RPT finds 3etichette, and 3abc.new.rpt finds 3abc. 3senzacatalogo.rpt has no
// catalogue entry, so it is copied but adds no row.
const char* const kPackageReports[] = {
    "3vendite.rpt", "3giacenze.rpt", "3stgiacacq.rpt",    "3ETICHETTE.RPT",
    "3listino.rpt", "3scadenze.rpt", "3abc.new.rpt",      "3.rpt",
    "3l'anno.rpt",  "3doppio.rpt",   "3senzacatalogo.rpt"};

// Stampe before any run, and after a run where everything worked.
const Rows kStampeBefore = Sorted(
    {"Acquisti|3STGIACACQ2|z|RPT|1", "Acquisti|3stgiaca|w|RPT|1", "Acquisti|3stgiacacq|x|RPT|1",
     "Acquisti|3stgiacacqVecchio|y|RPT|1", "Personale|3presenze|Foglio presenze|RPT|1",
     "VENDITE|3Listino|Vecchio listino|LST|3", "Vendite|3doppio|Prima|RPT|1",
     "Vendite|3doppio|Seconda|RPT|1", "Vendite|3vendite|Versione precedente|SPECIALE|2"});
// The nine starting rows less the three the clean-up deletes. This is what remains when nothing
// gets registered afterwards.
const Rows kStampeCleaned =
    Sorted({"Acquisti|3stgiaca|w|RPT|1", "Personale|3presenze|Foglio presenze|RPT|1",
            "VENDITE|3Listino|Vecchio listino|LST|3", "Vendite|3doppio|Prima|RPT|1",
            "Vendite|3doppio|Seconda|RPT|1", "Vendite|3vendite|Versione precedente|SPECIALE|2"});
// Fifteen rows: the six that survive the clean-up and nine new ones. A changed row takes
// Procedura, Nome and Descrizione from the catalogue but keeps its Tipo and Copie, so
// "VENDITE|3Listino|Vecchio listino|LST|3" becomes "Vendite|3listino|Listino prezzi|LST|3". New
// rows get RPT and 1.
const Rows kStampeAfter = Sorted({
    " |3etichette|Etichette dell'indirizzario|RPT|1",
    "Acquisti|3stgiaca|w|RPT|1",
    "Acquisti|3stgiacacq|Giacenze e acquisti|RPT|1",
    "Contabilità|3l'anno|Bilancio dell'anno|RPT|1",
    "Contabilità|3scadenze||RPT|1",
    "Contabilità|3vendite|Ricavi per cliente|RPT|1",
    "Magazzino|3giacenze| |RPT|1",
    "Magazzino|3vendite|Vendite per articolo|RPT|1",
    "Personale|3presenze|Foglio presenze|RPT|1",
    "Vendite|3doppio|Nuova descrizione|RPT|1",
    "Vendite|3doppio|Seconda|RPT|1",
    "Vendite|3listino|Listino prezzi|LST|3",
    "Vendite|3vendite|Riepilogo vendite|SPECIALE|2",
    "Vendite|3|Report di una cifra|RPT|1",
    "Vendite|3abc|Report con punto|RPT|1",
});

// Each entry is a file name, "=" and the file's content. The words old and new in the content tell
// an installed report from one that came from the package.
const Rows kReportsBefore =
    Sorted({"3DOPPIO.RPT=old 3DOPPIO.RPT", "3cartella.rpt=old 3cartella.rpt",
            "3presenze.rpt=old 3presenze.rpt", "3vendite.rpt=old 3vendite.rpt"});
const Rows kReportsAfter = Sorted({
    "3.rpt=new 3.rpt",
    // replaced, and named as in the package
    agg::testing::RenamesByLetterCase() ? "3doppio.rpt=new 3doppio.rpt"
                                        : "3DOPPIO.RPT=new 3doppio.rpt",
    "3ETICHETTE.RPT=new 3ETICHETTE.RPT",
    "3abc.new.rpt=new 3abc.new.rpt",
    "3cartella.rpt=old 3cartella.rpt",  // the package's folder of that name is skipped
    "3giacenze.rpt=new 3giacenze.rpt",
    "3l'anno.rpt=new 3l'anno.rpt",
    "3listino.rpt=new 3listino.rpt",
    "3presenze.rpt=old 3presenze.rpt",
    "3scadenze.rpt=new 3scadenze.rpt",
    "3senzacatalogo.rpt=new 3senzacatalogo.rpt",
    "3stgiacacq.rpt=new 3stgiacacq.rpt",
    "3vendite.rpt=new 3vendite.rpt",
});

#ifndef _WIN32
// Replaces the file at `path` with a FIFO; nothing ever writes into it, so
// whatever opens it for reading and waits, waits for ever.
void MakeFifo(const std::string& path) {
  // mkfifo fails when the name is taken, so the old file goes first. A failed ASSERT here leaves
  // only this function; the calling test carries on with the failure recorded.
  stdfs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}

// Replaces the file at `path` with a link to /dev/zero, which reads without end.
void MakeZeroLink(const std::string& path) {
  // Creating a link fails on an existing name, so the file must be removed beforehand.
  stdfs::remove(path);
  stdfs::create_symlink("/dev/zero", path);
}

// A run that waits on a FIFO or copies without end ends the test process
// instead of hanging it.
struct HangGuard {
  // When the time is up, SIGALRM ends the process by its default action. The 60 seconds cover the
  // guard's whole scope, so a test that loops over cases shares them among all of its cases.
  HangGuard() { ::alarm(60); }
  ~HangGuard() { ::alarm(0); }
};
#else
struct HangGuard {  // no FIFO or device case runs here
  HangGuard() {}
};
#endif

// One installation and package, a file system that can fail on demand, a host.
struct Scenario {
  // The order of these members matters: `wine` is made from `inst`, and `fs` keeps a plain pointer
  // to what `wine` owns. Members are built in this order and destroyed in reverse, so the pointer
  // stays valid for the whole life of `fs`.
  Installation inst;
  std::unique_ptr<FileSystem> wine = inst.NewFileSystem();
  FaultyFileSystem fs{wine.get()};
  RecordingHost host;
  std::string template_bytes;

  // Lays out the installation and the package and stops at the first step that fails. Faults and
  // file changes that depend on existing files must come after this call, since it writes the
  // files. Callers can pass other tables to make the run meet a different database.
  jet::Status Build(std::vector<Statement> stampe = StandardStampe(),
                    std::vector<Statement> catalogue = StandardCatalogue()) {
    inst.WriteSettings();
    JET_RETURN_IF_ERROR(inst.MakeSettingsDatabase(stampe));
    JET_RETURN_IF_ERROR(inst.MakeCatalogue(catalogue));
    JET_RETURN_IF_ERROR(inst.MakeTemplate());
    // Kept so that NewTemplate can compare the deployed template byte for byte, even in a test
    // that later deletes the package's own copy.
    template_bytes = agg::testing::ReadFileBytes(inst.package + "/TempTarvigo.mdb");
    for (const char* name : kPackageReports) inst.AddPackageReport(name);
    // These three must be ignored by the run. The first is a folder whose name fits 3*.rpt, the
    // second has the wrong first digit, and the third has the wrong extension.
    agg::testing::WriteFileBytes(inst.package + "/3cartella.rpt/dentro.txt", "x");
    agg::testing::WriteFileBytes(inst.package + "/4vendite.rpt", "not a report");
    agg::testing::WriteFileBytes(inst.package + "/3vendite.bak", "not a report");
    // 3vendite.rpt and 3DOPPIO.RPT are to be replaced, the latter by a package file spelled in
    // lower case. 3presenze.rpt and 3cartella.rpt have no package file and must stay as they are.
    for (const char* name : {"3vendite.rpt", "3presenze.rpt", "3cartella.rpt", "3DOPPIO.RPT"})
      inst.AddInstalledReport(name);
    // Content that differs from the real template shows whether a run replaced it.
    agg::testing::WriteFileBytes(inst.data + "/Upgrade/TempTarvigo.mdb", "old template");
    return jet::Status::OK();
  }

  // The run names package files relative to the current folder, as in .\3*.rpt, so it has to start
  // inside the package. The former folder is restored on return. Each call makes a new UpdateRun
  // but uses the same `fs` and `host`, so events and messages of repeated runs pile up.
  jet::Status Run() {
    ScopedCurrentFolder cd(inst.package);
    UpdateRun run(&fs);
    return run.Run(host);
  }

  std::string Message() const { return host.messages.empty() ? "<none>" : host.messages.back(); }
  Rows Reports() const { return Installation::Files(inst.data + "/Reports"); }
  Rows Upgrade() const { return Installation::Files(inst.data + "/Upgrade"); }
  Rows NewTemplate() const { return {"TempTarvigo.mdb=" + template_bytes}; }
};

// This is a macro because ASSERT_TRUE returns from the function it stands in. Here that is the
// test itself, which must not go on with a half-built installation. Without further arguments,
// Build uses its default tables.
#define ASSERT_BUILT(scenario, ...)                                                 \
  do {                                                                              \
    jet::Status built_ = (scenario).Build(__VA_ARGS__);                             \
    ASSERT_TRUE(built_.ok()) << "building the installation: " << built_.ToString(); \
  } while (0)

// The plain case in which everything works: calls to the host, rows, Ids, reports and template are
// all compared with the full expected state.
TEST(UpdateRun, RegistersAndDeploysEveryReport) {
  Scenario s;
  ASSERT_BUILT(s);
  // Taken before the run, so the later comparison proves that the package is only read.
  Rows package_before = Installation::Files(s.inst.package);
  ASSERT_TRUE(s.Run().ok());
  // The busy state is set before the installation folder is asked for and cleared before the
  // message appears, so the user does not read the result under a busy pointer.
  EXPECT_EQ(s.host.events, (Rows{"busy", "folder", "idle", "message"}));
  EXPECT_EQ(s.Message(), "Aggiornamento Completato!!");
  EXPECT_EQ(s.inst.PrintTable(), kStampeAfter);
  Rows ids = s.inst.PrintTableIds();
  // Changed rows keep their Id; the first of two matching rows is the one changed.
  EXPECT_EQ(ids[0], "1|Vendite|3vendite");
  // Row 9 was VENDITE|3Listino. It has the catalogue's spelling now but its old Id, which shows it
  // was changed in place and not deleted and added again.
  EXPECT_NE(std::find(ids.begin(), ids.end(), "9|Vendite|3listino"), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), "8|Vendite|3doppio"), ids.end());
  EXPECT_EQ(s.Reports(), kReportsAfter);
  EXPECT_EQ(s.Upgrade(), s.NewTemplate());
  EXPECT_EQ(Installation::Files(s.inst.package), package_before);

  // The other readers accept the changed database and see the same rows.
  bool ran;
  // An empty text is the result expected from both checkers.
  EXPECT_EQ(agg::testing::JetdbCheck(s.inst.settings_db, &ran), "");
  EXPECT_EQ(agg::testing::Jet3Verify(s.inst.settings_db, &ran), "");
  Rows columns = {"Procedura", "Nome", "Descrizione", "Tipo", "Copie"};
  // In this mode the database is handed over together with the row count expected in Stampe,
  // fifteen. The test then returns, because the direct comparisons below would need the readers at
  // once.
  if (agg::testing::JudgesDeferred()) {  // the peers read it afterwards
    for (const char* peer : {"mdb-json", "mdb-reader"}) {
      std::string why;
      EXPECT_TRUE(agg::testing::DeferJudgement(s.inst.settings_db, agg::testing::Verdict::kClean,
                                               &why, peer, "Stampe",
                                               static_cast<long>(kStampeAfter.size())))
          << why;
    }
    return;
  }
  // This reader cannot tell empty from Null, so the expected rows are given the same loss before
  // the comparison.
  EXPECT_EQ(agg::testing::MdbJsonColumns(s.inst.settings_db, "Stampe", columns, &ran),
            AsMdbJsonShows(kStampeAfter));
  if (agg::testing::UsePeer(agg::testing::Peer::kMdbReader)) {
    EXPECT_EQ(agg::testing::MdbReaderColumns(s.inst.settings_db, "Stampe", columns, &ran),
              kStampeAfter);
  }
}

// New rows take their Ids in the order an NTFS listing gives the reports
// (upper-cased names), whatever order the file system lists them in.
TEST(UpdateRun, ReportsAreRegisteredInNtfsListingOrder) {
  // Both listing orders must give the same Ids. In upper case 3ABC comes before 3ETICHETTE, while
  // a plain byte order would put 3ETICHETTE.RPT before 3abc.new.rpt, since capitals sort below
  // small letters.
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "listing reversed" : "listing as the folder gives it");
    Scenario s;
    ASSERT_BUILT(s);
    s.fs.ReverseListings(reversed);
    ASSERT_TRUE(s.Run().ok());
    Rows added;
    for (const std::string& row : s.inst.PrintTableIds()) {
      // stol stops at the first "|", so it reads just the Id. Ids 1 to 9 belong to the starting
      // rows, and anything above is new. The name is what follows the last "|".
      if (std::stol(row) > 9) added.push_back(row.substr(row.rfind('|') + 1));
    }
    // 3vendite appears twice, for Magazzino and Contabilità; its Vendite row existed already as Id
    // 1. 3listino and 3doppio are missing because they changed existing rows.
    EXPECT_EQ(added, (Rows{"3", "3abc", "3etichette", "3giacenze", "3l'anno", "3scadenze",
                           "3stgiacacq", "3vendite", "3vendite"}));
  }
}

// A repeated run must find the rows the first one wrote. Were the lookup to miss any, the table
// would grow and the Ids would differ.
TEST(UpdateRun, ASecondRunChangesTheSameRowsAndAddsNone) {
  Scenario s;
  ASSERT_BUILT(s);
  ASSERT_TRUE(s.Run().ok());
  Rows first = s.inst.PrintTableIds();
  ASSERT_TRUE(s.Run().ok());
  EXPECT_EQ(s.Message(), "Aggiornamento Completato!!");
  EXPECT_EQ(s.inst.PrintTable(), kStampeAfter);
  Rows second = s.inst.PrintTableIds();
  ASSERT_EQ(first.size(), second.size());
  // Only the clean-up's report comes back under a new Id; the row written
  // with the blank for a Null Procedura is found again by the empty text.
  auto without_cleanup = [](Rows rows) {
    // The leading "|" ties the match to the start of the name. The row 3stgiaca is too short to
    // match, so it stays in the comparison.
    rows.erase(std::remove_if(
                   rows.begin(), rows.end(),
                   [](const std::string& r) { return r.find("|3stgiacacq") != std::string::npos; }),
               rows.end());
    return rows;
  };
  EXPECT_EQ(without_cleanup(first), without_cleanup(second));
  // The full lists must differ: the clean-up deleted the 3stgiacacq row again, and registering it
  // gave it a fresh Id. Equal lists would mean that the clean-up had done nothing in the second
  // run.
  EXPECT_NE(first, second);
  EXPECT_EQ(s.Reports(), kReportsAfter);
}

// With nothing to register, the three rows of the clean-up are deleted and none comes back, which
// separates the clean-up from the registration.
TEST(UpdateRun, NoReportInThePackageStillCleansUpAndDeploysTheTemplate) {
  Scenario s;
  ASSERT_BUILT(s);
  for (const char* name : kPackageReports) stdfs::remove(s.inst.package + "/" + name);
  // The folder fits 3*.rpt as well, so it has to go for the listing to be empty.
  stdfs::remove_all(s.inst.package + "/3cartella.rpt");
  ASSERT_TRUE(s.Run().ok());
  EXPECT_EQ(s.Message(), "Aggiornamento Completato!!");
  EXPECT_EQ(s.inst.PrintTable(), kStampeCleaned);
  EXPECT_EQ(s.Reports(), kReportsBefore);
  EXPECT_EQ(s.Upgrade(), s.NewTemplate());
}

// Failures while settings and databases are being opened come back as the run's status, without a
// message to the user. Every case then checks that rows, reports and template are as they were.
TEST(UpdateRun, SetupFailuresEndTheRunBeforeAnyChange) {
  struct Case {
    const char* name;
    std::function<void(Scenario&)> arrange;
    int error;              // 0: any failure
    const char* says = "";  // part of the description
  } cases[] = {
      {"no Workspace.set",
       [](Scenario& s) { stdfs::remove(s.inst.installation + "/Set/Workspace.set"); },
       fserr::kFileNotFound},
      {"no Set folder",
       [](Scenario& s) { s.host.folder = agg::testing::OnDrive("C:\\Programmi\\Altro"); },
       fserr::kPathNotFound},
      {"Workspace.set of three values",
       [](Scenario& s) {
         // Three values are too few: the run reads on for more and meets the end of the file.
         agg::testing::WriteFileBytes(s.inst.installation + "/Set/Workspace.set", "a,b,c\r\n");
       },
       fserr::kInputPastEnd},
      {"settings file unreadable",
       [](Scenario& s) {
         // The file is there and intact; only reading it fails, which tells a device error from a
         // missing file.
         s.fs.Fail(Op::kRead, "Workspace.set", DeviceIo("Workspace.set", "test"));
       },
       fserr::kDeviceIo},
      {"no Reports.mdb", [](Scenario& s) { stdfs::remove(s.inst.package + "/Reports.mdb"); },
       jet::err::kFileNotFound, "Impossibile trovare il file 'Reports.mdb'."},
      {"Reports.mdb damaged",
       [](Scenario& s) {
         // Right name, senseless content. Any error number is accepted here, but the description
         // still has to name the database.
         agg::testing::WriteFileBytes(s.inst.package + "/Reports.mdb", std::string(4096, 'x'));
       },
       0, "'Reports.mdb'"},
      {"no Impostazioni.mdb", [](Scenario& s) { stdfs::remove(s.inst.settings_db); },
       jet::err::kFileNotFound,
       "Impossibile trovare il file 'C:\\Programmi\\Tarvigo\\Dati\\Impostazioni.mdb'."},
      {"data folder missing", [](Scenario& s) { s.inst.WriteSettings("C:\\Programmi\\Nessuna"); },
       fserr::kPathNotFound},
#ifndef _WIN32  // FIFOs and device links are POSIX files
      {"Workspace.set is a FIFO",
       [](Scenario& s) { MakeFifo(s.inst.installation + "/Set/Workspace.set"); },
       fserr::kPathFileAccess,
       "'C:\\Programmi\\Tarvigo\\Set\\Workspace.set': non è un file ma una FIFO"},
      {"Workspace.set is a device",
       [](Scenario& s) { MakeZeroLink(s.inst.installation + "/Set/Workspace.set"); },
       fserr::kPathFileAccess, "Workspace.set': non è un file ma un dispositivo"},
      {"Reports.mdb is a FIFO", [](Scenario& s) { MakeFifo(s.inst.package + "/Reports.mdb"); },
       fserr::kPathFileAccess, "'Reports.mdb': non è un file ma una FIFO"},
      {"Impostazioni.mdb is a FIFO", [](Scenario& s) { MakeFifo(s.inst.settings_db); },
       fserr::kPathFileAccess,
       "'C:\\Programmi\\Tarvigo\\Dati\\Impostazioni.mdb': non è un file ma una FIFO"},
      {"Impostazioni.mdb is a device", [](Scenario& s) { MakeZeroLink(s.inst.settings_db); },
       fserr::kPathFileAccess, "Impostazioni.mdb': non è un file ma un dispositivo"},
#endif
  };
  // One guard for the whole table, so all cases together have to finish within its time.
  HangGuard guard;
  for (const Case& c : cases) {
    // A fresh scenario for each case keeps the damage done by one from reaching the next.
    Scenario s;
    ASSERT_BUILT(s);
    c.arrange(s);
    // Read after `arrange`, because some cases remove or replace the settings database. The run
    // must leave the table reading just as it did at this point.
    Rows stampe = s.inst.PrintTable();
    jet::Status status = s.Run();
    EXPECT_FALSE(status.ok()) << c.name;
    if (c.error != 0) {
      EXPECT_EQ(status.number(), c.error) << c.name << ": " << status.ToString();
    }
    EXPECT_FALSE(status.description().empty()) << c.name;
    // A case without an expected text has "", which is found at position 0 of any string, so this
    // check then passes by itself. Expected paths are shifted to the test's drive first.
    EXPECT_NE(status.description().find(agg::testing::OnDriveInText(c.says)), std::string::npos)
        << c.name << ": " << status.description();
    EXPECT_EQ(status.description().find(s.inst.root()), std::string::npos)
        << c.name << ": " << status.description();
    EXPECT_TRUE(s.host.messages.empty()) << c.name;
    // The busy state is cleared on the failure path too; otherwise the program would stay busy
    // after an error.
    EXPECT_EQ(s.host.events.back(), "idle") << c.name;
    EXPECT_EQ(s.inst.PrintTable(), stampe) << c.name;
    EXPECT_EQ(s.Reports(), kReportsBefore) << c.name;
    EXPECT_EQ(s.Upgrade(), Rows{"TempTarvigo.mdb=old template"}) << c.name;
    // Files opened before the failure must have been closed again, whichever step failed.
    EXPECT_EQ(s.fs.open_files(), 0) << c.name;
  }
}

TEST(UpdateRun, ASettingsDatabaseInExclusiveUseEndsTheRun) {
  Scenario s;
  ASSERT_BUILT(s);
  // The holder must have the database before the run starts. If it did not get it, the run would
  // meet no conflict, hence the assertion on holds().
  agg::testing::ExclusiveHolder other(s.inst.settings_db);
  ASSERT_TRUE(other.holds()) << other.why_not();
  jet::Status status = s.Run();
  // Released before the checks, since PrintTable has to open the same database.
  EXPECT_EQ(other.Release(), 0);
  EXPECT_EQ(status.number(), jet::err::kInUse) << status.ToString();
  EXPECT_EQ(status.description(),
            agg::testing::OnDriveInText(
                "Impossibile utilizzare 'C:\\Programmi\\Tarvigo\\Dati\\Impostazioni.mdb'. File già "
                "in uso."));
  EXPECT_TRUE(s.host.messages.empty());
  EXPECT_EQ(s.inst.PrintTable(), kStampeBefore);
  EXPECT_EQ(s.Reports(), kReportsBefore);
}

// Each failing step of the update phase, and what the run does after it.
TEST(UpdateRun, EachFailingStepIsReportedAndTheRunGoesOn) {
  // From the update phase on, a failing step becomes a line of the completion message and the
  // remaining steps still run. Files says what became of the reports: all replaced, none touched,
  // or all but 3vendite.rpt, the report the copy faults are aimed at.
  enum class Files { kAllDeployed, kNoneDeployed, kAllButVendite };
  struct Case {
    const char* name;
    // Each case calls Build itself and returns its status. Some need other tables, some set a
    // fault beforehand, and others change files that exist only after Build.
    std::function<jet::Status(Scenario&)> arrange;
    std::vector<std::string> message_parts;  // each in the completion message
    Files reports;
    bool template_deployed;
    Rows stampe;  // empty: as after a run where nothing failed
  } cases[] = {
      {"clean-up delete: no print table",
       [](Scenario& s) {
         // Without Stampe the clean-up fails and so does each lookup, yet copying the reports does
         // not depend on either.
         return s.Build({{"Create table Altro (A text(10))", {}}}, StandardCatalogue());
       },
       {"- Eliminazione delle stampe 3stgiacacq* da Stampe: ",
        "- Registrazione del report 3vendite (procedura 'Vendite'), ricerca in Stampe: "},
       Files::kAllDeployed,
       true,
       {}},
      {"listing cannot start",
       [](Scenario& s) {
         // No report is seen at all, so nothing is registered or copied. The clean-up has already
         // been done by then, and the template still follows.
         s.fs.Fail(Op::kStartListing, "3*.rpt", PathNotFound(".\\3*.rpt"));
         return s.Build();
       },
       {"- Elenco dei report .\\3*.rpt: Impossibile trovare il percorso '.\\3*.rpt'. (errore 76)"},
       Files::kNoneDeployed,
       true,
       kStampeCleaned},
      {"catalogue query fails: no Reports table",
       [](Scenario& s) {
         // The catalogue is queried anew for each report. Two reports are expected in the message
         // to show that the first failure does not end the loop.
         return s.Build(StandardStampe(), {{"Create table Cataloghi (Report text(50))", {}}});
       },
       {"- Lettura del catalogo per il report 3vendite: ",
        "- Lettura del catalogo per il report 3abc: "},
       Files::kAllDeployed,
       true,
       kStampeCleaned},
      {"copy of one report fails",
       [](Scenario& s) {
         // A report is first copied to its name plus .aggtmp and only then put in place of the old
         // one. A full disk therefore hits the temporary copy, and the installed report stays
         // whole. Its rows are registered all the same.
         s.fs.Fail(Op::kCopy, "3vendite.rpt", DiskFull("3vendite.rpt.aggtmp"));
         return s.Build();
       },
       {"- Copia di 3vendite.rpt in C:\\Programmi\\Tarvigo\\Dati\\Reports: "
        "Disco pieno durante la scrittura di '3vendite.rpt.aggtmp'. (errore 61)"},
       Files::kAllButVendite,
       true,
       {}},
      {"replacing one report fails",
       [](Scenario& s) {
         // Here the temporary copy succeeds and the last step, putting it in place, is refused.
         // The old report must remain.
         s.fs.Fail(Op::kReplace, "3vendite.rpt", PermissionDenied("3vendite.rpt"));
         return s.Build();
       },
       {"- Copia di 3vendite.rpt in C:\\Programmi\\Tarvigo\\Dati\\Reports: Accesso negato a "
        "'3vendite.rpt'. "
        "(errore 70)"},
       Files::kAllButVendite,
       true,
       {}},
      {"installed report is read-only",
       [](Scenario& s) {
         jet::Status b = s.Build();
         // Set after Build, which writes this file. The run must report the read-only file and
         // leave its content alone rather than clear the attribute and overwrite it.
         stdfs::permissions(s.inst.data + "/Reports/3vendite.rpt", kReadOnly);
         return b;
       },
       {"- Copia di 3vendite.rpt in C:\\Programmi\\Tarvigo\\Dati\\Reports: "
        "Accesso negato a 'C:\\Programmi\\Tarvigo\\Dati\\Reports\\3vendite.rpt'. (errore 70)"},
       Files::kAllButVendite,
       true,
       {}},
#ifndef _WIN32  // FIFOs and device links are POSIX files
      {"a package report is a FIFO",
       [](Scenario& s) {
         jet::Status b = s.Build();
         // The package's report has to exist first, as MakeFifo takes its place. Opening a FIFO
         // for reading would wait for a writer that never comes, so the run has to refuse it by
         // its type.
         MakeFifo(s.inst.package + "/3vendite.rpt");
         return b;
       },
       {"- Copia di 3vendite.rpt in C:\\Programmi\\Tarvigo\\Dati\\Reports: "
        "Errore di accesso al percorso o al file '.\\3vendite.rpt': non è un file ma una FIFO. "
        "(errore 75)"},
       Files::kAllButVendite,
       true,
       {}},
      {"a package report is a link to /dev/zero",
       [](Scenario& s) {
         jet::Status b = s.Build();
         // Copying this one would never reach an end and would fill the disk.
         MakeZeroLink(s.inst.package + "/3vendite.rpt");
         return b;
       },
       {"- Copia di 3vendite.rpt in C:\\Programmi\\Tarvigo\\Dati\\Reports: "
        "Errore di accesso al percorso o al file '.\\3vendite.rpt': non è un file ma un "
        "dispositivo. (errore 75)"},
       Files::kAllButVendite,
       true,
       {}},
      {"the temporary copy's name is taken by a FIFO",
       [](Scenario& s) {
         jet::Status b = s.Build();
         // The deletion has to fail, or the run would clear away the FIFO as a leftover before
         // copying. With it still there, the copy meets a temporary name it cannot use, and both
         // failures appear in the message.
         s.fs.Fail(Op::kDelete, "3vendite.rpt.aggtmp", PermissionDenied("3vendite.rpt.aggtmp"));
         MakeFifo(s.inst.data + "/Reports/3vendite.rpt.aggtmp");
         return b;
       },
       {"- Eliminazione di C:\\Programmi\\Tarvigo\\Dati\\Reports\\3vendite.rpt.aggtmp: ",
        "- Copia di 3vendite.rpt in C:\\Programmi\\Tarvigo\\Dati\\Reports: Errore di accesso al "
        "percorso o al file "
        "'C:\\Programmi\\Tarvigo\\Dati\\Reports\\3vendite.rpt.aggtmp': non è un file ma una FIFO. "
        "(errore 75)"},
       Files::kAllButVendite,
       true,
       {}},
#endif
      {"the settings database may be written by no one",
       [](Scenario& s) {
         jet::Status b = s.Build();
         // Reading still works, so lookups succeed and the failure comes at the saving of each
         // row. The clean-up fails as well, which is why all nine starting rows remain.
         stdfs::permissions(s.inst.settings_db, kReadOnly);
         return b;
       },
       {"- Eliminazione delle stampe 3stgiacacq* da Stampe: Impossibile aggiornare. Il database o "
        "l'oggetto è di "
        "sola lettura. (errore 3027)",
        "), salvataggio della riga di Stampe: Impossibile aggiornare. Il database o l'oggetto è di "
        "sola lettura. "
        "(errore 3027)"},
       Files::kAllDeployed,
       true,
       kStampeBefore},
      {"another run holds the installation and does not go on",
       [](Scenario& s) {
         // Without the lock on the data folder the run changes nothing at all: rows, reports and
         // template stay as they were, and the clean-up and the copies each name the folder in use
         // as their reason.
         s.fs.Fail(Op::kLock, "Dati",
                   FolderInUse(agg::testing::OnDrive("C:\\Programmi\\Tarvigo\\Dati")));
         return s.Build();
       },
       {"- Eliminazione delle stampe 3stgiacacq* da Stampe: Accesso negato a "
        "'C:\\Programmi\\Tarvigo\\Dati': "
        "è in uso da un altro aggiornamento in corso. (errore 70)",
        "- Copia di 3vendite.rpt in C:\\Programmi\\Tarvigo\\Dati\\Reports: Accesso negato a "
        "'C:\\Programmi\\Tarvigo\\Dati': è in uso"},
       Files::kNoneDeployed,
       false,
       kStampeBefore},
      {"no Upgrade subfolder",
       [](Scenario& s) {
         jet::Status b = s.Build();
         // Only the template goes into this folder, so reports and rows are unaffected.
         stdfs::remove_all(s.inst.data + "/Upgrade");
         return b;
       },
       {"- Copia di TempTarvigo.mdb in C:\\Programmi\\Tarvigo\\Dati\\Upgrade: Impossibile trovare "
        "il percorso "
        "'C:\\Programmi\\Tarvigo\\Dati\\Upgrade\\TempTarvigo.mdb.aggtmp'. (errore 76)"},
       Files::kAllDeployed,
       false,
       {}},
      {"no template in the package",
       [](Scenario& s) {
         jet::Status b = s.Build();
         // Removed after Build has read the bytes. The old template must stay when there is no new
         // one to put in its place.
         stdfs::remove(s.inst.package + "/TempTarvigo.mdb");
         return b;
       },
       {"- Copia di TempTarvigo.mdb in C:\\Programmi\\Tarvigo\\Dati\\Upgrade: Impossibile trovare "
        "il file "
        "'.\\TempTarvigo.mdb'. (errore 53)"},
       Files::kAllDeployed,
       false,
       {}},
  };
  HangGuard guard;
  for (const Case& c : cases) {
    Scenario s;
    jet::Status built = c.arrange(s);
    ASSERT_TRUE(built.ok()) << c.name << ": " << built.ToString();
    // The status is ok although steps failed: such failures are told in the message, and a bad
    // status is kept for a run that could not begin its changes.
    ASSERT_TRUE(s.Run().ok()) << c.name;
    std::string message = s.Message();
    // rfind with start 0 can match only at the beginning, so this tests for a prefix.
    EXPECT_EQ(message.rfind("Aggiornamento completato con errori:\n", 0), 0u) << c.name << "\n"
                                                                              << message;
    // A case lists only the lines that mark its fault. Others may follow in the message, as one
    // fault can fail many reports.
    for (const std::string& part : c.message_parts) {
      EXPECT_NE(message.find(agg::testing::OnDriveInText(part)), std::string::npos)
          << c.name << ": no «" << part << "» in\n"
          << message;
    }
    EXPECT_EQ(message.find(s.inst.root()), std::string::npos) << c.name << ": a host path in\n"
                                                              << message;
    // The FIFO from the case of the taken temporary name is still in the folder and is dropped
    // from the list, so that one expected list serves all cases.
    Rows reports = s.Reports();
    reports.erase(std::remove(reports.begin(), reports.end(), "3vendite.rpt.aggtmp (not a file)"),
                  reports.end());
    Rows expected = c.reports == Files::kNoneDeployed ? kReportsBefore : kReportsAfter;
    // The entry is sure to be found, since these cases start from kReportsAfter. Changing new to
    // old keeps the list sorted, as no other entry begins with this name.
    if (c.reports == Files::kAllButVendite)
      *std::find(expected.begin(), expected.end(), "3vendite.rpt=new 3vendite.rpt") =
          "3vendite.rpt=old 3vendite.rpt";
    EXPECT_EQ(reports, expected) << c.name;
    // One case removes this folder, and then there is nothing to list.
    if (stdfs::exists(s.inst.data + "/Upgrade")) {
      EXPECT_EQ(s.Upgrade(),
                c.template_deployed ? s.NewTemplate() : Rows{"TempTarvigo.mdb=old template"})
          << c.name;
    }
    // That case has no Stampe table to print. Comparing with a std::string compares the text and
    // not the two pointers.
    if (c.name != std::string("clean-up delete: no print table")) {
      EXPECT_EQ(s.inst.PrintTable(), c.stampe.empty() ? kStampeAfter : c.stampe) << c.name;
    }
  }
}

// A run stopped in the middle of a copy leaves its temporary copy; the next
// run removes every one, read-only or not, and leaves other names alone.
TEST(UpdateRun, TemporaryCopiesOfAStoppedRunAreRemoved) {
  // 3vendite.rpt.aggtmp would be overwritten by its own copy in any case. 3tolto.rpt.aggtmp is the
  // sharper test: no report of the package uses that name, so only a sweep over the folder can
  // remove it.
  Scenario s;
  ASSERT_BUILT(s);
  const std::string reports = s.inst.data + "/Reports/", upgrade = s.inst.data + "/Upgrade/";
  agg::testing::WriteFileBytes(reports + "3vendite.rpt.aggtmp", "part of a copy");
  agg::testing::WriteFileBytes(reports + "3tolto.rpt.aggtmp", "a report no longer in the package");
  stdfs::permissions(reports + "3tolto.rpt.aggtmp", kReadOnly);
  // Ends like a temporary copy but lacks the form 3*.rpt in front, so it has to survive.
  agg::testing::WriteFileBytes(reports + "altro.aggtmp", "not the program's");
  agg::testing::WriteFileBytes(upgrade + "TempTarvigo.mdb.aggtmp", "part of a template");
  ASSERT_TRUE(s.Run().ok());
  EXPECT_EQ(s.Message(), "Aggiornamento Completato!!");
  // Nothing but the foreign file is added to the usual result, so a temporary copy left behind
  // would make the lists differ.
  Rows expected = kReportsAfter;
  expected.push_back("altro.aggtmp=not the program's");
  EXPECT_EQ(s.Reports(), Sorted(expected));
  EXPECT_EQ(s.Upgrade(), s.NewTemplate());
}

// A whole run in a process of its own: waits for the file `go`, runs the
// update on the package folder's installation and writes its completion
// message (or its failure) to the last argument's file.
int UpdateRunChild(const std::vector<std::string>& args) {
  // The five arguments are the start signal's file, the package folder, the Wine prefix, the
  // installation folder as the host answers it, and the file for the result. The codes 2 and 3
  // tell wrong arguments from a signal that did not come.
  if (args.size() != 5) return 2;
  if (!agg::testing::WaitForFile(args[0], nullptr)) return 3;
  ScopedCurrentFolder cd(args[1]);
#ifdef _WIN32
  std::unique_ptr<FileSystem> fs = NewHostFileSystem();
#else
  // Each process makes its own file system object, so the two runs share only what is on the disk.
  std::unique_ptr<FileSystem> fs = NewWineFileSystem(args[2]);
#endif
  RecordingHost host;
  host.folder = args[3];
  jet::Status status = UpdateRun(fs.get()).Run(host);
  // A run that succeeds has shown a message, so back() has something to return. A failed run shows
  // none, and its status is written instead.
  agg::testing::WriteFileBytes(args[4], status.ok() ? host.messages.back() : status.ToString());
  return 0;
}
// The name must be the one given to ChildCommand in the test below.
const agg::testing::ChildMode kUpdateRunChild("update-run", &UpdateRunChild);

// Two runs at once on one installation, from two processes: each report's
// lookup and write of its Stampe rows is not interleaved with the other
// run's, so no row is added twice and neither run reports a failure that is
// not one.
TEST(UpdateRun, TwoRunsAtOnceAddEachRowOnceAndFailNothing) {
  // 300 reports with two procedures each make 600 rows, enough work for the two runs to overlap
  // for a good while.
  constexpr int kReports = 300;
  Scenario s;
  // Build is not used, since its standard rows and reports would blur the counts. Stampe starts
  // empty, so each row found later was added by one of the two runs.
  std::vector<Statement> catalogue = Installation::ReportsTable();
  for (int r = 0; r < kReports; ++r) {
    for (const char* procedura : {"Vendite", "Magazzino"})
      catalogue.push_back(
          Installation::CatalogueRow(T("3r" + std::to_string(r)), T(procedura), T("Stampa")));
  }
  s.inst.WriteSettings();
  ASSERT_TRUE(s.inst.MakeSettingsDatabase(Installation::StampeTable()).ok());
  ASSERT_TRUE(s.inst.MakeCatalogue(catalogue).ok());
  ASSERT_TRUE(s.inst.MakeTemplate().ok());
  for (int r = 0; r < kReports; ++r) s.inst.AddPackageReport("3r" + std::to_string(r) + ".rpt");

  // Both children wait for this file, so it must not exist before both have been started.
  const std::string go = s.inst.root() + "/go";
  std::vector<std::unique_ptr<agg::testing::BackgroundProgram>> runs;
  for (int i = 0; i < 2; ++i) {
    runs.push_back(std::make_unique<agg::testing::BackgroundProgram>(agg::testing::ChildCommand(
        "update-run", {go, s.inst.package, s.inst.prefix, s.host.folder,
                       s.inst.root() + "/message" + std::to_string(i)})));
  }
  agg::testing::SignalFile(go, "go");  // both start together
  // Both processes must have ended before their result files and the database are read.
  for (auto& run : runs) EXPECT_EQ(run->Wait().exit_code, 0) << run->Wait().err;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(agg::testing::ReadFileBytes(s.inst.root() + "/message" + std::to_string(i)),
              "Aggiornamento Completato!!")
        << "run " << i;
  }
  Rows rows = s.inst.PrintTable();
  // 600 rows, not 1200: whichever run came second found the other's rows and changed them instead
  // of adding its own.
  EXPECT_EQ(rows.size(), size_t{2 * kReports});
  // Looks at neighbours only, which is enough because the rows are sorted. They carry no Id, so a
  // row added twice shows up as two equal texts.
  EXPECT_EQ(std::adjacent_find(rows.begin(), rows.end()), rows.end()) << "a row added twice";
  Rows reports = s.Reports();
  // Exactly one file for each report also means that neither run left a temporary copy behind.
  EXPECT_EQ(reports.size(), size_t{kReports});
  bool ran;
  EXPECT_EQ(agg::testing::JetdbCheck(s.inst.settings_db, &ran), "");
}

TEST(UpdateRun, ALastingListingFailureEndsTheLoop) {
  Scenario s;
  ASSERT_BUILT(s);
  // The first two calls succeed, and from the third on each one fails. A loop that skipped the
  // failed entry and asked again would never end.
  s.fs.Fail(Op::kNext, ".\\3*.rpt", DeviceIo(".\\3*.rpt", "test"), /*skip=*/2);
  ASSERT_TRUE(s.Run().ok());
  long nexts = std::count_if(s.fs.calls().begin(), s.fs.calls().end(),
                             [](const std::string& c) { return c == "next .\\3*.rpt"; });
  EXPECT_EQ(nexts, 3);  // two entries, then the failure ends the loop
  EXPECT_NE(s.Message().find(
                "- Elenco dei report .\\3*.rpt: Errore di I/O su '.\\3*.rpt' (test). (errore 57)"),
            std::string::npos);
  EXPECT_EQ(s.Upgrade(), s.NewTemplate());
}

TEST(UpdateRun, NoReportsSubfolderDeploysNoReportButTheTemplate) {
  Scenario s;
  ASSERT_BUILT(s);
  // Registration and template do not need this folder. Each copy fails at creating its temporary
  // file, which is why the expected path ends in .aggtmp.
  stdfs::remove_all(s.inst.data + "/Reports");
  ASSERT_TRUE(s.Run().ok());
  std::string message = s.Message();
  for (const char* name : {"3vendite.rpt", "3abc.new.rpt"})
    EXPECT_NE(message.find(agg::testing::OnDriveInText(
                  std::string("- Copia di ") + name +
                  " in C:\\Programmi\\Tarvigo\\Dati\\Reports: Impossibile trovare il percorso "
                  "'C:\\Programmi\\Tarvigo\\Dati\\Reports\\" +
                  name + ".aggtmp'. (errore 76)")),
              std::string::npos)
        << message;
  EXPECT_EQ(message.find("3cartella"), std::string::npos);  // a skipped folder is no failure
  EXPECT_EQ(s.inst.PrintTable(), kStampeAfter);
  EXPECT_EQ(s.Upgrade(), s.NewTemplate());
}

TEST(UpdateRun, RegistrationFailuresSkipOnlyTheirOwnStep) {
  // Codice may not be Null and has no default, and the run does not fill it. A new row thus fails
  // when saved, while the existing row already holds C1 and can be changed.
  std::vector<Statement> required = {
      {"Create table Stampe (Id counter, Procedura text(50), Nome text(50), Descrizione memo, "
       "Tipo text(10) default \"RPT\", Copie short default 1, Codice text(10) not null, "
       "constraint PrimaryKey primary key (Id))",
       {}},
      {"Insert into Stampe (Procedura, Nome, Descrizione, Codice) values (?, ?, ?, ?)",
       {T("Vendite"), T("3vendite"), T("Versione precedente"), T("C1")}}};
  struct Case {
    const char* name;
    std::vector<Statement> stampe;
    std::vector<Statement> catalogue;
    std::vector<std::string> message_parts;
    // In the first case only Descrizione is lost: 3listino still takes the catalogue's spelling
    // but keeps "Vecchio listino", and new rows show <null>. In the second only the existing row
    // remains, with its new description.
    Rows stampe_after;
  } cases[] = {
      {"catalogue without Descrizione: new rows keep the default, changed rows their description",
       StandardStampe(),
       StandardCatalogue(false),
       {"- Registrazione del report 3vendite (procedura 'Vendite'), campo Descrizione: Elemento "
        "non trovato "
        "nell'insieme: campo 'Descrizione'. (errore 3265)"},
       {" |3etichette|<null>|RPT|1", "Acquisti|3stgiaca|w|RPT|1",
        "Acquisti|3stgiacacq|<null>|RPT|1", "Contabilità|3l'anno|<null>|RPT|1",
        "Contabilità|3scadenze|<null>|RPT|1", "Contabilità|3vendite|<null>|RPT|1",
        "Magazzino|3giacenze|<null>|RPT|1", "Magazzino|3vendite|<null>|RPT|1",
        "Personale|3presenze|Foglio presenze|RPT|1", "Vendite|3doppio|Prima|RPT|1",
        "Vendite|3doppio|Seconda|RPT|1", "Vendite|3listino|Vecchio listino|LST|3",
        "Vendite|3vendite|Versione precedente|SPECIALE|2", "Vendite|3|<null>|RPT|1",
        "Vendite|3abc|<null>|RPT|1"}},
      {"a required column: new rows are not saved, changed rows are",
       required,
       StandardCatalogue(),
       {"- Registrazione del report 3vendite (procedura 'Magazzino'), salvataggio della riga di "
        "Stampe: "
        "Il campo 'Stampe.Codice' non può contenere un valore Null poiché la proprietà Required "
        "per questo campo "
        "è impostata a True. Immettere un valore nel campo. (errore 3314)"},
       {"Vendite|3vendite|Riepilogo vendite|RPT|1"}},
  };
  // Both cases fail within the registration of single rows, so the run as a whole is ok and the
  // files are deployed in full.
  for (const Case& c : cases) {
    Scenario s;
    jet::Status built = s.Build(c.stampe, c.catalogue);
    ASSERT_TRUE(built.ok()) << c.name << ": " << built.ToString();
    ASSERT_TRUE(s.Run().ok()) << c.name;
    for (const std::string& part : c.message_parts)
      EXPECT_NE(s.Message().find(part), std::string::npos) << c.name << ": no «" << part << "» in\n"
                                                           << s.Message();
    EXPECT_EQ(s.Reports(), kReportsAfter) << c.name;
    // The expected rows are listed by hand in another order than bytes give, so they are sorted
    // before the comparison.
    EXPECT_EQ(s.inst.PrintTable(), Sorted(c.stampe_after)) << c.name;
  }
}

}  // namespace
}  // namespace aggiornamento
