// FailureLog: what went wrong in a run's update phase, and the completion
// message that tells the user.
//
// The update phase goes on after each failure; each failing step is noted
// here with what it concerns ("Copia di 3abc.rpt in C:\...\Reports") and
// its Status. The completion message is exactly kCompletedMessage when
// nothing failed; otherwise it begins with kCompletedWithErrorsMessage and
// lists each failure with its description in Italian and its number, one
// per line. The engine's failures are put in Italian as they are noted
// (database_errors.h), each naming its database by the path the run formed
// for it (NameDatabase).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "db/status.h"

namespace aggiornamento {

inline constexpr char kCompletedMessage[] = "Aggiornamento Completato!!";
inline constexpr char kCompletedWithErrorsMessage[] = "Aggiornamento completato con errori:";

// At most this many failures are listed; a last line counts the others, so
// that the message box still fits on the screen.
inline constexpr size_t kMaxListedFailures = 20;

struct StepFailure {
  std::string what;  // the step and the file or report it concerns
  jet::Status status;
};

class FailureLog {
 public:
  // The engine's failures that name `host_path` (the path the database was
  // opened with) are shown with `windows_path` instead.
  void NameDatabase(std::string host_path, std::string windows_path);
  void Add(std::string what, jet::Status status);
  bool empty() const { return failures_.empty(); }
  const std::vector<StepFailure>& failures() const { return failures_; }
  std::string CompletionMessage() const;

 private:
  std::vector<StepFailure> failures_;
  std::vector<std::pair<std::string, std::string>> databases_;  // host path, Windows path
};

// The text for a failure of the setup phase: "Errore <n>: <description>".
std::string SetupFailureMessage(const jet::Status& status);

}  // namespace aggiornamento
