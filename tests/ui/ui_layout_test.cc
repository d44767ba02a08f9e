// The window as it first appears: frame, every control's kind, container,
// place, stacking, text, font, colours, pictures and pointer; the initial
// focus and the tab cycle.
#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "support/fake_run.h"
#include "ui/click_label.h"

using aggiornamento::Aggio;
using aggiornamento::ClickLabel;
using namespace agg::testing;

namespace {

const QColor kBackground(192, 192, 255);
const QColor kBannerBlue(0, 64, 128);

// Turns twips into pixels at 15 to the pixel, which is 1440 to the inch at 96 dpi. Text1's 120,
// 1200, 8415, 285 become 8, 80, 561, 19.
QRect Twips(int left, int top, int width, int height) {
  return QRect(left / 15, top / 15, width / 15, height / 15);
}

// Names of the widget children of `container`, from the top of the stacking
// order down.
QStringList StackFromTop(QWidget* container) {
  QStringList names;
  // children() lists overlapping siblings from the bottom up, so prepending turns the order round.
  // Objects that are not widgets, and child windows, are passed over.
  for (QObject* child : container->children()) {
    if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow())
      names.prepend(w->objectName());
  }
  return names;
}

// childAt() gives the innermost child that is uppermost at the point, and null over the bare
// window; "<window>" then shows that case in a failed comparison.
QString NameAt(QWidget* window, QPoint p) {
  QWidget* w = window->childAt(p);
  return w ? w->objectName() : QString("<window>");
}

}  // namespace

