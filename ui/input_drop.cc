#include "ui/input_drop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>

namespace aggiornamento {
namespace {

// What the user gives the program: keys, the mouse, touch and pen, and the
// title bar's close box. Only events from the window system: the program's
// own (a close() after the run) pass.
bool IsUserInput(const QEvent& event) {
  if (!event.spontaneous()) return false;
  switch (event.type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::Close: return true;
    default: return false;
  }
}

}  // namespace

void InputDrop::Start() {
  if (active_) return;
  active_ = true;
  QCoreApplication::instance()->installEventFilter(this);
}

void InputDrop::Stop() {
  if (!active_) return;
  // A round trip to the window system: every event it made before this
  // moment is in the program's queue afterwards, and delivered (to be
  // dropped) while the filter is still on.
  QGuiApplication::sync();
  QCoreApplication::instance()->removeEventFilter(this);
  active_ = false;
}

bool InputDrop::eventFilter(QObject* watched, QEvent* event) {
  if (IsUserInput(*event)) return true;
  return QObject::eventFilter(watched, event);
}

}  // namespace aggiornamento
