#pragma once

#include <QFrame>

class QLabel;

namespace vumo {

class AppModel;
class MenuView;

// The tray panel: the MenuView in one of two forms. As a frameless popup it
// drops down from the tray icon and closes on a click outside it. As a small
// normal window titled "Vumo" it serves where no client may place a popup
// (Wayland) and where no tray shows the icon at all. Escape and a command
// that leads away close either.
class MenuPanel : public QFrame {
  Q_OBJECT

 public:
  enum class Form { popup, window };

  // The form the tray icon's panel takes under a Qt platform plugin: a
  // Wayland client cannot put a popup at the icon, so it opens a window
  // that the compositor places.
  static Form formFor(const QString& platformName);

  explicit MenuPanel(AppModel* model, Form form = Form::popup, QWidget* parent = nullptr);

  MenuView* view() const { return view_; }
  Form form() const { return form_; }

  // A line above the panel's rows, saying why this window is there; empty
  // hides it.
  void setNote(const QString& note);

  // Opens the panel at the tray icon (an empty rectangle: at the cursor).
  void openAt(const QRect& iconGeometry);
  // Opens the window form where the window manager or compositor puts it.
  void open();
  // Deletes the closed panel once the event that closed it is done, and then
  // has the allocator hand back the pages its widgets held.
  void releaseLater();

 Q_SIGNALS:
  // Hidden, by a click outside it, Escape, a command or its window's close.
  void closed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void present();

  Form form_;
  QLabel* note_;
  MenuView* view_;
};

}  // namespace vumo
