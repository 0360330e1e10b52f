#include "MenuPanel.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "MenuView.h"
#include "PanelPlacement.h"

namespace vumo {

MenuPanel::MenuPanel(AppModel* model, QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint), view_(new MenuView(model, this)) {
  setObjectName(QStringLiteral("menuPanel"));
  setFrameShape(QFrame::StyledPanel);
  setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  connect(view_, &MenuView::commandChosen, this, &QWidget::hide);
}

void MenuPanel::toggleAt(const QRect& iconGeometry) {
  if (isVisible()) {
    hide();
    return;
  }
  if (sinceHidden_.isValid() && sinceHidden_.elapsed() < 250) return;
  openAt(iconGeometry);
}

void MenuPanel::openAt(const QRect& iconGeometry) {
  const QPoint cursor = QCursor::pos();
  const QPoint probe = iconGeometry.isEmpty() ? cursor : iconGeometry.center();
  QScreen* screen = QGuiApplication::screenAt(probe);
  if (!screen) screen = QGuiApplication::primaryScreen();
  adjustSize();
  // Work out the height the rows need at the fixed width before placing.
  const QSize size = sizeHint().expandedTo(minimumSizeHint());
  const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size);
  move(PanelPlacement::topLeft(iconGeometry, size, area, cursor));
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
  sinceHidden_.start();
  QFrame::hideEvent(event);
}

}  // namespace vumo
