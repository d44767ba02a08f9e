/*
 * Builds the real window around a fake run and a fake message box, and finds its controls for
 * tests. The two lambdas write to the caller's logs by reference, so both logs must outlive the
 * window. The run sets busy, notes the folder, cursor and thread, then either returns the preset
 * error or clears busy and shows the completion message.
 */
#include "support/fake_run.h"

#include <QApplication>
#include <QCursor>
#include <QTest>
#include <QThread>

namespace agg::testing {

std::unique_ptr<aggiornamento::Aggio> MakeWindow(RunLog& runs, MessageLog& messages) {
  auto run = [&runs](aggiornamento::RunHost& host) {
    host.SetBusy(true);
    RunLog::Run entry;
    entry.folder = host.InstallationFolder();
    const QCursor* cursor = QGuiApplication::overrideCursor();
    entry.busy_cursor = cursor && cursor->shape() == Qt::WaitCursor;
    entry.on_window_thread = QThread::currentThread() == qApp->thread();
    runs.runs.push_back(entry);
    if (!runs.result.ok()) return runs.result;
    host.SetBusy(false);
    host.ShowMessage(kCompletion);
    return jet::Status::OK();
  };
  auto message = [&messages](QWidget* owner, const QString& title, const QString& text) {
    messages.messages.push_back({owner, title, text, QGuiApplication::overrideCursor() != nullptr});
  };
  return std::make_unique<aggiornamento::Aggio>(run, message);
}

bool ShowAndActivate(aggiornamento::Aggio& window) {
  window.show();
  window.activateWindow();
  // Activation comes first: focusWidget() stays null while none of the program's windows has the
  // focus.
  if (!QTest::qWaitForWindowActive(&window)) return false;
  return QTest::qWaitFor([&] { return QApplication::focusWidget() != nullptr; });
}

QWidget* Control(aggiornamento::Aggio& window, const char* name) {
  return window.findChild<QWidget*>(name);
}

}  // namespace agg::testing
