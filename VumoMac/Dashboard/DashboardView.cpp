#include "DashboardView.h"

#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "WindowPlacement.h"
#include "vumo/Config.h"

namespace vumo {

namespace {

// The engine prints each console message of a page with the page's address
// as its source, and a message pattern with %{file} puts that address on
// standard error, which the agent forwards. The dashboard's address carries
// the token, and nobody reads the page's console here: its messages go nowhere.
class QuietPage final : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {
  }
};

}  // namespace

DashboardView::DashboardView(const std::optional<QUrl>& url, QWidget* parent)
    : QWidget(parent), view_(new QWebEngineView(this)) {
  setObjectName(QStringLiteral("dashboardView"));
  setWindowTitle(QStringLiteral("Painel do Vumo"));
  setMinimumSize(900, 640);
  // Roomy where there is room; on a laptop's screen it fits what the panels leave.
  QScreen* on = WindowPlacement::pointerScreen(this);
  resize(QSize(1100, 760).boundedTo(WindowPlacement::largest(this, on)).expandedTo(minimumSize()));
  WindowPlacement::centreOpening(this, on);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_->setPage(new QuietPage(view_));
  layout->addWidget(view_);
  // Windows close from the keyboard, as they do on the Mac.
  auto* close = new QShortcut(QKeySequence::Close, this);
  connect(close, &QShortcut::activated, this, &QWidget::close);

  // The default profile keeps nothing on disk, so the address with the
  // token never reaches a history or cache file.
  QWebEngineProfile::defaultProfile()->setHttpUserAgent(
      QString::fromLatin1(dashboardUserAgent.data(), qsizetype(dashboardUserAgent.size())));

  if (!url || url->isEmpty()) return;
  // The engine has no per-request time-out; a load that shows no progress
  // for the idle time is stopped instead, and the page shows the engine's
  // own error.
  idle_.setSingleShot(true);
  idle_.setInterval(idleTimeoutMs);
  connect(&idle_, &QTimer::timeout, view_, &QWebEngineView::stop);
  connect(view_, &QWebEngineView::loadStarted, &idle_, qOverload<>(&QTimer::start));
  connect(view_, &QWebEngineView::loadProgress, &idle_, qOverload<>(&QTimer::start));
  connect(view_, &QWebEngineView::loadFinished, &idle_, &QTimer::stop);
  view_->load(*url);
}

}  // namespace vumo
