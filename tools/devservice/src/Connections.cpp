/*
 * Serves each accepted connection on a worker thread, over plain TCP or TLS, and keeps a record of
 * it that tests can read. process_and_close_socket runs the whole life of a connection: it adds
 * the record, does the handshake, hands requests to httplib through a ConnectionStream and closes
 * the socket. While it runs, a thread-local pointer leads to the state of that connection, so a
 * handler on the same thread can count a request, drop the connection or have it closed after the
 * answer. The records are shared between threads and guarded by mutex_.
 */
#include "Connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace vumo::devservice {
namespace {

// Lives on the stack of process_and_close_socket and is touched only by that thread, so its flags
// need no lock.
struct ConnectionState {
  long long id = 0;
  bool drop = false;
  bool closeAfter = false;
};

// Null when the thread serves no connection; the calls that use it then do nothing.
thread_local ConnectionState* current = nullptr;

// A hang-up or socket error counts as ready, so the read or write that follows reports it without
// waiting out the time. A signal restarts the wait with the full time.
bool waitFor(int fd, short events, int milliseconds) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int rc = ::poll(&p, 1, milliseconds);
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

// If the socket call fails, ip and port keep the values the caller gave them.
void address(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  auto* sa = reinterpret_cast<sockaddr*>(&storage);
  if ((peer ? ::getpeername(fd, sa, &length) : ::getsockname(fd, sa, &length)) != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (storage.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  ip = text;
}

// Anything below a millisecond is cut off: 5 s and 300,900 µs give 5300.
int toMilliseconds(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, SSL* ssl, int readMs, int writeMs, const ConnectionState& state)
      : fd_(fd), ssl_(ssl), readMs_(readMs), writeMs_(writeMs), state_(state) {}

  bool is_readable() const override {
    // Bytes that TLS has already decrypted no longer show on the socket, so poll alone could wait
    // for data that is here.
    if (ssl_ && SSL_pending(ssl_) > 0) return true;
    return waitFor(fd_, POLLIN, readMs_);
  }
  // Once drop is set every write fails, so the rest of the answer is never sent.
  bool is_writable() const override { return !state_.drop && waitFor(fd_, POLLOUT, writeMs_); }

  ssize_t read(char* ptr, size_t size) override {
    if (!is_readable()) return -1;
    // At most 1 MiB at a time, since SSL_read takes an int. Callers must expect short reads.
    const int chunk = static_cast<int>(std::min<size_t>(size, 1 << 20));
    if (ssl_) {
      const int n = SSL_read(ssl_, ptr, chunk);
      if (n > 0) return n;
      // A proper TLS close reads as 0, the end of the stream, and other failures as -1.
      return SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
    for (;;) {
      const ssize_t n = ::recv(fd_, ptr, static_cast<size_t>(chunk), 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    if (ssl_) {
      const int n = SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 20)));
      return n > 0 ? n : -1;
    }
    for (;;) {
      // MSG_NOSIGNAL: a peer that went away must not raise SIGPIPE in the test process.
      const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(fd_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(fd_, false, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  int fd_;
  SSL* ssl_;
  int readMs_;
  int writeMs_;
  // A reference, so that a drop set in the middle of a request is seen by the next write. The
  // state must outlive the stream.
  const ConnectionState& state_;
};

void setTimeouts(int fd, time_t seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

Listener::Listener(SSL_CTX* tls) : tls_(tls) {}

std::vector<ConnectionRecord> Listener::connections() const {
  const std::lock_guard lock(mutex_);
  return records_;
}

// Open connections stay listed with their counts at zero, because their threads still look them up
// by id. nextId_ is not reset, so ids never repeat.
void Listener::forgetConnections() {
  const std::lock_guard lock(mutex_);
  std::erase_if(records_, [](const ConnectionRecord& r) { return !r.open; });
  for (auto& r : records_) r.requests = r.adminRequests = 0;
  accepted_ = 0;
}

void Listener::noteRequest(bool admin) {
  if (!current) return;
  const std::lock_guard lock(mutex_);
  for (auto& r : records_) {
    if (r.id == current->id) ++(admin ? r.adminRequests : r.requests);
  }
}

void Listener::dropCurrentConnection() {
  if (current) current->drop = true;
}

void Listener::closeCurrentAfterAnswer() {
  if (current) current->closeAfter = true;
}

// Waits for the next request on a kept-alive connection, giving up at the keep-alive time-out
// or as soon as the server stops.
bool Listener::waitForRequest(int fd, SSL* ssl) const {
  if (ssl && SSL_pending(ssl) > 0) return true;
  // Waits in slices of 50 ms, so a stop is noticed soon and not only after the whole keep-alive
  // time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
  while (svr_sock_ != INVALID_SOCKET) {
    if (waitFor(fd, POLLIN, 50)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
  return false;
}

bool Listener::process_and_close_socket(socket_t sock) {
  ConnectionState state;
  ConnectionRecord record;
  address(sock, true, record.remoteAddr, record.remotePort);
  {
    const std::lock_guard lock(mutex_);
    state.id = record.id = ++nextId_;
    ++accepted_;
    records_.push_back(record);
  }
  current = &state;
  // Must come before SSL_accept, which blocks on the socket without polling; a silent client would
  // otherwise hold the worker forever.
  setTimeouts(sock, read_timeout_sec_ > 0 ? read_timeout_sec_ : 5);

  SSL* ssl = nullptr;
  bool ok = false;
  bool ready = true;
  if (tls_) {
    ssl = SSL_new(tls_);
    // If any step fails, the request loop is skipped but the clean-up below still runs.
    ready = ssl && SSL_set_fd(ssl, sock) == 1 && SSL_accept(ssl) == 1;
  }
  if (ready) {
    ConnectionStream stream(sock, ssl, toMilliseconds(read_timeout_sec_, read_timeout_usec_),
                            toMilliseconds(write_timeout_sec_, write_timeout_usec_), state);
    auto count = keep_alive_max_count_;
    while (count > 0 && waitForRequest(sock, ssl)) {
      bool closed = false;
      // count == 1 marks the last request allowed, so httplib can announce the close: with a
      // maximum of 3 the passes get false, false, true.
      ok = process_request(stream, count == 1, closed, [ssl](httplib::Request& req) { req.ssl = ssl; });
      if (!ok || closed || state.drop || state.closeAfter) break;
      --count;
    }
  }
  if (ssl) {
    // A dropped connection gets no TLS close message, so the client sees it break off.
    if (ready && !state.drop) SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  // The thread may go on to another connection, and state is gone once this returns.
  current = nullptr;
  {
    const std::lock_guard lock(mutex_);
    for (auto& r : records_) {
      // The record stays listed as closed until forgetConnections removes it.
      if (r.id == state.id) r.open = false;
    }
  }
  return ok;
}

}  // namespace vumo::devservice
