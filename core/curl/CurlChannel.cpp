#include "vumo/CurlChannel.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <curl/header.h>
#include <fmt/format.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace vumo::http {
namespace {

using Clock = std::chrono::steady_clock;

// One pool of easy handles for the whole process. Each handle keeps its own
// live connections, so a run of sequential requests, which always takes the
// most recently returned handle, stays on one connection. Handles share the
// DNS and TLS session caches; they do not share the connection cache, which
// curl does not support between concurrent threads.
class Pool {
 public:
  static Pool& shared() {
    // Never torn down: requests on other threads may still be running at exit.
    static Pool* pool = new Pool();
    return *pool;
  }

  CURL* acquire() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        CURL* handle = idle_.back();
        idle_.pop_back();
        return handle;
      }
    }
    CURL* handle = curl_easy_init();
    if (handle != nullptr) {
      curl_easy_setopt(handle, CURLOPT_SHARE, share_);
    }
    return handle;
  }

  void release(CURL* handle) {
    // Keeps the live connections and caches, drops every pointer into the finished request.
    curl_easy_reset(handle);
    std::lock_guard lock(mutex_);
    if (idle_.size() < maxIdle) {
      idle_.push_back(handle);
      return;
    }
    curl_easy_cleanup(handle);
  }

 private:
  static constexpr std::size_t maxIdle = 8;

  Pool() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Pool::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Pool*>(self)->locks_.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Pool*>(self)->locks_.at(static_cast<std::size_t>(data)).unlock();
  }

  std::mutex mutex_;
  std::vector<CURL*> idle_;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

struct HandleLease {
  CURL* handle;
  explicit HandleLease(CURL* h) : handle(h) {}
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;
  ~HandleLease() {
    if (handle != nullptr) {
      Pool::shared().release(handle);
    }
  }
};

struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list); }
  bool append(const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) {
      return false;
    }
    list = grown;
    return true;
  }
};

// The state of one transfer that curl's callbacks see. Time-outs are idle
// time-outs: any byte in either direction, header or body, restarts the clock.
struct Transfer {
  Clock::time_point lastMove = Clock::now();
  curl_off_t sent = 0;
  curl_off_t received = 0;
  std::chrono::milliseconds idleLimit{0};
  bool timedOut = false;

  std::size_t maxBody = 0;
  std::string body;
  bool bodyOverflow = false;

  void moved() { lastMove = Clock::now(); }
};

int onProgress(void* data, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* transfer = static_cast<Transfer*>(data);
  if (received != transfer->received || sent != transfer->sent) {
    transfer->received = received;
    transfer->sent = sent;
    transfer->moved();
    return 0;
  }
  if (Clock::now() - transfer->lastMove >= transfer->idleLimit) {
    transfer->timedOut = true;
    return 1;
  }
  return 0;
}

std::size_t onHeader(char*, std::size_t size, std::size_t count, void* data) {
  static_cast<Transfer*>(data)->moved();
  return size * count;
}

std::size_t onBody(char* bytes, std::size_t size, std::size_t count, void* data) {
  auto* transfer = static_cast<Transfer*>(data);
  transfer->moved();
  const std::size_t length = size * count;
  const std::size_t room = transfer->maxBody - transfer->body.size();
  if (length > room) {
    // The status has arrived; the rest of an oversized body is not worth reading.
    transfer->body.append(bytes, room);
    transfer->bodyOverflow = true;
    return 0;
  }
  transfer->body.append(bytes, length);
  return length;
}

std::string failureText(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "servidor não encontrado";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "proxy não encontrado";
    case CURLE_COULDNT_CONNECT:
      return "não foi possível conectar ao servidor";
    case CURLE_OPERATION_TIMEDOUT:
      return "tempo esgotado";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "certificado do servidor não confiável";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return "falha na conexão segura";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return "a conexão foi interrompida";
    case CURLE_TOO_MANY_REDIRECTS:
      return "redirecionamentos demais";
    case CURLE_URL_MALFORMAT:
      return "endereço inválido";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "endereço não suportado";
    case CURLE_BAD_CONTENT_ENCODING:
      return "resposta com compressão inválida";
    case CURLE_OUT_OF_MEMORY:
      return "memória insuficiente";
    default:
      // Every failure can reach the user, so even a rare one gets our words;
      // the number tells a developer which one it was.
      return fmt::format("falha na comunicação (código {})", static_cast<int>(code));
  }
}

