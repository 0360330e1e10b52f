// The dashboard helper against the local service: the first request is the
// signed-in entry page with the dashboard's own user agent, the page loads,
// a second open only raises the window, and no address means no request.
// And a page that writes to its console never gets its address, token and
// all, printed.

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace {

const QByteArray dashboardAgent =
    "Mozilla/5.0 (Macintosh) AppleWebKit/605.1.15 (KHTML, like Gecko) VumoApp/mac";

// A page on loopback whose script writes to the console at every level and
// then asks for /logged, so the test knows the messages were written.
class ConsolePage : public QObject {
 public:
  // Port 0 lets the system pick a free port, which origin() reads back. Everything runs on the
  // test's own event loop, so the page answers only while the test spins it.
  ConsolePage() {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
      }
    });
  }
  QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
  const QStringList& paths() const { return paths_; }

 private:
  // A request may come in several reads, so bytes are collected per socket until the blank line
  // that ends the headers.
  void answer(QTcpSocket* socket) {
    request_[socket] += socket->readAll();
    if (!request_[socket].contains("\r\n\r\n")) return;
    // "GET /logged HTTP/1.1" split at blanks gives "/logged" at index 1. take() also drops the
    // socket's buffer.
    const QByteArray path = request_.take(socket).split(' ').value(1);
    paths_.append(QString::fromUtf8(path));
    // The query is still part of the path here, hence startsWith. Other paths, /logged among them,
    // get an empty 200.
    const QByteArray body = path.startsWith("/mobile/enter")
                                ? "<!doctype html><title>x</title><script>"
                                  "console.log('page log'); console.info('page info');"
                                  "console.warn('page warning'); console.error('page error');"
                                  "fetch('/logged');</script>"
                                : "";
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
    // Qt closes the socket only after the pending bytes are written; the disconnected signal then
    // deletes it.
    socket->disconnectFromHost();
  }

  QTcpServer server_;
  QHash<QTcpSocket*, QByteArray> request_;
  QStringList paths_;
};

}  // namespace

class DashboardHelperTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    // Guards the constant itself: an edit that changes its length, such as a lost blank, fails
    // here before a helper is started.
    QCOMPARE(dashboardAgent.size(), 76);
    service_.setProgram(QStringLiteral(VUMO_DEVSERVICE));
    service_.setArguments(
        {"--port", "0", "--db", ":memory:", "--admin", "--account", "ana@example.com:segredo:Ana"});
    // Errors go straight to the test's output, while standard output stays readable for the port
    // line below.
    service_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service_.start();
    QVERIFY2(service_.waitForStarted(10000), "vumo-devservice did not start");
    QVERIFY2(service_.waitForReadyRead(10000), "vumo-devservice printed no port");
    // Text that is not a number turns into 0 and fails the next check.
    const int port = service_.readLine().trimmed().toInt();
    QVERIFY(port > 0);
    origin_ = QStringLiteral("http://127.0.0.1:%1").arg(port);
  }

  void cleanupTestCase() {
    // The service may never have started, since this also runs after a failed initTestCase.
    if (service_.state() == QProcess::NotRunning) return;
    service_.terminate();
    if (!service_.waitForFinished(5000)) service_.kill();
    service_.waitForFinished(2000);
  }

  // Runs before each test function; the tests count received requests and rely on starting from
  // none.
  void init() { post("/_admin/reset", QJsonObject()); }

  void loadsTheEntryPageOnceWithItsUserAgent() {
    const QString token = post("/_admin/token", {{"email", "ana@example.com"}}).value("token").toString();
    QVERIFY(!token.isEmpty());
    QProcess helper;
    startHelper(helper, (origin_ + "/mobile/enter?token=" + token).toUtf8());

    // The entry page answers with a redirect to the dashboard; its request is the page loading.
    QJsonArray requests;
    // The assignment inside the condition keeps the last polled list, so the checks below look at
    // the same list that contained /dashboard.
    QTRY_VERIFY_WITH_TIMEOUT(hasPath(requests = received(), "/dashboard"), 60000);
    const QJsonObject first = requests.first().toObject();
    QCOMPARE(first.value("method").toString(), QStringLiteral("GET"));
    QCOMPARE(first.value("path").toString(), QStringLiteral("/mobile/enter"));
    // The service reports the token as "***", so this shows that token was the one query
    // parameter, not which value it had.
    QCOMPARE(first.value("query").toObject(), QJsonObject({{"token", "***"}}));
    QCOMPARE(first.value("user_agent").toString().toUtf8(), dashboardAgent);
    for (const QJsonValue& request : requests)
      QCOMPARE(request.toObject().value("user_agent").toString().toUtf8(), dashboardAgent);

    // Opening again only raises the window: the page is not loaded again.
    helper.write("raise\n");
    // A reload that does not happen gives no signal to wait for, so the test allows two seconds
    // for one to show up.
    QTest::qWait(2000);
    QCOMPARE(countPath(received(), "/mobile/enter"), 1);
    QCOMPARE(helper.state(), QProcess::Running);

    // The agent going away (its end of the pipe closing) ends the helper.
    helper.closeWriteChannel();
    QVERIFY(helper.waitForFinished(15000));
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
  }

  void noAddressMakesNoRequest() {
    QProcess helper;
    // The empty array still sends a bare newline, so the helper reads an empty first line rather
    // than a closed pipe.
    startHelper(helper, QByteArray());
    QTest::qWait(3000);
    QCOMPARE(helper.state(), QProcess::Running);
    QCOMPARE(received().size(), 0);
    helper.closeWriteChannel();
    QVERIFY(helper.waitForFinished(15000));
  }

  void consoleMessagesNeverCarryTheAddress() {
    ConsolePage page;
    const QByteArray token = "console-token-5f1d";
    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Prints the source file, line, function and category with each message, so an address carried
    // there instead of in the text would show up too.
    environment.insert("QT_MESSAGE_PATTERN", "%{file}:%{line} %{function} [%{category}] %{message}");
    // Turns on debug messages, so that low-level console output is not filtered out before the
    // check.
    environment.insert("QT_LOGGING_RULES", "*.debug=true");
    helper.setProcessEnvironment(environment);
    helper.setProgram(QStringLiteral(VUMO_DASHBOARD_HELPER));
    // Joins both output streams, so readAll() below covers whatever the helper printed on either.
    helper.setProcessChannelMode(QProcess::MergedChannels);
    helper.start();
    QVERIFY(helper.waitForStarted(10000));
    helper.write((page.origin() + "/mobile/enter?token=").toUtf8() + token + '\n');
    // The script fetches /logged after its four console calls, so seeing it means they have all
    // run.
    QTRY_VERIFY_WITH_TIMEOUT(page.paths().contains("/logged"), 60000);
    QTest::qWait(1000);  // the messages cross from the page's process to the helper's
    helper.closeWriteChannel();
    QVERIFY(helper.waitForFinished(15000));
    const QByteArray output = helper.readAll();
    QVERIFY2(!output.contains(token), output.constData());
    // Catches an address that is printed with only its token masked.
    QVERIFY2(!output.contains("/mobile/enter"), output.constData());
  }

 private:
  // Sends the first line and leaves the write channel open, because closing it is how the tests
  // end the helper. Output is forwarded to the test's own, so nothing can be read from this
  // process.
  void startHelper(QProcess& helper, const QByteArray& firstLine) {
    helper.setProgram(QStringLiteral(VUMO_DASHBOARD_HELPER));
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    helper.start(QIODevice::WriteOnly);
    QVERIFY(helper.waitForStarted(10000));
    helper.write(firstLine + '\n');
  }

  static bool hasPath(const QJsonArray& requests, const QString& path) {
    return countPath(requests, path) > 0;
  }

  static int countPath(const QJsonArray& requests, const QString& path) {
    int n = 0;
    // Each comparison adds 0 or 1. The match is exact, so "/dashboard/x" would not count as
    // "/dashboard".
    for (const QJsonValue& request : requests) n += request.toObject().value("path").toString() == path;
    return n;
  }

  QJsonArray received() { return get("/_admin/received").value("requests").toArray(); }

  QJsonObject get(const QString& path) { return send(QNetworkRequest(QUrl(origin_ + path)), nullptr); }

  QJsonObject post(const QString& path, const QJsonObject& body) {
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return send(QNetworkRequest(QUrl(origin_ + path)), &bytes);
  }

  // Makes the request look synchronous by spinning a local event loop until the reply finishes. A
  // null body means GET, otherwise POST. A failed request or a reply that is not a JSON object
  // gives an empty object, which callers notice as a missing value.
  QJsonObject send(QNetworkRequest request, const QByteArray* body) {
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // Aborts a stalled transfer after ten seconds, which also emits finished; without it the loop
    // below could wait forever.
    request.setTransferTimeout(10000);
    QNetworkReply* reply = body ? network_.post(request, *body) : network_.get(request);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return answer;
  }

  QProcess service_;
  QString origin_;
  QNetworkAccessManager network_;
};

QTEST_MAIN(DashboardHelperTest)
#include "DashboardHelperTest.moc"
