// The agent reaches the service the way the desktop does. GNOME's proxy
// setting, in dconf on a session bus of this test's own, names a local
// CONNECT proxy, and the environment names none; the service's address is a
// name only the proxy resolves, over the tests' TLS certificate. The real
// model and network helper run against the devservice.

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>

#include "AgentChannel.h"
#include "AppModel.h"
#include "ConnectProxy.h"
#include "HttpTestServer.h"
#include "ModelInputs.h"
#include "NetHelperChannel.h"
#include "ServiceRig.h"
#include "TestCertificates.h"
#include "TestHelpers.h"
#include "vumo/SyncState.h"

using namespace vumo;
using vumo::test::ModelInputs;
using vumo::test::ServiceRig;
using vumo::test::waitFor;

namespace {

constexpr const char* serviceHost = "vumo.proxied.test";
const QByteArray stamp = "2025-03-07T12:00:00Z ";
const QByteArray okLine =
    R"(sync ok: 3 dia(s) enviado(s). enviados=["2025-03-04", "2025-03-05", "2025-03-06"] aguardando=[] aparelho=)";
const std::map<std::string, int> threeDays{{"2025-03-04", 1}, {"2025-03-05", 1}, {"2025-03-06", 1}};

bool gsettings(const QStringList& arguments) {
  QProcess process;
  process.start("gsettings", arguments);
  return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
         process.exitCode() == 0;
}

QList<QByteArray> logLines(const ModelInputs& inputs) {
  QList<QByteArray> lines = test::readFile(inputs.logFile()).split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

}  // namespace

class ProxyTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY2(service.running(), "the devservice did not start");
    QVERIFY(desktop.isValid());
    // The desktop's settings of this test alone: its own dconf database and bus.
    const QString runtime = desktop.filePath("run");
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("XDG_CONFIG_HOME", desktop.filePath("config").toUtf8());
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    qputenv("DESKTOP_SESSION", "gnome");
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      qunsetenv(name);
    }
    bus = std::make_unique<test::PrivateBus>();
    QVERIFY2(bus->running(), "dbus-daemon did not start");
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus->address().toUtf8());
    // No exceptions in the desktop's list: loopback stays direct by the agent's own rule.
    QVERIFY(gsettings({"set", "org.gnome.system.proxy", "ignore-hosts", "[]"}));
    QVERIFY(gsettings({"set", "org.gnome.system.proxy.https", "host", "127.0.0.1"}));
    QVERIFY(gsettings({"set", "org.gnome.system.proxy.https", "port", QString::number(proxy.port())}));
    QVERIFY(gsettings({"set", "org.gnome.system.proxy", "mode", "manual"}));
  }

  void init() {
    service.admin("reset");
    proxy.setRefusing(false);
    inputs = std::make_unique<ModelInputs>("https://" + target());
    inputs->storeToken(service.tokenFor(ServiceRig::ana));
    phone = test::writePhone(inputs->home(), ModelInputs::defaultNow, 4).devices.at(0).id;
  }

  void cleanup() {
    model.reset();
    inputs.reset();
  }

  void daysArriveThroughTheDesktopsProxy() {
    const std::size_t before = proxy.targets().size();
    start();
    QCOMPARE(logLines(*inputs), (QList<QByteArray>{stamp + okLine + phone.c_str()}));
    QCOMPARE(service.timesReceived(ServiceRig::ana), threeDays);
    QCOMPARE(model->state().accountName, std::optional<QString>("Ana Lima"));
    const auto targets = proxy.targets();
    QVERIFY(targets.size() > before);
    for (std::size_t i = before; i < targets.size(); ++i) QCOMPARE(targets[i], target());
  }

  // A proxy that refuses is said with its host, and the pass is tried again
  // on the retry schedule, which sends the days once the proxy lets them by.
  void aProxyThatRefusesIsSaidAndTriedAgain() {
    proxy.setRefusing(true);
    auto services = this->services();
    services.triggerTiming.retryDelays = {std::chrono::milliseconds(500)};
    start(std::move(services));
    const QString refused = QString::fromUtf8("O proxy 127.0.0.1 recusou a conexão com o Vumo.");
    QCOMPARE(model->state().lastError, std::optional<QString>(refused));
    QCOMPARE(model->state().phase, AppModel::Phase::ready);
    const QByteArray failed = stamp + "sync erro: " + refused.toUtf8();
    QCOMPARE(logLines(*inputs), (QList<QByteArray>{failed}));
    QVERIFY(service.timesReceived(ServiceRig::ana).empty());
    proxy.setRefusing(false);
    QTRY_COMPARE_WITH_TIMEOUT(logLines(*inputs).size(), 2, 10000);
    QCOMPARE(logLines(*inputs), (QList<QByteArray>{failed, stamp + okLine + phone.c_str()}));
    QCOMPARE(service.timesReceived(ServiceRig::ana), threeDays);
  }

  // With a proxy set, every address outside loopback goes through it (those it
  // cannot reach are its refusals), and loopback never does.
  void noAddressOutsideLoopbackGoesDirect() {
    test::HttpTestServer local;
    const std::string port = std::to_string(local.port());
    const struct {
      std::string url;
      std::string connect;  // empty: never through the proxy
    } cases[] = {
        {"https://" + target() + "/api/mobile/summary", target()},
        {"https://192.0.2.10/api/usage", "192.0.2.10:443"},
        {"https://10.11.12.13:8443/api/usage", "10.11.12.13:8443"},
        {"https://[2001:db8::1]/api/usage", "[2001:db8::1]:443"},
        {"https://vumo.example.com/api/usage", "vumo.example.com:443"},
        {"http://127.0.0.1:" + port + "/api/usage", ""},
        {"http://localhost:" + port + "/api/usage", ""},
    };
    const auto channel = std::make_shared<NetHelperChannel>(test::netHelperProgram());
    for (const auto& c : cases) {
      http::Exchange exchange;
      exchange.url = c.url;
      exchange.headers = {{"Authorization", "Bearer tok-segredo"}};
      exchange.caFile = certificates.caFile();
      const std::size_t before = proxy.targets().size();
      const std::size_t locally = local.requests().size();
      const http::Outcome outcome = channel->perform(exchange);
      const auto targets = proxy.targets();
      if (c.connect.empty()) {
        QVERIFY2(outcome.has_value(), c.url.c_str());
        QCOMPARE(targets.size(), before);
        QCOMPARE(local.requests().size(), locally + 1);
        continue;
      }
      QCOMPARE(targets.size(), before + 1);
      QCOMPARE(targets.back(), c.connect);
      QVERIFY2(outcome.has_value() == (c.connect == target()), c.url.c_str());
      if (!outcome) QCOMPARE(outcome.error().refusingProxy, std::optional<std::string>("127.0.0.1"));
    }
    for (const std::string& head : proxy.heads()) {
      QVERIFY2(head.find("tok-segredo") == std::string::npos, head.c_str());
    }
  }

 private:
  std::string target() const { return std::string(serviceHost) + ":" + std::to_string(service.port()); }

  // A channel of the case's own: a helper left from another case could hold
  // a tunnel open that the proxy would not open again.
  AppModel::Services services() const {
    auto services = inputs->services();
    services.transport.caFile = certificates.caFile();
    services.transport.channel = std::make_shared<NetHelperChannel>(test::netHelperProgram());
    return services;
  }

  void start(std::optional<AppModel::Services> services = std::nullopt) {
    if (!services) {
      services = this->services();
    }
    model = std::make_unique<AppModel>(std::move(*services));
    QVERIFY(waitFor(model->startup()));
  }

  test::Certificates certificates;
  ServiceRig service{ServiceRig::Tls{certificates.path("proxied.crt"), certificates.path("proxied.key"),
                                     certificates.caFile()}};
  test::ConnectProxy proxy{{{target(), service.port()}}};
  QTemporaryDir desktop;
  std::unique_ptr<test::PrivateBus> bus;
  std::unique_ptr<ModelInputs> inputs;
  std::unique_ptr<AppModel> model;
  std::string phone;
};

QTEST_MAIN(ProxyTest)
#include "ProxyTest.moc"
