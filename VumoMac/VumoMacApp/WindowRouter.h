#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

namespace vumo {

// Opens the application's windows by identifier ("setup", "dashboard"). Each
// window is created once; opening it again brings it to the front and gives
// it the keyboard focus.
class WindowRouter : public QObject {
  Q_OBJECT

 public:
  using Factory = std::function<QWidget*()>;
  using Opener = std::function<void()>;

  explicit WindowRouter(QObject* parent = nullptr);
  ~WindowRouter() override;

  // A window this router creates on first use and owns.
  void addWindow(const QString& id, Factory create);
  // A window that lives elsewhere (another process); opening calls open.
  void addOpener(const QString& id, Opener open);

  void open(const QString& id);
  // The window created for id, or null while it has not been opened.
  QWidget* window(const QString& id) const;

 Q_SIGNALS:
  void opened(const QString& id);

 private:
  QHash<QString, Factory> factories_;
  QHash<QString, Opener> openers_;
  QHash<QString, QPointer<QWidget>> windows_;
};

}  // namespace vumo
