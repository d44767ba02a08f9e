// The pictures and the pointer: the committed files are what the generator
// draws, they are of the kinds and sizes the window needs, and the program's
// resources are those files.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "support/fake_run.h"

namespace {

const QString kAssets = QString(AGG_SOURCE_DIR) + "/ui/assets/";
const QColor kBannerBlue(0, 64, 128);

// An unreadable file gives an empty array; the tests that index into a file check its size first.
QByteArray Read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Reads 16 bits, low byte first: the bytes 0x58 0x02 give 0x58 | 0x02 << 8 = 600. Without quint8 a
// byte above 0x7F could be negative and fill the upper bits with ones. Both `at` and `at + 1` must
// lie inside the array.
int U16(const QByteArray& b, int at) { return quint8(b[at]) | quint8(b[at + 1]) << 8; }
// The low half comes first here too, so the bytes 88 0 0 0 give 88. The cast comes before the
// shift, which keeps a high half of 0x8000 or more out of an int's sign bit.
quint32 U32(const QByteArray& b, int at) { return U16(b, at) | quint32(U16(b, at + 2)) << 16; }

}  // namespace

// Qt Test runs each private slot as a test; a slot named X_data fills the rows with which X then
// runs, once per row. The files are checked against the generator, then by header fields and
// decoded pixels, and last against the program's resources.
class AssetsTest : public QObject {
  Q_OBJECT

 private slots:
  void TheCommittedFilesAreWhatTheGeneratorDraws() {
    QTemporaryDir out;
    QVERIFY(out.isValid());
    QProcess gen;
    gen.start("python3", {kAssets + "gen/make_assets.py", out.path()});
    // Also false when python3 cannot be started, so a machine without it fails here.
    QVERIFY(gen.waitForFinished(60000));
    QCOMPARE(gen.exitCode(), 0);
    // entryList sorts by name unless told otherwise, so the expected names stand in alphabetical
    // order. A file too many fails as well as one too few.
    const QStringList names = QDir(out.path()).entryList(QDir::Files);
    QCOMPARE(names, QStringList({"aggio.ico", "annulla.ico", "conferma.ico", "logo.bmp", "mano.cur",
                                 "titolo.bmp"}));
    for (const QString& name : names) {
      // Compares bytes and not pictures: the same image encoded in another way fails too.
      QVERIFY2(Read(out.filePath(name)) == Read(kAssets + name),
               qPrintable(name + " differs: run the generator"));
    }
  }

