// The window of what will be sent: the setup window's link by phase, the
// documents it lists against what the service then receives, the recomputed
// last sent day, failures and plain-text names.

#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "ModelFixture.h"
#include "ModelInputs.h"
#include "PrivacyView.h"
#include "ServiceRig.h"
#include "SetupView.h"
#include "TestHelpers.h"
#include "ViewState.h"

using namespace vumo;
using vumo::test::ModelInputs;
using vumo::test::saveShot;
using vumo::test::ServiceRig;
using vumo::test::waitFor;
using Phase = AppModel::Phase;

namespace {

constexpr Timestamp now = ModelInputs::defaultNow;  // 2025-03-07T12:00:00Z

// The documents the view lists under prefix, by day key, as shown.
std::map<std::string, std::string> documents(QWidget& view, const QString& prefix) {
  std::map<std::string, std::string> shown;
  for (auto* document : view.findChildren<QPlainTextEdit*>()) {
    const QString name = document->objectName();
    if (!name.startsWith(prefix + u'.') || !name.endsWith(QStringLiteral(".document"))) continue;
    const QString day = name.mid(prefix.size() + 1).chopped(QStringLiteral(".document").size());
    shown[day.toStdString()] = document->toPlainText().toStdString();
  }
  return shown;
}

QString text(QWidget& view, const QString& name) {
  auto* label = view.findChild<QLabel*>(name);
  return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
}

// Keeps a picture of what was checked, as a test artefact in the build folder.
std::unique_ptr<AppModel> started(const ModelInputs& inputs) {
  auto model = std::make_unique<AppModel>(inputs.services());
  if (!waitFor(model->startup())) qWarning("the start-up task did not finish");
  return model;
}

}  // namespace

class PrivacyViewTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { QVERIFY2(service.running(), "the devservice did not start"); }
  void init() { service.admin("reset"); }

  void linkShowsOnlyWhenSignedInAndReady_data() {
    QTest::addColumn<bool>("token");
    QTest::addColumn<int>("phase");
    QTest::addColumn<bool>("shown");
    QTest::newRow("signed out") << false << int(Phase::signedOut) << false;
    QTest::newRow("needs permission") << true << int(Phase::needsPermission) << false;
    QTest::newRow("no phone") << true << int(Phase::noPhone) << false;
    QTest::newRow("ready") << true << int(Phase::ready) << true;
    QTest::newRow("syncing") << true << int(Phase::syncing) << false;
  }

  void linkShowsOnlyWhenSignedInAndReady() {
    QFETCH(bool, token);
    QFETCH(int, phase);
    QFETCH(bool, shown);
    test::ModelFixture fixture;
    SetupView view(&fixture.model());
    ViewState state;
    if (token) state.signedIn = true;
    state.phase = Phase(phase);
    view.render(state);
    auto* link = view.findChild<QToolButton*>(QStringLiteral("setup.privacyLink"));
    QVERIFY(link);
    QCOMPARE(link->text(), QStringLiteral("Ver o que será enviado"));
    QCOMPARE(link->isVisibleTo(&view), shown);
    // It looks like a link: the link colour, underlined, and the hand over it.
    QCOMPARE(link->palette().color(QPalette::ButtonText), view.palette().color(QPalette::Link));
    QVERIFY(link->font().underline());
    QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
    if (shown) {
      QSignalSpy asked(&view, &SetupView::privacyRequested);
      QTest::mouseClick(link, Qt::LeftButton);
      QCOMPARE(asked.count(), 1);
    }
  }

  // The heart of it: what the window lists is what the next pass uploads.
  void listedDocumentsAreWhatTheNextPassUploads() {
    ModelInputs inputs(service.origin());
    inputs.storeToken(service.tokenFor(ServiceRig::ana));
    auto model = started(inputs);  // no phone yet, so the start-up sends nothing
    // The phone's stream stops two days ago, so the days since are incomplete.
    test::writePhone(inputs.home(), now - 2 * 86400, 5);
    QVERIFY(waitFor(model->refreshPhase()));
    QCOMPARE(model->state().phase, Phase::ready);

    PrivacyView view(model.get());
    auto building = view.reload();
    // A preview done before the view asked for its answer is rendered at once.
    if (!building.isFinished()) {
      QCOMPARE(view.findChild<QLabel*>("privacy.status")->text(), QStringLiteral("Calculando…"));
      QVERIFY(view.findChild<QProgressBar*>("privacy.progress")->isVisibleTo(&view));
    }
    QVERIFY(waitFor(building));
    QVERIFY(!view.findChild<QProgressBar*>("privacy.progress")->isVisibleTo(&view));
    const auto listed = documents(view, QStringLiteral("privacy.send"));
    QVERIFY2(listed.size() >= 2, "the fixture leaves finished days to send");
    QVERIFY2(documents(view, QStringLiteral("privacy.lastSent")).empty(), "nothing was sent yet");
    // Incomplete days are named, never shown as a document.
    QCOMPARE(text(view, "privacy.waiting"),
             QStringLiteral("Aguardando, ainda incompletos (não enviados): 2025-03-05, 2025-03-06"));
    QVERIFY(listed.rbegin()->first < "2025-03-05");
    saveShot(view, QStringLiteral("privacy-before-pass"));

    QVERIFY(waitFor(model->syncNow()));
    QCOMPARE(service.bodiesReceived(ServiceRig::ana), listed);

    // Afterwards nothing is left, and the last sent day is rebuilt to the same bytes.
    QVERIFY(waitFor(view.reload()));
    QCOMPARE(text(view, "privacy.status"), QStringLiteral("Nenhum dia para enviar agora."));
    QVERIFY(documents(view, QStringLiteral("privacy.send")).empty());
    const auto rebuilt = documents(view, QStringLiteral("privacy.lastSent"));
    QCOMPARE(rebuilt.size(), std::size_t(1));
    QCOMPARE(rebuilt.begin()->second, listed.rbegin()->second);
    QVERIFY(text(view, "privacy.lastSentNote").contains(QStringLiteral("recalculado")));
    saveShot(view, QStringLiteral("privacy-after-pass"));
  }

  // It opens centred on the screen, as tall as what it lists: no blank below
  // a short list, and a long one scrolls inside a window that fits the screen.
  void opensCentredAndSizedToItsContent_data() {
    QTest::addColumn<int>("days");
    QTest::newRow("one day to send") << 2;
    QTest::newRow("a month to send") << 30;
  }

  void opensCentredAndSizedToItsContent() {
    QFETCH(int, days);
    ModelInputs inputs(service.origin());
    inputs.storeToken(service.tokenFor(ServiceRig::ana));
    auto model = started(inputs);
    test::writePhone(inputs.home(), now, days);
    QVERIFY(waitFor(model->refreshPhase()));
    PrivacyView view(model.get());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto* progress = view.findChild<QProgressBar*>("privacy.progress");
    QTRY_VERIFY_WITH_TIMEOUT(!progress->isVisibleTo(&view), 10000);
    QVERIFY(!documents(view, QStringLiteral("privacy.send")).empty());
    QTest::qWait(100);  // the window takes the lists' height
    const QRect area = view.screen()->availableGeometry();
    const QRect frame = view.frameGeometry();
    QVERIFY(area.contains(frame));
    QVERIFY2(std::abs(frame.center().x() - area.center().x()) <= 1, qPrintable(QString::number(frame.x())));
    QVERIFY2(std::abs(frame.center().y() - area.center().y()) <= 21, qPrintable(QString::number(frame.y())));
    auto* scroll = view.findChild<QScrollArea*>("privacy.scroll");
    auto* content = view.findChild<QWidget*>("privacy.content");
    QLayout* lists = content->layout();
    const int width = scroll->viewport()->width();
    const int listed =
        lists->hasHeightForWidth() ? lists->totalHeightForWidth(width) : lists->totalSizeHint().height();
    const int blank = scroll->viewport()->height() - listed;
    if (frame.height() < area.height() - 40) {
      QVERIFY2(blank <= 12, qPrintable(QStringLiteral("%1 px blank below the list").arg(blank)));
      QCOMPARE(scroll->verticalScrollBar()->maximum(), 0);  // and nothing cut off
    } else {
      QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
    }
    saveShot(view, QStringLiteral("privacy-%1").arg(days));
  }

  // An open window follows a pass that ends meanwhile.
  void anOpenWindowShowsWhatAPassLeft() {
    ModelInputs inputs(service.origin());
    inputs.storeToken(service.tokenFor(ServiceRig::ana));
    auto model = started(inputs);
    test::writePhone(inputs.home(), now - 2 * 86400, 5);
    QVERIFY(waitFor(model->refreshPhase()));
    PrivacyView view(model.get());
    view.show();
    QTRY_VERIFY_WITH_TIMEOUT(!documents(view, QStringLiteral("privacy.send")).empty(), 10000);
    QVERIFY(waitFor(model->syncNow()));
    QTRY_COMPARE_WITH_TIMEOUT(text(view, "privacy.status"), QStringLiteral("Nenhum dia para enviar agora."),
                              10000);
    QVERIFY(documents(view, QStringLiteral("privacy.send")).empty());
  }

  void failuresArePlainLines_data() {
    QTest::addColumn<bool>("emptyDeviceFolder");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no stream") << false
                               << QStringLiteral(
                                      "A pasta Library/Biome não tem o Tempo de Uso de nenhum aparelho.");
    QTest::newRow("no phone") << true
                              << QStringLiteral("Nenhum iPhone com uso de apps sincronizado foi encontrado.");
  }

  void failuresArePlainLines() {
    QFETCH(bool, emptyDeviceFolder);
    QFETCH(QString, reason);
    test::ModelFixture fixture;
    if (emptyDeviceFolder) fixture.addPhoneStream();
    PrivacyView view(&fixture.model());
    QVERIFY(waitFor(view.reload()));
    QCOMPARE(text(view, "privacy.status"), QStringLiteral("Não foi possível ler o uso do iPhone: ") + reason);
    QVERIFY(!view.findChild<QProgressBar*>("privacy.progress")->isVisibleTo(&view));
  }

  void namesAreShownAsPlainTextAndEmptyDaysSendNothing() {
    test::ModelFixture fixture;
    PrivacyView view(&fixture.model());
    Syncer::Preview preview;
    DayReport used;
    used.date = "2025-03-05";
    used.apps = {{"<b>Jogo</b>", 3725}, {"", 40}, {"Notas", 125}};
    preview.send.push_back({used, std::string("{\"x\":1}")});
    DayReport idle;
    idle.date = "2025-03-06";
    preview.send.push_back({idle, std::string()});
    view.render(preview);

    auto* apps = view.findChild<QLabel*>("privacy.send.2025-03-05.apps");
    QVERIFY(apps);
    QCOMPARE(apps->textFormat(), Qt::PlainText);
    QCOMPARE(apps->text(), QStringLiteral("<b>Jogo</b>: 1 h 02 min\nNotas: 2 min\n(sem nome): 40 s"));
    QCOMPARE(documents(view, "privacy.send"),
             (std::map<std::string, std::string>{{"2025-03-05", "{\"x\":1}"}}));
    QCOMPARE(text(view, "privacy.send.2025-03-06.apps"),
             QStringLiteral("Sem uso neste dia: nada é enviado."));
    QCOMPARE(text(view, "privacy.status"), QStringLiteral("No próximo envio: 2 dia(s)."));
  }

 private:
  ServiceRig service;
};

QTEST_MAIN(PrivacyViewTest)
#include "PrivacyViewTest.moc"
