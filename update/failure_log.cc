#include "update/failure_log.h"

#include <utility>

#include "update/file_status.h"

namespace aggiornamento {

namespace {

struct Phrase {
  int number;
  const char* text;
};

constexpr Phrase kPhrases[] = {
    {fserr::kBadFileName, "nome di file non valido"},
    {fserr::kFileNotFound, "file non trovato"},
    {fserr::kDeviceIo, "errore di I/O"},
    {fserr::kFileExists, "il file esiste già"},
    {fserr::kDiskFull, "disco pieno"},
    {fserr::kInputPastEnd, "lettura oltre la fine del file"},
    {fserr::kPermissionDenied, "accesso negato (file di sola lettura o in uso)"},
    {fserr::kPathFileAccess, "errore di accesso al percorso o al file"},
    {fserr::kPathNotFound, "percorso non trovato"},
    {jet::err::kInternal, "errore interno del motore di database"},
    {jet::err::kInvalidArgument, "argomento non valido"},
    {jet::err::kTableExists, "la tabella esiste già"},
    {jet::err::kUpdateWithoutEdit, "aggiornamento senza AddNew o Edit"},
    {jet::err::kNoCurrentRecord, "nessun record corrente"},
    {jet::err::kDuplicateKey, "valore duplicato nell'indice o nella chiave primaria"},
    {jet::err::kFileNotFound, "file di database non trovato"},
    {jet::err::kReadOnly, "database o oggetto di sola lettura"},
    {jet::err::kDiskIo, "errore del disco"},
    {jet::err::kPathNotFound, "percorso non valido"},
    {jet::err::kInUse, "file già in uso esclusivo"},
    {jet::err::kCorrupt, "database danneggiato"},
    {jet::err::kCannotOpen, "impossibile aprire il file"},
    {jet::err::kTooFewParameters, "parametri insufficienti"},
    {jet::err::kSyntaxError, "errore di sintassi nell'istruzione"},
    {jet::err::kTableNotFound, "tabella non trovata"},
    {jet::err::kFieldTooSmall, "il valore è troppo lungo per il campo"},
    {jet::err::kRelatedRecordsExist, "esistono record correlati"},
    {jet::err::kRelatedRecordRequired, "è necessario un record correlato"},
    {jet::err::kCantLock, "record bloccato da un altro utente"},
    {jet::err::kNotSupported, "operazione non supportata"},
    {jet::err::kItemNotFound, "campo non trovato"},
    {jet::err::kRequired, "campo obbligatorio lasciato vuoto"},
    {jet::err::kZeroLength, "testo vuoto non ammesso nel campo"},
    {jet::err::kUnrecognizedFormat, "formato di database non riconosciuto"},
    {jet::err::kTypeMismatch, "tipo di dati non corrispondente"},
};

}  // namespace

void FailureLog::Add(std::string what, jet::Status status) {
  failures_.push_back(StepFailure{std::move(what), std::move(status)});
}

std::string FailureLog::CompletionMessage() const {
  if (failures_.empty()) return kCompletedMessage;
  std::string text = kCompletedWithErrorsMessage;
  size_t listed = 0;
  for (const StepFailure& f : failures_) {
    if (listed++ == kMaxListedFailures) break;
    text += "\n- " + f.what + ": " + ItalianReason(f.status);
  }
  if (failures_.size() > kMaxListedFailures) {
    size_t more = failures_.size() - kMaxListedFailures;
    text += "\n... e " + std::string(more == 1 ? "un altro errore" : "altri " + std::to_string(more) + " errori") + ".";
  }
  return text;
}

std::string ItalianReason(const jet::Status& status) {
  for (const Phrase& p : kPhrases) {
    if (p.number == status.number())
      return std::string(p.text) + " (errore " + std::to_string(p.number) + ")";
  }
  return "errore " + std::to_string(status.number()) + ": " + status.description();
}

std::string SetupFailureMessage(const jet::Status& status) {
  return "Errore " + std::to_string(status.number()) + ": " + status.description();
}

}  // namespace aggiornamento
