#include "devservice/DevService.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <strings.h>

#include <condition_variable>
#include <csignal>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "Connections.h"
#include "Faults.h"
#include "Pages.h"
#include "Store.h"
#include "UsageDocument.h"

namespace vumo::devservice {
namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

// 1 MiB. httplib refuses a larger body with 413 before any handler runs, and the error handler in
// configure words that answer.
constexpr std::size_t maxBody = 1024 * 1024;
// Bounds the memory of the request log. Past this, record drops the entry but still raises
// requestsTotal, so a total above the list's length shows that entries are absent.
constexpr std::size_t maxRecordedRequests = 20000;
constexpr const char* sessionCookie = "vumo_session";

// Set while one of our handlers writes the answer, so the error handler leaves that body alone.
thread_local bool answeredByHandler = false;

// Wall-clock seconds since the epoch, with a fraction. The throttle check subtracts whole seconds
// from it, so the unit must stay seconds.
double now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void answer(Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void answerHtml(Response& res, int status, const std::string& html) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(html, "text/html; charset=utf-8");
}

// The trailing slash is part of the test: "/_admin/reset" matches, while "/_admin" alone is
// treated as an ordinary path, so it is recorded and ends in route's 404.
bool isAdminPath(const std::string& path) { return path.rfind("/_admin/", 0) == 0; }

bool isLoopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

std::optional<std::string> bearerToken(const Request& req) {
  if (!req.has_header("Authorization")) return std::nullopt;
  const auto value = req.get_header_value("Authorization");
  constexpr std::string_view scheme = "Bearer ";
  // The scheme is matched with exact case and must be followed by at least one character: "Bearer
  // abc" gives "abc", while "Bearer " alone counts as no token.
  if (value.size() <= scheme.size() || value.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
  return value.substr(scheme.size());
}

// The client always labels its JSON; a body sent as anything else is a client fault.
bool isJsonContent(const Request& req) {
  const auto type = req.get_header_value("Content-Type");
  // Parameters are cut off, so "application/json; charset=utf-8" passes. Without a ';' find
  // returns npos and substr keeps the whole value; a missing header gives an empty string and
  // fails.
  const auto media = type.substr(0, type.find(';'));
  return strcasecmp(media.c_str(), "application/json") == 0;
}

// Walks the header item by item and returns the first match. For "a=1; vumo_session=xyz" it skips
// "a=1", strips the space before the second item and returns "xyz". A cookie with nothing after
// '=' yields an empty string, not nullopt.
std::optional<std::string> cookieValue(const Request& req, const std::string& name) {
  const auto header = req.get_header_value("Cookie");
  std::size_t start = 0;
  while (start < header.size()) {
    auto end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    auto item = header.substr(start, end - start);
    item.erase(0, item.find_first_not_of(' '));
    // Checking for '=' right after the name keeps a longer name with the same beginning, such as
    // "vumo_session2", from matching.
    if (item.size() > name.size() && item.compare(0, name.size(), name) == 0 && item[name.size()] == '=') {
      return item.substr(name.size() + 1);
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Secrets never reach the record: only the shape of the credential is kept.
std::string maskedHeader(const std::string& name, const std::string& value) {
  if (strcasecmp(name.c_str(), "Authorization") == 0) {
    // 7 is the length of "Bearer ", so the log still tells an empty credential from one that
    // carried a token.
    if (value.rfind("Bearer ", 0) == 0) return value.size() > 7 ? "Bearer ***" : "Bearer ";
    return "***";
  }
  if (strcasecmp(name.c_str(), "Cookie") == 0) return "***";
  return value;
}

std::string lowerAscii(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

json userJson(const Store::User& user) { return {{"name", user.name}, {"email", user.email}}; }

// Returns a context the caller must free, or null with `error` filled in. Each failure path after
// creation frees the context itself.
SSL_CTX* makeTlsContext(const Options& options, std::string& error) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) {
    error = "cannot create a TLS context";
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // The key check comes last because it compares the certificate and key already loaded. The chain
  // stops at the first failure, and its reason is then read from OpenSSL's error queue.
  if (SSL_CTX_use_certificate_chain_file(ctx, options.certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, options.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    char reason[256] = {};
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    error = std::string("cannot load the certificate or key: ") + reason;
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace

// Everything a running service owns. Worker threads reach it through a captured `this`, so it must
// outlive them; the destructor therefore stops and joins before any member goes away.
struct DevService::Impl {
  explicit Impl(const Options& o) : options(o), store(o.database) {}
  ~Impl() {
    shutdown();
    // Freed only after shutdown has joined the listening thread, because the Listener borrows this
    // context for its connections.
    if (tls) SSL_CTX_free(tls);
  }

  Options options;
  Store store;
  Faults faults;
  // Owned here and lent to the Listener. Null means plain HTTP, which also decides the cookie's
  // Secure attribute and the scheme in origin().
  SSL_CTX* tls = nullptr;
  std::unique_ptr<Listener> server;
  std::thread thread;
  int port = 0;

  // Guards `stopping`. Waits in pause use it together with stopSignal, so a stop cannot slip in
  // between the check and the wait.
  std::mutex stopMutex;
  std::condition_variable stopSignal;
  bool stopping = false;

  // Guards both `requests` and `requestsTotal`, so a report or a reset sees the two in step.
  std::mutex recordMutex;
  std::vector<json> requests;
  long long requestsTotal = 0;

  void configure();
  void shutdown();

  void record(const Request& req);
  void dispatch(const Request& req, Response& res);
  void route(const Request& req, Response& res);
  void applyFault(const Fault& fault, const Request& req, Response& res);
  void pause(std::chrono::milliseconds duration);

  // `user` is set only when the outcome is ok; callers dereference it only after ruling out the
  // other two.
  struct SignIn {
    enum class Outcome { ok, invalid, throttled } outcome;
    std::optional<Store::User> user;
  };
  SignIn signIn(const std::string& email, const std::string& password);
  std::optional<Store::User> bearerUser(const Request& req);

  void session(const Request& req, Response& res);
  void summary(const Request& req, Response& res);
  void usage(const Request& req, Response& res);
  void enter(const Request& req, Response& res);
  void dashboard(const Request& req, Response& res);
  void loginForm(const Request& req, Response& res);
  void loginSubmit(const Request& req, Response& res);

  void admin(const Request& req, Response& res);
  json received();
};

// Installs limits and handlers on the listener; start calls it before the listening thread exists,
// so no request can meet a half-configured server.
void DevService::Impl::configure() {
  // As real front ends do: otherwise an answer's body waits behind its headers for the
  // client's delayed acknowledgement, about 40 ms per request.
  server->set_tcp_nodelay(true);
  server->set_keep_alive_max_count(options.keepAliveMaxCount);
  server->set_keep_alive_timeout(options.keepAliveTimeout.count());
  server->set_payload_max_length(maxBody);
  const std::size_t threads = options.workerThreads;
  // httplib takes ownership of the returned pool. The thread count is captured by value, so the
  // factory does not depend on this function's locals.
  server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };

  // Runs before httplib reads the body. Clearing the flag here means that a body refused with 413,
  // which never reaches dispatch, still gets its JSON answer from the error handler. Unhandled
  // lets normal routing go on.
  server->set_pre_routing_handler([this](const Request& req, Response&) {
    answeredByHandler = false;
    const bool adminRequest = isAdminPath(req.path);
    server->noteRequest(adminRequest);
    if (!adminRequest) record(req);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Answers httplib itself produced (413, 400 for an unreadable request, ...) get a JSON body.
  server->set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& res) {
    // httplib calls this for statuses of 400 and up, including those our own handlers chose.
    // Without the flag, a 401 with "invalid_credentials" would be rewritten as "bad_request".
    if (answeredByHandler) return httplib::Server::HandlerResponse::Unhandled;
    // The oversized body was not read; the connection cannot carry another request.
    if (res.status == 413) Listener::closeCurrentAfterAnswer();
    const char* error = res.status == 413   ? "payload_too_large"
                        : res.status == 404 ? "not_found"
                                            : "bad_request";
    answer(res, res.status, {{"error", error}});
    return httplib::Server::HandlerResponse::Handled;
  }));
  server->set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
    // The error handler sees this 500 as well, so the flag must be up to keep "internal". dispatch
    // has normally raised it, but an exception thrown while recording comes before dispatch.
    answeredByHandler = true;
    answer(res, 500, {{"error", "internal"}});
  });
  // A request httplib refuses before routing must not inherit the previous request's flag.
  server->set_logger([](const Request&, const Response&) { answeredByHandler = false; });
  const auto handler = [this](const Request& req, Response& res) { dispatch(req, res); };
  // Each pattern matches any path, so the choice between 404 and 405 is left to route. httplib
  // also sends HEAD requests to the Get handler.
  server->Get(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Patch(".*", handler);
  server->Delete(".*", handler);
  server->Options(".*", handler);
}

// Can be called again: DevService's destructor calls it through stop, and Impl's destructor calls
// it once more. The second time the thread is no longer joinable and there is nothing left to wait
// for.
void DevService::Impl::shutdown() {
  {
    const std::lock_guard lock(stopMutex);
    stopping = true;
  }
  // Waking the paused handlers comes before the join. Otherwise the join, which waits for the
  // worker pool to finish, would last as long as the longest injected delay.
  stopSignal.notify_all();
  if (server) server->stop();
  if (thread.joinable()) thread.join();
}

void DevService::Impl::record(const Request& req) {
  json headers = json::object();
  for (const auto& [name, value] : req.headers) {
    const auto key = lowerAscii(name);
    const auto shown = maskedHeader(name, value);
    // Header names are lowercased to serve as keys, and repeated headers are joined: two X-Tag
    // headers "a" and "b" are kept as "a, b". A repeated query parameter instead keeps its last
    // value.
    if (headers.contains(key)) {
      headers[key] = headers[key].get<std::string>() + ", " + shown;
    } else {
      headers[key] = shown;
    }
  }
  json query = json::object();
  for (const auto& [name, value] : req.params) {
    // Tokens and passwords can also arrive in the query, as in "/mobile/enter?token=...", so they
    // are masked here just as the credential headers are.
    query[name] = (name == "token" || name == "password") ? "***" : value;
  }
  json entry = {{"method", req.method},
                {"path", req.path},
                {"query", query},
                {"headers", headers},
                {"user_agent", req.get_header_value("User-Agent")},
                {"remote_port", req.remote_port},
                {"at", now()}};
  // The entry is complete by now, so the lock covers only the count and the append.
  const std::lock_guard lock(recordMutex);
  ++requestsTotal;
  if (requests.size() < maxRecordedRequests) requests.push_back(std::move(entry));
}

// Sleeps for `duration` or until shutdown, whichever comes first, and returns at once if the
// service is already stopping. The wait releases stopMutex, so several handlers can pause at the
// same time.
void DevService::Impl::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(stopMutex);
  stopSignal.wait_for(lock, duration, [this] { return stopping; });
}

void DevService::Impl::dispatch(const Request& req, Response& res) {
  // Raised before anything can answer, so an injected failure with an empty body stays empty and
  // gets no JSON from the error handler.
  answeredByHandler = true;
  // Admin requests leave before the fault lookup, so a planned fault cannot hit the calls that
  // inspect or clear faults.
  if (isAdminPath(req.path)) return admin(req, res);
  const auto plan = faults.take(req.method, req.path);
  // The delay is served first and combines with what follows, whether that is an injected action
  // or the real handler.
  if (plan.delay.count() > 0) pause(plan.delay);
  if (plan.action) return applyFault(*plan.action, req, res);
  route(req, res);
}

void DevService::Impl::applyFault(const Fault& fault, const Request& req, Response& res) {
  switch (fault.kind) {
    case Fault::Kind::fail:
      res.status = fault.status;
      if (fault.retryAfter) res.set_header("Retry-After", *fault.retryAfter);
      if (!fault.body.empty()) res.set_content(fault.body, fault.contentType);
      return;
    case Fault::Kind::redirect:
      res.status = fault.status;
      res.set_header("Location", fault.location);
      return;
    case Fault::Kind::close:
      Listener::dropCurrentConnection();
      // This status is not sent, since nothing more is written on a dropped connection.
      res.status = 500;
      return;
    case Fault::Kind::delay:
      break;
    case Fault::Kind::trickle: {
      // A peer that is never done: every byte restarts a client's idle time-out.
      const auto pace = fault.delay;
      // The provider runs after dispatch has returned and its plan is gone, hence the copied pace.
      // Each call waits and then sends one space: a length of 10 at a pace of 1 s takes about 10
      // s. The promised length is exact, but the body is only whitespace.
      res.set_content_provider(fault.length, "application/json",
                               [this, pace](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 pause(pace);
                                 {
                                   const std::lock_guard lock(stopMutex);
                                   // Once stopping, pause returns at once; without this check the
                                   // remaining bytes would go out in a burst instead of the answer
                                   // being cut.
                                   if (stopping) return false;
                                 }
                                 return sink.write(" ", 1);
                               });
      return;
    }
    case Fault::Kind::closeMidway: {
      // The request is served for real; only its answer is cut: headers promise the whole body,
      // half of it goes out, then the connection closes.
      route(req, res);
      // An answer without a body, such as a redirect, gets 64 spaces so that there is something to
      // cut.
      std::string full = res.body.empty() ? std::string(64, ' ') : res.body;
      const auto type = res.get_header_value("Content-Type");
      res.body.clear();
      // set_content_provider sets the type itself, so the old header is removed first to avoid
      // sending two.
      res.headers.erase("Content-Type");
      const std::size_t half = full.size() / 2;
      res.set_content_provider(full.size(), type.empty() ? "application/octet-stream" : type,
                               [full, half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // With a 101-byte body `half` is 50: the headers promise 101, the
                                 // first call writes bytes 0 to 49, and the next call arrives with
                                 // offset 50 and returns false, which ends the answer short.
                                 if (offset >= half) return false;
                                 sink.write(full.data() + offset, half - offset);
                                 return true;
                               });
      Listener::closeCurrentAfterAnswer();
      return;
    }
  }
}

void DevService::Impl::route(const Request& req, Response& res) {
  using Member = void (Impl::*)(const Request&, Response&);
  // Paths match exactly, and the inner map lists the methods each one allows. An unknown path
  // gives 404, a known path with another method 405: PUT on "/api/usage" is a 405.
  static const std::map<std::string, std::map<std::string, Member>> routes = {
      {"/api/mobile/session", {{"POST", &Impl::session}}},
      {"/api/mobile/summary", {{"GET", &Impl::summary}}},
      {"/api/usage", {{"POST", &Impl::usage}}},
      {"/mobile/enter", {{"GET", &Impl::enter}}},
      {"/mobile/login", {{"GET", &Impl::loginForm}, {"POST", &Impl::loginSubmit}}},
      {"/dashboard", {{"GET", &Impl::dashboard}}},
  };
  if (req.path == "/") return res.set_redirect("/mobile/login", 302);
  const auto path = routes.find(req.path);
  if (path == routes.end()) return answer(res, 404, {{"error", "not_found"}});
  // HEAD borrows the GET entry, so it passes the same checks and gets the same status as GET.
  const auto method = path->second.find(req.method == "HEAD" ? "GET" : req.method);
  if (method == path->second.end()) return answer(res, 405, {{"error", "method_not_allowed"}});
  (this->*(method->second))(req, res);
}

// Shared by the JSON and the form sign-in, so both count towards the same limit, kept per email as
// given.
DevService::Impl::SignIn DevService::Impl::signIn(const std::string& email, const std::string& password) {
  const double t = now();
  // Checked before the password, so a correct one is refused too while throttled. Refused attempts
  // are not added as failures, so they do not prolong the block. With a limit of 5 and a window of
  // 300 s, five failures in the last 300 s block the sixth attempt until the oldest one ages out.
  if (store.failuresSince(email, t - static_cast<double>(options.throttleWindow.count())) >=
      options.throttleFailures) {
    return {SignIn::Outcome::throttled, std::nullopt};
  }
  auto user = store.checkPassword(email, password);
  if (!user) {
    store.addFailure(email, t);
    return {SignIn::Outcome::invalid, std::nullopt};
  }
  store.clearFailures(email);
  return {SignIn::Outcome::ok, user};
}

// A missing header, an unusable one and a token the store does not accept all end as nullopt, so
// callers give the same 401 for each.
std::optional<Store::User> DevService::Impl::bearerUser(const Request& req) {
  const auto token = bearerToken(req);
  if (!token) return std::nullopt;
  return store.userForToken(*token);
}

void DevService::Impl::session(const Request& req, Response& res) {
  if (!isJsonContent(req)) return answer(res, 415, {{"error", "unsupported_media_type"}});
  // The false argument turns off exceptions; bad input comes back as a discarded value and is
  // answered with 400 instead of ending in the 500 handler.
  const auto body = json::parse(req.body, nullptr, false);
  if (body.is_discarded()) return answer(res, 400, {{"error", "malformed_json"}});
  // The size test rejects extra members, so a third one beside email and password is a 400. The
  // contains tests must precede the lookups, because indexing a const json object with an absent
  // key is undefined.
  if (!body.is_object() || body.size() != 2 || !body.contains("email") || !body.contains("password") ||
      !body["email"].is_string() || !body["password"].is_string()) {
    return answer(
        res, 400,
        {{"error", "bad_request"}, {"reason", "expected exactly the text members email and password"}});
  }
  const auto result = signIn(body["email"].get<std::string>(), body["password"].get<std::string>());
  switch (result.outcome) {
    case SignIn::Outcome::throttled:
      // The full window is an upper bound: by then every failure counted now has aged out, though
      // enough of them may have done so earlier.
      res.set_header("Retry-After", std::to_string(options.throttleWindow.count()));
      return answer(res, 429, {{"error", "too_many_attempts"}});
    case SignIn::Outcome::invalid:
      return answer(res, 401, {{"error", "invalid_credentials"}});
    case SignIn::Outcome::ok:
      break;
  }
  const auto token = store.issueToken(result.user->id, now());
  answer(res, 200, {{"token", token}, {"user", userJson(*result.user)}});
}

void DevService::Impl::summary(const Request& req, Response& res) {
  const auto user = bearerUser(req);
  if (!user) return answer(res, 401, {{"error", "unauthorized"}});
  const auto uploads = store.uploads(user->id);
  json devices = json::array();
  for (const auto& u : uploads) {
    // Keeps each device once, in the order of its first appearance among the uploads.
    if (std::find(devices.begin(), devices.end(), u.device) == devices.end()) devices.push_back(u.device);
  }
  // days_received is the number of uploads, so uploads from two devices for one date count as 2.
  // last_day takes the first element and so relies on the order in which the store lists them;
  // with no uploads it is null.
  answer(res, 200,
         {{"user", userJson(*user)},
          {"days_received", uploads.size()},
          {"last_day", uploads.empty() ? json(nullptr) : json(uploads.front().date)},
          {"devices", devices},
          {"plan", "free"}});
}

// Checks run from cheap to specific, each with its own status: 401 for the token, 415 for the
// content type, 400 for broken JSON, 422 for a well-formed document with wrong content. Nothing is
// stored until all have passed.
void DevService::Impl::usage(const Request& req, Response& res) {
  const auto user = bearerUser(req);
  if (!user) return answer(res, 401, {{"error", "unauthorized"}});
  if (!isJsonContent(req)) return answer(res, 415, {{"error", "unsupported_media_type"}});
  bool duplicate = false;
  const auto document = parseJson(req.body, duplicate);
  if (document.is_discarded()) return answer(res, 400, {{"error", "malformed_json"}});
  if (duplicate) {
    return answer(res, 422,
                  {{"error", "invalid_document"},
                   {"reason", "duplicate_member"},
                   {"detail", "an object repeats a member name"}});
  }
  if (const auto problem = usageProblem(document)) {
    return answer(res, 422,
                  {{"error", "invalid_document"}, {"reason", problem->code}, {"detail", problem->detail}});
  }
  // These reads throw if a member is not text, so they must stay behind the usageProblem check.
  const auto device = document["device"].get<std::string>();
  const auto date = document["date"].get<std::string>();
  // The raw body is stored, not a re-serialised document, so received() can show exactly what the
  // client sent.
  const auto received = store.putUpload(user->id, device, date, req.body, now());
  answer(res, 200, {{"ok", true}, {"device", device}, {"date", date}, {"received", received}});
}

// Trades the token in the query for a web session cookie, then redirects, so the dashboard's
// address no longer carries the token.
void DevService::Impl::enter(const Request& req, Response& res) {
  const auto user = req.has_param("token") ? store.userForToken(req.get_param_value("token")) : std::nullopt;
  if (!user) {
    return answerHtml(res, 401,
                      messagePage("Sessão expirada", "Entre de novo no app Vumo para abrir o painel."));
  }
  const auto id = store.openWebSession(user->id, now());
  // Secure is added only under TLS, as browsers may withhold such a cookie over plain HTTP and the
  // dashboard would then answer 401.
  res.set_header("Set-Cookie", std::string(sessionCookie) + "=" + id + "; Path=/; HttpOnly; SameSite=Lax" +
                                   (tls ? "; Secure" : ""));
  res.set_header("Cache-Control", "no-store");
  res.set_redirect("/dashboard", 302);
}

void DevService::Impl::dashboard(const Request& req, Response& res) {
  const auto id = cookieValue(req, sessionCookie);
  const auto user = id ? store.userForWebSession(*id) : std::nullopt;
  if (!user) return answerHtml(res, 401, messagePage("Sessão expirada", "Entre de novo para ver o painel."));
  std::optional<std::string> day, device;
  // A malformed day is ignored rather than refused, so the page opens as if none had been chosen.
  if (req.has_param("day") && isDayKey(req.get_param_value("day"))) day = req.get_param_value("day");
  if (req.has_param("device")) device = req.get_param_value("device");
  answerHtml(res, 200, dashboardPage(*user, store.uploads(user->id), day, device));
}

void DevService::Impl::loginForm(const Request&, Response& res) { answerHtml(res, 200, loginPage("", "")); }

void DevService::Impl::loginSubmit(const Request& req, Response& res) {
  const auto email = req.get_param_value("email");
  const auto result = signIn(email, req.get_param_value("password"));
  switch (result.outcome) {
    case SignIn::Outcome::throttled:
      return answerHtml(res, 429, loginPage("Muitas tentativas. Aguarde alguns minutos.", email));
    case SignIn::Outcome::invalid:
      return answerHtml(res, 401, loginPage("E-mail ou senha incorretos.", email));
    case SignIn::Outcome::ok:
      break;
  }
  const auto token = store.issueToken(result.user->id, now());
  res.set_header("Cache-Control", "no-store");
  res.set_redirect("vumoapp://auth?token=" + httplib::detail::encode_query_param(token), 302);
}

// Collects the admin report. Uploads and connections are gathered before recordMutex is taken, so
// the parts are snapshots from slightly different moments; only the request list and its total are
// read together.
json DevService::Impl::received() {
  json uploads = json::array();
  for (const auto& u : store.uploads()) {
    uploads.push_back({{"email", u.email},
                       {"device", u.device},
                       {"date", u.date},
                       {"received", u.received},
                       {"first_received", u.firstReceived},
                       {"last_received", u.lastReceived},
                       {"document", json::parse(u.document, nullptr, false)},
                       {"body", u.document}});
  }
  json connections = json::array();
  for (const auto& c : server->connections()) {
    connections.push_back({{"id", c.id},
                           {"remote_addr", c.remoteAddr},
                           {"remote_port", c.remotePort},
                           {"requests", c.requests},
                           {"admin_requests", c.adminRequests},
                           {"open", c.open}});
  }
  const std::lock_guard lock(recordMutex);
  return {{"uploads", uploads},
          {"requests", requests},
          {"requests_total", requestsTotal},
          {"connections", {{"accepted", server->accepted()}, {"list", connections}}}};
}

void DevService::Impl::admin(const Request& req, Response& res) {
  // Off unless asked for, and never for anyone but this machine.
  if (!options.admin) return answer(res, 404, {{"error", "not_found"}});
  if (!isLoopback(req.remote_addr)) return answer(res, 403, {{"error", "forbidden"}});
  if (req.method == "GET" && req.path == "/_admin/received") return answer(res, 200, received());
  if (req.method == "GET" && req.path == "/_admin/faults") return answer(res, 200, faults.describe());
  if (req.method != "POST") return answer(res, 404, {{"error", "not_found"}});

  // An empty body counts as {}, so calls without arguments, such as "/_admin/reset", can be posted
  // bare.
  const auto body = req.body.empty() ? json::object() : json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return answer(res, 400, {{"error", "malformed_json"}});

  static const std::map<std::string, Fault::Kind> kinds = {{"/_admin/fail", Fault::Kind::fail},
                                                           {"/_admin/delay", Fault::Kind::delay},
                                                           {"/_admin/close", Fault::Kind::close},
                                                           {"/_admin/redirect", Fault::Kind::redirect},
                                                           {"/_admin/trickle", Fault::Kind::trickle}};
  if (const auto kind = kinds.find(req.path); kind != kinds.end()) {
    auto type = kind->second;
    // Both ways of closing share one path: {"midway": true} selects the cut answer, anything
    // without that member the silent close.
    if (type == Fault::Kind::close && body.value("midway", false)) type = Fault::Kind::closeMidway;
    std::string error;
    auto fault = parseFault(type, body, error);
    if (!fault) return answer(res, 400, {{"error", "bad_request"}, {"reason", error}});
    faults.add(std::move(*fault));
    return answer(res, 200, {{"ok", true}});
  }
  if (req.path == "/_admin/faults/clear") {
    faults.clear();
    return answer(res, 200, {{"ok", true}});
  }
  if (req.path == "/_admin/expire") {
    int expired = 0;
    // A token takes precedence if both members are given. `expired` is the number of tokens
    // affected, so a token the store could not expire still answers 200, with 0.
    if (body.contains("token") && body["token"].is_string()) {
      expired = store.expireToken(body["token"].get<std::string>()) ? 1 : 0;
    } else if (body.contains("email") && body["email"].is_string()) {
      expired = store.expireTokensOf(body["email"].get<std::string>());
    } else {
      return answer(res, 400, {{"error", "bad_request"}, {"reason", "give token or email"}});
    }
    return answer(res, 200, {{"ok", true}, {"expired", expired}});
  }
  if (req.path == "/_admin/token") {
    // A missing or non-text email becomes an empty string, which takes the ordinary account
    // lookup. No password is asked for here, and sign-in throttling is not involved.
    const auto email = body.value("email", json()).is_string() ? body["email"].get<std::string>() : "";
    const auto user = store.userForEmail(email);
    if (!user) return answer(res, 404, {{"error", "no_such_account"}});
    return answer(res, 200, {{"token", store.issueToken(user->id, now())}, {"user", userJson(*user)}});
  }
  if (req.path == "/_admin/reset") {
    // Each part is cleared on its own, not as one atomic step, so requests running alongside can
    // leave traces in parts already cleared.
    store.reset();
    faults.clear();
    server->forgetConnections();
    const std::lock_guard lock(recordMutex);
    requests.clear();
    requestsTotal = 0;
    return answer(res, 200, {{"ok", true}});
  }
  answer(res, 404, {{"error", "not_found"}});
}

DevService::DevService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DevService::~DevService() { stop(); }

// Returns a service that is already accepting connections, or null with the reason in `error` if
// that was given. On any early return the Impl's destructor releases whatever had been set up.
std::unique_ptr<DevService> DevService::start(const Options& options, std::string* error) {
  std::string reason;
  const auto fail = [&](const std::string& why) -> std::unique_ptr<DevService> {
    if (error) *error = why;
    return nullptr;
  };
  // A client that hangs up while an answer is written must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<Impl> impl;
  // Opening the database and adding accounts can throw; callers get the message as an ordinary
  // start failure.
  try {
    impl = std::make_unique<Impl>(options);
    for (const auto& account : options.accounts) impl->store.putAccount(account);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  // True when exactly one of the two is set; both empty means plain HTTP.
  if (options.certFile.empty() != options.keyFile.empty()) return fail("--cert and --key go together");
  if (!options.certFile.empty()) {
    impl->tls = makeTlsContext(options, reason);
    if (!impl->tls) return fail(reason);
  }
  impl->server = std::make_unique<Listener>(impl->tls);
  impl->configure();
  // Port 0 lets the system choose a free port. Binding happens before the thread starts, so the
  // real port is known and a bind failure can be reported from here.
  if (options.port == 0) {
    impl->port = impl->server->bind_to_any_port("127.0.0.1");
  } else {
    impl->port = impl->server->bind_to_port("127.0.0.1", options.port) ? options.port : -1;
  }
  if (impl->port <= 0) return fail("cannot listen on 127.0.0.1:" + std::to_string(options.port));
  // The Impl changes hands below, but the Listener stays at the same address, so the thread keeps
  // a plain pointer to it.
  auto* server = impl->server.get();
  impl->thread = std::thread([server] { server->listen_after_bind(); });
  // stop() is a no-op until the loop runs, so do not hand out a service that could not be stopped.
  for (int i = 0; i < 500 && !server->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The wait above gives up after 500 rounds of 10 ms, about 5 s.
  if (!server->is_running()) return fail("the server did not start");
  return std::unique_ptr<DevService>(new DevService(std::move(impl)));
}

int DevService::port() const { return impl_->port; }

bool DevService::tls() const { return impl_->tls != nullptr; }

std::string DevService::origin() const {
  return std::string(tls() ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

void DevService::stop() {
  if (impl_) impl_->shutdown();
}

// Only the first two colons separate: "a:b:c:d" splits into "a", "b" and "c:d". Fewer than two
// colons, or an empty email or password, gives nullopt.
std::optional<Account> parseAccount(const std::string& text) {
  const auto first = text.find(':');
  if (first == std::string::npos) return std::nullopt;
  const auto second = text.find(':', first + 1);
  if (second == std::string::npos) return std::nullopt;
  Account account{text.substr(0, first), text.substr(first + 1, second - first - 1), text.substr(second + 1)};
  if (account.email.empty() || account.password.empty()) return std::nullopt;
  return account;
}

}  // namespace vumo::devservice
