// The completion message: exact when nothing failed, a list of failures with
// their Italian descriptions otherwise.
#include <gtest/gtest.h>

#include "update/failure_log.h"
#include "update/file_status.h"

namespace aggiornamento {
namespace {

TEST(CompletionMessage, IsExactlyTheSuccessTextWhenNothingFailed) {
  FailureLog log;
  EXPECT_EQ(log.CompletionMessage(), "Aggiornamento Completato!!");
}

// Covers three kinds of reason: a file error that names its path, an engine error put into
// Italian, and an unknown number whose text passes through as given. Entries keep the order in
// which they were added, and no line end follows the last.
TEST(CompletionMessage, ListsEachFailureWithItsSubjectAndReason) {
  FailureLog log;
  log.Add("Copia di 3a.rpt in C:\\Dati\\Reports", DiskFull("C:\\Dati\\Reports\\3a.rpt.aggtmp"));
  // Nothing of this English text reaches the expected line, so the Italian wording must follow
  // from the number, 3022.
  log.Add("Registrazione del report 3b (procedura 'Vendite'), salvataggio della riga di Stampe",
          jet::Status::Error(jet::err::kDuplicateKey, "The changes were not successful..."));
  log.Add("Elenco dei report", jet::Status::Error(4242, "Something odd"));
  EXPECT_EQ(
      log.CompletionMessage(),
      "Aggiornamento completato con errori:\n"
      "- Copia di 3a.rpt in C:\\Dati\\Reports: Disco pieno durante la scrittura di "
      "'C:\\Dati\\Reports\\3a.rpt.aggtmp'. (errore 61)\n"
      "- Registrazione del report 3b (procedura 'Vendite'), salvataggio della riga di Stampe: "
      "Le modifiche richieste alla tabella non sono state apportate perché avrebbero creato valori "
      "duplicati nell'indice, nella chiave primaria o nella relazione. (errore 3022)\n"
      "- Elenco dei report: Something odd (errore 4242)");
}

// The engine's failures are listed in Italian, each naming its database by
// the path the run formed, not the path it was opened with on the host.
TEST(CompletionMessage, DatabaseFailuresAreInItalianWithTheRunsPath) {
  FailureLog log;
  // The first argument is the path as opened, which the engine's texts quote; the second is the
  // one to show. Here both are the same, so the name must come through unchanged.
  log.NameDatabase("Reports.mdb", "Reports.mdb");
  log.NameDatabase("/home/u/.wine/dosdevices/c:/Dati/Impostazioni.mdb",
                   "C:\\Dati\\Impostazioni.mdb");
  // The path quoted inside the status text is what leads to the shown name. The page number is
  // dropped from the Italian sentence.
  log.Add("Eliminazione",
          jet::Status::Error(
              jet::err::kCorrupt,
              "'/home/u/.wine/dosdevices/c:/Dati/Impostazioni.mdb' is damaged: page 7."));
  log.Add("Catalogo", jet::Status::Error(jet::err::kCorrupt, "'Reports.mdb' is damaged: page 3."));
  // The Italian sentence for this error names no file, so neither form of the path may appear in
  // its line.
  log.Add("Salvataggio",
          jet::Status::Error(jet::err::kReadOnly,
                             "Cannot update. Database or object is read-only: "
                             "'/home/u/.wine/dosdevices/c:/Dati/Impostazioni.mdb'."));
  // 3999 has no Italian text of its own, but its message quotes a named database: the result is a
  // general Italian sentence with the shown path, and the English is dropped. Compare 4242 in the
  // test above, which quotes no database and keeps its text.
  log.Add("Altro",
          jet::Status::Error(
              3999, "Something new ('/home/u/.wine/dosdevices/c:/Dati/Impostazioni.mdb')"));
  EXPECT_EQ(log.CompletionMessage(),
            "Aggiornamento completato con errori:\n"
            "- Eliminazione: Impossibile aprire il database 'C:\\Dati\\Impostazioni.mdb'. Il file "
            "potrebbe non "
            "essere un database riconosciuto oppure potrebbe essere danneggiato. (errore 3049)\n"
            "- Catalogo: Impossibile aprire il database 'Reports.mdb'. Il file potrebbe non essere "
            "un database "
            "riconosciuto oppure potrebbe essere danneggiato. (errore 3049)\n"
            "- Salvataggio: Impossibile aggiornare. Il database o l'oggetto è di sola lettura. "
            "(errore 3027)\n"
            "- Altro: Errore del motore di database sul file 'C:\\Dati\\Impostazioni.mdb'. (errore "
            "3999)");
}

// Another user's lock is listed with that user's names, as Jet gives them.
TEST(CompletionMessage, LockFailuresNameTheUserAndComputerHoldingTheLock) {
  struct Case {
    int number;
    const char* english;
    const char* italian;
  };
  // The number selects the verb (aggiornare, salvare, leggere), while the user and computer can
  // come only from the English text, the one place they are given. The last case names neither and
  // must get the wording about another session.
  const Case cases[] = {
      {3260, "Couldn't update; currently locked by user 'Rossi' on machine 'PC-ROSSI'.",
       "Impossibile aggiornare. Attualmente bloccato dall'utente 'Rossi' sul computer 'PC-ROSSI'."},
      {3186, "Couldn't save; currently locked by user 'Rossi' on machine 'PC-ROSSI'.",
       "Impossibile salvare. Attualmente bloccato dall'utente 'Rossi' sul computer 'PC-ROSSI'."},
      {3187, "Couldn't read; currently locked by user 'Rossi' on machine 'PC-ROSSI'.",
       "Impossibile leggere. Attualmente bloccato dall'utente 'Rossi' sul computer 'PC-ROSSI'."},
      {3188, "Couldn't update; currently locked by another session on this machine.",
       "Impossibile aggiornare. Attualmente bloccato da un'altra sessione su questo computer."},
  };
  // A fresh log for each case keeps every expected message to a single entry.
  for (const Case& c : cases) {
    FailureLog log;
    log.Add("Eliminazione", jet::Status::Error(c.number, c.english));
    EXPECT_EQ(log.CompletionMessage(),
              "Aggiornamento completato con errori:\n- Eliminazione: " + std::string(c.italian) +
                  " (errore " + std::to_string(c.number) + ")");
  }
}

// One failure too many and five too many, because Italian needs a singular and a plural closing
// line.
TEST(CompletionMessage, CountsTheFailuresItDoesNotList) {
  for (size_t extra : {size_t{1}, size_t{5}}) {
    FailureLog log;
    // Files are numbered from 0, so the last one listed is kMaxListedFailures - 1 and the first
    // left out is kMaxListedFailures.
    for (size_t i = 0; i < kMaxListedFailures + extra; ++i)
      log.Add("Copia di 3r" + std::to_string(i) + ".rpt", FileNotFound("x"));
    std::string text = log.CompletionMessage();
    // The search includes "3r" before the number and ".rpt" after it, so that 3r1.rpt cannot be
    // found inside 3r10.rpt.
    EXPECT_NE(text.find("3r" + std::to_string(kMaxListedFailures - 1) + ".rpt"), std::string::npos);
    EXPECT_EQ(text.find("3r" + std::to_string(kMaxListedFailures) + ".rpt"), std::string::npos);
    // The closing line counts only the failures left out, not the total: with extra = 5 it says 5,
    // whatever the limit is.
    std::string tail = extra == 1 ? "... e un altro errore." : "... e altri 5 errori.";
    // Compares the end of the text, so nothing may follow the closing line, not even a line end.
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  }
}

// A setup failure stands alone, so its number comes first, as "Errore 53:", instead of in brackets
// at the end as in the completion list.
TEST(SetupFailureMessage, GivesNumberAndDescription) {
  EXPECT_EQ(SetupFailureMessage(FileNotFound("C:\\T\\Set\\Workspace.set")),
            "Errore 53: Impossibile trovare il file 'C:\\T\\Set\\Workspace.set'.");
}

}  // namespace
}  // namespace aggiornamento