bool isUnsafeHeaderText(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Loopback addresses never go through a proxy taken from the environment.
std::string noProxyList() {
  std::string list = "localhost,127.0.0.0/8,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
      return std::string(value) + "," + list;
    }
  }
  return list;
}

struct UrlHandle {
  CURLU* url = curl_url();
  UrlHandle() = default;
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;
  ~UrlHandle() { curl_url_cleanup(url); }

  std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) {
      return std::nullopt;
    }
    std::string result(text);
    curl_free(text);
    return result;
  }
};

struct ParsedURL {
  std::string scheme;
  std::string host;
  std::string port;  // the scheme's default when the URL names none
};

std::optional<ParsedURL> parse(std::string_view text) {
  Pool::shared();  // curl's global state is set up before any other call into it
  UrlHandle handle;
  if (handle.url == nullptr || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  if (curl_url_set(handle.url, CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  ParsedURL parsed;
  parsed.scheme = handle.part(CURLUPART_SCHEME).value_or("");
  parsed.host = handle.part(CURLUPART_HOST).value_or("");
  parsed.port = handle.part(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  if (parsed.host.empty()) {
    return std::nullopt;
  }
  return parsed;
}

bool setMethodAndBody(CURL* handle, const Exchange& exchange) {
  const std::string& method = exchange.method;
  if (method == "GET") {
    return curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  }
  if (method == "HEAD") {
    return curl_easy_setopt(handle, CURLOPT_NOBODY, 1L) == CURLE_OK;
  }
  bool ok = curl_easy_setopt(handle, CURLOPT_POST, 1L) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(exchange.body.size())) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, exchange.body.data()) == CURLE_OK;
  if (ok && method != "POST") {
    ok = curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str()) == CURLE_OK;
  }
  return ok;
}

}  // namespace

namespace {

constexpr int maxRedirects = 5;

bool isWebScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

bool sameOrigin(const ParsedURL& a, const ParsedURL& b) {
  return a.scheme == b.scheme && strcasecmp(a.host.c_str(), b.host.c_str()) == 0 && a.port == b.port;
}

bool isFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool carriesBody(const Exchange& exchange) { return exchange.method != "GET" && exchange.method != "HEAD"; }

struct Hop {
  Answer answer;
  std::string location;  // absolute; empty when the answer names none
};

// How one request reaches its host.
struct Route {
  enum class Kind { environment, direct, proxy } kind = Kind::environment;
  std::string proxy;  // for a proxy: its URL as curl takes it, credentials and all
  std::string host;   // for a proxy: its host alone, for the texts
};

// A hop that failed; `nextRoute` when the proxy itself could not be reached,
// so that the next proxy named may carry the request.
struct Miss {
  Failure failure;
  bool nextRoute = false;
};

bool isLoopbackHost(const std::string& host) {
  if (strcasecmp(host.c_str(), "localhost") == 0) {
    return true;
  }
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr address{};
    return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address) == 1 &&
           IN6_IS_ADDR_LOOPBACK(&address);
  }
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// The proxy resolver's answer as routes curl can take, in its order.
// "direct://" is no proxy; a scheme curl does not speak is passed over.
std::vector<Route> routesFrom(const std::vector<std::string>& proxies) {
  std::vector<Route> routes;
  for (const std::string& proxy : proxies) {
    const auto scheme = proxy.find("://");
    if (scheme == std::string::npos) {
      continue;
    }
    std::string kind = proxy.substr(0, scheme);
    std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return std::tolower(c); });
    if (kind == "direct") {
      routes.push_back(Route{Route::Kind::direct, {}, {}});
      continue;
    }
    // The desktop's "socks" is SOCKS 5, with the names resolved by the proxy as the browsers do.
    if (kind == "socks" || kind == "socks5") {
      kind = "socks5h";
    }
    static const char* const spoken[] = {"http", "https", "socks4", "socks4a", "socks5h"};
    if (std::find_if(std::begin(spoken), std::end(spoken), [&](const char* s) { return kind == s; }) ==
        std::end(spoken)) {
      continue;
    }
    const std::string url = kind + proxy.substr(scheme);
    const auto parsed = parse(url);
    if (!parsed) {
      continue;
    }
    routes.push_back(Route{Route::Kind::proxy, url, parsed->host});
  }
  if (routes.empty()) {
    routes.push_back(Route{Route::Kind::direct, {}, {}});
  }
  return routes;
}

