#include "MenuPanel.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

#include "FreedMemory.h"
#include "MenuView.h"
#include "PanelPlacement.h"
#include "Theme.h"

namespace vumo {

namespace {

Qt::WindowFlags flagsFor(MenuPanel::Form form) {
  if (form == MenuPanel::Form::popup) return Qt::Popup | Qt::FramelessWindowHint;
  // A panel of fixed size: a title and a close button, nothing to maximise.
  return Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
}

}  // namespace

MenuPanel::Form MenuPanel::formFor(const QString& platformName) {
  // "wayland", "wayland-egl", "wayland-brcm": every Wayland plugin.
  return platformName.startsWith(QLatin1String("wayland")) ? Form::window : Form::popup;
}

MenuPanel::MenuPanel(AppModel* model, Form form, QWidget* parent)
    : QFrame(parent, flagsFor(form)),
      form_(form),
      note_(Theme::wrappingLabel(QString(), Theme::callout(), this)),
      view_(new MenuView(model, this)) {
  setObjectName(form == Form::popup ? QStringLiteral("menuPanel") : QStringLiteral("panelWindow"));
  setAttribute(Qt::WA_DeleteOnClose, false);
  if (form == Form::popup) {
    setFrameShape(QFrame::StyledPanel);
  } else {
    setWindowTitle(QStringLiteral("Vumo"));
    // As the other windows do, it closes with the desktop's Close keys too.
    auto* close = new QShortcut(QKeySequence::Close, this);
    connect(close, &QShortcut::activated, this, &QWidget::hide);
  }
  note_->setObjectName(QStringLiteral("panel.note"));
  // The note wraps at the panel's width and never widens it.
  note_->setFixedWidth(MenuView::panelWidth - 28);
  note_->hide();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* noteRow = new QVBoxLayout;
  noteRow->setContentsMargins(14, 14, 14, 0);
  noteRow->addWidget(note_);
  layout->addLayout(noteRow);
  layout->addWidget(view_);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  connect(view_, &MenuView::commandChosen, this, &QWidget::hide);
}

void MenuPanel::setNote(const QString& note) {
  note_->setText(note);
  note_->setVisible(!note.isEmpty());
  if (!note.isEmpty()) note_->setFixedHeight(note_->heightForWidth(note_->width()));
  adjustSize();
}

void MenuPanel::openAt(const QRect& iconGeometry) {
  if (form_ == Form::window) {
    open();
    return;
  }
  const QPoint cursor = QCursor::pos();
  const QPoint probe = iconGeometry.isEmpty() ? cursor : iconGeometry.center();
  QScreen* screen = QGuiApplication::screenAt(probe);
  if (!screen) screen = QGuiApplication::primaryScreen();
  adjustSize();
  // Work out the height the rows need at the fixed width before placing.
  const QSize size = sizeHint().expandedTo(minimumSizeHint());
  const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size);
  move(PanelPlacement::topLeft(iconGeometry, size, area, cursor));
  present();
}

void MenuPanel::open() {
  adjustSize();
  if (isMinimized()) showNormal();
  present();
}

void MenuPanel::releaseLater() {
  // Queued: the trim comes once the whole tree is gone, not amid its deletion.
  connect(this, &QObject::destroyed, qApp,
          [] { QMetaObject::invokeMethod(qApp, &FreedMemory::giveBack, Qt::QueuedConnection); });
  deleteLater();
}

void MenuPanel::present() {
  show();
  raise();
  activateWindow();
  // Each opening starts from the top, ready for the keyboard.
  view_->focusFirstCommand();
}

void MenuPanel::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    hide();
    return;
  }
  QFrame::keyPressEvent(event);
}

void MenuPanel::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  // A spontaneous hide is the desktop minimising the window: still open.
  if (!event->spontaneous()) Q_EMIT closed();
}

}  // namespace vumo