// Compares a newly built window with fixed expectations, one aspect per slot. Since init() makes a
// fresh window each time, the slots do not depend on each other's order. Only the focus test shows
// the window, because keyboard focus needs an active one; the others read properties or an
// off-screen picture.
class LayoutTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls init() before and cleanup() after each test function, and for each data row too.
  // The logs are emptied before the new window takes references to them.
  void init() {
    runs_ = {};
    messages_ = {};
    window_ = MakeWindow(runs_, messages_);
  }
  void cleanup() { window_.reset(); }

  void TheWindowIsFixedWithMinimizeAndCloseOnly() {
    QCOMPARE(window_->windowTitle(), QString("Aggiornamento Tarvigo 3.0"));
    QCOMPARE(window_->size(), QSize(575, 160));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    QCOMPARE(window_->minimumSize(), QSize(575, 160));
    QCOMPARE(window_->maximumSize(), QSize(575, 160));
    const Qt::WindowFlags flags = window_->windowFlags();
    QVERIFY(flags & Qt::Window);
    QVERIFY(flags & Qt::WindowTitleHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    // windowType() leaves out the hint bits. A dialog or tool window would pass the Qt::Window
    // check above, since its type includes that bit, but fails here.
    QCOMPARE(window_->windowType(), Qt::Window);  // a plain window: it has a task-bar button
    QVERIFY(window_->autoFillBackground());
    QCOMPARE(window_->palette().color(QPalette::Window), kBackground);
    QCOMPARE(window_->windowIcon().availableSizes(), QList<QSize>{QSize(32, 32)});
  }

  void EveryControlHasItsKindContainerAndPlace_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QRect>("place");
    // Names each data row after its control, so a failure tells which one is wrong.
    auto row = [](const char* name, const char* kind, const char* in, QRect place) {
      QTest::newRow(name) << name << kind << in << place;
    };
    // Places are relative to the container. Image3's left of 2880 twips is pixel 192 in VisTas,
    // which itself starts at 152, so it is pixel 344 in the window.
    row("Text1", "QLineEdit", "Aggio", Twips(120, 1200, 8415, 285));
    row("VisTas", "QWidget", "Aggio", Twips(2280, 1680, 3615, 615));
    row("Image3", "aggiornamento::ClickLabel", "VisTas", Twips(2880, 0, 480, 480));
    row("Label7", "aggiornamento::ClickLabel", "VisTas", Twips(2280, 120, 735, 255));
    row("Label6", "aggiornamento::ClickLabel", "VisTas", Twips(0, 120, 855, 375));
    row("Image2", "aggiornamento::ClickLabel", "VisTas", Twips(840, 0, 480, 480));
    row("SSEsegui", "QPushButton", "Aggio", Twips(2640, 1800, 1095, 495));
    row("SSAnnulla", "QPushButton", "Aggio", Twips(4560, 1800, 1095, 495));
    row("Label2", "QLabel", "Aggio", Twips(120, 840, 2175, 255));
    row("Logo", "QLabel", "Aggio", Twips(7320, 0, 1320, 780));
    row("Label21", "QLabel", "Aggio", Twips(240, 240, 4335, 375));
    row("Titolo", "QLabel", "Aggio", Twips(0, 0, 7320, 780));
  }
  void EveryControlHasItsKindContainerAndPlace() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, container);
    QFETCH(QRect, place);
    QWidget* control = Control(*window_, name.toLatin1());
    QVERIFY(control);
    // The meta-object gives the exact class with its namespace, so a ClickLabel does not pass for
    // a plain QLabel.
    QCOMPARE(QString(control->metaObject()->className()), kind);
    QCOMPARE(control->parentWidget()->objectName(), container);
    QCOMPARE(control->geometry(), place);
    // Asks whether the control would be seen if the window were; isVisible() would be false, as
    // the window is not shown here.
    QVERIFY(control->isVisibleTo(window_.get()));
    QVERIFY(control->isEnabled());
  }

  void ControlsStackAsDesigned() {
    QCOMPARE(StackFromTop(window_.get()), QStringList({"Text1", "VisTas", "SSEsegui", "SSAnnulla",
                                                       "Label2", "Logo", "Label21", "Titolo"}));
    QCOMPARE(StackFromTop(Control(*window_, "VisTas")),
             QStringList({"Image3", "Label7", "Label6", "Image2"}));
    // Where controls overlap, the upper one takes the mouse.
    QCOMPARE(NameAt(window_.get(), {152 + 195, 112 + 10}), QString("Image3"));  // over Label7
    // Label6 covers columns 0 to 56 of VisTas and Image2 starts at 56. Column 56 is thus shared
    // and goes to Label6, and 57 is the first that Image2 has alone.
    QCOMPARE(NameAt(window_.get(), {152 + 56, 112 + 12}),
             QString("Label6"));  // Image2's first column
    QCOMPARE(NameAt(window_.get(), {152 + 57, 112 + 12}), QString("Image2"));
    QCOMPARE(NameAt(window_.get(), {20, 20}), QString("Label21"));  // over Titolo
    // Label21 ends at column 304, so only Titolo is left here.
    QCOMPARE(NameAt(window_.get(), {400, 40}), QString("Titolo"));
    // Logo covers columns 488 to 575, one more than the window has; 574 is the last that can be
    // seen.
    QCOMPARE(NameAt(window_.get(), {574, 40}), QString("Logo"));
  }

  // Every pixel of both command buttons lies under VisTas or its controls.
  void TheCommandButtonsCannotBeReachedByTheMouse() {
    QWidget* vistas = Control(*window_, "VisTas");
    for (const char* name : {"SSEsegui", "SSAnnulla"}) {
      const QRect r = Control(*window_, name)->geometry();
      // The buttons and VisTas are all children of the window, so their places share one origin.
      // VisTas covers rows 112 to 152 and the buttons 120 to 152: the bottom edges coincide, and a
      // button one pixel lower would stick out.
      QVERIFY(vistas->geometry().contains(r));
      // bottom() and right() are the last pixels inside a QRect, hence <= in both loops.
      for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
          QWidget* hit = window_->childAt(x, y);
          QVERIFY2(hit == vistas || vistas->isAncestorOf(hit),
                   qPrintable(QString("%1 at %2,%3").arg(name).arg(x).arg(y)));
        }
      }
    }
  }

  void TextsFontsAndColours_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("verdana");  // else the window's default font
    QTest::addColumn<int>("pixels");
    QTest::addColumn<int>("alignment");
    QTest::addColumn<bool>("opaque");
    QTest::addColumn<QColor>("textColour");
    // Taken from the running application, so the expected colour follows the theme in use.
    const QColor system = QApplication::palette().color(QPalette::WindowText);
    const int left = Qt::AlignLeft | Qt::AlignTop, centre = Qt::AlignHCenter | Qt::AlignTop;
    QTest::newRow("Label21") << "Label21"
                             << "Aggiornamento Tarvigo 3.0" << true << 19 << left << false
                             << QColor(Qt::white);
    QTest::newRow("Label2") << "Label2"
                            << "Percorso :" << false << 11 << left << true << system;
    QTest::newRow("Label6") << "Label6"
                            << "Conferma" << false << 11 << centre << false << system;
    QTest::newRow("Label7") << "Label7"
                            << "Annulla" << false << 11 << left << false << system;
    // For the two push buttons the last three columns are fillers, since the test reads them only
    // for a QLabel.
    QTest::newRow("SSEsegui") << "SSEsegui"
                              << "Esegui" << true << 11 << 0 << false << QColor();
    QTest::newRow("SSAnnulla") << "SSAnnulla"
                               << "Annulla" << false << 11 << 0 << false << QColor();
  }
  void TextsFontsAndColours() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(bool, verdana);
    QFETCH(int, pixels);
    QFETCH(int, alignment);
    QFETCH(bool, opaque);
    QFETCH(QColor, textColour);
    QWidget* control = Control(*window_, name.toLatin1());
    const QFont font = control->font();
    QCOMPARE(font.pixelSize(), pixels);
    QCOMPARE(font.weight(), QFont::Normal);
    QVERIFY(!font.italic());
    if (verdana) {
      // QFontInfo tells which family is really used after font matching, while QFont::family()
      // only repeats the request. Without Verdana the match must be DejaVu Sans.
      const QString expected = QFontDatabase::hasFamily("Verdana") ? "Verdana" : "DejaVu Sans";
      QCOMPARE(QFontInfo(font).family(), expected);
    } else {
      QCOMPARE(font.family(), QApplication::font().family());
    }
    if (auto* label = qobject_cast<QLabel*>(control)) {
      QCOMPARE(label->text(), text);
      QCOMPARE(int(label->alignment()), alignment);
      QCOMPARE(label->autoFillBackground(), opaque);
      if (opaque) QCOMPARE(label->palette().color(QPalette::Window), kBackground);
      QCOMPARE(label->palette().color(QPalette::WindowText), textColour);
      // The text fits its label.
      const QSize need = QFontMetrics(font).size(0, text);
      QVERIFY2(
          need.width() <= label->width() && need.height() <= label->height(),
          qPrintable(QString("%1 needs %2x%3").arg(name).arg(need.width()).arg(need.height())));
    } else {
      QCOMPARE(qobject_cast<QPushButton*>(control)->text(), text);
    }
  }

  void PicturesHaveTheirSizes() {
    auto* titolo = qobject_cast<QLabel*>(Control(*window_, "Titolo"));
    auto* logo = qobject_cast<QLabel*>(Control(*window_, "Logo"));
    // pixmap() has the picture's own size, before scaling. Titolo is 488 x 52 pixels, so its
    // picture is stretched sideways; Logo has the picture's 88 x 52 and shows it unscaled.
    QCOMPARE(titolo->pixmap().size(), QSize(88, 52));
    QVERIFY(titolo->hasScaledContents());
    QCOMPARE(logo->pixmap().size(), QSize(88, 52));
    QVERIFY(!logo->hasScaledContents());
    for (const char* name : {"Image2", "Image3"}) {
      auto* image = qobject_cast<QLabel*>(Control(*window_, name));
      QCOMPARE(image->pixmap().size(), QSize(32, 32));
      QCOMPARE(image->size(), QSize(32, 32));
    }
    QWidget* vistas = Control(*window_, "VisTas");
    QVERIFY(vistas->autoFillBackground());
    QCOMPARE(vistas->palette().color(QPalette::Window), kBackground);
  }

  // The window as drawn: background, banner and logo, title text, pictures.
  void TheWindowIsDrawnAsDesigned() {
    // grab() draws the window and its children off-screen, without showing it. The size check also
    // guards the coordinates below: at a device pixel ratio of 2 the picture would be 1150 x 320.
    const QImage shot = window_->grab().toImage();
    QCOMPARE(shot.size(), QSize(575, 160));
    auto at = [&](int x, int y) { return QColor(shot.pixel(x, y)); };
    QCOMPARE(at(2, 158), kBackground);
    QCOMPARE(at(560, 140), kBackground);
    // Column 120 of VisTas lies between Image2, which ends at 87, and Label7, which starts at 152.
    QCOMPARE(at(152 + 120, 112 + 30), kBackground);  // inside VisTas, between the buttons
    QCOMPARE(at(2, 2), kBannerBlue);
    // Column 480 is in Titolo and 574 in Logo: the two pictures must meet in the same blue.
    QCOMPARE(at(480, 50), kBannerBlue);
    QCOMPARE(at(574, 51), kBannerBlue);
    QCOMPARE(at(2, 53), kBackground);  // the banner is 52 pixels high
    int white = 0;
    // The loops cover Label21's place, 289 x 25 pixels from (16, 16). Only pure white counts, so
    // edge pixels blended with the blue are left out.
    for (int x = 16; x < 16 + 289; ++x) {
      for (int y = 16; y < 16 + 25; ++y) white += at(x, y) == QColor(Qt::white);
    }
    QVERIFY2(white > 200, "the title's white text");
    // Image2 starts at column 56 of VisTas, so this is the picture's pixel (16, 22).
    const QColor tick = at(152 + 56 + 16, 112 + 22);  // on the tick's stroke
    QVERIFY2(tick.green() > 150 && tick.red() < 120 && tick.blue() < 120, qPrintable(tick.name()));
    // Image3 starts at column 192, so this is its pixel (16, 16), the same point that the icon
    // test samples in annulla.ico.
    const QColor cross = at(152 + 192 + 16, 112 + 16);  // the cross's centre
    QVERIFY2(cross.red() > 200 && cross.green() < 150 && cross.blue() < 80,
             qPrintable(cross.name()));
  }

  void TheHandPointerIsOnThePictureButtonsOnly() {
    for (const char* name : {"Image2", "Image3", "Label6", "Label7"}) {
      const QCursor cursor = Control(*window_, name)->cursor();
      // Qt reports this shape for a cursor made from a picture. The hot spot must be the one
      // stored in mano.cur.
      QCOMPARE(cursor.shape(), Qt::BitmapCursor);
      QCOMPARE(cursor.hotSpot(), QPoint(12, 1));
      QCOMPARE(cursor.pixmap().size(), QSize(32, 32));
    }
    for (const char* name :
         {"VisTas", "Label2", "Label21", "Logo", "Titolo", "SSEsegui", "SSAnnulla"}) {
      // cursor() would also return one inherited from the parent; WA_SetCursor is set only where
      // the widget has its own.
      QVERIFY2(!Control(*window_, name)->testAttribute(Qt::WA_SetCursor), name);
    }
    QVERIFY(!window_->testAttribute(Qt::WA_SetCursor));
    // Text1 is not in the list above because a QLineEdit sets an I-beam of its own.
    QCOMPARE(Control(*window_, "Text1")->cursor().shape(), Qt::IBeamCursor);
  }

  void TheLoadStepSetsThePathAndTheButtons() {
    QCOMPARE(qobject_cast<QLineEdit*>(Control(*window_, "Text1"))->text(),
             QString("C:\\Programmi\\Tarvigo"));
    QVERIFY(qobject_cast<QPushButton*>(Control(*window_, "SSEsegui"))->isDefault());
    QVERIFY(!qobject_cast<QPushButton*>(Control(*window_, "SSAnnulla"))->isDefault());
    // Building the window must neither start a run nor show a message.
    QVERIFY(runs_.runs.empty());
    QVERIFY(messages_.messages.empty());
  }

  void TheFocusStartsOnSSAnnullaAndTabCycles() {
    QVERIFY(ShowAndActivate(*window_));
    QCOMPARE(QApplication::focusWidget()->objectName(), QString("SSAnnulla"));
    // From SSAnnulla the third Tab comes back to the start, and the fourth shows that the cycle
    // repeats.
    const QStringList cycle = {"SSEsegui", "Text1", "SSAnnulla", "SSEsegui"};
    for (const QString& next : cycle) {
      // The key goes to the window and not to a chosen widget, so Qt itself delivers it to
      // whichever control has the focus.
      QTest::keyClick(window_->windowHandle(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget()->objectName(), next);
    }
    // Starts from SSEsegui, where the loop above ended, and three steps back close the cycle
    // again.
    const QStringList back = {"SSAnnulla", "Text1", "SSEsegui"};
    for (const QString& next : back) {
      QTest::keyClick(window_->windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
      QCOMPARE(QApplication::focusWidget()->objectName(), next);
    }
    for (const char* name : {"VisTas", "Image2", "Image3", "Label6", "Label7", "Label2", "Label21",
                             "Logo", "Titolo"}) {
      // NoFocus keeps clicks as well as Tab from moving the focus to these.
      QCOMPARE(Control(*window_, name)->focusPolicy(), Qt::NoFocus);
    }
    // Moving the focus through the buttons must not press them.
    QVERIFY(runs_.runs.empty());
  }

 private:
  // Both logs are declared before the window and so destroyed after it, since the window's
  // callbacks hold references to them.
  RunLog runs_;
  MessageLog messages_;
  std::unique_ptr<Aggio> window_;
};

QTEST_MAIN(LayoutTest)
#include "ui_layout_test.moc"
