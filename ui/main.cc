// aggiornamento: creates and shows the update window, and ends when the
// window is unloaded. Nothing else runs before the window is shown.
#include <memory>

#include <QApplication>

#include "ui/aggio.h"
#include "update/update_run.h"

namespace {

// The run's engine and file system are made by the first run and kept until
// the program ends.
aggiornamento::Aggio::RunFunction TheUpdateRun() {
  auto run = std::make_shared<std::unique_ptr<aggiornamento::UpdateRun>>();
  return [run](aggiornamento::RunHost& host) {
    if (!*run) *run = std::make_unique<aggiornamento::UpdateRun>();
    return (*run)->Run(host);
  };
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  aggiornamento::Aggio window(TheUpdateRun());
  window.show();
  const int status = app.exec();
  return status != 0 ? status : window.exit_code();
}