  // Icons: one 32 x 32 image of 8 bits (256 colours) with a transparency mask.
  void TheIcons_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QPoint>("inside");
    QTest::addColumn<QString>("hue");  // which channel dominates inside
    QTest::newRow("window icon") << "aggio.ico" << QPoint(16, 16) << "green";
    QTest::newRow("confirm") << "conferma.ico" << QPoint(13, 23) << "green";
    QTest::newRow("cancel") << "annulla.ico" << QPoint(16, 16) << "red";
  }
  void TheIcons() {
    QFETCH(QString, name);
    QFETCH(QPoint, inside);
    QFETCH(QString, hue);
    const QByteArray b = Read(kAssets + name);
    // 6 bytes of file header, 16 for the one directory entry and 40 of bitmap header; with these
    // present the fixed offsets up to 21 can be read.
    QVERIFY(b.size() > 22 + 40);
    QCOMPARE(U16(b, 0), 0);
    QCOMPARE(U16(b, 2), 1);  // icon
    QCOMPARE(U16(b, 4), 1);  // one image
    QCOMPARE(quint8(b[6]), quint8(32));
    QCOMPARE(quint8(b[7]), quint8(32));
    QCOMPARE(U16(b, 12), 8);  // bits per pixel
    // The directory entry holds the image's length at 14 and its offset at 18. The length must
    // reach exactly to the end of the file, so nothing follows the image.
    const int image = int(U32(b, 18));
    QCOMPARE(U32(b, 14), quint32(b.size() - image));
    // The image begins with the size of its own header, 40 for a plain bitmap. The depth 14 bytes
    // into that header must agree with the entry's.
    QCOMPARE(U32(b, image), 40u);
    QCOMPARE(U16(b, image + 14), 8);
    QImage picture;
    QVERIFY(picture.loadFromData(b, "ICO"));
    QCOMPARE(picture.size(), QSize(32, 32));
    QVERIFY(picture.hasAlphaChannel());
    QCOMPARE(qAlpha(picture.pixel(0, 0)), 0);  // transparent corners
    QCOMPARE(qAlpha(picture.pixel(31, 31)), 0);
    const QColor c = picture.pixelColor(inside);
    QCOMPARE(c.alpha(), 255);
    // Green must lead by more than 60: (40, 160, 60) passes, as 160 is above 100 and 120, while
    // (120, 160, 60) fails, as 160 is not above 180.
    if (hue == "green") {
      QVERIFY2(c.green() > c.red() + 60 && c.green() > c.blue() + 60, qPrintable(c.name()));
    } else {
      QVERIFY2(c.red() > 200 && c.green() < 150 && c.blue() < 80, qPrintable(c.name()));
    }
  }

  // The pointer: a cursor file, 32 x 32, 16 colours, hot spot on the
  // fingertip, nothing above it.
  void ThePointer() {
    const QByteArray b = Read(kAssets + "mano.cur");
    QVERIFY(b.size() > 22 + 40);
    QCOMPARE(U16(b, 2), 2);  // cursor
    QCOMPARE(U16(b, 4), 1);
    QCOMPARE(quint8(b[6]), quint8(32));
    QCOMPARE(quint8(b[7]), quint8(32));
    QCOMPARE(quint8(b[8]), quint8(16));  // colours
    // In a cursor's directory entry the fields at 10 and 12 hold the hot spot, where an icon has
    // its planes and depth. The depth is therefore read from the bitmap header below.
    QCOMPARE(U16(b, 10), 12);            // hot spot
    QCOMPARE(U16(b, 12), 1);
    QCOMPARE(U16(b, int(U32(b, 18)) + 14), 4);  // bits per pixel
    QImage hand;
    QVERIFY(hand.loadFromData(b, "ICO"));
    QCOMPARE(hand.size(), QSize(32, 32));
    // The hot spot (12, 1) is opaque and the whole of row 0 is transparent, so the pointer starts
    // exactly at the hot spot's row.
    QCOMPARE(qAlpha(hand.pixel(12, 1)), 255);
    for (int x = 0; x < 32; ++x) QCOMPARE(qAlpha(hand.pixel(x, 0)), 0);
    // One pixel of each colour is enough, but it must be opaque, since a transparent one is not
    // seen.
    bool white = false, blue = false;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        const QRgb p = hand.pixel(x, y);
        white |= qAlpha(p) == 255 && p == qRgb(255, 255, 255);
        blue |= qAlpha(p) == 255 && qBlue(p) > 100 && qRed(p) < 50 && qGreen(p) < 50;
      }
    }
    QVERIFY(white && blue);
  }

  // The banner and the logo: uncompressed 24-bit bitmaps of 88 x 52.
  void TheBitmaps_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");
    QTest::newRow("banner") << "titolo.bmp" << true;
    QTest::newRow("logo") << "logo.bmp" << false;
  }
  void TheBitmaps() {
    QFETCH(QString, name);
    QFETCH(bool, plain);
    const QByteArray b = Read(kAssets + name);
    // 14 bytes of file header and 40 of bitmap header.
    QVERIFY(b.size() >= 54);
    QCOMPARE(b.left(2), QByteArray("BM"));
    QCOMPARE(U32(b, 2), quint32(b.size()));
    QCOMPARE(U32(b, 18), 88u);
    // A positive height means rows stored from the bottom up; a top-down bitmap would hold -52 and
    // fail.
    QCOMPARE(U32(b, 22), 52u);
    QCOMPARE(U16(b, 28), 24);
    QCOMPARE(U32(b, 30), 0u);  // no compression
    QImage bitmap;
    QVERIFY(bitmap.loadFromData(b, "BMP"));
    int blue = 0, white = 0;
    for (int y = 0; y < 52; ++y) {
      for (int x = 0; x < 88; ++x) {
        blue += bitmap.pixelColor(x, y) == kBannerBlue;
        white += bitmap.pixelColor(x, y) == QColor(Qt::white);
      }
    }
    if (plain) {
      QCOMPARE(blue, 88 * 52);
    } else {
      QVERIFY(white > 100);
      // More than 2288 of the 4576 pixels.
      QVERIFY(blue > 88 * 52 / 2);
      for (QPoint edge : {QPoint(0, 0), QPoint(87, 0), QPoint(0, 51), QPoint(87, 51)}) {
        QCOMPARE(bitmap.pixelColor(edge), kBannerBlue);  // reads as one banner with Titolo
      }
    }
  }

  void TheProgramCarriesTheFiles() {
    agg::testing::RunLog runs;
    agg::testing::MessageLog messages;
    auto window = agg::testing::MakeWindow(runs, messages);  // registers the resources
    for (const char* name :
         {"aggio.ico", "conferma.ico", "annulla.ico", "mano.cur", "titolo.bmp", "logo.bmp"}) {
      // The ":/" prefix makes QFile read the compiled-in resource, while kAssets leads to the file
      // on disk.
      QVERIFY2(Read(QString(":/aggio/") + name) == Read(kAssets + name), name);
    }
  }
};

QTEST_MAIN(AssetsTest)
#include "ui_assets_test.moc"
