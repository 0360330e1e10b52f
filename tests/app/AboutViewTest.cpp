// "Sobre o Vumo": opened from the panel and the tray menu as a window of its
// own, it says the version, the licence and the service's address, and
// "Abrir o registro" hands the log file to the desktop's opener.

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "AboutView.h"
#include "Log.h"
#include "ModelInputs.h"
#include "TestHelpers.h"
#include "TrayItem.h"
#include "ViewHelpers.h"
#include "VumoMacApp.h"
#include "WindowRouter.h"
#include "vumo/Config.h"

using namespace vumo;

using vumo::test::child;
using vumo::test::shown;
using vumo::test::shownText;

namespace {}  // namespace

class AboutViewTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void theTrayMenuOpensTheWindow() {
    test::ModelInputs inputs;
    AppModel model(inputs.services());
    VumoMacApp app(&model, {QString(), 600000, 600000, {}, {}, {}});
    QAction* about = nullptr;
    for (QAction* action : app.tray()->contextMenu()->actions())
      if (action->text() == QStringLiteral("Sobre o Vumo")) about = action;
    QVERIFY(about && about->isVisible() && about->isEnabled());
    // After "Sair do Vumo", the last of the panel's own commands.
    QCOMPARE(app.tray()->contextMenu()->actions().constLast(), about);
    about->trigger();
    auto* window = qobject_cast<AboutView*>(app.router()->window(WindowId::about));
    QVERIFY(window && window->isVisible());
    QCOMPARE(window->windowTitle(), QStringLiteral("Sobre o Vumo"));
    QVERIFY(!window->windowIcon().isNull());
    // Asked again, the same window comes forward.
    about->trigger();
    QCOMPARE(app.router()->window(WindowId::about), window);
  }

  void itSaysWhatItIsAndOpensTheLog() {
    test::ModelInputs inputs;
    AppModel model(inputs.services());
    AboutView view(&model);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(child<QLabel>(view, "about.version")->text(),
             QStringLiteral("Versão ") + QString::fromUtf8(appVersion.data(), qsizetype(appVersion.size())));
    QVERIFY(child<QLabel>(view, "about.licence")->text().contains(QStringLiteral("licença MIT")));
    QCOMPARE(child<QLabel>(view, "about.service")->text(), QStringLiteral("Serviço: http://127.0.0.1:9"));
    for (QLabel* label : view.findChildren<QLabel*>())
      QVERIFY2(label->textFormat() == Qt::PlainText || !label->pixmap().isNull(),
               qPrintable(label->objectName()));

    // Before the first line there is nothing to open: the window says where it will be.
    auto* open = child<QPushButton>(view, "about.openLog");
    QCOMPARE(open->text(), QStringLiteral("Abrir o registro"));
    QTest::mouseClick(open, Qt::LeftButton);
    QVERIFY(inputs.workspace->opened.isEmpty());
    auto* problem = child<QLabel>(view, "about.logProblem");
    QVERIFY(problem->isVisibleTo(&view));
    QVERIFY2(problem->text().contains(QString::fromStdString(inputs.logFile().string())),
             qPrintable(problem->text()));

    Log::write(inputs.logFile(), QStringLiteral("sync ok: Tudo em dia."), test::ModelInputs::defaultNow);
    QTest::mouseClick(open, Qt::LeftButton);
    QCOMPARE(inputs.workspace->opened,
             QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(inputs.logFile().string()))});
    QVERIFY(!problem->isVisibleTo(&view));
    test::saveShot(view, QStringLiteral("about"));

    // The desktop has nothing to open it with.
    inputs.workspace->canOpen = false;
    QTest::mouseClick(open, Qt::LeftButton);
    QVERIFY(problem->isVisibleTo(&view));
  }
};

QTEST_MAIN(AboutViewTest)
#include "AboutViewTest.moc"
