// The update run while another user, following Jet's locking protocol
// (tests/support/jet_peer), has Impostazioni.mdb open, as the installed
// application would while someone works in it: a write lock on Stampe's
// data page (a user editing a print entry) is waited for, then each step it
// stops is listed with the holder's names and nothing is written under it;
// a lock let go within the wait lets the run go on; an exclusive holder
// stops the run before it changes anything. Each time the .ldb is left as
// Jet leaves it.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/dao.h"
#include "db/schema/jet_file.h"
#include "tests/support/files.h"
#include "tests/support/jet_peer/jet_peer_client.h"
#include "update/support/installation.h"
#include "update/update_run.h"

namespace aggiornamento {
namespace {

using agg::testing::FileExists;
using agg::testing::Installation;
using agg::testing::JetPeer;
using agg::testing::PeerOk;
using agg::testing::Statement;
using agg::testing::T;
using Rows = std::vector<std::string>;

// Jet's wait for a busy lock (LockRetry 20 x LockDelay 100 ms), which the
// run does not change.
constexpr int kJetLockWaitMs = 20 * 100;

const char kHolder[] = "bloccato dall'utente 'Rossi' sul computer 'PC-ROSSI'";

class Host : public RunHost {
 public:
  std::string folder = agg::testing::OnDrive("C:\\Programmi\\Tarvigo");
  std::vector<std::string> messages;
  std::string InstallationFolder() override { return folder; }
  void SetBusy(bool) override {}
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
};

Statement StampeRow(const char* procedura, const char* nome, const char* descrizione) {
  return {"Insert into Stampe (Procedura, Nome, Descrizione) values (?, ?, ?)",
          {T(procedura), T(nome), T(descrizione)}};
}

// Stampe with a row the run changes, one its clean-up removes and one it
// leaves, all on one data page; a catalogue that changes the first and
// adds another; both reports in the package.
void MakeInstallation(Installation* inst) {
  inst->WriteSettings();
  std::vector<Statement> stampe = Installation::StampeTable();
  for (Statement row : {StampeRow("Vendite", "3vendite", "Versione precedente"),
                        StampeRow("Acquisti", "3stgiacacq", "da eliminare"),
                        StampeRow("Personale", "3presenze", "Foglio presenze")})
    stampe.push_back(row);
  ASSERT_TRUE(inst->MakeSettingsDatabase(stampe).ok());
  ASSERT_TRUE(inst->MakeCatalogue(
                      {{"Create table Reports (Report text(50), Procedura text(50), "
                        "Descrizione text(255))",
                        {}},
                       Installation::CatalogueRow(T("3vendite"), T("Vendite"), T("Riepilogo")),
                       Installation::CatalogueRow(T("3giacenze"), T("Magazzino"), T("Giacenze"))})
                  .ok());
  ASSERT_TRUE(inst->MakeTemplate().ok());
  inst->AddPackageReport("3vendite.rpt");
  inst->AddPackageReport("3giacenze.rpt");
}

const Rows kStampeBefore = {"Acquisti|3stgiacacq|da eliminare|RPT|1",
                            "Personale|3presenze|Foglio presenze|RPT|1",
                            "Vendite|3vendite|Versione precedente|RPT|1"};
const Rows kStampeUpdated = {"Magazzino|3giacenze|Giacenze|RPT|1",
                             "Personale|3presenze|Foglio presenze|RPT|1",
                             "Vendite|3vendite|Riepilogo|RPT|1"};

// Stampe's data pages, read through the engine's table layer.
jet::Status StampePages(const std::string& mdb, std::vector<uint32_t>* pages) {
  jet::FileOptions fo;
  fo.read_only = true;
  std::unique_ptr<jet::JetFile> file;
  JET_RETURN_IF_ERROR(jet::JetFile::Open(mdb, fo, &file));
  std::unique_ptr<jet::Table> table;
  JET_RETURN_IF_ERROR(file->OpenTable("Stampe", &table));
  auto cursor = table->NewCursor();
  for (bool has = true;;) {
    JET_RETURN_IF_ERROR(cursor->Next(&has));
    if (!has) return jet::Status::OK();
    if (pages->empty() || pages->back() != cursor->row_id().page)
      pages->push_back(cursor->row_id().page);
  }
}

uint32_t StampePage(const Installation& inst) {
  std::vector<uint32_t> pages;
  jet::Status s = StampePages(inst.settings_db, &pages);
  EXPECT_TRUE(s.ok()) << s.ToString();
  EXPECT_EQ(pages.size(), 1u) << "three short rows share one data page";
  return pages.empty() ? 0 : pages[0];
}

std::string PageBytes(const std::string& mdb, uint32_t page) {
  return agg::testing::ReadFileBytes(mdb).substr(size_t{page} * jet::kPageSize, jet::kPageSize);
}

// One run from the package folder, and how long it took.
jet::Status RunUpdate(const Installation& inst, Host* host, long* took_ms) {
  auto start = std::chrono::steady_clock::now();
  jet::Status s;
  {
    agg::testing::ScopedCurrentFolder cd(inst.package);
    std::unique_ptr<FileSystem> fs = inst.NewFileSystem();
    UpdateRun run(fs.get());
    s = run.Run(*host);
  }
  *took_ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
  return s;
}

// What Jet leaves once the run has gone and only the peer is connected: the
// .ldb stays with the peer's entry; no lock of ours is held (no user lock,
// no writer, commit or read lock); our header slot is neutral, not
// "writing" nor "damaged page met"; no change of ours is unfinished; the
// catalogue's .ldb went with its last user. Then the peer's close deletes
// the .ldb, and every judge accepts the file.
void ExpectLeftAsJetLeavesIt(const Installation& inst, JetPeer* peer) {
  const std::string ldb = inst.data + "/Impostazioni.ldb";
  EXPECT_TRUE(FileExists(ldb));
  EXPECT_EQ(peer->Send("users"), "ok") << "a lock of ours outlived the run";
  for (const char* page : {"0", "1"})
    EXPECT_EQ(peer->Send(std::string("who page ") + page), "ok free") << "page " << page;
  const std::string entries = peer->Send("ldb");
  EXPECT_NE(entries.find("1:'PC-ROSSI':'Rossi'"), std::string::npos) << entries;
  for (int u = 2; u <= 3; ++u) {
    std::string slot = peer->Send("read-slot " + std::to_string(u));
    EXPECT_TRUE(slot != "ok 0000" && slot != "ok 0100") << "slot " << u << ": " << slot;
  }
  EXPECT_FALSE(FileExists(inst.settings_db + ".jnl"));
  EXPECT_FALSE(FileExists(inst.package + "/Reports.ldb")) << "the catalogue's last user left";
  EXPECT_EQ(peer->Send("close"), "ok closed deleted");
  EXPECT_FALSE(FileExists(ldb));

  bool ran = false;
  EXPECT_EQ(agg::testing::JetdbCheck(inst.settings_db, &ran), "");
  EXPECT_EQ(agg::testing::Jet3Verify(inst.settings_db, &ran), "");
}

// The line of `text` that begins with `start`, or "".
std::string LineWith(const std::string& text, const std::string& start) {
  size_t at = text.find("\n" + start);
  if (at == std::string::npos) return "";
  size_t end = text.find('\n', at + 1);
  return text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

void ExpectReportsDeployed(const Installation& inst) {
  Rows reports = Installation::Files(inst.data + "/Reports");
  EXPECT_EQ(reports, Rows({"3giacenze.rpt=new 3giacenze.rpt", "3vendite.rpt=new 3vendite.rpt"}));
}

TEST(UpdatePeerLock, ARunBesideAJetUserLockingStampeListsTheFailureAndWritesNothingUnderTheLock) {
  if (!agg::testing::UseJetPeer()) return;
  Installation inst;
  MakeInstallation(&inst);
  if (HasFatalFailure()) return;
  const uint32_t page = StampePage(inst);
  ASSERT_EQ(inst.PrintTable(), kStampeBefore);
  const std::string page_before = PageBytes(inst.settings_db, page);

  JetPeer peer(inst.settings_db, "PC-ROSSI", "Rossi");
  ASSERT_EQ(peer.Send("open"), "ok user 1");
  ASSERT_TRUE(PeerOk(peer.Send("lock-page " + std::to_string(page))));

  Host host;
  long took_ms = 0;
  jet::Status s = RunUpdate(inst, &host, &took_ms);
  ASSERT_TRUE(s.ok()) << "the run goes on past a locked step: " << s.ToString();
  ASSERT_EQ(host.messages.size(), 1u);
  const std::string& message = host.messages[0];
  // The clean-up's Delete and the change of 3vendite's row meet the lock
  // on their page, after the wait, and are listed naming its holder.
  const std::string cleanup =
      "- Eliminazione delle stampe 3stgiacacq* da Stampe: Impossibile "
      "aggiornare. Attualmente " +
      std::string(kHolder) + ". (errore 3260)";
  EXPECT_NE(message.find(cleanup), std::string::npos) << message;
  const std::string vendite = LineWith(message, "- Registrazione del report 3vendite ");
  EXPECT_NE(vendite.find(std::string(kHolder) + ". (errore 3260)"), std::string::npos) << message;
  EXPECT_GE(took_ms, kJetLockWaitMs / 2) << "the run did not wait for the lock";

  // Nothing was written under the lock: the page is as it was, and so is
  // every row on it. 3giacenze's new row went to a page of its own, or its
  // failure is listed.
  EXPECT_TRUE(PageBytes(inst.settings_db, page) == page_before);
  Rows after = inst.PrintTable();
  for (const std::string& row : kStampeBefore)
    EXPECT_NE(std::find(after.begin(), after.end(), row), after.end()) << row;
  const bool added = after.size() == kStampeBefore.size() + 1 &&
                     std::find(after.begin(), after.end(), kStampeUpdated[0]) != after.end();
  const bool listed = !LineWith(message, "- Registrazione del report 3giacenze ").empty();
  EXPECT_TRUE(added != listed) << "3giacenze either added or listed\n" << message;
  EXPECT_TRUE(added || after.size() == kStampeBefore.size());
  // The files were deployed all the same.
  ExpectReportsDeployed(inst);

  ExpectLeftAsJetLeavesIt(inst, &peer);
}

TEST(UpdatePeerLock, ALockLetGoWhileTheRunWaitsLetsTheRunGoOn) {
  if (!agg::testing::UseJetPeer()) return;
  Installation inst;
  MakeInstallation(&inst);
  if (HasFatalFailure()) return;
  const std::string page = std::to_string(StampePage(inst));

  JetPeer peer(inst.settings_db, "PC-ROSSI", "Rossi");
  ASSERT_EQ(peer.Send("open"), "ok user 1");
  ASSERT_TRUE(PeerOk(peer.Send("lock-page " + page)));

  Host host;
  long took_ms = 0;
  jet::Status s;
  const int release_after_ms = kJetLockWaitMs / 4;
  {
    agg::testing::LaterRelease later(&peer, {"unlock-page " + page}, release_after_ms);
    s = RunUpdate(inst, &host, &took_ms);
    EXPECT_EQ(later.Join(), Rows({"ok"}));
  }
  ASSERT_TRUE(s.ok()) << s.ToString();
  EXPECT_EQ(host.messages, Rows({"Aggiornamento Completato!!"}));
  EXPECT_GE(took_ms, release_after_ms) << "the run went on before the lock was let go";
  EXPECT_EQ(inst.PrintTable(), kStampeUpdated);
  ExpectReportsDeployed(inst);

  ExpectLeftAsJetLeavesIt(inst, &peer);
}

TEST(UpdatePeerLock, AJetUserHoldingImpostazioniExclusivelyStopsTheRunBeforeAnyChange) {
  if (!agg::testing::UseJetPeer()) return;
  Installation inst;
  MakeInstallation(&inst);
  if (HasFatalFailure()) return;
  const std::string before = agg::testing::ReadFileBytes(inst.settings_db);

  JetPeer peer(inst.settings_db, "PC-ROSSI", "Rossi");
  ASSERT_EQ(peer.Send("open-exclusive"), "ok exclusive");

  Host host;
  long took_ms = 0;
  jet::Status s = RunUpdate(inst, &host, &took_ms);
  EXPECT_EQ(s.number(), 3045) << s.ToString();
  EXPECT_NE(s.description().find("Impostazioni.mdb'. File già in uso."), std::string::npos)
      << s.ToString();
  EXPECT_TRUE(host.messages.empty()) << "the setup's failure ends the program";
  EXPECT_TRUE(agg::testing::ReadFileBytes(inst.settings_db) == before);
  EXPECT_EQ(Installation::Files(inst.data + "/Reports"), Rows());
  EXPECT_FALSE(FileExists(inst.package + "/Reports.ldb")) << "the catalogue's last user left";
  EXPECT_TRUE(FileExists(inst.data + "/Impostazioni.ldb")) << "the exclusive user's";

  EXPECT_EQ(peer.Send("close"), "ok closed deleted");
  EXPECT_FALSE(FileExists(inst.data + "/Impostazioni.ldb"));
  EXPECT_EQ(inst.PrintTable(), kStampeBefore);
}

// The reports' registrations are saved together: a commit that another
// user's commit lock holds off past Jet's wait lists every report it would
// have saved, and saves none of their rows.
TEST(UpdatePeerLock, ACommitHeldOffByAJetUserListsEveryReportItWouldHaveSaved) {
  if (!agg::testing::UseJetPeer()) return;
  Installation inst;
  MakeInstallation(&inst);
  if (HasFatalFailure()) return;

  JetPeer peer(inst.settings_db, "PC-ROSSI", "Rossi");
  ASSERT_EQ(peer.Send("open"), "ok user 1");
  ASSERT_TRUE(PeerOk(peer.Send("lock-page 0")));  // the commit lock

  Host host;
  long took_ms = 0;
  jet::Status s = RunUpdate(inst, &host, &took_ms);
  ASSERT_TRUE(s.ok()) << s.ToString();
  ASSERT_EQ(host.messages.size(), 1u);
  const std::string& message = host.messages[0];
  for (const char* report : {"3giacenze", "3vendite"}) {
    const std::string line =
        LineWith(message, "- Registrazione del report " + std::string(report) + ", salvataggio");
    EXPECT_NE(line.find(std::string(kHolder) + ". (errore 3260)"), std::string::npos)
        << report << "\n"
        << message;
  }
  ExpectReportsDeployed(inst);

  EXPECT_EQ(peer.Send("unlock-page 0"), "ok");  // the table can be read again
  EXPECT_EQ(inst.PrintTable(), kStampeBefore);
  ExpectLeftAsJetLeavesIt(inst, &peer);
}

}  // namespace
}  // namespace aggiornamento
