#include "ui/aggio.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>

#include "ui/click_label.h"
#include "ui/fonts.h"
#include "ui/message.h"
#include "ui/pointer.h"

// The pictures are compiled into this library; a static library's resources
// must be registered by hand. Outside any namespace, as the macro requires.
static void RegisterAssets() { Q_INIT_RESOURCE(assets); }

namespace aggiornamento {
namespace {

using design::Pixels;

QColor Colour(design::Rgb rgb) { return QColor(rgb.red, rgb.green, rgb.blue); }

const QColor kBackground = Colour(design::kBackground);

// A control of the design, in its place. Controls are created from the
// bottom of each container's stacking order up, so each one is drawn over,
// and takes the mouse before, those made earlier.
template <typename Control>
Control* Make(QWidget* container, const char* name) {
  const design::Control& d = design::Find(name);
  auto* control = new Control(container);
  control->setObjectName(name);
  control->setGeometry(Pixels(d.left), Pixels(d.top), Pixels(d.width), Pixels(d.height));
  return control;
}

QString Text(const char* name) { return QString::fromUtf8(design::Find(name).text); }
QString Tooltip(const char* name) { return QString::fromUtf8(design::Find(name).tooltip); }

void SetBackground(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, colour);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

void SetTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

QPixmap Asset(const char* name) { return QPixmap(QString(":/aggio/") + name); }

}  // namespace

Aggio::Aggio(RunFunction run, MessageFunction message)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      esegui_(std::move(run)),
      message_(message ? std::move(message) : MessageFunction(ShowModalMessage)) {
  RegisterAssets();
  setObjectName("Aggio");
  setWindowTitle(kProgramTitle);
  setWindowIcon(QIcon(":/aggio/aggio.ico"));
  setFixedSize(Pixels(design::kClientWidth), Pixels(design::kClientHeight));
  SetBackground(this, kBackground);
  setFont(DefaultFont());

  CreateBanner();
  CreatePath();
  CreateCommandButtons();
  CreatePictureButtons();
  Text1 = Make<QLineEdit>(this, "Text1");
  SetTabOrder();
  Form_Load();
}

Aggio::~Aggio() {
  if (busy_) QGuiApplication::restoreOverrideCursor();
}

void Aggio::CreateBanner() {
  Titolo = Make<QLabel>(this, "Titolo");
  Titolo->setPixmap(Asset("titolo.bmp"));
  Titolo->setScaledContents(true);
  Titolo->setAccessibleName(Tooltip("Titolo"));

  Label21 = Make<QLabel>(this, "Label21");
  Label21->setText(Text("Label21"));
  Label21->setFont(VerdanaFont(design::kVerdana14Pixels));
  Label21->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  SetTextColour(Label21, Qt::white);

  // 88 pixels from x 488: its last column lies past the client area.
  Logo = Make<QLabel>(this, "Logo");
  Logo->setPixmap(Asset("logo.bmp"));
  Logo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Logo->setAccessibleName(Tooltip("Logo"));
}

void Aggio::CreatePath() {
  Label2 = Make<QLabel>(this, "Label2");
  Label2->setText(Text("Label2"));
  Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  SetBackground(Label2, kBackground);
}

void Aggio::CreateCommandButtons() {
  SSAnnulla = Make<QPushButton>(this, "SSAnnulla");
  SSAnnulla->setText(Text("SSAnnulla"));
  connect(SSAnnulla, &QPushButton::clicked, this, &Aggio::SSAnnulla_Click);

  SSEsegui = Make<QPushButton>(this, "SSEsegui");
  SSEsegui->setText(Text("SSEsegui"));
  SSEsegui->setFont(VerdanaFont(design::kVerdana8Pixels));
  connect(SSEsegui, &QPushButton::clicked, this, &Aggio::SSEsegui_Click);
}

void Aggio::CreatePictureButtons() {
  // A plain panel in the window's colour, without a border; it merges with
  // the window and takes no focus.
  VisTas = Make<QWidget>(this, "VisTas");
  SetBackground(VisTas, kBackground);
  const QCursor hand = LoadCursorFile(":/aggio/mano.cur");

  Image2 = Make<ClickLabel>(VisTas, "Image2");
  Image2->setPixmap(Asset("conferma.ico"));
  Image2->setAccessibleName(Tooltip("Image2"));
  connect(Image2, &ClickLabel::clicked, this, &Aggio::Image2_Click);

  Label6 = Make<ClickLabel>(VisTas, "Label6");
  Label6->setText(Text("Label6"));
  Label6->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  connect(Label6, &ClickLabel::clicked, this, &Aggio::Label6_Click);

  Label7 = Make<ClickLabel>(VisTas, "Label7");
  Label7->setText(Text("Label7"));
  Label7->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  connect(Label7, &ClickLabel::clicked, this, &Aggio::Label7_Click);

  Image3 = Make<ClickLabel>(VisTas, "Image3");
  Image3->setPixmap(Asset("annulla.ico"));
  Image3->setAccessibleName(Tooltip("Image3"));
  connect(Image3, &ClickLabel::clicked, this, &Aggio::Image3_Click);

  for (QWidget* control : {static_cast<QWidget*>(Image2), static_cast<QWidget*>(Label6),
                           static_cast<QWidget*>(Label7), static_cast<QWidget*>(Image3)}) {
    control->setCursor(hand);
  }
}

// Tab positions: SSAnnulla 1, SSEsegui 5, Text1 6, and round again. Labels,
// pictures and the panel take no focus. The first in the cycle has the focus
// when the window is first shown.
void Aggio::SetTabOrder() {
  for (QWidget* control : {static_cast<QWidget*>(SSAnnulla), static_cast<QWidget*>(SSEsegui),
                           static_cast<QWidget*>(Text1)}) {
    control->setFocusPolicy(Qt::StrongFocus);
  }
  setTabOrder(SSAnnulla, SSEsegui);
  setTabOrder(SSEsegui, Text1);
  SSAnnulla->setFocus();
}

void Aggio::Form_Load() {
  Text1->setText(design::kDefaultInstallationFolder);
  default_button_ = SSEsegui;
  SSEsegui->setDefault(true);
  cancel_button_ = SSAnnulla;
}

// Children pass on the keys they do not use: Enter and Esc from the path
// box, Enter and Esc from the command buttons, any key when nothing has the
// focus.
void Aggio::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      auto* focused = qobject_cast<QPushButton*>(focusWidget());
      (focused ? focused : default_button_)->click();
      return;
    }
    case Qt::Key_Escape: cancel_button_->click(); return;
    default: QWidget::keyPressEvent(event);
  }
}

