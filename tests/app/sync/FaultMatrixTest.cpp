// Faults end to end: the real model and core against the devservice and a
// generated phone. Each case checks the phase, the exact error, the log, the
// days recorded and the days the service received (with how often).

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QMetaEnum>
#include <QTest>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "AgentChannel.h"
#include "AppModel.h"
#include "ModelInputs.h"
#include "NetHelperChannel.h"
#include "ServiceRig.h"
#include "StallMeter.h"
#include "TestHelpers.h"
#include "linux/AgentSettings.h"
#include "linux/NetworkManagerReachability.h"
#include "vumo/ScreenTime.h"
#include "vumo/SyncState.h"

using namespace vumo;
using vumo::test::ModelInputs;
using vumo::test::readFile;
using vumo::test::ServiceRig;
using vumo::test::StallMeter;
using vumo::test::waitFor;
using Phase = AppModel::Phase;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr Timestamp now = ModelInputs::defaultNow;  // 2025-03-07T12:00:00Z
const QByteArray stamp = "2025-03-07T12:00:00Z ";
// The phone written for every case covers 2025-03-04 to today; today is not finished.
const std::vector<std::string> finished = {"2025-03-04", "2025-03-05", "2025-03-06"};

std::string dayKey(Timestamp dayStart) {
  return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(dayStart + referenceEpochUnix), Qt::UTC)
      .toString("yyyy-MM-dd")
      .toStdString();
}

QByteArray quoted(const std::vector<std::string>& days) {
  QByteArray list;
  for (const auto& day : days) {
    list += (list.isEmpty() ? "\"" : ", \"") + QByteArray::fromStdString(day) + "\"";
  }
  return list;
}

QByteArray okLine(const std::vector<std::string>& sent, const std::string& device,
                  const std::vector<std::string>& waiting = {}) {
  QByteArray message =
      sent.empty() ? "Tudo em dia." : QByteArray::number(sent.size()) + " dia(s) enviado(s).";
  return "sync ok: " + message + " enviados=[" + quoted(sent) + "] aguardando=[" + quoted(waiting) +
         "] aparelho=" + QByteArray::fromStdString(device);
}

const QString streamChanging =
    QString::fromUtf8("Os dados do iPhone estão sendo atualizados e serão lidos de novo em instantes.");

std::map<std::string, int> once(const std::vector<std::string>& days) {
  std::map<std::string, int> times;
  for (const auto& day : days) {
    times[day] = 1;
  }
  return times;
}

// "day×times ..." so that a failed comparison shows both sides.
QString text(const std::map<std::string, int>& times) {
  QStringList parts;
  for (const auto& [day, count] : times) {
    parts.append(QString("%1x%2").arg(QString::fromStdString(day)).arg(count));
  }
  return parts.join(' ');
}

// An HTTP server on loopback that answers 200 to everything and counts the
// requests it saw: the "other origin" of a redirect.
class RecordingServer {
 public:
  RecordingServer() {
    const auto record = [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      ++requests_;
      response.set_content("{}", "application/json");
    };
    server_.Get(".*", record);
    server_.Post(".*", record);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~RecordingServer() {
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::size_t requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::size_t requests_ = 0;
};

// This process's resident memory.
double residentMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stod(line.substr(6)) / 1024.0;
    }
  }
  return 0;
}

// A loopback port nothing listens on: bound, then closed again.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace

class FaultMatrixTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { QVERIFY2(service.running(), "the devservice did not start"); }

  void init() {
    service.admin("reset");
    inputs = std::make_unique<ModelInputs>(service.origin());
    inputs->storeToken(service.tokenFor(ServiceRig::ana));
    manifest = test::writePhone(inputs->home(), now, 4);
    phone = manifest.devices.at(0).id;
  }

  void cleanup() {
    model.reset();
    inputs.reset();
  }

  // --- Transport ---

  // The service stores the day, then the answer breaks off: the day is not
  // recorded, so the next pass sends it again (the one day received twice).
  void theConnectionClosesMidAnswer() {
    service.admin("close", {{"method", "POST"}, {"path", "/api/usage"}, {"midway", true}});
    start();
    const QString error = QString::fromUtf8("Sem conexão com o Vumo (a conexão foi interrompida).");
    expect(Phase::ready, error, {stamp + "sync erro: " + error.toUtf8()}, std::nullopt, {{"2025-03-04", 1}});
    QVERIFY(waitFor(model->syncNow()));
    expect(Phase::ready, std::nullopt,
           {stamp + "sync erro: " + error.toUtf8(), stamp + okLine(finished, phone)}, "2025-03-06",
           {{"2025-03-04", 2}, {"2025-03-05", 1}, {"2025-03-06", 1}});
  }

  void theAnswerStallsPastTheIdleTimeOut() {
    service.admin("delay", {{"method", "POST"}, {"path", "/api/usage"}, {"count", 1}, {"ms", 1500}});
    auto services = inputs->services();
    services.transport.postTimeout = std::chrono::milliseconds(300);
    start(std::move(services));
    const QString error = QString::fromUtf8("Sem conexão com o Vumo (tempo esgotado).");
    // The service handles the request after its delay; the agent gave up before.
    QTRY_COMPARE_WITH_TIMEOUT(service.timesReceived(ServiceRig::ana),
                              (std::map<std::string, int>{{"2025-03-04", 1}}), 5000);
    expect(Phase::ready, error, {stamp + "sync erro: " + error.toUtf8()}, std::nullopt, {{"2025-03-04", 1}});
  }

  // The network helper stops during an upload (SIGSTOP stands for a helper
  // stuck in any way): the agent kills it after the request's deadline, the
  // pass fails as timed out, and the next trigger's fresh helper sends the days.
  void theHelperStopsDuringAnUpload() {
    service.admin("delay", {{"method", "POST"}, {"path", "/api/usage"}, {"count", 1}, {"ms", 2000}});
    auto channel = std::make_shared<NetHelperChannel>(
        test::netHelperProgram(), NetHelperChannel::defaultIdleLimit, std::chrono::milliseconds(300));
    auto services = inputs->services();
    services.transport.channel = channel;
    services.transport.deadline = std::chrono::milliseconds(1000);
    model = std::make_unique<AppModel>(std::move(services));
    const QFuture<void> started = model->startup();
    QTRY_VERIFY_WITH_TIMEOUT(uploadsSeen() == 1, 10000);
    const std::vector<pid_t> helpers = channel->helpers();
    QCOMPARE(helpers.size(), std::size_t(1));
    QCOMPARE(kill(helpers[0], SIGSTOP), 0);
    const bool ended = waitFor(started, 10000);
    kill(helpers[0], SIGCONT);  // only for a channel that did not kill it
    QVERIFY(ended);
    const QString error = QString::fromUtf8("Sem conexão com o Vumo (tempo esgotado).");
    QTRY_COMPARE_WITH_TIMEOUT(service.timesReceived(ServiceRig::ana),
                              (std::map<std::string, int>{{"2025-03-04", 1}}), 5000);
    expect(Phase::ready, error, {stamp + "sync erro: " + error.toUtf8()}, std::nullopt, {{"2025-03-04", 1}});
    QCOMPARE(kill(helpers[0], 0), -1);
    QVERIFY(waitFor(model->syncNow()));
    expect(Phase::ready, std::nullopt,
           {stamp + "sync erro: " + error.toUtf8(), stamp + okLine(finished, phone)}, "2025-03-06",
           {{"2025-03-04", 2}, {"2025-03-05", 1}, {"2025-03-06", 1}});
  }

  // The service answers 200 and a body it never finishes, a byte at a time,
  // so the idle time-out never fires: the request's deadline ends it.
  void theAnswerTricklesPastTheDeadline() {
    service.admin("trickle", {{"method", "POST"}, {"path", "/api/usage"}, {"count", 1}, {"ms", 100}});
    auto services = inputs->services();
    services.transport.deadline = std::chrono::milliseconds(1000);
    start(std::move(services));
    const QString error = QString::fromUtf8("Sem conexão com o Vumo (tempo esgotado).");
    expect(Phase::ready, error, {stamp + "sync erro: " + error.toUtf8()}, std::nullopt, {});
    QVERIFY(waitFor(model->syncNow()));
    expect(Phase::ready, std::nullopt,
           {stamp + "sync erro: " + error.toUtf8(), stamp + okLine(finished, phone)}, "2025-03-06",
           once(finished));
  }

  void theServiceIsNotRunning() {
    inputs->baseURL = "http://127.0.0.1:" + std::to_string(freePort());
    start();
    // The start-up summary fails quietly; the pass names the failure.
    const QString error =
        QString::fromUtf8("Sem conexão com o Vumo (não foi possível conectar ao servidor).");
    expect(Phase::ready, error, {stamp + "sync erro: " + error.toUtf8()}, std::nullopt, {});
    QVERIFY(!model->state().accountName.has_value());
    QVERIFY(model->state().signedIn);
  }

  // Every upload fails for the network while NetworkManager says, again and
  // again, that the network went and came back: its returns bring the first
  // retry forward once, and start no other pass before the schedule's next
  // step. Each pass makes one upload attempt, and logs it. (The returns come
  // every 150 ms here instead of every few seconds; what counts is that
  // there are many of them within one step.)
  void theNetworkFlaps() {
    test::PrivateBus bus;
    QVERIFY2(bus.running(), "dbus-daemon did not start");
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), "fault-network");
    inputs->baseURL = "http://127.0.0.1:" + std::to_string(freePort());
    auto services = inputs->services();
    auto network = std::make_shared<NetworkManagerReachability>(connection);
    QVERIFY(network->listening());
    services.reachability = network;
    services.triggerTiming.networkGrace = std::chrono::milliseconds(10);
    start(std::move(services));
    const int returns = 12;
    for (int flap = 0; flap < returns; ++flap) {
      QVERIFY(bus.emitNetworkStates({20, 70}, /*ownName=*/true));
      QTest::qWait(150);
    }
    QTRY_VERIFY_WITH_TIMEOUT(logLines().size() >= 2, 10000);
    QTest::qWait(300);
    qInfo("figure upload_attempts %lld (%d returns of the network within the first retry step)",
          static_cast<long long>(logLines().size()), returns);
    const QString error =
        QString::fromUtf8("Sem conexão com o Vumo (não foi possível conectar ao servidor).");
    const QByteArray failed = stamp + "sync erro: " + error.toUtf8();
    expect(Phase::ready, error, {failed, failed}, std::nullopt, {});
    model.reset();
    QDBusConnection::disconnectFromBus("fault-network");
  }

  // The service is unavailable (503) for the first two attempts, then
  // answers: the agent retries by itself, and every day arrives once, with
  // no click and no wait for the regular timer.
  void theServiceIsDownForTwoAttempts() {
    service.admin("fail", {{"method", "POST"}, {"path", "/api/usage"}, {"status", 503}, {"count", 2}});
    auto services = inputs->services();
    services.triggerTiming.retryDelays = {std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
    start(std::move(services));
    QTRY_COMPARE_WITH_TIMEOUT(logLines().size(), 3, 10000);
    const QByteArray error = "sync erro: O Vumo respondeu com erro 503.";
    expect(Phase::ready, std::nullopt, {stamp + error, stamp + error, stamp + okLine(finished, phone)},
           "2025-03-06", once(finished));
    QTest::qWait(300);
    QCOMPARE(logLines().size(), 3);
  }

  // The service answers the upload with "too many attempts" and asks for ten
  // minutes: nothing automatic asks again meanwhile, not the retries, not the
  // regular timer, not a wake, though each would have many times here. The
  // person may still send by hand.
  void theServiceSaysTooManyAttempts() {
    service.admin("fail",
                  {{"method", "POST"}, {"path", "/api/usage"}, {"status", 429}, {"retry_after", 600}});
    auto services = inputs->services();
    services.triggerTiming.retryDelays = {std::chrono::milliseconds(20)};
    services.syncInterval = std::chrono::milliseconds(100);
    start(std::move(services));
    for (int i = 0; i < 5; ++i) {
      inputs->wake->fire();
      QTest::qWait(100);
    }
    const QString error = QString::fromUtf8("Muitas tentativas. Aguarde alguns minutos.");
    const QByteArray failed = stamp + "sync erro: " + error.toUtf8();
    expect(Phase::ready, error, {failed}, std::nullopt, {});
    QVERIFY(waitFor(model->syncNow()));
    QCOMPARE(logLines().value(0), failed);
    QCOMPARE(logLines().value(1), stamp + okLine(finished, phone));
    QCOMPARE(text(service.timesReceived(ServiceRig::ana)), text(once(finished)));
  }

  // The service points each upload elsewhere with a 307: the redirect is
  // not followed, so no usage reaches the other origin and no day counts as
  // sent that the service never received.
  void aRedirectToAnotherOriginIsNotFollowed() {
    RecordingServer other;
    service.admin("redirect", {{"method", "POST"},
                               {"path", "/api/usage"},
                               {"count", -1},
                               {"location", other.origin() + "/api/usage"}});
    start();
    const QString error = QString::fromUtf8("O Vumo respondeu com erro 307.");
    expect(Phase::ready, error, {stamp + "sync erro: " + error.toUtf8()}, std::nullopt, {});
    QCOMPARE(other.requests(), std::size_t{0});
    QCOMPARE(service.requests().size(), std::size_t{2});  // the summary, then the first day's 307
  }

  // A 302 to the second upload is not followed as a page load: that day and
  // the later ones are not recorded, and the next pass sends them.
  void aRedirectedUploadIsNotTakenAsSent() {
    service.admin("redirect", {{"method", "POST"},
                               {"path", "/api/usage"},
                               {"after", 1},
                               {"status", 302},
                               {"location", "/mobile/login"}});
    start();
    const QByteArray error = "O Vumo respondeu com erro 302.";
    expect(Phase::ready, QString(error), {stamp + "sync erro: " + error}, "2025-03-04", {{"2025-03-04", 1}});
    QVERIFY(waitFor(model->syncNow()));
    expect(Phase::ready, std::nullopt,
           {stamp + "sync erro: " + error, stamp + okLine({"2025-03-05", "2025-03-06"}, phone)}, "2025-03-06",
           once(finished));
  }

  // --- The stream changing under the reader ---

  // The phone's clock was once set months ahead, and the mirror has not
  // finished yesterday: the record from the future does not end the wait.
  void aRecordFromMonthsAheadDoesNotEndTheWait() {
    const fs::path folder = fixture::deviceFolder(inputs->home(), phone);
    fs::remove_all(folder);
    // The phone as far as the mirror has got: up to early yesterday.
    const fs::path elsewhere = inputs->folder() / "elsewhere";
    const auto partial = test::writePhone(elsewhere, now - 30 * 3600, 3);
    fs::copy(fixture::deviceFolder(elsewhere, partial.devices.at(0).id), folder, fs::copy_options::recursive);
    const Timestamp newest = partial.devices.at(0).events.back().time;
    const std::string newestDay = dayKey(newest);
    QVERIFY(newestDay == "2025-03-05" || newestDay == "2025-03-06");
    fixture::Segment ahead;
    const Timestamp later = now + 240 * 86400.0;
    ahead.add(fixture::Event{later, "com.example.game", true}, 1);
    ahead.add(fixture::Event{later + 600, "com.example.game", false}, 2);
    fixture::writeFile(folder / "99", ahead.bytes());
    std::vector<std::string> sent, waiting;
    for (const auto& day : finished) {
      (day < newestDay ? sent : waiting).push_back(day);
    }
    start();
    expect(Phase::ready, std::nullopt, {stamp + okLine(sent, phone, waiting)}, sent.back(), once(sent));
    QCOMPARE(model->state().lastPhoneEvent, std::optional<Timestamp>(newest));

    // The mirror catches up: the waiting days go out whole.
    fs::remove_all(folder);
    test::writePhone(inputs->home(), now, 4);
    fixture::writeFile(folder / "99", ahead.bytes());
    inputs->clock.advance(60);
    QVERIFY(waitFor(model->syncNow()));
    QCOMPARE(logLines().size(), 2);
    QVERIFY(logLines().last().endsWith(okLine(waiting, phone)));
    QCOMPARE(text(service.timesReceived(ServiceRig::ana)), text(once(finished)));
  }

  // A writer keeps cutting the phone's segment files short and writing them
  // back while passes run: a pass either fails as changing or sends whole
  // days, none goes twice, and once the files hold still the next pass sends
  // the rest, each day as it is on disk.
  void segmentFilesRewrittenDuringReads() {
    std::vector<std::pair<fs::path, std::string>> files;
    for (const auto& entry : fs::recursive_directory_iterator(fixture::deviceFolder(inputs->home(), phone))) {
      if (entry.is_regular_file()) {
        files.emplace_back(entry.path(), readFile(entry.path()).toStdString());
      }
    }
    QVERIFY(!files.empty());
    // What the days hold, read before anything rewrites them.
    model = std::make_unique<AppModel>(inputs->services());
    auto planned = model->preview();
    QVERIFY(waitFor(planned));
    const auto plan = planned.result();
    QVERIFY(plan.has_value());
    std::map<std::string, std::string> bodies;
    for (const auto& day : plan->send) {
      bodies[day.report.date] = day.body.value();
    }
    QCOMPARE(bodies.size(), finished.size());
    std::atomic<bool> stop{false};
    std::atomic<int> rewrites{0};
    std::thread writer([&] {
      std::size_t cut = 0;
      while (!stop) {
        for (const auto& [file, bytes] : files) {
          cut = (cut * 7919 + 104729) % (bytes.size() + 1);
          std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<long>(cut));
          std::ofstream(file, std::ios::binary | std::ios::trunc)
              .write(bytes.data(), static_cast<long>(bytes.size()));
          ++rewrites;
        }
      }
    });
    QVERIFY(waitFor(model->startup()));
    for (int pass = 0; pass < 2; ++pass) {
      inputs->clock.advance(1);
      if (!waitFor(model->syncNow())) {
        break;
      }
    }
    stop = true;
    writer.join();
    QVERIFY(rewrites > 0);
    inputs->clock.advance(1);
    QVERIFY(waitFor(model->syncNow()));
    expectAnyLog(Phase::ready, std::nullopt, "2025-03-06", once(finished));
    const QByteArray changingLine = "sync erro: " + streamChanging.toUtf8();
    for (const QByteArray& line : logLines()) {
      QVERIFY2(line.mid(21).startsWith("sync ok: ") || line.mid(21) == changingLine, line.constData());
    }
    QCOMPARE(service.bodiesReceived(ServiceRig::ana), bodies);
  }

  void aSegmentFileIsUnreadable_data() {
    QTest::addColumn<bool>("ofTheWatch");
    QTest::newRow("the phone's") << false;
    QTest::newRow("a watch's") << true;
  }

  // One segment file cannot be read, its folder can. The phone's: the pass
  // records and sends nothing rather than the days without that file, and
  // says which folder will not read. A watch's: the watch is set aside and
  // named, and the phone's days arrive, each once. Root reads everything, so
  // this counts where permissions apply (FaultMatrixUnreadableStream runs it so).
  void aSegmentFileIsUnreadable() {
    QFETCH(bool, ofTheWatch);
    if (ofTheWatch) {
      writeThreeDevices();
    }
    const std::string owner = ofTheWatch ? manifest.devices.at(1).id : phone;
    const fs::path file = segmentFile(owner);
    QVERIFY(!file.empty());
    fs::permissions(file, fs::perms::none);
    if (std::ifstream(file).good()) {
      if (qEnvironmentVariableIsSet("VUMO_PERMISSIONS_APPLY")) {
        QFAIL("the file is still readable: the file-permission override is on");
      }
      QSKIP("permissions do not apply here (root); FaultMatrixUnreadableStream runs this case");
    }
    start();
    if (ofTheWatch) {
      const QByteArray setAside = " ignorados=[\"" + QByteArray::fromStdString(owner) + ": ilegível\"]";
      expect(Phase::ready, std::nullopt, {stamp + okLine(finished, phone) + setAside}, "2025-03-06",
             once(finished));
      return;
    }
    const QString error = QString::fromUtf8("Não foi possível ler os dados do aparelho em ") +
                          QString::fromStdString(fixture::deviceFolder(inputs->home(), phone).string()) +
                          QString::fromUtf8(". Verifique as permissões da pasta e dos arquivos dentro dela.");
    expect(Phase::ready, error, {stamp + "sync erro: " + error.toUtf8()}, std::nullopt, {});
  }

  // A watch's segment file is touched every half second while the passes
  // run, so it never holds still long enough to be read: the watch is set
  // aside and named, and the phone's finished days still arrive, each once.
  void aWatchFileKeepsChanging() {
    writeThreeDevices();
    const std::string watch = manifest.devices.at(1).id;
    const fs::path file = segmentFile(watch);
    QVERIFY(!file.empty());
    fs::last_write_time(file, fs::file_time_type::clock::now());
    std::atomic<bool> stop{false};
    std::thread toucher([&] {
      while (!stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        fs::last_write_time(file, fs::file_time_type::clock::now());
      }
    });
    struct Join {
      std::atomic<bool>& stop;
      std::thread& thread;
      ~Join() {
        stop = true;
        thread.join();
      }
    } join{stop, toucher};
    start();
    const QByteArray setAside = " ignorados=[\"" + QByteArray::fromStdString(watch) + ": em atualização\"]";
    expect(Phase::ready, std::nullopt, {stamp + okLine(finished, phone) + setAside}, "2025-03-06",
           once(finished));
    inputs->clock.advance(60);
    QVERIFY(waitFor(model->syncNow()));
    QCOMPARE(logLines().last(), "2025-03-07T12:01:00Z " + okLine({}, phone) + setAside);
    QCOMPARE(text(service.timesReceived(ServiceRig::ana)), text(once(finished)));
  }

  // A second phone appears, its newest event later: the next pass follows it
  // and sends its day (the service keeps days per kind of device, so that
  // day arrives a second time), leaving the first phone's record.
  void aNewPhoneFolderAppears() {
    start();
    expect(Phase::ready, std::nullopt, {stamp + okLine(finished, phone)}, "2025-03-06", once(finished));
    const fs::path elsewhere = inputs->folder() / "elsewhere";
    const std::string newcomer = "5B0E8D3A-7C21-4F6B-9E14-3A8D2C7F1B60";
    auto second = test::writePhone(elsewhere, now + 1800, 2).devices.at(0).id;
    fs::copy(fixture::deviceFolder(elsewhere, second), fixture::deviceFolder(inputs->home(), newcomer),
             fs::copy_options::recursive);
    inputs->clock.set(now + 3600);
    QVERIFY(waitFor(model->syncNow()));
    expect(Phase::ready, std::nullopt,
           {stamp + okLine(finished, phone), "2025-03-07T13:00:00Z " + okLine({"2025-03-06"}, newcomer)},
           "2025-03-06", {{"2025-03-04", 1}, {"2025-03-05", 1}, {"2025-03-06", 2}});
    QCOMPARE(dayKey(*SyncState(*inputs->state).lastSentDay(newcomer)), std::string("2025-03-06"));
  }

  // Another process holds the sync database locked: the agent reads a copy,
  // so the pass neither waits nor fails.
  void anotherProcessLocksTheSyncDatabase() {
    QProcess holder;
    holder.start("sqlite3", {QString::fromStdString(syncDatabase().string())});
    QVERIFY(holder.waitForStarted(5000));
    holder.write("BEGIN EXCLUSIVE;\n");
    QTRY_VERIFY_WITH_TIMEOUT(isLocked(syncDatabase()), 5000);
    start();
    expect(Phase::ready, std::nullopt, {stamp + okLine(finished, phone)}, "2025-03-06", once(finished));
    holder.closeWriteChannel();
    if (!holder.waitForFinished(5000)) {
      holder.kill();
      holder.waitForFinished(1000);
    }
  }

  void theSyncDatabaseIsDamaged_data() {
    QTest::addColumn<QString>("damage");
    QTest::newRow("not a database") << "garbage";
    QTest::newRow("cut in half") << "cut";
    QTest::newRow("rows only in the write-ahead log") << "wal";
  }

  // Without the peer table the phone is known by its events alone.
  void theSyncDatabaseIsDamaged() {
    QFETCH(QString, damage);
    const fs::path db = syncDatabase();
    if (damage == "garbage") {
      test::writeFile(db, QByteArray(8192, 'z'));
    } else if (damage == "cut") {
      fs::resize_file(db, fs::file_size(db) / 2);
    } else {
      fs::remove(db);
      fixture::writeSyncDatabase(inputs->home(), manifest.peers, {.wal = true, .walFrom = 0});
      QVERIFY(fs::exists(db.string() + "-wal"));
    }
    start();
    expect(Phase::ready, std::nullopt, {stamp + okLine(finished, phone)}, "2025-03-06", once(finished));
  }

  void aLargeSyncDatabase_data() {
    QTest::addColumn<qint64>("walBytes");
    QTest::newRow("1.5 GB log, past the copy's bound") << (qint64{1536} << 20);
    QTest::newRow("250 MB log, copied") << (qint64{250} << 20);
  }

  // A write-ahead log the system never checkpointed (sparse: it costs the
  // test no disk, but a copy writes every byte), beside a phone, a watch and
  // a Mac whose newest events would pass for a phone's. The peer table is
  // still read, so the phone is chosen, never the Mac. The start and its
  // pass go as usual, and the longest the main thread went without serving
  // its event loop meanwhile is printed as a figure: discovery and the pass
  // run elsewhere, so it stays a few milliseconds whatever the log's size.
  void aLargeSyncDatabase() {
    QFETCH(qint64, walBytes);
    writeThreeDevices();
    const std::string mac = manifest.devices.at(2).id;
    fixture::Segment phoneLike;
    phoneLike.add(fixture::Event{now - 2, "com.apple.Preferences", true}, 1);
    phoneLike.add(fixture::Event{now, "com.apple.Preferences", false}, 2);
    fixture::writeFile(fixture::deviceFolder(inputs->home(), mac) / "99", phoneLike.bytes());
    const fs::path wal = syncDatabase().string() + "-wal";
    test::writeFile(wal, {});
    fs::resize_file(wal, static_cast<std::uintmax_t>(walBytes));
    StallMeter stall;
    start();
    const double longest = stall.longestMs();
    expect(Phase::ready, std::nullopt, {stamp + okLine(finished, phone)}, "2025-03-06", once(finished));
    QCOMPARE(SyncState(*inputs->state).lastSentDay(mac), std::nullopt);
    qInfo("figure main_thread_longest_stall_ms %.1f (sync.db-wal of %lld MB, start and first pass)", longest,
          walBytes >> 20);
  }

  // A settings file of 45 MB: 700 000 keys another program left in it,
  // beside a key of the agent's bookkeeping from an earlier version. It is
  // read once, at the start, which the first paint may wait for; the running
  // interface never waits for it: every finished day is sent once, the
  // foreign keys survive, and the key moved to the state file. The time the
  // start took to read it, the main thread's longest stall from then to the
  // end of the first pass, and the memory after it are printed as figures.
  void aHugeSettingsFile() {
    const int foreignKeys = 700000;
    fs::create_directories(inputs->settingsFile().parent_path());
    {
      std::ofstream out(inputs->settingsFile(), std::ios::trunc);
      out << "[General]\naskedLaunchAtLogin=true\n";
      char line[96];
      for (int i = 0; i < foreignKeys; ++i) {
        out.write(line, std::snprintf(line, sizeof line,
                                      "junk%07d=valor antigo deixado aqui por outro programa %07d\n", i, i));
      }
    }
    fs::remove(inputs->stateFile());
    const auto fileBytes = fs::file_size(inputs->settingsFile());
    const double memoryBefore = residentMB();
    QElapsedTimer clock;
    clock.start();
    inputs->reopenStores();
    const qint64 readMs = clock.elapsed();
    StallMeter stall;
    clock.restart();
    model = std::make_unique<AppModel>(inputs->services());
    QVERIFY(waitFor(model->startup(), 300000));
    const qint64 passMs = clock.elapsed();
    const double longest = stall.longestMs();
    expect(Phase::ready, std::nullopt, {stamp + okLine(finished, phone)}, "2025-03-06", once(finished));
    QCOMPARE(inputs->loginItem->registerCalls, 0);  // it was offered by the earlier version
    const double memoryAfter = residentMB();        // before the test reads the file itself
    const QByteArray onDisk = readFile(inputs->settingsFile());
    QCOMPARE(onDisk.count("\njunk"), foreignKeys);
    QVERIFY(onDisk.contains("\njunk0000000=valor antigo deixado aqui por outro programa 0000000\n"));
    QVERIFY(onDisk.contains("\njunk0699999=valor antigo deixado aqui por outro programa 0699999\n"));
    QVERIFY(!onDisk.contains("askedLaunchAtLogin"));
    QVERIFY(StateFile(inputs->stateFile()).get("askedLaunchAtLogin") == UserDefaults::Value(true));
    qInfo("figure settings_read_at_start_ms %lld (settings file of %lld MB, before the first paint)", readMs,
          static_cast<long long>(fileBytes / 1000000));
    qInfo(
        "figure main_thread_longest_stall_ms %.1f (settings file of %lld MB, from the model's start to the "
        "end of the first pass)",
        longest, static_cast<long long>(fileBytes / 1000000));
    qInfo("figure start_and_first_pass_ms %lld", passMs);
    qInfo("figure resident_mb_after_pass %.1f (%.1f before the start)", memoryAfter, memoryBefore);
  }

  // A sync database too large to copy that does not read as one where it
  // lies: no device is chosen by its events alone, and the pass says which
  // file it could not read.
  void aLargeSyncDatabaseThatCannotBeRead() {
    fs::resize_file(syncDatabase(), 0);
    fs::resize_file(syncDatabase(), std::uintmax_t{300} << 20);
    start();
    const QString error =
        QString::fromUtf8("Não foi possível ler ") + QString::fromStdString(syncDatabase().string()) +
        QString::fromUtf8(", que diz qual aparelho é o iPhone e qual é um Mac; nada foi enviado.");
    expect(Phase::ready, error, {stamp + "sync erro: " + error.toUtf8()}, std::nullopt, {});
  }

  // --- Permissions ---

  // The stream refuses this user. Root reads everything, so this case
  // counts only where permissions apply: ctest runs it once more without
  // root's override (FaultMatrixUnreadableStream).
  void theStreamIsUnreadable() {
    const fs::path restricted = ScreenTime::biomeRoot(inputs->home()) / "streams/restricted";
    fs::permissions(restricted, fs::perms::none);
    struct Restore {
      fs::path folder;
      ~Restore() { fs::permissions(folder, fs::perms::owner_all); }
    } restore{restricted};
    std::error_code error;
    fs::directory_iterator probe(restricted, error);
    if (!error) {
      if (qEnvironmentVariableIsSet("VUMO_PERMISSIONS_APPLY")) {
        QFAIL("the folder is still readable: the file-permission override is on");
      }
      QSKIP("permissions do not apply here (root); FaultMatrixUnreadableStream runs this case");
    }
    start();
    expect(Phase::needsPermission, std::nullopt, {}, std::nullopt, {});
    // A pass asked for by hand ends the same way, and says so by the phase alone.
    QVERIFY(waitFor(model->syncNow()));
    expect(Phase::needsPermission, std::nullopt, {}, std::nullopt, {});
  }

  // Another program appends its keys to the settings file while passes run:
  // the passes keep their records elsewhere, so every appended key stays.
  void anotherProgramAppendsToTheSettings() {
    const int appended = 150;
    fs::create_directories(inputs->settingsFile().parent_path());
    start();
    std::atomic<bool> done{false};
    std::thread writer([&] {
      for (int i = 0; i < appended; ++i) {
        std::ofstream(inputs->settingsFile(), std::ios::app) << "outro" << i << "=valor " << i << "\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      done = true;
    });
    int passes = 0;
    bool passEnded = true;
    while (!done && passEnded) {
      inputs->clock.advance(60);
      passEnded = waitFor(model->syncNow());
      ++passes;
    }
    writer.join();
    QVERIFY(passEnded);
    model.reset();
    const QByteArray onDisk = readFile(inputs->settingsFile());
    QCOMPARE(onDisk.count("outro"), appended);
    QVERIFY(onDisk.contains("outro149=valor 149\n"));
    qInfo("figure passes_while_appending %d", passes);
  }

  // --- The secret store ---

  // The secret store owns its name and answers nothing for 30 s, as one
  // that hangs or a prompt nobody answers. The start (reading the token), a
  // sign-in (keeping one) and a sign-out (deleting it) all wait on the
  // store's own thread, so the main thread goes on serving its events; once
  // the store answers, its calls went in the order asked and the person's
  // last word, the sign-out, stands.
  void theKeyringDoesNotAnswer() {
    inputs->tokenStore->hold();  // released below, or after 30 s
    const std::string bruno = service.tokenFor(ServiceRig::bruno);
    StallMeter stall;
    model = std::make_unique<AppModel>(inputs->services());
    QTest::qWait(100);
    model->signedIn(QString::fromStdString(bruno));
    QTest::qWait(100);
    model->signOut();
    QTest::qWait(100);
    const double longest = stall.longestMs();
    inputs->tokenStore->release();
    QVERIFY(waitFor(model->startup()));
    QTRY_COMPARE(inputs->tokenStore->calls(),
                 (QStringList{"load", "save " + QString::fromStdString(bruno), "remove"}));
    QCOMPARE(inputs->tokenStore->callsOnMainThread.load(), 0);
    QVERIFY(!model->state().signedIn);
    QCOMPARE(inputs->storedToken(), std::nullopt);
    expect(Phase::signedOut, std::nullopt, {}, std::nullopt, {});
    qInfo(
        "figure main_thread_longest_stall_ms %.1f (a secret store that answers after 30 s: start, "
        "sign-in, sign-out)",
        longest);
    // Far below the store's 30 s: no call of it waited on this thread.
    QVERIFY2(longest < 1000, qPrintable(QString::number(longest)));
  }

  // --- Resources ---

  // Garbage in the state file, a day record among it, and in the settings
  // file cost nothing but what was in them: every finished day is sent once
  // and recorded again, and the rewritten state file reads back sound.
  void theStateAndSettingsFilesAreCorrupt() {
    test::writeFile(inputs->stateFile(), "\xff\xfe{{{\"lastSentDay." + QByteArray::fromStdString(phone) +
                                             "\": {\"date\": 7\n\"lastRun\": [\n");
    test::writeFile(inputs->settingsFile(), "\xff\xfe[[[\nlastSentDay." + QByteArray::fromStdString(phone) +
                                                "=@Variant(\x01\x02)\nlastRun=@DateTime(\n=\n");
    inputs->reopenStores();
    start();
    expect(Phase::ready, std::nullopt, {stamp + okLine(finished, phone)}, "2025-03-06", once(finished));
    StateFile reread(inputs->stateFile());
    const auto last = SyncState(reread).lastSentDay(phone);
    QVERIFY(last.has_value());
    QCOMPARE(dayKey(*last), std::string("2025-03-06"));
  }

  // The state cannot be written (a read-only or full disk): each pass sends
  // one day, finds its record refused and stops there, saying so, instead of
  // sending every day unrecorded. Thirty starts over the same refusing file,
  // with the pass and the model both writing it from their own threads,
  // never crash. Root writes anyway, so ctest runs this case once more
  // without root's override (FaultMatrixReadOnlyState).
  void theStateCannotBeWritten() {
    const fs::path folder = inputs->stateFile().parent_path();
    QVERIFY(inputs->state->set("askedLaunchAtLogin", true));
    QVERIFY(fs::exists(inputs->stateFile()));
    test::writeFile(inputs->logFile(), {});  // the log beside it can still be appended to
    fs::permissions(inputs->stateFile(), fs::perms::owner_read);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    struct Restore {
      fs::path folder, file;
      ~Restore() {
        fs::permissions(folder, fs::perms::owner_all);
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
      }
    } restore{folder, inputs->stateFile()};
    if (::access(folder.c_str(), W_OK) == 0) {
      if (qEnvironmentVariableIsSet("VUMO_PERMISSIONS_APPLY")) {
        QFAIL("the state folder is still writable: the file-permission override is on");
      }
      QSKIP("permissions do not apply here (root); FaultMatrixReadOnlyState runs this case");
    }
    const QString error = QString::fromUtf8(
        "Não foi possível salvar o progresso do envio: o arquivo de estado do Vumo não pode ser gravado.");
    start();
    expect(Phase::ready, error, {stamp + "sync erro: " + error.toUtf8()}, "2025-03-04", {{"2025-03-04", 1}});
    std::size_t received = 1;
    for (int again = 1; again < 30; ++again) {
      model.reset();
      start();
      std::size_t now = 0;
      for (const auto& [day, times] : service.timesReceived(ServiceRig::ana)) {
        now += static_cast<std::size_t>(times);
      }
      QVERIFY2(now <= received + 1,
               qPrintable(QString("start %1 sent %2 days").arg(again).arg(now - received)));
      received = now;
      QVERIFY(model->state().phase == Phase::ready);
    }
    // The refused records are still seen by this process, so it went on a day
    // per pass and never sent one twice.
    QCOMPARE(text(service.timesReceived(ServiceRig::ana)), text(once(finished)));
    QVERIFY(!readFile(inputs->stateFile()).contains("lastSentDay."));
  }

  void theLogsDiskIsFull() {
    auto services = inputs->services();
    services.logFile = "/dev/full";
    start(std::move(services));
    expect(Phase::ready, std::nullopt, {}, "2025-03-06", once(finished));
    QCOMPARE(model->state().lastResult, QString("3 dia(s) enviado(s)."));
  }

 private:
  void start(std::optional<AppModel::Services> services = std::nullopt) {
    model = std::make_unique<AppModel>(services ? std::move(*services) : inputs->services());
    QVERIFY(waitFor(model->startup()));
  }

  // One of the device's segment files that holds records.
  fs::path segmentFile(const std::string& device) const {
    for (const auto& entry : fs::directory_iterator(fixture::deviceFolder(inputs->home(), device))) {
      if (entry.is_regular_file() && fs::file_size(entry.path()) > 1000) {
        return entry.path();
      }
    }
    return {};
  }

  // The phone with a watch and a Mac beside it, in place of the phone alone;
  // the phone is the same.
  void writeThreeDevices() {
    fs::remove_all(ScreenTime::biomeRoot(inputs->home()));
    fixture::Options options;
    options.home = inputs->home();
    options.days = 4;
    options.now = now;
    options.zone = "UTC";
    options.seed = 7;
    options.watch = true;
    options.mac = true;
    manifest = fixture::generate(options);
    QCOMPARE(manifest.devices.at(0).id, phone);
    QCOMPARE(manifest.devices.at(1).role, std::string("watch"));
    QCOMPARE(manifest.devices.at(2).role, std::string("mac"));
  }

  fs::path syncDatabase() const { return ScreenTime::biomeRoot(inputs->home()) / "sync/sync.db"; }

  // Whether another process holds a lock that keeps writers out.
  static bool isLocked(const fs::path& db) {
    sqlite3* handle = nullptr;
    bool locked = false;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      locked = sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_BUSY;
      sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_close(handle);
    return locked;
  }

  // The uploads the service has seen arrive, answered or not.
  int uploadsSeen() const {
    int count = 0;
    for (const auto& request : service.requests()) {
      count += request.value("method", "") == "POST" && request.value("path", "") == "/api/usage";
    }
    return count;
  }

  QList<QByteArray> logLines() const {
    QList<QByteArray> lines = readFile(inputs->logFile()).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) {
      lines.removeLast();
    }
    return lines;
  }

  // The five observations of a case.
  void expect(Phase phase, const std::optional<QString>& error, const QList<QByteArray>& log,
              const std::optional<std::string>& recorded, const std::map<std::string, int>& received) {
    QCOMPARE(logLines(), log);
    expectAnyLog(phase, error, recorded, received);
  }

  // The same, for cases whose log is checked on its own.
  void expectAnyLog(Phase phase, const std::optional<QString>& error,
                    const std::optional<std::string>& recorded, const std::map<std::string, int>& received) {
    QCOMPARE(model->state().phase, phase);
    QCOMPARE(model->state().lastError, error);
    auto last = SyncState(*inputs->state).lastSentDay(phone);
    QCOMPARE(last ? std::optional<std::string>(dayKey(*last)) : std::nullopt, recorded);
    QCOMPARE(text(service.timesReceived(ServiceRig::ana)), text(received));
  }

  ServiceRig service;
  std::unique_ptr<ModelInputs> inputs;
  std::unique_ptr<AppModel> model;
  fixture::Manifest manifest;
  std::string phone;
};

QTEST_MAIN(FaultMatrixTest)
#include "FaultMatrixTest.moc"
