#pragma once

#include <QElapsedTimer>
#include <QFrame>

namespace vumo {

class AppModel;
class MenuView;

// The frameless popup that drops down from the tray icon and holds the
// MenuView. As a popup it closes on a click outside it; Escape closes it too.
class MenuPanel : public QFrame {
  Q_OBJECT

 public:
  explicit MenuPanel(AppModel* model, QWidget* parent = nullptr);

  MenuView* view() const { return view_; }

  // Opens the panel at the tray icon (an empty rectangle: at the cursor), or
  // closes it when it is open: a second click on the icon closes the panel.
  void toggleAt(const QRect& iconGeometry);
  void openAt(const QRect& iconGeometry);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  MenuView* view_;
  // The click on the icon that closes an open popup also reaches the tray
  // as a new activation; it must not reopen the panel at once.
  QElapsedTimer sinceHidden_;
};

}  // namespace vumo
