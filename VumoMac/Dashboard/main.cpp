// vumo-dashboard: the agent's dashboard window in a process of its own.
// The first line on standard input is the address to open (an empty line:
// none); each later line brings the window to the front. The window never
// reloads. The helper exits when its window closes or its input ends.

#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSocketNotifier>
#include <QUrl>
#include <optional>

#include "AppIdentity.h"
#include "CoreDumps.h"
#include "DashboardView.h"
#include "MenuBarIcon.h"
#include "vumo/Config.h"

namespace {

class InputLines : public QObject {
 public:
  explicit InputLines(std::function<void(const QByteArray&)> onLine, std::function<void()> onEnd)
      : notifier_(STDIN_FILENO, QSocketNotifier::Read), onLine_(std::move(onLine)), onEnd_(std::move(onEnd)) {
    connect(&notifier_, &QSocketNotifier::activated, this, [this] { readAvailable(); });
  }

 private:
  void readAvailable() {
    char chunk[4096];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
      notifier_.setEnabled(false);
      onEnd_();
      return;
    }
    buffer_.append(chunk, n);
    qsizetype end;
    while ((end = buffer_.indexOf('\n')) >= 0) {
      const QByteArray line = buffer_.left(end);
      buffer_.remove(0, end + 1);
      onLine_(line);
    }
  }

  QSocketNotifier notifier_;
  std::function<void(const QByteArray&)> onLine_;
  std::function<void()> onEnd_;
  QByteArray buffer_;
};

}  // namespace

int main(int argc, char** argv) {
  vumo::CoreDumps::disable();
  // The engine's sandbox refuses to run as root.
  if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QApplication app(argc, argv);
  // Grouped with the agent: the same app id and window class.
  vumo::AppIdentity::apply(QString::fromUtf8(vumo::appId.data(), qsizetype(vumo::appId.size())));
  QApplication::setApplicationDisplayName(QStringLiteral("Painel do Vumo"));
  // The agent's icon on the window itself, for window managers that draw
  // what the window carries rather than look up its desktop entry.
  QApplication::setWindowIcon(QIcon(QPixmap::fromImage(vumo::MenuBarIcon::appIcon(256, 1.0))));

  std::unique_ptr<vumo::DashboardView> window;
  InputLines input(
      [&](const QByteArray& line) {
        if (!window) {
          const QByteArray address = line.trimmed();
          std::optional<QUrl> url;
          if (!address.isEmpty()) url = QUrl::fromEncoded(address, QUrl::StrictMode);
          if (url && !url->isValid()) url.reset();
          window = std::make_unique<vumo::DashboardView>(url);
          window->show();
          window->raise();
          window->activateWindow();
          return;
        }
        // Any later line only brings the window forward; the page is kept.
        if (window->isMinimized()) window->showNormal();
        window->raise();
        window->activateWindow();
      },
      [&] { app.quit(); });
  return app.exec();
}
