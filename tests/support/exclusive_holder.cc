/*
 * Runs a child process that opens a database exclusively and keeps it until told to let go. The
 * two sides talk through files in signals_: the child writes "held" with the outcome, and the
 * parent creates "release" to end it.
 */
#include "tests/support/exclusive_holder.h"

#include <memory>

#include "db/dao.h"

namespace agg::testing {
namespace {

// args: the database, the file to signal with "y" (held) or what failed,
// the file whose appearance releases it.
int HoldExclusively(const std::vector<std::string>& args) {
  if (args.size() != 3) return 2;
  std::unique_ptr<jet::Database> db;
  jet::OpenOptions exclusive;
  exclusive.exclusive = true;
  jet::Status s = jet::Database::Open(args[0], exclusive, &db);
  // Signalled on failure too, so the parent learns the reason at once instead of waiting out its
  // time limit.
  SignalFile(args[1], s.ok() ? "y" : s.ToString());
  if (!s.ok()) return 3;
  if (!WaitForFile(args[2], nullptr)) return 4;
  db->Close();
  return 0;
}

const ChildMode kHolder("hold-exclusively", &HoldExclusively);

}  // namespace

ExclusiveHolder::ExclusiveHolder(const std::string& path) {
  program_ = std::make_unique<BackgroundProgram>(
      ChildCommand("hold-exclusively", {path, signals_.File("held"), signals_.File("release")}));
  std::string said;
  if (!WaitForFile(signals_.File("held"), &said)) {
    why_not_ = "the other process did not say whether it opened " + path;
  } else if (said != "y") {
    why_not_ = "the other process could not open " + path + " exclusively: " + said;
  }
  holds_ = why_not_.empty();
}

int ExclusiveHolder::Release() {
  // Release may be called by the test and again by the destructor; the signal is sent only the
  // first time.
  if (!released_) SignalFile(signals_.File("release"), "");
  released_ = true;
  const CommandResult& r = program_->Wait();
  return r.started ? r.exit_code : -1;
}

ExclusiveHolder::~ExclusiveHolder() { Release(); }

}  // namespace agg::testing
