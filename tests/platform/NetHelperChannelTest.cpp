// The agent's requests through its network helper (vumo-net): the same bytes
// and outcomes as libcurl in process, one helper per request in flight, and
// no helper left once idle or dead.

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "HttpTestServer.h"
#include "HttpWire.h"
#include "NetHelperChannel.h"
#include "TestCertificates.h"
#include "vumo/CurlChannel.h"

using namespace vumo;
using test::HttpTestServer;

namespace {

// What the server saw, without what differs between two connections.
struct Seen {
  std::string method, target, body;
  std::multimap<std::string, std::string> headers;
  friend bool operator==(const Seen&, const Seen&) = default;
};

Seen seen(const test::RecordedRequest& request) {
  Seen result{request.method, request.target, request.body, {}};
  for (const auto& [name, value] : request.headers) {
    if (name != "REMOTE_PORT" && name != "LOCAL_PORT") result.headers.emplace(name, value);
  }
  return result;
}

// Answers by path, some of them in ways only an exact carrier keeps.
void answer(const httplib::Request& request, httplib::Response& response) {
  if (request.path == "/bytes") {
    response.set_content(std::string("\xff\x00\xfe ok\r\n", 7), "application/octet-stream");
  } else if (request.path == "/slow-down") {
    response.status = 429;
    response.set_header("Retry-After", "Thu, 01 Jan 2026 12:10:00 GMT");
  } else if (request.path == "/big") {
    response.set_content(std::string(10000, 'x'), "text/plain");
  } else if (request.path == "/moved") {
    response.status = 307;
    response.set_header("Location", "/landing");
  } else if (request.path == "/missing") {
    response.status = 404;
    response.set_content("nada", "text/plain");
  } else {
    response.set_content(request.body, "application/json");
  }
}

// Holds every request of one path until released.
class Gate {
 public:
  void hold(const httplib::Request&, httplib::Response& response) {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    response.set_content("{}", "application/json");
  }
  void waitForArrivals(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return arrived_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

http::Exchange get(const std::string& url) {
  http::Exchange exchange;
  exchange.url = url;
  return exchange;
}

// Blocks until the process has ended, however long that takes: no clock.
bool waitForEnd(pid_t pid) {
  // glibc 2.36 declares pidfd_open without C linkage.
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd watch{fd, POLLIN, 0};
  const bool ended = poll(&watch, 1, -1) == 1;
  close(fd);
  return ended;
}

// A stand-in for the helper: a shell script with `body`, in `folder`.
std::string fakeHelper(const QTemporaryDir& folder, const char* name, const std::string& body) {
  const std::string path = folder.filePath(name).toStdString();
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// Ends the channel's helpers if a request outlives `limit`, so that a channel
// that would wait for good fails the test instead of hanging it.
class Watchdog {
 public:
  Watchdog(NetHelperChannel& channel, std::chrono::seconds limit)
      : thread_([this, &channel, limit] {
          std::unique_lock lock(mutex_);
          if (!done_changed_.wait_for(lock, limit, [this] { return done_; })) {
            fired_ = true;
            for (const pid_t pid : channel.helpers()) kill(pid, SIGKILL);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_all();
    thread_.join();
  }
  bool fired() {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace

class NetHelperChannelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void carriesWhatTheDirectChannelCarries() {
    HttpTestServer server(answer);
    const std::string origin = server.origin();
    const std::string body("\x00\x01\xff{\"a\":\"\xc3\xa9\"}", 13);
    struct Case {
      const char* name;
      http::Exchange exchange;
    };
    std::vector<Case> cases;
    {
      http::Exchange e = get(origin + "/bytes?x=1");
      e.headers = {{"User-Agent", "VumoApp/mac"}, {"Authorization", "Bearer t\xc3\xa9k"}, {"X-Empty", ""}};
      cases.push_back({"headers in order, an empty one, a body of any bytes back", e});
      e.method = "HEAD";
      cases.push_back({"a HEAD", e});
    }
    for (const char* method : {"POST", "PUT", "DELETE"}) {
      http::Exchange e = get(origin + "/echo");
      e.method = method;
      e.body = body;
      e.headers = {{"Content-Type", "application/json"}};
      cases.push_back({method, e});
    }
    cases.push_back({"a 429 and its Retry-After", get(origin + "/slow-down")});
    {
      http::Exchange e = get(origin + "/big");
      e.maxBodyBytes = 1000;
      cases.push_back({"a body past the bound", e});
    }
    {
      http::Exchange e = get(origin + "/moved");
      e.method = "POST";
      e.body = body;
      cases.push_back({"a 307 within the origin, followed with the body", e});
    }
    cases.push_back({"a 404", get(origin + "/missing")});
    cases.push_back({"a closed port", get("http://127.0.0.1:9/")});
    cases.push_back({"an address that is not one", get("nothing here")});
    {
      http::Exchange e = get(origin + "/echo");
      e.headers = {{"X-Smuggled", "a\r\nHost: elsewhere"}};
      cases.push_back({"a header with a line break", e});
    }

    NetHelperChannel helper(VUMO_NET_HELPER);
    for (const Case& c : cases) {
      const std::size_t before = server.requests().size();
      const http::Outcome direct = http::CurlChannel::shared()->perform(c.exchange);
      const std::size_t between = server.requests().size();
      const http::Outcome carried = helper.perform(c.exchange);
      const auto requests = server.requests();
      QVERIFY2(direct == carried, c.name);
      QVERIFY2(requests.size() - between == between - before, c.name);
      for (std::size_t i = 0; i < between - before; ++i) {
        QVERIFY2(seen(requests[before + i]) == seen(requests[between + i]), c.name);
      }
    }
    // The comparisons above saw real requests, headers and all.
    QCOMPARE(server.requests().at(0).header("Authorization"), std::string("Bearer t\xc3\xa9k"));
  }

  // Verification, the extra CA file and the failure's text, as in process.
  void checksTheServerCertificateAsInProcess() {
    const test::Certificates certificates;
    auto tls = std::make_unique<httplib::SSLServer>(certificates.path("good.crt").c_str(),
                                                    certificates.path("good.key").c_str());
    QVERIFY(tls->is_valid());
    HttpTestServer server(answer, std::move(tls));
    http::Exchange trusted = get(server.origin("https") + "/echo");
    trusted.caFile = certificates.caFile();
    http::Exchange unknown = trusted;
    unknown.caFile.clear();
    http::Exchange stranger = get(server.origin("https") + "/echo");
    stranger.caFile = certificates.path("stranger.crt");

    NetHelperChannel helper(VUMO_NET_HELPER);
    const http::Outcome accepted = helper.perform(trusted);
    QVERIFY(accepted.has_value());
    QCOMPARE(accepted->status, 200L);
    for (const http::Exchange& refused : {unknown, stranger}) {
      const http::Outcome carried = helper.perform(refused);
      QVERIFY(!carried.has_value());
      QCOMPARE(carried.error().text, std::string("certificado do servidor não confiável"));
      QVERIFY(carried == http::CurlChannel::shared()->perform(refused));
    }
    QCOMPARE(server.requests().size(), std::size_t(1));
  }

  // A pass's requests, one after another, take one helper and one connection.
  void sequentialRequestsShareAHelperAndItsConnection() {
    HttpTestServer server(answer);
    NetHelperChannel helper(VUMO_NET_HELPER);
    for (int i = 0; i < 5; ++i) {
      http::Exchange e = get(server.origin() + "/echo");
      e.method = "POST";
      e.body = std::to_string(i);
      const http::Outcome outcome = helper.perform(e);
      QVERIFY(outcome.has_value());
      QCOMPARE(outcome->body, std::to_string(i));
      QCOMPARE(helper.helpers().size(), std::size_t(1));
    }
    QCOMPARE(server.connectionCount(), std::size_t(1));
  }

  // A request while another is held gets a helper of its own and is answered first.
  void aConcurrentRequestDoesNotWaitBehindALongOne() {
    Gate gate;
    HttpTestServer server([&](const httplib::Request& request, httplib::Response& response) {
      if (request.path == "/upload") {
        gate.hold(request, response);
      } else {
        answer(request, response);
      }
    });
    NetHelperChannel helper(VUMO_NET_HELPER);
    http::Outcome upload = unexpected(http::Failure{"not run"});
    std::thread pass([&] { upload = helper.perform(get(server.origin() + "/upload")); });
    gate.waitForArrivals(1);
    const http::Outcome quick = helper.perform(get(server.origin() + "/missing"));
    QVERIFY(quick.has_value());
    QCOMPARE(quick->status, 404L);
    QCOMPARE(helper.helpers().size(), std::size_t(2));
    gate.open();
    pass.join();
    QVERIFY(upload.has_value());
    QCOMPARE(upload->status, 200L);
  }

  // A POST may have reached the service: its helper's death fails it, once.
  void aHelperKilledMidRequestFailsItWithoutASecondTry() {
    Gate gate;
    HttpTestServer server(
        [&](const httplib::Request& request, httplib::Response& response) { gate.hold(request, response); });
    NetHelperChannel helper(VUMO_NET_HELPER);
    http::Exchange post = get(server.origin() + "/api/usage");
    post.method = "POST";
    post.body = "{}";
    http::Outcome outcome;
    std::thread pass([&] { outcome = helper.perform(post); });
    gate.waitForArrivals(1);
    const std::vector<pid_t> running = helper.helpers();
    QCOMPARE(running.size(), std::size_t(1));
    QCOMPARE(kill(running[0], SIGKILL), 0);
    pass.join();
    gate.open();
    QVERIFY(!outcome.has_value());
    QCOMPARE(outcome.error().text, std::string(NetHelperChannel::stoppedText));
    QCOMPARE(server.requests().size(), std::size_t(1));
    // The dead one is reaped; the next request starts a fresh helper.
    QTRY_VERIFY(helper.helpers().empty());
    QVERIFY(helper.perform(post).has_value());
    QCOMPARE(server.requests().size(), std::size_t(2));
  }

  // What cannot start, or quits before it reads, fails the request in words,
  // and writing a large body to it does not end this process by SIGPIPE.
  void aHelperThatCannotServeFailsTheRequest() {
    http::Exchange post = get("http://127.0.0.1:9/api/usage");
    post.method = "POST";
    post.body = std::string(4 * 1024 * 1024, 'x');
    const struct {
      const char* program;
      const char* text;
    } cases[] = {
        {"/nonexistent/vumo-net", NetHelperChannel::startFailedText},
        {"", NetHelperChannel::startFailedText},
        {"/bin/true", NetHelperChannel::stoppedText},
    };
    for (const auto& c : cases) {
      NetHelperChannel helper(c.program);
      const http::Outcome outcome = helper.perform(post);
      QVERIFY2(!outcome.has_value(), c.program);
      QCOMPARE(outcome.error().text, std::string(c.text));
    }
  }

  // A helper that does not answer by the request's deadline and the margin is
  // killed and the request fails in words: whether it says nothing, stops
  // half-way through a frame's head, or trickles a frame a byte at a time. One
  // of another version, or whose frame claims more than the cap, fails it at
  // once. Each helper is gone after, and the next request starts another.
  void aHelperThatDoesNotAnswerProperlyFailsTheRequest() {
    const QTemporaryDir folder;
    const struct {
      const char* name;
      std::string script;
      const char* text;
    } cases[] = {
        {"silent", "exec sleep 600", NetHelperChannel::timedOutText},
        {"half-head", "printf 'VN\\000\\002'; exec sleep 600", NetHelperChannel::timedOutText},
        {"trickles", "printf 'VN\\000\\002\\000\\000\\003\\350'; while :; do printf x; sleep 0.05; done",
         NetHelperChannel::timedOutText},
        {"newer", "printf 'VN\\000\\003\\000\\000\\000\\000'; exec sleep 600",
         NetHelperChannel::otherVersionText},
        {"unversioned", "printf '\\000\\000\\000\\010abcdefgh'; exec sleep 600",
         NetHelperChannel::otherVersionText},
        {"past-the-cap", "printf 'VN\\000\\002\\004\\000\\000\\000'; exec sleep 600",
         NetHelperChannel::stoppedText},
    };
    http::Exchange post = get("http://127.0.0.1:9/api/usage");
    post.method = "POST";
    post.body = "{}";
    post.deadline = std::chrono::milliseconds(300);
    for (const auto& c : cases) {
      NetHelperChannel channel(fakeHelper(folder, c.name, c.script), NetHelperChannel::defaultIdleLimit,
                               std::chrono::milliseconds(200));
      Watchdog watchdog(channel, std::chrono::seconds(10));
      const http::Outcome outcome = channel.perform(post);
      QVERIFY2(!watchdog.fired(), c.name);
      QVERIFY2(!outcome.has_value(), c.name);
      QVERIFY2(outcome.error().text == c.text, c.name);
      QTRY_VERIFY2(channel.helpers().empty(), c.name);
    }
  }

  // The real helper ends a request at its deadline by itself, though every
  // byte of the answer restarts the idle time-out; it lives on for the next.
  void theHelperEndsARequestAtItsDeadline() {
    std::atomic<bool> stop{false};
    HttpTestServer server([&](const httplib::Request& request, httplib::Response& response) {
      if (request.path != "/trickle") return answer(request, response);
      response.set_content_provider(10000000, "application/json",
                                    [&](std::size_t, std::size_t, httplib::DataSink& sink) {
                                      std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                      return !stop && sink.write("x", 1);
                                    });
    });
    NetHelperChannel channel(VUMO_NET_HELPER);
    http::Exchange trickle = get(server.origin() + "/trickle");
    trickle.deadline = std::chrono::milliseconds(500);
    Watchdog watchdog(channel, std::chrono::seconds(10));
    const http::Outcome outcome = channel.perform(trickle);
    stop = true;
    QVERIFY(!watchdog.fired());
    QVERIFY(!outcome.has_value());
    QCOMPARE(outcome.error().text, std::string("tempo esgotado"));
    const std::vector<pid_t> helper = channel.helpers();
    QCOMPARE(helper.size(), std::size_t(1));
    QVERIFY(channel.perform(get(server.origin() + "/echo")).has_value());
    QCOMPARE(channel.helpers(), helper);
  }

  // A helper met by an agent of another version (after a package upgrade)
  // says its own and ends, before it reads a length it could misread; the
  // first agents framed with a bare length, which reads as no version.
  void theHelperAnswersAnotherVersionWithItsOwn() {
    const QByteArray frames[] = {QByteArray("VN\x00\x03\x00\x00\x00\x02{}", 10), QByteArray("\x00\x00\x00\x04"
                                                                                            "wxyz",
                                                                                            8)};
    for (const QByteArray& frame : frames) {
      QProcess helper;
      helper.start(VUMO_NET_HELPER, {});
      QVERIFY(helper.waitForStarted());
      helper.write(frame);
      QVERIFY(helper.waitForFinished(20000));
      QCOMPARE(helper.exitCode(), 2);
      const QByteArray answer = helper.readAllStandardOutput();
      QCOMPARE(answer, QByteArray("VN\x00\x02\x00\x00\x00\x00", 8));
    }
  }

  // An idle helper is let go (its process ended and reaped), and the next
  // request starts another.
  void anIdleHelperIsLetGo() {
    HttpTestServer server(answer);
    NetHelperChannel helper(VUMO_NET_HELPER, std::chrono::milliseconds(200));
    QVERIFY(helper.perform(get(server.origin() + "/echo")).has_value());
    const std::vector<pid_t> first = helper.helpers();
    QCOMPARE(first.size(), std::size_t(1));
    QVERIFY(waitForEnd(first[0]));
    QTRY_VERIFY(helper.helpers().empty());
    QCOMPARE(kill(first[0], 0), -1);

    QVERIFY(helper.perform(get(server.origin() + "/echo")).has_value());
    const std::vector<pid_t> second = helper.helpers();
    QCOMPARE(second.size(), std::size_t(1));
    QVERIFY(second[0] != first[0]);
  }

  // The channel's end ends its helpers.
  void noHelperOutlivesTheChannel() {
    HttpTestServer server(answer);
    std::vector<pid_t> started;
    {
      NetHelperChannel helper(VUMO_NET_HELPER);
      QVERIFY(helper.perform(get(server.origin() + "/echo")).has_value());
      started = helper.helpers();
    }
    QCOMPARE(started.size(), std::size_t(1));
    QCOMPARE(kill(started[0], 0), -1);
  }
};

QTEST_GUILESS_MAIN(NetHelperChannelTest)
#include "NetHelperChannelTest.moc"