void Aggio::SSEsegui_Click() {
  // The run never yields, so no input reaches the window while it works; the
  // action also keeps a nested event loop (a message box's) from starting a
  // second run inside the first.
  std::string failure;
  if (!esegui_.Perform(*this, &failure)) {
    message_(this, kProgramTitle, QString::fromStdString(failure));
    Unload(kSetupFailedExit);
  }
}

void Aggio::SSAnnulla_Click() { Unload(0); }

void Aggio::Image2_Click() { SSEsegui_Click(); }
void Aggio::Label6_Click() { SSEsegui_Click(); }
void Aggio::Image3_Click() { SSAnnulla_Click(); }
void Aggio::Label7_Click() { SSAnnulla_Click(); }

void Aggio::Unload(int exit_code) {
  exit_code_ = exit_code;
  close();
}

std::string Aggio::InstallationFolder() { return Text1->text().toStdString(); }

// Application-wide, so that no control's own pointer shows through; this is
// the program's only window. The pointer is pushed to the window system at
// once, since the run gives the event loop no chance to. That lets events
// through, so input is dropped from before the pointer turns busy until
// after it is normal again: the input queued during the run goes with it.
void Aggio::SetBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  if (busy) {
    input_drop_.Start();
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QGuiApplication::sync();
  } else {
    QGuiApplication::restoreOverrideCursor();
    input_drop_.Stop();
  }
}

void Aggio::ShowMessage(const std::string& text) {
  message_(this, kProgramTitle, QString::fromStdString(text));
}

}  // namespace aggiornamento
