// The Esegui action as the window performs it: synchronous on the window's
// thread, the busy pointer, the messages, a second run, a setup failure, and
// the window left as it was.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "support/fake_run.h"

using aggiornamento::Aggio;
using namespace agg::testing;

namespace {

// Everything a run must leave alone, control by control.
QStringList Snapshot(Aggio& window) {
  QStringList out;
  out << QString("window %1 %2 %3")
             .arg(window.isVisible())
             .arg(window.windowTitle())
             .arg(window.size().width() * 1000 + window.size().height());
  for (QWidget* w : window.findChildren<QWidget*>()) {
    QString text;
    if (auto* e = qobject_cast<QLineEdit*>(w)) text = e->text();
    if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
    if (auto* b = qobject_cast<QPushButton*>(w))
      text = b->text() + (b->isDefault() ? " default" : "");
    const QRect g = w->geometry();
    out << QString("%1 %2,%3 %4x%5 visible=%6 enabled=%7 stack=%8 cursor=%9 colour=%10 [%11]")
               .arg(w->objectName())
               .arg(g.x())
               .arg(g.y())
               .arg(g.width())
               .arg(g.height())
               .arg(w->isVisible())
               .arg(w->isEnabled())
               .arg(w->parentWidget()->children().indexOf(w))
               .arg(int(w->cursor().shape()))
               .arg(w->palette().color(QPalette::Window).name())
               .arg(text);
  }
  out << "focus " +
             (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : "none");
  return out;
}

QPoint CentreOf(Aggio& window, const char* name) {
  QWidget* control = Control(window, name);
  return control->mapTo(&window, control->rect().center());
}

}  // namespace

class RunTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    runs_ = {};
    messages_ = {};
    window_ = MakeWindow(runs_, messages_);
    QVERIFY(ShowAndActivate(*window_));
  }
  void cleanup() {
    window_.reset();
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
  }

  // The run works on the window's thread under the hourglass, which is off
  // again when the completion message is shown; the click returns after both.
  void ARunIsBusyThenShowsItsMessage() {
    QTest::mouseClick(window_->windowHandle(), Qt::LeftButton, {}, CentreOf(*window_, "Image2"));
    QCOMPARE(runs_.runs.size(), size_t(1));
    QVERIFY(runs_.runs[0].busy_cursor);
    QVERIFY(runs_.runs[0].on_window_thread);
    QCOMPARE(messages_.messages.size(), size_t(1));
    const MessageLog::Message& m = messages_.messages[0];
    QCOMPARE(m.owner, window_.get());
    QCOMPARE(m.title, QString("Aggiornamento Tarvigo 3.0"));
    QCOMPARE(m.text, QString(kCompletion));
    QVERIFY(!m.cursor_overridden);
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    QVERIFY(window_->isVisible());
  }

  // Nothing in the window differs after runs, from each route.
  void TheWindowIsUnchangedAfterARun_data() {
    QTest::addColumn<QString>("route");
    for (const char* route : {"Image2", "Label6", "Enter"}) QTest::newRow(route) << route;
  }
  void TheWindowIsUnchangedAfterARun() {
    QFETCH(QString, route);
    const QStringList before = Snapshot(*window_);
    for (int i = 0; i < 2; ++i) {
      if (route == "Enter") {
        Control(*window_, "Text1")->setFocus();
        QTest::keyClick(window_->windowHandle(), Qt::Key_Return);
      } else {
        QTest::mouseClick(window_->windowHandle(), Qt::LeftButton, {},
                          CentreOf(*window_, route.toLatin1()));
      }
    }
    QCOMPARE(runs_.runs.size(), size_t(2));
    QStringList after = Snapshot(*window_);
    if (route == "Enter") after.last() = before.last();  // the test moved the focus itself
    QCOMPARE(after, before);
  }

  // A second run reads the path box again.
  void ASecondRunTakesTheEditedPath() {
    QTest::mouseClick(window_->windowHandle(), Qt::LeftButton, {}, CentreOf(*window_, "Label6"));
    auto* text1 = qobject_cast<QLineEdit*>(Control(*window_, "Text1"));
    QTest::mouseClick(window_->windowHandle(), Qt::LeftButton, {}, CentreOf(*window_, "Text1"));
    text1->selectAll();
    QTest::keyClicks(text1, "E:\\Tarvigo2");
    QTest::mouseClick(window_->windowHandle(), Qt::LeftButton, {}, CentreOf(*window_, "Image2"));
    QCOMPARE(runs_.runs.size(), size_t(2));
    QCOMPARE(runs_.runs[0].folder, std::string("C:\\Programmi\\Tarvigo"));
    QCOMPARE(runs_.runs[1].folder, std::string("E:\\Tarvigo2"));
    QCOMPARE(messages_.messages.size(), size_t(2));
    QCOMPARE(text1->text(), QString("E:\\Tarvigo2"));
  }

  // A setup failure: its number and description, with the hourglass off,
  // then the window is unloaded and the program's status says so.
  void ASetupFailureIsShownAndEndsTheProgram() {
    runs_.result = jet::Status::Error(3024, "Impossibile trovare il file 'Reports.mdb'.");
    QTest::keyClick(window_->windowHandle(), Qt::Key_Tab);  // to SSEsegui
    QTest::keyClick(window_->windowHandle(), Qt::Key_Space);
    QCOMPARE(runs_.runs.size(), size_t(1));
    QCOMPARE(messages_.messages.size(), size_t(1));
    const MessageLog::Message& m = messages_.messages[0];
    QCOMPARE(m.owner, window_.get());
    QCOMPARE(m.title, QString("Aggiornamento Tarvigo 3.0"));
    QCOMPARE(m.text, QString("Errore 3024: Impossibile trovare il file 'Reports.mdb'."));
    QVERIFY(!m.cursor_overridden);
    QVERIFY(!window_->isVisible());
    QCOMPARE(window_->exit_code(), aggiornamento::kSetupFailedExit);
    QVERIFY(aggiornamento::kSetupFailedExit != 0);
  }

  // Keys and clicks that reach the window while a run
  // works are dropped: the run shows its message, the window stays open
  // with its path as it was, and input acts again once the run is over.
  void InputDuringARunIsDropped() {
    QStringList messages;
    std::unique_ptr<Aggio> window;
    auto run = [&](aggiornamento::RunHost& host) {
      host.SetBusy(true);
      host.InstallationFolder();
      QWindow* handle = window->windowHandle();
      QTest::keyClick(handle, Qt::Key_Escape);
      QTest::mouseClick(handle, Qt::LeftButton, {}, CentreOf(*window, "Label7"));
      QTest::mouseClick(handle, Qt::LeftButton, {}, CentreOf(*window, "Text1"));
      for (char c : {'Z', 'Z'}) QTest::keyClick(handle, c);
      QTest::keyClick(handle, Qt::Key_Return);
      host.SetBusy(false);
      host.ShowMessage(kCompletion);
      return jet::Status::OK();
    };
    auto message = [&](QWidget*, const QString&, const QString& text) { messages << text; };
    window = std::make_unique<Aggio>(run, message);
    QVERIFY(ShowAndActivate(*window));
    auto* text1 = qobject_cast<QLineEdit*>(Control(*window, "Text1"));
    const QString path = text1->text();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, CentreOf(*window, "Label6"));
    QCOMPARE(messages, QStringList{kCompletion});
    QVERIFY(window->isVisible());
    QCOMPARE(text1->text(), path);
    QCOMPARE(QApplication::focusWidget(), Control(*window, "SSAnnulla"));
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    QVERIFY(!window->isVisible());
  }

  // The window's own message box: modal, owned by the window, titled, OK
  // only, no icon; it returns once closed.
  void TheRealMessageBox() {
    Aggio window([](aggiornamento::RunHost& host) {
      host.ShowMessage("Aggiornamento Completato!!");
      return jet::Status::OK();
    });
    window.show();
    QString seen;
    QTimer::singleShot(0, &window, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) {
        seen = "no modal message box";
        return;
      }
      seen = QString("%1|%2|%3|%4|%5|%6")
                 .arg(box->windowTitle(), box->text())
                 .arg(box->icon() == QMessageBox::NoIcon)
                 .arg(box->standardButtons() == QMessageBox::Ok)
                 .arg(box->parentWidget() == &window)
                 .arg(box->isModal());
      box->button(QMessageBox::Ok)->click();
    });
    window.SSEsegui_Click();
    QCOMPARE(seen, QString("Aggiornamento Tarvigo 3.0|Aggiornamento Completato!!|1|1|1|1"));
    QVERIFY(window.isVisible());
  }

 private:
  RunLog runs_;
  MessageLog messages_;
  std::unique_ptr<Aggio> window_;
};

QTEST_MAIN(RunTest)
#include "ui_run_test.moc"
