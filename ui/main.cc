// aggiornamento: creates and shows the update window, and ends when the
// window is unloaded. Nothing else runs before the window is shown.
#include <QApplication>

#include "ui/aggio.h"
#include "ui/shared/esegui_action.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  aggiornamento::Aggio window(aggiornamento::TheUpdateRun());
  window.show();
  const int status = app.exec();
  return status != 0 ? status : window.exit_code();
}
