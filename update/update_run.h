// UpdateRun: the whole update behind the window's Esegui action.
//
// Run() performs one complete run in the process's current directory (the
// package folder): settings file, both databases, clean-up delete, report
// loop, template database, completion message. It returns a failure only for
// the setup phase (settings file or either database could not be read or
// opened); the caller shows its number and description and ends the program.
// Failures of the update phase are summed up in the completion message.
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
