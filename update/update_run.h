// UpdateRun: the whole update behind the window's Esegui action.
//
// Run() performs one complete run in the process's current directory (the
// package folder): busy pointer, settings file, both databases (the setup
// phase); clean-up delete, report loop, template database, busy pointer off,
// completion message (the update phase). It returns a failure only for the
// setup phase (settings file or either database could not be read or
// opened), with the busy pointer off and no message shown; the caller shows
// its number and description and ends the program.
//
// The update phase goes on after each failure. Every failure is listed in
// the completion message (failure_log.h), which is exactly
// "Aggiornamento Completato!!" only when nothing failed. Each file is
// deployed through a temporary copy beside its target (deploy.h), so the
// installed copy stays when the new one cannot be put in place. Folders
// among the listed 3*.rpt entries are skipped; a listing or catalogue cursor
// that cannot advance ends its loop. Two runs on one installation (from two
// processes) take turns at each step that changes it, under a lock of the
// data folder (FileSystem::LockFolder); the report loop takes it once for
// a batch of reports, whose registrations are one transaction of the
// settings database.
#pragma once

#include <memory>

#include "db/status.h"
#include "update/run_host.h"

namespace aggiornamento {

class FileSystem;

class UpdateRun {
 public:
  UpdateRun();                         // the real file system
  explicit UpdateRun(FileSystem* fs);  // not owned; for tests
  ~UpdateRun();
  jet::Status Run(RunHost& host);

 private:
  std::unique_ptr<FileSystem> owned_fs_;
  FileSystem* fs_;
};

}  // namespace aggiornamento
