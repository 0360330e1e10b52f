#pragma once

// Loopback servers for the service client's tests. Header-only, so that only
// the tests that include it link cpp-httplib.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vumo::test {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // decoded path
  httplib::Headers headers;
  httplib::Params params;
  std::string body;
  int remotePort = 0;

  bool has(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
  std::size_t count(const std::string& name) const { return headers.count(name); }
};

// A cpp-httplib server on 127.0.0.1 and a free port that records every request
// and answers through one handler.
class HttpTestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Without a handler every request gets 200 and "{}".
  explicit HttpTestServer(Handler handler = nullptr, std::unique_ptr<httplib::Server> server = nullptr)
      : server_(server ? std::move(server) : std::make_unique<httplib::Server>()),
        handler_(handler ? std::move(handler) : ok()) {
    // Keep connections open as long as a client wants, so reuse is the client's choice.
    server_->set_keep_alive_max_count(1000);
    // Short, because stopping waits for open connections to go idle this long.
    server_->set_keep_alive_timeout(1);
    const auto route = [this](const httplib::Request& request, httplib::Response& response) {
      record(request);
      Handler current;
      {
        std::lock_guard lock(mutex_);
        current = handler_;
      }
      current(request, response);
    };
    server_->Get(".*", route);
    server_->Post(".*", route);
    server_->Put(".*", route);
    server_->Delete(".*", route);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
      throw std::runtime_error("cannot bind a loopback port");
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() is a no-op on a server that is not running yet.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  ~HttpTestServer() {
    server_->stop();
    thread_.join();
  }

  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  static Handler ok(std::string body = "{}") {
    return [body](const httplib::Request&, httplib::Response& response) {
      response.set_content(body, "application/json");
    };
  }
  static Handler answer(int status, std::string body) {
    return [status, body](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_content(body, "application/json");
    };
  }

  void setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  int port() const { return port_; }
  std::string origin(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_);
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Each connection comes from its own client port.
  std::size_t connectionCount() const {
    std::lock_guard lock(mutex_);
    std::set<int> ports;
    for (const auto& request : requests_) {
      ports.insert(request.remotePort);
    }
    return ports.size();
  }

 private:
  void record(const httplib::Request& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back({request.method, request.target, request.path, request.headers, request.params,
                         request.body, request.remote_port});
  }

  std::unique_ptr<httplib::Server> server_;
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
  int port_ = 0;
  std::thread thread_;
};

// A bare TCP listener on 127.0.0.1 for answers no HTTP server would give:
// each accepted connection runs the handler on its own thread. The handler
// must return once the peer closes or the server stops (reads then fail).
class RawTestServer {
 public:
  using Handler = std::function<void(int fd, const std::atomic<bool>& stopping)>;

  explicit RawTestServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on a loopback port");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~RawTestServer() {
    stopping_ = true;
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : clients_) {
        ::shutdown(fd, SHUT_RDWR);
      }
    }
    for (auto& worker : workers_) {
      worker.join();
    }
    for (int fd : clients_) {
      ::close(fd);
    }
    ::close(listener_);
  }

  RawTestServer(const RawTestServer&) = delete;
  RawTestServer& operator=(const RawTestServer&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return accepted_; }

  // Reads one request head and the body its Content-Length announces; empty when the peer went away.
  static std::string readRequest(int fd, const std::atomic<bool>& stopping) {
    std::string data;
    std::size_t needed = std::string::npos;
    while (needed == std::string::npos || data.size() < needed) {
      if (!waitReadable(fd, stopping)) {
        return {};
      }
      char buffer[4096];
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) {
        return {};
      }
      data.append(buffer, static_cast<std::size_t>(got));
      const auto headEnd = data.find("\r\n\r\n");
      if (needed == std::string::npos && headEnd != std::string::npos) {
        needed = headEnd + 4 + contentLength(data.substr(0, headEnd));
      }
    }
    return data;
  }

  static void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t wrote = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (wrote <= 0) {
        return;
      }
      done += static_cast<std::size_t>(wrote);
    }
  }

  // Holds the connection open, saying nothing, until the peer closes or the server stops.
  static void waitForClose(int fd, const std::atomic<bool>& stopping) {
    while (waitReadable(fd, stopping)) {
      char buffer[256];
      if (::recv(fd, buffer, sizeof buffer, 0) <= 0) {
        return;
      }
    }
  }

 private:
  static bool waitReadable(int fd, const std::atomic<bool>& stopping) {
    // Bounded: no test may hang on a client that never comes back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stopping && std::chrono::steady_clock::now() < deadline) {
      pollfd entry{fd, POLLIN, 0};
      const int ready = ::poll(&entry, 1, 50);
      if (ready > 0) {
        return true;
      }
      if (ready < 0) {
        return false;
      }
    }
    return false;
  }

  static std::size_t contentLength(const std::string& head) {
    std::string lower;
    for (char c : head) {
      lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const auto at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::stoul(lower.substr(at + 17));
  }

  void acceptLoop() {
    while (!stopping_) {
      pollfd entry{listener_, POLLIN, 0};
      if (::poll(&entry, 1, 50) <= 0) {
        continue;
      }
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) {
        continue;
      }
      ++accepted_;
      std::lock_guard lock(mutex_);
      clients_.push_back(fd);
      workers_.emplace_back([this, fd] {
        handler_(fd, stopping_);
        // The peer sees the end of the answer; the descriptor is closed with the server.
        ::shutdown(fd, SHUT_RDWR);
      });
    }
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::vector<int> clients_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace vumo::test