// One request and its answer on the leased handle, without following redirects.
// `left` is what remains of the exchange's deadline.
Expected<Hop, Miss> transferOnce(CURL* handle, const Exchange& exchange, const Route& route,
                                 std::chrono::milliseconds left) {
  curl_easy_reset(handle);  // keeps the live connections
  HeaderList headers;
  for (const auto& [name, value] : exchange.headers) {
    // curl reads "Name:" as "remove this header"; "Name;" sends it empty.
    if (!headers.append(value.empty() ? name + ";" : name + ": " + value)) {
      return unexpected(Miss{Failure{failureText(CURLE_OUT_OF_MEMORY)}, false});
    }
  }
  // No 100-continue round trip: the service answers small bodies at once.
  if (!headers.append("Expect:")) {
    return unexpected(Miss{Failure{failureText(CURLE_OUT_OF_MEMORY)}, false});
  }

  Transfer transfer;
  transfer.idleLimit = exchange.idleTimeout;
  transfer.maxBody = exchange.maxBodyBytes;
  const std::string noProxy = route.kind == Route::Kind::environment ? noProxyList() : std::string();

  bool ok = curl_easy_setopt(handle, CURLOPT_URL, exchange.url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  // An answer that is not HTTP at all arrives as status 0 with its bytes.
  ok = ok && curl_easy_setopt(handle, CURLOPT_HTTP09_ALLOWED, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  if (!exchange.caFile.empty()) {
    ok = ok && curl_easy_setopt(handle, CURLOPT_CAINFO, exchange.caFile.c_str()) == CURLE_OK;
  }
  ok = ok && curl_easy_setopt(handle, CURLOPT_NOPROXY, noProxy.c_str()) == CURLE_OK;
  // The request's own headers (the token among them) never go to a proxy
  // outside the tunnel, and through a proxy every request is a tunnel, so a
  // proxy only ever sees TLS to the service.
  ok = ok && curl_easy_setopt(handle, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE) == CURLE_OK;
  if (route.kind == Route::Kind::direct) {
    ok = ok && curl_easy_setopt(handle, CURLOPT_PROXY, "") == CURLE_OK;
  } else if (route.kind == Route::Kind::proxy) {
    ok = ok && curl_easy_setopt(handle, CURLOPT_PROXY, route.proxy.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_HTTPPROXYTUNNEL, 1L) == CURLE_OK;
  }
  ok = ok && curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                              static_cast<long>(exchange.idleTimeout.count())) == CURLE_OK;
  // The idle time-out alone lets a peer that sends a byte now and then hold
  // the request for good.
  ok = ok && curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count())) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &onProgress) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &onHeader) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &onBody) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list) == CURLE_OK;
  ok = ok && setMethodAndBody(handle, exchange);
  if (!ok) {
    return unexpected(Miss{Failure{failureText(CURLE_FAILED_INIT)}, false});
  }

  transfer.moved();
  const CURLcode code = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  Hop hop{Answer{status, std::move(transfer.body), true, std::nullopt}, {}};
  curl_header* retryAfter = nullptr;
  if (curl_easy_header(handle, "Retry-After", 0, CURLH_HEADER, -1, &retryAfter) == CURLHE_OK &&
      retryAfter != nullptr && retryAfter->value != nullptr) {
    hop.answer.retryAfter = std::string(retryAfter->value);
  }
  char* location = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
    hop.location = location;
  }

  switch (code) {
    case CURLE_OK:
      return hop;
    case CURLE_WRITE_ERROR:
      if (!transfer.bodyOverflow) {
        break;
      }
      hop.answer.bodyComplete = false;
      return hop;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
      // Something answered, but not in HTTP. (The scheme itself was checked
      // before, so the unsupported protocol is the answer's.)
      hop.answer.status = 0;
      hop.location.clear();
      return hop;
    case CURLE_ABORTED_BY_CALLBACK:
      if (transfer.timedOut) {
        return unexpected(Miss{Failure{failureText(CURLE_OPERATION_TIMEDOUT)}, false});
      }
      break;
    default:
      break;
  }
  if (route.kind == Route::Kind::proxy) {
    long connectStatus = 0;
    curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
    // A 407, or any CONNECT the proxy would not open (SOCKS says so as a proxy error).
    if ((connectStatus != 0 && (connectStatus < 200 || connectStatus > 299)) || code == CURLE_PROXY) {
      return unexpected(Miss{Failure{"o proxy " + route.host + " recusou a conexão", route.host}, false});
    }
    if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_PROXY) {
      return unexpected(Miss{Failure{"não foi possível conectar ao proxy " + route.host}, true});
    }
  }
  return unexpected(Miss{Failure{failureText(code)}, false});
}

}  // namespace

