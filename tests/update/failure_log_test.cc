// The completion message: exact when nothing failed, a list of failures with
// Italian reasons otherwise.
#include <gtest/gtest.h>

#include "update/failure_log.h"
#include "update/file_status.h"

namespace aggiornamento {
namespace {

TEST(CompletionMessage, IsExactlyTheSuccessTextWhenNothingFailed) {
  FailureLog log;
  EXPECT_EQ(log.CompletionMessage(), "Aggiornamento Completato!!");
}

TEST(CompletionMessage, ListsEachFailureWithItsSubjectAndReason) {
  FailureLog log;
  log.Add("Copia di 3a.rpt in C:\\Dati\\Reports", DiskFull("C:\\Dati\\Reports\\3a.rpt.aggtmp"));
  log.Add("Registrazione del report 3b (procedura 'Vendite'), salvataggio della riga di Stampe",
          jet::Status::Error(jet::err::kDuplicateKey, "The changes were not successful..."));
  log.Add("Elenco dei report", jet::Status::Error(4242, "Something odd"));
  EXPECT_EQ(log.CompletionMessage(),
            "Aggiornamento completato con errori:\n"
            "- Copia di 3a.rpt in C:\\Dati\\Reports: disco pieno (errore 61)\n"
            "- Registrazione del report 3b (procedura 'Vendite'), salvataggio della riga di Stampe: "
            "valore duplicato nell'indice o nella chiave primaria (errore 3022)\n"
            "- Elenco dei report: errore 4242: Something odd");
}

TEST(CompletionMessage, CountsTheFailuresItDoesNotList) {
  for (size_t extra : {size_t{1}, size_t{5}}) {
    FailureLog log;
    for (size_t i = 0; i < kMaxListedFailures + extra; ++i)
      log.Add("Copia di 3r" + std::to_string(i) + ".rpt", FileNotFound("x"));
    std::string text = log.CompletionMessage();
    EXPECT_NE(text.find("3r" + std::to_string(kMaxListedFailures - 1) + ".rpt"), std::string::npos);
    EXPECT_EQ(text.find("3r" + std::to_string(kMaxListedFailures) + ".rpt"), std::string::npos);
    std::string tail = extra == 1 ? "... e un altro errore." : "... e altri 5 errori.";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  }
}

TEST(SetupFailureMessage, GivesNumberAndDescription) {
  EXPECT_EQ(SetupFailureMessage(FileNotFound("C:\\T\\Set\\Workspace.set")),
            "Errore 53: Impossibile trovare il file 'C:\\T\\Set\\Workspace.set'.");
}

}  // namespace
}  // namespace aggiornamento
