/*
 * Collects failed steps and turns them into the closing message. Databases have to be named before
 * their failures are added, because Add translates at once and keeps just the result.
 */
#include "update/failure_log.h"

#include <utility>

#include "update/database_errors.h"

namespace aggiornamento {

void FailureLog::NameDatabase(std::string host_path, std::string windows_path) {
  databases_.emplace_back(std::move(host_path), std::move(windows_path));
}

void FailureLog::Add(std::string what, jet::Status status) {
  if (IsDatabaseError(status.number())) {
    std::string windows_path;
    for (const auto& [host, windows] : databases_) {
      // An empty host path would be found in every description, so it is skipped. If several
      // match, the last one named wins; if none does, the path stays empty.
      if (!host.empty() && status.description().find(host) != std::string::npos)
        windows_path = windows;
    }
    status = InItalian(status, windows_path);
  }
  failures_.push_back(StepFailure{std::move(what), std::move(status)});
}

std::string FailureLog::CompletionMessage() const {
  if (failures_.empty()) return kCompletedMessage;
  std::string text = kCompletedWithErrorsMessage;
  size_t listed = 0;
  for (const StepFailure& f : failures_) {
    if (listed++ == kMaxListedFailures) break;
    text += "\n- " + f.what + ": " + f.status.description() + " (errore " +
            std::to_string(f.status.number()) + ")";
  }
  // With 23 failures, 20 are listed and the last line says "altri 3 errori"; with 21 it says "un
  // altro errore".
  if (failures_.size() > kMaxListedFailures) {
    size_t more = failures_.size() - kMaxListedFailures;
    text +=
        "\n... e " +
        std::string(more == 1 ? "un altro errore" : "altri " + std::to_string(more) + " errori") +
        ".";
  }
  return text;
}

std::string SetupFailureMessage(const jet::Status& status) {
  return "Errore " + std::to_string(status.number()) + ": " + status.description();
}

}  // namespace aggiornamento
