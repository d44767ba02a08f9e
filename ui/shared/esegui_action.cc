/*
 * Runs the update through the window's host and turns its status into a result and a text.
 */
#include "ui/shared/esegui_action.h"

#include <memory>

#include "update/update_run.h"

namespace aggiornamento {

RunFunction TheUpdateRun() {
  // std::function needs a copyable callable, which a captured unique_ptr would prevent; through
  // the shared_ptr, copies share one UpdateRun.
  auto run = std::make_shared<std::unique_ptr<UpdateRun>>();
  return [run](RunHost& host) {
    if (!*run) *run = std::make_unique<UpdateRun>();
    return (*run)->Run(host);
  };
}

std::string SetupFailureText(const jet::Status& status) {
  return "Errore " + std::to_string(status.number()) + ": " + status.description();
}

bool EseguiAction::Perform(RunHost& host, std::string* failure) {
  if (running_) return true;
  running_ = true;
  const jet::Status status = run_(host);
  running_ = false;
  host.SetBusy(false);
  if (status.ok()) return true;
  *failure = SetupFailureText(status);
  return false;
}

}  // namespace aggiornamento
