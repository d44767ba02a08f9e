// The Esegui action as every window performs it: one update run through the
// window's RunHost, the busy pointer off afterwards whatever happened, and
// the text of a setup failure for the window to show before it ends the
// program. Independent of any toolkit.
#pragma once

#include <functional>
#include <string>

#include "db/status.h"
#include "update/run_host.h"

namespace aggiornamento {

// One update run; non-OK only for a setup failure (update/update_run.h).
using RunFunction = std::function<jet::Status(RunHost& host)>;

// The real update run. Its engine and file system are made by the first run
// and kept until the program ends.
RunFunction TheUpdateRun();

// How a setup failure is reported: "Errore <number>: <description>".
std::string SetupFailureText(const jet::Status& status);

class EseguiAction {
 public:
  explicit EseguiAction(RunFunction run) : run_(std::move(run)) {}

  // Performs one run on the caller's (the window's) thread. A call made
  // while a run is under way (from a nested message loop, say a message
  // box's) does nothing: runs never overlap. Returns false after a setup
  // failure, with the text to show in *failure; the window then ends the
  // program with design::kSetupFailedExit.
  bool Perform(RunHost& host, std::string* failure);

  bool running() const { return running_; }

 private:
  RunFunction run_;
  bool running_ = false;
};

}  // namespace aggiornamento