// Redirects are followed here rather than by curl, so that the rules are ours
// whatever the library version. Only a redirect within the origin of the first
// request is followed: the token, a password or a usage document must not
// reach another host, and a day must not count as sent unless the service
// itself accepted it. A redirect elsewhere ends the request as the answer it
// is. A request that carries a body is never turned into a GET: it follows a
// 307 or 308 with the same method and body, and a 301, 302 or 303 is its answer.
Outcome CurlChannel::perform(const Exchange& exchange) {
  const auto origin = parse(exchange.url);
  if (!origin || !isWebScheme(origin->scheme)) {
    return unexpected(Failure{"endereço inválido"});
  }
  for (const auto& [name, value] : exchange.headers) {
    if (name.empty() || isUnsafeHeaderText(name) || isUnsafeHeaderText(value)) {
      // A pasted token with a line break would otherwise smuggle in headers.
      return unexpected(Failure{"o pedido contém caracteres inválidos"});
    }
  }

  HandleLease lease(Pool::shared().acquire());
  if (lease.handle == nullptr) {
    return unexpected(Failure{failureText(CURLE_OUT_OF_MEMORY)});
  }

  const auto deadline = Clock::now() + exchange.deadline;
  // Loopback never goes through a proxy; the desktop's proxies are asked for
  // the first address, and its redirects stay within that origin.
  std::vector<Route> routes{Route{}};
  if (isLoopbackHost(origin->host)) {
    routes = {Route{Route::Kind::direct, {}, {}}};
  } else if (proxies_) {
    routes = routesFrom(proxies_(exchange.url));
  }
  std::size_t route = 0;
  Exchange hop = exchange;
  for (int redirects = 0;; ++redirects) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return unexpected(Failure{failureText(CURLE_OPERATION_TIMEDOUT)});
    }
    auto result = transferOnce(lease.handle, hop, routes[route], left);
    if (!result && result.error().nextRoute && route + 1 < routes.size() && redirects == 0) {
      ++route;
      --redirects;
      continue;
    }
    if (!result) {
      return unexpected(std::move(result.error().failure));
    }
    const long status = result->answer.status;
    if (!isFollowedRedirect(status) || result->location.empty()) {
      return std::move(result->answer);
    }
    // Same origin also means same scheme: never from https down to http.
    const auto next = parse(result->location);
    if (!next || !sameOrigin(*origin, *next)) {
      return std::move(result->answer);
    }
    if (redirects == maxRedirects) {
      return unexpected(Failure{failureText(CURLE_TOO_MANY_REDIRECTS)});
    }
    if (status == 301 || status == 302 || status == 303) {
      if (carriesBody(hop)) {
        // Only 307 and 308 keep the method and body; these would turn an
        // upload into a page load, whose 2xx says nothing about the upload.
        return std::move(result->answer);
      }
      if (status == 303 && hop.method != "HEAD") {
        hop.method = "GET";
      }
    }
    hop.url = std::move(result->location);
  }
}

CurlChannel::CurlChannel(ProxyFinder proxies) : proxies_(std::move(proxies)) {}

std::shared_ptr<CurlChannel> CurlChannel::shared() {
  static const auto channel = std::make_shared<CurlChannel>();
  return channel;
}

}  // namespace vumo::http
