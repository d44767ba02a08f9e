/*
 * Turns an error status of the database engine into one with the same number and an Italian
 * description. InItalian lets through statuses that are OK or outside the engine's range, then
 * looks the number up in kTexts. Filled expands the row it finds, putting in the path and the
 * names that QuotedAfter cuts out of the engine's own English description. A number without a row
 * gets a general sentence with the path. There is no shared mutable state, so the result depends
 * on the arguments alone.
 */
#include "update/database_errors.h"

namespace aggiornamento {

namespace {

// "|" stands for the database's path; the first "{}" for the name the
// engine quoted first after `name_after` in its own description (a field, a
// table, a user), the second for the one after `second_after` (a computer).
struct Text {
  int number;
  const char* italian;
  // Must be set when the text has a "{}", and second_after too when it has two: Filled hands the
  // pointer to std::string::find, which does not accept null.
  const char* name_after = nullptr;
  const char* second_after = nullptr;
};

// Searched from the top, so with two rows for one number the first would win. The markers must
// match the engine's English wording exactly, trailing space included; if that wording changes,
// the name comes out empty between its quotes.
constexpr Text kTexts[] = {
    {jet::err::kFileNotFound, "Impossibile trovare il file '|'."},
    {jet::err::kPathNotFound,
     "'|' non è un percorso valido. Verificare che il nome del percorso sia stato digitato "
     "correttamente e "
     "che sia disponibile la cartella in cui si trova il file."},
    {jet::err::kInUse, "Impossibile utilizzare '|'. File già in uso."},
    {jet::err::kCorrupt,
     "Impossibile aprire il database '|'. Il file potrebbe non essere un database riconosciuto "
     "oppure "
     "potrebbe essere danneggiato."},
    {jet::err::kUnrecognizedFormat, "Formato di database '|' non riconosciuto."},
    {jet::err::kCannotOpen,
     "Il motore di database non può aprire il file '|'. È già aperto in modo esclusivo da un altro "
     "utente "
     "oppure è necessaria l'autorizzazione per visualizzarne i dati."},
    {jet::err::kReadOnly, "Impossibile aggiornare. Il database o l'oggetto è di sola lettura."},
    {jet::err::kDuplicateKey,
     "Le modifiche richieste alla tabella non sono state apportate perché avrebbero creato valori "
     "duplicati nell'indice, nella chiave primaria o nella relazione."},
    {jet::err::kRequired,
     "Il campo '{}' non può contenere un valore Null poiché la proprietà Required per questo campo "
     "è "
     "impostata a True. Immettere un valore nel campo.",
     "The field "},
    // Plain Italian for the rest of what the engine gives.
    {jet::err::kInternal, "Errore interno del motore di database ('|')."},
    {jet::err::kInvalidArgument, "Argomento non valido."},
    {jet::err::kTableExists, "La tabella esiste già."},
    {jet::err::kUpdateWithoutEdit, "Aggiornamento senza AddNew o Edit."},
    {jet::err::kNoCurrentRecord, "Nessun record corrente."},
    {jet::err::kDiskIo, "Errore del disco o di I/O su '|'."},
    {jet::err::kIndexNull, "L'indice o la chiave primaria non può contenere un valore Null."},
    {jet::err::kTooFewParameters, "Parametri insufficienti."},
    {jet::err::kSyntaxError, "Errore di sintassi nell'istruzione."},
    {jet::err::kTableNotFound, "Tabella non trovata nel database '|'."},
    {jet::err::kFieldTooSmall, "Il valore è troppo lungo per il campo."},
    {jet::err::kFieldNotUpdatable, "Il campo non può essere aggiornato."},
    {jet::err::kRelatedRecordsExist,
     "Esistono record correlati: il record non può essere eliminato o modificato."},
    {jet::err::kRelatedRecordRequired, "È necessario un record correlato."},
    {jet::err::kCantLock, "Impossibile aggiornare: il database '|' è bloccato da un altro utente."},
    // Another user's locks (the .ldb beside the database), with the names
    // the engine read from that user's entry.
    {jet::err::kLockedByUser,
     "Impossibile aggiornare. Attualmente bloccato dall'utente '{}' sul computer '{}'.",
     "by user ", "on machine "},
    {jet::err::kSaveLockedByUser,
     "Impossibile salvare. Attualmente bloccato dall'utente '{}' sul computer '{}'.",
     "by user ", "on machine "},
    {jet::err::kReadLockedByUser,
     "Impossibile leggere. Attualmente bloccato dall'utente '{}' sul computer '{}'.",
     "by user ", "on machine "},
    {jet::err::kLockedBySession,
     "Impossibile aggiornare. Attualmente bloccato da un'altra sessione su questo computer."},
    {jet::err::kTableLockedByUser,
     "Tabella bloccata in modo esclusivo dall'utente '{}' sul computer '{}'.", "by user ",
     "on machine "},
    {jet::err::kTableExclusive, "La tabella '{}' è bloccata in modo esclusivo.", "Table "},
    {jet::err::kDatabaseFull, "Il database '|' è pieno: un database Jet 3 non supera 1 GB."},
    {jet::err::kNotSupported, "Operazione non supportata per questo oggetto."},
    {jet::err::kItemNotFound, "Elemento non trovato nell'insieme: campo '{}'.", "(no "},
    {jet::err::kZeroLength, "Il campo '{}' non può essere una stringa di lunghezza zero.",
     "Field "},
    {jet::err::kTypeMismatch, "Tipo di dati non corrispondente."},
};

// The text between the first pair of apostrophes after `after` in `text`.
std::string QuotedAfter(const std::string& text, const char* after) {
  size_t at = text.find(after);
  if (at == std::string::npos) return "";
  // The search starts at the marker itself, so a marker must not contain an apostrophe.
  size_t open = text.find('\'', at);
  // Without the test for npos, open + 1 would wrap to 0 and the search would start again at the
  // beginning of the text.
  size_t close = open == std::string::npos ? open : text.find('\'', open + 1);
  // In "by user 'Anna'" the quotes are at 8 and 13, so substr(9, 4) gives Anna. A missing quote
  // gives an empty name, not an error.
  return close == std::string::npos ? "" : text.substr(open + 1, close - open - 1);
}

// Makes one pass over the template and appends to a separate string, so a "|" or "{}" inside the
// path or a name is copied as it is and not expanded again.
std::string Filled(const Text& t, const jet::Status& status, const std::string& windows_path) {
  std::string out;
  bool first_name = true;
  for (const char* c = t.italian; *c; ++c) {
    if (*c == '|') {
      out += windows_path;
    } else if (c[0] == '{' && c[1] == '}') {
      // For "by user 'Anna' on machine 'PC1'" the first "{}" becomes Anna and the second PC1.
      out += QuotedAfter(status.description(), first_name ? t.name_after : t.second_after);
      first_name = false;
      // Steps over the "{"; the loop's own increment then passes the "}".
      ++c;
    } else {
      out += *c;
    }
  }
  return out;
}

}  // namespace

// The range is 3000 to 3999, both included.
bool IsDatabaseError(int number) { return number >= 3000 && number < 4000; }

// Apply it once per status: the result no longer holds the English markers, so a second pass would
// leave the names empty.
jet::Status InItalian(const jet::Status& status, const std::string& windows_path) {
  if (status.ok() || !IsDatabaseError(status.number())) return status;
  for (const Text& t : kTexts) {
    if (t.number == status.number())
      return jet::Status::Error(t.number, Filled(t, status, windows_path));
  }
  // The number is kept here as well, so callers can still tell the error apart although its
  // description is general.
  return jet::Status::Error(status.number(),
                            "Errore del motore di database sul file '" + windows_path + "'.");
}

}  // namespace aggiornamento
