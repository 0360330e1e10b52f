#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace vumo::devservice {

// One accepted TCP connection, as the admin view reports it.
struct ConnectionRecord {
  long long id = 0;
  std::string remoteAddr;
  int remotePort = 0;
  long long requests = 0;
  long long adminRequests = 0;
  bool open = true;
};

// httplib's server with our own per-connection loop. Owning the loop lets the service count every
// accepted socket, close a connection without answering, drop idle kept-alive connections at once
// on stop, and speak TLS with a context it was given.
class Listener : public httplib::Server {
 public:
  // `tls` may be null for plain HTTP; it stays owned by the caller.
  explicit Listener(SSL_CTX* tls);

  long long accepted() const { return accepted_; }
  std::vector<ConnectionRecord> connections() const;
  void forgetConnections();

  // For handlers, on the thread that serves the request's connection.
  // Counts a request on the current connection.
  void noteRequest(bool admin);
  // Nothing more is written on this connection; it is closed once the handler returns.
  static void dropCurrentConnection();
  // The current answer is the connection's last.
  static void closeCurrentAfterAnswer();

 private:
  bool process_and_close_socket(socket_t sock) override;
  bool waitForRequest(int fd, SSL* ssl) const;

  SSL_CTX* tls_;
  std::atomic<long long> accepted_{0};
  std::atomic<long long> nextId_{0};
  mutable std::mutex mutex_;
  std::vector<ConnectionRecord> records_;
};

}  // namespace vumo::devservice
