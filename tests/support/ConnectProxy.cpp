/*
 * Runs the proxy on one accepting thread and one more thread per client. accept() lists the
 * client's descriptor and starts serve(), which reads and records the request head, looks its
 * target up in the routes, and answers with an error or relays bytes to a loopback port. The mutex
 * guards the records, the flags and the lists while those threads run; routes_ is read without it,
 * as nothing changes it after construction.
 */
#include "ConnectProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace vumo::test {
namespace {

// send() may take only part of the data, hence the loop; MSG_NOSIGNAL turns a closed peer into a
// false result instead of a SIGPIPE.
bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool sendText(int fd, const std::string& text) { return sendAll(fd, text.data(), text.size()); }

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Both ways until either side closes.
void relay(int a, int b) {
  std::array<char, 16384> buffer{};
  std::array<pollfd, 2> watch{pollfd{a, POLLIN, 0}, pollfd{b, POLLIN, 0}};
  for (;;) {
    if (::poll(watch.data(), watch.size(), -1) <= 0) return;
    for (std::size_t i = 0; i < watch.size(); ++i) {
      // poll() also reports hang-ups and errors that were not asked for; recv() then returns 0 or
      // less, which ends the relay.
      if (watch[i].revents == 0) continue;
      const ssize_t got = ::recv(watch[i].fd, buffer.data(), buffer.size(), 0);
      if (got <= 0 || !sendAll(watch[1 - i].fd, buffer.data(), static_cast<std::size_t>(got))) return;
    }
  }
}

}  // namespace

ConnectProxy::ConnectProxy(std::map<std::string, int> routes) : routes_(std::move(routes)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 lets the kernel pick a free one, and getsockname() reads it back; port_ stays 0 if a
  // step fails.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::listen(listener_, 16) == 0 &&
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port_ = ntohs(address.sin_port);
  }
  acceptor_ = std::thread([this] { accept(); });
}

ConnectProxy::~ConnectProxy() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Wakes tunnels blocked on their client, so that the joins below can finish.
    for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listener_, SHUT_RDWR);
  // Joined first because this thread adds to tunnels_ and open_; afterwards both can be walked
  // without the lock.
  acceptor_.join();
  for (auto& tunnel : tunnels_) tunnel.join();
  for (const int fd : open_) ::close(fd);
  ::close(listener_);
}

void ConnectProxy::setRefusing(bool refusing) {
  std::lock_guard lock(mutex_);
  refusing_ = refusing;
}

std::vector<std::string> ConnectProxy::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

std::vector<std::string> ConnectProxy::heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

void ConnectProxy::accept() {
  for (;;) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // Held over the check and both additions, so a client is either listed before the destructor's
    // shutdowns or sees stopping_ and is closed here.
    std::lock_guard lock(mutex_);
    if (client < 0 || stopping_) {
      if (client >= 0) ::close(client);
      return;
    }
    open_.push_back(client);
    tunnels_.emplace_back([this, client] { serve(client); });
  }
}

void ConnectProxy::serve(int client) {
  std::string head;
  std::array<char, 1024> buffer{};
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
    const ssize_t got = ::recv(client, buffer.data(), buffer.size(), 0);
    if (got <= 0) break;
    head.append(buffer.data(), static_cast<std::size_t>(got));
  }
  const auto lineEnd = head.find("\r\n");
  const std::string line = head.substr(0, lineEnd);
  std::string target;
  if (line.rfind("CONNECT ", 0) == 0) {
    // For "CONNECT a.test:443 HTTP/1.1" the second space is at 18, so 18 - 8 = 10 characters from
    // index 8 give "a.test:443".
    target = line.substr(8, line.find(' ', 8) - 8);
  }
  bool refusing = false;
  {
    std::lock_guard lock(mutex_);
    refusing = refusing_;
    targets_.push_back(target.empty() ? line : target);
    heads_.push_back(head);
  }
  const auto route = routes_.find(target);
  // -1 also stands for an unknown target or a failed connection; refusing is tested first below,
  // so 407 wins over 502.
  const int upstream = refusing || route == routes_.end() ? -1 : connectTo(route->second);
  if (refusing) {
    sendText(client,
             "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"escola\"\r\n"
             "Content-Length: 0\r\n\r\n");
  } else if (upstream < 0) {
    sendText(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
  } else if (sendText(client, "HTTP/1.1 200 Connection established\r\n\r\n")) {
    relay(client, upstream);
  }
  if (upstream >= 0) ::close(upstream);
  // Closed with the proxy, so that no descriptor is reused under a tunnel still listed.
  ::shutdown(client, SHUT_RDWR);
}

}  // namespace vumo::test
