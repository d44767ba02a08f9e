// How the mouse and the keyboard reach the two actions: every key with the
// focus in each place, every click and double click, the title bar's close.
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include "support/fake_run.h"

using aggiornamento::Aggio;
using namespace agg::testing;

namespace {

// Sends synthetic key and mouse events to a live window and reads off which of two actions
// followed. Events go to the window's handle rather than to a control, so Qt's own routing picks
// the receiver from the focus or the point hit. The init slot builds a fresh window with empty
// logs before each data row. The rows pair a focus and an event with an expected outcome, and
// Check judges that outcome from the run log, the message log, the window's visibility and its
// exit code.
enum Outcome { kNothing, kEsegui, kAnnulla };

// The centre of a control, in the window's coordinates.
QPoint CentreOf(Aggio& window, const char* name) {
  // The rectangle is in the control's own coordinates, so its centre has to be mapped before it
  // can serve as a click position for the window.
  QWidget* control = Control(window, name);
  return control->mapTo(&window, control->rect().center());
}

}  // namespace

// QFETCH and addColumn carry the enum through Qt's meta-type system. The macro specialises a
// template and so must stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Outcome)

class RoutesTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this before each data row, not once per function, so a run or a closed window in
  // one row cannot affect the next.
  void init() {
    runs_ = {};
    messages_ = {};
    window_ = MakeWindow(runs_, messages_);
    QVERIFY(ShowAndActivate(*window_));
  }
  void cleanup() { window_.reset(); }

  void KeysWithTheFocusInEachPlace_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<Outcome>("outcome");
    // The main Enter key arrives as Key_Return and the keypad's as Key_Enter with the keypad
    // modifier, so each needs its own row.
    const int none = Qt::NoModifier, keypad = Qt::KeypadModifier;
    QTest::newRow("SSAnnulla Enter") << "SSAnnulla" << int(Qt::Key_Return) << none << kAnnulla;
    QTest::newRow("SSAnnulla keypad Enter")
        << "SSAnnulla" << int(Qt::Key_Enter) << keypad << kAnnulla;
    QTest::newRow("SSAnnulla Space") << "SSAnnulla" << int(Qt::Key_Space) << none << kAnnulla;
    QTest::newRow("SSAnnulla Esc") << "SSAnnulla" << int(Qt::Key_Escape) << none << kAnnulla;
    QTest::newRow("SSAnnulla letter") << "SSAnnulla" << int(Qt::Key_A) << none << kNothing;
    QTest::newRow("SSEsegui Enter") << "SSEsegui" << int(Qt::Key_Return) << none << kEsegui;
    QTest::newRow("SSEsegui keypad Enter") << "SSEsegui" << int(Qt::Key_Enter) << keypad << kEsegui;
    QTest::newRow("SSEsegui Space") << "SSEsegui" << int(Qt::Key_Space) << none << kEsegui;
    QTest::newRow("SSEsegui Esc") << "SSEsegui" << int(Qt::Key_Escape) << none << kAnnulla;
    QTest::newRow("Text1 Enter") << "Text1" << int(Qt::Key_Return) << none << kEsegui;
    QTest::newRow("Text1 keypad Enter") << "Text1" << int(Qt::Key_Enter) << keypad << kEsegui;
    // In the path box a space is text to type, while on either button it presses the button.
    QTest::newRow("Text1 Space") << "Text1" << int(Qt::Key_Space) << none << kNothing;
    QTest::newRow("Text1 Esc") << "Text1" << int(Qt::Key_Escape) << none << kAnnulla;
  }
  void KeysWithTheFocusInEachPlace() {
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(Outcome, outcome);
    Control(*window_, focus.toLatin1())->setFocus();
    // If the focus did not move, the row stops here instead of sending the key to another control
    // and blaming the route.
    QCOMPARE(QApplication::focusWidget()->objectName(), focus);
    QTest::keyClick(window_->windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    Check(outcome);
  }

  // Enter from the path box runs the update with the text as typed, blanks
  // included.
  void EnterRunsWithThePathAsTyped() {
    auto* text1 = qobject_cast<QLineEdit*>(Control(*window_, "Text1"));
    // The click only places the focus; the check of the empty run log below proves it starts
    // nothing.
    QTest::mouseClick(window_->windowHandle(), Qt::LeftButton, {}, CentreOf(*window_, "Text1"));
    QCOMPARE(QApplication::focusWidget(), text1);
    QVERIFY(runs_.runs.empty());
    // Selecting first makes the typed text replace the initial path instead of being added to it.
    text1->selectAll();
    QTest::keyClicks(text1, " D:\\Altro\\ ");
    QTest::keyClick(window_->windowHandle(), Qt::Key_Return);
    QCOMPARE(runs_.runs.size(), size_t(1));
    QCOMPARE(runs_.runs[0].folder, std::string(" D:\\Altro\\ "));
  }

  // Clearing the box must neither block the run nor bring the initial folder back: one run is
  // logged, with an empty folder.
  void AnEmptyPathIsHandedOnEmpty() {
    qobject_cast<QLineEdit*>(Control(*window_, "Text1"))->clear();
    Control(*window_, "Text1")->setFocus();
    QTest::keyClick(window_->windowHandle(), Qt::Key_Return);
    QCOMPARE(runs_.runs.size(), size_t(1));
    QCOMPARE(runs_.runs[0].folder, std::string());
  }

  // Each click with the focus in each place: pictures and labels take no
  // focus, so a click acts the same wherever the focus is, and leaves it.
  void Clicks_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QPoint>("at");  // window coordinates
    QTest::addColumn<Outcome>("outcome");
    // Added to each offset to give window coordinates: Image2's offset (72, 16) becomes the point
    // (224, 128).
    const QPoint vistas(152, 112);
    const struct {
      const char* name;
      QPoint at;
      Outcome outcome;
    } places[] = {
        {"Image2", vistas + QPoint(72, 16), kEsegui},
        {"Label6 text", vistas + QPoint(28, 14), kEsegui},
        {"Label6 over Image2", vistas + QPoint(56, 10), kEsegui},
        {"Image3", vistas + QPoint(210, 16), kAnnulla},
        {"Image3 over Label7", vistas + QPoint(195, 12), kAnnulla},
        {"Label7 text", vistas + QPoint(170, 14), kAnnulla},
        {"SSEsegui's place", QPoint(245, 150), kNothing},
        {"SSAnnulla's place", QPoint(340, 150), kNothing},
        {"VisTas between", vistas + QPoint(120, 20), kNothing},
        {"Titolo", QPoint(400, 30), kNothing},
        {"Label21", QPoint(40, 25), kNothing},
        {"Logo", QPoint(530, 30), kNothing},
        {"Label2", QPoint(30, 62), kNothing},
        {"window", QPoint(500, 140), kNothing},
    };
    // Fourteen places under three starting focuses make 42 rows, each named after both.
    for (const char* focus : {"SSAnnulla", "SSEsegui", "Text1"}) {
      for (const auto& p : places) {
        QTest::addRow("%s, focus %s", p.name, focus) << focus << p.at << p.outcome;
      }
    }
  }
  void Clicks() {
    QFETCH(QString, focus);
    QFETCH(QPoint, at);
    QFETCH(Outcome, outcome);
    Control(*window_, focus.toLatin1())->setFocus();
    QTest::mouseClick(window_->windowHandle(), Qt::LeftButton, {}, at);
    Check(outcome);
    // A cancelling click hides the window, so the focus is compared only for the other outcomes.
    if (outcome != kAnnulla) QCOMPARE(QApplication::focusWidget()->objectName(), focus);
  }

  // One check covers both clicks, since a run would show in the log and a cancel would hide the
  // window.
  void ARightClickIsNoClick() {
    QTest::mouseClick(window_->windowHandle(), Qt::RightButton, {}, CentreOf(*window_, "Image2"));
    QTest::mouseClick(window_->windowHandle(), Qt::RightButton, {}, CentreOf(*window_, "Image3"));
    Check(kNothing);
  }

  // A press on a picture released elsewhere is no click.
  void ReleasingOutsideIsNoClick() {
    // The release point is the bare window spot that the click table expects to do nothing, so
    // only the press on Image2 could start a run.
    QTest::mousePress(window_->windowHandle(), Qt::LeftButton, {}, CentreOf(*window_, "Image2"));
    QTest::mouseRelease(window_->windowHandle(), Qt::LeftButton, {}, QPoint(500, 140));
    Check(kNothing);
  }

  void ADoubleClickRunsOnce_data() {
    QTest::addColumn<QString>("control");
    QTest::newRow("Image2") << "Image2";
    QTest::newRow("Label6") << "Label6";
  }
  void ADoubleClickRunsOnce() {
    QFETCH(QString, control);
    // A double click carries two presses and releases, which could count as two clicks; exactly
    // one run and one message are allowed.
    QTest::mouseDClick(window_->windowHandle(), Qt::LeftButton, {},
                       CentreOf(*window_, control.toLatin1()));
    QCOMPARE(runs_.runs.size(), size_t(1));
    QCOMPARE(messages_.messages.size(), size_t(1));
  }

  // Closing from the title bar asks nothing and unloads the window.
  void ClosingFromTheTitleBarUnloads() {
    window_->windowHandle()->close();
    Check(kAnnulla);
  }

  // Unloading the window ends the program's event loop, with status 0.
  void TheProgramEndsWithTheWindow_data() {
    QTest::addColumn<bool>("from_title_bar");
    QTest::newRow("Esc") << false;
    QTest::newRow("title bar") << true;
  }
  void TheProgramEndsWithTheWindow() {
    QFETCH(bool, from_title_bar);
    // The zero timer fires only once exec is processing events, so the window closes inside the
    // loop that it has to end.
    QTimer::singleShot(0, window_.get(), [&] {
      if (from_title_bar) {
        window_->windowHandle()->close();
      } else {
        QTest::keyClick(window_->windowHandle(), Qt::Key_Escape);
      }
    });
    QTimer hung;  // a loop that does not end fails the test
    hung.setSingleShot(true);
    // Status 99 turns a hang into a failed comparison with 0 after five seconds. The timer is a
    // local, so it stops when the test returns.
    connect(&hung, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    hung.start(5000);
    QCOMPARE(QApplication::exec(), 0);
    Check(kAnnulla);
  }

 private:
  // kEsegui means one run, one message and a window still open; kAnnulla means no run and a hidden
  // window; kNothing means no run and an open window. A failing QCOMPARE returns from this helper
  // only, so the calling test carries on although the failure is recorded.
  void Check(Outcome outcome) {
    QCOMPARE(runs_.runs.size(), size_t(outcome == kEsegui ? 1 : 0));
    QCOMPARE(window_->isVisible(), outcome != kAnnulla);
    QCOMPARE(messages_.messages.size(), size_t(outcome == kEsegui ? 1 : 0));
    // Reading the first run is valid because the size comparison above has already returned if the
    // log is empty.
    if (outcome == kEsegui) QCOMPARE(runs_.runs[0].folder, std::string("C:\\Programmi\\Tarvigo"));
    QCOMPARE(window_->exit_code(), 0);
  }

  RunLog runs_;
  MessageLog messages_;
  // Declared after the logs, so it is destroyed before them.
  std::unique_ptr<Aggio> window_;
};

QTEST_MAIN(RoutesTest)
#include "ui_routes_test.moc"
